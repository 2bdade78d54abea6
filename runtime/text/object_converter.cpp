/*
 * Converts values by way of their text. Each converter gets the text from TextOf, which rejects
 * null, and the integer and floating-point ones hand over to ParseInteger and ParseFloat, which
 * trim it and must consume all that remains. Text that cannot be parsed yields a default instead
 * of an exception, so a caller cannot tell a bad number from a real zero.
 */
#include "runtime/text/object_converter.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <string_view>

#include "containers/exception.h"
#include "runtime/text/ascii.h"
#include "runtime/text/text_encoding.h"

namespace {

using Net::Text::EqualsIgnoreCase;
using Net::Text::Trim;

std::string TextOf(const Net::Value& v) {
    if (v.IsNull()) throw Net::NullReferenceException("Object reference not set to an instance of an object.");
    return v.ToString();
}

// [sign]digits, the value fitting T; "-0" is accepted for unsigned types (it is zero).
template <class T>
T ParseInteger(const Net::Value& v) {
    // The string needs a name of its own, since s is only a view into it.
    const std::string text = TextOf(v);
    std::string_view s = Trim(text);
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts neither '+' nor, for an unsigned
    // target, '-'. A second sign therefore fails to parse.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return T{};
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    // Stopping early counts as failure, so "12abc" and "12.0" both give 0.
    if (ec != std::errc() || end != s.data() + s.size()) return T{};
    if constexpr (std::is_signed_v<T>) {
        // The negative range reaches one further: for int8_t the limit is 127, or 128 after a
        // minus, so "-128" is accepted and "128" gives 0.
        const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
        if (magnitude > limit) return T{};
        // Subtracting in uint64_t wraps without overflow, and the cast then gives the negative
        // value, even for the type's minimum.
        return negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    } else {
        if (negative && magnitude != 0) return T{};
        // Checked before the cast, which would otherwise wrap: "300" as uint8_t gives 0, not 44.
        if (magnitude > std::numeric_limits<T>::max()) return T{};
        return static_cast<T>(magnitude);
    }
}

template <class F>
F ParseFloat(const Net::Value& v) {
    const std::string text = TextOf(v);
    std::string_view s = Trim(text);
    // These spellings are matched exactly, including case, before the character check below would
    // reject their letters.
    if (s == "NaN") return std::numeric_limits<F>::quiet_NaN();
    if (s == "Infinity" || s == "+Infinity") return std::numeric_limits<F>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<F>::infinity();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return F{};
    // Hexadecimal, "inf" and "nan" spellings are not the invariant number format.
    for (char c : s) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '-' ||
              c == '+')) {
            return F{};
        }
    }
    F out{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    // Parsing directly as F applies that type's own range: "1e39" gives 0 as float but is a valid
    // double.
    if (ec != std::errc() || end != s.data() + s.size()) return F{};
    return out;
}

}  // namespace

bool ObjectConverter::AsBool(const Net::Value& self) {
    const std::string text = TextOf(self);
    const std::string_view trimmed = Trim(text);
    if (EqualsIgnoreCase(trimmed, "true")) return true;
    if (EqualsIgnoreCase(trimmed, "false")) return false;
    // This compares the untrimmed text, so " 0" and an empty text both give true.
    return text != "0";
}

uint8_t ObjectConverter::AsByte(const Net::Value& self) {
    return ParseInteger<uint8_t>(self);
}
int8_t ObjectConverter::AsSbyte(const Net::Value& self) {
    return ParseInteger<int8_t>(self);
}
int16_t ObjectConverter::AsShort(const Net::Value& self) {
    return ParseInteger<int16_t>(self);
}
uint16_t ObjectConverter::AsUshort(const Net::Value& self) {
    return ParseInteger<uint16_t>(self);
}
int32_t ObjectConverter::AsInt(const Net::Value& self) {
    return ParseInteger<int32_t>(self);
}
uint32_t ObjectConverter::AsUint(const Net::Value& self) {
    return ParseInteger<uint32_t>(self);
}
int64_t ObjectConverter::AsLong(const Net::Value& self) {
    return ParseInteger<int64_t>(self);
}
uint64_t ObjectConverter::AsUlong(const Net::Value& self) {
    return ParseInteger<uint64_t>(self);
}
float ObjectConverter::AsFloat(const Net::Value& self) {
    return ParseFloat<float>(self);
}
double ObjectConverter::AsDouble(const Net::Value& self) {
    return ParseFloat<double>(self);
}

Net::Decimal ObjectConverter::AsDecimal(const Net::Value& self) {
    Net::Decimal out;
    // A fresh default is returned, so the result does not depend on what a failed TryParse leaves
    // in out.
    if (!Net::Decimal::TryParse(TextOf(self), out)) return Net::Decimal();
    return out;
}

char16_t ObjectConverter::AsChar(const Net::Value& self) {
    const std::u16string units = Net::Text::ToUtf16(TextOf(self));
    // The text is not trimmed, and a character outside the Basic Multilingual Plane takes two
    // units, so " a" and an emoji both give the null character.
    return units.size() == 1 ? units[0] : u'\0';
}

Net::DateTime ObjectConverter::AsDateTime(const Net::Value& self) {
    Net::DateTime out;
    if (!Net::DateTime::TryParse(TextOf(self), out)) return Net::DateTime::MinValue();
    return out;
}

std::string ObjectConverter::AsString(const Net::Value& self) {
    return TextOf(self);
}
