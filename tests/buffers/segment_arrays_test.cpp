// Arrays, lists and collections of every element kind: the bytes of each writer form, read back by the array, list
// and collection readers; the count rules of both reader families; hostile counts that fail before allocating; the
// two forms of an enumeration.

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
using Byteseq = std::vector<std::uint8_t>;

enum class E8 : std::int8_t {};
enum class EU8 : std::uint8_t {};
enum class E32 : std::int32_t {};
enum class E64 : std::int64_t {};

Byteseq Hex(std::initializer_list<int> v) {
    return Byteseq(v.begin(), v.end());
}
Byteseq Cat(std::initializer_list<Byteseq> parts) {
    Byteseq out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A segment over a copy of `bytes` with `slack` spare bytes after them.
SegmentRef Over(const Byteseq& bytes, int slack = 0) {
    Bytes b = Bytes::Allocate(std::int32_t(bytes.size()) + slack);
    std::copy(bytes.begin(), bytes.end(), b.Data());
    return Segment::Create(b, false);
}

// What a writer produced: the bytes up to Position.
Byteseq Written(const std::function<void(SegmentCore&)>& write, int size = 256) {
    SegmentRef s = Segment::Create(Bytes::Allocate(size), false);
    write(*s);
    return Byteseq(s->Buffer.Data(), s->Buffer.Data() + s->Position);
}

// Items compare by their bits (floating point) or by value; a DateTime also by its kind.
template <class T>
bool Same(const T& a, const T& b) {
    if constexpr (std::is_floating_point_v<T>)
        return std::memcmp(&a, &b, sizeof(T)) == 0;
    else if constexpr (std::is_same_v<T, DateTime>)
        return a.dateData == b.dateData;
    else if constexpr (std::is_same_v<T, DateTimeOffset>)
        return a.utcDateTime.dateData == b.utcDateTime.dateData && a.offsetMinutes == b.offsetMinutes;
    else
        return a == b;
}

template <class T, class R>
void ExpectItems(const R& got, const std::vector<T>& want, const std::string& what) {
    std::vector<T> items;
    for (auto&& x : got)
        items.push_back(static_cast<T>(x));
    ASSERT_EQ(items.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(Same<T>(items[i], want[i])) << what << " item " << i;
}

struct KindCase {
    std::string name;
    std::function<void()> run;
};

// One element kind: every writer form of `written` gives `bytes` (and the empty sequence 00), and every reader of the
// kind gives `readBack` from them, leaving Position behind the sequence. Item is the element type that arrays and
// lists hold.
template <class Item>
struct Readers {
    std::function<Array<Item>(SegmentCore&)> array;  // none for the byte kinds: theirs are the byte-array forms
    std::function<List<Item>(SegmentCore&)> list;
    std::function<std::vector<Item>(SegmentCore&)> generic;
    std::vector<std::function<List<Item>(SegmentCore&)>> aliases;  // list readers under a second name
    std::vector<std::function<Array<Item>(SegmentCore&)>> arrayAliases;
};

template <class Item>
KindCase Kind(std::string name, std::vector<Item> written, Byteseq bytes, Readers<Item> readers,
              std::vector<Item> readBack = {}) {
    if (readBack.empty()) readBack = written;
    auto run = [=] {
        const Array<Item> array = Array<Item>::New(std::int32_t(written.size()));
        std::copy(written.begin(), written.end(), array.begin());
        const List<Item> list(std::make_shared<ListObject<Item>>(std::vector<Item>(written.begin(), written.end())));

        // The writer forms: the framework's array, a span, a vector, the framework's list.
        std::vector<std::pair<const char*, std::function<void(SegmentCore&)>>> writers = {
            {"Array", [&](SegmentCore& s) { s.Write(array); }},
            {"span", [&](SegmentCore& s) { s.Write(std::span<const Item>(array.begin(), array.end())); }},
            {"vector", [&](SegmentCore& s) { s.Write(written); }},
            {"List", [&](SegmentCore& s) { s.Write(list); }},
        };
        for (const auto& [form, write] : writers)
            EXPECT_EQ(Written(write), bytes) << name << " written as " << form;
        const Array<Item> none = Array<Item>::New(0);
        EXPECT_EQ(Written([&](SegmentCore& s) { s.Write(none); }), Hex({0x00})) << name << " empty";
        EXPECT_EQ(Written([&](SegmentCore& s) { s.Write(std::vector<Item>{}); }), Hex({0x00})) << name << " empty";

        // The readers, in a buffer of exactly the sequence's size.
        auto check = [&](const char* form, auto read, const Byteseq& from, const auto& want) {
            SegmentRef s = Over(from);
            const auto got = read(*s);
            ExpectItems(got, want, name + " read by " + form);
            EXPECT_EQ(s->Position, std::int32_t(from.size())) << name << " read by " << form;
        };
        const std::vector<Item> empty;
        for (const auto& [from, want] : {std::pair{bytes, readBack}, std::pair{Hex({0x00}), empty}}) {
            if (readers.array) check("the array reader", readers.array, from, want);
            for (const auto& alias : readers.arrayAliases)
                check("the array reader's alias", alias, from, want);
            check("the list reader", readers.list, from, want);
            for (const auto& alias : readers.aliases)
                check("the list reader's alias", alias, from, want);
            check("the collection reader", readers.generic, from, want);
        }
    };
    return {std::move(name), run};
}

constexpr std::int64_t kTicksPerHour = 36000000000;
constexpr std::int64_t kDay = 738885LL * 24 * kTicksPerHour;  // 2024-01-01

const std::vector<KindCase>& KindCases() {
    static const std::vector<KindCase> cases = {
        Kind<std::uint8_t>("byte", {1, 2, 0xFF}, Hex({0x03, 0x01, 0x02, 0xFF}),
                           {[](SegmentCore& s) { return s.ReadArrayOf<std::uint8_t>(); },
                            [](SegmentCore& s) { return s.ReadByteList(); },
                            [](SegmentCore& s) { return s.ReadByteGeneric<std::vector<std::uint8_t>>(); }}),
        Kind<std::int8_t>("sbyte", {-1, 5}, Hex({0x02, 0xFF, 0x05}),
                          {[](SegmentCore& s) { return s.ReadArrayOf<std::int8_t>(); },
                           [](SegmentCore& s) { return s.ReadSByteList(); },
                           [](SegmentCore& s) { return s.ReadSByteGeneric<std::vector<std::int8_t>>(); }}),
        Kind<bool>(
            "bool", {true, false}, Hex({0x02, 0x01, 0x00}),
            {[](SegmentCore& s) { return s.ReadBooleanArray(); }, [](SegmentCore& s) { return s.ReadBooleanList(); },
             [](SegmentCore& s) { return s.ReadBooleanGeneric<std::vector<bool>>(); }}),
        Kind<std::int16_t>(
            "short", {-1, 300}, Hex({0x02, 0xFF, 0xFF, 0x03, 0xAC, 0x02}),
            {[](SegmentCore& s) { return s.ReadInt16Array(); }, [](SegmentCore& s) { return s.ReadInt16List(); },
             [](SegmentCore& s) { return s.ReadInt16Generic<std::vector<std::int16_t>>(); }}),
        Kind<std::uint16_t>(
            "ushort", {65535, 0}, Hex({0x02, 0xFF, 0xFF, 0x03, 0x00}),
            {[](SegmentCore& s) { return s.ReadUInt16Array(); }, [](SegmentCore& s) { return s.ReadUInt16List(); },
             [](SegmentCore& s) { return s.ReadUInt16Generic<std::vector<std::uint16_t>>(); }}),
        Kind<char16_t>(
            "char", {u'A', u'\u00E9'}, Hex({0x02, 0x41, 0xE9, 0x01}),
            {[](SegmentCore& s) { return s.ReadCharArray(); }, [](SegmentCore& s) { return s.ReadCharList(); },
             [](SegmentCore& s) { return s.ReadCharGeneric<std::vector<char16_t>>(); }}),
        Kind<std::int32_t>(
            "int", {1, -1}, Hex({0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
            {[](SegmentCore& s) { return s.ReadInt32Array(); }, [](SegmentCore& s) { return s.ReadInt32List(); },
             [](SegmentCore& s) { return s.ReadInt32Generic<std::vector<std::int32_t>>(); }}),
        Kind<std::uint32_t>(
            "uint", {300, 0xFFFFFFFFu}, Hex({0x02, 0xAC, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
            {[](SegmentCore& s) { return s.ReadUInt32Array(); }, [](SegmentCore& s) { return s.ReadUInt32List(); },
             [](SegmentCore& s) { return s.ReadUInt32Generic<std::vector<std::uint32_t>>(); }}),
        Kind<float>("float", {1.0f, 0.0f}, Hex({0x02, 0x80, 0x80, 0x80, 0xFC, 0x03, 0x00}),
                    {[](SegmentCore& s) { return s.ReadSingleArray(); },
                     [](SegmentCore& s) { return s.ReadSingleList(); },
                     [](SegmentCore& s) { return s.ReadSingleGeneric<std::vector<float>>(); },
                     {[](SegmentCore& s) { return s.ReadFloatList(); }},
                     {[](SegmentCore& s) { return s.ReadFloatArray(); }}}),
        Kind<std::int64_t>(
            "long", {-1}, Hex({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
            {[](SegmentCore& s) { return s.ReadInt64Array(); }, [](SegmentCore& s) { return s.ReadInt64List(); },
             [](SegmentCore& s) { return s.ReadInt64Generic<std::vector<std::int64_t>>(); }}),
        Kind<std::uint64_t>(
            "ulong", {1ull << 63, 127}, Hex({0x02, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x7F}),
            {[](SegmentCore& s) { return s.ReadUInt64Array(); }, [](SegmentCore& s) { return s.ReadUInt64List(); },
             [](SegmentCore& s) { return s.ReadUInt64Generic<std::vector<std::uint64_t>>(); }}),
        Kind<double>(
            "double", {1.0, -2.0}, Hex({0x02, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xF8, 0x3F,
                                        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xC0, 0x01}),
            {[](SegmentCore& s) { return s.ReadDoubleArray(); }, [](SegmentCore& s) { return s.ReadDoubleList(); },
             [](SegmentCore& s) { return s.ReadDoubleGeneric<std::vector<double>>(); }}),
        // The kind is not written: a UTC date reads back unspecified.
        Kind<DateTime>(
            "DateTime", {DateTime::FromTicks(1, DateTimeKind::Utc), DateTime::FromTicks(300)},
            Hex({0x02, 0x01, 0xAC, 0x02}),
            {[](SegmentCore& s) { return s.ReadDateTimeArray(); }, [](SegmentCore& s) { return s.ReadDateTimeList(); },
             [](SegmentCore& s) { return s.ReadDateTimeGeneric<std::vector<DateTime>>(); }},
            {DateTime::FromTicks(1), DateTime::FromTicks(300)}),
        Kind<TimeSpan>(
            "TimeSpan", {TimeSpan{-1}}, Hex({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
            {[](SegmentCore& s) { return s.ReadTimeSpanArray(); }, [](SegmentCore& s) { return s.ReadTimeSpanList(); },
             [](SegmentCore& s) { return s.ReadTimeSpanGeneric<std::vector<TimeSpan>>(); }}),
        // 10:00 at +08:00 goes out as its clock ticks and reads back as 10:00 at +00:00.
        Kind<DateTimeOffset>(
            "DateTimeOffset", {DateTimeOffset::FromClockTicks(kDay + 10 * kTicksPerHour, 8 * 60)},
            Cat({Hex({0x01}), Written([](SegmentCore& s) { s.Write(std::uint64_t(kDay + 10 * kTicksPerHour)); })}),
            {[](SegmentCore& s) { return s.ReadDateTimeOffsetArray(); },
             [](SegmentCore& s) { return s.ReadDateTimeOffsetList(); },
             [](SegmentCore& s) { return s.ReadDateTimeOffsetGeneric<std::vector<DateTimeOffset>>(); }},
            {DateTimeOffset::FromClockTicks(kDay + 10 * kTicksPerHour, 0)}),
        Kind<Decimal>(
            "Decimal", {Decimal{0x00010000u, 0, 15, 0}},
            Hex({0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
            {[](SegmentCore& s) { return s.ReadDecimalArray(); }, [](SegmentCore& s) { return s.ReadDecimalList(); },
             [](SegmentCore& s) { return s.ReadDecimalGeneric<std::vector<Decimal>>(); }}),
        // Null and empty strings are both 00 and read back as empty, never null.
        Kind<String>(
            "string", {String(""), String(), String("\u00E9")}, Hex({0x03, 0x00, 0x00, 0x02, 0xC3, 0xA9}),
            {[](SegmentCore& s) { return s.ReadStringArray(); }, [](SegmentCore& s) { return s.ReadStringList(); },
             [](SegmentCore& s) { return s.ReadStringGeneric<std::vector<String>>(); }},
            {String(""), String(""), String("\u00E9")}),
    };
    return cases;
}

TEST(SegmentSequences, EveryKindInEveryForm) {
    for (const KindCase& c : KindCases()) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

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
