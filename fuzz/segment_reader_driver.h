#pragma once
// One run of a random sequence of segment reads (and a few writes and cursor moves) over random bytes. Shared by
// the libFuzzer target fuzz_segment_reader and the seeded random test of the segment.
//
// Input layout: byte 0 gives the number of operations (1 to 64), the next bytes are the operations (an operation
// may take one more byte as its argument), and the rest is the segment's buffer, allocated at exactly its size so
// that the address sanitizer sees any access past it.
//
// Every operation must end in a value or in one of the segment's error kinds; anything else, an invalid UTF-8
// string, a read that succeeded with the cursor outside the buffer, an array or collection longer than the bytes it
// came from, or a run-time-typed round trip whose second write differs from its first, aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "buffers/segment.h"
#include "buffers/segment_typed.h"
#include "containers/exception.h"
#include "runtime/reflection/reflection.h"
#include "runtime/text/text_encoding.h"

namespace SegmentFuzz {

enum class E8 : std::int8_t {};
enum class EU16 : std::uint16_t {};
enum class E64 : std::int64_t {};
enum class E32 : std::int32_t {};

// A reader of a sequence: the number of items it gave, and the fewest bytes one item takes.
struct SequenceReader {
    std::int32_t minSize;
    std::int32_t (*read)(Net::System::Segment&);
};

// The named array, list and collection readers.
#define SEGMENT_FUZZ_ARRAY_READER(Name, Type, Min) {Min, [](Segment& s) { return s.Read##Name##Array().Length(); }},
#define SEGMENT_FUZZ_LIST_READERS(Name, Type, Min)                  \
    {Min, [](Segment& s) { return s.Read##Name##List().Count(); }}, \
        {Min,                                                       \
         [](Segment& s) { return std::int32_t(s.Read##Name##Generic<std::vector<SequenceItem<Type>>>().size()); }},

inline const std::vector<SequenceReader>& SequenceReaders() {
    using namespace Net;
    using namespace Net::System;
    // clang-format off
    static const std::vector<SequenceReader> readers = {
        TARNWELL_SEGMENT_ARRAY_KINDS(SEGMENT_FUZZ_ARRAY_READER)
        TARNWELL_SEGMENT_KINDS(SEGMENT_FUZZ_LIST_READERS)
        {1, [](Segment& s) { return s.ReadFloatArray().Length(); }},
        {1, [](Segment& s) { return s.ReadFloatList().Count(); }},
        {1, [](Segment& s) { return s.ReadArray<E8>().Length(); }},
        {1, [](Segment& s) { return s.ReadList<EU16>().Count(); }},
        {1, [](Segment& s) { return s.ReadList<String>().Count(); }},
        {1, [](Segment& s) { return std::int32_t(s.ReadStringGeneric<std::set<std::string>>().size()); }},
        {1, [](Segment& s) { return s.ReadInt32Generic<HashSet<std::int32_t>>().Count(); }},
    };
    // clang-format on
    return readers;
}

#undef SEGMENT_FUZZ_ARRAY_READER
#undef SEGMENT_FUZZ_LIST_READERS

// The records that the run-time-typed readers are given: element types (scalar kinds, enumerations, types without
// a form) and collection types. Registered once per process.
struct FuzzTypes {
    std::vector<const Net::Reflection::TypeInfo*> elements;
    std::vector<const Net::Reflection::TypeInfo*> collections;
};

inline const FuzzTypes& Types() {
    using namespace Net;
    using namespace Net::Reflection;
    static const FuzzTypes types = [] {
        auto m = TypeRegistry::Instance().Module("SegmentFuzz");
        m.Enum<E8>("SegmentFuzz.E8");
        m.Enum<EU16>("SegmentFuzz.EU16");
        m.Enum<E64>("SegmentFuzz.E64");
        m.Enum<E32>("SegmentFuzz.E32");
        m.Use<List<E32>, HashSet<E32>, Queue<std::int32_t>, Dictionary<String, std::int32_t>>();
        FuzzTypes t;
#define SEGMENT_FUZZ_ELEMENT(Name, Type, Min) t.elements.push_back(&TypeOf<Type>());
        TARNWELL_SEGMENT_KINDS(SEGMENT_FUZZ_ELEMENT)
#undef SEGMENT_FUZZ_ELEMENT
        for (const TypeInfo* e : {&TypeOf<E8>(), &TypeOf<EU16>(), &TypeOf<E64>(), &TypeOf<E32>(), &TypeOf<Value>()})
            t.elements.push_back(e);
        t.collections = {&TypeOf<HashSet<std::int32_t>>(),
                         &TypeOf<List<String>>(),
                         &TypeOf<HashSet<double>>(),
                         &TypeOf<List<Decimal>>(),
                         &TypeOf<HashSet<E32>>(),
                         &TypeOf<Queue<std::int32_t>>(),
                         &TypeOf<Dictionary<String, std::int32_t>>(),
                         &TypeOf<Array<std::int32_t>>(),
                         &TypeOf<Value>()};
        return t;
    }();
    return types;
}

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "segment fuzz: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// Reads a value at the cursor, writes it back in place, reads that and writes it again: both writes must give the
// same bytes, and the second read must end where the first write did. Text that was not UTF-8 may come back longer
// than it was and fail to fit, which is one of the listed errors.
inline void RoundTrip(Net::System::Segment& s, const std::function<Net::Value()>& read,
                      const std::function<void(const Net::Value&)>& write) {
    const std::int32_t start = s.Position;
    const Net::Value first = read();
    s.SetPosition(start);
    write(first);
    const std::int32_t end = s.Position;
    const std::vector<std::uint8_t> bytes(s.Buffer.Data() + start, s.Buffer.Data() + end);
    s.SetPosition(start);
    const Net::Value second = read();
    Check(s.Position == end, "a read of written bytes ended elsewhere");
    s.SetPosition(start);
    write(second);
    Check(s.Position == end && std::memcmp(bytes.data(), s.Buffer.Data() + start, bytes.size()) == 0,
          "a value read back was written differently");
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
    const FuzzTypes& types = Types();
    SegmentRef ref = Segment::Create(bytes, false);
    Segment& s = *ref;
    const std::int64_t len = std::int64_t(bufferSize);
    auto arg = [&]() -> std::uint8_t { return op < opEnd ? data[op++] : 0; };

    while (op < opEnd) {
        const std::uint8_t code = data[op++];
        bool read = true;
        try {
            switch (code % 52) {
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
                case 39:
                    s.Write(std::int32_t(std::int8_t(arg())));
                    break;
                // Arrays, lists and collections.
                case 40: {
                    const std::int32_t before = s.Position;
                    const auto& readers = SequenceReaders();
                    const SequenceReader& r = readers[arg() % readers.size()];
                    const std::int64_t n = r.read(s);
                    Check(n * r.minSize <= std::int64_t(s.Position) - before, "a sequence longer than its bytes");
                    break;
                }
                case 41: {
                    const std::int32_t before = s.Position;
                    const Value v = s.ReadArray(Reflection::TypeCode(arg() % 19));
                    Check(v.Type()->collection->count(*v.GetObject()) <= s.Position - before, "array too long");
                    break;
                }
                case 42:
                    // A code without a value form reads nothing, wherever the cursor stands.
                    read = !s.ReadValue(Reflection::TypeCode(arg() % 19)).IsNull();
                    break;
                case 43:
                    s.ReadList(*types.elements[arg() % types.elements.size()]);
                    break;
                case 44: {
                    const std::int32_t before = s.Position;
                    const Value v = s.ReadGeneric(*types.collections[arg() % types.collections.size()]);
                    Check(v.Type()->collection->count(*v.GetObject()) <= s.Position - before, "collection too long");
                    break;
                }
                case 45:
                    s.ReadEnum(*types.elements[arg() % types.elements.size()]);
                    break;
                case 46:
                    switch (arg() % 4) {
                        case 0:
                            s.ReadValue<E8>();
                            break;
                        case 1:
                            s.ReadValue<String>();
                            break;
                        case 2:
                            s.ReadValue<double>();
                            break;
                        default:
                            s.ReadValue<TimeSpan>();  // no code: null into a value type
                            break;
                    }
                    break;
                // Round trips through the run-time-typed writers.
                case 47: {
                    const auto code = Reflection::TypeCode(arg() % 19);
                    RoundTrip(
                        s, [&] { return s.ReadArray(code); }, [&](const Value& v) { s.WriteArray(v); });
                    break;
                }
                case 48: {
                    const auto code = Reflection::TypeCode(arg() % 19);
                    RoundTrip(
                        s, [&] { return s.ReadValue(code); }, [&](const Value& v) { s.WriteValue(v); });
                    break;
                }
                case 49: {
                    const Reflection::TypeInfo& element = *types.elements[arg() % types.elements.size()];
                    RoundTrip(
                        s, [&] { return s.ReadList(element); }, [&](const Value& v) { s.WriteList(v); });
                    break;
                }
                case 50: {
                    const Reflection::TypeInfo& collection = *types.collections[arg() % types.collections.size()];
                    RoundTrip(
                        s, [&] { return s.ReadGeneric(collection); }, [&](const Value& v) { s.WriteGeneric(v); });
                    break;
                }
                default: {
                    const Reflection::TypeInfo& element = *types.elements[arg() % types.elements.size()];
                    RoundTrip(
                        s, [&] { return s.ReadEnum(element); }, [&](const Value& v) { s.WriteValue(v); });
                    break;
                }
            }
            // A read or write that succeeded stayed inside the buffer.
            if (read && (s.Position < 0 || s.Position > len)) {
                std::fprintf(stderr, "operation %d left the cursor at %d (buffer of %lld)\n", code % 52, s.Position,
                             static_cast<long long>(len));
                Fail("cursor outside the buffer after success");
            }
        } catch (const IndexOutOfRangeException&) {
        } catch (const ArgumentException&) {  // and ArgumentOutOfRangeException
        } catch (const FormatException&) {
        } catch (const NullReferenceException&) {
        } catch (const InvalidCastException&) {   // a list of an enumeration that is not 32 bits wide, a non-collection
        } catch (const NotSupportedException&) {  // a collection type that cannot be made without arguments
        } catch (const Net::Exception& e) {
            // The framework's own texts of the run-time-typed forms are the plain kind.
            if (typeid(e) != typeid(Net::Exception)) {
                std::fprintf(stderr, "unexpected error: %s\n", e.what());
                Fail("an error of an unlisted kind");
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "unexpected error: %s\n", e.what());
            Fail("an error of an unlisted kind");
        }
    }
    return 0;
}

}  // namespace SegmentFuzz
