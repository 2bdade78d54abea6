/*
 * Turns a byte count into a short text. ToString divides the size down to a unit and rounds it,
 * then NumberText spells the number and the unit letter is appended.
 */
#include "runtime/text/byte_helper.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace Net::Helper {

namespace {

// The shortest round-trip text of value: fixed notation for decimal exponents from -5 to 14, else "d.dddE+XX"
// with at least two exponent digits.
std::string NumberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-∞" : "∞";
    char buffer[64];
    // The scientific form comes first because its exponent decides the notation: "1.5e+03" yields
    // 3, so 1500 is printed as fixed text.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, end);
    size_t e = text.find('e');
    int exponent = std::atoi(text.c_str() + e + 1);
    if (exponent >= -5 && exponent < 15) {
        auto [fixedEnd, fixedEc] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        return std::string(buffer, fixedEnd);
    }
    std::string mantissa = text.substr(0, e);
    std::string digits = std::to_string(std::abs(exponent));
    // to_string drops the leading zero, so it is put back: 1e-7 gives "1E-07".
    if (digits.size() < 2) digits.insert(0, "0");
    return mantissa + "E" + (exponent < 0 ? "-" : "+") + digits;
}

}  // namespace

std::string ByteHelper::ToString(double size) {
    static constexpr const char* kUnits[] = {"B", "K", "M", "G", "T", "P"};
    constexpr size_t kLast = sizeof kUnits / sizeof kUnits[0] - 1;
    size_t unit = 0;
    // The unit limit stops the scaling at "P", so 2^60 gives "1024P". NaN fails the comparison and
    // stays in bytes.
    while (size >= 1024.0 && unit < kLast) {
        size *= 1.0 / 1024.0;
        ++unit;
    }
    double rounded = std::nearbyint(size * 100.0) / 100.0;
    if (std::isfinite(size) && !std::isfinite(rounded)) rounded = size;  // too large to scale by 100
    return NumberText(rounded) + kUnits[unit];
}

}  // namespace Net::Helper
