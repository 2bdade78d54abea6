#pragma once
// The runtime's built-in value types that C++ lacks: nullable text, the database null marker, the 96-bit
// decimal, dates, time spans and dates with an offset. They carry what the wire and the serializers need, and
// a small invariant text form; there is no arithmetic beyond comparison.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Net {

// Nullable UTF-8 text: a null String differs from an empty one in behaviour and on the wire.
class String {
public:
    String() = default;  // null
    String(std::nullptr_t) {}
    String(const char* text) {
        if (text != nullptr) text_ = text;
    }
    String(std::string text) : text_(std::move(text)) {}
    String(std::string_view text) : text_(std::string(text)) {}

    bool IsNull() const { return !text_.has_value(); }
    bool IsNullOrEmpty() const { return !text_.has_value() || text_->empty(); }
    static bool IsNullOrEmpty(const String& s) { return s.IsNullOrEmpty(); }

    // The text; empty for null.
    const std::string& str() const { return text_ ? *text_ : Empty(); }
    const char* c_str() const { return str().c_str(); }
    std::string_view view() const { return str(); }
    // nullptr for null.
    const std::string* get() const { return text_ ? &*text_ : nullptr; }
    explicit operator bool() const { return text_.has_value(); }

    friend bool operator==(const String& a, const String& b) { return a.text_ == b.text_; }
    // Null orders before every text.
    friend std::strong_ordering operator<=>(const String& a, const String& b) {
        if (!a.text_ || !b.text_) return a.text_.has_value() <=> b.text_.has_value();
        return a.text_->compare(*b.text_) <=> 0;
    }

private:
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }
    std::optional<std::string> text_;
};

// The database null marker ("System.DBNull"): every value equals every other.
struct DBNull {
    friend bool operator==(DBNull, DBNull) { return true; }
};

// 96-bit scaled decimal, its fields in wire order: flags (sign in bit 31, scale 0 to 28 in bits 16 to 23), then the
// high, low and middle 32 bits of the magnitude. Equality compares values, so 1.50 equals 1.5 and -0 equals 0.
struct Decimal {
    uint32_t flags = 0;
    uint32_t hi = 0;
    uint32_t lo = 0;
    uint32_t mid = 0;

    static constexpr uint32_t SignMask = 0x80000000u;
    static constexpr int MaxScale = 28;

    bool IsNegative() const { return (flags & SignMask) != 0; }
    int Scale() const { return static_cast<int>((flags >> 16) & 0xFF); }
    bool IsZero() const { return hi == 0 && mid == 0 && lo == 0; }
    // Flags with bits outside sign and scale, or a scale above 28, make an invalid decimal.
    bool IsValid() const { return (flags & ~(SignMask | 0x00FF0000u)) == 0 && Scale() <= MaxScale; }

    static Decimal FromInt64(int64_t value);
    // Invariant form: optional sign, digits, optional '.' and digits; surrounding blanks allowed. False for
    // anything else and for magnitudes beyond 96 bits.
    static bool TryParse(std::string_view text, Decimal& result);
    // Digits with the scale kept ("1.50"), '-' for a negative non-zero value.
    std::string ToString() const;

    friend bool operator==(const Decimal& a, const Decimal& b);
    // Equal for equal values (1.5 and 1.50 included).
    size_t Hash() const;
};

enum class DateTimeKind : uint8_t { Unspecified = 0, Utc = 1, Local = 2 };

// A date and time: the tick count (100-nanosecond units since 0001-01-01 00:00:00) in the low 62 bits of
// `dateData` and the kind in the top 2. Equality and order compare ticks only; the kind takes no part.
class DateTime {
public:
    static constexpr int64_t TicksPerMillisecond = 10000;
    static constexpr int64_t TicksPerSecond = 10000000;
    static constexpr int64_t TicksPerDay = 864000000000;
    static constexpr int64_t MinTicks = 0;
    static constexpr int64_t MaxTicks = 3155378975999999999;  // 9999-12-31 23:59:59.9999999
    static constexpr uint64_t TicksMask = 0x3FFFFFFFFFFFFFFFull;

    uint64_t dateData = 0;

