// NetConvertBinary: its registry, the object body bytes, members left out, collections without index access,
// filters and the object and second call forms.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "buffers/buffer_pool.h"
#include "serialization/model/color.h"
#include "serialization/model/quaternion.h"
#include "serialization/model/rect.h"
#include "tests/protocol/log_capture.h"
#include "tests/serialization/convert_test_types.h"

namespace {

using namespace ConvTest;
using Net::Array;
using Net::List;
using Net::ObjectArray;
using Net::String;
using Net::Value;
using Net::Reflection::TypeOf;
using Net::Reflection::TypeRegistry;
using Net::Serialize::NetConvertBinary;
using Net::Serialize::NetConvertFast;
using Net::Share::FuncData;
using Net::Share::RPCModel;
using Net::System::BufferPool;
using Net::System::Bytes;
using Bytes8 = std::vector<uint8_t>;

// A null array becomes an empty vector, so a failed write can be tested with empty(). The result
// does not tell null from an array of length zero.
Bytes8 V(const Bytes& b) {
    return b.IsNull() ? Bytes8() : Bytes8(b.begin(), b.end());
}

// The body bytes of a value, written without the registration requirement.
Bytes8 Body(const Value& v, bool ignore = true) {
    // The segment is on loan from the pool. Its bytes are copied up to Count, since the storage
    // behind it may be longer, and the copy must be made before Push because a returned segment
    // can be reused.
    const auto segment = NetConvertBinary::SerializeObject(v, false, ignore);
    const Bytes8 out(segment->Buffer.begin(), segment->Buffer.begin() + segment->Count);
    BufferPool::Push(segment);
    return out;
}

// The inverse of Body: no type index is expected in front, and unregistered types are accepted.
// The caller must therefore name the exact type that was written, because the bytes do not carry
// it.
Value ReadBody(const Net::Reflection::TypeInfo& type, const Bytes8& bytes) {
    return NetConvertBinary::DeserializeObject(BufferPool::NewSegment(Bytes::CopyOf(bytes), 0, int32_t(bytes.size())),
                                               type, false, false, true);
}

template <class T>
Ref<T> RoundTrip(const Ref<T>& value) {
    // The type is taken from T and not from the object, so this helper is for values whose
    // run-time type is T itself.
    return ReadBody(TypeOf<T>(), Body(Value::From(value))).template To<Ref<T>>();
}

class NetConvertBinaryTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The tests need the application types in the
    // registry, and the index 79 for ConvTest.Stats depends on the order in which they are
    // registered.
    static void SetUpTestSuite() { Register(); }
};

TEST_F(NetConvertBinaryTest, RegistryIndicesAreFixed) {
    // The index is written into the data in front of each value, so both ends must agree on it.
    // Inserting or moving an entry shifts those that follow and makes data from a peer with the
    // old order unreadable.
    const std::vector<std::pair<uint16_t, std::string>> expected = {
        {0, "System.Int16"},
        {10, "System.String"},
        {15, "System.DBNull"},
        {16, "System.Type"},
        {17, "System.Int16[]"},
        {31, "System.Decimal[]"},
        {32, "System.Collections.Generic.List`1[System.Int16]"},
        {47, "System.Collections.Generic.List`1[System.Int16[]]"},
        {61, "System.Collections.Generic.List`1[System.Decimal[]]"},
        {62, "Net.Vector2"},
        {63, "Net.Vector3"},
        {65, "Net.Quaternion"},
        {69, "Engine.Vector2"},
        {75, "Engine.Color32"},
        {76, "Net.Share.Operation"},
        {77, "Net.Share.Operation[]"},
        {78, "Net.Share.OperationList"},
        {79, "ConvTest.Stats"},  // the first application type
    };
    for (const auto& [index, name] : expected) {
        ASSERT_NE(NetConvertBinary::IndexToType(index), nullptr) << index;
        EXPECT_EQ(NetConvertBinary::IndexToType(index)->full_name, name) << index;
    }
    // The framework's entries fill 0 to 78, which makes 79 and leaves that number as the first
    // free index for the application.
    EXPECT_EQ(NetConvertBinary::BaseTypes().size(), 79u);
    for (uint16_t i = 0; i < NetConvertBinary::RegisteredCount(); ++i)
        EXPECT_EQ(NetConvertFast::GetTypeHash(i), NetConvertBinary::IndexToType(i)) << i;
    // One past the last index answers null instead of throwing, so a reader can test an index it
    // received. The opposite direction, from type to index, throws for an unknown type.
    EXPECT_EQ(NetConvertBinary::IndexToType(uint16_t(NetConvertBinary::RegisteredCount())), nullptr);

    // The filters of the framework's types.
    std::vector<std::string> names;
    // The order of the names matters as much as their number: a member's position decides its bit
    // in the bitmap and the place of its value in the body.
    for (const auto& m : NetConvertBinary::GetMembers(TypeOf<Net::Rect>()))
        names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "width", "height"}));
    EXPECT_EQ(NetConvertBinary::GetMembers(TypeOf<Net::Quaternion>()).size(), 4u);
    EXPECT_EQ(NetConvertBinary::GetMembers(TypeOf<Net::Color>()).size(), 4u);
}

