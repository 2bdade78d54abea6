// The segment's forms chosen by run-time type: values, arrays, lists and collections over Net::Value, TypeInfo and
// type codes. They must write the bytes of the static forms (pinned to the encoding in segment_arrays_test.cpp),
// read them back as the framework's values, and fail with the framework's own texts.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "buffers/array_segment.h"
#include "buffers/segment.h"
#include "buffers/segment_typed.h"
#include "containers/exception.h"
#include "runtime/reflection/reflection.h"

namespace {

using namespace Net;
using namespace Net::System;
using Net::Reflection::TypeCode;
using Net::Reflection::TypeInfo;
using Net::Reflection::TypeOf;
using Byteseq = std::vector<std::uint8_t>;

// Checks the segment operations that pick their encoding from a run-time type, a type code or a
// Net::Value. The types below are registered before any test runs, since the operations find
// names, codes and collection types through reflection. Written captures the bytes of a write and
// Over turns bytes into a segment to read, so each test compares one direction against literal
// bytes or against the statically typed writer. Failure tests also check Position, which tells
// whether a call refused its type before or after consuming input.
enum class Color : std::int32_t { Red = 2, Blue = 5 };
// These four vary the width and sign of the underlying integer, because an enumeration may be
// written as a 32-bit hash or as its underlying integer depending on the operation. They have no
// named members; the tests cast plain numbers to them.
enum class Flags : std::uint32_t {};
enum class Small : std::uint8_t {};
enum class Tiny : std::int8_t {};
enum class Wide : std::int64_t {};
// A registered type with no scalar kind, used where a value, array or collection operation has to
// refuse its type.
struct Point {
    std::int32_t x = 0;
};

// The test's own types, registered once; the composed collections that the tests name are used here, as an
// application uses them at start-up.
void Register() {
    // The static initialiser runs the registration on the first call only, so each test can call
    // Register without registering the types twice.
    static const bool done = [] {
        auto m = Reflection::TypeRegistry::Instance().Module("SegmentTypedTest");
        m.Enum<Color>("SegmentTypedTest.Color").Member(Color::Red, "Red").Member(Color::Blue, "Blue");
        m.Enum<Flags>("SegmentTypedTest.Flags");
        m.Enum<Small>("SegmentTypedTest.Small");
        m.Enum<Tiny>("SegmentTypedTest.Tiny");
        m.Enum<Wide>("SegmentTypedTest.Wide");
        m.Struct<Point>("SegmentTypedTest.Point").Field<&Point::x>("x");
        // Names the composed types up front so that the run-time readers can find them, for
        // example List<Color> when only TypeOf<Color> is given.
        m.Use<List<Color>, List<Flags>, List<Small>, Array<Color>, Array<Small>, HashSet<Color>, Queue<std::int32_t>,
              Dictionary<String, std::int32_t>>();
        return true;
    }();
    (void)done;
}

class SegmentTyped : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so a test works alone or in any order.
    void SetUp() override { Register(); }
};

Byteseq Hex(std::initializer_list<int> v) {
    return Byteseq(v.begin(), v.end());
}

// The buffer is exactly as long as the input, so reading too far raises an error instead of
// returning spare bytes.
SegmentRef Over(const Byteseq& bytes) {
    Bytes b = Bytes::Allocate(std::int32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), b.Data());
    return Segment::Create(b, false);
}

// Returns the bytes up to the final Position. A write longer than 256 bytes in total would throw
// here, so larger cases need a larger buffer.
Byteseq Written(const std::function<void(SegmentCore&)>& write) {
    SegmentRef s = Segment::Create(Bytes::Allocate(256), false);
    write(*s);
    return Byteseq(s->Buffer.Data(), s->Buffer.Data() + s->Position);
}

// Runs `f`, which must throw the plain framework exception (no subclass) with exactly `text`.
void ExpectFrameworkError(const std::function<void()>& f, const std::string& text, const std::string& what) {
    // Catching by base class also takes in subclasses, which is why the exact typeid is compared
    // afterwards. An exception not derived from Net::Exception passes through and fails the
    // calling test.
    try {
        f();
        ADD_FAILURE() << what << ": no error";
    } catch (const Net::Exception& e) {
        EXPECT_EQ(typeid(e), typeid(Net::Exception)) << what;
        EXPECT_EQ(e.Message(), text) << what;
    }
}

// The error text continues with the type's name, or with nothing when the value is null or DBNull.
const std::string kCannotSerialize = "错误!基类不能序列化这个类:";

// ---- values ---------------------------------------------------------------------------------------------------

struct ValueCase {
    std::string name;
    // Writes the value through its C++ type, while `value` below goes through the run-time type;
    // the two must give the same bytes.
    std::function<void(SegmentCore&)> writeStatic;
    Value value;
    Byteseq bytes;
};

