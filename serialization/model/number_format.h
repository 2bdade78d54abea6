#pragma once
// Text of numbers for the text forms of the math and colour types, under the framework's number format strings.
//
// Standard forms: a letter and an optional precision of at most two digits.
//   F / f  fixed point, precision = decimals (default 2)           1.5 -> "1.50"
//   N / n  fixed point with ',' between thousands (default 2)      1234.5 -> "1,234.50"
//   P / p  the value times 100, fixed point, then " %" (default 2) 0.5 -> "50.00 %"
//   E / e  one digit, decimals, exponent of at least three digits (default 6)  1234 -> "1.234000E+003"
//   G / g  the given number of significant digits; fixed point unless the exponent is below -4 or not below the
//          precision, then "d.dddE+dd". Without a precision a float gives the shortest text that reads back to the
//          same float (fixed point up to max(digits, 7) integer digits); an integer gives all its digits.
//   R / r  the shortest text that reads back to the same float, laid out as "G" without a precision.
//   D / d  integers only: the digits, zero-padded to the precision.
//   X / x  integers only: hexadecimal digits in the letter's case, zero-padded to the precision.
// Custom patterns: '0' (a digit that is always written), '#' (a digit written only when significant), one '.',
// and ',' before the '.' (thousands separators), e.g. "0.00" or "#,##0.###". An empty format means "G".
// Anything else fails with FormatException("Format specifier was invalid.").
//
// Rounding is half away from zero on the exact value of the number (0.25 at one decimal is "0.3", 0.35f is
// 0.3499999940... and gives "0.3"). A negative number keeps its sign when it rounds to zero in a standard form
// ("-0.0" for -0.04 or -0.0 at one decimal). Not-a-number is "NaN", the infinities "Infinity" and "-Infinity".
// The text never depends on the process locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace Net {

struct NumberFormat {
    static std::string Format(float value, std::string_view format);
    static std::string Format(int64_t value, std::string_view format);
    // The "F<decimals>" form.
    static std::string Fixed(float value, int decimals);
};

}  // namespace Net
