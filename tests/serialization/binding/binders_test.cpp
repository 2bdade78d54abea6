// The binders' ids and records: the bytes each one writes, what a reader makes of them, and how the readers refuse
// records that are cut short or claim more than they hold.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "buffers/buffer_pool.h"
#include "runtime/assembly_helper.h"
#include "serialization/binding/binding_extension.h"
#include "serialization/binding/binding_type.h"
#include "serialization/binding/enum_binders.h"
#include "serialization/binding/primitive_binders.h"
#include "serialization/binding/struct_binders.h"
#include "tests/serialization/binding/binder_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Net::ByteArray;
using Net::String;
using Net::Vector3;
using Net::Share::Operation;
using Net::Share::OperationList;
using Net::System::BufferPool;
using Net::System::SegmentRef;

// GoogleTest runs the suite setup once, before the first test, so a test run alone through a
// filter still finds the binders registered for lookup by name.
class Binders : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Net::Serialize::RegisterBinders(); }
};

using BinderBytes::Over;
using BinderBytes::ReadBack;
using BinderBytes::Written;

// Joins byte runs in the order given. A braced {0x80} is a vector holding that one byte, not 128
// zeros, because a braced list prefers the initializer-list constructor.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A varint carries seven bits a byte, lowest group first, with the top bit set on all but the
// last. The pattern 0x3F800000 gives three groups of 0, then 0x7C and 0x03.
const Bytes One = {0x80, 0x80, 0x80, 0xFC, 0x03};       // 1.0f as the varint of its bit pattern
const Bytes PointOne = {0xCD, 0x99, 0xB3, 0xEE, 0x03};  // 0.1f
const Bytes QuietNaN = {0x80, 0x80, 0x80, 0xFE, 0x07};  // 0x7FC00000

// Derives the expected names and ids from two tables, then creates the binders through the type
// registry and asks them for their ids. A renumbered binder fails here even if its own writer and
// reader still agree.
TEST_F(Binders, EveryNamedBinderHasItsId) {
    struct Case {
        std::string name;
        uint16_t id;
    };
    std::vector<Case> cases;
    // A name's position fixes its three ids: Int32 stands at 6, so its binder is 7, its array
    // binder 27 and its list binder 47. The nullptr holds place 16, without which DateTimeOffset
    // and DBNull would be expected one too low.
    const char* primitives[] = {"Byte",     "SByte",    "Boolean", "Int16",          "UInt16", "Char",   "Int32",
                                "UInt32",   "Single",   "Int64",   "UInt64",         "Double", "String", "Decimal",
                                "DateTime", "TimeSpan", nullptr,   "DateTimeOffset", "DBNull"};
    for (uint16_t i = 0; i < 19; ++i) {
        if (primitives[i] == nullptr) continue;  // 17 is not assigned
        const std::string n = std::string("System") + primitives[i];
        cases.push_back({n + "Bind", uint16_t(i + 1)});
        cases.push_back({n + "ArrayBind", uint16_t(i + 21)});
        cases.push_back({"SystemCollectionsGenericList" + n + "Bind", uint16_t(i + 41)});
    }
    // Ids run in threes from 100: NetVector3 at position 3 gets 109 for the value, 110 for the
    // array and 111 for the list.
    const char* structs[] = {"NetVector2",           "EngineVector2", "EngineVector2Int",
                             "NetVector3",           "EngineVector3", "EngineVector3Int",
                             "NetVector4",           "EngineVector4", "NetQuaternion",
                             "EngineQuaternion",     "NetRect",       "EngineRect",
                             "EngineRectInt",        "NetColor",      "NetColor32",
                             "EngineColor",          "EngineColor32", "NetShareOperation",
                             "NetShareOperationList"};
    for (uint16_t i = 0; i < 19; ++i) {
        const std::string n = structs[i];
        cases.push_back({n + "Bind", uint16_t(100 + 3 * i)});
        cases.push_back({n + "ArrayBind", uint16_t(101 + 3 * i)});
        cases.push_back({"SystemCollectionsGenericList" + n + "Bind", uint16_t(102 + 3 * i)});
    }
    ASSERT_EQ(cases.size(), 111u);
    for (const Case& c : cases) {
        const auto* type = Net::Helper::AssemblyHelper::GetTypeNotOptimized("Binding." + c.name);
        ASSERT_NE(type, nullptr) << c.name;
        ASSERT_NE(type->factory, nullptr) << c.name;
        auto binder = std::dynamic_pointer_cast<Net::Serialize::ISerialize>(type->factory());
        ASSERT_NE(binder, nullptr) << c.name;
        EXPECT_EQ(binder->HashCode(), c.id) << c.name;
    }
    // Enum binders are templates over the enum type, so they are created directly. Their ids 20,
    // 40 and 60 close the three blocks of primitive ids.
    enum class Mode : int32_t { Off, On };
    EXPECT_EQ(Binding::SystemEnumBind<Mode>().HashCode(), 20);
    EXPECT_EQ(Binding::SystemEnumArrayBind<Mode>().HashCode(), 40);
    EXPECT_EQ(Binding::SystemCollectionsGenericListSystemEnumBind<Mode>().HashCode(), 60);
}