// The lambda keeps a copy of v, and v is used again for the boxed value, so it is not moved. T
// stays the exact C++ type, which lets an enumeration reach WriteValue as an enumeration.
template <class T>
ValueCase ValueOf(std::string name, T v, Byteseq bytes) {
    return {std::move(name), [v](SegmentCore& s) { s.WriteValue(v); }, Value::From(v), std::move(bytes)};
}

TEST_F(SegmentTyped, WriteValueByRunTimeType) {
    // The width matters for enumerations: the byte 200 is the raw C8, but Small(200) is a varint
    // and takes C8 01. Wide(2^32) has a low half of 0 and a high half of 1, and its 32-bit hash
    // comes out as 1. In the DateTimeOffset row an offset of 60 minutes is 36000000000 ticks, so
    // 36000000300 clock ticks are 300 UTC ticks.
    const ValueCase cases[] = {
        ValueOf("byte", std::uint8_t(200), Hex({0xC8})),
        ValueOf("sbyte", std::int8_t(-1), Hex({0xFF})),
        ValueOf("bool", true, Hex({0x01})),
        ValueOf("short", std::int16_t(-1), Hex({0xFF, 0xFF, 0x03})),
        ValueOf("ushort", std::uint16_t(300), Hex({0xAC, 0x02})),
        ValueOf("char", u'\u00E9', Hex({0xE9, 0x01})),
        ValueOf("int", std::int32_t(-1), Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})),
        ValueOf("uint", std::uint32_t(300), Hex({0xAC, 0x02})),
        ValueOf("float", 1.0f, Hex({0x80, 0x80, 0x80, 0xFC, 0x03})),
        ValueOf("long", std::int64_t(-1), Hex({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})),
        ValueOf("ulong", std::uint64_t(300), Hex({0xAC, 0x02})),
        ValueOf("double", -2.0, Hex({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xC0, 0x01})),
        ValueOf("DateTime", DateTime::FromTicks(300, DateTimeKind::Local), Hex({0xAC, 0x02})),
        ValueOf("TimeSpan", TimeSpan{-1}, Hex({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})),
        // One hour after midnight at +01:00: the clock ticks, not the UTC ticks (300).
        ValueOf("DateTimeOffset", DateTimeOffset::FromClockTicks(36000000300, 60),
                Written([](SegmentCore& s) { s.Write(std::uint64_t(36000000300)); })),
        ValueOf("Decimal", Decimal{0x00010000u, 0, 15, 0},
                Hex({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})),
        ValueOf("string", String("\u00E9"), Hex({0x02, 0xC3, 0xA9})),
        ValueOf("empty string", std::string(), Hex({0x00})),
        // Enumerations as the varint32 of their hash.
        ValueOf("Color", Color::Blue, Hex({0x05})),
        ValueOf("Small 200", Small(200), Hex({0xC8, 0x01})),
        ValueOf("Tiny -1", Tiny(-1), Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})),
        ValueOf("Wide 2^32", Wide(1ll << 32), Hex({0x01})),
    };
    // Both paths are checked against the same literal bytes, so they cannot agree with each other
    // on a wrong encoding.
    for (const ValueCase& c : cases) {
        EXPECT_EQ(Written([&](SegmentCore& s) { s.WriteValue(c.value); }), c.bytes) << c.name << " as a Value";
        EXPECT_EQ(Written(c.writeStatic), c.bytes) << c.name << " as its C++ type";
    }
}

TEST_F(SegmentTyped, WriteValueFailsForNullAndOtherTypes) {
    struct Case {
        const char* name;
        std::function<void(SegmentCore&)> write;
        std::string text;
    };
    // Three kinds of null are covered: an empty Value, a null String and a null text pointer. Each
    // gives the bare prefix, whereas a struct or a list adds its full type name.
    const Case cases[] = {
        {"null", [](SegmentCore& s) { s.WriteValue(Value()); }, kCannotSerialize},
        {"null String", [](SegmentCore& s) { s.WriteValue(String()); }, kCannotSerialize},
        {"null text pointer", [](SegmentCore& s) { s.WriteValue(static_cast<const char*>(nullptr)); },
         kCannotSerialize},
        {"struct", [](SegmentCore& s) { s.WriteValue(Point{}); }, kCannotSerialize + "SegmentTypedTest.Point"},
        {"list", [](SegmentCore& s) { s.WriteValue(List<std::int32_t>{1}); },
         kCannotSerialize + "System.Collections.Generic.List`1[System.Int32]"},
        {"DBNull", [](SegmentCore& s) { s.WriteValue(DBNull{}); }, kCannotSerialize},
    };
    for (const Case& c : cases) {
        SegmentRef s = Segment::Create(Bytes::Allocate(16), false);
        ExpectFrameworkError([&] { c.write(*s); }, c.text, c.name);
        // The type is refused before anything is written, so the cursor has not moved.
        EXPECT_EQ(s->Position, 0) << c.name;
    }
}

