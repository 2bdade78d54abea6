// NetConvertBase's text conversions and bit helpers, CollectionConvert and NetConvertHelper.

#include "serialization/model/net_convert_base.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "engine/math_types.h"
#include "serialization/model/collection_convert.h"
#include "serialization/model/model_types.h"
#include "serialization/model/net_convert_helper.h"

namespace {

using Net::String;
using Net::Value;
using Net::Serialize::NetConvertBase;
using Net::Serialize::NetConvertHelper;

class NetConvert : public ::testing::Test {
protected:
    // Registers the model's types before the conversions look them up by name. The bit and buffer
    // tests further down use no type names and run without this fixture.
    static void SetUpTestSuite() { Net::RegisterModelTypes(); }
};

TEST_F(NetConvert, StringToValueByTypeName) {
    EXPECT_EQ(NetConvertBase::StringToValue("System.Int32", "42").To<int32_t>(), 42);
    // With no arguments the result is an Int32 of 0.
    EXPECT_EQ(NetConvertBase::StringToValue().To<int32_t>(), 0);
    // The type can be given as a TypeInfo instead of a name. Spaces round the number are ignored,
    // and a leading plus is accepted, as the next check shows.
    EXPECT_EQ(NetConvertBase::StringToValue(Net::Reflection::TypeOf<int16_t>(), " -7 ").To<int16_t>(), -7);
    EXPECT_EQ(NetConvertBase::StringToValue("System.Byte", "+255").To<uint8_t>(), 255);
    EXPECT_EQ(NetConvertBase::StringToValue("System.UInt64", "18446744073709551615").To<uint64_t>(),
              std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(NetConvertBase::StringToValue("System.Int64", "-9223372036854775808").To<int64_t>(),
              std::numeric_limits<int64_t>::min());
    // A minus sign alone does not rule out an unsigned type: -0 is in range, while -1 overflows in
    // the table of bad texts below.
    EXPECT_EQ(NetConvertBase::StringToValue("System.UInt32", "-0").To<uint32_t>(), 0u);
    EXPECT_TRUE(NetConvertBase::StringToValue("System.Boolean", "tRuE").To<bool>());
    EXPECT_FALSE(NetConvertBase::StringToValue("System.Boolean", " False ").To<bool>());
    // The character takes three bytes in UTF-8 but a single UTF-16 unit, which is what counts for
    // a char16_t.
    EXPECT_EQ(NetConvertBase::StringToValue("System.Char", "中").To<char16_t>(), u'中');
    // Commas between digits are read as group separators, not as a decimal point.
    EXPECT_EQ(NetConvertBase::StringToValue("System.Single", "1,234.5").To<float>(), 1234.5f);
    EXPECT_EQ(NetConvertBase::StringToValue("System.Double", "-2.5e-3").To<double>(), -0.0025);
    EXPECT_TRUE(std::isnan(NetConvertBase::StringToValue("System.Single", "NaN").To<float>()));
    EXPECT_EQ(NetConvertBase::StringToValue("System.Double", "-Infinity").To<double>(),
              -std::numeric_limits<double>::infinity());
    // Floating-point types do not overflow with an exception as the integers do: too large a
    // number becomes infinity, and too small a one becomes 0.
    EXPECT_EQ(NetConvertBase::StringToValue("System.Single", "1e60").To<float>(),
              std::numeric_limits<float>::infinity());
    EXPECT_EQ(NetConvertBase::StringToValue("System.Single", "1e-60").To<float>(), 0.0f);
    // Strings pass through whole, their spaces included, unlike the numeric and Boolean texts.
    EXPECT_EQ(NetConvertBase::StringToValue("System.String", " as is ").To<std::string>(), " as is ");
    // Decimal, dates and the framework's own types have no text conversion.
    EXPECT_TRUE(NetConvertBase::StringToValue("System.Decimal", "1.5").IsNull());
    // A type without a conversion gives a null Value and does not throw; exceptions are kept for
    // bad texts of types that have one.
    EXPECT_TRUE(NetConvertBase::StringToValue("System.DateTime", "2020-01-01").IsNull());
    EXPECT_TRUE(NetConvertBase::StringToValue("Net.Vector3", "(1, 2, 3)").IsNull());
}

TEST_F(NetConvert, BadTextsFailWithTheirKind) {
    const struct {
        const char* type;
        const char* text;
        // True for a well-formed integer outside the type's range, such as 2147483648, one past
        // the largest Int32. False for text that does not have the type's form, such as "1.0" for
        // an Int32, although its value is whole.
        bool overflow;
    } cases[] = {
        {"System.Int32", "4x", false},
        {"System.Int32", "", false},
        {"System.Int32", "1.0", false},
        {"System.Int32", "2147483648", true},
        {"System.Int32", "-2147483649", true},
        {"System.Byte", "256", true},
        {"System.UInt16", "-1", true},
        {"System.SByte", "-129", true},
        {"System.UInt64", "99999999999999999999", true},
        {"System.Boolean", "yes", false},
        {"System.Char", "ab", false},
        {"System.Char", "", false},
        {"System.Single", "1.2.3", false},
        {"System.Single", ",5", false},
        {"System.Double", "1e", false},
        {"System.Double", "0x10", false},
    };
    for (const auto& c : cases) {
        if (c.overflow) {
            EXPECT_THROW(NetConvertBase::StringToValue(c.type, c.text), Net::OverflowException) << c.type << c.text;
        } else {
            EXPECT_THROW(NetConvertBase::StringToValue(c.type, c.text), Net::FormatException) << c.type << c.text;
        }
    }
}

TEST_F(NetConvert, EngineValuesFromTheirPrintedForms) {
    // Spaces inside the brackets and round the commas are skipped.
    const Value v3 = NetConvertBase::StringToValue("Engine.Vector3", "( 0.1 , 0.5 , 1 )");
    ASSERT_FALSE(v3.IsNull());
    EXPECT_TRUE(v3.To<Engine::Vector3>().Equals(Engine::Vector3(0.1f, 0.5f, 1)));
    // The wrong number of components gives null, while a component that is not a number throws, as
    // the last check of this test shows.
    EXPECT_TRUE(NetConvertBase::ToVector2_3_4("Engine.Vector3", "(0.1, 0.5)").IsNull());
    // Doubled brackets are accepted as if there were one pair.
    EXPECT_TRUE(NetConvertBase::ToVector2_3_4("Engine.Vector2", "((1, 2))").To<Engine::Vector2>().Equals({1, 2}));
    EXPECT_TRUE(
        NetConvertBase::ToVector2_3_4("Engine.Vector4", "(1, 2, 3, 4)").To<Engine::Vector4>().Equals({1, 2, 3, 4}));
    EXPECT_TRUE(NetConvertBase::ToQuaternion("Engine.Quaternion", "(0.0, 0.7, 0.0, 0.7)")
                    .To<Engine::Quaternion>()
                    .Equals({0, 0.7f, 0, 0.7f}));
    // The labels before the colons are dropped, leaving the four numbers in the order x, y, width,
    // height.
    EXPECT_TRUE(NetConvertBase::ToRect("Engine.Rect", "(x:0.00, y:1.50, width:1.00, height:2.00)")
                    .To<Engine::Rect>()
                    .Equals({0, 1.5f, 1, 2}));
    EXPECT_TRUE(NetConvertBase::ToColor("Engine.Color", "RGBA(1.000, 0.000, 0.500, 1.000)")
                    .To<Engine::Color>()
                    .Equals({1, 0, 0.5f, 1}));
    // Color32 reads its channels as bytes from 0 to 255, where Color takes floats.
    EXPECT_TRUE(NetConvertBase::ToColor("Engine.Color32", "RGBA(255, 0, 10, 255)").To<Engine::Color32>() ==
                Engine::Color32(255, 0, 10, 255));
    EXPECT_TRUE(NetConvertBase::StringToValue("Engine.Color32", "RGBA(1, 2, 3)").IsNull());
    // Four numbers are not enough: the type name must also be one the converter knows.
    EXPECT_TRUE(NetConvertBase::To_Vector234_Rect_Quaternion_Color("Engine.Matrix4x4", "(1, 2, 3, 4)").IsNull());
    // The count is right, but 1.5 is not a whole byte, so this is a format error and not a null
    // result.
    EXPECT_THROW(NetConvertBase::ToColor("Engine.Color32", "RGBA(1.5, 0, 0, 0)"), Net::FormatException);
    EXPECT_THROW(NetConvertBase::ToVector2_3_4("Engine.Vector2", "(a, 1)"), Net::FormatException);
}

TEST_F(NetConvert, NumbersIgnoreTheProcessLocale) {
    // A null locale argument only asks for the current setting and changes nothing.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because the buffer returned by setlocale may be overwritten by the next
    // call.
    const std::string saved = previous != nullptr ? previous : "C";
    // setlocale returns null and leaves the locale alone when the name is not installed.
    // GTEST_SKIP then returns from the test, so there is nothing to restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no decimal-comma locale installed";
    // Converted while the decimal comma is in force. A parser that followed the locale would stop
    // at the point and read 0.25 as 0.
    const Value rect = NetConvertBase::ToRect("Engine.Rect", "(x:0.25, y:0.50, width:1.00, height:1.00)");
    // The locale belongs to the whole process, so it is put back before the check to keep the
    // later tests unaffected.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_TRUE(rect.To<Engine::Rect>().Equals({0.25f, 0.5f, 1, 1}));
}

TEST(NetConvertBits, PositionsRunFromTheTopBit) {
    // Position p stands for the mask 1 << (8 - p): position 1 is 0x80 and position 8 is 0x01.
    EXPECT_TRUE(NetConvertBase::GetBit(0x80, 1));
    EXPECT_FALSE(NetConvertBase::GetBit(0x80, 2));
    EXPECT_TRUE(NetConvertBase::GetBit(0x01, 8));
    uint8_t data = 0;
    NetConvertBase::SetBit(data, 8, true);
    EXPECT_EQ(data, 0x01);
    NetConvertBase::SetBit(data, 1, true);
    EXPECT_EQ(data, 0x81);
    // Clearing touches its own bit only, so 0x81 becomes 0x80.
    NetConvertBase::SetBit(data, 8, false);
    EXPECT_EQ(data, 0x80);
    // Positions outside 1 to 8 address no bit (the mask falls outside the byte) instead of shifting negatively.
    NetConvertBase::SetBit(data, 0, true);
    NetConvertBase::SetBit(data, 9, true);
    EXPECT_EQ(data, 0x80);
    EXPECT_FALSE(NetConvertBase::GetBit(0xFF, 0));

    // The end position is exclusive: 1 to 4 takes positions 1, 2 and 3, here 1, 0, 1, and leaves
    // them at the top of the result.
    EXPECT_EQ(NetConvertBase::GetByteBits(0b10110000, 1, 4), 0b10100000);
    // The last argument is the position where the copied bits start in the result, so 1, 0, 1 land
    // on positions 5, 6 and 7.
    EXPECT_EQ(NetConvertBase::GetByteBits(0b10110000, 1, 4, 5), 0b00001010);
    // Equal start and end select no bits, which gives 0.
    EXPECT_EQ(NetConvertBase::GetByteBits(0b10110000, 4, 4), 0);
    uint8_t target = 0;
    // Fills positions 2 and 3 of the target from the first bits of the source, 1 and 1. The other
    // target bits are kept.
    NetConvertBase::SetByteBits(target, 2, 4, 0b11000000);
    EXPECT_EQ(target, 0b01100000);
    // The end must be 9 to reach the last bit, as it is exclusive. The final 5 is where reading
    // starts in the source, so its low four bits go to the target's low four.
    NetConvertBase::SetByteBits(target, 5, 9, 0b00001111, 5);
    EXPECT_EQ(target, 0b01101111);
    NetConvertBase::SetByteBits(target, 4, 2, 0xFF);  // startBit not below endBit: nothing
    EXPECT_EQ(target, 0b01101111);
}

TEST_F(NetConvert, CollectionConvertAddsInOrder) {
    const Net::Serialize::CollectionConvert<int32_t> toInts;
    // set is a handle, and the Value made from it refers to the same collection. What Convert adds
    // is therefore visible here.
    const Net::HashSet<int32_t> set = Net::HashSet<int32_t>::New();
    // Four items go in, and the set drops the second 3.
    toInts.Convert(Value::From(set), Value::From(Net::List<int32_t>{3, 1, 3, 2}));
    EXPECT_EQ(set.Count(), 3);
    const Net::List<int32_t> list = Net::List<int32_t>::New();
    // Source and target need not be the same kind of collection; an array can fill a list.
    toInts.Convert(Value::From(list), Value::From(Net::Array<int32_t>{5, 6}));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1], 6);
    // Another element type: left untouched; an item of another type: invalid cast.
    const Net::List<String> texts = Net::List<String>::New();
    toInts.Convert(Value::From(texts), Value::From(Net::Array<int32_t>{5}));
    EXPECT_EQ(texts.Count(), 0);
    EXPECT_THROW(Net::Serialize::CollectionConvert<String>().Convert(Value::From(texts),
                                                                     Value::From(Net::ObjectArray{Value(1)})),
                 Net::InvalidCastException);
    // A null item is allowed for strings and arrives as a null String.
    Net::Serialize::CollectionConvert<String>().Convert(Value::From(texts),
                                                        Value::From(Net::ObjectArray{Value("a"), Value()}));
    // Exactly two items also shows that the failed call above added nothing.
    ASSERT_EQ(texts.Count(), 2);
    EXPECT_TRUE(texts[1].IsNull());
    // The base class's Convert adds nothing, so the list keeps its two items.
    Net::Serialize::CollectionConvertBase().Convert(Value::From(list), Value::From(Net::Array<int32_t>{9}));
    EXPECT_EQ(list.Count(), 2);
}

