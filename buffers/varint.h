#pragma once
// Varint: the wire's variable-length integer, and the one codec for it.
//
// Form: unsigned LEB128 of the value's bit pattern, no zig-zag. Seven bits a byte, the lowest group first; bit 0x80
// of a byte says that another byte follows. Written in the shortest form:
//   16-bit   1 to 3 bytes (written only: a 16-bit value is read as a 32-bit one and cut)
//   32-bit   1 to 5 bytes; a negative int32 takes 5
//   64-bit   1 to 10 bytes; a negative int64 takes 10
// Read: any form that ends within the longest one is taken (a longer-than-needed form such as 80 00 reads as 0).
// Bit 0x80 on the 5th byte of a 32-bit varint, or on the 10th of a 64-bit one, is malformed; the other bits of that
// byte that lie above the value's width (0x70 of the 5th byte, 0x7E of the 10th) are dropped.
//
// Two layers:
//   the bounded calls  Size, Encode into [first, last), Decode32/Decode64 from a span: they never touch a byte
//                      outside the range given, allocate nothing and throw nothing;
//   the kernel         EncodeLong, DecodeTail32/64: the unrolled bodies of the bounded calls, with preconditions
//                      on the room instead of checks, for a caller that checks the room its own way once (the
//                      segment, whose cursor semantics are its own); EncodeBytewise, DecodeBytewise: their small
//                      byte loops, for short room. Everything is inline.
//
// The encoders are templated on the byte type they store through: std::uint8_t, or char8_t for a caller that wants
// the compiler to know that the stores cannot change its own fields. The decoders read through const std::uint8_t.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace Net::System::Varint {

// The unsigned widths that have a varint form.
template <class U>
concept Unsigned = std::same_as<U, std::uint16_t> || std::same_as<U, std::uint32_t> || std::same_as<U, std::uint64_t>;
// The widths that are read (16-bit values are read as 32-bit ones).
template <class U>
concept Readable = std::same_as<U, std::uint32_t> || std::same_as<U, std::uint64_t>;
// A byte type the encoder stores through.
template <class B>
concept Byte = std::same_as<B, std::uint8_t> || std::same_as<B, char8_t>;

// Bytes of the longest form: 3, 5 or 10.
template <Unsigned U>
inline constexpr int MaxSize = (std::numeric_limits<U>::digits + 6) / 7;

// True when v is written as a single byte (v < 2^7).
template <Unsigned U>
[[gnu::always_inline]] constexpr bool IsSingleByte(U v) noexcept {
    return v < 0x80;
}
// True when the byte b ends a varint (its continuation bit is clear).
[[gnu::always_inline]] constexpr bool IsLast(std::uint8_t b) noexcept {
    return b < 0x80;
}

// Bytes of the shortest form of v: 1 to MaxSize<U>.
template <Unsigned U>
constexpr int Size(U v) noexcept {
    return (std::bit_width(v | 1u) + 6) / 7;
}

// What a decode found.
enum class Status : std::uint8_t {
    Ok,         // a varint, `size` bytes long
    CutOff,     // the input ends before the varint does; `size` is the input's length
    Malformed,  // the longest form's last byte has its continuation bit; `size` is MaxSize
};

template <Readable U>
struct Decoded {
    U value;   // the value when Ok, else 0
    int size;  // the bytes taken when Ok, else the bytes examined
    Status status;

    constexpr bool Ok() const noexcept { return status == Status::Ok; }
};

// ---- kernel ------------------------------------------------------------------------------------------------------

namespace Detail {

// A value of 2 bytes (2^7 <= v < 2^14), of 3 bytes (2^14 <= v < 2^21).
template <Byte B>
[[gnu::always_inline]] constexpr void Put2(B* d, std::uint32_t v) noexcept {
    d[0] = B(v | 0x80);
    d[1] = B(v >> 7);
}
template <Byte B>
[[gnu::always_inline]] constexpr void Put3(B* d, std::uint32_t v) noexcept {
    d[0] = B(v | 0x80);
    d[1] = B((v >> 7) | 0x80);
    d[2] = B(v >> 14);
}

// Groups 0 .. 3 of v (its low 28 bits) as 4 bytes of 7 bits each, bit 7 of every byte clear. Two steps: groups 2 and
// 3 move up 2 bits (adding 3 times themselves), then groups 1 and 3 move up 1 more (adding themselves).
[[gnu::always_inline]] constexpr std::uint32_t Groups4(std::uint32_t v) noexcept {
    v &= 0x0FFFFFFFu;
    v += 3 * (v & 0x0FFFC000u);
    v += v & 0x3F803F80u;
    return v;
}

// 4 bytes, little-endian (the compiler merges the byte stores into one).
template <Byte B>
[[gnu::always_inline]] constexpr void Store32(B* d, std::uint32_t w) noexcept {
    d[0] = B(w);
    d[1] = B(w >> 8);
    d[2] = B(w >> 16);
    d[3] = B(w >> 24);
}

}  // namespace Detail