TEST_F(SegmentTyped, ReadValueByTypeCode) {
    struct Case {
        TypeCode code;
        Byteseq bytes;
        Value expected;
        // The cursor after the read, which shows how many bytes the code consumed.
        std::int32_t end;
    };
    // A Boolean is true only for the byte 01 here; 02 reads as false. In the UInt16 row 80 80 04
    // decodes to 4 * 2^14 = 65536, whose low 16 bits are 0. The last three rows return none and
    // leave their byte unread.
    const Case cases[] = {
        {TypeCode::Boolean, Hex({0x01}), Value(true), 1},
        {TypeCode::Boolean, Hex({0x02}), Value(false), 1},
        {TypeCode::Char, Hex({0xE9, 0x01}), Value(u'\u00E9'), 2},
        {TypeCode::SByte, Hex({0xFF}), Value(std::int8_t(-1)), 1},
        {TypeCode::Byte, Hex({0xFF}), Value(std::uint8_t(255)), 1},
        {TypeCode::Int16, Hex({0xFF, 0xFF, 0x03}), Value(std::int16_t(-1)), 3},
        {TypeCode::UInt16, Hex({0x80, 0x80, 0x04}), Value(std::uint16_t(0)), 3},  // cut to 16 bits
        {TypeCode::Int32, Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), Value(std::int32_t(-1)), 5},
        {TypeCode::UInt32, Hex({0xAC, 0x02}), Value(std::uint32_t(300)), 2},
        {TypeCode::Int64, Hex({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), Value(std::int64_t(-1)),
         10},
        {TypeCode::UInt64, Hex({0x7F}), Value(std::uint64_t(127)), 1},
        {TypeCode::Single, Hex({0x80, 0x80, 0x80, 0xFC, 0x03}), Value(1.0f), 5},
        {TypeCode::Double, Hex({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xF8, 0x3F}), Value(1.0), 9},
        {TypeCode::Decimal, Hex({0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0}),
         Value(Decimal{0x00010000u, 0, 15, 0}), 16},
        {TypeCode::DateTime, Hex({0xAC, 0x02}), Value(DateTime::FromTicks(300)), 2},
        {TypeCode::String, Hex({0x00}), Value(std::string()), 1},
        {TypeCode::String, Hex({0x02, 0xC3, 0xA9}), Value("\u00E9"), 3},
        // No value form: none, nothing read.
        {TypeCode::Empty, Hex({0x01}), Value(), 0},
        {TypeCode::Object, Hex({0x01}), Value(), 0},
        {TypeCode::DBNull, Hex({0x01}), Value(), 0},
    };
    for (const Case& c : cases) {
        SegmentRef s = Over(c.bytes);
        const Value got = s->ReadValue(c.code);
        // The type is compared as well as the value, so a number boxed under another integer width
        // does not pass.
        EXPECT_EQ(got.Type(), c.expected.Type()) << int(c.code);
        EXPECT_TRUE(Value::Equals(got, c.expected)) << int(c.code) << " gave " << got.ToString();
        EXPECT_EQ(s->Position, c.end) << int(c.code);
    }
}

TEST_F(SegmentTyped, ReadValueByTypeAndAsCppType) {
    // By type: an enumeration yields its underlying integer; TimeSpan, DateTimeOffset and structs have no code.
    SegmentRef s = Over(Hex({0x05, 0x05, 0x01}));
    const Value byEnumType = s->ReadValue(TypeOf<Color>());
    EXPECT_EQ(byEnumType.Type(), &TypeOf<std::int32_t>());
    EXPECT_EQ(byEnumType.To<std::int32_t>(), 5);
    // A type without a value form gives a null Value instead of an error, and Position stays at 1.
    EXPECT_TRUE(s->ReadValue(TypeOf<TimeSpan>()).IsNull());
    EXPECT_TRUE(s->ReadValue(TypeOf<DateTimeOffset>()).IsNull());
    EXPECT_TRUE(s->ReadValue(TypeOf<Point>()).IsNull());
    EXPECT_EQ(s->Position, 1);
    // As a C++ type: an enumeration converts from its underlying integer.
    EXPECT_EQ(s->ReadValue<Color>(), Color::Blue);
    EXPECT_EQ(s->ReadValue<bool>(), true);
    EXPECT_EQ(s->Position, 3);
    // ReadValue<Tiny> takes the one byte of the underlying integer. That differs from the
    // five-byte hash that WriteValue produces for Tiny(-1); ReadEnum is the reader for the hash
    // form.
    EXPECT_EQ(Over(Hex({0xFF}))->ReadValue<Tiny>(), Tiny(-1));
    EXPECT_EQ(Over(Hex({0x01, 0x61}))->ReadValue<String>(), String("a"));
    EXPECT_EQ(Over(Hex({0x00}))->ReadValue<String>(), String(""));
    EXPECT_EQ(Over(Hex({0xAC, 0x02}))->ReadValue<std::int64_t>(), 300);
    // None into a value type.
    SegmentRef t = Over(Hex({0x01}));
    // The read by code yields none, and none cannot become a TimeSpan, so the conversion throws.
    // The byte is still unread.
    EXPECT_THROW(t->ReadValue<TimeSpan>(), NullReferenceException);
    EXPECT_EQ(t->Position, 0);
}