// Pins the byte format itself. A struct record opens with a mask whose highest bit stands for the
// first member, followed by the values of the members whose bit is set; a member equal to zero
// leaves its bit clear and costs no further bytes.
TEST_F(Binders, WorkedRecords) {
    using namespace Binding;
    Operation op15;
    op15.cmd = 1;
    op15.identity = 5;
    // Vectors.
    EXPECT_EQ(Written<NetVector3Bind>(Vector3(1, 0, 0)), Cat({{0x80}, One}));
    EXPECT_EQ(Written<NetVector3Bind>(Vector3(0, 0, 0)), Bytes{0x00});
    // Negative zero compares equal to zero and is left out, so its sign does not survive the trip.
    // NaN in the next case is unequal to zero and is therefore written.
    EXPECT_EQ(Written<NetVector3Bind>(Vector3(-0.0f, 0, -0.0f)), Bytes{0x00});
    EXPECT_EQ(Written<NetVector3Bind>(Vector3(0, NAN, 0)), Cat({{0x40}, QuietNaN}));
    EXPECT_EQ(Written<NetQuaternionBind>(Net::Quaternion(0, 0, 0, 1)), Cat({{0x10}, One}));
    EXPECT_EQ(Written<EngineVector3IntBind>(Engine::Vector3Int(0, 3, 0)), (Bytes{0x40, 0x03}));
    EXPECT_EQ(Written<NetRectBind>(Net::Rect(0, 0, 1, 0)), Cat({{0x20}, One}));
    // Mask 0x90 marks the first and fourth members. Byte channels go out raw: as a varint, 255
    // would take the two bytes FF 01.
    EXPECT_EQ(Written<NetColor32Bind>(Net::Color32(255, 0, 0, 255)), (Bytes{0x90, 0xFF, 0xFF}));
    EXPECT_EQ(Written<EngineColorBind>(Engine::Color(0, 0, 0, 1)), Cat({{0x10}, One}));
    // Operations: two mask bytes, then the present members in order.
    EXPECT_EQ(Written<NetShareOperationBind>(Operation()), (Bytes{0x00, 0x00}));
    EXPECT_EQ(Written<NetShareOperationBind>(op15), (Bytes{0x81, 0x00, 0x01, 0x05}));
    Operation small;
    small.position = Vector3(0.1f, 0, 0);  // near zero, but not zero: written
    // A nested struct brings its own mask: 08 00 says the operation has a position, and 80 says
    // that position has just its x.
    EXPECT_EQ(Written<NetShareOperationBind>(small), Cat({{0x08, 0x00, 0x80}, PointOne}));
    Operation negativeZero;
    negativeZero.direction = Vector3(-0.0f, 0, 0);
    EXPECT_EQ(Written<NetShareOperationBind>(negativeZero), (Bytes{0x00, 0x00}));
    Operation emptyName;
    emptyName.name = String("");
    EXPECT_EQ(Written<NetShareOperationBind>(emptyName), (Bytes{0x00, 0x00}));
    Operation emptyBuffer;
    emptyBuffer.buffer = ByteArray::New(0);
    // Unlike an empty name, an empty buffer that is not null sets its bit and writes length 0, so
    // the receiver can tell it from a null one.
    EXPECT_EQ(Written<NetShareOperationBind>(emptyBuffer), (Bytes{0x00, 0x04, 0x00}));
    Operation last;
    last.name2 = String("ab");
    last.index3 = -1;
    // index3 owns bit 0x08 of the second mask byte and name2 bit 0x01, so the number precedes the
    // text whatever order the members were assigned in. A negative int is taken as 32 unsigned
    // bits, which makes -1 five bytes long.
    EXPECT_EQ(Written<NetShareOperationBind>(last), (Bytes{0x00, 0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x02, 'a', 'b'}));
    // Operation lists.
    EXPECT_EQ(Written<NetShareOperationListBind>(OperationList(3, Net::Array<Operation>{op15})),
              (Bytes{0xC0, 0x03, 0x01, 0x81, 0x00, 0x01, 0x05}));
    EXPECT_EQ(Written<NetShareOperationListBind>(OperationList(0, Net::Array<Operation>::New(0))), (Bytes{0x40, 0x00}));
    EXPECT_EQ(Written<NetShareOperationListBind>(OperationList()), Bytes{0x00});
    // Primitives and the null marker.
    EXPECT_EQ(Written<SystemInt32Bind>(5), Bytes{0x05});
    EXPECT_EQ(Written<SystemInt32Bind>(-1), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    EXPECT_EQ(Written<SystemStringBind>(String()), Bytes{0x00});
    EXPECT_EQ(Written<SystemInt32ArrayBind>(Net::Array<int32_t>{1, 2}), (Bytes{0x02, 0x01, 0x02}));
    EXPECT_EQ(Written<SystemCollectionsGenericListSystemStringBind>(Net::List<String>{String("a"), String()}),
              (Bytes{0x02, 0x01, 'a', 0x00}));
    EXPECT_EQ(Written<SystemByteArrayBind>(Net::Array<uint8_t>{7, 8}), (Bytes{0x02, 0x07, 0x08}));
    EXPECT_EQ(Written<SystemDBNullBind>(Net::DBNull()), Bytes{});
    EXPECT_EQ(Written<SystemDBNullArrayBind>(Net::Array<Net::DBNull>()), Bytes{});
    // An enum travels as its numeric value in a varint, so 200 needs C8 01 although the enum's own
    // type is one byte wide. There is no mask, so the zero value still costs a byte.
    enum class Mode : uint8_t { Off = 0, High = 200 };
    EXPECT_EQ(Written<SystemEnumBind<Mode>>(Mode::Off), Bytes{0x00});
    EXPECT_EQ(Written<SystemEnumBind<Mode>>(Mode::High), (Bytes{0xC8, 0x01}));
    EXPECT_EQ(Written<SystemEnumArrayBind<Mode>>(Net::Array<Mode>{Mode::High}), (Bytes{0x01, 0xC8, 0x01}));
}

// Feeds hand-written bytes to the readers, so a mistake shared by writer and reader cannot hide.
// Floats can be compared exactly because their bit pattern travels unchanged.
TEST_F(Binders, ReadersGiveBackWhatTheRecordHolds) {
    using namespace Binding;
    EXPECT_TRUE(ReadBack<NetVector3Bind>(Cat({{0x80}, One})).Equals(Vector3(1, 0, 0)));
    EXPECT_TRUE(ReadBack<NetVector3Bind>({0x00}).Equals(Vector3(0, 0, 0)));
    EXPECT_TRUE(std::isnan(ReadBack<NetVector3Bind>(Cat({{0x40}, QuietNaN})).y));
    const Net::Rect r = ReadBack<NetRectBind>(Cat({{0x20}, One}));
    EXPECT_EQ(r.width(), 1.0f);
    EXPECT_EQ(r.x(), 0.0f);
    // The tolerant writers of other ends leave near-zero vectors out; both forms read.
    const Operation written = ReadBack<NetShareOperationBind>(Cat({{0x08, 0x00, 0x80}, PointOne}));
    EXPECT_EQ(written.position.x, 0.1f);
    EXPECT_TRUE(ReadBack<NetShareOperationBind>({0x00, 0x00}).position.Equals(Vector3()));
    const Operation buffer = ReadBack<NetShareOperationBind>({0x00, 0x04, 0x00});
    ASSERT_FALSE(buffer.buffer.IsNull());
    EXPECT_EQ(buffer.buffer.Length(), 0);
    EXPECT_TRUE(ReadBack<NetShareOperationBind>({0x00, 0x00}).name.IsNull());
    const OperationList empty = ReadBack<NetShareOperationListBind>({0x40, 0x00});
    ASSERT_FALSE(empty.operations.IsNull());
    EXPECT_EQ(empty.operations.Length(), 0);
    EXPECT_TRUE(ReadBack<NetShareOperationListBind>({0x00}).operations.IsNull());
    EXPECT_EQ(ReadBack<SystemStringBind>({0x00}), String(""));
    EXPECT_EQ(ReadBack<SystemInt32Bind>({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), -1);
    enum class Mode : uint8_t { Off = 0, High = 200 };
    EXPECT_EQ(ReadBack<SystemEnumBind<Mode>>({0xC8, 0x01}), Mode::High);
    EXPECT_TRUE(SystemDBNullBind().ReadValue(*Over({})).IsNull());
    EXPECT_TRUE(SystemCollectionsGenericListSystemDBNullBind().ReadValue(*Over({})).IsNull());
}

// ReadInto merges: members whose bit is clear keep what the receiver had. With x alone in the
// record, (5, 6, 7) becomes (1, 6, 7).
TEST_F(Binders, ReadIntoChangesOnlyThePresentMembers) {
    Vector3 v(5, 6, 7);
    Binding::NetVector3Bind::ReadInto(v, *Over(Cat({{0x80}, One})));
    EXPECT_TRUE(v.Equals(Vector3(1, 6, 7)));

    Operation op;
    op.name = String("kept");
    op.position = Vector3(9, 9, 9);
    op.identity = 3;
    // identity 5 and a position record holding only x: the whole position is replaced, name stays.
    Binding::NetShareOperationBind::ReadInto(op, *Over(Cat({{0x09, 0x00, 0x80}, One, {0x05}})));
    EXPECT_EQ(op.name, String("kept"));
    // The merge works on the operation's own members and does not reach into nested ones: y and z,
    // missing from the position record, become 0 and do not stay 9.
    EXPECT_TRUE(op.position.Equals(Vector3(1, 0, 0)));
    EXPECT_EQ(op.identity, 5);
    // An empty name is not written: a fresh read gives null, a merge keeps the receiver's.
    Operation sent;
    sent.name = String("");
    const Bytes bytes = Written<Binding::NetShareOperationBind>(sent);
    EXPECT_TRUE(Binding::NetShareOperationBind::ReadS(*Over(bytes)).name.IsNull());
    Binding::NetShareOperationBind::ReadInto(op, *Over(bytes));
    EXPECT_EQ(op.name, String("kept"));
}

// A record of nine members needs a second mask byte; eight fit in one.
struct Nine {
    int32_t m[9] = {};
    int32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, i = 0;
};
using Binding::Field;
using Binding::IntCodec;
using EightRecord =
    Binding::StructRecord<Nine, Field<&Nine::a, IntCodec>, Field<&Nine::b, IntCodec>, Field<&Nine::c, IntCodec>,
                          Field<&Nine::d, IntCodec>, Field<&Nine::e, IntCodec>, Field<&Nine::f, IntCodec>,
                          Field<&Nine::g, IntCodec>, Field<&Nine::h, IntCodec>>;
using NineRecord =
    Binding::StructRecord<Nine, Field<&Nine::a, IntCodec>, Field<&Nine::b, IntCodec>, Field<&Nine::c, IntCodec>,
                          Field<&Nine::d, IntCodec>, Field<&Nine::e, IntCodec>, Field<&Nine::f, IntCodec>,
                          Field<&Nine::g, IntCodec>, Field<&Nine::h, IntCodec>, Field<&Nine::i, IntCodec>>;

// h is the eighth member and takes the lowest bit of the first mask byte; i is the ninth and takes
// the highest bit of the second. Both mask bytes go out even for an empty record, so the mask's
// size depends on the type alone.
TEST_F(Binders, MaskSizeFollowsTheMemberCount) {
    Nine v;
    v.h = 1;
    v.i = 2;
    EXPECT_EQ(Written<EightRecord>(v), (Bytes{0x01, 0x01}));
    EXPECT_EQ(Written<NineRecord>(v), (Bytes{0x01, 0x80, 0x01, 0x02}));
    EXPECT_EQ(Written<NineRecord>(Nine()), (Bytes{0x00, 0x00}));
    const Nine back = ReadBack<NineRecord>({0x01, 0x80, 0x01, 0x02});
    EXPECT_EQ(back.h, 1);
    EXPECT_EQ(back.i, 2);
}

// A type whose own defaults are not zero: a sent 0 must still arrive as 0.
struct Hero {
    int32_t hp = 100;
    Net::String name = Net::String("nobody");
    // Starts as negative zero so the test can tell a member that was reset to plain zero from one
    // left at its default; the two compare equal and differ in the sign bit.
    float speed = -0.0f;
};
using HeroRecord = Binding::StructRecord<Hero, Field<&Hero::hp, IntCodec>, Field<&Hero::name, Binding::StringCodec>,
                                         Field<&Hero::speed, Binding::FloatCodec>>;
struct HeroBind : HeroRecord {};

// hp is 0 and name is null, so both are left out and the mask 0x20 announces speed alone. A fresh
// read must then yield 0 and null, not the type's own 100 and "nobody", or the receiver would see
// values never sent.
TEST_F(Binders, AFreshReadGivesLeftOutMembersTheirZero) {
    Hero sent;
    sent.hp = 0;
    sent.name = Net::String();
    sent.speed = 2.5f;
    const Bytes bytes = Written<HeroRecord>(sent);
    EXPECT_EQ(bytes, Cat({{0x20}, {0x80, 0x80, 0x80, 0x81, 0x04}}));
    const Hero fresh = ReadBack<HeroRecord>(bytes);
    EXPECT_EQ(fresh.hp, 0);
    EXPECT_TRUE(fresh.name.IsNull());
    EXPECT_EQ(fresh.speed, 2.5f);
    // Elements of arrays and lists are fresh reads too.
    const auto many = Binding::StructArrayImpl<HeroBind>::ReadS(*Over(Cat({{0x02}, bytes, {0x00}})));
    // The array record holds count 2, the record sent above and a lone empty mask. Neither element
    // carries hp, and both must read 0 even though a default-built Hero has 100.
    EXPECT_EQ(many[0].hp, 0);
    EXPECT_EQ(many[1].hp, 0);
    EXPECT_EQ(std::signbit(many[1].speed), false);  // a negative zero default reads back as the zero
    // A merge keeps what the receiver holds.
    Hero kept;
    HeroRecord::ReadInto(kept, *Over(bytes));
    // hp keeps 100 though the sender held 0: a left-out member looks the same as an untouched one,
    // so a merge cannot carry a change to zero.
    EXPECT_EQ(kept.hp, 100);
    EXPECT_EQ(kept.name, Net::String("nobody"));
}

TEST_F(Binders, CutAndHostileRecordsAreErrors) {
    using namespace Binding;
    Operation full;
    full.cmd = 109;
    full.name = String("player");
    full.position = Vector3(1, 2, 3);
    full.rotation = Net::Quaternion(0, 0, 0, 1);
    full.identity = 10001;
    full.buffer = ByteArray{1, 2, 3};
    full.name2 = String("x");
    const Bytes record = Written<NetShareOperationListBind>(OperationList(7, Net::Array<Operation>{full, full}));
    // Every proper prefix of a record fails; none reads past its bytes.
    for (size_t n = 0; n < record.size(); ++n) {
        const Bytes cut(record.begin(), record.begin() + n);
        EXPECT_THROW(NetShareOperationListBind::ReadS(*Over(cut)), Net::Exception) << n;
    }
    // Counts: negative, and more records than the bytes could hold, fail before anything is allocated.
    const std::vector<Bytes> hostile = {
        {0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},  // operations count -1
        {0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0x07},  // 2^31 - 1 operations
        {0x40, 0x03, 0x00, 0x00, 0x00, 0x00},  // three operations, bytes for two
        {0x00, 0x04, 0xFF, 0xFF, 0xFF, 0x7F},  // a buffer of 268435455 bytes
    };
    // A count of -1 and a count too large for the remaining bytes raise different exceptions. The
    // third record claims three operations, which need at least two mask bytes each, so six, while
    // four remain.
    EXPECT_THROW(NetShareOperationListBind::ReadS(*Over(hostile[0])), Net::ArgumentException);
    EXPECT_THROW(NetShareOperationListBind::ReadS(*Over(hostile[1])), Net::IndexOutOfRangeException);
    EXPECT_THROW(NetShareOperationListBind::ReadS(*Over(hostile[2])), Net::IndexOutOfRangeException);
    EXPECT_THROW(NetShareOperationBind::ReadS(*Over(hostile[3])), Net::IndexOutOfRangeException);
    enum class Mode : int32_t { Off };
    EXPECT_THROW(SystemEnumArrayBind<Mode>::ReadS(*Over({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})), Net::ArgumentException);
    EXPECT_THROW(SystemCollectionsGenericListNetVector3Bind::ReadS(*Over({0x05, 0x00})), Net::IndexOutOfRangeException);
}

// With room for the largest record a value could take, a record goes out in one checked run; with less, member by
// member. Both give the same bytes, and a record that does not fit fails where the bytes run out.
TEST_F(Binders, RecordsNearTheEndOfTheBuffer) {
    Operation op(109, 10001, Vector3(1, -2, 0.5f), Net::Quaternion(0.5f, 0.5f, 0.5f, 0.5f));
    op.name = String("a\xff");  // repaired to "a" U+FFFD by the segment's writer
    op.index = 300;
    const Bytes whole = Written<Binding::NetShareOperationBind>(op);
    // The parts are two mask bytes, cmd, name, position, rotation, identity and index. Position is
    // a mask and three five-byte floats, rotation a mask and four; 10001 and 300 need two bytes
    // each. The sum is 49.
    ASSERT_EQ(whole.size(), 2u + 1 + 5 + 16 + 21 + 2 + 2);  // the name is 04 61 EF BF BD
    // Tries buffer sizes from 0 to 109 bytes: 0 to 48 must fail, 49 fits exactly, and the larger
    // ones must still end at 49 with the same bytes.
    for (size_t room = 0; room <= whole.size() + 60; ++room) {
        SegmentRef small = BufferPool::NewSegment(Net::System::Bytes::Allocate(int32_t(room)), 0, 0);
        if (room < whole.size()) {
            EXPECT_THROW(Binding::NetShareOperationBind::WriteS(op, *small), Net::Exception) << room;
            continue;
        }
        Binding::NetShareOperationBind::WriteS(op, *small);
        ASSERT_EQ(small->Position, int32_t(whole.size())) << room;
        EXPECT_EQ(Bytes(small->Buffer.Data(), small->Buffer.Data() + small->Position), whole) << room;
    }
}

TEST_F(Binders, NullCollectionsAndWrongValuesFailBeforeWriting) {
    using namespace Binding;
    // The calls share one segment, so the final position also proves that the failing ones wrote
    // nothing: its single byte is the length 0 of the null string.
    SegmentRef segment = BufferPool::Take();
    EXPECT_THROW(NetShareOperationArrayBind::WriteS(Net::Array<Operation>(), *segment), Net::NullReferenceException);
    EXPECT_THROW(SystemCollectionsGenericListNetVector3Bind::WriteS(Net::List<Vector3>(), *segment),
                 Net::NullReferenceException);
    EXPECT_THROW(SystemInt32ArrayBind::WriteS(Net::Array<int32_t>(), *segment), Net::NullReferenceException);
    // A boxed value is not converted to the binder's type: the float 1.5 does not become an int,
    // and a quaternion is not taken as a vector.
    EXPECT_THROW(SystemInt32Bind().WriteValue(Net::Value(1.5f), *segment), Net::InvalidCastException);
    EXPECT_THROW(NetVector3Bind().WriteValue(Net::Value(Net::Quaternion()), *segment), Net::InvalidCastException);
    EXPECT_THROW(SystemInt32Bind().WriteValue(Net::Value(), *segment), Net::Exception);
    // The string binder takes null as "", the null marker anything.
    SystemStringBind().WriteValue(Net::Value(), *segment);
    SystemDBNullBind().WriteValue(Net::Value(3), *segment);
    EXPECT_EQ(segment->Position, 1);
    BufferPool::Push(segment);
}

TEST_F(Binders, ExtensionMethodsMergeAndLeaveThePositionAfterTheRecord) {
    SegmentRef segment = BindingExtension::SerializeObject(Vector3(1, 0, 0));
    EXPECT_EQ(segment->Position, 6);
    Binding::NetQuaternionBind::WriteS(Net::Quaternion(0, 0, 0, 1), *segment);
    segment->Flush();  // Count covers both records, Position back to 0
    // Passing false keeps the segment for the next read. The first argument receives the merge, so
    // y and z come from it, and the position left at 6 is where the quaternion begins.
    const Vector3 v = BindingExtension::DeserializeObject(Vector3(5, 6, 7), segment, false);
    EXPECT_TRUE(v.Equals(Vector3(1, 6, 7)));
    EXPECT_EQ(segment->Position, 6);
    const Net::Quaternion q = BindingExtension::DeserializeObject(Net::Quaternion(), segment, false);
    EXPECT_TRUE(q.Equals(Net::Quaternion(0, 0, 0, 1)));
    EXPECT_TRUE(BindingExtension::DeserializeObject(Vector3(), Over(Cat({{0x80}, One}))).Equals(Vector3(1, 0, 0)));
    // With isPush the segment goes back, also when the record is cut short.
    segment->Position = segment->Buffer.Length() - 1;
    // The last byte of the buffer becomes a mask that promises x, and no byte is left to hold it.
    // The read has to fail, yet the segment must return to the pool, or a malformed record would
    // cost one.
    segment->Buffer.Data()[segment->Position] = 0x80;
    EXPECT_THROW(BindingExtension::DeserializeObject(Vector3(), segment, true), Net::IndexOutOfRangeException);
    EXPECT_TRUE(segment.get()->IsDespose);  // pooled again
}

}  // namespace
