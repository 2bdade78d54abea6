/*
 * Checks helpers that work without a running engine host: array and collection edits, loops,
 * quantising of numbers, rectangle axes, conversion through text and attributes on reflected
 * types. The tests build their own input, call a helper and compare the result, with much of the
 * weight on edges such as absent items, empty ranges and values that do not fit. The attribute
 * test at the end also writes to the shared type registry, so its registration has to come before
 * the lookup and run once per process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "runtime/extensions/array_extend.h"
#include "runtime/extensions/fp_extend.h"
#include "runtime/extensions/loop.h"
#include "runtime/text/object_converter.h"
#include "runtime/extensions/other_extend.h"
#include "runtime/extensions/rect_ext.h"
#include "runtime/reflection/reflection.h"
#include "runtime/storage/sql_attributes.h"

using namespace Net;

TEST(ArrayExtendTest, AddRemoveAndRemoveAtReplaceTheArray) {
    // Add accepts an array that was never given any items and starts from length 0.
    Array<int32_t> a;
    ArrayExtend::Add(a, 1);
    ArrayExtend::Add(a, 2);
    ArrayExtend::Add(a, 3);
    ASSERT_EQ(a.Length(), 3);
    // Copying an Array shares its items, so old shows what RemoveAt does to the storage that a
    // leaves behind.
    Array<int32_t> old = a;
    ArrayExtend::RemoveAt(a, 0);
    EXPECT_EQ(std::vector<int32_t>(a.begin(), a.end()), (std::vector<int32_t>{2, 3}));
    // The old array had its items moved toward the front and keeps its last item.
    EXPECT_EQ(std::vector<int32_t>(old.begin(), old.end()), (std::vector<int32_t>{2, 3, 3}));
    ArrayExtend::Remove(a, 3);
    ArrayExtend::Remove(a, 42);  // absent: nothing
    EXPECT_EQ(std::vector<int32_t>(a.begin(), a.end()), std::vector<int32_t>{2});
    // One item is left, so index 1 equals the length and is already out of range.
    EXPECT_THROW(ArrayExtend::RemoveAt(a, 1), ArgumentOutOfRangeException);
    EXPECT_THROW(ArrayExtend::RemoveAt(a, -1), ArgumentOutOfRangeException);

    std::vector<String> v = {"a", "b", "a"};
    // Only the first match is removed: the second "a" stays.
    ArrayExtend::Remove(v, String("a"));
    EXPECT_EQ(v, (std::vector<String>{"b", "a"}));
    ArrayExtend::Add(v, String("c"));
    EXPECT_EQ(v.back(), String("c"));
}

TEST(ArrayExtendTest, FindForRandomAndToArray) {
    const Array<int32_t> a = {5, 8, 13, 21, 34};
    EXPECT_EQ(ArrayExtend::Find(a, [](int32_t x) { return x > 10; }), 13);
    // Without a match the result is the default value, which looks the same as a found 0. The
    // overload with an output argument returns a bool to tell the two apart.
    EXPECT_EQ(ArrayExtend::Find(a, [](int32_t x) { return x > 100; }), 0);
    int32_t found = -1;
    // A failed search still writes the output: found goes from -1 to the default 0, so a value set
    // beforehand does not survive.
    EXPECT_FALSE(ArrayExtend::Find(
        List<int32_t>{1, 2}, [](int32_t x) { return x == 3; }, found));
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(ArrayExtend::Find(
        std::vector<int32_t>{1, 2}, [](int32_t x) { return x == 2; }, found));
    EXPECT_EQ(found, 2);

    std::vector<int32_t> seen;
    // The numbers are a start and an exclusive end, so 2, 5 visits indices 2, 3 and 4. With a
    // single number the walk runs to the end of the array.
    ArrayExtend::For(a, 2, 5, [&](int32_t x) { seen.push_back(x); });
    EXPECT_EQ(seen, (std::vector<int32_t>{13, 21, 34}));
    seen.clear();
    ArrayExtend::For(a, 4, 2, [&](int32_t x) { seen.push_back(x); });  // index not below the end: nothing
    EXPECT_TRUE(seen.empty());
    ArrayExtend::For(a, 3, [&](int32_t x) { seen.push_back(x); });
    EXPECT_EQ(seen, (std::vector<int32_t>{21, 34}));
    const Array<String> names = {"x", "y"};
    std::vector<std::string> pairs;
    // The callback's parameters select the form: index and item, index alone, or item alone.
    // String items keep the last two apart, which int32_t items could not do.
    ArrayExtend::For(names, [&](int32_t i, const String& s) { pairs.push_back(std::to_string(i) + s.str()); });
    ArrayExtend::For(names, [&](int32_t i) { pairs.push_back(std::to_string(i)); });
    ArrayExtend::For(names, [&](const String& s) { pairs.push_back(s.str()); });
    EXPECT_EQ(pairs, (std::vector<std::string>{"0x", "1y", "0", "1", "x", "y"}));
    // An end past the length is not clamped: 9 against 5 items throws.
    EXPECT_THROW(ArrayExtend::For(a, 3, 9, [](int32_t) {}), IndexOutOfRangeException);

    // The draws are random, so only membership can be checked, and repeating makes a stray index
    // more likely to show.
    for (int i = 0; i < 20; ++i) {
        const int32_t r = ArrayExtend::Random(a);
        EXPECT_NE(std::find(a.begin(), a.end(), r), a.end());
    }
    EXPECT_THROW(ArrayExtend::Random(Array<int32_t>::New(0)), IndexOutOfRangeException);

    // The expected order is the order of insertion, not a sorted one.
    const HashSet<int32_t> set = {3, 1, 2};
    const Array<int32_t> members = ArrayExtend::ToArray(set);
    EXPECT_EQ(std::vector<int32_t>(members.begin(), members.end()), (std::vector<int32_t>{3, 1, 2}));
    const ByteArray bytes = {1, 2, 3, 4, 5};
    // Here the numbers are a start and a count, unlike in For: 1, 3 copies the three bytes from
    // index 1.
    const ByteArray part = ArrayExtend::ToArray(bytes, 1, 3);
    EXPECT_EQ(std::vector<uint8_t>(part.begin(), part.end()), (std::vector<uint8_t>{2, 3, 4}));
    // A start equal to the length is allowed as long as the count is 0. Below, 3 + 3 goes past the
    // 5 bytes and throws.
    EXPECT_EQ(ArrayExtend::ToArray(bytes, 5, 0).Length(), 0);
    EXPECT_THROW(ArrayExtend::ToArray(bytes, 3, 3), ArgumentOutOfRangeException);
    EXPECT_THROW(ArrayExtend::ToArray(bytes, -1, 1), ArgumentOutOfRangeException);
}

TEST(LoopTest, CountedAndPerItemLoops) {
    int32_t sum = 0;
    Loop::For(4, [&](int32_t i) { sum += i; });
    EXPECT_EQ(sum, 6);
    // The count is read again before each step: items added during the walk are visited.
    List<int32_t> list = {1, 2};
    std::vector<int32_t> seen;
    // 1 adds 3, 2 adds 4 and 3 adds 5. The test x < 4 then stops the growth, and without it the
    // loop would never end.
    Loop::Foreach(list, [&](int32_t x) {
        seen.push_back(x);
        if (x < 4) list->Add(x + 2);
    });
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    seen.clear();
    Loop::Foreach(Array<int32_t>{7, 8}, [&](int32_t x) { seen.push_back(x); });
    EXPECT_EQ(seen, (std::vector<int32_t>{7, 8}));
}

TEST(FPExtendTest, QuantisesByTruncation) {
    // The default scale is 1000, so three decimals are kept. Cutting goes toward zero: -1.23456
    // becomes -1.234, where rounding down would give -1.235.
    EXPECT_NEAR(FPExtend::ToFloat(1.23456f), 1.234f, 1e-6f);
    EXPECT_NEAR(FPExtend::ToFloat(-1.23456f), -1.234f, 1e-6f);
    EXPECT_NEAR(FPExtend::ToFloat(1.23456f, 100), 1.23f, 1e-6f);
    EXPECT_EQ(FPExtend::ToFloat(1e30f), static_cast<float>(INT32_MAX) / 1000);  // saturates, never undefined
    // NaN has no integer form and becomes 0, so a caller cannot tell it from a real zero
    // afterwards.
    EXPECT_EQ(FPExtend::ToFloat(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    const Engine::Vector3 q = FPExtend::ToVector3(Engine::Vector3(0.12345f, -2.5f, 9.99999f));
    EXPECT_NEAR(q.x, 0.123f, 1e-6f);
    EXPECT_NEAR(q.y, -2.5f, 1e-6f);
    // The tolerance is wider here because neighbouring floats near 10 are almost 1e-6 apart.
    EXPECT_NEAR(q.z, 9.999f, 1e-5f);
    // Whole units with no scale, again cut toward zero: -1.9 gives -1, not -2.
    const Engine::Vector3Int i = FPExtend::ToVector3Int(Engine::Vector3(1.9f, -1.9f, 0.2f));
    EXPECT_EQ(i.x, 1);
    EXPECT_EQ(i.y, -1);
    EXPECT_EQ(i.z, 0);
    const Engine::Vector3 m = OtherExtend::Multiply(Engine::Vector3(1, 2, 3), Engine::Vector3(4, 5, -6));
    EXPECT_EQ(m.x, 4);
    EXPECT_EQ(m.y, 10);
    EXPECT_EQ(m.z, -18);
}

TEST(RectExtTest, PointToAxis) {
    // The arguments are x, y, width and height, so the rectangle runs from (10, 20) to (110, 70)
    // with its centre at (60, 45).
    const Engine::Rect r(10, 20, 100, 50);
    struct Row {
        Engine::Vector2 point;
        float x, y;
    };
    // Each axis gives the distance from the centre divided by half the size, limited to -1 and 1.
    // For (35, 57.5) that is -25 / 50 = -0.5 and 12.5 / 25 = 0.5. For x = 500 it is 8.8, which
    // becomes 1.
    const Row rows[] = {
        {{60, 45}, 0, 0},     // centre
        {{10, 20}, -1, -1},   // minimum corner
        {{110, 70}, 1, 1},    // maximum corner
        {{500, -80}, 1, -1},  // outside: the nearest edge
        {{35, 57.5f}, -0.5f, 0.5f},
    };
    for (const Row& row : rows) {
        const Engine::Vector2 a = RectExt::PointToAxis(r, row.point);
        EXPECT_FLOAT_EQ(a.x, row.x);
        EXPECT_FLOAT_EQ(a.y, row.y);
    }
    // With width 0 there is nothing to divide by. The point counts as lying at the start of the
    // axis, which maps to -1, while y = 5 of 10 is the middle and gives 0.
    const Engine::Vector2 flat = RectExt::PointToAxis(Engine::Rect(0, 0, 0, 10), Engine::Vector2(5, 5));
    EXPECT_FLOAT_EQ(flat.x, -1);  // an axis of size 0 counts as 0
    EXPECT_FLOAT_EQ(flat.y, 0);
}

TEST(ObjectConverterTest, ConvertsThroughTheTextForm) {
    EXPECT_FALSE(ObjectConverter::AsBool(Value("0")));
    EXPECT_TRUE(ObjectConverter::AsBool(Value("1")));
    EXPECT_TRUE(ObjectConverter::AsBool(Value("yes")));
    // Case and surrounding spaces are ignored. Text need not be "true" or "1" to count as true, as
    // "yes" shows.
    EXPECT_FALSE(ObjectConverter::AsBool(Value(" FALSE ")));
    EXPECT_TRUE(ObjectConverter::AsBool(Value(true)));
    EXPECT_FALSE(ObjectConverter::AsBool(Value(false)));
    EXPECT_FALSE(ObjectConverter::AsBool(Value(0)));

    EXPECT_EQ(ObjectConverter::AsInt(Value("42")), 42);
    EXPECT_EQ(ObjectConverter::AsInt(Value(" -7 ")), -7);
    EXPECT_EQ(ObjectConverter::AsInt(Value("+8")), 8);
    // Text that is not a whole number gives 0 instead of an exception, and "4.5" is not cut to 4.
    // A 0 may therefore mean either zero or a failed conversion.
    EXPECT_EQ(ObjectConverter::AsInt(Value("4.5")), 0);
    EXPECT_EQ(ObjectConverter::AsInt(Value("abc")), 0);
    EXPECT_EQ(ObjectConverter::AsInt(Value("2147483648")), 0);  // does not fit
    EXPECT_EQ(ObjectConverter::AsInt(Value("-2147483648")), INT32_MIN);
    EXPECT_EQ(ObjectConverter::AsInt(Value(int64_t{12})), 12);
    EXPECT_EQ(ObjectConverter::AsByte(Value("255")), 255);
    EXPECT_EQ(ObjectConverter::AsByte(Value("256")), 0);
    EXPECT_EQ(ObjectConverter::AsSbyte(Value("-128")), -128);
    // A negative number is refused rather than wrapped to 4294967295.
    EXPECT_EQ(ObjectConverter::AsUint(Value("-1")), 0u);
    EXPECT_EQ(ObjectConverter::AsUint(Value("-0")), 0u);
    EXPECT_EQ(ObjectConverter::AsUlong(Value("18446744073709551615")), UINT64_MAX);
    EXPECT_EQ(ObjectConverter::AsShort(Value("-32768")), INT16_MIN);
    EXPECT_EQ(ObjectConverter::AsUshort(Value("65535")), 65535);
    EXPECT_EQ(ObjectConverter::AsLong(Value("-9223372036854775808")), INT64_MIN);

    EXPECT_FLOAT_EQ(ObjectConverter::AsFloat(Value("1.5")), 1.5f);
    EXPECT_FLOAT_EQ(ObjectConverter::AsFloat(Value(2.25f)), 2.25f);
    EXPECT_DOUBLE_EQ(ObjectConverter::AsDouble(Value("-2e3")), -2000.0);
    // Infinity and NaN survive the way through text, while "1e999" below, too large for a double,
    // gives 0 and not infinity.
    EXPECT_TRUE(std::isinf(ObjectConverter::AsDouble(Value(std::numeric_limits<double>::infinity()))));
    EXPECT_TRUE(std::isnan(ObjectConverter::AsFloat(Value("NaN"))));
    EXPECT_EQ(ObjectConverter::AsDouble(Value("0x10")), 0.0);
    EXPECT_EQ(ObjectConverter::AsDouble(Value("1e999")), 0.0);
    // The trailing zero is kept, so the decimal remembers its number of places.
    EXPECT_EQ(ObjectConverter::AsDecimal(Value("12.50")).ToString(), "12.50");
    EXPECT_TRUE(ObjectConverter::AsDecimal(Value("x")).IsZero());
    // The text must be exactly one UTF-16 unit. This character takes three bytes in UTF-8 but one
    // unit in UTF-16, so it passes, while "ab" has two and gives the zero character.
    EXPECT_EQ(ObjectConverter::AsChar(Value("中")), u'中');
    EXPECT_EQ(ObjectConverter::AsChar(Value("ab")), u'\0');
    EXPECT_EQ(ObjectConverter::AsDateTime(Value("2024-03-01 10:20:30")), DateTime(2024, 3, 1, 10, 20, 30));
    EXPECT_EQ(ObjectConverter::AsDateTime(Value("soon")), DateTime::MinValue());
    EXPECT_EQ(ObjectConverter::AsString(Value(15)), "15");
    // Null is the case that does throw. The default results stand for unreadable text, not for an
    // absent value, and a null string counts as absent too.
    EXPECT_THROW(ObjectConverter::AsInt(Value()), NullReferenceException);
    EXPECT_THROW(ObjectConverter::AsString(Value(String())), NullReferenceException);
}

namespace {
struct Account {
    int32_t id = 0;
    String name;
};
}  // namespace

TEST(SqlAttributesTest, MarkTypesAndMembersForTools) {
    // The registry outlives the test, so the flag keeps a repeated run in the same process from
    // registering Account twice.
    static std::once_flag once;
    std::call_once(once, [] {
        SqlBuild::SqlColumn key;
        key.IsPrimaryKey = true;
        key.Name = "account_id";
        // The order of the chain matters: Attribute applies to the field named just before it. The
        // column therefore belongs to id, and name has none, as the last check confirms.
        Reflection::TypeRegistry::Instance()
            .Module("SqlTest")
            .Struct<Account>("SqlTest.Account")
            .TypeAttribute<SqlBuild::SqlTable>(String("accounts"))
            .Field<&Account::id>("id")
            .Attribute<SqlBuild::SqlColumn>(key)
            .Field<&Account::name>("name");
    });
    const Reflection::TypeInfo& t = Reflection::TypeOf<Account>();
    // An assertion that ends the test, because the next line dereferences the pointer.
    ASSERT_NE(t.GetAttribute<SqlBuild::SqlTable>(), nullptr);
    EXPECT_EQ(t.GetAttribute<SqlBuild::SqlTable>()->Name, String("accounts"));
    const auto* column = t.FindMember("id")->GetAttribute<SqlBuild::SqlColumn>();
    ASSERT_NE(column, nullptr);
    EXPECT_TRUE(column->IsPrimaryKey);
    EXPECT_EQ(column->Name, String("account_id"));
    // No Description was set on key, and it reads back as null rather than as empty text.
    EXPECT_TRUE(column->Description.IsNull());
    EXPECT_EQ(t.FindMember("name")->GetAttribute<SqlBuild::SqlColumn>(), nullptr);
}
