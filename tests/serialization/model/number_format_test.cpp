/*
 * Checks the text that NumberFormat gives for floats and 64-bit integers under standard and custom
 * format strings. Float cases sit in a table that feeds one parameterized test, so a failing row
 * is reported as a test of its own. Integer cases run through a loop inside a single test, with
 * the value and format added to a failure's message. The last test covers the refusals, which must
 * arrive as Net::FormatException.
 */
#include "serialization/model/number_format.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "containers/exception.h"

namespace {

using Net::NumberFormat;

struct FloatCase {
    float value;
    const char* format;
    const char* expected;
};

class FloatFormat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatFormat, GivesTheText) {
    const FloatCase& c = GetParam();
    EXPECT_EQ(NumberFormat::Format(c.value, c.format), c.expected) << c.value << " as " << c.format;
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// The float nearest 0.35 is about 0.34999999, so F1 gives 0.3, while 0.25f is exact, a true tie,
// and goes up to 0.3. In the same way 9.95f is stored slightly below 9.95 and gives 9.9.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatFormat,
    ::testing::Values(
        // Fixed point, rounding half away from zero on the exact value.
        FloatCase{1.5f, "F2", "1.50"}, FloatCase{0.25f, "F1", "0.3"}, FloatCase{0.35f, "F1", "0.3"},
        FloatCase{0.5f, "F0", "1"}, FloatCase{2.5f, "F0", "3"}, FloatCase{-2.5f, "F0", "-3"},
        FloatCase{9.95f, "F1", "9.9"}, FloatCase{999.96f, "F1", "1000.0"}, FloatCase{3.0f, "F", "3.00"},
        FloatCase{1.0f, "f3", "1.000"},
        // A negative number keeps its sign when it rounds to zero.
        FloatCase{-0.04f, "F1", "-0.0"}, FloatCase{-0.0f, "F1", "-0.0"},
        // Group separators and percent.
        FloatCase{1234.5f, "N1", "1,234.5"}, FloatCase{1234567.0f, "N0", "1,234,567"}, FloatCase{0.5f, "P0", "50 %"},
        FloatCase{0.125f, "P1", "12.5 %"},
        // Exponential.
        FloatCase{1234.5f, "E2", "1.23E+003"}, FloatCase{0.00012f, "e3", "1.200e-004"},
        FloatCase{0.0f, "E1", "0.0E+000"},
        // General and round-trip.
        FloatCase{1e7f, "G", "1E+07"}, FloatCase{16777216.0f, "G", "16777216"}, FloatCase{0.1f, "G", "0.1"},
        FloatCase{0.1f, "R", "0.1"}, FloatCase{123.456f, "G4", "123.5"}, FloatCase{0.0001f, "G", "0.0001"},
        FloatCase{0.00001f, "G", "1E-05"}, FloatCase{1.0f, "", "1"}, FloatCase{-1.25f, "g", "-1.25"},
        // Custom patterns.
        FloatCase{1.5f, "0.00", "1.50"}, FloatCase{1234.5f, "#,##0.0", "1,234.5"}, FloatCase{0.5f, "#.##", ".5"},
        FloatCase{2.0f, "0.##", "2"}, FloatCase{7.0f, "000", "007"},
        // Special values.
        FloatCase{std::numeric_limits<float>::quiet_NaN(), "F2", "NaN"}, FloatCase{kInf, "F1", "Infinity"},
        FloatCase{-kInf, "G", "-Infinity"}));

TEST(NumberFormat, FixedMatchesTheFForm) {
    EXPECT_EQ(NumberFormat::Fixed(0.25f, 1), "0.3");
    EXPECT_EQ(NumberFormat::Fixed(1.0f, 5), "1.00000");
    EXPECT_EQ(NumberFormat::Fixed(-123.456f, 0), "-123");
}

TEST(NumberFormat, Integers) {
    // D pads the digits and not the sign, so -7 with D3 is -007. G2 has room for two significant
    // digits, so 255 turns into 2.6E+02.
    const struct {
        int64_t value;
        const char* format;
        const char* expected;
    } cases[] = {
        {255, "X2", "FF"},    {10, "x4", "000a"},     {7, "D3", "007"},      {-7, "D3", "-007"}, {255, "G", "255"},
        {255, "F1", "255.0"}, {255, "G2", "2.6E+02"}, {1234, "N0", "1,234"}, {0, "", "0"},       {200, "0.0", "200.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberFormat::Format(c.value, c.format), c.expected) << c.value << " as " << c.format;
    }
}

TEST(NumberFormat, RefusesUnknownFormats) {
    // X2 is valid for the integers above but must be refused for a float; R, checked last, is the
    // reverse.
    for (const char* format : {"Q", "F100", "abc", "X2", "0.0.0", "D"}) {
        try {
            NumberFormat::Format(1.5f, format);
            // ADD_FAILURE does not leave the test, so the remaining formats are still tried.
            ADD_FAILURE() << format << " was accepted";
        } catch (const Net::FormatException& e) {
            EXPECT_EQ(e.Message(), "Format specifier was invalid.");
        }
    }
    EXPECT_THROW(NumberFormat::Format(int64_t{1}, "R"), Net::FormatException);
}

}  // namespace
