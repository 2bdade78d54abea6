/*
 * Checks how Value takes in scalars, enums, structs, strings and shared objects, and on what terms
 * it gives them back. Scalars keep their exact type, structs live in a box that copies share, and
 * references report the type of the object they point to. To throws when the types do not match,
 * while TryGet and As return a null pointer. The fixture registers the sample types before each
 * test because type records, member comparison and enum names depend on that registration.
 */
#include "runtime/reflection/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "runtime/reflection/reflection.h"

using namespace Net;
using namespace Net::Reflection;

namespace {

enum class Color : uint8_t { Red = 1, Green = 2 };

// Has neither operator== nor ToString, so equality falls back to the registered fields and the
// text to the registered type name.
struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

// The counterpart to Point: it brings its own equality and text, and Value uses those instead of
// the fallbacks.
struct Tagged {
    int32_t id = 0;
    bool operator==(const Tagged& o) const { return id == o.id; }
    std::string ToString() const { return "tag" + std::to_string(id); }
};

class Shape : public Object {
public:
    int32_t sides = 0;
};
class Square : public Shape {};

class Named : public Object {
public:
    String name;
    bool Equals(const Object& other) const override {
        // The cast gives null for an object of another class, which then counts as unequal.
        auto* o = dynamic_cast<const Named*>(&other);
        return o != nullptr && o->name == name;
    }
    std::string ToString() const override { return "Named:" + name.str(); }
};

void Register() {
    static std::once_flag once;
    // All tests share one registry that refuses duplicates, so the sample types may be registered
    // only once.
    std::call_once(once, [] {
        auto m = TypeRegistry::Instance().Module("ValueTest");
        m.Enum<Color>("ValueTest.Color").Member(Color::Red, "Red").Member(Color::Green, "Green");
        m.Struct<Point>("ValueTest.Point").Field<&Point::x>("x").Field<&Point::y>("y");
        m.Struct<Tagged>("ValueTest.Tagged").Field<&Tagged::id>("id");
        m.Class<Shape>("ValueTest.Shape").Field<&Shape::sides>("sides");
        m.Class<Square>("ValueTest.Square").Base<Shape>();
        m.Class<Named>("ValueTest.Named");
    });
}

class ValueTest : public ::testing::Test {
protected:
    void SetUp() override { Register(); }
};

}  // namespace

TEST_F(ValueTest, ScalarsKeepTheirExactType) {
    EXPECT_EQ(Value(int32_t{5}).Type(), &TypeOf<int32_t>());
    EXPECT_EQ(Value(5).Type(), &TypeOf<int32_t>());
    EXPECT_EQ(Value(1.0).Type(), &TypeOf<double>());
    EXPECT_EQ(Value(1.0f).Type(), &TypeOf<float>());
    EXPECT_EQ(Value(int64_t{-3}).To<int64_t>(), -3);
    EXPECT_EQ(Value(uint8_t{200}).To<uint8_t>(), 200);
    EXPECT_EQ(Value(u'字').To<char16_t>(), u'字');
    EXPECT_EQ(Value(true).To<bool>(), true);
    const DateTime when(2024, 2, 29, 13, 5, 7);
    EXPECT_EQ(Value(when).To<DateTime>(), when);
    const Decimal d = Decimal::FromInt64(-42);
    EXPECT_EQ(Value(d).To<Decimal>(), d);
    EXPECT_EQ(Value(DateTimeOffset::Create(when.Ticks(), 90)).To<DateTimeOffset>().offsetMinutes, 90);

    // Exact: no widening, no sign change, no float/double mix.
    EXPECT_THROW(Value(5).To<int64_t>(), InvalidCastException);
    EXPECT_THROW(Value(5).To<uint32_t>(), InvalidCastException);
    EXPECT_THROW(Value(1.0f).To<double>(), InvalidCastException);
    EXPECT_THROW(Value(5).To<String>(), InvalidCastException);
    // TryGet applies the same exact-type rule as To but answers with null, which suits callers
    // that only want to test the type.
    EXPECT_EQ(Value(5).TryGet<int64_t>(), nullptr);
    const int32_t raw = 9;
    // Builds a Value from raw bytes and a type known only at run time. Only scalars qualify: a
    // struct or a String is refused whatever size is given.
    EXPECT_EQ(Value::FromScalar(TypeOf<int32_t>(), &raw, sizeof(raw)).To<int32_t>(), 9);
    EXPECT_THROW(Value::FromScalar(TypeOf<Point>(), &raw, sizeof(raw)), ArgumentException);
    EXPECT_THROW(Value::FromScalar(TypeOf<String>(), &raw, sizeof(raw)), ArgumentException);
    ASSERT_NE(Value(5).TryGet<int32_t>(), nullptr);
}