TEST_F(SegmentTyped, ReadEnumByType) {
    // Three varints in a row: 05 for Color, FF FF FF FF 0F for Wide and C8 01 for Small, eight
    // bytes together.
    SegmentRef s = Over(Hex({0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xC8, 0x01}));
    const Value color = s->ReadEnum(TypeOf<Color>());
    // ReadEnum boxes the enumeration itself, unlike ReadValue, which returns the underlying
    // integer for the same type.
    EXPECT_EQ(color.Type(), &TypeOf<Color>());
    EXPECT_EQ(color.To<Color>(), Color::Blue);
    // The encoding holds 32 bits, so -1 is sign-extended to the 64 bits of Wide.
    EXPECT_EQ(s->ReadEnum(TypeOf<Wide>()).To<Wide>(), Wide(-1));
    EXPECT_EQ(s->ReadEnum(TypeOf<Small>()).To<Small>(), Small(200));
    EXPECT_EQ(s->Position, 8);
    SegmentRef t = Over(Hex({0x05}));
    // A type that is not an enumeration is refused before the varint is read.
    EXPECT_THROW(t->ReadEnum(TypeOf<std::int32_t>()), ArgumentException);
    EXPECT_EQ(t->Position, 0);
}

// ---- arrays and lists of every kind -----------------------------------------------------------------------------

struct KindCase {
    const char* name;
    std::function<void()> run;
};

// For one kind: the run-time forms write exactly the static forms' bytes, and read them back as an array or list of
// the kind, by type code and by type.
template <class Item>
KindCase Kind(const char* name, std::vector<Item> items) {
    // The closure owns copies of the name and items, as it runs only after Kind has returned.
    return {name, [name, items] {
                const TypeInfo& element = TypeOf<Item>();
                const Array<Item> array = Array<Item>::New(std::int32_t(items.size()));
                std::copy(items.begin(), items.end(), array.begin());
                const List<Item> list(std::make_shared<ListObject<Item>>(std::vector<Item>(items)));
                // The statically typed writer sets the reference bytes that the run-time forms
                // below have to match.
                const Byteseq bytes = Written([&](SegmentCore& s) { s.Write(array); });

                EXPECT_EQ(Written([&](SegmentCore& s) { s.WriteArray(Value::From(array)); }), bytes) << name;
                EXPECT_EQ(Written([&](SegmentCore& s) { s.WriteArray(array); }), bytes) << name;
                EXPECT_EQ(Written([&](SegmentCore& s) { s.WriteList(Value::From(list)); }), bytes) << name;
                EXPECT_EQ(Written([&](SegmentCore& s) { s.WriteGeneric(Value::From(list)); }), bytes) << name;
                // WriteGeneric accepts an array as well as a list and writes the same bytes for
                // both.
                EXPECT_EQ(Written([&](SegmentCore& s) { s.WriteGeneric(Value::From(array)); }), bytes) << name;

                // The ASSERT inside returns from this lambda only, so the checks after the call
                // still run.
                auto expectArray = [&](const Value& got, const char* how) {
                    ASSERT_EQ(got.Type(), &TypeOf<Array<Item>>()) << name << " " << how;
                    const Array<Item> a = got.To<Array<Item>>();
                    EXPECT_TRUE(std::equal(a.begin(), a.end(), items.begin(), items.end())) << name << " " << how;
                };
                // TimeSpan and DateTimeOffset have the code Object and no run-time array reader,
                // so for them only the writers above are checked.
                if (element.code != TypeCode::Object) {
                    SegmentRef s = Over(bytes);
                    expectArray(s->ReadArray(element.code), "ReadArray(code)");
                    EXPECT_EQ(s->Position, std::int32_t(bytes.size())) << name;
                    // Rewinds so that the next reader decodes the same bytes; the segment is
                    // reused for all the read forms.
                    s->SetPosition(0);
                    expectArray(s->ReadArray(element), "ReadArray(type)");
                    s->SetPosition(0);
                    const Value got = s->ReadList(element);
                    // A wrong type ends this kind here, because the conversion to List<Item> on
                    // the next line depends on it.
                    ASSERT_EQ(got.Type(), &TypeOf<List<Item>>()) << name;
                    const List<Item> l = got.To<List<Item>>();
                    EXPECT_TRUE(std::equal(l.begin(), l.end(), items.begin(), items.end())) << name;
                    s->SetPosition(0);
                    const Value generic = s->ReadGeneric(TypeOf<List<Item>>());
                    EXPECT_TRUE(std::equal(generic.To<List<Item>>().begin(), generic.To<List<Item>>().end(),
                                           items.begin(), items.end()))
                        << name;
                    EXPECT_EQ(s->Position, std::int32_t(bytes.size())) << name;
                    s->SetPosition(0);
                    // The form with a C++ element type returns a typed array directly, with no
                    // Value to unpack.
                    const Array<Item> typed = s->ReadArray<Item>();
                    EXPECT_TRUE(std::equal(typed.begin(), typed.end(), items.begin(), items.end())) << name;
                }
            }};
}