// Writes v, which takes 2 bytes or more (!IsSingleByte(v)), at d, where at least Size(v) bytes are writable; then
// returns exit(n) for the n = Size(v) bytes written. Exactly those n bytes are stored. The length is found by
// comparing v against the group boundaries, shortest first: 2 and 3 bytes go byte by byte, 4 whole groups as one
// word, a 64-bit value past 4 bytes the same way again from group 4. Each length has its own exit, so that a caller
// that stores its cursor in `exit` does so on each path, not after a join that waits on a length computed elsewhere.
template <Unsigned U, Byte B, class Exit>
[[gnu::always_inline]] constexpr decltype(auto) EncodeLong(B* d, U v, Exit&& exit) {
    using Detail::Groups4;
    using Detail::Put2;
    using Detail::Put3;
    using Detail::Store32;
    if (v < (1u << 14)) {
        Put2(d, std::uint32_t(v));
        return exit(2);
    }
    if constexpr (MaxSize<U> == 3) {
        Put3(d, std::uint32_t(v));
        return exit(3);
    } else {
        if (v < (1u << 21)) {
            Put3(d, std::uint32_t(v));
            return exit(3);
        }
        const std::uint32_t low = Groups4(std::uint32_t(v));
        if (v < (1u << 28)) {
            Store32(d, low | 0x00808080u);
            return exit(4);
        }
        Store32(d, low | 0x80808080u);
        if constexpr (MaxSize<U> == 5) {
            d[4] = B(v >> 28);
            return exit(5);
        } else {
            const std::uint64_t w = v >> 28;  // groups 4 and up: 1 .. 6 more bytes
            if (w < 0x80) {
                d[4] = B(w);
                return exit(5);
            }
            if (w < (1u << 14)) {
                Put2(d + 4, std::uint32_t(w));
                return exit(6);
            }
            if (w < (1u << 21)) {
                Put3(d + 4, std::uint32_t(w));
                return exit(7);
            }
            const std::uint32_t high = Groups4(std::uint32_t(w));
            if (w < (1u << 28)) {
                Store32(d + 4, high | 0x00808080u);
                return exit(8);
            }
            Store32(d + 4, high | 0x80808080u);
            // The top byte holds the last 8 bits: its bit 7 is the continuation bit of a tenth byte 01.
            const auto top = std::uint8_t(w >> 28);
            d[8] = B(top);
            if (top < 0x80) return exit(9);
            d[9] = B(1);
            return exit(10);
        }
    }
}

// Decodes the rest of a varint32 whose first byte `first` has its continuation bit set, from the at least 4 readable
// bytes that follow it at q: the bytes taken in all (2 to 5), or 0 when malformed (out is then unspecified). Each step
// adds the next group and removes the previous byte's continuation bit ((b - 1) << 7k); 32-bit arithmetic drops what
// the fifth byte carries above bit 31.
[[gnu::always_inline]] constexpr int DecodeTail32(std::uint32_t first, const std::uint8_t* q,
                                                  std::uint32_t& out) noexcept {
    std::uint32_t r = first;
    std::uint32_t b = q[0];
    r += (b - 1) << 7;
    if (b < 0x80) {
        out = r;
        return 2;
    }
    b = q[1];
    r += (b - 1) << 14;
    if (b < 0x80) {
        out = r;
        return 3;
    }
    b = q[2];
    r += (b - 1) << 21;
    if (b < 0x80) {
        out = r;
        return 4;
    }
    b = q[3];
    r += (b - 1) << 28;
    out = r;
    return b < 0x80 ? 5 : 0;
}

