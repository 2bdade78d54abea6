/*
 * Turns a type name and a text into a boxed value, and moves runs of bits between bytes.
 * StringToValue picks a parser by the exact type name; engine type names go on to a composite
 * parser that strips the brackets, splits at commas and hands each part to the same scalar
 * parsers. Unreadable text is reported by exception, while an unknown type name or a wrong number
 * of parts gives a null Value, so callers must handle both outcomes. The bit functions stand apart
 * from parsing and rest on one mask helper. Nothing here keeps state between calls.
 */
#include "serialization/model/net_convert_base.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "containers/exception.h"
#include "engine/math_types.h"
#include "runtime/text/text_encoding.h"

namespace Net::Serialize {

namespace {

constexpr const char* kBadFormat = "Input string was not in a correct format.";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Narrows the view without copying, so the result points into the caller's text and lives only as
// long as that text does. A text of blanks alone ends up empty, which the number parsers then
// refuse.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds only the ASCII letters A to Z, so the result does not depend on the locale. Other bytes
// must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The constexpr chain picks the overflow message at compile time; uint64_t has no test of its own
// and takes the final return.
template <class T>
const char* RangeMessage() {
    if constexpr (std::is_same_v<T, uint8_t>) return "Value was either too large or too small for an unsigned byte.";
    if constexpr (std::is_same_v<T, int8_t>) return "Value was either too large or too small for a signed byte.";
    if constexpr (std::is_same_v<T, int16_t>) return "Value was either too large or too small for an Int16.";
    if constexpr (std::is_same_v<T, uint16_t>) return "Value was either too large or too small for a UInt16.";
    if constexpr (std::is_same_v<T, int32_t>) return "Value was either too large or too small for an Int32.";
    if constexpr (std::is_same_v<T, uint32_t>) return "Value was either too large or too small for a UInt32.";
    if constexpr (std::is_same_v<T, int64_t>) return "Value was either too large or too small for an Int64.";
    return "Value was either too large or too small for a UInt64.";
}

// Optional sign, then decimal digits; blanks around.
template <class T>
T ParseInteger(std::string_view text) {
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) throw FormatException(kBadFormat);
    // Checking each character before converting makes a long text with a stray letter a format
    // error, not an overflow. It also refuses a second sign, as in "+-5".
    for (char c : s) {
        if (c < '0' || c > '9') throw FormatException(kBadFormat);
    }
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec == std::errc::result_out_of_range) throw OverflowException(RangeMessage<T>());
    if (ec != std::errc() || end != s.data() + s.size()) throw FormatException(kBadFormat);
    if constexpr (std::is_signed_v<T>) {
        // The negative side reaches one further than the positive side. For int8_t the limit is
        // 127 for "127" but 128 for "-128", so both ends of the range can be read.
        const uint64_t limit = negative ? static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1
                                        : static_cast<uint64_t>(std::numeric_limits<T>::max());
        if (magnitude > limit) throw OverflowException(RangeMessage<T>());
        // The negation is done on the unsigned magnitude, where it wraps instead of overflowing.
        // For "-128" as int8_t, 0 - 128 keeps the low byte 0x80, which is -128.
        return negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    } else {
        // A minus sign is accepted on an unsigned type only for zero: "-0" reads as 0, "-1"
        // overflows.
        if (negative && magnitude != 0) throw OverflowException(RangeMessage<T>());
        if (magnitude > std::numeric_limits<T>::max()) throw OverflowException(RangeMessage<T>());
        return static_cast<T>(magnitude);
    }
}

// Optional sign, digits (with ',' allowed between the integer digits), optional '.' and digits, optional exponent;
// "NaN", "Infinity" and "-Infinity" in any case. A value beyond the type's range becomes an infinity or zero.
template <class T>
T ParseFloat(std::string_view text) {
    std::string_view s = Trim(text);
    if (EqualsIgnoreCase(s, "NaN")) return std::numeric_limits<T>::quiet_NaN();
    if (EqualsIgnoreCase(s, "Infinity") || EqualsIgnoreCase(s, "+Infinity")) return std::numeric_limits<T>::infinity();
    if (EqualsIgnoreCase(s, "-Infinity")) return -std::numeric_limits<T>::infinity();
    std::string clean;
    clean.reserve(s.size());
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-') clean += '-';
        ++i;
    }
    // Counts digits on both sides of the point, so ".5" and "5." are accepted while "." alone is
    // refused further down.
    size_t digits = 0;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ','); ++i) {
        if (s[i] == ',') {
            // A comma needs a digit somewhere before it, so ",5" fails. Group sizes are not
            // checked: "1,2,3" reads as 123.
            if (digits == 0) throw FormatException(kBadFormat);
            continue;
        }
        clean += s[i];
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        clean += s[i++];
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits)
            clean += s[i];
    }
    if (digits == 0) throw FormatException(kBadFormat);
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            // The exponent's sign is remembered because it decides between zero and infinity if
            // the number proves out of range for each conversion tried below.
            negativeExponent = s[i] == '-';
            if (negativeExponent) clean += '-';
            ++i;
        }
        const size_t start = i;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
            clean += s[i];
        // An 'e' must be followed by at least one digit, so "1e" and "1e+" are format errors.
        if (i == start) throw FormatException(kBadFormat);
    }
    if (i != s.size()) throw FormatException(kBadFormat);

    const char* first = clean.data();
    const char* last = clean.data() + clean.size();
    T value{};
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last) return value;
    if (ec != std::errc::result_out_of_range) throw FormatException(kBadFormat);
    // from_chars reports too large and too small with the same error and leaves value unchanged.
    // Reading again as long double can tell them apart where that type is wider: "1e-60" as a
    // float is then read in full and narrowed to zero.
    long double wide = 0;
    const auto [wideEnd, wideEc] = std::from_chars(first, last, wide);
    if (wideEc == std::errc() && wideEnd == last) return static_cast<T>(wide);
    const bool negative = clean.front() == '-';
    // Reached when long double cannot hold the number either. The exponent's sign then picks the
    // result, so "-1e99999" gives -Infinity and "1e-99999" gives 0.
    const T magnitude = negativeExponent ? T(0) : std::numeric_limits<T>::infinity();
    return negative ? -magnitude : magnitude;
}

