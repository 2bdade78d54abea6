#pragma once
// The 32-bit hash that stands for an enumeration value on the wire, and its way back.

#include <cstdint>
#include <type_traits>

namespace Net {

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