TEST_F(ValueTest, EnumerationsConvertToAndFromTheirUnderlyingType) {
    Value v = Color::Green;
    EXPECT_EQ(v.Type(), &TypeOf<Color>());
    EXPECT_EQ(v.To<Color>(), Color::Green);
    // An enum converts to its exact underlying type and back. Color is based on uint8_t, so
    // int32_t is refused although 2 would fit.
    EXPECT_EQ(v.To<uint8_t>(), 2);
    EXPECT_EQ(Value(uint8_t{1}).To<Color>(), Color::Red);
    EXPECT_THROW(v.To<int32_t>(), InvalidCastException);
    EXPECT_EQ(v.ToString(), "Green");
    // A number without a registered name is still a valid enum value and prints as its digits.
    EXPECT_EQ(Value(static_cast<Color>(9)).ToString(), "9");
}

TEST_F(ValueTest, NullDiffersFromEmptyAndUnboxesByKind) {
    Value null;
    EXPECT_TRUE(null.IsNull());
    // Null handles of different kinds, from a text to a list, all turn into a null Value and not
    // into a typed wrapper around nothing.
    EXPECT_TRUE(Value(String()).IsNull());
    EXPECT_TRUE(Value(static_cast<const char*>(nullptr)).IsNull());
    EXPECT_TRUE(Value(Ref<Shape>()).IsNull());
    EXPECT_TRUE(Value(List<int32_t>()).IsNull());

    Value empty = String("");
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(empty.Type(), &TypeOf<String>());
    EXPECT_TRUE(empty.To<String>().IsNullOrEmpty());
    EXPECT_FALSE(empty.To<String>().IsNull());

    // Null converts to types that have a null state of their own. int32_t, Point and std::string
    // have none, so they throw rather than yield a default.
    EXPECT_TRUE(null.To<String>().IsNull());
    EXPECT_EQ(null.To<Ref<Shape>>(), nullptr);
    EXPECT_TRUE(null.To<List<int32_t>>().IsNull());
    EXPECT_THROW(null.To<int32_t>(), NullReferenceException);
    EXPECT_THROW(null.To<Point>(), NullReferenceException);
    EXPECT_THROW(null.To<std::string>(), NullReferenceException);
    EXPECT_EQ(null.ToString(), "");
    EXPECT_EQ(null.Data(), nullptr);
}

TEST_F(ValueTest, ReferencesReportTheirRunTimeType) {
    Ref<Shape> shape = std::make_shared<Square>();
    Value v = shape;
    // The handle is typed Shape, but the Value reports Square, the class of the object itself.
    EXPECT_EQ(v.Type(), &TypeOf<Square>());
    EXPECT_TRUE(v.IsReference());
    EXPECT_EQ(v.To<Ref<Square>>(), shape);
    // Conversion to a base class is allowed. An unrelated class gives null from As and an
    // exception from To.
    EXPECT_EQ(v.To<Ref<Object>>(), shape);
    EXPECT_EQ(v.As<Named>(), nullptr);
    EXPECT_THROW(v.To<Ref<Named>>(), InvalidCastException);
    EXPECT_THROW(v.To<Point>(), InvalidCastException);
    EXPECT_THROW(Value(5).To<Ref<Shape>>(), InvalidCastException);
    // Neither Shape nor Square overrides ToString, so the text is the registered full name.
    EXPECT_EQ(v.ToString(), "ValueTest.Square");
    EXPECT_EQ(Value::FromObject(shape).Type(), &TypeOf<Square>());
}

TEST_F(ValueTest, StructsAreBoxedAndCopiesShareTheBox) {
    Value a = Point{1, 2};
    EXPECT_TRUE(a.IsBoxed());
    Value b = a;
    // Data points into the box that a and b share, so this write is visible through b too.
    static_cast<Point*>(a.Data())->x = 10;
    EXPECT_EQ(b.To<Point>().x, 10);
    // To returns a copy of the struct: setting y to 99 here leaves the boxed y at 2. Changing the
    // boxed value takes Data or a registered member.
    Point copy = a.To<Point>();
    copy.y = 99;
    EXPECT_EQ(copy.x, 10);
    EXPECT_EQ(a.To<Point>().y, 2);
    EXPECT_EQ(a.TryGet<Point>()->x, 10);
    EXPECT_EQ(a.TryGet<Tagged>(), nullptr);
    EXPECT_THROW(a.To<Tagged>(), InvalidCastException);
    EXPECT_EQ(a.ToString(), "ValueTest.Point");
    EXPECT_EQ(Value(Tagged{4}).ToString(), "tag4");
}

