// The varint codec on its own: every length boundary of the 16-, 32- and 64-bit forms, encoded into an exact, a
// roomy and a too-small range, and decoded whole, with bytes after it, and cut off at every length; the malformed
// last bytes, the dropped high bits of the last byte, and a seeded sweep against the textbook byte loop. The
// byte-by-byte kernel forms (the segment's near-end paths) are held to the same results.

#include "buffers/varint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

namespace Varint = Net::System::Varint;
using Byteseq = std::vector<std::uint8_t>;

// The textbook form, byte by byte: the reference the unrolled kernel must agree with.
template <class U>
Byteseq Reference(U v) {
    Byteseq out;
    do {
        std::uint8_t b = std::uint8_t(v & 0x7F);
        v = U(v >> 7);
        if (v) b |= 0x80;
        out.push_back(b);
    } while (v);
    return out;
}

std::string Hex(const Byteseq& bytes) {
    std::string s;
    for (std::uint8_t b : bytes) {
        static const char digits[] = "0123456789ABCDEF";
        s += digits[b >> 4];
        s += digits[b & 15];
        s += ' ';
    }
    return s;
}

template <class U>
Varint::Decoded<std::conditional_t<sizeof(U) == 8, std::uint64_t, std::uint32_t>> Decode(
    std::span<const std::uint8_t> in) {
    if constexpr (sizeof(U) == 8)
        return Varint::Decode64(in);
    else
        return Varint::Decode32(in);
}

// Every boundary of a width: 2^(7k) - 1 and 2^(7k) for each length k, then the largest value.
template <class U>
std::vector<U> Boundaries() {
    std::vector<U> out{0};
    for (int bits = 7; bits < std::numeric_limits<U>::digits; bits += 7) {
        const std::uint64_t edge = std::uint64_t(1) << bits;
        out.push_back(U(edge - 1));
        out.push_back(U(edge));
    }
    out.push_back(std::numeric_limits<U>::max());
    return out;
}

// The byte-by-byte decoder must agree with the unrolled one on every input, also from an index past the start.
template <class U>
void CheckBytewiseAgrees(const Byteseq& in) {
    using R = std::conditional_t<sizeof(U) == 8, std::uint64_t, std::uint32_t>;
    const auto fast = Decode<U>(in);
    Byteseq shifted(3, 0xFF);
    shifted.insert(shifted.end(), in.begin(), in.end());
    for (const auto& slow : {Varint::DecodeBytewise<R>(in.data(), 0, in.size()),
                             Varint::DecodeBytewise<R>(shifted.data(), 3, shifted.size())}) {
        EXPECT_EQ(slow.status, fast.status) << Hex(in);
        EXPECT_EQ(slow.value, fast.value) << Hex(in);
        EXPECT_EQ(slow.size, fast.size) << Hex(in);
    }
}

constexpr std::uint8_t kUntouched = 0xA5;

