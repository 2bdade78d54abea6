#pragma once
// The time and decimal value types that the segment encoding carries. Only the parts that reach the bytes are
// modelled; there is no calendar or decimal arithmetic here.

#include <cstdint>
#include <type_traits>

namespace Net {

enum class DateTimeKind : std::uint8_t { Unspecified = 0, Utc = 1, Local = 2 };

// A point in time: ticks (100 ns units since 0001-01-01 00:00:00) in the low 62 bits, the kind in the top 2.
struct DateTime {
    static constexpr std::int64_t MinTicks = 0;
    static constexpr std::int64_t MaxTicks = 3155378975999999999;  // 9999-12-31 23:59:59.9999999
    static constexpr std::uint64_t TicksMask = 0x3FFFFFFFFFFFFFFFull;

    std::uint64_t dateData = 0;

    static constexpr DateTime FromTicks(std::int64_t ticks, DateTimeKind kind = DateTimeKind::Unspecified) noexcept {
        return DateTime{(std::uint64_t(ticks) & TicksMask) | (std::uint64_t(kind) << 62)};
    }
    constexpr std::int64_t Ticks() const noexcept { return std::int64_t(dateData & TicksMask); }
    constexpr DateTimeKind Kind() const noexcept { return DateTimeKind(dateData >> 62); }

    friend constexpr bool operator==(const DateTime&, const DateTime&) = default;
};

// A signed duration in ticks.
struct TimeSpan {
    std::int64_t Ticks = 0;
    friend constexpr bool operator==(const TimeSpan&, const TimeSpan&) = default;
};

// A UTC point in time with an offset in minutes; its clock ticks are the local time of the value.
struct DateTimeOffset {
    static constexpr std::int64_t TicksPerMinute = 600000000;

    DateTime utcDateTime;
    std::int16_t offsetMinutes = 0;

    constexpr std::int64_t ClockTicks() const noexcept {
        return std::int64_t(std::uint64_t(utcDateTime.Ticks()) +
                            std::uint64_t(std::int64_t(offsetMinutes)) * std::uint64_t(TicksPerMinute));
    }
    // The value whose local time has `clockTicks` ticks at `offsetMinutes`.
    static constexpr DateTimeOffset FromClockTicks(std::int64_t clockTicks, std::int16_t offsetMinutes = 0) noexcept {
        const auto utc =
            std::uint64_t(clockTicks) - std::uint64_t(std::int64_t(offsetMinutes)) * std::uint64_t(TicksPerMinute);
        return DateTimeOffset{DateTime::FromTicks(std::int64_t(utc), DateTimeKind::Utc), offsetMinutes};
    }

    friend constexpr bool operator==(const DateTimeOffset&, const DateTimeOffset&) = default;
};

// A 128-bit decimal: flags (sign in bit 31, scale 0 to 28 in bits 16 to 23), then the 96-bit magnitude as hi (top 32
// bits), lo (low 32 bits) and mid (middle 32 bits). Equality here is bitwise.
struct Decimal {
    std::uint32_t flags = 0;
    std::uint32_t hi = 0;
    std::uint32_t lo = 0;
    std::uint32_t mid = 0;

    friend constexpr bool operator==(const Decimal&, const Decimal&) = default;
};

// An enumeration whose underlying type is an 8-, 16-, 32- or 64-bit integer (not bool or a character type).
template <class E>
concept WireEnum = std::is_enum_v<E> && requires {
    requires !std::is_same_v<std::underlying_type_t<E>, bool>;
    requires !std::is_same_v<std::underlying_type_t<E>, char>;
    requires !std::is_same_v<std::underlying_type_t<E>, wchar_t>;
    requires !std::is_same_v<std::underlying_type_t<E>, char8_t>;
    requires !std::is_same_v<std::underlying_type_t<E>, char16_t>;
    requires !std::is_same_v<std::underlying_type_t<E>, char32_t>;
};

// The 32-bit hash that stands for an enumeration value on the wire: signed 8-bit values are sign-extended, unsigned
// 8-bit and every 16-bit value (signed too) zero-extended, 32-bit values keep their bits, and 64-bit values give
// their low 32 bits XOR their high 32 bits.
template <WireEnum E>
constexpr std::uint32_t EnumHash(E value) noexcept {
    using U = std::underlying_type_t<E>;
    const U v = static_cast<U>(value);
    if constexpr (sizeof(U) == 1) {
        if constexpr (std::is_signed_v<U>)
            return std::uint32_t(std::int32_t(v));
        else
            return std::uint32_t(v);
    } else if constexpr (sizeof(U) == 2) {
        return std::uint32_t(std::uint16_t(v));
    } else if constexpr (sizeof(U) == 4) {
        return std::uint32_t(v);
    } else {
        const auto u = std::uint64_t(v);
        return std::uint32_t(u) ^ std::uint32_t(u >> 32);
    }
}

// The enumeration value that a read hash stands for: the hash as a signed 32-bit value, sign-extended to 64 bits and
// cut to the width of E.
template <WireEnum E>
constexpr E EnumFromHash(std::uint32_t hash) noexcept {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(std::int64_t(std::int32_t(hash))));
}

}  // namespace Net
