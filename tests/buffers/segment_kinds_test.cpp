// Every element kind in every sequence form: the bytes of each writer form (the framework's array, a span, a vector,
// the framework's list), read back by the array, list and collection readers and their aliases.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "buffers/segment.h"
#include "buffers/segment_typed.h"
#include "tests/buffers/segment_sequence_support.h"

namespace {

using namespace SegmentTestSupport;

// Checks, for one element kind after another, that a sequence has a single byte form whichever
// writer produced it and that the matching readers recover the items. Kind packs the items,
// expected bytes and readers of a kind into a closure. The closure first compares the output of
// four writer forms with those bytes, then feeds the bytes to the array, list and collection
// readers. KindCases builds the table of closures once, and the test runs them in order under a
// trace with the kind's name. Each write and each read gets its own segment, so no cursor carries
// over between checks.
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
    // The reader is instantiated with std::vector as its collection type, so its result compares
    // like the other forms.
    std::function<std::vector<Item>(SegmentCore&)> generic;
    // Defaults to empty, as does arrayAliases, so a row may stop after its three main readers;
    // only the float row fills the two.
    std::vector<std::function<List<Item>(SegmentCore&)>> aliases = {};  // list readers under a second name
    std::vector<std::function<Array<Item>(SegmentCore&)>> arrayAliases = {};
};

// An empty readBack means that the items come back as written. A row passes its own readBack only
// where the encoding drops something, such as the kind of a date, the offset of a DateTimeOffset
// or the difference between a null and an empty string.
template <class Item>
KindCase Kind(std::string name, std::vector<Item> written, Byteseq bytes, Readers<Item> readers,
              std::vector<Item> readBack = {}) {
    // This has to come before the closure is made, because the closure copies readBack at that
    // moment.
    if (readBack.empty()) readBack = written;
    // Captured by value: the closure runs from the table long after the parameters of this call
    // are gone.
    auto run = [=] {
        // The array also backs the span form below. A span cannot be taken from `written` for
        // bool, since std::vector<bool> packs its bits and has no contiguous bool storage.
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
        // The lambdas refer to the locals above by reference, which holds because Written calls
        // them at once and keeps nothing.
        for (const auto& [form, write] : writers)
            EXPECT_EQ(Written(write), bytes) << name << " written as " << form;
        // An empty sequence is just its count, so the single byte 00 is the whole output.
        const Array<Item> none = Array<Item>::New(0);
        EXPECT_EQ(Written([&](SegmentCore& s) { s.Write(none); }), Hex({0x00})) << name << " empty";
        EXPECT_EQ(Written([&](SegmentCore& s) { s.Write(std::vector<Item>{}); }), Hex({0x00})) << name << " empty";

        // The readers, in a buffer of exactly the sequence's size.
        auto check = [&](const char* form, auto read, const Byteseq& from, const auto& want) {
            // Without spare bytes after the sequence, a reader that takes one byte too many runs
            // into the end of the buffer and throws instead of passing unnoticed.
            SegmentRef s = Over(from);
            const auto got = read(*s);
            // A size mismatch ends only ExpectItems, as its ASSERT returns from that helper; the
            // Position check below still runs.
            ExpectItems(got, want, name + " read by " + form);
            EXPECT_EQ(s->Position, std::int32_t(from.size())) << name << " read by " << form;
        };
        // A named vector gives both pairs below the same type, which the braced list in the loop
        // needs.
        const std::vector<Item> empty;
        for (const auto& [from, want] : {std::pair{bytes, readBack}, std::pair{Hex({0x00}), empty}}) {
            // Calling an unset std::function throws bad_function_call, so a kind without an array
            // reader is skipped here.
            if (readers.array) check("the array reader", readers.array, from, want);
            for (const auto& alias : readers.arrayAliases)
                check("the array reader's alias", alias, from, want);
            check("the list reader", readers.list, from, want);
            for (const auto& alias : readers.aliases)
                check("the list reader's alias", alias, from, want);
            check("the collection reader", readers.generic, from, want);
        }
    };
    // Moving the name is fine at this point, because the closure already holds its own copy for
    // the messages.
    return {std::move(name), run};
}

// A tick is 100 ns: 3600 seconds times 10,000,000 ticks. The product exceeds 32 bits, hence the
// 64-bit type.
constexpr std::int64_t kTicksPerHour = 36000000000;
// 738885 whole days counted from 0001-01-01, which gives 638396640000000000 ticks and still fits
// in 64 signed bits.
constexpr std::int64_t kDay = 738885LL * 24 * kTicksPerHour;  // 2024-01-01

// The first byte of each expected sequence is the item count. Most integers follow as varints, low
// seven bits first: 300 is 0x2C with the continuation bit, AC, then 02. A short of -1 is encoded
// from its 16 bits, FF FF 03, while an int of -1 takes five bytes. Floating point values go out as
// the varint of their bits: 1.0f is 0x3F800000, giving 80 80 80 FC 03. Bytes and sbytes stay
// single raw bytes, and a string is its UTF-8 length and bytes.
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
    // Mismatches are recorded without stopping, so later kinds still run; an exception out of a
    // reader or writer, however, ends the whole test at that kind.
    for (const KindCase& c : KindCases()) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

}  // namespace