    constexpr DateTime() = default;
    // Ticks outside MinTicks to MaxTicks: argument-out-of-range naming "ticks".
    explicit DateTime(int64_t ticks, DateTimeKind kind = DateTimeKind::Unspecified);
    // A calendar date and time; out-of-range fields: argument-out-of-range.
    DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0,
             DateTimeKind kind = DateTimeKind::Unspecified);
    // Unchecked: the ticks are cut to 62 bits. For ticks already checked against MaxTicks.
    static constexpr DateTime FromTicks(int64_t ticks, DateTimeKind kind = DateTimeKind::Unspecified) noexcept {
        DateTime d;
        d.dateData = (static_cast<uint64_t>(ticks) & TicksMask) | (static_cast<uint64_t>(kind) << 62);
        return d;
    }

    static DateTime MinValue() { return DateTime(); }
    static DateTime MaxValue() { return FromTicks(MaxTicks); }

    constexpr int64_t Ticks() const noexcept { return static_cast<int64_t>(dateData & TicksMask); }
    constexpr DateTimeKind Kind() const noexcept { return static_cast<DateTimeKind>(dateData >> 62); }

    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const { return static_cast<int>(Ticks() / (TicksPerSecond * 3600) % 24); }
    int Minute() const { return static_cast<int>(Ticks() / (TicksPerSecond * 60) % 60); }
    int Second() const { return static_cast<int>(Ticks() / TicksPerSecond % 60); }
    int Millisecond() const { return static_cast<int>(Ticks() / TicksPerMillisecond % 1000); }

    // Invariant form "MM/dd/yyyy HH:mm:ss".
    std::string ToString() const;
    // Accepts "yyyy-MM-dd", "yyyy/M/d" and "M/d/yyyy", each optionally followed by ' ' or 'T' and "H:mm[:ss[.f...]]".
    static bool TryParse(std::string_view text, DateTime& result);

    friend constexpr bool operator==(const DateTime& a, const DateTime& b) { return a.Ticks() == b.Ticks(); }
    friend constexpr std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
        return a.Ticks() <=> b.Ticks();
    }
};

// A signed duration in ticks.
struct TimeSpan {
    int64_t Ticks = 0;

    // "[-][d.]hh:mm:ss[.fffffff]".
    std::string ToString() const;
    friend constexpr bool operator==(const TimeSpan& a, const TimeSpan& b) = default;
    friend constexpr std::strong_ordering operator<=>(const TimeSpan& a, const TimeSpan& b) = default;
};

// A UTC date and time with an offset in minutes. Its clock ticks (the local time of the value) are the UTC ticks
// plus the offset. Equality compares instants (the UTC ticks), not offsets.
struct DateTimeOffset {
    static constexpr int64_t TicksPerMinute = 600000000;
    static constexpr int16_t MaxOffsetMinutes = 14 * 60;

    DateTime utcDateTime;
    int16_t offsetMinutes = 0;

    constexpr int64_t ClockTicks() const noexcept {
        return static_cast<int64_t>(static_cast<uint64_t>(utcDateTime.Ticks()) +
                                    static_cast<uint64_t>(static_cast<int64_t>(offsetMinutes)) *
                                        static_cast<uint64_t>(TicksPerMinute));
    }
    // Unchecked: the value whose local time has `clockTicks` ticks at `offsetMinutes`.
    static constexpr DateTimeOffset FromClockTicks(int64_t clockTicks, int16_t offsetMinutes = 0) noexcept {
        const uint64_t utc =
            static_cast<uint64_t>(clockTicks) -
            static_cast<uint64_t>(static_cast<int64_t>(offsetMinutes)) * static_cast<uint64_t>(TicksPerMinute);
        return DateTimeOffset{DateTime::FromTicks(static_cast<int64_t>(utc), DateTimeKind::Utc), offsetMinutes};
    }
    // Checked: an offset beyond 14 hours, or clock or UTC ticks outside the range of DateTime, are
    // argument-out-of-range.
    static DateTimeOffset Create(int64_t clockTicks, int16_t offsetMinutes);

    // The clock time, then " +hh:mm".
    std::string ToString() const;

    friend constexpr bool operator==(const DateTimeOffset& a, const DateTimeOffset& b) {
        return a.utcDateTime == b.utcDateTime;
    }
};

}  // namespace Net

template <>
struct std::hash<Net::Decimal> {
    size_t operator()(const Net::Decimal& d) const noexcept { return d.Hash(); }
};

template <>
struct std::hash<Net::DateTime> {
    size_t operator()(const Net::DateTime& d) const noexcept { return std::hash<int64_t>()(d.Ticks()); }
};

template <>
struct std::hash<Net::TimeSpan> {
    size_t operator()(const Net::TimeSpan& t) const noexcept { return std::hash<int64_t>()(t.Ticks); }
};

template <>
struct std::hash<Net::DateTimeOffset> {
    size_t operator()(const Net::DateTimeOffset& d) const noexcept {
        return std::hash<int64_t>()(d.utcDateTime.Ticks());
    }
};

template <>
struct std::hash<Net::String> {
    size_t operator()(const Net::String& s) const noexcept {
        return s.IsNull() ? 0x9E3779B9u : std::hash<std::string>()(s.str());
    }
};