// One value through every range shape: exact, roomy, one byte short, empty; decoded whole, followed by more
// bytes, and cut off at every length short of whole.
template <class U>
void CheckValue(U v) {
    const Byteseq expected = Reference(v);
    const int n = int(expected.size());
    SCOPED_TRACE(testing::Message() << "value " << std::uint64_t(v) << " (" << sizeof(U) * 8 << "-bit), bytes "
                                    << Hex(expected));
    ASSERT_LE(n, Varint::MaxSize<U>);
    EXPECT_EQ(Varint::Size(v), n);

    for (const int room : {n, n + 16}) {
        Byteseq buf(std::size_t(room) + 1, kUntouched);  // one guard byte past the range
        std::uint8_t* const end = Varint::Encode(buf.data(), buf.data() + room, v);
        ASSERT_EQ(end, buf.data() + n) << "room " << room;
        EXPECT_EQ(Byteseq(buf.begin(), buf.begin() + n), expected) << "room " << room;
        for (std::size_t i = std::size_t(n); i < buf.size(); ++i)
            ASSERT_EQ(buf[i], kUntouched) << "byte " << i << " written past the value, room " << room;
    }
    for (int room = 0; room < n; ++room) {
        Byteseq buf(std::size_t(n), kUntouched);
        EXPECT_EQ(Varint::Encode(std::span(buf.data(), std::size_t(room)), v), nullptr) << "room " << room;
        EXPECT_EQ(buf, Byteseq(std::size_t(n), kUntouched)) << "a failed encode wrote, room " << room;
    }
    // The byte-by-byte form: whole when it fits, else the leading bytes that fit and nothing past them.
    for (int room = 0; room <= n + 1; ++room) {
        Byteseq buf(std::size_t(n) + 2, kUntouched);
        std::uint8_t* const end = Varint::EncodeBytewise(buf.data(), buf.data() + room, v);
        const int written = room < n ? room : n;
        EXPECT_EQ(end, room < n ? nullptr : buf.data() + n) << "room " << room;
        Byteseq want(expected.begin(), expected.begin() + written);
        want.resize(buf.size(), kUntouched);
        EXPECT_EQ(buf, want) << "room " << room;
    }

    Byteseq followed = expected;
    followed.insert(followed.end(), 12, 0x01);
    for (const Byteseq& in : {expected, followed}) {
        const auto r = Decode<U>(in);
        ASSERT_EQ(r.status, Varint::Status::Ok) << "input " << Hex(in);
        EXPECT_EQ(r.value, v);
        EXPECT_EQ(r.size, n);
        CheckBytewiseAgrees<U>(in);
    }
    for (int k = 0; k < n; ++k) {
        const auto r = Decode<U>(std::span(expected.data(), std::size_t(k)));
        EXPECT_EQ(r.status, Varint::Status::CutOff) << "cut at " << k;
        EXPECT_EQ(r.size, k);
        EXPECT_EQ(r.value, 0u);
    }
}

TEST(Varint, EveryLengthBoundaryOf16Bits) {
    for (std::uint16_t v : Boundaries<std::uint16_t>())
        CheckValue(v);
    EXPECT_EQ(Varint::MaxSize<std::uint16_t>, 3);
}

TEST(Varint, EveryLengthBoundaryOf32Bits) {
    for (std::uint32_t v : Boundaries<std::uint32_t>())
        CheckValue(v);
    EXPECT_EQ(Varint::MaxSize<std::uint32_t>, 5);
}

TEST(Varint, EveryLengthBoundaryOf64Bits) {
    for (std::uint64_t v : Boundaries<std::uint64_t>())
        CheckValue(v);
    EXPECT_EQ(Varint::MaxSize<std::uint64_t>, 10);
}

// The unrolled kernel computes groups by word arithmetic: a sweep of seeded values of every length, compared with the
// byte loop, catches a group or mask that is off only for some bit patterns.
TEST(Varint, SeededSweepMatchesTheByteLoop) {
    std::mt19937_64 rng(20240611);
    for (int bits = 1; bits <= 64; ++bits) {
        for (int i = 0; i < 200; ++i) {
            const std::uint64_t top = std::uint64_t(1) << (bits - 1);
            const std::uint64_t v = top | (rng() & (top - 1));
            CheckValue(v);
            if (bits <= 32) CheckValue(std::uint32_t(v));
            if (bits <= 16) CheckValue(std::uint16_t(v));
            if (HasFailure()) return;
        }
    }
}

struct Odd {
    const char* name;
    Byteseq bytes;
    bool wide;  // read as 64-bit
    Varint::Status status;
    std::uint64_t value;
    int size;
};