TEST_F(NetConvertBinaryTest, RegistrationErrorsChangeNothing) {
    try {
        NetConvertBinary::AddSerializeType<Stats>();
        FAIL() << "registered twice";
    } catch (const Net::Exception& e) {
        EXPECT_STREQ(e.what(), "已经添加ConvTest.Stats键，不需要添加了!");
    }
    const int32_t count = NetConvertBinary::RegisteredCount();
    try {
        // Index 5 already belongs to the unsigned 64-bit integer. The checks after the failure
        // look at both directions and at the count, since a half-made entry would let a type be
        // written that cannot be read back.
        NetConvertBinary::AddSerializeType(TypeOf<Gadget>(), 5);
        FAIL() << "index 5 taken twice";
    } catch (const Net::Exception& e) {
        EXPECT_STREQ(e.what(), "已经有5键存在!, 添加失败!");
    }
    EXPECT_FALSE(NetConvertBinary::IsRegistered(TypeOf<Gadget>()));
    EXPECT_EQ(NetConvertBinary::RegisteredCount(), count);
    EXPECT_EQ(NetConvertBinary::IndexToType(5), &TypeOf<uint64_t>());
    EXPECT_THROW(NetConvertBinary::TypeToIndex(TypeOf<Gadget>()), Net::KeyNotFoundException);
}