TEST_F(SegmentTyped, ArraysAndListsOfEveryKind) {
    // The last row has no items and covers a count of zero in every form, with bytes as the
    // element.
    const KindCase cases[] = {
        Kind<std::uint8_t>("byte", {1, 200}),
        Kind<std::int8_t>("sbyte", {-1, 5}),
        Kind<bool>("bool", {true, false, true}),
        Kind<std::int16_t>("short", {-1, 300}),
        Kind<std::uint16_t>("ushort", {65535}),
        Kind<char16_t>("char", {u'a', u'\u00E9'}),
        Kind<std::int32_t>("int", {1, -1}),
        Kind<std::uint32_t>("uint", {0xFFFFFFFFu}),
        Kind<float>("float", {1.0f, -0.5f}),
        Kind<std::int64_t>("long", {-1, 1ll << 40}),
        Kind<std::uint64_t>("ulong", {~0ull}),
        Kind<double>("double", {-2.0}),
        Kind<DateTime>("DateTime", {DateTime::FromTicks(300)}),
        Kind<TimeSpan>("TimeSpan", {TimeSpan{-5}}),
        Kind<DateTimeOffset>("DateTimeOffset", {DateTimeOffset::FromClockTicks(300, 0)}),
        Kind<Decimal>("Decimal", {Decimal{0x80000000u, 1, 2, 3}}),
        Kind<String>("string", {String("a"), String("")}),
        Kind<std::uint8_t>("empty", {}),
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// An array of an enumeration is an array of its underlying integers, both ways; a list of an enumeration is its
// hashes, and reads back as the enumeration when it is 32 bits wide.
TEST_F(SegmentTyped, EnumerationArraysAndLists) {
    EXPECT_EQ(Written([](SegmentCore& s) { s.WriteArray(Value::From(Array<Color>{Color(7)})); }), Hex({0x01, 0x07}));
    // An array of Small holds the raw byte C8, while the list of Small further down holds the
    // varint C8 01: arrays use the underlying integer, lists the hash.
    EXPECT_EQ(Written([](SegmentCore& s) { s.WriteArray(Value::From(Array<Small>{Small(200)})); }), Hex({0x01, 0xC8}));
    const Value ints = Over(Hex({0x01, 0x07}))->ReadArray(TypeOf<Color>());
    // The enumeration is lost when an array is read: asking for Color gives an array of 32-bit
    // integers, where 7 needs no matching member.
    EXPECT_EQ(ints.Type(), &TypeOf<Array<std::int32_t>>());
    EXPECT_EQ(ints.To<Array<std::int32_t>>()[0], 7);

    EXPECT_EQ(Written([](SegmentCore& s) {
                  s.WriteList(Value::From(List<Color>{Color::Red, Color::Blue}));
              }),
              Hex({0x02, 0x02, 0x05}));
    EXPECT_EQ(Written([](SegmentCore& s) { s.WriteList(Value::From(List<Small>{Small(200)})); }),
              Hex({0x01, 0xC8, 0x01}));
    const Value colors = Over(Hex({0x02, 0x02, 0x05}))->ReadList(TypeOf<Color>());
    // The list reader does restore the enumeration, so the result is a List<Color> and not a list
    // of integers.
    ASSERT_EQ(colors.Type(), &TypeOf<List<Color>>());
    const List<Color> got = colors.To<List<Color>>();
    ASSERT_EQ(got.Count(), 2);
    EXPECT_EQ(got[0], Color::Red);
    EXPECT_EQ(got[1], Color::Blue);
    // Flags is unsigned, and the five-byte varint has all 32 bits set; the value must come back as
    // 0xFFFFFFFF.
    const Value flags = Over(Hex({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}))->ReadList(TypeOf<Flags>());
    EXPECT_EQ(flags.To<List<Flags>>()[0], Flags(0xFFFFFFFFu));

    // An 8-bit enumeration's list cannot be read by type: its array is not one of 32-bit integers.
    SegmentRef s = Over(Hex({0x01, 0xC8}));
    EXPECT_THROW(s->ReadList(TypeOf<Small>()), InvalidCastException);
    EXPECT_EQ(s->Position, 2);
}

TEST_F(SegmentTyped, WriteArrayAndListFailures) {
    struct Case {
        const char* name;
        std::function<void(SegmentCore&)> write;
        std::string text;
    };
    // The text after the prefix shows what was refused: a type name for arrays, collections and
    // structs, but the value's own text for the scalar 5. The set and the object array are refused
    // even though they are collections.
    const Case cases[] = {
        {"WriteArray null", [](SegmentCore& s) { s.WriteArray(Value()); }, kCannotSerialize},
        {"WriteArray null array", [](SegmentCore& s) { s.WriteArray(Array<std::int32_t>()); }, kCannotSerialize},
        {"WriteArray object[]", [](SegmentCore& s) { s.WriteArray(Value::From(ObjectArray{Value(1)})); },
         kCannotSerialize + "System.Object[]"},
        {"WriteArray of a list", [](SegmentCore& s) { s.WriteArray(Value::From(List<std::int32_t>{1})); },
         kCannotSerialize + "System.Collections.Generic.List`1[System.Int32]"},
        {"WriteArray of a scalar", [](SegmentCore& s) { s.WriteArray(Value(5)); }, kCannotSerialize + "5"},
        {"WriteList of an array", [](SegmentCore& s) { s.WriteList(Value::From(Array<std::int32_t>{1})); },
         kCannotSerialize + "System.Int32[]"},
        {"WriteList of a set", [](SegmentCore& s) { s.WriteList(Value::From(HashSet<Color>{Color::Red})); },
         kCannotSerialize + "System.Collections.Generic.HashSet`1[SegmentTypedTest.Color]"},
        {"WriteList of a struct", [](SegmentCore& s) { s.WriteList(Value::From(Point{})); },
         kCannotSerialize + "SegmentTypedTest.Point"},
    };
    for (const Case& c : cases) {
        SegmentRef s = Segment::Create(Bytes::Allocate(16), false);
        ExpectFrameworkError([&] { c.write(*s); }, c.text, c.name);
        EXPECT_EQ(s->Position, 0) << c.name;
    }
    SegmentRef s = Segment::Create(Bytes::Allocate(16), false);
    // A null passed to WriteList is a null reference error, unlike WriteArray, which reports the
    // framework error for the same input.
    EXPECT_THROW(s->WriteList(Value()), NullReferenceException);
    EXPECT_EQ(s->Position, 0);
}

TEST_F(SegmentTyped, ReadArrayAndListRefuseTypesWithoutAnArrayForm) {
    struct Case {
        const char* name;
        std::function<void(SegmentCore&)> read;
    };
    const Case cases[] = {
        {"code Empty", [](SegmentCore& s) { s.ReadArray(TypeCode::Empty); }},
        {"code Object", [](SegmentCore& s) { s.ReadArray(TypeCode::Object); }},
        {"code DBNull", [](SegmentCore& s) { s.ReadArray(TypeCode::DBNull); }},
        {"TimeSpan", [](SegmentCore& s) { s.ReadArray(TypeOf<TimeSpan>()); }},
        {"DateTimeOffset", [](SegmentCore& s) { s.ReadArray(TypeOf<DateTimeOffset>()); }},
        {"struct", [](SegmentCore& s) { s.ReadArray(TypeOf<Point>()); }},
        {"ReadArray<TimeSpan>", [](SegmentCore& s) { s.ReadArray<TimeSpan>(); }},
        {"ReadList(TimeSpan)", [](SegmentCore& s) { s.ReadList(TypeOf<TimeSpan>()); }},
        {"ReadList<DateTimeOffset>", [](SegmentCore& s) { s.ReadList<DateTimeOffset>(); }},
    };
    for (const Case& c : cases) {
        // The bytes form a valid sequence of one item, so the error can only come from the
        // requested type. Position 0 afterwards shows that the type is refused before the count is
        // read.
        SegmentRef s = Over(Hex({0x01, 0x01}));
        ExpectFrameworkError([&] { c.read(*s); }, "错误!", c.name);
        EXPECT_EQ(s->Position, 0) << c.name;
    }
}

// ---- other collections ----------------------------------------------------------------------------------------

TEST_F(SegmentTyped, WriteGenericWritesCollectionsOfAKindAndNothingElse) {
    // The items follow in insertion order: the count 2, then 300 as AC 02, then 1.
    EXPECT_EQ(Written([](SegmentCore& s) {
                  s.WriteGeneric(Value::From(HashSet<std::int32_t>{300, 1}));
              }),
              Hex({0x02, 0xAC, 0x02, 0x01}));
    // The null string in the list is written as length 00, the same as an empty one.
    EXPECT_EQ(Written([](SegmentCore& s) {
                  s.WriteGeneric(Value::From(List<String>{String("a"), String()}));
              }),
              Hex({0x02, 0x01, 0x61, 0x00}));
    Queue<std::int32_t> queue = Queue<std::int32_t>::New();
    queue->Enqueue(1);
    Dictionary<String, std::int32_t> dictionary = Dictionary<String, std::int32_t>::New();
    dictionary->Add(String("a"), 1);
    // These values are skipped silently: no exception and not even a count byte. A caller that
    // expects a sequence in the output has to make sure the value is of a supported kind. A set of
    // Color is on the list because its element is an enumeration, even though a set of integers is
    // written.
    const Value nothing[] = {Value(),
                             Value(5),
                             Value::From(HashSet<Color>{Color::Red}),
                             Value::From(queue),
                             Value::From(dictionary),
                             Value::From(ObjectArray{Value(1)})};
    for (const Value& v : nothing)
        EXPECT_EQ(Written([&](SegmentCore& s) { s.WriteGeneric(v); }), Byteseq{}) << v.ToString();
}

TEST_F(SegmentTyped, ReadGenericFillsANewCollection) {
    // The count is 3 but the items are 1, 2 and 1, so the set ends up with two elements. The count
    // tells how many items to read, not how large the result will be.
    const Value set = Over(Hex({0x03, 0x01, 0x02, 0x01}))->ReadGeneric(TypeOf<HashSet<std::int32_t>>());
    const HashSet<std::int32_t> s = set.To<HashSet<std::int32_t>>();
    EXPECT_EQ(s.Count(), 2);
    EXPECT_TRUE(s->Contains(1) && s->Contains(2));
    const Value strings = Over(Hex({0x02, 0x00, 0x01, 0x61}))->ReadGeneric(TypeOf<List<String>>());
    const List<String> l = strings.To<List<String>>();
    ASSERT_EQ(l.Count(), 2);
    EXPECT_EQ(l[0], String(""));
    EXPECT_EQ(l[1], String("a"));
    // A count of 0 or less gives the empty collection.
    for (const Byteseq& bytes : {Hex({0x00}), Hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})}) {
        SegmentRef r = Over(bytes);
        EXPECT_EQ(r->ReadGeneric(TypeOf<HashSet<std::int32_t>>()).To<HashSet<std::int32_t>>().Count(), 0);
        EXPECT_EQ(r->Position, std::int32_t(bytes.size()));
    }
}

