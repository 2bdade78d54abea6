/*
 * Formats floats and 64-bit integers as text from a format string, either a letter with an
 * optional precision or a pattern of '0', '#', ',' and '.'. A number is first turned into a sign,
 * a string of decimal digits and a scale, and rounding and layout then work on those characters,
 * so no binary arithmetic error enters. Floats carry two digit strings: the exact expansion for
 * forms with a set precision and for patterns, and the shortest one for "R" and for "G" without a
 * precision. The layout functions take their digits by value where they round, so the caller's
 * copy stays intact.
 */
#include "serialization/model/number_format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "containers/exception.h"

namespace Net {

namespace {

constexpr const char* kInvalidFormat = "Format specifier was invalid.";

// value = 0.d1 d2 d3 ... x 10^scale; digits has no leading or trailing zeros; empty digits is zero.
struct Digits {
    bool negative = false;
    std::string digits;
    int scale = 0;
};

// Restores the form the other functions rely on. Dropping a leading zero lowers the scale,
// dropping a trailing one does not: "00150" with scale 3 becomes "15" with scale 1, still 1.5.
// Zero keeps its sign but gets scale 0.
void Trim(Digits& d) {
    size_t lead = 0;
    while (lead < d.digits.size() && d.digits[lead] == '0')
        ++lead;
    d.digits.erase(0, lead);
    d.scale -= static_cast<int>(lead);
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    if (d.digits.empty()) d.scale = 0;
}

// The exact decimal expansion. A float m x 2^e with a 24-bit m has at most 24 - e fractional digits (149 for the
// smallest subnormal).
Digits ExactDigits(float value) {
    Digits d;
    d.negative = std::signbit(value);
    int exponent = 0;
    std::frexp(value, &exponent);
    // frexp gives an exponent with the value below 2^exponent, so the lowest of the 24 bits is
    // worth 2^(exponent - 24). For 0.1f the exponent is -3 and 27 digits are printed. The lower
    // bound of 1 makes sure that the text contains a '.'.
    const int fractional = std::min(150, std::max(1, 24 - exponent));
    const std::string text = fmt::format("{:.{}f}", std::fabs(static_cast<double>(value)), fractional);
    const size_t point = text.find('.');
    d.digits = text.substr(0, point) + text.substr(point + 1);
    d.scale = static_cast<int>(point);
    Trim(d);
    return d;
}

Digits IntegerDigits(int64_t value) {
    Digits d;
    d.negative = value < 0;
    // Negating as unsigned keeps the smallest int64_t correct, whose magnitude does not fit the
    // signed type.
    const uint64_t magnitude = d.negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    d.digits = fmt::format("{}", magnitude);
    d.scale = static_cast<int>(d.digits.size());
    Trim(d);
    return d;
}

// The shortest digits that read back to the same float.
Digits ShortestDigits(float value) {
    Digits d;
    d.negative = std::signbit(value);
    const std::string text = fmt::format("{}", std::fabs(value));
    const size_t e = text.find('e');
    const std::string mantissa = text.substr(0, e);
    // The library may print an exponent, which is folded into the scale: "1.5e-07" gives digits
    // "15" and scale 1 - 7 = -6, that is 0.15 x 10^-6.
    const int exponent = e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1);
    const size_t point = mantissa.find('.');
    if (point == std::string::npos) {
        d.digits = mantissa;
        d.scale = static_cast<int>(mantissa.size()) + exponent;
    } else {
        d.digits = mantissa.substr(0, point) + mantissa.substr(point + 1);
        d.scale = static_cast<int>(point) + exponent;
    }
    Trim(d);
    return d;
}

// Keeps the first count digits, rounding half away from zero.
void Round(Digits& d, int count) {
    if (d.digits.empty() || count >= static_cast<int>(d.digits.size())) return;
    // A negative count means the first digit lies below the place after the last one kept, so the
    // value rounds to zero: 0.004 to one decimal has scale -2 and count -1.
    if (count < 0) {
        d.digits.clear();
        d.scale = 0;
        return;
    }
    const bool up = d.digits[count] >= '5';
    d.digits.resize(count);
    if (up) {
        int i = count - 1;
        // Carries through the nines. 9.96 kept to two digits turns "99" into "00", gains a leading
        // '1' and a higher scale, and is trimmed to "1" with scale 2, which is 10. A count of 0
        // takes the same path, so 0.6 becomes 1.
        while (i >= 0 && d.digits[i] == '9')
            d.digits[i--] = '0';
        if (i >= 0) {
            ++d.digits[i];
        } else {
            d.digits.insert(d.digits.begin(), '1');
            ++d.scale;
        }
    }
    Trim(d);
}

// Treats the digits as padded with zeros on both sides, so callers can index past either end. For
// 0.05 (digits "5", scale -1) the first decimal is index -1, a '0', and the second is the '5'.
char DigitAt(const Digits& d, int index) {
    return index >= 0 && index < static_cast<int>(d.digits.size()) ? d.digits[index] : '0';
}

std::string IntegerPart(const Digits& d, bool group) {
    std::string out;
    if (d.scale <= 0) {
        out = "0";
    } else {
        for (int i = 0; i < d.scale; ++i)
            out += DigitAt(d, i);
    }
    if (group) {
        // Works from the right so that the positions still to come are not shifted; stopping above
        // 0 avoids a leading comma. "1234567" becomes "1234,567", then "1,234,567".
        for (int i = static_cast<int>(out.size()) - 3; i > 0; i -= 3)
            out.insert(out.begin() + i, ',');
    }
    return out;
}

std::string FixedText(Digits d, int decimals, bool group) {
    // The scale is the number of integer digits, so scale + decimals is how many digits to keep.
    // 0.125 with two decimals keeps "12", sees the 5 and gives "0.13". The sign stays even when
    // the digits round to zero.
    Round(d, d.scale + decimals);
    std::string out = d.negative ? "-" : "";
    out += IntegerPart(d, group);
    if (decimals > 0) {
        out += '.';
        for (int i = 0; i < decimals; ++i)
            out += DigitAt(d, d.scale + i);
    }
    return out;
}

std::string ExponentText(int exponent, char letter, int minDigits) {
    std::string out(1, letter);
    out += exponent < 0 ? '-' : '+';
    std::string digits = fmt::format("{}", std::abs(exponent));
    if (static_cast<int>(digits.size()) < minDigits) digits.insert(0, minDigits - digits.size(), '0');
    return out + digits;
}

std::string ScientificText(Digits d, int decimals, char letter) {
    Round(d, decimals + 1);
    std::string out = d.negative ? "-" : "";
    out += DigitAt(d, 0);
    if (decimals > 0) {
        out += '.';
        for (int i = 1; i <= decimals; ++i)
            out += DigitAt(d, i);
    }
    // Read after rounding, which may raise the scale: 999.9 with two decimals becomes "1.00E+003".
    // The exponent is one less than the scale because the first digit moves in front of the point.
    const int exponent = d.digits.empty() ? 0 : d.scale - 1;
    return out + ExponentText(exponent, letter, 3);
}

// "G" layout of already rounded digits: fixed point unless the scale is above maxScale or below -3.
std::string GeneralText(const Digits& d, int maxScale, char letter) {
    std::string out = d.negative ? "-" : "";
    if (d.digits.empty()) return out + "0";
    const int n = static_cast<int>(d.digits.size());
    // With a scale of -3, 0.0001 still prints in full; 0.00001 has scale -4 and prints as "1E-05".
    if (d.scale > maxScale || d.scale < -3) {
        out += d.digits[0];
        if (n > 1) out += "." + d.digits.substr(1);
        return out + ExponentText(d.scale - 1, letter, 2);
    }
    if (d.scale <= 0) {
        out += "0." + std::string(-d.scale, '0') + d.digits;
    } else if (d.scale >= n) {
        out += d.digits + std::string(d.scale - n, '0');
    } else {
        out += d.digits.substr(0, d.scale) + "." + d.digits.substr(d.scale);
    }
    return out;
}

// Each '0' before the point demands an integer digit, and a ',' there turns on grouping wherever
// it stands. After the point, '0' and '#' both allow a decimal. With "#,##0.00", 1234.5 gives
// "1,234.50"; with "0.##", 2.5 gives "2.5".
std::string CustomText(Digits d, std::string_view pattern) {
    const size_t point = pattern.find('.');
    const std::string_view intPattern = pattern.substr(0, point);
    const std::string_view fracPattern =
        point == std::string_view::npos ? std::string_view() : pattern.substr(point + 1);
    int minInt = 0;
    bool group = false;
    for (char c : intPattern) {
        if (c == '0') ++minInt;
        if (c == ',') group = true;
    }
    int maxDec = 0, minDec = 0;
    for (char c : fracPattern) {
        if (c == '0' || c == '#') ++maxDec;
        // The last '0' sets the minimum, so a '#' before it counts as required too: "0.#0" keeps
        // two decimals.
        if (c == '0') minDec = maxDec;
    }
    Round(d, d.scale + maxDec);
    std::string integer;
    for (int i = 0; i < d.scale; ++i)
        integer += DigitAt(d, i);
    if (static_cast<int>(integer.size()) < minInt) integer.insert(0, minInt - integer.size(), '0');
    // Grouping follows the padding, so added zeros are grouped as well: "0,000" turns 5 into
    // "0,005".
    if (group) {
        for (int i = static_cast<int>(integer.size()) - 3; i > 0; i -= 3)
            integer.insert(integer.begin() + i, ',');
    }
    std::string fraction;
    for (int i = 0; i < maxDec; ++i)
        fraction += DigitAt(d, d.scale + i);
    while (static_cast<int>(fraction.size()) > minDec && fraction.back() == '0')
        fraction.pop_back();
    // Tested after rounding, so -0.001 with "0.00" prints "0.00" without a sign.
    std::string out = (d.negative && !d.digits.empty()) ? "-" : "";
    out += integer;
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

struct Standard {
    char letter = 0;
    int precision = -1;  // -1: none given
};

// A standard form is a letter followed by at most two digits; anything else is a custom pattern.
bool ParseStandard(std::string_view format, Standard& out) {
    if (format.empty() || !((format[0] >= 'A' && format[0] <= 'Z') || (format[0] >= 'a' && format[0] <= 'z'))) {
        return false;
    }
    for (size_t i = 1; i < format.size(); ++i) {
        if (format[i] < '0' || format[i] > '9') return false;
    }
    // Comes after the digit check, so a letter with three or more digits is refused here rather
    // than tried as a pattern.
    if (format.size() > 3) throw FormatException(kInvalidFormat);
    out.letter = format[0];
    out.precision = format.size() == 1 ? -1 : std::atoi(std::string(format.substr(1)).c_str());
    return true;
}

bool IsCustomPattern(std::string_view format) {
    int points = 0;
    for (char c : format) {
        if (c == '.') ++points;
        if (c != '0' && c != '#' && c != ',' && c != '.') return false;
    }
    return points <= 1;
}

// The pointer shortest is null for integers, whose exact digits are already the ones to print. The
// format must not be empty; both Format functions replace an empty one with "G" first.
std::string FormatDigits(const Digits& exact, const Digits* shortest, std::string_view format) {
    Standard s;
    if (!ParseStandard(format, s)) {
        if (!IsCustomPattern(format)) throw FormatException(kInvalidFormat);
        return CustomText(exact, format);
    }
    const int p = s.precision;
    switch (s.letter) {
        case 'F':
        case 'f':
            return FixedText(exact, p < 0 ? 2 : p, false);
        case 'N':
        case 'n':
            return FixedText(exact, p < 0 ? 2 : p, true);
        case 'P':
        case 'p': {
            Digits percent = exact;
            // Multiplies by 100 by moving the point, so nothing is rounded before FixedText: 0.125
            // with "P1" gives "12.5 %". Zero keeps scale 0.
            if (!percent.digits.empty()) percent.scale += 2;
            return FixedText(percent, p < 0 ? 2 : p, false) + " %";
        }
        case 'E':
        case 'e':
            return ScientificText(exact, p < 0 ? 6 : p, s.letter);
        case 'G':
        case 'g':
        case 'R':
        case 'r': {
            const char letter = (s.letter == 'G' || s.letter == 'R') ? 'E' : 'e';
            const bool rounded = (s.letter == 'G' || s.letter == 'g') && p > 0;
            // The precision is also the largest scale for fixed point: 1234 with "G3" rounds to
            // "123" at scale 4 and prints "1.23E+03".
            if (rounded) {
                Digits d = exact;
                Round(d, p);
                return GeneralText(d, p, letter);
            }
            if (shortest == nullptr) return GeneralText(exact, INT32_MAX, letter);  // integers: every digit
            const int n = static_cast<int>(shortest->digits.size());
            // Fixed point covers at least 7 integer digits, and more when the shortest form needs
            // them: 16777216 prints in full, while 10000000 has one digit at scale 8 and prints
            // "1E+07".
            return GeneralText(*shortest, n > 7 ? n : 7, letter);
        }
        default:
            throw FormatException(kInvalidFormat);
    }
}

}  // namespace

std::string NumberFormat::Format(float value, std::string_view format) {
    // NaN and the infinities have no digits to extract, so they return before the format is looked
    // at.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (format.empty()) format = "G";
    const Digits exact = ExactDigits(value);
    const Digits shortest = ShortestDigits(value);
    return FormatDigits(exact, &shortest, format);
}

std::string NumberFormat::Format(int64_t value, std::string_view format) {
    if (format.empty()) format = "G";
    Standard s;
    if (ParseStandard(format, s)) {
        const int p = s.precision < 0 ? 0 : s.precision;
        if (s.letter == 'D' || s.letter == 'd') {
            // The precision counts digits without the sign: -42 with "D5" gives "-00042".
            const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            return fmt::format("{}{:0{}}", value < 0 ? "-" : "", magnitude, p);
        }
        // Hexadecimal shows the 64-bit two's complement pattern, so -1 gives sixteen F digits.
        if (s.letter == 'X') return fmt::format("{:0{}X}", static_cast<uint64_t>(value), p);
        if (s.letter == 'x') return fmt::format("{:0{}x}", static_cast<uint64_t>(value), p);
        if (s.letter == 'R' || s.letter == 'r') throw FormatException(kInvalidFormat);
    }
    return FormatDigits(IntegerDigits(value), nullptr, format);
}

// Skips the format string and rounds the exact expansion, halves away from zero: 2.5 with 0
// decimals gives "3", with no point.
std::string NumberFormat::Fixed(float value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return FixedText(ExactDigits(value), decimals, false);
}

}  // namespace Net
