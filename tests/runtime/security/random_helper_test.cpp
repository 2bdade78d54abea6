/*
 * Pins the exact number sequences of RandomSafe and the range rules that RandomHelper builds on
 * them. Many tests run a second generator with the same seed beside the one under test: equal
 * values show both the result and how many draws it took. RandomHelper's static calls share one
 * process-wide instance, so a test that compares values must call InitSeed first.
 */
#include "runtime/security/random_helper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "containers/exception.h"

using Net::ArgumentNullException;
using Net::ArgumentOutOfRangeException;
using Net::ByteArray;
using Net::Share::RandomHelper;
using Net::System::RandomSafe;

namespace {

// Advances the generator it is given, so a second call continues the sequence and does not repeat
// it.
std::vector<int32_t> Draws(RandomSafe& r, int n) {
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(r.Next());
    return out;
}

// Checks both the exception type and the parameter it names. FAIL returns from this helper only,
// so the calling test continues with its next check.
template <class F>
void ExpectRangeError(F&& f, const char* param) {
    try {
        f();
        FAIL() << "no error for " << param;
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.ParamName(), param);
    }
}

}  // namespace

TEST(RandomSafe, ReproducesTheRuntimeSequences) {
    struct Row {
        int32_t seed;
        std::vector<int32_t> first;
    };
    // Exact values are the point here: a changed algorithm that still gives well-spread numbers
    // would break code relying on seeds, and this table shows it.
    const Row rows[] = {
        {0, {1559595546, 1755192844, 1649316166, 1198642031, 442452829}},
        {1, {534011718, 237820880, 1002897798, 1657007234, 1412011072}},
        {42, {1434747710, 302596119, 269548474, 1122627734, 361709742}},
    };
    for (const Row& r : rows) {
        RandomSafe g(r.seed);
        EXPECT_EQ(Draws(g, 5), r.first) << "seed " << r.seed;
    }
    // A seed and its negation agree, and so do the two extremes (whose negation overflows).
    for (int32_t seed : {7, 123456789, 2147483647}) {
        RandomSafe a(seed), b(-seed);
        EXPECT_EQ(Draws(a, 200), Draws(b, 200)) << seed;
    }
    RandomSafe lowest(INT32_MIN), highest(INT32_MAX);
    EXPECT_EQ(Draws(lowest, 200), Draws(highest, 200));
    // Every draw stays in [0, MBIG) over a long run.
    RandomSafe g(99);
    for (int32_t v : Draws(g, 20000))
        ASSERT_TRUE(v >= 0 && v < RandomSafe::MBIG);
}

TEST(RandomSafe, DerivedResultsAndTheirBounds) {
    RandomSafe a(0);
    EXPECT_EQ(a.Next(100), 72);  // 1559595546 / MBIG * 100
    RandomSafe b(0);
    EXPECT_DOUBLE_EQ(b.NextDouble(), 1559595546 * (1.0 / RandomSafe::MBIG));
    RandomSafe c(3);
    // Equal bounds are allowed and give that bound; only a minimum above the maximum is an error,
    // as checked further down.
    EXPECT_EQ(c.Next(5, 5), 5);
    EXPECT_EQ(c.Next(0), 0);
    for (int i = 0; i < 1000; ++i) {
        const int32_t v = c.Next(-10, 10);
        ASSERT_TRUE(v >= -10 && v < 10) << v;
    }
    // The full 32-bit range takes the large-sample path, which spends two draws.
    RandomSafe wide(5), twin(5);
    wide.Next(INT32_MIN, INT32_MAX);
    twin.Next();
    twin.Next();
    // The two generators agree here only if the wide range used up exactly as many draws as the
    // twin did.
    EXPECT_EQ(wide.Next(), twin.Next());
    RandomSafe e(11);
    bool negative = false, positive = false;
    for (int i = 0; i < 200; ++i) {
        const int32_t v = e.Next(INT32_MIN, INT32_MAX);
        negative |= v < 0;
        positive |= v > 0;
    }
    // Both signs must turn up, which shows that the result really spans the range and is not
    // confined to one half of it.
    EXPECT_TRUE(negative && positive);

    ExpectRangeError([&] { c.Next(-1); }, "maxValue");
    ExpectRangeError([&] { c.Next(5, 4); }, "minValue");
    try {
        // A default ByteArray counts as null here and is refused, unlike an array made with
        // ByteArray::New.
        c.NextBytes(ByteArray());
        FAIL();
    } catch (const ArgumentNullException& ex) {
        EXPECT_EQ(ex.ParamName(), "buffer");
    }
}