TEST_F(SegmentTyped, ReadGenericConsumesTheCountBeforeItsErrors) {
    struct Case {
        const char* name;
        const TypeInfo& type;
        // Receives the failing call and checks its error, so a row can ask for an exact framework
        // text or for an exception class.
        std::function<void(const std::function<void()>&)> expect;
    };
    // Builds the check for collections that exist but cannot be filled by the reader; the returned
    // lambda copies the name pointer, which refers to a string literal.
    auto notBaseType = [](const char* name) {
        return
            [name](const std::function<void()>& f) { ExpectFrameworkError(f, "不是基础类型! 请联系作者解决!", name); };
    };
    const Case cases[] = {
        {"set of an enumeration", TypeOf<HashSet<Color>>(), notBaseType("set of an enumeration")},
        {"queue", TypeOf<Queue<std::int32_t>>(), notBaseType("queue")},
        {"dictionary", TypeOf<Dictionary<String, std::int32_t>>(), notBaseType("dictionary")},
        {"struct", TypeOf<Point>(),
         [](const std::function<void()>& f) { EXPECT_THROW(f(), InvalidCastException) << "struct"; }},
        {"array", TypeOf<Array<std::int32_t>>(),
         [](const std::function<void()>& f) { EXPECT_THROW(f(), NotSupportedException) << "array"; }},
    };
    for (const Case& c : cases) {
        // One count byte and one item. Position 1 after the failure means that the count was read
        // and the item was not.
        SegmentRef s = Over(Hex({0x01, 0x02}));
        // The action is passed on uncalled, because the row's own check has to run it inside its
        // try or EXPECT_THROW.
        c.expect([&] { s->ReadGeneric(c.type); });
        EXPECT_EQ(s->Position, 1) << c.name;
    }
}