TEST_F(NetConvertBinaryTest, BodyBytes) {
    auto nine = std::make_shared<Nine>();
    // Nine is the smallest number of members that needs a second bitmap byte. Different values
    // show the order in which the members are written.
    nine->a = 1, nine->b = 2, nine->c = 3, nine->d = 4, nine->e = 5, nine->f = 6, nine->g = 7, nine->h = 8, nine->i = 9;
    auto trio = std::make_shared<Trio>();
    auto first = std::make_shared<Base>();
    first->id = 7;
    auto third = std::make_shared<Base>();
    third->name = "a";
    // The null in the middle must keep its place: the item bitmap 0xA0 is 1010 0000, so items one
    // and three follow and the second has no bytes.
    trio->items = List<Ref<Base>>{first, nullptr, third};
    auto holder = std::make_shared<Holder>();
    holder->team = Team::Blue;
    struct Case {
        const char* what;
        Value value;
        Bytes8 bytes;
    };
    // Bits are assigned from the highest down, so 0x80 is the first member and 0x40 the second. A
    // zero number or a null string inside an object clears its bit and adds no bytes. Integers are
    // variable-length with seven bits per byte, low part first: 300 becomes 0xAC 0x02 and 200
    // becomes 0xC8 0x01.
    const std::vector<Case> cases = {
        {"a top-level zero is present", Value(0), {0x80, 0x00}},
        {"a top-level empty string is present", Value(""), {0x80, 0x00}},
        {"a top-level time span carries its ticks", Value::From(Net::TimeSpan{300}), {0x80, 0xAC, 0x02}},
        {"a type without members", Value::From(std::make_shared<Empty>()), {0x00}},
        {"nine members take two bitmap bytes", Value::From(nine), {0xFF, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"an empty string member is present", Value::From(Stats{0, ""}), {0x40, 0x00}},
        {"a null string member is absent", Value::From(Stats{0, String()}), {0x00}},
        // count 3, item bitmap 0xA0, then Base{id 7} and Base{name "a"}
        {"a list with a null middle item", Value::From(trio), {0x80, 0x03, 0xA0, 0x80, 0x07, 0x40, 0x01, 'a'}},
        // where (a struct, always present) and team (200 as a varint) in byte 0, stats in byte 1
        {"an enumeration of 8 bits above 127", Value::From(holder), {0x06, 0x20, 0x00, 0xC8, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        // The expected bytes are used in both directions. A change made alike in the writer and
        // the reader would survive a plain round trip, but it fails here.
        EXPECT_EQ(Body(c.value), c.bytes) << c.what;
        EXPECT_TRUE(SameValue(ReadBody(*c.value.Type(), c.bytes), c.value)) << c.what;
    }
}

TEST_F(NetConvertBinaryTest, AbsentMembersReadBackAsTheirDefaults) {
    // A new Fiver starts with non-default values, such as 5 and "x". The sender sets them to zero
    // or null, so they are left out of the body, and the reader has to clear them instead of
    // keeping what the constructor put there.
    auto sent = std::make_shared<Fiver>();
    sent->value = 0;
    sent->text = String();
    sent->base = nullptr;
    sent->stats = Stats{};
    const auto back = RoundTrip(sent);
    EXPECT_EQ(back->value, 0);
    EXPECT_TRUE(back->text.IsNull());
    EXPECT_EQ(back->base, nullptr);
    EXPECT_EQ(back->stats.level, 0);
    EXPECT_TRUE(back->stats.title.IsNull());
    // Present members still arrive.
    const auto kept = RoundTrip(std::make_shared<Fiver>());
    // An unchanged Fiver sends its starting values as present members. This shows that the
    // clearing above applies only to those left out.
    EXPECT_EQ(kept->value, 5);
    EXPECT_EQ(kept->text, String("x"));
    ASSERT_NE(kept->base, nullptr);
    EXPECT_EQ(kept->stats.title, String("seven"));
}

TEST_F(NetConvertBinaryTest, CollectionsWithoutIndexAccessKeepTheirItems) {
    auto bag = std::make_shared<Bag>();
    bag->set = Net::HashSet<int32_t>{1, 2, 3};
    // Queue order can be seen from the front item: 3 went in first and must be the one that Peek
    // returns after the trip.
    bag->queue = Net::Queue<int32_t>::New();
    for (int32_t v : {3, 4, 5})
        bag->queue->Enqueue(v);
    bag->stack = Net::Stack<String>::New();
    // "b" is pushed last and is on top. Pushing the items back in top-first order would turn the
    // stack over and leave "a" there.
    bag->stack->Push("a");
    bag->stack->Push("b");
    bag->bases = Net::Queue<Ref<Base>>::New();
    bag->bases->Enqueue(std::make_shared<Base>());
    // A null item counts as an item, so the queue must return with two entries and not one.
    bag->bases->Enqueue(nullptr);
    const auto back = RoundTrip(bag);
    EXPECT_TRUE(SameValue(Value::From(back), Value::From(bag)));
    EXPECT_EQ(back->queue->Peek(), 3);
    EXPECT_EQ(back->stack->Peek(), String("b"));  // the top stays on top
    EXPECT_EQ(back->bases->Count(), 2);
}

TEST_F(NetConvertBinaryTest, MemberListsAndFilters) {
    // A member marked NonSerialized is never written.
    auto marked = std::make_shared<Marked>();
    // The skipped member gets a value other than its default, so the 0 read back proves that it
    // did not travel.
    marked->kept = 1;
    marked->skipped = 2;
    const auto back = RoundTrip(marked);
    EXPECT_EQ(back->kept, 1);
    EXPECT_EQ(back->skipped, 0);

    // Registering a type after its first use builds its list anew, so the filters given then apply.
    auto late = std::make_shared<Late>();
    late->a = 1;
    late->b = 2;
    // This first round trip makes the serializer build its member list for Late, without filters.
    // It has to come before the registration, or the test would not show that an existing list is
    // replaced.
    EXPECT_EQ(RoundTrip(late)->b, 2);
    // The second list names members to leave out. The empty first list sets no limit, so a still
    // travels.
    NetConvertBinary::AddSerializeType<Late>({}, {"b"});
    EXPECT_EQ(RoundTrip(late)->a, 1);
    EXPECT_EQ(RoundTrip(late)->b, 0);

    // More members than a body can count.
    EXPECT_THROW(NetConvertBinary::GetMembers(TypeOf<Wide>()), Net::ArgumentException);
    // GetMembers throws for such a type, while SerializeModel catches the failure, logs one error
    // and returns no bytes. The capture must exist before the call to receive that error.
    Net::Testing::LogCapture log;
    EXPECT_TRUE(
        V(NetConvertBinary::SerializeModel(RPCModel::Call(1, "W", ObjectArray{Value::From(std::make_shared<Wide>())})))
            .empty());
    EXPECT_EQ(log.Errors().size(), 1u);
}

TEST_F(NetConvertBinaryTest, UnregisteredNestedTypesNeedIgnore) {
    auto outer = std::make_shared<HasUnlisted>();
    outer->inner = std::make_shared<Unlisted>();
    outer->inner->n = 4;
    // The outer object is the parameter, but the error names the inner type, so the registration
    // check also reaches the types of nested members.
    const RPCModel model = RPCModel::Call(1, "U", ObjectArray{Value::From(outer)});
    Net::Testing::LogCapture log;
    EXPECT_TRUE(V(NetConvertBinary::SerializeModel(model)).empty());
    ASSERT_EQ(log.Errors().size(), 1u);
    EXPECT_NE(log.Errors()[0].find("你没有标记此类[ConvTest.Unlisted]为可序列化!"), std::string::npos);
    // With ignore true (the other serializers' bodies) it travels.
    EXPECT_EQ(RoundTrip(outer)->inner->n, 4);
    // A reader that requires registration refuses the same body.
    const Bytes8 body = Body(Value::From(outer));
    // The last argument is false here, so the check is made on reading too and not only by the
    // sender. The body itself is well formed, as the round trip above shows.
    EXPECT_THROW(
        NetConvertBinary::DeserializeObject(BufferPool::NewSegment(Bytes::CopyOf(body), 0, int32_t(body.size())),
                                            TypeOf<HasUnlisted>(), false, false, false),
        Net::Exception);
}

TEST_F(NetConvertBinaryTest, ObjectFormsAndTheSecondCallFormat) {
    // Serialize(obj) always carries the index of the run-time type.
    auto derived = std::make_shared<Derived>();
    derived->id = 2;
    derived->power = 1;
    const auto segment = NetConvertBinary::Serialize(Value::From(derived));
    ASSERT_TRUE(segment);
    // The index comes from the object and not from a declared type, so the first byte names
    // Derived and the reader needs no type argument.
    EXPECT_EQ(segment->Buffer[0], NetConvertBinary::TypeToIndex(TypeOf<Derived>()));
    // Writing leaves the position behind the data, so it must go back to the start before the
    // segment is read.
    segment->Position = 0;
    const Value back = NetConvertBinary::Deserialize(segment, true);
    EXPECT_TRUE(SameValue(back, Value::From(derived)));
    // A null value has no run-time type to name, so no segment is returned.
    EXPECT_FALSE(NetConvertBinary::Serialize(Value()));

    // recordType: the index read first names the type, a derived one included.
    const auto typed = NetConvertBinary::SerializeObject(Value::From(derived), true, false);
    // The caller asks for Base, but the recorded index leads to a Derived, whose extra member
    // power would be lost if the argument decided.
    const Value again = NetConvertBinary::DeserializeObject(typed, TypeOf<Base>(), true, true, false);
    EXPECT_TRUE(SameValue(again, Value::From(derived)));

    // Name, then index and body of each non-null parameter.
    const Bytes bytes = NetConvertBinary::Serialize("Go", ObjectArray{Value(1), Value(), Value("s")});
    // Length 2 and "Go", then type index 1 with bitmap and value 1, then index 10 for the string
    // with bitmap, length 1 and the letter. Nothing marks the place of the null.
    EXPECT_EQ(V(bytes), (Bytes8{0x02, 'G', 'o', 0x01, 0x80, 0x01, 0x0A, 0x80, 0x01, 's'}));
    const FuncData fd = NetConvertBinary::Deserialize(bytes, 0, bytes.Length());
    EXPECT_FALSE(fd.error);
    EXPECT_EQ(fd.name, String("Go"));
    EXPECT_EQ(fd.hash, 0);
    // Three parameters went in and two come back. The string has moved from position 2 to position
    // 1, so this format does not keep the positions of parameters after a null.
    ASSERT_EQ(fd.pars.Length(), 2);
    EXPECT_EQ(fd.pars[1].To<String>(), String("s"));
}

}  // namespace

namespace {

// A pooled segment that a call took, or was handed with isPush, goes back to the pool on a failure too: a
// segment dropped without its give-back is reported as a leak.
TEST_F(NetConvertBinaryTest, SegmentsGoBackOnFailures) {
    // The switch is shared by the whole process and turns on the leak reports this test looks for.
    // It is turned off again before the checks so that later tests run without it.
    BufferPool::Log = true;
    Net::Testing::LogCapture log;
    // A map keyed by an object cannot be written. The failure comes after the write has begun,
    // when a segment is already taken from the pool.
    auto keyed = std::make_shared<ObjectKeyed>();
    keyed->map = Net::Dictionary<Ref<Base>, int32_t>::New();
    keyed->map->Add(std::make_shared<Base>(), 1);
    EXPECT_TRUE(V(NetConvertBinary::SerializeModel(RPCModel::Call(1, "K", ObjectArray{Value::From(keyed)}))).empty());
    EXPECT_FALSE(NetConvertBinary::Serialize(Value::From(keyed)));
    {
        // The inner block ends the life of this handle before the log is examined, so a report
        // caused by dropping it would already be in the list.
        auto segment = BufferPool::Take();
        segment->Write(uint8_t(0x80));  // a bitmap that promises an int, then nothing
        segment->Count = 1;
        segment->Position = 0;
        // The third argument hands the segment over to the reader, which must give it back even
        // though it throws. The test does not push it itself.
        EXPECT_ANY_THROW(NetConvertBinary::DeserializeObject(segment, TypeOf<int32_t>(), true));
    }
    BufferPool::Log = false;
    for (const std::string& line : log.Errors())
        EXPECT_EQ(line.find("片段内存泄漏"), std::string::npos) << line;
    // Each failed write logs one error, while the failed read reports by throwing and adds none.
    EXPECT_EQ(log.Errors().size(), 2u);  // the two failed writes, nothing else
}

}  // namespace