bool ParseBoolean(std::string_view text) {
    const std::string_view s = Trim(text);
    if (EqualsIgnoreCase(s, "True")) return true;
    if (EqualsIgnoreCase(s, "False")) return false;
    // The message quotes the text as it was passed in, blanks included, not the trimmed view.
    throw FormatException("String '" + std::string(text) + "' was not recognized as a valid Boolean.");
}

// The text is not trimmed, so a single blank is a valid character. The length is counted in UTF-16
// units: a character that needs a surrogate pair counts as two and is refused.
char16_t ParseChar(std::string_view text) {
    const std::u16string units = Text::ToUtf16(text);
    if (units.size() != 1) throw FormatException("String must be exactly one character long.");
    return units[0];
}

// The result has one part more than there are separators, and empty parts are kept: "1,,2" gives
// three parts and an empty text gives one empty part. The composite parser depends on this when it
// checks the number of parts.
std::vector<std::string> Split(std::string_view s, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(separator, start);
        parts.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// Removes every occurrence of what from s.
std::string Remove(std::string s, std::string_view what) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at))
        s.erase(at, what.size());
    return s;
}

}  // namespace

Value NetConvertBase::StringToValue(const Reflection::TypeInfo& type, std::string_view value) {
    return StringToValue(type.full_name, value);
}

// Names are compared exactly, case included. Unlike the numeric and Boolean types, "System.String"
// and "System.Char" keep surrounding blanks.
Value NetConvertBase::StringToValue(std::string_view type, std::string_view value) {
    if (type == "System.Boolean") return Value::From(ParseBoolean(value));
    if (type == "System.Char") return Value::From(ParseChar(value));
    if (type == "System.SByte") return Value::From(ParseInteger<int8_t>(value));
    if (type == "System.Byte") return Value::From(ParseInteger<uint8_t>(value));
    if (type == "System.Int16") return Value::From(ParseInteger<int16_t>(value));
    if (type == "System.UInt16") return Value::From(ParseInteger<uint16_t>(value));
    if (type == "System.Int32") return Value::From(ParseInteger<int32_t>(value));
    if (type == "System.UInt32") return Value::From(ParseInteger<uint32_t>(value));
    if (type == "System.Int64") return Value::From(ParseInteger<int64_t>(value));
    if (type == "System.UInt64") return Value::From(ParseInteger<uint64_t>(value));
    if (type == "System.Single") return Value::From(ParseFloat<float>(value));
    if (type == "System.Double") return Value::From(ParseFloat<double>(value));
    if (type == "System.String") return Value::From(std::string(value));
    if (type == "Engine.Vector2" || type == "Engine.Vector3" || type == "Engine.Vector4" ||
        type == "Engine.Quaternion" || type == "Engine.Rect" || type == "Engine.Color" || type == "Engine.Color32") {
        return To_Vector234_Rect_Quaternion_Color(type, value);
    }
    return Value();
}

Value NetConvertBase::ToVector2_3_4(std::string_view type, std::string_view value) {
    return To_Vector234_Rect_Quaternion_Color(type, value);
}

Value NetConvertBase::ToQuaternion(std::string_view type, std::string_view value) {
    return To_Vector234_Rect_Quaternion_Color(type, value);
}

Value NetConvertBase::ToRect(std::string_view type, std::string_view value) {
    return To_Vector234_Rect_Quaternion_Color(type, value);
}

Value NetConvertBase::ToColor(std::string_view type, std::string_view value) {
    return To_Vector234_Rect_Quaternion_Color(type, value);
}

