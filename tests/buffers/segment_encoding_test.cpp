// The segment's byte encoding: worked bytes, every scalar form, and the reads of odd input. Every case runs twice:
// in a buffer of exactly the encoded size (the checked byte-by-byte path) and in a roomy one (the fast path); both
// must give the same bytes, values and cursor.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "buffers/array_segment.h"
#include "buffers/segment.h"
#include "containers/exception.h"

namespace {

using namespace Net;
using namespace Net::System;
using Byteseq = std::vector<std::uint8_t>;

// Each int is narrowed to a byte by the vector's range constructor, so values must stay within 0
// to 255 to come out as written. Character literals such as 'a' can stand among the numbers.
Byteseq Hex(std::initializer_list<int> v) {
    return Byteseq(v.begin(), v.end());
}
// Puts the run first and the tail after it: Repeat(0xFF, 9, {0x01}) is nine FF bytes and then 01,
// ten in total. n must not be negative, because the cast to size_t would turn it into a huge
// length.
Byteseq Repeat(int byte, int n, std::initializer_list<int> tail = {}) {
    Byteseq out(static_cast<std::size_t>(n), static_cast<std::uint8_t>(byte));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// No enumerators are needed: with a fixed underlying type, E8(-1) or EU8(200) is a valid value.
// The signs matter to the table. E8(-1) goes out as 32 one-bits in five bytes, while E16(-1) goes
// out as 0xFFFF in three and becomes -1 again when narrowed to 16 bits on reading.
enum class E8 : std::int8_t {};
enum class EU8 : std::uint8_t {};
enum class E16 : std::int16_t {};
enum class EU16 : std::uint16_t {};
enum class E32 : std::int32_t {};
enum class EU32 : std::uint32_t {};
enum class E64 : std::int64_t {};
enum class EU64 : std::uint64_t {};

// One row of the table. Both functions work on the same SegmentCore and share its Position, so
// read must consume exactly what write produced; RoundTrip checks this.
struct Case {
    const char* name;
    std::function<void(SegmentCore&)> write;
    // The expected encoding. An empty list means that no bytes are pinned for the row: RunTable
    // then compares only its two runs with each other.
    Byteseq bytes;
    std::function<void(SegmentCore&)> read;  // reads the value back and checks it
};

// Lets EXPECT_EQ compare floating point by bit pattern. By value, -0.0f equals 0.0f, so a lost
// sign would pass, and a NaN never equals itself, so a correct round trip would fail. Other types
// pass through unchanged and use their own equality.
template <class T>
auto Bits(T v) {
    if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<std::uint32_t>(v);
    else if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<std::uint64_t>(v);
    else
        return v;
}

// T is deduced from the reader's return type and from the expected value, and the two must agree.
// That is why rows spell out std::int16_t(-1) or 258u: a plain int beside a 16-bit or unsigned
// reader would not compile.
template <class T>
std::function<void(SegmentCore&)> Reads(T (SegmentCore::*reader)(), T expected) {
    // Captures by copy because the returned function is stored in a static table and runs long
    // after this call has ended; references to the parameters would dangle.
    return [=](SegmentCore& s) { EXPECT_EQ(Bits((s.*reader)()), Bits(expected)); };
}

// ReadEnum has no argument to deduce E from, so the type comes from the expected value. That value
// is what comes back, not always what was written: a 64-bit enum is folded to 32 bits by xor of
// its halves. 2^32 gives 0 xor 1 = 1, and -1 gives FFFFFFFF xor FFFFFFFF = 0, so neither survives
// the trip.
template <class E>
std::function<void(SegmentCore&)> ReadsEnum(E expected) {
    return [=](SegmentCore& s) { EXPECT_EQ(s.ReadEnum<E>(), expected); };
}

// Carries the Utc kind on purpose, so that the row using it can show that the kind is not kept by
// the encoding.
const DateTime kUtcDate = DateTime::FromTicks(638000000000000000, DateTimeKind::Utc);
// A tick is 100 nanoseconds: 3600 seconds times 10,000,000 ticks.
constexpr std::int64_t kTicksPerHour = 36000000000;
// 2024-01-01 is day 738885 since 0001-01-01.
constexpr std::int64_t kDay = 738885LL * 24 * kTicksPerHour;

// Built once on first use and then shared by both table tests. A row runs in two buffers per test,
// so its functions must keep no state between calls.
const std::vector<Case>& Cases() {
    // A varint holds seven bits per byte, lowest group first, with the high bit set on all bytes
    // but the last. 300 is 2 * 128 + 44, so it becomes AC (44 with the high bit) and 02. Negative
    // numbers are taken as unsigned of their own width: a short -1 is 16 one-bits, split 7 + 7 +
    // 2, hence FF FF 03, and a long -1 needs ten bytes. Floats go the same way through their bits:
    // 1.0f is 0x3F800000, which gives 80 80 80 FC 03.
    static const std::vector<Case> cases = {
        // The worked bytes.
        {"int 300", [](SegmentCore& s) { s.Write(std::int32_t(300)); }, Hex({0xAC, 0x02}),
         Reads(&SegmentCore::ReadInt32, 300)},
        {"int -1", [](SegmentCore& s) { s.Write(std::int32_t(-1)); }, Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
         Reads(&SegmentCore::ReadInt32, -1)},
        {"short -1", [](SegmentCore& s) { s.Write(std::int16_t(-1)); }, Hex({0xFF, 0xFF, 0x03}),
         Reads(&SegmentCore::ReadInt16, std::int16_t(-1))},
        {"long -1", [](SegmentCore& s) { s.Write(std::int64_t(-1)); }, Repeat(0xFF, 9, {0x01}),
         Reads(&SegmentCore::ReadInt64, std::int64_t(-1))},
        {"float 1.0", [](SegmentCore& s) { s.Write(1.0f); }, Hex({0x80, 0x80, 0x80, 0xFC, 0x03}),
         Reads(&SegmentCore::ReadFloat, 1.0f)},
        {"double 1.0", [](SegmentCore& s) { s.Write(1.0); }, Repeat(0x80, 7, {0xF8, 0x3F}),
         Reads(&SegmentCore::ReadDouble, 1.0)},
        {"double -2.0", [](SegmentCore& s) { s.Write(-2.0); }, Repeat(0x80, 8, {0xC0, 0x01}),
         Reads(&SegmentCore::ReadDouble, -2.0)},
        {"fixed uint 258", [](SegmentCore& s) { s.WriteFixed(std::uint32_t(258)); }, Hex({0x02, 0x01, 0x00, 0x00}),
         Reads(&SegmentCore::ReadUInt32Fixed, 258u)},
        {"fixed ushort 258", [](SegmentCore& s) { s.WriteFixed(std::uint16_t(258)); }, Hex({0x02, 0x01}),
         Reads(&SegmentCore::ReadUInt16Fixed, std::uint16_t(258))},
        {"decimal 1.5",
         [](SegmentCore& s) {
             // A decimal takes a fixed 16 bytes, each 32-bit word low byte first, with no varint.
             // The first word holds the scale in bits 16 to 23, here 1, so the 15 at offset 8
             // stands for 15 / 10.
             s.Write(Decimal{0x00010000, 0, 15, 0});
         },
         Hex({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
         Reads(&SegmentCore::ReadDecimal, Decimal{0x00010000, 0, 15, 0})},
        {"string e-acute", [](SegmentCore& s) { s.Write("\xC3\xA9"); }, Hex({0x02, 0xC3, 0xA9}),
         Reads(&SegmentCore::ReadString, std::string("\xC3\xA9"))},
        {"string empty", [](SegmentCore& s) { s.Write(std::string()); }, Hex({0x00}),
         Reads(&SegmentCore::ReadString, std::string())},
        {"string null", [](SegmentCore& s) { s.Write(static_cast<const char*>(nullptr)); }, Hex({0x00}),
         Reads(&SegmentCore::ReadString, std::string())},
        {"byte array 01 02",
         [](SegmentCore& s) {
             // Without a further argument the array is preceded by its length as a varint, here
             // 02, which is what lets ReadByteArray find the end by itself.
             s.Write(Bytes::CopyOf(Hex({1, 2})));
         },
         Hex({0x02, 0x01, 0x02}),
         [](SegmentCore& s) {
             const Bytes b = s.ReadByteArray();
             EXPECT_EQ(Byteseq(b.begin(), b.end()), Hex({1, 2}));
         }},

        // Single bytes.
        {"byte 255", [](SegmentCore& s) { s.WriteByte(0xFF); }, Hex({0xFF}),
         Reads(&SegmentCore::ReadByte, std::uint8_t(0xFF))},
        {"sbyte -1", [](SegmentCore& s) { s.WriteSByte(-1); }, Hex({0xFF}),
         Reads(&SegmentCore::ReadSByte, std::int8_t(-1))},
        {"bool true", [](SegmentCore& s) { s.Write(true); }, Hex({0x01}), Reads(&SegmentCore::ReadBoolean, true)},
        {"bool false", [](SegmentCore& s) { s.Write(false); }, Hex({0x00}), Reads(&SegmentCore::ReadBoolean, false)},

        // Varint lengths at every boundary.
        {"uint 0", [](SegmentCore& s) { s.Write(0u); }, Hex({0x00}), Reads(&SegmentCore::ReadUInt32, 0u)},
        {"uint 127", [](SegmentCore& s) { s.Write(127u); }, Hex({0x7F}), Reads(&SegmentCore::ReadUInt32, 127u)},
        {"uint 128", [](SegmentCore& s) { s.Write(128u); }, Hex({0x80, 0x01}), Reads(&SegmentCore::ReadUInt32, 128u)},
        {"uint 2^14-1", [](SegmentCore& s) { s.Write(16383u); }, Hex({0xFF, 0x7F}),
         Reads(&SegmentCore::ReadUInt32, 16383u)},
        {"uint 2^14", [](SegmentCore& s) { s.Write(16384u); }, Hex({0x80, 0x80, 0x01}),
         Reads(&SegmentCore::ReadUInt32, 16384u)},
        {"uint 2^21", [](SegmentCore& s) { s.Write(1u << 21); }, Hex({0x80, 0x80, 0x80, 0x01}),
         Reads(&SegmentCore::ReadUInt32, 1u << 21)},
        {"uint 2^28-1", [](SegmentCore& s) { s.Write((1u << 28) - 1); }, Hex({0xFF, 0xFF, 0xFF, 0x7F}),
         Reads(&SegmentCore::ReadUInt32, (1u << 28) - 1)},
        {"uint 2^28", [](SegmentCore& s) { s.Write(1u << 28); }, Hex({0x80, 0x80, 0x80, 0x80, 0x01}),
         Reads(&SegmentCore::ReadUInt32, 1u << 28)},
        {"uint max", [](SegmentCore& s) { s.Write(0xFFFFFFFFu); }, Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
         Reads(&SegmentCore::ReadUInt32, 0xFFFFFFFFu)},
        {"ushort max", [](SegmentCore& s) { s.Write(std::uint16_t(65535)); }, Hex({0xFF, 0xFF, 0x03}),
         Reads(&SegmentCore::ReadUInt16, std::uint16_t(65535))},
        {"char euro", [](SegmentCore& s) { s.Write(u'\u20AC'); }, Hex({0xAC, 0x41}),
         Reads(&SegmentCore::ReadChar, u'\u20AC')},
        {"ulong 2^28", [](SegmentCore& s) { s.Write(std::uint64_t(1) << 28); }, Repeat(0x80, 4, {0x01}),
         Reads(&SegmentCore::ReadUInt64, std::uint64_t(1) << 28)},
        {"ulong 2^35", [](SegmentCore& s) { s.Write(std::uint64_t(1) << 35); }, Repeat(0x80, 5, {0x01}),
         Reads(&SegmentCore::ReadUInt64, std::uint64_t(1) << 35)},
        {"ulong 2^42", [](SegmentCore& s) { s.Write(std::uint64_t(1) << 42); }, Repeat(0x80, 6, {0x01}),
         Reads(&SegmentCore::ReadUInt64, std::uint64_t(1) << 42)},
        {"ulong 2^49", [](SegmentCore& s) { s.Write(std::uint64_t(1) << 49); }, Repeat(0x80, 7, {0x01}),
         Reads(&SegmentCore::ReadUInt64, std::uint64_t(1) << 49)},
        {"ulong 2^56-1", [](SegmentCore& s) { s.Write((std::uint64_t(1) << 56) - 1); }, Repeat(0xFF, 7, {0x7F}),
         Reads(&SegmentCore::ReadUInt64, (std::uint64_t(1) << 56) - 1)},
        {"ulong mixed groups", [](SegmentCore& s) { s.Write(std::uint64_t(0x0123456789ABCDEF)); },
         Hex({0xEF, 0x9B, 0xAF, 0xCD, 0xF8, 0xAC, 0xD1, 0x91, 0x01}),
         Reads(&SegmentCore::ReadUInt64, std::uint64_t(0x0123456789ABCDEF))},
        {"ulong 2^56", [](SegmentCore& s) { s.Write(std::uint64_t(1) << 56); }, Repeat(0x80, 8, {0x01}),
         Reads(&SegmentCore::ReadUInt64, std::uint64_t(1) << 56)},
        {"ulong 2^63", [](SegmentCore& s) { s.Write(std::uint64_t(1) << 63); }, Repeat(0x80, 9, {0x01}),
         Reads(&SegmentCore::ReadUInt64, std::uint64_t(1) << 63)},
        {"ulong max", [](SegmentCore& s) { s.Write(~std::uint64_t(0)); }, Repeat(0xFF, 9, {0x01}),
         Reads(&SegmentCore::ReadUInt64, ~std::uint64_t(0))},
        {"long min", [](SegmentCore& s) { s.Write(std::numeric_limits<std::int64_t>::min()); }, Repeat(0x80, 9, {0x01}),
         Reads(&SegmentCore::ReadInt64, std::numeric_limits<std::int64_t>::min())},
        {"fixed ulong", [](SegmentCore& s) { s.WriteFixed(std::uint64_t(0x0102030405060708)); },
         Hex({8, 7, 6, 5, 4, 3, 2, 1}), Reads(&SegmentCore::ReadUInt64Fixed, std::uint64_t(0x0102030405060708))},

        // Floating point keeps its bits.
        {"float -0.0", [](SegmentCore& s) { s.Write(-0.0f); }, Hex({0x80, 0x80, 0x80, 0x80, 0x08}),
         Reads(&SegmentCore::ReadSingle, -0.0f)},
        {"float 0.0", [](SegmentCore& s) { s.Write(0.0f); }, Hex({0x00}), Reads(&SegmentCore::ReadSingle, 0.0f)},
        {"double NaN payload", [](SegmentCore& s) { s.Write(std::bit_cast<double>(0x7FF8000000000123ull)); },
         Hex({0xA3, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0xFC, 0x7F}),
         Reads(&SegmentCore::ReadDouble, std::bit_cast<double>(0x7FF8000000000123ull))},

        // Times.
        {"timespan -1", [](SegmentCore& s) { s.Write(TimeSpan{-1}); }, Repeat(0xFF, 9, {0x01}),
         Reads(&SegmentCore::ReadTimeSpan, TimeSpan{-1})},
        {"datetime utc reads back unspecified", [](SegmentCore& s) { s.Write(kUtcDate); },
         Hex({0x80, 0x80, 0xCC, 0xB5, 0xEA, 0xB3, 0xA8, 0xED, 0x08}),
         [](SegmentCore& s) {
             // Only the ticks travel, so a Utc date comes back as Unspecified. Ticks and kind are
             // therefore checked one by one instead of against the date that was written.
             const DateTime d = s.ReadDateTime();
             EXPECT_EQ(d.Ticks(), 638000000000000000);
             EXPECT_EQ(d.Kind(), DateTimeKind::Unspecified);
         }},
        {"datetime max", [](SegmentCore& s) { s.Write(DateTime::FromTicks(DateTime::MaxTicks)); },
         Hex({0xFF, 0xFF, 0xDC, 0xA1, 0xDF, 0x8E, 0x8A, 0xE5, 0x2B}),
         Reads(&SegmentCore::ReadDateTime, DateTime::FromTicks(DateTime::MaxTicks))},
        {"datetimeoffset 10:00 +08:00 reads back at +00:00",
         [](SegmentCore& s) { s.Write(DateTimeOffset::FromClockTicks(kDay + 10 * kTicksPerHour, 8 * 60)); },
         {},  // the bytes are those of the clock ticks, checked below
         [](SegmentCore& s) {
             // The clock time survives but the offset does not: 10:00 +08:00, which is 02:00 UTC,
             // returns as 10:00 +00:00. The value read back thus names an instant eight hours
             // later than the one written.
             const DateTimeOffset v = s.ReadDateTimeOffset();
             EXPECT_EQ(v.offsetMinutes, 0);
             EXPECT_EQ(v.ClockTicks(), kDay + 10 * kTicksPerHour);
         }},

        // Enumerations over every underlying width: the 32-bit hash as varint32.
        {"enum int8 -1", [](SegmentCore& s) { s.Write(E8(-1)); }, Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
         ReadsEnum(E8(-1))},
        {"enum uint8 200", [](SegmentCore& s) { s.Write(EU8(200)); }, Hex({0xC8, 0x01}), ReadsEnum(EU8(200))},
        {"enum int16 -1 is zero-extended", [](SegmentCore& s) { s.Write(E16(-1)); }, Hex({0xFF, 0xFF, 0x03}),
         ReadsEnum(E16(-1))},
        {"enum uint16 65535", [](SegmentCore& s) { s.Write(EU16(65535)); }, Hex({0xFF, 0xFF, 0x03}),
         ReadsEnum(EU16(65535))},
        {"enum int32 -2", [](SegmentCore& s) { s.Write(E32(-2)); }, Hex({0xFE, 0xFF, 0xFF, 0xFF, 0x0F}),
         ReadsEnum(E32(-2))},
        {"enum uint32 max", [](SegmentCore& s) { s.Write(EU32(0xFFFFFFFF)); }, Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
         ReadsEnum(EU32(0xFFFFFFFF))},
        {"enum int64 2^32 reads back as 1", [](SegmentCore& s) { s.Write(E64(std::int64_t(1) << 32)); }, Hex({0x01}),
         ReadsEnum(E64(1))},
        {"enum int64 -1 hashes to 0", [](SegmentCore& s) { s.Write(E64(-1)); }, Hex({0x00}), ReadsEnum(E64(0))},
        {"enum uint64 7", [](SegmentCore& s) { s.Write(EU64(7)); }, Hex({0x07}), ReadsEnum(EU64(7))},

        // Strings: byte counts, and ill-formed UTF-8 repaired on the way out.
        {"string CJK", [](SegmentCore& s) { s.Write(std::string("\xE4\xBD\xA0\xE5\xA5\xBD")); },
         Hex({0x06, 0xE4, 0xBD, 0xA0, 0xE5, 0xA5, 0xBD}),
         Reads(&SegmentCore::ReadString, std::string("\xE4\xBD\xA0\xE5\xA5\xBD"))},
        {"string ill-formed", [](SegmentCore& s) { s.Write(std::string_view("a\xFF")); },
         Hex({0x04, 'a', 0xEF, 0xBF, 0xBD}), Reads(&SegmentCore::ReadString, std::string("a\xEF\xBF\xBD"))},
        {"string 200 ascii", [](SegmentCore& s) { s.Write(std::string(200, 'x')); },
         [] {
             // The length comes before the run, which Repeat cannot express, so the bytes are
             // built by hand. 200 is 128 + 72, so the prefix needs two bytes: C8 (72 with the high
             // bit) and 01.
             Byteseq b = Hex({0xC8, 0x01});
             b.insert(b.end(), 200, 'x');
             return b;
         }(),
         Reads(&SegmentCore::ReadString, std::string(200, 'x'))},

        // Byte arrays.
        {"byte array without length",
         [](SegmentCore& s) {
             // The false leaves out the length prefix, so just the three raw bytes are written.
             s.Write(Bytes::CopyOf(Hex({9, 8, 7})), false);
         },
         Hex({9, 8, 7}),
         [](SegmentCore& s) {
             // Nothing in the buffer tells how many bytes belong to the value; the caller must
             // know the count and pass it.
             const Bytes b = s.Read(3);
             EXPECT_EQ(Byteseq(b.begin(), b.end()), Hex({9, 8, 7}));
         }},
        {"part of a byte array",
         [](SegmentCore& s) {
             // Offset 1 and count 2 select the bytes 2 and 3. This form writes no length either.
             s.Write(Bytes::CopyOf(Hex({1, 2, 3, 4})), 1, 2);
         },
         Hex({2, 3}),
         [](SegmentCore& s) {
             const Bytes b = s.Read(2);
             EXPECT_EQ(Byteseq(b.begin(), b.end()), Hex({2, 3}));
         }},
        {"sbyte array",
         [](SegmentCore& s) {
             // The temporary vector lives until the end of this statement, long enough for Write
             // to copy from the span. The elements go out as single raw bytes after the length, so
             // -1 is one FF and not a varint.
             s.Write(std::span<const std::int8_t>(std::vector<std::int8_t>{-1, 5}));
         },
         Hex({0x02, 0xFF, 0x05}),
         [](SegmentCore& s) {
             // The extra parentheses keep the macro from splitting its arguments at the comma
             // inside the braces.
             EXPECT_EQ(s.ReadSByteArray(), (std::vector<std::int8_t>{-1, 5}));
         }},
        {"empty byte array", [](SegmentCore& s) { s.Write(Bytes::Allocate(0)); }, Hex({0x00}),
         [](SegmentCore& s) {
             const Bytes b = s.ReadByteArray();
             // A zero length must give a real, empty array, which callers can tell apart from a
             // null one.
             EXPECT_FALSE(b.IsNull());
             EXPECT_EQ(b.Length(), 0);
         }},
        {"raw memory", [](SegmentCore& s) { s.Write("\x01\x02\x03", 3); }, Hex({1, 2, 3}),
         [](SegmentCore& s) { EXPECT_EQ(s.Read(3).Length(), 3); }},
    };
    return cases;
}

// Counts from the start of the buffer, not from Position, so it suits segments written from 0. n
// must not exceed the buffer's length.
Byteseq Data(const SegmentCore& s, std::int32_t n) {
    return Byteseq(s.Buffer.Data(), s.Buffer.Data() + n);
}

// Writes the case into `s` at its Position and reads it back; returns the bytes written.
Byteseq RoundTrip(const Case& c, SegmentCore& s) {
    // The value may start anywhere, as it does at 7 in the roomy buffer, so the slice and the
    // rewind below both work from this saved start.
    const std::int32_t start = s.Position;
    c.write(s);
    const std::int32_t end = s.Position;
    Byteseq written(s.Buffer.Data() + start, s.Buffer.Data() + end);
    // Reading and writing share one cursor, so it has to go back before the value can be read.
    s.Position = start;
    c.read(s);
    // A reader that returns the right value but stops early or late would make the next value in a
    // buffer come out wrong; this catches it.
    EXPECT_EQ(s.Position, end) << "reader and writer disagree on the length";
    return written;
}

// `make` takes a capacity and returns a holder whose core() gives the SegmentCore. The roomy run
// has to come first, because the size of the exact buffer is taken from what it wrote.
template <class MakeSegment>
void RunTable(MakeSegment make) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A roomy buffer, written at a non-zero Position.
        auto roomy = make(512);
        // Starting at 7 exposes code that indexes from the start of the buffer instead of from
        // Position. The longest row takes 202 bytes, so there are still at least 303 free after
        // it.
        roomy.core().Position = 7;
        const Byteseq fast = RoundTrip(c, roomy.core());
        // The row without bytes is skipped here; DateTimeOffsetWritesItsClockTicks compares its
        // output with that of a plain varint.
        if (!c.bytes.empty()) {
            EXPECT_EQ(fast, c.bytes);
        }
        // A buffer of exactly the encoded size.
        auto exact = make(std::int32_t(fast.size()));
        // There is no slack at all here. The int 300 row gets two bytes although a 32-bit varint
        // can need five, so a writer that demanded room for the longest form, or a reader that
        // looked past the end, would fail.
        const Byteseq slow = RoundTrip(c, exact.core());
        // Compared with the first run rather than with c.bytes, so that the row without expected
        // bytes is covered too.
        EXPECT_EQ(slow, fast);
    }
}

// Holds the SegmentRef for as long as the SegmentCore reference handed out by core() is in use.
struct SegmentUnderTest {
    SegmentRef ref;
    SegmentCore& core() { return *ref; }
};

TEST(SegmentEncoding, TableOnSegment) {
    RunTable([](std::int32_t n) { return SegmentUnderTest{Segment::Create(Bytes::Allocate(n), false)}; });
}

// Gives RunTable the same core() as SegmentUnderTest, but with the ArraySegment held directly as a
// member.
struct ValueUnderTest {
    ArraySegment value;
    // The factory lambda returns this object as a temporary, which C++17 and later build straight
    // into RunTable's local variable, so ArraySegment is neither copied nor moved on the way.
    explicit ValueUnderTest(std::int32_t n) : value(Bytes::Allocate(n), false) {}
    SegmentCore& core() { return value; }
};

// The two segment types are not compared with each other directly. Both are held to the same
// expected bytes, which makes them agree on the rows that list some.
TEST(SegmentEncoding, TableOnArraySegmentGivesTheSameBytes) {
    RunTable([](std::int32_t n) { return ValueUnderTest(n); });
}

TEST(SegmentEncoding, DateTimeOffsetWritesItsClockTicks) {
    const DateTimeOffset v = DateTimeOffset::FromClockTicks(kDay + 10 * kTicksPerHour, 8 * 60);
    // Confirms the premise first: 10:00 at an offset of 480 minutes is 02:00 UTC. The clock ticks
    // and the UTC ticks therefore differ, and the comparison below can tell which of them was
    // written.
    EXPECT_EQ(v.utcDateTime.Ticks(), kDay + 2 * kTicksPerHour);
    SegmentRef a = Segment::Create(Bytes::Allocate(16), false);
    SegmentRef b = Segment::Create(Bytes::Allocate(16), false);
    a->Write(v);
    // The reference encoding: the clock ticks as a plain 64-bit varint. Sixteen bytes are enough,
    // as such a varint takes at most ten.
    b->Write(std::uint64_t(kDay + 10 * kTicksPerHour));
    EXPECT_EQ(a->Position, b->Position);
    EXPECT_EQ(Data(*a, a->Position), Data(*b, b->Position));
}

// Reads of input that no writer produces.
TEST(SegmentEncoding, OddInput) {
    // Unlike Case, a row starts from given bytes and has no writer, since these inputs are not
    // what Write would produce.
    struct ReadCase {
        const char* name;
        Byteseq bytes;
        // Holds its own assertion. EXPECT_THROW catches the exception inside the function, so the
        // check of Position after it still runs for failing reads.
        std::function<void(SegmentCore&)> read;
        // On failure it shows how far decoding got. Truncated varints and fixed or raw reads that
        // do not fit leave it at 0, a malformed varint stops after its fifth or tenth byte, and a
        // bad count leaves it just behind the length prefix.
        std::int32_t position;  // after the read (or the error)
    };
    // 80 80 04 is 4 * 2^14 = 65536, whose low 16 bits are 0. A fifth byte has room for four bits
    // (28 + 4 = 32) and a tenth for one (63 + 1 = 64); surplus value bits are dropped, but a
    // continuation bit there is an error. The count FF FF FF FF 07 is 2^31 - 1, so adding it to a
    // Position of 5 in 32 bits would overflow. The date above the range is MaxTicks plus one. In
    // C3 28 ED both broken sequences become U+FFFD and the '(' between them stays.
    const std::vector<ReadCase> cases = {
        {"16-bit read keeps the low bits", Hex({0x80, 0x80, 0x04}),
         [](SegmentCore& s) { EXPECT_EQ(s.ReadUInt16(), 0); }, 3},
        {"16-bit read takes five bytes", Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
         [](SegmentCore& s) { EXPECT_EQ(s.ReadInt16(), -1); }, 5},
        {"bool 2 is false", Hex({0x02}), [](SegmentCore& s) { EXPECT_FALSE(s.ReadBoolean()); }, 1},
        {"fifth byte drops its high bits", Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
         [](SegmentCore& s) { EXPECT_EQ(s.ReadUInt32(), 0xFFFFFFFFu); }, 5},
        {"malformed fifth byte", Hex({0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadUInt32(), FormatException); }, 5},
        {"tenth byte keeps only its lowest bit", Repeat(0xFF, 9, {0x7F}),
         [](SegmentCore& s) { EXPECT_EQ(s.ReadUInt64(), ~std::uint64_t(0)); }, 10},
        {"malformed tenth byte", Repeat(0x80, 10, {0x00}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadUInt64(), FormatException); }, 10},
        {"a 32-bit read of a 10-byte varint is malformed", Repeat(0xFF, 9, {0x01}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadInt32(), FormatException); }, 5},
        // Varints that end on the last byte of the buffer, read byte by byte: malformed ones, and a good one.
        {"malformed fifth byte at the end", Repeat(0x80, 5),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadUInt32(), FormatException); }, 5},
        {"malformed tenth byte at the end", Repeat(0x80, 10),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadUInt64(), FormatException); }, 10},
        {"varint ending on the last byte", Repeat(0xFF, 3, {0x01}),
         [](SegmentCore& s) { EXPECT_EQ(s.ReadUInt64(), (std::uint64_t(1) << 22) - 1); }, 4},
        {"date above the range", Hex({0x80, 0x80, 0xDD, 0xA1, 0xDF, 0x8E, 0x8A, 0xE5, 0x2B}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadDateTime(), ArgumentOutOfRangeException); }, 9},
        {"date negative", Repeat(0xFF, 9, {0x01}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadDateTime(), ArgumentOutOfRangeException); }, 10},
        {"offset date above the range", Repeat(0xFF, 8, {0x7F}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadDateTimeOffset(), ArgumentOutOfRangeException); }, 9},
        {"ill-formed string bytes", Hex({0x03, 0xC3, 0x28, 0xED}),
         [](SegmentCore& s) { EXPECT_EQ(s.ReadString(), "\xEF\xBF\xBD(\xEF\xBF\xBD"); }, 4},
        {"string past the end", Hex({0x03, 'a', 'b'}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadString(), ArgumentException); }, 1},
        {"string with a negative count", Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadString(), ArgumentException); }, 5},
        {"byte array larger than the bytes left", Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x07, 1, 2}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadByteArray(), IndexOutOfRangeException); }, 5},
        {"byte array with a negative count", Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadByteArray(), ArgumentException); }, 5},
        {"sbyte array larger than the bytes left", Hex({0x03, 1, 2}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadSByteArray(), IndexOutOfRangeException); }, 1},
        {"truncated varint", Hex({0x80, 0x80}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadUInt32(), IndexOutOfRangeException); }, 0},
        {"truncated 64-bit varint", Repeat(0xFF, 9),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadUInt64(), IndexOutOfRangeException); }, 0},
        {"fixed read past the end", Hex({1, 2, 3}),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadUInt32Fixed(), IndexOutOfRangeException); }, 0},
        {"decimal past the end", Repeat(0, 15),
         [](SegmentCore& s) { EXPECT_THROW(s.ReadDecimal(), IndexOutOfRangeException); }, 0},
        {"raw read past the end", Hex({1, 2}), [](SegmentCore& s) { EXPECT_THROW(s.Read(3), ArgumentException); }, 0},
        {"raw read of a negative count", Hex({1, 2}),
         [](SegmentCore& s) { EXPECT_THROW(s.Read(-1), ArgumentException); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer ends exactly where the input does, so truncated rows really run out of bytes.
        // Each row gets a new segment, and the expected positions count from its start.
        SegmentRef s = Segment::Create(Bytes::CopyOf(c.bytes), false);
        c.read(*s);
        // Checked after failures as well: where the cursor stands after an exception is part of
        // the tested behaviour.
        EXPECT_EQ(s->Position, c.position);
    }
}

}  // namespace