TEST(NetConvertHelper, StringsAndCounts) {
    // Filled with 0xAA so that the zero bytes checked below must have been written and are not
    // left over from the start.
    std::vector<uint8_t> buffer(64, 0xAA);
    int32_t offset = 0;
    NetConvertHelper::Write(buffer, offset, String());
    // A null string takes just the two-byte count of 0, the same bytes as an empty one.
    EXPECT_EQ(offset, 2);
    NetConvertHelper::Write(buffer, offset, String(""));
    EXPECT_EQ(offset, 4);
    NetConvertHelper::Write(buffer, offset, String("héllo"));
    // The count is in UTF-8 bytes, not characters: é takes two, so the five letters make 6 bytes.
    EXPECT_EQ(offset, 4 + 2 + 6);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[4], 6);  // 16-bit byte count, little-endian
    EXPECT_EQ(buffer[5], 0);

    int32_t read = 0;
    // Null was written here, yet an empty string comes back. The format cannot tell the two apart,
    // so a caller that needs the difference must send it separately.
    EXPECT_EQ(NetConvertHelper::Read(buffer, read).str(), "");
    EXPECT_FALSE(NetConvertHelper::Read(buffer, read).IsNull());
    EXPECT_EQ(NetConvertHelper::Read(buffer, read).str(), "héllo");
    // Equal offsets mean the reader consumed exactly what the writer produced.
    EXPECT_EQ(read, offset);

    // Empty and null arrays both write the count 0, which reads back as null.
    offset = 0;
    NetConvertHelper::WriteArray(buffer, offset, Net::Array<String>::New(0));
    NetConvertHelper::WriteArray(buffer, offset, Net::Array<String>());
    // The null item in the middle is written as a count of 0 and comes back as "", so it keeps its
    // place in the array.
    NetConvertHelper::WriteArray(buffer, offset, Net::Array<String>{"a", String(), "bc"});
    NetConvertHelper::WriteCollection(buffer, offset, std::vector<std::string>{"x", "y"});
    read = 0;
    EXPECT_TRUE(NetConvertHelper::ReadArray(buffer, read).IsNull());
    EXPECT_TRUE(NetConvertHelper::ReadArray(buffer, read).IsNull());
    const Net::Array<String> three = NetConvertHelper::ReadArray(buffer, read);
    ASSERT_EQ(three.Length(), 3);
    EXPECT_EQ(three[1].str(), "");
    EXPECT_EQ(three[2].str(), "bc");
    // Written from a std::vector and read into a Net::List: the bytes depend on the items, not on
    // the container.
    const auto list = NetConvertHelper::ReadCollection<Net::List<String>>(buffer, read);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1].str(), "y");
    EXPECT_EQ(read, offset);
}