// The type name and the number of parts must both match before a part is parsed. "(1, 2)" for
// "Engine.Vector3" therefore gives null, while "(1, 2, x)" throws FormatException from the float
// parser.
Value NetConvertBase::To_Vector234_Rect_Quaternion_Color(std::string_view type, std::string_view value) {
    // Blanks have to go first, since a blank outside the brackets would hide them from the two
    // loops below.
    std::string_view s = Trim(value);
    while (!s.empty() && s.front() == '(')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ')')
        s.remove_suffix(1);
    // Each comma separates parts here, so the digit grouping that ParseFloat allows cannot be used
    // inside a composite value. Blanks after the commas stay in the parts and are trimmed by the
    // number parsers.
    std::vector<std::string> parts = Split(s, ',');
    // Captures parts by reference, so the label removals below take effect as long as they run
    // before f is called.
    const auto f = [&parts](size_t i) { return ParseFloat<float>(parts[i]); };
    if (type == "Engine.Vector2" && parts.size() == 2) return Value::From(Engine::Vector2(f(0), f(1)));
    if (type == "Engine.Vector3" && parts.size() == 3) return Value::From(Engine::Vector3(f(0), f(1), f(2)));
    if (type == "Engine.Vector4" && parts.size() == 4) return Value::From(Engine::Vector4(f(0), f(1), f(2), f(3)));
    if (type == "Engine.Quaternion" && parts.size() == 4) {
        return Value::From(Engine::Quaternion(f(0), f(1), f(2), f(3)));
    }
    if (type == "Engine.Rect" && parts.size() == 4) {
        // Each label is removed only from its own part, and a missing label is no error: "(0, 0,
        // 1, 1)" reads like "(x:0, y:0, width:1, height:1)".
        parts[0] = Remove(parts[0], "x:");
        parts[1] = Remove(parts[1], "y:");
        parts[2] = Remove(parts[2], "width:");
        parts[3] = Remove(parts[3], "height:");
        return Value::From(Engine::Rect(f(0), f(1), f(2), f(3)));
    }
    if (type == "Engine.Color" && parts.size() == 4) {
        // The loop above strips only a leading '(', so the bracket after "RGBA" is still there and
        // goes together with the prefix. The closing one is already gone.
        parts[0] = Remove(parts[0], "RGBA(");
        return Value::From(Engine::Color(f(0), f(1), f(2), f(3)));
    }
    if (type == "Engine.Color32" && parts.size() == 4) {
        parts[0] = Remove(parts[0], "RGBA(");
        // Components are whole numbers from 0 to 255 here: "0.5" is a format error and "256" an
        // overflow.
        return Value::From(Engine::Color32(ParseInteger<uint8_t>(parts[0]), ParseInteger<uint8_t>(parts[1]),
                                           ParseInteger<uint8_t>(parts[2]), ParseInteger<uint8_t>(parts[3])));
    }
    return Value();
}

namespace {

// Mask of bit position p: 1 << (8 - p) with the shift count modulo 32, cut to 8 bits.
uint8_t Mask(int32_t position) {
    // Masking the count keeps the shift defined for any position. Position 3 gives 1 << 5 = 0x20;
    // position 9 gives 1 << 31, which the cut to 8 bits turns into 0, so setting that bit changes
    // nothing and reading it gives false.
    const uint32_t shift = static_cast<uint32_t>(8 - position) & 31u;
    return static_cast<uint8_t>(1u << shift);
}

}  // namespace

void NetConvertBase::SetBit(uint8_t& data, int32_t index, bool flag) {
    if (flag) {
        data = static_cast<uint8_t>(data | Mask(index));
    } else {
        data = static_cast<uint8_t>(data & ~Mask(index));
    }
}

bool NetConvertBase::GetBit(uint8_t data, uint8_t index) {
    return (data & Mask(index)) != 0;
}

// Bits of data outside the target run keep their values, and a run with endBit at or below
// startBit copies nothing. With startBit 3, endBit 6 and value 0xA0 (bits 1, 0, 1 from position
// 1), positions 3 and 5 are set and position 4 is cleared.
void NetConvertBase::SetByteBits(uint8_t& data, uint8_t startBit, uint8_t endBit, uint8_t value, uint8_t index) {
    for (int32_t bit = startBit, from = index; bit < endBit; ++bit, ++from)
        SetBit(data, bit, GetBit(value, from));
}

// The choice of index aligns the result. For data 0x28 with startBit 3 and endBit 6, index 1 gives
// 0xA0 and index 6 gives 0x05, the three bits as a plain number.
uint8_t NetConvertBase::GetByteBits(uint8_t data, uint8_t startBit, uint8_t endBit, uint8_t index) {
    uint8_t out = 0;
    for (int32_t bit = startBit, to = index; bit < endBit; ++bit, ++to)
        SetBit(out, to, GetBit(data, bit));
    return out;
}

}  // namespace Net::Serialize
