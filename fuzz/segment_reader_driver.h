#pragma once
// One run of a random sequence of segment reads (and a few writes and cursor moves) over random bytes. Shared by
// the libFuzzer target fuzz_segment_reader and the seeded random test of the segment.
//
// Input layout: byte 0 gives the number of operations (1 to 64), the next bytes are the operations (an operation
// may take one more byte as its argument), and the rest is the segment's buffer, allocated at exactly its size so
// that the address sanitizer sees any access past it.
//
// Every operation must end in a value or in one of the segment's error kinds; anything else, an invalid UTF-8
// string, a read that succeeded with the cursor outside the buffer, or an array longer than the bytes it came from,
// aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "buffers/segment.h"
#include "containers/exception.h"
#include "runtime/text_encoding.h"

namespace SegmentFuzz {

enum class E8 : std::int8_t {};
enum class EU16 : std::uint16_t {};
enum class E64 : std::int64_t {};

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "segment fuzz: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

inline int Run(const std::uint8_t* data, std::size_t size) {
    using namespace Net;
    using namespace Net::System;
    if (size == 0) return 0;
    const std::size_t opCount = std::size_t(data[0] % 64) + 1;
    const std::size_t opEnd = opCount + 1 < size ? opCount + 1 : size;
    std::size_t op = 1;
    const std::size_t bufferSize = size - opEnd;

    Bytes bytes = Bytes::Allocate(std::int32_t(bufferSize));
    if (bufferSize) std::memcpy(bytes.Data(), data + opEnd, bufferSize);
    SegmentRef ref = Segment::Create(bytes, false);
    Segment& s = *ref;
    const std::int64_t len = std::int64_t(bufferSize);
    auto arg = [&]() -> std::uint8_t { return op < opEnd ? data[op++] : 0; };

    while (op < opEnd) {
        const std::uint8_t code = data[op++];
        bool read = true;
        try {
            switch (code % 40) {
                case 0:
                    s.ReadByte();
                    break;
                case 1:
                    s.ReadSByte();
                    break;
                case 2:
                    s.ReadBoolean();
                    break;
                case 3:
                    s.ReadInt16();
                    break;
                case 4:
                    s.ReadUInt16();
                    break;
                case 5:
                    s.ReadUInt16Fixed();
                    break;
                case 6:
                    s.ReadChar();
                    break;
                case 7:
                    s.ReadInt32();
                    break;
                case 8:
                    s.ReadUInt32();
                    break;
                case 9:
                    s.ReadUInt32Fixed();
                    break;
                case 10:
                    s.ReadFloat();
                    break;
                case 11:
                    s.ReadInt64();
                    break;
                case 12:
                    s.ReadUInt64();
                    break;
                case 13:
                    s.ReadUInt64Fixed();
                    break;
                case 14:
                    s.ReadDouble();
                    break;
                case 15: {
                    const DateTime d = s.ReadDateTime();
                    Check(d.Ticks() >= 0 && d.Ticks() <= DateTime::MaxTicks, "date out of range");
                    break;
                }
                case 16:
                    s.ReadTimeSpan();
                    break;
                case 17:
                    s.ReadDateTimeOffset();
                    break;
                case 18:
                    s.ReadDecimal();
                    break;
                case 19:
                    s.ReadEnum<E8>();
                    break;
                case 20:
                    s.ReadEnum<EU16>();
                    break;
                case 21:
                    s.ReadEnum<E64>();
                    break;
                case 22: {
                    const std::int32_t before = s.Position;
                    const std::string text = s.ReadString();
                    Check(Text::IsValidUtf8(text), "ReadString gave ill-formed UTF-8");
                    Check(std::int64_t(text.size()) <= 3 * (std::int64_t(s.Position) - before), "string too long");
                    break;
                }
                case 23: {
                    const std::int32_t before = s.Position;
                    const Bytes b = s.ReadByteArray();
                    Check(b.Length() <= s.Position - before, "byte array longer than its bytes");
                    break;
                }
                case 24: {
                    const std::int32_t before = s.Position;
                    Check(std::int64_t(s.ReadSByteArray().size()) <= s.Position - before, "sbyte array too long");
                    break;
                }
                case 25: {
                    const std::int32_t n = std::int8_t(arg());
                    Check(s.Read(n).Length() == n, "Read gave another count");
                    break;
                }
                case 26:
                    s.CheckElementCount(s.ReadInt32(), 1 + arg() % 16);
                    break;
                case 27:
                    (void)s[std::int32_t(std::int8_t(arg()))];
                    read = false;  // the indexer does not use the cursor
                    break;
                // Cursor moves: anywhere, including outside the buffer.
                case 28:
                    s.SetPosition(std::int32_t(std::int8_t(arg())));
                    read = false;
                    break;
                case 29:
                    s.SetPosition(arg() % 2 ? std::int32_t(0x7FFFFFF0 + arg() % 16) : std::int32_t(-0x7FFFFFF0 - 16));
                    read = false;
                    break;
                case 30:
                    s.Flush(arg() % 2);
                    read = false;
                    break;
                case 31: {
                    read = false;
                    const Bytes copy = s.ToArray();
                    Check(copy.Length() == s.Count, "ToArray gave another count");
                    break;
                }
                // Writes into the same buffer.
                case 32:
                    s.WriteByte(arg());
                    break;
                case 33:
                    s.Write(std::uint64_t(arg()) << (arg() % 64));
                    break;
                case 34: {
                    // Text from the remaining input bytes, ill-formed UTF-8 included.
                    const std::size_t n = std::size_t(arg() % 32);
                    const std::size_t from = opEnd + (bufferSize ? std::size_t(arg()) % bufferSize : 0);
                    const std::size_t avail = size - from < n ? size - from : n;
                    s.Write(std::string_view(reinterpret_cast<const char*>(data + from), avail));
                    break;
                }
                case 35:
                    s.Write(Decimal{arg(), arg(), arg(), arg()});
                    break;
                case 36: {
                    // The segment's own buffer as the source: the ranges may overlap.
                    const std::int32_t index = std::int8_t(arg());
                    const std::int32_t count = std::int8_t(arg());
                    s.Write(bytes, index, count);
                    break;
                }
                case 37:
                    s.WriteFixed(std::uint32_t(arg()) * 0x01010101u);
                    break;
                case 38:
                    if (arg() == 0xC1) s.Close();
                    read = false;
                    break;
                default:
                    s.Write(std::int32_t(std::int8_t(arg())));
                    break;
            }
            // A read or write that succeeded stayed inside the buffer.
            if (read && (s.Position < 0 || s.Position > len)) {
                std::fprintf(stderr, "operation %d left the cursor at %d (buffer of %lld)\n", code % 40, s.Position,
                             static_cast<long long>(len));
                Fail("cursor outside the buffer after success");
            }
        } catch (const IndexOutOfRangeException&) {
        } catch (const ArgumentException&) {  // and ArgumentOutOfRangeException
        } catch (const FormatException&) {
        } catch (const NullReferenceException&) {
        } catch (const std::exception& e) {
            std::fprintf(stderr, "unexpected error: %s\n", e.what());
            Fail("an error of an unlisted kind");
        }
    }
    return 0;
}

}  // namespace SegmentFuzz