TEST(NetConvertHelper, FixedSizeValuesRoundTrip) {
    std::vector<uint8_t> buffer(64);
    int32_t offset = 0;
    // The C++ type decides how many bytes are written, so the literal is given as int32_t
    // explicitly.
    NetConvertHelper::Write(buffer, offset, int32_t{-2});
    NetConvertHelper::Write(buffer, offset, 1.5);
    NetConvertHelper::WriteArray(buffer, offset, Net::Array<uint16_t>{1, 65535});
    NetConvertHelper::WriteCollection(buffer, offset, std::vector<float>{0.5f, -1});
    // 4 for the int32_t, 8 for the double, then each array as a two-byte count and its items: 2 +
    // 2 x 2 and 2 + 2 x 4, 28 in all.
    EXPECT_EQ(offset, 4 + 8 + 2 + 4 + 2 + 8);
    int32_t read = 0;
    // No type marks are stored, as the byte total above shows, so reads must name the same types
    // in the same order as the writes.
    EXPECT_EQ(NetConvertHelper::Read<int32_t>(buffer, read), -2);
    EXPECT_EQ(NetConvertHelper::Read<double>(buffer, read), 1.5);
    const auto shorts = NetConvertHelper::ReadArray<uint16_t>(buffer, read);
    ASSERT_EQ(shorts.Length(), 2);
    EXPECT_EQ(shorts[1], 65535);
    const auto floats = NetConvertHelper::ReadCollection<std::vector<float>>(buffer, read);
    EXPECT_EQ(floats, (std::vector<float>{0.5f, -1}));
    EXPECT_EQ(read, offset);
}

