// The segment's encoding against protobuf's coded streams, side by side: varint encode and decode of 32- and 64-bit
// values on seeded data sets by encoded length, strings (ASCII and CJK), and a record of mixed scalars. Before
// timing, each pair is checked to produce the same bytes.
//
// Names: BM_<what>/<impl>/<data set>; impl is
//   segment    the segment's checked calls (Write, ReadUInt32/64, ReadString ...), which run the varint codec's kernel
//   protobuf   a coded stream over an array
//   codec      the varint codec's bounded calls (Varint::Encode into a pointer range, Decode32/64 from a span), as
//              the record cursor and the datagram kernel use them
//   raw        the codec's kernel with no room check at all (encode only): the price of the segment's checks
//
// Work done by each side in the string and record cases (the same, on the well-formed UTF-8 of these data sets):
//   write  segment:  checks the text is well-formed UTF-8 (it would repair it otherwise), writes the byte count and
//                    copies the bytes;
//          protobuf: checks the text with protobuf's own UTF-8 validator (what it does for a proto3 string field),
//                    writes the byte count and copies the bytes.
//   read   segment:  reads the count, checks the bytes are well-formed UTF-8 and makes a new std::string of them;
//          protobuf: reads the count, makes a new std::string of the bytes (ReadString into a fresh string) and
//                    checks it with the same validator.
// A single run on a shared machine moves by 20-30%: compare medians of interleaved repetitions
// (--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true), over more than one process.

// Both sides' hot loops are inlined into this file; aligning every loop to a cache line keeps the comparison from
// depending on where the code happens to fall. align-loops alone does not reach most of them: after loop rotation
// and block reordering the first block of a hot inner loop is usually a jump target rather than a block GCC aligns
// as a loop, and was left at 16 bytes, so that the same loop (on either side) ran up to 1.5 times slower in one
// build than in the next when it came to straddle a 64-byte line. align-jumps aligns those targets too (only ones
// reached by a jump, so no padding is executed).
#pragma GCC optimize("align-loops=64", "align-jumps=64")

#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/common.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "buffers/buffer_pool.h"
#include "buffers/segment.h"
#include "buffers/varint.h"