// The same for a varint64, from the at least 9 readable bytes after the first: 2 to 10, or 0 when malformed. 64-bit
// arithmetic drops what the tenth byte carries above bit 63.
[[gnu::always_inline]] constexpr int DecodeTail64(std::uint64_t first, const std::uint8_t* q,
                                                  std::uint64_t& out) noexcept {
    std::uint64_t r = first;
#pragma GCC unroll 10
    for (int i = 1; i < 10; ++i) {
        const std::uint64_t b = q[i - 1];
        r += (b - 1) << (7 * i);
        if (b < 0x80) {
            out = r;
            return i + 1;
        }
    }
    return 0;
}

// The byte-by-byte form, for little room: stores the bytes of v's form in order while they fit in [first, last).
// Returns the end of the form when it all fit; else nullptr, with [first, last) holding the leading bytes of the form
// (as many as fit). Small, for callers that keep it inline on their rare paths.
template <Unsigned U, Byte B>
[[gnu::always_inline]] constexpr B* EncodeBytewise(B* first, B* last, U v) noexcept {
#pragma GCC unroll 1
    for (B* d = first; d != last; ++d) {
        const auto b = std::uint8_t(v & 0x7F);
        v = U(v >> 7);
        if (!v) {
            *d = B(b);
            return d + 1;
        }
        *d = B(b | 0x80);
    }
    return nullptr;
}

// The byte-by-byte form of Decode32/Decode64, over the bytes data[pos, end) (none when pos >= end): the same result
// for any range, in a small loop that checks each index before it reads, for callers that keep it inline on their
// rare paths.
template <Readable U>
[[gnu::always_inline]] constexpr Decoded<U> DecodeBytewise(const std::uint8_t* data, std::size_t pos,
                                                           std::size_t end) noexcept {
    std::uint64_t r = 0;
#pragma GCC unroll 1
    for (int i = 0; i < MaxSize<U>; ++i) {
        const std::size_t at = pos + std::size_t(i);
        if (at >= end) return {0, i, Status::CutOff};
        const std::uint8_t b = data[at];
        r |= std::uint64_t(b & 0x7F) << (7 * i);
        if (b < 0x80) return {U(r), i + 1, Status::Ok};  // U(r), and the shift, drop the bits above the width
    }
    return {0, MaxSize<U>, Status::Malformed};
}

// ---- bounded calls -----------------------------------------------------------------------------------------------

// Writes v into [first, last): returns the end of what was written, or nullptr, with nothing written, when the range
// is shorter than Size(v).
template <Unsigned U, Byte B>
[[gnu::always_inline]] constexpr B* Encode(B* first, B* last, U v) noexcept {
    const std::size_t room = std::size_t(last - first);
    if (IsSingleByte(v)) [[likely]] {
        if (room == 0) [[unlikely]]
            return nullptr;
        *first = B(v);
        return first + 1;
    }
    if (room < std::size_t(MaxSize<U>) && room < std::size_t(Size(v))) [[unlikely]]
        return nullptr;
    return EncodeLong(first, v, [first](int n) { return first + n; });
}
template <Unsigned U, Byte B>
[[gnu::always_inline]] constexpr B* Encode(std::span<B> out, U v) noexcept {
    return Encode(out.data(), out.data() + out.size(), v);
}

namespace Detail {

template <Readable U>
[[gnu::always_inline]] constexpr Decoded<U> Decode(std::span<const std::uint8_t> in) noexcept {
    const std::uint8_t* const p = in.data();
    const std::size_t n = in.size();
    if (n != 0 && IsLast(p[0])) [[likely]]
        return {U(p[0]), 1, Status::Ok};
    if (n >= std::size_t(MaxSize<U>)) [[likely]] {
        U r = 0;
        int k;
        if constexpr (MaxSize<U> == 5)
            k = DecodeTail32(p[0], p + 1, r);
        else
            k = DecodeTail64(p[0], p + 1, r);
        if (k == 0) [[unlikely]]
            return {0, MaxSize<U>, Status::Malformed};
        return {r, k, Status::Ok};
    }
    return DecodeBytewise<U>(p, 0, n);
}

}  // namespace Detail

// Reads one varint32 (low 32 bits kept) or varint64 from the start of `in`.
[[gnu::always_inline]] constexpr Decoded<std::uint32_t> Decode32(std::span<const std::uint8_t> in) noexcept {
    return Detail::Decode<std::uint32_t>(in);
}
[[gnu::always_inline]] constexpr Decoded<std::uint64_t> Decode64(std::span<const std::uint8_t> in) noexcept {
    return Detail::Decode<std::uint64_t>(in);
}

}  // namespace Net::System::Varint