TEST_F(ValueTest, EqualsFollowsTheRuntimeRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        Value a;
        Value b;
        bool equal;
    };
    // Types must match before values are compared, so 1 as int32_t differs from 1 as int64_t, and
    // Color::Red from uint8_t 1, although To would convert that pair. The two decimal forms of 1.5
    // are stored differently but still count as equal.
    const Row rows[] = {
        {Value(), Value(), true},
        {Value(), Value(0), false},
        {Value(1), Value(1), true},
        {Value(1), Value(int64_t{1}), false},  // different types
        {Value(nan), Value(nan), true},
        {Value(0.0), Value(-0.0), true},
        {Value(0.0f), Value(-0.0f), true},
        {Value("a"), Value(std::string("a")), true},
        {Value("a"), Value("b"), false},
        {Value(Point{1, 2}), Value(Point{1, 2}), true},  // members compared
        {Value(Point{1, 2}), Value(Point{1, 3}), false},
        {Value(Tagged{3}), Value(Tagged{3}), true},                                             // operator==
        {Value(Decimal{0x00010000u, 0, 15, 0}), Value(Decimal{0x00020000u, 0, 150, 0}), true},  // 1.5 == 1.50
        {Value(Decimal{0x00010000u, 0, 15, 0}), Value(Decimal::FromInt64(15)), false},
        {Value(Color::Red), Value(uint8_t{1}), false},
        {Value(DBNull()), Value(DBNull()), true},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(Value::Equals(rows[i].a, rows[i].b), rows[i].equal) << "row " << i;
        // The operands are swapped here, so each row also shows that equality gives the same
        // answer in both directions.
        EXPECT_EQ(rows[i].b == rows[i].a, rows[i].equal) << "row " << i;
        // Equal values must have equal hashes or they would be lost as keys. Unequal values may
        // share a hash, so those rows are skipped.
        if (rows[i].equal && !rows[i].a.IsNull()) {
            EXPECT_EQ(rows[i].a.GetHashCode(), rows[i].b.GetHashCode()) << "row " << i;
        }
    }
    auto s1 = std::make_shared<Shape>();
    // Shape does not override Equals, so two Values are equal only when they hold the same object.
    EXPECT_TRUE(Value(s1) == Value(s1));
    EXPECT_FALSE(Value(s1) == Value(std::make_shared<Shape>()));  // identity
    auto n1 = std::make_shared<Named>();
    auto n2 = std::make_shared<Named>();
    n1->name = n2->name = "x";
    EXPECT_TRUE(Value(n1) == Value(n2));  // overridden Equals
    EXPECT_EQ(Value(n1).ToString(), "Named:x");
}

TEST_F(ValueTest, TextFormsOfScalars) {
    struct Row {
        Value v;
        const char* text;
    };
    // Small integers print as numbers and not as characters, while char16_t prints as the
    // character. Large floats use an exponent with a sign, as in 1E+20. A span of minus 90 seconds
    // becomes -00:01:30, with one sign in front of the whole text.
    const Row rows[] = {
        {Value(true), "True"},        {Value(false), "False"},
        {Value(-12), "-12"},          {Value(uint64_t{18446744073709551615u}), "18446744073709551615"},
        {Value(int8_t{-5}), "-5"},    {Value(uint8_t{250}), "250"},
        {Value(1.5f), "1.5"},         {Value(0.1), "0.1"},
        {Value(1e20f), "1E+20"},      {Value(std::numeric_limits<double>::infinity()), "Infinity"},
        {Value(std::nan("")), "NaN"}, {Value(u'A'), "A"},
        {Value(u'é'), "é"},           {Value("text"), "text"},
        {Value(DBNull()), ""},        {Value(TimeSpan{-DateTime::TicksPerSecond * 90}), "-00:01:30"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.v.ToString(), r.text);
}

TEST_F(ValueTest, ValuesConvertImplicitlyIntoObjectArrays) {
    // Each item converts to a Value by its own C++ type, so the literal "two" becomes a String,
    // 3.0f stays a float, and Value() remains a null element that still counts toward the length
    // of 5.
    ObjectArray pars = {1, "two", 3.0f, Value(), Point{1, 1}};
    ASSERT_EQ(pars.Length(), 5);
    EXPECT_EQ(pars[0].Type(), &TypeOf<int32_t>());
    EXPECT_EQ(pars[1].To<String>(), String("two"));
    EXPECT_EQ(pars[2].Type(), &TypeOf<float>());
    EXPECT_TRUE(pars[3].IsNull());
    EXPECT_EQ(pars[4].Type(), &TypeOf<Point>());
    // Value's record is the one named System.Object, so an array of Values takes that name with
    // brackets added.
    EXPECT_EQ(Value(pars).Type()->full_name, "System.Object[]");
}