namespace {

using google::protobuf::io::ArrayOutputStream;
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;
using Net::System::Bytes;
using Net::System::Segment;
using Net::System::SegmentRef;
namespace Varint = Net::System::Varint;

// protobuf's UTF-8 check, the one its string fields use.
bool ProtobufValidUtf8(const std::string& s) {
    return google::protobuf::internal::IsStructurallyValidUTF8(s.data(), int(s.size()));
}

constexpr int kValues = 4096;

// Values of exactly `bytes` encoded bytes (0: mixed, each length equally likely).
template <class U>
std::vector<U> DataSet(int bytes, int maxBytes, std::uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<U> out(kValues);
    for (auto& v : out) {
        const int n = bytes ? bytes : 1 + int(rng() % std::uint64_t(maxBytes));
        const int lowBit = 7 * (n - 1);  // the value needs bit lowBit (n bytes) and nothing above 7n
        const std::uint64_t mask = n * 7 >= 64 ? ~0ull : (1ull << (7 * n)) - 1;
        std::uint64_t x = rng() & mask;
        if (n > 1) x |= 1ull << lowBit;
        if (sizeof(U) == 4) x &= 0xFFFFFFFFull;
        v = U(x);
    }
    return out;
}

struct Set32 {
    const char* name;
    int bytes;
};
const Set32 k32[] = {{"1B", 1}, {"mixed1-5B", 0}, {"5B", 5}};
const Set32 k64[] = {{"1B", 1}, {"mixed1-10B", 0}, {"5B", 5}, {"9B", 9}, {"10B", 10}};

template <class U>
const std::vector<U>& Values(int set) {
    static std::vector<std::vector<U>> cache = [] {
        std::vector<std::vector<U>> all;
        if constexpr (sizeof(U) == 4)
            for (const auto& s : k32)
                all.push_back(DataSet<U>(s.bytes, 5, 7));
        else
            for (const auto& s : k64)
                all.push_back(DataSet<U>(s.bytes, 10, 11));
        return all;
    }();
    return cache[std::size_t(set)];
}

SegmentRef NewSegment() {
    return Segment::Create(Bytes::Allocate(kValues * 10 + 64), false);
}

// ---- checking that both sides write the same bytes ---------------------------------------------------------------

std::vector<std::uint8_t> Written(const Segment& s) {
    return {s.Buffer.Data(), s.Buffer.Data() + s.Position};
}

template <class F>
std::vector<std::uint8_t> ProtobufWritten(F&& write, int capacity) {
    std::vector<std::uint8_t> buf(std::size_t(capacity) + 64);
    int used;
    {
        ArrayOutputStream aos(buf.data(), int(buf.size()));
        CodedOutputStream cos(&aos);
        write(cos);
        used = int(cos.ByteCount());
    }
    buf.resize(std::size_t(used));
    return buf;
}

void RequireSame(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, const char* what) {
    if (a != b) {
        std::fprintf(stderr, "%s: the segment and protobuf wrote different bytes\n", what);
        std::abort();
    }
}

template <class U>
void CheckVarints(int set) {
    const auto& values = Values<U>(set);
    SegmentRef s = NewSegment();
    for (U v : values)
        s->Write(v);
    const auto ours = Written(*s);
    const auto theirs = ProtobufWritten(
        [&](CodedOutputStream& c) {
            for (U v : values) {
                if constexpr (sizeof(U) == 4)
                    c.WriteVarint32(v);
                else
                    c.WriteVarint64(v);
            }
        },
        kValues * 10);
    RequireSame(ours, theirs, "varints");
    std::vector<std::uint8_t> codec(std::size_t(kValues) * 10);
    std::uint8_t* p = codec.data();
    for (U v : values)
        p = Varint::Encode(p, codec.data() + codec.size(), v);
    codec.resize(std::size_t(p - codec.data()));
    RequireSame(ours, codec, "varints (codec)");
    // And all read back the values.
    s->Position = 0;
    std::span<const std::uint8_t> rest(codec);
    CodedInputStream in(theirs.data(), int(theirs.size()));
    for (U v : values) {
        U a, b;
        if constexpr (sizeof(U) == 4) {
            a = s->ReadUInt32();
            std::uint32_t x;
            in.ReadVarint32(&x);
            b = x;
        } else {
            a = s->ReadUInt64();
            std::uint64_t x;
            in.ReadVarint64(&x);
            b = x;
        }
        U c;
        int size;
        if constexpr (sizeof(U) == 4) {
            const auto r = Varint::Decode32(rest);
            c = r.value;
            size = r.Ok() ? r.size : 0;
        } else {
            const auto r = Varint::Decode64(rest);
            c = r.value;
            size = r.Ok() ? r.size : 0;
        }
        rest = rest.subspan(std::size_t(size));
        if (a != v || b != v || c != v || size == 0) {
            std::fprintf(stderr, "varints: a value did not read back\n");
            std::abort();
        }
    }
}

// ---- varint encode -------------------------------------------------------------------------------------------------

template <class U>
void BM_EncodeSegment(benchmark::State& state, int set) {
    const auto& values = Values<U>(set);
    CheckVarints<U>(set);
    SegmentRef ref = NewSegment();
    Segment& s = *ref;
    for (auto _ : state) {
        s.Position = 0;
        for (U v : values)
            s.Write(v);
        benchmark::DoNotOptimize(s.Buffer.Data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

template <class U>
void BM_EncodeProtobuf(benchmark::State& state, int set) {
    const auto& values = Values<U>(set);
    std::vector<std::uint8_t> buf(kValues * 10 + 64);
    for (auto _ : state) {
        ArrayOutputStream aos(buf.data(), int(buf.size()));
        CodedOutputStream cos(&aos);
        for (U v : values) {
            if constexpr (sizeof(U) == 4)
                cos.WriteVarint32(v);
            else
                cos.WriteVarint64(v);
        }
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// The codec's bounded encode into a pointer range.
template <class U>
void BM_EncodeCodec(benchmark::State& state, int set) {
    const auto& values = Values<U>(set);
    std::vector<std::uint8_t> buf(kValues * 10 + 64);
    std::uint8_t* const end = buf.data() + buf.size();
    for (auto _ : state) {
        std::uint8_t* p = buf.data();
        for (U v : values)
            p = Varint::Encode(p, end, v);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// The same kernel with no room check, for the price of the checks.
template <class U>
void BM_EncodeRaw(benchmark::State& state, int set) {
    const auto& values = Values<U>(set);
    std::vector<std::uint8_t> buf(kValues * 10 + 64);
    for (auto _ : state) {
        std::uint8_t* p = buf.data();
        for (U v : values) {
            if (Varint::IsSingleByte(v))
                *p++ = std::uint8_t(v);
            else
                p = Varint::EncodeLong(p, v, [p](int n) { return p + n; });
        }
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// ---- varint decode -------------------------------------------------------------------------------------------------

template <class U>
std::vector<std::uint8_t> Encoded(int set) {
    SegmentRef s = NewSegment();
    for (U v : Values<U>(set))
        s->Write(v);
    return Written(*s);
}

template <class U>
void BM_DecodeSegment(benchmark::State& state, int set) {
    CheckVarints<U>(set);
    const auto bytes = Encoded<U>(set);
    // Wrapped at exactly its size, as received data is: the last values take the checked slow path.
    SegmentRef ref = Segment::Create(Bytes::CopyOf(bytes), false);
    Segment& s = *ref;
    for (auto _ : state) {
        s.Position = 0;
        U sum = 0;
        for (int i = 0; i < kValues; ++i) {
            if constexpr (sizeof(U) == 4)
                sum += s.ReadUInt32();
            else
                sum += s.ReadUInt64();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// The codec's bounded decode from a span, the rest of the input each time.
template <class U>
void BM_DecodeCodec(benchmark::State& state, int set) {
    const auto bytes = Encoded<U>(set);
    for (auto _ : state) {
        const std::uint8_t* p = bytes.data();
        const std::uint8_t* const end = p + bytes.size();
        U sum = 0;
        for (int i = 0; i < kValues; ++i) {
            const std::span<const std::uint8_t> rest(p, std::size_t(end - p));
            if constexpr (sizeof(U) == 4) {
                const auto r = Varint::Decode32(rest);
                sum += r.value;
                p += r.size;
            } else {
                const auto r = Varint::Decode64(rest);
                sum += r.value;
                p += r.size;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

template <class U>
void BM_DecodeProtobuf(benchmark::State& state, int set) {
    const auto bytes = Encoded<U>(set);
    for (auto _ : state) {
        CodedInputStream in(bytes.data(), int(bytes.size()));
        U sum = 0;
        for (int i = 0; i < kValues; ++i) {
            if constexpr (sizeof(U) == 4) {
                std::uint32_t v;
                in.ReadVarint32(&v);
                sum += v;
            } else {
                std::uint64_t v;
                in.ReadVarint64(&v);
                sum += v;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// ---- strings ----------------------------------------------------------------------------------------------------

std::vector<std::string> Strings(bool cjk, int chars) {
    std::mt19937 rng(cjk ? 3 : 5);
    std::vector<std::string> out(256);
    for (auto& s : out) {
        for (int i = 0; i < chars; ++i) {
            if (cjk) {
                const std::uint32_t cp = 0x4E00 + rng() % 0x5000;  // CJK unified ideographs: 3 UTF-8 bytes
                s += char(0xE0 | (cp >> 12));
                s += char(0x80 | ((cp >> 6) & 0x3F));
                s += char(0x80 | (cp & 0x3F));
            } else {
                s += char('a' + rng() % 26);
            }
        }
    }
    return out;
}

struct StringSet {
    const char* name;
    bool cjk;
    int chars;
};
const StringSet kStrings[] = {{"ascii16", false, 16}, {"ascii200", false, 200}, {"cjk16", true, 16}};

const std::vector<std::string>& StringValues(int set) {
    static std::vector<std::vector<std::string>> cache = [] {
        std::vector<std::vector<std::string>> all;
        for (const auto& s : kStrings)
            all.push_back(Strings(s.cjk, s.chars));
        return all;
    }();
    return cache[std::size_t(set)];
}

SegmentRef BigSegment() {
    return Segment::Create(Bytes::Allocate(1 << 20), false);
}

void CheckStrings(int set) {
    const auto& values = StringValues(set);
    SegmentRef s = BigSegment();
    for (const auto& v : values)
        s->Write(v);
    RequireSame(Written(*s),
                ProtobufWritten(
                    [&](CodedOutputStream& c) {
                        for (const auto& v : values) {
                            if (!ProtobufValidUtf8(v)) std::abort();
                            c.WriteVarint32(std::uint32_t(v.size()));
                            c.WriteString(v);
                        }
                    },
                    1 << 20),
                "strings");
}

void BM_StringWriteSegment(benchmark::State& state, int set) {
    CheckStrings(set);
    const auto& values = StringValues(set);
    SegmentRef ref = BigSegment();
    Segment& s = *ref;
    for (auto _ : state) {
        s.Position = 0;
        for (const auto& v : values)
            s.Write(v);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}

void BM_StringWriteProtobuf(benchmark::State& state, int set) {
    const auto& values = StringValues(set);
    std::vector<std::uint8_t> buf(1 << 20);
    for (auto _ : state) {
        ArrayOutputStream aos(buf.data(), int(buf.size()));
        CodedOutputStream cos(&aos);
        for (const auto& v : values) {
            if (!ProtobufValidUtf8(v)) [[unlikely]]
                state.SkipWithError("ill-formed UTF-8");
            cos.WriteVarint32(std::uint32_t(v.size()));
            cos.WriteString(v);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}

void BM_StringReadSegment(benchmark::State& state, int set) {
    const auto& values = StringValues(set);
    SegmentRef ref = BigSegment();
    for (const auto& v : values)
        ref->Write(v);
    Segment& s = *ref;
    for (auto _ : state) {
        s.Position = 0;
        for (std::size_t i = 0; i < values.size(); ++i)
            benchmark::DoNotOptimize(s.ReadString());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}

void BM_StringReadProtobuf(benchmark::State& state, int set) {
    const auto& values = StringValues(set);
    SegmentRef ref = BigSegment();
    for (const auto& v : values)
        ref->Write(v);
    const auto bytes = Written(*ref);
    for (auto _ : state) {
        CodedInputStream in(bytes.data(), int(bytes.size()));
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::uint32_t n;
            in.ReadVarint32(&n);
            std::string out;
            in.ReadString(&out, int(n));
            if (!ProtobufValidUtf8(out)) [[unlikely]]
                state.SkipWithError("ill-formed UTF-8");
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}

// ---- a record of mixed scalars ---------------------------------------------------------------------------------

struct Record {
    std::int32_t id;
    std::uint16_t kind;
    float x, y, z;
    std::int64_t time;
    bool alive;
    std::uint8_t team;
    double score;
    std::string name;
};

std::vector<Record> Records() {
    std::mt19937 rng(9);
    std::vector<Record> out(512);
    for (auto& r : out) {
        r.id = std::int32_t(rng() % 100000);
        r.kind = std::uint16_t(rng() % 300);
        r.x = float(rng() % 10000) / 7.0f;
        r.y = float(rng() % 100) / 3.0f;
        r.z = -float(rng() % 10000) / 11.0f;
        r.time = 638000000000000000 + std::int64_t(rng() % 1000000);
        r.alive = rng() % 2;
        r.team = std::uint8_t(rng() % 4);
        r.score = double(rng()) / 1000.0;
        r.name = "player" + std::to_string(rng() % 10000);
    }
    return out;
}

const std::vector<Record>& RecordValues() {
    static const std::vector<Record> records = Records();
    return records;
}

void WriteRecord(Segment& s, const Record& r) {
    s.Write(r.id);
    s.Write(r.kind);
    s.Write(r.x);
    s.Write(r.y);
    s.Write(r.z);
    s.Write(r.time);
    s.Write(r.alive);
    s.Write(r.team);
    s.Write(r.score);
    s.Write(r.name);
}

void WriteRecord(CodedOutputStream& c, const Record& r) {
    c.WriteVarint32(std::uint32_t(r.id));
    c.WriteVarint32(r.kind);
    c.WriteVarint32(std::bit_cast<std::uint32_t>(r.x));
    c.WriteVarint32(std::bit_cast<std::uint32_t>(r.y));
    c.WriteVarint32(std::bit_cast<std::uint32_t>(r.z));
    c.WriteVarint64(std::uint64_t(r.time));
    const std::uint8_t flags[2] = {std::uint8_t(r.alive ? 1 : 0), r.team};
    c.WriteRaw(flags, 2);
    c.WriteVarint64(std::bit_cast<std::uint64_t>(r.score));
    if (!ProtobufValidUtf8(r.name)) [[unlikely]]
        std::abort();
    c.WriteVarint32(std::uint32_t(r.name.size()));
    c.WriteString(r.name);
}

void BM_RecordWriteSegment(benchmark::State& state, int) {
    const auto& records = RecordValues();
    SegmentRef ref = BigSegment();
    Segment& s = *ref;
    for (const auto& r : records)
        WriteRecord(s, r);
    RequireSame(Written(s),
                ProtobufWritten(
                    [&](CodedOutputStream& c) {
                        for (const auto& r : records)
                            WriteRecord(c, r);
                    },
                    1 << 20),
                "records");
    for (auto _ : state) {
        s.Position = 0;
        for (const auto& r : records)
            WriteRecord(s, r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(records.size()));
}

void BM_RecordWriteProtobuf(benchmark::State& state, int) {
    const auto& records = RecordValues();
    std::vector<std::uint8_t> buf(1 << 20);
    for (auto _ : state) {
        ArrayOutputStream aos(buf.data(), int(buf.size()));
        CodedOutputStream cos(&aos);
        for (const auto& r : records)
            WriteRecord(cos, r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(records.size()));
}

void BM_RecordReadSegment(benchmark::State& state, int) {
    const auto& records = RecordValues();
    SegmentRef ref = BigSegment();
    Segment& s = *ref;
    for (const auto& r : records)
        WriteRecord(s, r);
    for (auto _ : state) {
        s.Position = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            Record r;
            r.id = s.ReadInt32();
            r.kind = s.ReadUInt16();
            r.x = s.ReadFloat();
            r.y = s.ReadFloat();
            r.z = s.ReadFloat();
            r.time = s.ReadInt64();
            r.alive = s.ReadBoolean();
            r.team = s.ReadByte();
            r.score = s.ReadDouble();
            r.name = s.ReadString();
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(records.size()));
}

void BM_RecordReadProtobuf(benchmark::State& state, int) {
    const auto& records = RecordValues();
    SegmentRef ref = BigSegment();
    for (const auto& r : records)
        WriteRecord(*ref, r);
    const auto bytes = Written(*ref);
    for (auto _ : state) {
        CodedInputStream in(bytes.data(), int(bytes.size()));
        for (std::size_t i = 0; i < records.size(); ++i) {
            Record r;
            std::uint32_t u32;
            std::uint64_t u64;
            in.ReadVarint32(&u32);
            r.id = std::int32_t(u32);
            in.ReadVarint32(&u32);
            r.kind = std::uint16_t(u32);
            in.ReadVarint32(&u32);
            r.x = std::bit_cast<float>(u32);
            in.ReadVarint32(&u32);
            r.y = std::bit_cast<float>(u32);
            in.ReadVarint32(&u32);
            r.z = std::bit_cast<float>(u32);
            in.ReadVarint64(&u64);
            r.time = std::int64_t(u64);
            std::uint8_t flags[2];
            in.ReadRaw(flags, 2);
            r.alive = flags[0] == 1;
            r.team = flags[1];
            in.ReadVarint64(&u64);
            r.score = std::bit_cast<double>(u64);
            in.ReadVarint32(&u32);
            in.ReadString(&r.name, int(u32));
            if (!ProtobufValidUtf8(r.name)) [[unlikely]]
                state.SkipWithError("ill-formed UTF-8");
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(records.size()));
}

// Registered by hand so that each data set carries its name.
int Register() {
    for (int i = 0; i < int(std::size(k32)); ++i) {
        const std::string set = k32[i].name;
        benchmark::RegisterBenchmark(("BM_Encode32/segment/" + set).c_str(), BM_EncodeSegment<std::uint32_t>, i);
        benchmark::RegisterBenchmark(("BM_Encode32/protobuf/" + set).c_str(), BM_EncodeProtobuf<std::uint32_t>, i);
        benchmark::RegisterBenchmark(("BM_Encode32/codec/" + set).c_str(), BM_EncodeCodec<std::uint32_t>, i);
        benchmark::RegisterBenchmark(("BM_Encode32/raw/" + set).c_str(), BM_EncodeRaw<std::uint32_t>, i);
        benchmark::RegisterBenchmark(("BM_Decode32/segment/" + set).c_str(), BM_DecodeSegment<std::uint32_t>, i);
        benchmark::RegisterBenchmark(("BM_Decode32/protobuf/" + set).c_str(), BM_DecodeProtobuf<std::uint32_t>, i);
        benchmark::RegisterBenchmark(("BM_Decode32/codec/" + set).c_str(), BM_DecodeCodec<std::uint32_t>, i);
    }
    for (int i = 0; i < int(std::size(k64)); ++i) {
        const std::string set = k64[i].name;
        benchmark::RegisterBenchmark(("BM_Encode64/segment/" + set).c_str(), BM_EncodeSegment<std::uint64_t>, i);
        benchmark::RegisterBenchmark(("BM_Encode64/protobuf/" + set).c_str(), BM_EncodeProtobuf<std::uint64_t>, i);
        benchmark::RegisterBenchmark(("BM_Encode64/codec/" + set).c_str(), BM_EncodeCodec<std::uint64_t>, i);
        benchmark::RegisterBenchmark(("BM_Encode64/raw/" + set).c_str(), BM_EncodeRaw<std::uint64_t>, i);
        benchmark::RegisterBenchmark(("BM_Decode64/segment/" + set).c_str(), BM_DecodeSegment<std::uint64_t>, i);
        benchmark::RegisterBenchmark(("BM_Decode64/protobuf/" + set).c_str(), BM_DecodeProtobuf<std::uint64_t>, i);
        benchmark::RegisterBenchmark(("BM_Decode64/codec/" + set).c_str(), BM_DecodeCodec<std::uint64_t>, i);
    }
    for (int i = 0; i < int(std::size(kStrings)); ++i) {
        const std::string set = kStrings[i].name;
        benchmark::RegisterBenchmark(("BM_StringWrite/segment/" + set).c_str(), BM_StringWriteSegment, i);
        benchmark::RegisterBenchmark(("BM_StringWrite/protobuf/" + set).c_str(), BM_StringWriteProtobuf, i);
        benchmark::RegisterBenchmark(("BM_StringRead/segment/" + set).c_str(), BM_StringReadSegment, i);
        benchmark::RegisterBenchmark(("BM_StringRead/protobuf/" + set).c_str(), BM_StringReadProtobuf, i);
    }
    benchmark::RegisterBenchmark("BM_RecordWrite/segment", BM_RecordWriteSegment, 0);
    benchmark::RegisterBenchmark("BM_RecordWrite/protobuf", BM_RecordWriteProtobuf, 0);
    benchmark::RegisterBenchmark("BM_RecordRead/segment", BM_RecordReadSegment, 0);
    benchmark::RegisterBenchmark("BM_RecordRead/protobuf", BM_RecordReadProtobuf, 0);
    return 0;
}
const int registered = Register();

}  // namespace

BENCHMARK_MAIN();