// Every operation of the run-time-typed and sequence families, named once, so that a missing overload or alias
// fails to compile. Never called.
[[maybe_unused]] void NamesEveryOperation(SegmentCore& s, const Value& v, const TypeInfo& t) {
    // WriteValue is named with a Value and with a plain C++ type, so both overloads have to exist.
    s.WriteValue(v);
    s.WriteValue(std::int32_t(1));
    (void)s.ReadValue<std::int32_t>();
    (void)s.ReadValue(t);
    (void)s.ReadValue(TypeCode::Int32);
    s.WriteList(v);
    // Only overload resolution matters here; if it were run, a null array would be refused.
    s.WriteArray(Array<std::int32_t>());
    s.WriteArray(v);
    (void)s.ReadList<std::int32_t>();
    (void)s.ReadList(t);
    (void)s.ReadArray<std::int32_t>();
    (void)s.ReadArray(t);
    (void)s.ReadArray(TypeCode::Int32);
    // One line per element type: an explicit span matches its own overload and cannot fall back on
    // a conversion from another element type.
    s.Write(std::span<const bool>());
    s.Write(std::span<const std::int16_t>());
    s.Write(std::span<const std::uint16_t>());
    s.Write(std::span<const char16_t>());
    s.Write(std::span<const std::int32_t>());
    s.Write(std::span<const std::uint32_t>());
    s.Write(std::span<const float>());
    s.Write(std::span<const std::int64_t>());
    s.Write(std::span<const std::uint64_t>());
    s.Write(std::span<const DateTime>());
    s.Write(std::span<const TimeSpan>());
    s.Write(std::span<const DateTimeOffset>());
    s.Write(std::span<const double>());
    s.Write(std::span<const Decimal>());
    s.Write(std::span<const std::string>());
    s.WriteGeneric(v);
    // Vectors are listed apart from spans because std::vector<bool> cannot convert to a span of
    // bool and so needs a form of its own.
    s.Write(std::vector<std::uint8_t>());
    s.Write(std::vector<std::int8_t>());
    s.Write(std::vector<bool>());
    s.Write(std::vector<std::int16_t>());
    s.Write(std::vector<std::uint16_t>());
    s.Write(std::vector<char16_t>());
    s.Write(std::vector<std::int32_t>());
    s.Write(std::vector<std::uint32_t>());
    s.Write(std::vector<float>());
    s.Write(std::vector<std::int64_t>());
    s.Write(std::vector<std::uint64_t>());
    s.Write(std::vector<double>());
    s.Write(std::vector<Decimal>());
    s.Write(std::vector<std::string>());
    s.Write(std::vector<DateTime>());
    s.Write(std::vector<TimeSpan>());
    s.Write(std::vector<DateTimeOffset>());
    // A vector of an enumeration has to compile as well, not just vectors of the built-in kinds.
    s.Write(std::vector<Color>());
    (void)s.ReadBooleanArray();
    (void)s.ReadInt16Array();
    (void)s.ReadUInt16Array();
    (void)s.ReadCharArray();
    (void)s.ReadInt32Array();
    (void)s.ReadUInt32Array();
    (void)s.ReadFloatArray();
    (void)s.ReadSingleArray();
    (void)s.ReadInt64Array();
    (void)s.ReadUInt64Array();
    (void)s.ReadDoubleArray();
    (void)s.ReadDateTimeArray();
    (void)s.ReadTimeSpanArray();
    (void)s.ReadDateTimeOffsetArray();
    (void)s.ReadDecimalArray();
    (void)s.ReadStringArray();
    (void)s.ReadGeneric(t);
    (void)s.ReadByteList();
    (void)s.ReadByteGeneric<std::vector<std::uint8_t>>();
    (void)s.ReadSByteList();
    (void)s.ReadSByteGeneric<std::vector<std::int8_t>>();
    (void)s.ReadBooleanList();
    (void)s.ReadBooleanGeneric<std::vector<bool>>();
    (void)s.ReadInt16List();
    (void)s.ReadInt16Generic<std::vector<std::int16_t>>();
    (void)s.ReadUInt16List();
    (void)s.ReadUInt16Generic<std::vector<std::uint16_t>>();
    (void)s.ReadCharList();
    (void)s.ReadCharGeneric<std::vector<char16_t>>();
    (void)s.ReadInt32List();
    (void)s.ReadInt32Generic<std::vector<std::int32_t>>();
    (void)s.ReadUInt32List();
    (void)s.ReadUInt32Generic<std::vector<std::uint32_t>>();
    (void)s.ReadFloatList();
    (void)s.ReadSingleList();
    (void)s.ReadSingleGeneric<std::vector<float>>();
    (void)s.ReadInt64List();
    (void)s.ReadInt64Generic<std::vector<std::int64_t>>();
    (void)s.ReadUInt64List();
    (void)s.ReadUInt64Generic<std::vector<std::uint64_t>>();
    (void)s.ReadDoubleList();
    (void)s.ReadDoubleGeneric<std::vector<double>>();
    (void)s.ReadDateTimeList();
    (void)s.ReadDateTimeGeneric<std::vector<DateTime>>();
    (void)s.ReadTimeSpanList();
    (void)s.ReadTimeSpanGeneric<std::vector<TimeSpan>>();
    (void)s.ReadDateTimeOffsetList();
    (void)s.ReadDateTimeOffsetGeneric<std::vector<DateTimeOffset>>();
    (void)s.ReadDecimalList();
    (void)s.ReadDecimalGeneric<std::vector<Decimal>>();
    (void)s.ReadStringList();
    (void)s.ReadStringGeneric<std::vector<std::string>>();
    // ArraySegment has to offer the same families, so one sequence reader and the run-time-typed
    // writer are named on it too.
    ArraySegment a;
    (void)a.ReadInt32List();
    a.WriteValue(v);
}

}  // namespace