TEST(NetConvertHelper, ChecksEveryAccess) {
    std::vector<uint8_t> small(5);
    int32_t offset = 0;
    // Two bytes of count and seven of text need 9, but the buffer has 5.
    EXPECT_THROW(NetConvertHelper::Write(small, offset, String("toolong")), Net::IndexOutOfRangeException);
    // A failed access leaves the offset where it was, so the caller's position still holds after
    // the exception.
    EXPECT_EQ(offset, 0);
    offset = 4;
    // Only one byte is left at offset 4, and an int32_t needs four.
    EXPECT_THROW(NetConvertHelper::Write(small, offset, int32_t{1}), Net::IndexOutOfRangeException);
    EXPECT_EQ(offset, 4);
    // A negative offset is refused too, before it can index in front of the buffer.
    offset = -1;
    EXPECT_THROW(NetConvertHelper::Read<uint8_t>(small, offset), Net::IndexOutOfRangeException);

    // A count beyond the bytes present is refused before anything is allocated.
    std::vector<uint8_t> lying = {0xFF, 0xFF, 1, 0};
    int32_t read = 0;
    EXPECT_THROW(NetConvertHelper::ReadArray(lying, read), Net::IndexOutOfRangeException);
    EXPECT_EQ(read, 0);
    // The same bytes read as a string give a length of 65535 and meet the same bounds check.
    EXPECT_THROW(NetConvertHelper::Read(lying, read), Net::IndexOutOfRangeException);
    EXPECT_EQ(read, 0);
    EXPECT_THROW(NetConvertHelper::ReadArray<int64_t>(lying, read), Net::IndexOutOfRangeException);

    // 16-bit fields: more than 65535 bytes or items do not fit.
    std::vector<uint8_t> big(200000);
    offset = 0;
    EXPECT_THROW(NetConvertHelper::Write(big, offset, String(std::string(70000, 'a'))),
                 Net::ArgumentOutOfRangeException);
    // For collections the limit applies to the number of items: 70000 is above 65535 even at one
    // byte each.
    EXPECT_THROW(NetConvertHelper::WriteCollection(big, offset, std::vector<uint8_t>(70000)),
                 Net::ArgumentOutOfRangeException);
    EXPECT_EQ(offset, 0);
}

}  // namespace
