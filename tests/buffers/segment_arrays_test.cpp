// Arrays, lists and collections beyond the per-kind table (segment_kinds_test.cpp): collections of other shapes, the
// array segment's twin bytes, the count rules of both reader families, hostile counts that fail before allocating,
// element errors, write failures and the two forms of an enumeration.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <list>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "buffers/array_segment.h"
#include "buffers/segment.h"
#include "buffers/segment_typed.h"
#include "containers/exception.h"
#include "containers/fast_list.h"
#include "tests/buffers/segment_sequence_support.h"

// The largest single allocation since the last reset, through the replaced global allocation functions.
namespace {
std::atomic<std::size_t> g_largestAllocation{0};

void* Allocate(std::size_t n) {
    std::size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    while (n > seen && !g_largestAllocation.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new[](std::size_t n) {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace Net;
using namespace Net::System;
using namespace SegmentTestSupport;

enum class E8 : std::int8_t {};
enum class EU8 : std::uint8_t {};
enum class E32 : std::int32_t {};
enum class E64 : std::int64_t {};

TEST(SegmentSequences, ArraySegmentWritesAndReadsTheSameBytes) {
    const Array<std::int32_t> values = {1, -1, 300};
    ArraySegment a(Bytes::Allocate(32));
    a.Write(values);
    const Byteseq viaValue(a.Buffer.Data(), a.Buffer.Data() + a.Position);
    EXPECT_EQ(viaValue, Written([&](SegmentCore& s) { s.Write(values); }));
    a.SetPosition(0);
    ExpectItems(a.ReadInt32List(), std::vector<std::int32_t>{1, -1, 300}, "ArraySegment");
}

// Any collection that reports its count: the count, then the elements in enumeration order.
TEST(SegmentSequences, CollectionsOfOtherShapes) {
    EXPECT_EQ(Written([](SegmentCore& s) { s.Write(std::set<std::int32_t>{300, 1}); }), Hex({0x02, 0x01, 0xAC, 0x02}));
    EXPECT_EQ(Written([](SegmentCore& s) { s.Write(std::deque<std::int16_t>{-1}); }), Hex({0x01, 0xFF, 0xFF, 0x03}));
    EXPECT_EQ(Written([](SegmentCore& s) { s.Write(std::list<std::string>{"a", ""}); }), Hex({0x02, 0x01, 0x61, 0x00}));
    EXPECT_EQ(Written([](SegmentCore& s) { s.Write(std::vector<std::string_view>{"ab"}); }),
              Hex({0x01, 0x02, 0x61, 0x62}));
    const HashSet<String> set = {String("b"), String("a")};
    EXPECT_EQ(Written([&](SegmentCore& s) { s.Write(set); }), Hex({0x02, 0x01, 0x62, 0x01, 0x61}));
    Queue<std::uint8_t> queue = Queue<std::uint8_t>::New();
    queue->Enqueue(7);
    queue->Enqueue(8);
    EXPECT_EQ(Written([&](SegmentCore& s) { s.Write(queue); }), Hex({0x02, 0x07, 0x08}));
    FastList<double> fast;
    fast.Add(0.0);
    EXPECT_EQ(Written([&](SegmentCore& s) { s.Write(fast); }), Hex({0x01, 0x00}));

    const Byteseq strings = Hex({0x03, 0x01, 0x62, 0x01, 0x61, 0x01, 0x62});
    EXPECT_EQ(Over(strings)->ReadStringGeneric<std::set<std::string>>(), (std::set<std::string>{"a", "b"}));
    const auto hashSet = Over(strings)->ReadStringGeneric<HashSet<String>>();
    ExpectItems(hashSet, std::vector<String>{String("b"), String("a")}, "HashSet");
    const auto netList = Over(Hex({0x02, 0x05, 0x06}))->ReadInt32Generic<List<std::int32_t>>();
    ExpectItems(netList, std::vector<std::int32_t>{5, 6}, "List");
    const auto fastRead = Over(Hex({0x02, 0x05, 0x06}))->ReadByteGeneric<FastList<std::uint8_t>>();
    ExpectItems(fastRead, std::vector<std::uint8_t>{5, 6}, "FastList");
}

// The array form of an enumeration is its underlying integers; the collection form is its 32-bit hash. They differ
// for 8-bit values of 128 and above and for negative 8-bit values.
TEST(SegmentSequences, EnumerationForms) {
    struct Case {
        const char* name;
        std::function<void(SegmentCore&)> write;
        Byteseq bytes;
    };
    const Case cases[] = {
        {"EU8 200 as array", [](SegmentCore& s) { s.WriteArray(Array<EU8>{EU8(200)}); }, Hex({0x01, 0xC8})},
        {"EU8 200 as collection", [](SegmentCore& s) { s.Write(std::vector<EU8>{EU8(200)}); }, Hex({0x01, 0xC8, 0x01})},
        {"EU8 200 as Array collection", [](SegmentCore& s) { s.Write(Array<EU8>{EU8(200)}); }, Hex({0x01, 0xC8, 0x01})},
        {"E8 -1 as array", [](SegmentCore& s) { s.WriteArray(Array<E8>{E8(-1)}); }, Hex({0x01, 0xFF})},
        {"E8 -1 as collection", [](SegmentCore& s) { s.Write(std::vector<E8>{E8(-1)}); },
         Hex({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {"E32 2 5 as collection",
         [](SegmentCore& s) {
             s.Write(List<E32>{E32(2), E32(5)});
         },
         Hex({0x02, 0x02, 0x05})},
        {"E64 2^32 as array", [](SegmentCore& s) { s.WriteArray(Array<E64>{E64(1ll << 32)}); },
         Hex({0x01, 0x80, 0x80, 0x80, 0x80, 0x10})},
        {"E64 2^32 as collection", [](SegmentCore& s) { s.Write(std::vector<E64>{E64(1ll << 32)}); },
         Hex({0x01, 0x01})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written(c.write), c.bytes) << c.name;

    // Read back as arrays and lists of the enumeration, through its underlying integers.
    SegmentRef s = Over(Hex({0x01, 0xC8, 0x01, 0xFF}));
    ExpectItems(s->ReadArray<EU8>(), std::vector<EU8>{EU8(200)}, "EU8 array");
    ExpectItems(s->ReadList<E8>(), std::vector<E8>{E8(-1)}, "E8 list");
    EXPECT_EQ(s->Position, 4);
}

TEST(SegmentSequences, TruthValuesReadTrueOnlyForOne) {
    ExpectItems(Over(Hex({0x03, 0x01, 0x02, 0xFF}))->ReadBooleanArray(), std::vector<bool>{true, false, false}, "bool");
    ExpectItems(Over(Hex({0x02, 0x00, 0x02}))->ReadBooleanList(), std::vector<bool>{false, false}, "bool list");
}

// The readers of each family over one count prefix, with the bytes that follow it.
struct ReaderOf {
    const char* name;
    std::function<void(SegmentCore&)> read;
    bool isArray;  // array readers refuse a negative count; list and collection readers give an empty one
};

const std::vector<ReaderOf>& EveryReaderFamily() {
    static const std::vector<ReaderOf> readers = {
        {"ReadInt32Array", [](SegmentCore& s) { s.ReadInt32Array(); }, true},
        {"ReadStringArray", [](SegmentCore& s) { s.ReadStringArray(); }, true},
        {"ReadDecimalArray", [](SegmentCore& s) { s.ReadDecimalArray(); }, true},
        {"ReadBooleanArray", [](SegmentCore& s) { s.ReadBooleanArray(); }, true},
        {"ReadArray<int16_t>", [](SegmentCore& s) { s.ReadArray<std::int16_t>(); }, true},
        {"ReadList<String>", [](SegmentCore& s) { s.ReadList<String>(); }, true},
        {"ReadInt64List", [](SegmentCore& s) { s.ReadInt64List(); }, false},
        {"ReadStringList", [](SegmentCore& s) { s.ReadStringList(); }, false},
        {"ReadDecimalList", [](SegmentCore& s) { s.ReadDecimalList(); }, false},
        {"ReadByteList", [](SegmentCore& s) { s.ReadByteList(); }, false},
        {"ReadDoubleGeneric", [](SegmentCore& s) { s.ReadDoubleGeneric<std::vector<double>>(); }, false},
        {"ReadStringGeneric", [](SegmentCore& s) { s.ReadStringGeneric<std::set<std::string>>(); }, false},
        // The run-time-typed readers share the same count rules.
        {"ReadArray(Int32)", [](SegmentCore& s) { s.ReadArray(Reflection::TypeCode::Int32); }, true},
        {"ReadList(String)", [](SegmentCore& s) { s.ReadList(Reflection::TypeOf<std::string>()); }, true},
        {"ReadGeneric(HashSet<Int32>)",
         [](SegmentCore& s) { s.ReadGeneric(Reflection::TypeOf<HashSet<std::int32_t>>()); }, false},
    };
    return readers;
}

TEST(SegmentSequences, NegativeAndZeroCounts) {
    for (const ReaderOf& r : EveryReaderFamily()) {
        SegmentRef zero = Over(Hex({0x00}));
        r.read(*zero);
        EXPECT_EQ(zero->Position, 1) << r.name;

        // -1: an array cannot be made, a list or collection is empty; either way the count is consumed.
        SegmentRef negative = Over(Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}));
        if (r.isArray) {
            EXPECT_THROW(r.read(*negative), ArgumentException) << r.name;
        } else {
            r.read(*negative);
        }
        EXPECT_EQ(negative->Position, 5) << r.name;
    }
}

// A count that the bytes left cannot hold fails at once, after the count, without allocating for it.
TEST(SegmentSequences, HostileCountsFailBeforeAllocating) {
    // The records of the collections made below, composed before anything is measured.
    Reflection::TypeOf<Array<std::int32_t>>();
    Reflection::TypeOf<List<String>>();
    Reflection::TypeOf<HashSet<std::int32_t>>();
    const Byteseq counts[] = {
        Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x01, 0x01, 0x01}),  // 2^31 - 1
        Hex({0x80, 0x80, 0x80, 0x40, 0x01, 0x01, 0x01}),        // 2^27
        Hex({0x04, 0x01, 0x01, 0x01}),                          // one more than the bytes left
    };
    for (const ReaderOf& r : EveryReaderFamily()) {
        for (const Byteseq& bytes : counts) {
            SegmentRef s = Over(bytes, 0);
            const std::int32_t countEnd = std::int32_t(bytes.size()) - 3;
            g_largestAllocation = 0;
            EXPECT_THROW(r.read(*s), IndexOutOfRangeException) << r.name;
            EXPECT_LT(g_largestAllocation.load(), 4096u) << r.name;
            EXPECT_EQ(s->Position, countEnd) << r.name;
        }
    }
    // Sixteen bytes for each Decimal: one Decimal needs 16 bytes left.
    SegmentRef decimal = Over(Cat({Hex({0x01}), Byteseq(15, 0)}));
    EXPECT_THROW(decimal->ReadDecimalArray(), IndexOutOfRangeException);
    EXPECT_EQ(Over(Cat({Hex({0x01}), Byteseq(16, 0)}))->ReadDecimalList().Count(), 1);
    // A count equal to the bytes left is taken, and allocated for: the measure sees it.
    SegmentRef full = Over(Cat({Hex({0xE8, 0x07}), Byteseq(1000, 0x01)}));
    g_largestAllocation = 0;
    EXPECT_EQ(full->ReadInt32Array().Length(), 1000);
    EXPECT_GE(g_largestAllocation.load(), 4000u);
}

TEST(SegmentSequences, ElementErrorsLeaveWhatWasReadConsumed) {
    // The second varint runs past the end of the buffer.
    SegmentRef s = Over(Hex({0x02, 0x01, 0x80}));
    EXPECT_THROW(s->ReadInt32Array(), IndexOutOfRangeException);
    EXPECT_EQ(s->Position, 2);
    // A date out of range.
    SegmentRef d = Over(Cat({Hex({0x01}), Written([](SegmentCore& w) { w.Write(~std::uint64_t(0)); })}));
    EXPECT_THROW(d->ReadDateTimeList(), ArgumentOutOfRangeException);
}

TEST(SegmentSequences, WriteFailures) {
    // The truth-value block is checked whole: the count stays written, no element byte is.
    SegmentRef s = Segment::Create(Bytes::Allocate(3), false);
    const Array<bool> flags = {true, true, true};
    EXPECT_THROW(s->Write(flags), IndexOutOfRangeException);
    EXPECT_EQ(s->Position, 1);
    EXPECT_EQ(s->Buffer[1], 0);

    // No form for an absent sequence.
    EXPECT_THROW(s->Write(Array<std::int32_t>()), NullReferenceException);
    EXPECT_THROW(s->Write(List<std::int32_t>()), NullReferenceException);
    EXPECT_THROW(s->Write(HashSet<String>()), NullReferenceException);

    // A closed segment.
    s->Close();
    EXPECT_THROW(s->Write(std::vector<std::int32_t>{1}), NullReferenceException);
    EXPECT_THROW(s->ReadInt32List(), NullReferenceException);
}

}  // namespace