TEST(RandomSafe, NextBytesTakesTheLowByteOfEachDraw) {
    RandomSafe a(8), b(8);
    ByteArray bytes = ByteArray::New(64);
    a.NextBytes(bytes);
    // One draw is spent on each byte, in order. A draw of 1559595546, for example, gives the byte
    // 26.
    for (int32_t i = 0; i < bytes.Length(); ++i)
        EXPECT_EQ(bytes[i], b.Next() & 0xFF);
}

TEST(RandomHelperTest, RangesOverTheProcessWideInstance) {
    RandomHelper::InitSeed(1234);
    RandomSafe twin(1234);
    for (int i = 0; i < 50; ++i) {
        const int32_t v = RandomHelper::Range(10, 3);  // bounds in either order
        // The twin is asked with ordered bounds and still agrees, so swapped bounds give the same
        // value from the same draw.
        EXPECT_EQ(v, twin.Next(3, 10));
        ASSERT_TRUE(v >= 3 && v < 10);
    }
    // Keeps the old instance in hand to show that InitSeed puts a new one in its place and does
    // not reseed the old.
    auto held = RandomHelper::random();
    RandomHelper::InitSeed(1);
    EXPECT_NE(held, RandomHelper::random());
    held->Next();  // a replaced instance stays usable

    for (int i = 0; i < 500; ++i) {
        const float v = RandomHelper::Range(0.5f, 0.25f);
        ASSERT_TRUE(v >= 0.25f && v <= 0.5f) << v;
        // Float results lie on multiples of 0.0001, so 0.3127 scales to about 3127. The tolerance
        // allows for float rounding.
        const float grid = v * 10000.0f;
        EXPECT_NEAR(grid, std::round(grid), 0.01f) << v;
    }
    EXPECT_EQ(RandomHelper::Range(2.0f, 2.0f), 2.0f);
    EXPECT_EQ(RandomHelper::Range(-3.0f, -3.0f), -3.0f);
    for (int i = 0; i < 100; ++i) {
        const float v = RandomHelper::Range(-1.0f, 1.0f);
        ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
    }
}

// Scaled by 10000, the bounds 0.00001 and 0.00002 become 0.1 and 0.2 with no whole number between
// them, so drawing again could never hit the range and the call has to give up.
TEST(RandomHelperTest, RangesWithoutAReachableGridPointEnd) {
    // No multiple of 0.0001 inside, and bounds beyond what the scaled draw can reach: the smaller bound.
    EXPECT_EQ(RandomHelper::Range(0.00002f, 0.00001f), 0.00001f);
    EXPECT_EQ(RandomHelper::Range(1e9f, 2e9f), 1e9f);
    // Comparisons with NaN are false, so no drawn value would ever count as inside the range.
    RandomHelper::Range(NAN, 1.0f);  // ends, whatever it answers
    RandomHelper own(5);
    EXPECT_EQ(own.Range1(0.00012f, 0.00013f), 0.00012f);
    const float v = own.Range1(1.0f, 3.0f);
    EXPECT_TRUE(v >= 1.0f && v <= 3.0f);
    const int32_t n = own.Range1(9, 4);
    EXPECT_TRUE(n >= 4 && n < 9);
}