TEST(Varint, MalformedDroppedBitsAndLongerForms) {
    const Byteseq ff4{0xFF, 0xFF, 0xFF, 0xFF};
    const Byteseq ff9(9, 0xFF);
    const Byteseq z9(9, 0x80);
    auto with = [](Byteseq head, std::initializer_list<std::uint8_t> tail) {
        head.insert(head.end(), tail);
        return head;
    };
    const Odd cases[] = {
        // Bit 0x80 on the last byte of the longest form: malformed, whatever follows.
        {"32-bit, 5th byte 80", with(ff4, {0x80}), false, Varint::Status::Malformed, 0, 5},
        {"32-bit, 5th byte FF, more after", with(ff4, {0xFF, 0x01, 0x01}), false, Varint::Status::Malformed, 0, 5},
        {"64-bit, 10th byte 80", with(ff9, {0x80}), true, Varint::Status::Malformed, 0, 10},
        {"64-bit, 10th byte FF, more after", with(ff9, {0xFF, 0x00}), true, Varint::Status::Malformed, 0, 10},
        // Four (nine) continuation bytes and the end: cut off, not malformed.
        {"32-bit, 4 continuation bytes", ff4, false, Varint::Status::CutOff, 0, 4},
        {"64-bit, 9 continuation bytes", ff9, true, Varint::Status::CutOff, 0, 9},
        // The bits of the last byte above the width are dropped.
        {"32-bit, 5th byte 7F", with({0x80, 0x80, 0x80, 0x80}, {0x7F}), false, Varint::Status::Ok, 0xF0000000u, 5},
        {"32-bit, 5th byte 1F after FF", with(ff4, {0x1F}), false, Varint::Status::Ok, 0xFFFFFFFFu, 5},
        {"32-bit, 5th byte 10", with({0x80, 0x80, 0x80, 0x80}, {0x10}), false, Varint::Status::Ok, 0, 5},
        {"64-bit, 10th byte 7F", with(z9, {0x7F}), true, Varint::Status::Ok, std::uint64_t(1) << 63, 10},
        {"64-bit, 10th byte 7E", with(z9, {0x7E}), true, Varint::Status::Ok, 0, 10},
        {"64-bit, 10th byte 03 after FF", with(ff9, {0x03}), true, Varint::Status::Ok, ~std::uint64_t(0), 10},
        // A 32-bit read of a 64-bit form longer than 5 bytes is malformed.
        {"32-bit read of 2^35", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, Varint::Status::Malformed, 0, 5},
        // Longer than needed but within the longest form: read.
        {"32-bit 80 00", {0x80, 0x00}, false, Varint::Status::Ok, 0, 2},
        {"64-bit 81 80 80 00", {0x81, 0x80, 0x80, 0x00}, true, Varint::Status::Ok, 1, 4},
        // Nothing at all.
        {"32-bit, empty", {}, false, Varint::Status::CutOff, 0, 0},
        {"64-bit, empty", {}, true, Varint::Status::CutOff, 0, 0},
    };
    for (const Odd& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wide)
            CheckBytewiseAgrees<std::uint64_t>(c.bytes);
        else
            CheckBytewiseAgrees<std::uint32_t>(c.bytes);
        if (c.wide) {
            const auto r = Varint::Decode64(c.bytes);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.value, c.value);
            EXPECT_EQ(r.size, c.size);
        } else {
            const auto r = Varint::Decode32(c.bytes);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.value, std::uint32_t(c.value));
            EXPECT_EQ(r.size, c.size);
        }
    }
}

// The worked bytes of the wire, and the codec at compile time and through char8_t (the segment's store type).
TEST(Varint, WorkedBytesConstexprAndChar8) {
    static_assert(Varint::Size(std::uint32_t(0)) == 1 && Varint::Size(std::uint32_t(300)) == 2 &&
                  Varint::Size(~std::uint32_t(0)) == 5 && Varint::Size(~std::uint64_t(0)) == 10 &&
                  Varint::Size(std::uint16_t(0xFFFF)) == 3);
    static_assert([] {
        std::uint8_t buf[5] = {};
        const std::uint8_t* end = Varint::Encode(buf, buf + 5, std::uint32_t(300));
        const auto r = Varint::Decode32(std::span<const std::uint8_t>(buf, std::size_t(end - buf)));
        return end - buf == 2 && buf[0] == 0xAC && buf[1] == 0x02 && r.Ok() && r.value == 300 && r.size == 2;
    }());

    char8_t out[10] = {};
    char8_t* end = Varint::Encode(out, out + 10, ~std::uint64_t(0));
    ASSERT_EQ(end, out + 10);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out[i], char8_t(0xFF));
    EXPECT_EQ(out[9], char8_t(0x01));
    EXPECT_EQ(Varint::Encode(out, out + 5, std::uint32_t(-1)), out + 5);
    EXPECT_EQ(Byteseq(out, out + 5), (Byteseq{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
}

}  // namespace
