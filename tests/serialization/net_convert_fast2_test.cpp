// The binder serializer: its registry (base binders, module registries in sorting order, enumerations), values and
// operation lists, call payloads, and what it does with failures and hostile payloads.

#include "serialization/net_convert_fast2.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serialization/binding/binding_type.h"
#include "serialization/binding/enum_binders.h"
#include "serialization/binding/struct_binders.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Net::ObjectArray;
using Net::String;
using Net::Value;
using Net::Vector3;
using Net::Reflection::TypeInfo;
using Net::Reflection::TypeOf;
using Net::Serialize::NetConvertFast2;
using Net::Share::Operation;
using Net::Share::OperationList;
using Net::Share::RPCModel;
using Net::System::BufferPool;
using Net::System::SegmentRef;

// Two application modules, each with a registry: the first loaded has the higher order.
struct Point {
    int32_t a = 0;
};
struct Pair {
    int32_t x = 0;
};
struct Orphan {  // a data type without a binder
    int32_t x = 0;
};
enum class Team : int32_t { Red, Blue };
enum class Mood : int32_t { Calm, Angry };

// The last template argument is the id the binder is known by: 1001 here and 2001 for PairBind,
// the numbers TypeToIndex returns once the registries are loaded.
class PointBind final
    : public Binding::StructBinder<Binding::StructRecord<Point, Binding::Field<&Point::a, Binding::IntCodec>>, 1001> {};
class PairBind final
    : public Binding::StructBinder<Binding::StructRecord<Pair, Binding::Field<&Pair::x, Binding::IntCodec>>, 2001> {};

bool conflict = false;  // makes the second registry claim Point as well

// Module A is registered first but has the higher sorting order, so its entry has to end up after
// module B's. Load order alone would give the opposite result.
class RegistryA final : public Net::Object, public Net::Serialize::IBindingType {
public:
    int32_t SortingOrder() const override { return 2; }
    const std::vector<Entry>& BindTypes() const override {
        // The list is static because the method returns a reference, which must stay valid after
        // the call.
        static const std::vector<Entry> entries = {{&TypeOf<Point>(), &TypeOf<PointBind>()}};
        return entries;
    }
};
class RegistryB final : public Net::Object, public Net::Serialize::IBindingType {
public:
    int32_t SortingOrder() const override { return 1; }
    const std::vector<Entry>& BindTypes() const override {
        static const std::vector<Entry> plain = {{&TypeOf<Pair>(), &TypeOf<PairBind>()}};
        static const std::vector<Entry> clashing = {{&TypeOf<Pair>(), &TypeOf<PairBind>()},
                                                    {&TypeOf<Point>(), &TypeOf<PointBind>()}};
        // The flag is read on every call, so a later Init can see another list than an earlier one
        // did. Both lists are static, and switching never invalidates a reference already handed
        // out.
        return conflict ? clashing : plain;
    }
};

// Fills the process-wide type registry, so it runs once for the suite. The framework's binders go
// in first, then modules A and B, each with its data types, its binder factories and its own
// registry class.
void RegisterTestModules() {
    auto& registry = Net::Reflection::TypeRegistry::Instance();
    Net::Serialize::RegisterBinders(registry);
    auto a = registry.Module("BinderTestA");
    a.Struct<Point>("Game.Point").Field<&Point::a>("a");
    // Orphan gets reflection data but no binder factory. Error messages can thus print its full
    // name, while every attempt to serialize it has to fail.
    a.Struct<Orphan>("Game.Orphan").Field<&Orphan::x>("x");
    a.Factory<PointBind>("Binding.PointBind");
    a.Factory<RegistryA>("Binding.BindingType");
    Binding::AttachEnumBinders(a.Enum<Team>("Game.Team"));
    Binding::AttachEnumBinders(a.Enum<Mood>("Game.Mood"));
    auto b = registry.Module("BinderTestB");
    b.Struct<Pair>("Game.Pair").Field<&Pair::x>("x");
    b.Factory<PairBind>("Binding.PairBind");
    b.Factory<RegistryB>("Binding.BindingType");
}

// Types are registered once, but Init runs before each test and goes through the module registries
// again. Each test also gets a fresh fixture object, so errors_ starts empty and holds only the
// lines logged during that test.
class Fast2 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterTestModules(); }
    void SetUp() override {
        NetConvertFast2::Init();
        handler_ = Net::Event::NDebug::LogErrorHandle().Add([this](const std::string& l) { errors_.push_back(l); });
    }
    // The handler captures this fixture object, so it must be gone before the object is destroyed;
    // a later log line would otherwise write into a dead vector.
    void TearDown() override { Net::Event::NDebug::LogErrorHandle().Remove(handler_); }

    std::vector<std::string> errors_;
    Net::Event::NDebug::LineHandler handler_;
};

// Wraps a copy of the bytes, so the segment does not depend on the lifetime of the vector passed
// in. Reading starts at 0 and the limit is the vector's size.
SegmentRef Over(const Bytes& bytes) {
    return BufferPool::NewSegment(Net::System::Bytes::CopyOf(bytes), 0, int32_t(bytes.size()));
}

// Copies the result into a std::vector, whose comparison goes by content. An empty vector means
// that serialization failed, since even a call without name, hash or parameters has its leading
// flag byte.
Bytes Payload(const RPCModel& model) {
    const Net::System::Bytes b = NetConvertFast2::SerializeModel(model);
    return Bytes(b.begin(), b.end());
}

// An empty parameter vector still gives an array of length 0, not a null one. A hash of 0 and an
// empty name both stand for "absent" and are left out of the payload.
RPCModel Call(String func, uint16_t hash, std::vector<Value> pars) {
    ObjectArray array = ObjectArray::New(int32_t(pars.size()));
    for (size_t i = 0; i < pars.size(); ++i)
        array[int32_t(i)] = pars[i];
    RPCModel m(1, std::move(func), std::move(array));
    m.methodHash = hash;
    return m;
}

TEST_F(Fast2, RegistryHoldsBaseBindersAndModuleRegistriesInSortingOrder) {
    struct Case {
        const TypeInfo* type;
        uint16_t id;
    };
    const std::vector<Case> cases = {
        {&TypeOf<uint8_t>(), 1},
        {&TypeOf<int32_t>(), 7},
        {&TypeOf<String>(), 13},
        {&TypeOf<Net::DateTimeOffset>(), 18},
        {&TypeOf<Net::DBNull>(), 19},
        {&TypeOf<Net::Array<float>>(), 29},
        {&TypeOf<Net::List<String>>(), 53},
        {&TypeOf<Net::List<Net::DBNull>>(), 59},
        {&TypeOf<Net::Vector2>(), 100},
        {&TypeOf<Engine::Vector3>(), 112},
        {&TypeOf<Net::Array<Operation>>(), 152},
        {&TypeOf<Net::List<OperationList>>(), 156},
        {&TypeOf<Pair>(), 2001},
        {&TypeOf<Point>(), 1001},
    };
    // Both directions are checked, because the type-to-id and id-to-type lookups have to agree.
    for (const Case& c : cases) {
        EXPECT_EQ(NetConvertFast2::TypeToIndex(*c.type), c.id) << c.type->full_name;
        EXPECT_EQ(NetConvertFast2::IndexToType(c.id), c.type) << c.id;
    }
    // An unused id gives null rather than an exception; TypeToIndex, by contrast, throws for an
    // unknown type.
    EXPECT_EQ(NetConvertFast2::IndexToType(17), nullptr);
    // The framework's registry covers the ids 100 to 156, which makes 57; the two test modules add
    // one each, and the other 54 are base binders.
    EXPECT_EQ(NetConvertFast2::TypeToSerializeDict().Count(), 54 + 57 + 2);
    // The framework's registry (order 0) first, then order 1 (module B, loaded second), then order 2.
    std::vector<const TypeInfo*> order;
    for (const auto& entry : NetConvertFast2::BindTypes())
        order.push_back(entry.Key);
    // BindTypes holds only what came from registries, without the base binders: positions 0 to 56
    // are the framework's, 57 is Pair and 58 is Point.
    ASSERT_EQ(order.size(), 57u + 2);
    EXPECT_EQ(order.front(), &TypeOf<Net::Vector2>());
    EXPECT_EQ(order[56], &TypeOf<Net::List<OperationList>>());
    EXPECT_EQ(order[57], &TypeOf<Pair>());
    EXPECT_EQ(order[58], &TypeOf<Point>());
}

TEST_F(Fast2, RegistrationErrors) {
    // One enumeration per process: the second one's id is taken; the first one's array and list still go in.
    NetConvertFast2::AddSerializeType<Team>();
    EXPECT_EQ(NetConvertFast2::TypeToIndex(TypeOf<Team>()), 20);
    try {
        NetConvertFast2::AddSerializeType(TypeOf<Mood>());
        ADD_FAILURE() << "a second enumeration was accepted";
    } catch (const Net::Exception& e) {
        // The clash is found by id, so the message names 20 and not the type that was refused.
        EXPECT_EQ(std::string(e.what()), "已经有20键存在!, 添加失败!");
    }
    // The refused type leaves nothing behind: it still has no binder.
    EXPECT_EQ(NetConvertFast2::GetBinder(TypeOf<Mood>()), nullptr);
    NetConvertFast2::AddSerializeType(TypeOf<Net::Array<Team>>());
    // An array's id is its element's id plus 20 and a list's is plus 40. With Team at 20 that
    // gives 40 and 60, just as String at 13 has its list at 53.
    EXPECT_EQ(NetConvertFast2::TypeToIndex(TypeOf<Net::Array<Team>>()), 40);
    NetConvertFast2::AddSerializeType(TypeOf<Net::List<Team>>());
    EXPECT_EQ(NetConvertFast2::TypeToIndex(TypeOf<Net::List<Team>>()), 60);

    try {
        // Point came in through module A's registry during Init, so adding it by hand is a
        // duplicate of the type itself and is reported by its name.
        NetConvertFast2::AddSerializeType<Point>();
        ADD_FAILURE();
    } catch (const Net::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "已经添加Game.Point键，不需要添加了!");
    }
    try {
        NetConvertFast2::AddSerializeType(TypeOf<Orphan>());
        ADD_FAILURE();
    } catch (const Net::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "类型Game.Orphan尚未实现绑定类型,请使用工具生成绑定类型!");
    }
    EXPECT_THROW(NetConvertFast2::TypeToIndex(TypeOf<Orphan>()), Net::KeyNotFoundException);
}

TEST_F(Fast2, ADataTypeInTwoRegistriesFailsTheInitialisation) {
    // With the flag set, module B, which is read first, claims Point, and module A then claims it
    // again. The flag is cleared right after the failed Init, so that the Init further down, and
    // those of later tests, succeed.
    conflict = true;
    EXPECT_THROW(NetConvertFast2::Init(), Net::Exception);
    conflict = false;
    // Every use after a failed initialisation says so.
    EXPECT_THROW(NetConvertFast2::IndexToType(7), Net::InvalidOperationException);
    // Lookups throw after a failed initialisation, whereas serializing a call catches the error,
    // logs it and returns no bytes. The log line still carries the original cause, the duplicate
    // Point key.
    EXPECT_TRUE(Payload(Call(String("a"), 0, {})).empty());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("failed to initialise: 已经有Game.Point键存在!, 添加失败!"), std::string::npos)
        << errors_[0];
    // A failed initialisation is not final: calling Init again builds a working registry.
    EXPECT_TRUE(NetConvertFast2::Init());
    EXPECT_EQ(NetConvertFast2::IndexToType(7), &TypeOf<int32_t>());
}

TEST_F(Fast2, CallPayloads) {
    struct Case {
        const char* what;
        RPCModel model;
        Bytes bytes;
    };
    // A payload opens with a flag byte, 0x80 for a name and 0x40 for a hash, followed by those
    // that are present. Each parameter is then its id and its data. The hash 300 takes seven bits
    // per byte, low bits first: 300 is 2 * 128 + 44, so 0x2C with the continuation bit gives 0xAC,
    // then 0x02. Null is id 19 (0x13) with no data, and an int array is 7 + 20 = 27 (0x1B), a
    // count and the elements.
    const std::vector<Case> cases = {
        {"one null parameter, no name or hash", Call(String(), 0, {Value()}), {0x00, 0x13}},
        {"int 5", Call(String(), 0, {Value(5)}), {0x00, 0x07, 0x05}},
        {"by hash 300, no parameters", Call(String(), 300, {}), {0x40, 0xAC, 0x02}},
        {"name, int and null",
         Call(String("Move"), 0, {Value(1), Value()}),
         {0x80, 0x04, 'M', 'o', 'v', 'e', 0x07, 0x01, 0x13}},
        {"a vector and a string",
         Call(String(), 0, {Value(Vector3(0, 0, 0)), Value("ab")}),
         {0x00, 0x6D, 0x00, 0x0D, 0x02, 'a', 'b'}},
        {"an array", Call(String(), 0, {Value(Net::Array<int32_t>{3})}), {0x00, 0x1B, 0x01, 0x03}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Payload(c.model), c.bytes) << c.what;
        // Reading starts from the expected bytes, not from the output just produced, so a mistake
        // made equally in writing and reading cannot cancel itself out.
        const Net::Share::FuncData back = NetConvertFast2::DeserializeModel(Over(c.bytes));
        EXPECT_FALSE(back.error) << c.what;
        EXPECT_EQ(back.name, c.model.func.IsNullOrEmpty() ? String() : c.model.func) << c.what;
        EXPECT_EQ(back.hash, c.model.methodHash) << c.what;
        // A call without parameters reads back as an empty array; a null one is kept for payloads
        // that could not be read.
        ASSERT_FALSE(back.pars.IsNull()) << c.what;
        ASSERT_EQ(back.pars.Length(), c.model.pars.Length()) << c.what;
        for (int32_t i = 0; i < back.pars.Length(); ++i) {
            const Value& sent = c.model.pars[i];
            // Arrays compare by identity, so a decoded array never equals the one sent and its
            // element is compared instead.
            if (sent.Type() == &TypeOf<Net::Array<int32_t>>()) {
                EXPECT_EQ(back.pars[i].To<Net::Array<int32_t>>()[0], 3) << c.what;
            } else {
                EXPECT_TRUE(back.pars[i].Equals(sent)) << c.what << " #" << i;
            }
        }
    }
    // Operations and lists of them travel as call parameters too.
    Operation op(109, 10001, Vector3(1, 2, 3), Net::Quaternion(0, 0, 0, 1));
    const Bytes payload = Payload(Call(String("Sync"), 7, {Value(OperationList(9, Net::Array<Operation>{op}))}));
    const Net::Share::FuncData back = NetConvertFast2::DeserializeModel(Over(payload));
    ASSERT_FALSE(back.error);
    const OperationList list = back.pars[0].To<OperationList>();
    EXPECT_EQ(list.frame, 9u);
    EXPECT_EQ(list.operations[0], op);
}

TEST_F(Fast2, BadCallPayloads) {
    // An id without a binder ends the list, keeping what came before, and gives the segment back.
    SegmentRef pooled = BufferPool::Take();
    // The flag byte 0x00 is followed by int 5 (0x07, 0x05) and then by 0x11, which is 17, an id
    // without a binder. Its data length is unknown, so reading cannot go on, and the valid-looking
    // 0x07, 0x06 behind it is ignored.
    for (uint8_t b : Bytes{0x00, 0x07, 0x05, 0x11, 0x07, 0x06})
        pooled->Write(b);
    pooled->Flush();
    const Net::Share::FuncData unknown = NetConvertFast2::DeserializeModel(pooled, true);
    EXPECT_TRUE(unknown.error);
    ASSERT_EQ(unknown.pars.Length(), 1);
    EXPECT_EQ(unknown.pars[0].To<int32_t>(), 5);
    EXPECT_TRUE(pooled.get()->IsDespose);
    // An unknown id is reported through the error flag alone and writes no log line, unlike the
    // cut parameter below.
    EXPECT_TRUE(errors_.empty());
    // A parameter cut short: logged, no parameters, error; the segment goes back all the same.
    SegmentRef cut = BufferPool::Take();
    // The name "Go" is complete, then 0x6D (109, a Vector3) is followed by two bytes that do not
    // make up a whole value, so the reader runs into the end of the data.
    for (uint8_t b : Bytes{0x80, 0x02, 'G', 'o', 0x6D, 0x80, 0x80})
        cut->Write(b);
    cut->Flush();
    const Net::Share::FuncData broken = NetConvertFast2::DeserializeModel(cut, true);
    EXPECT_TRUE(broken.error);
    // Here the parameters are null, not a partial list, so a caller has to look at error before
    // touching pars.
    EXPECT_TRUE(broken.pars.IsNull());
    EXPECT_TRUE(cut.get()->IsDespose);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("解析func:[Go]hash:[0]出错 详细信息:"), std::string::npos) << errors_[0];
    // A parameter without a binder: nothing is sent.
    errors_.clear();
    // The int could be written by itself, but one bad parameter drops the whole payload, so a
    // receiver never gets a shortened call.
    EXPECT_TRUE(Payload(Call(String("f"), 2, {Value(1), Value(Orphan())})).empty());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("序列化func:[f]hash:[2]出错 详细信息:没有注册[Game.Orphan]类"), std::string::npos)
        << errors_[0];
}

TEST_F(Fast2, ReadsStopAtTheEndOfTheData) {
    // A record inside a larger buffer: its count claims the bytes after it, which belong to something else.
    const Bytes frame = {0xEE, 0x40, 0x01, 0x81, 0x00, 0x01, 0x05, 0x81, 0x00, 0x01, 0x06};
    // Reading starts at index 1, past 0xEE. The record's six bytes end with the identity 0x05 at
    // index 6, which leaves the position at 7 and the second operation untouched. Passing false
    // keeps the segment with the test, so its position can be inspected.
    auto whole = BufferPool::NewSegment(Net::System::Bytes::CopyOf(frame), 1, 7);
    const OperationList one = NetConvertFast2::DeserializeObject<OperationList>(whole, false);
    EXPECT_EQ(whole->Position, 7);
    ASSERT_EQ(one.operations.Length(), 1);
    EXPECT_EQ(one.operations[0].identity, 5);
    // A limit of 5 leaves the identity byte at index 6 outside. The byte is there in the buffer,
    // but the read must fail, and the position goes back to the start at 1.
    auto shorter = BufferPool::NewSegment(Net::System::Bytes::CopyOf(frame), 1, 5);
    EXPECT_THROW(NetConvertFast2::DeserializeObject<OperationList>(shorter, false), Net::IndexOutOfRangeException);
    EXPECT_EQ(shorter->Position, 1);
    // A call payload's parameters run to the end of the data, not of the buffer.
    const Bytes call = {0x00, 0x07, 0x05, 0x07, 0x06};
    const Net::Share::FuncData f =
        NetConvertFast2::DeserializeModel(BufferPool::NewSegment(Net::System::Bytes::CopyOf(call), 0, 3));
    // Only 0x00, 0x07, 0x05 lie within the limit of 3, which gives the single parameter 5; the
    // 0x07, 0x06 after them would otherwise read as a second int.
    ASSERT_FALSE(f.error);
    EXPECT_EQ(f.pars.Length(), 1);
}

TEST_F(Fast2, ValuesAndTheirFailures) {
    // An operation list round-trips through a pooled segment, the road of every OperationSync record.
    Net::Array<Operation> ops = Net::Array<Operation>::New(500);
    // The different moduli vary which fields are set from one operation to the next. At i = 0 the
    // name, direction, buffer and name2 are all filled; at i = 1 they are all null, zero or empty.
    for (int32_t i = 0; i < 500; ++i) {
        Operation& op = ops[i];
        op.cmd = uint8_t(100 + i % 16);
        // The cast wraps at 256, so operation 300 carries 44.
        op.cmd2 = uint8_t(i);
        op.name = i % 7 ? String() : String("n" + std::to_string(i));
        op.position = Vector3(float(i) * 0.25f, -float(i), i % 5 ? 0.01f : 0.0f);
        op.rotation = Net::Quaternion(0, float(i) / 500.0f, 0, 1);
        // 1e-20 is tiny but not zero, so it has to survive; a writer that skips near-zero
        // components would lose it.
        op.direction = i % 3 ? Vector3() : Vector3(0, 1e-20f, 0);
        op.identity = 10000 + i;
        op.uid = i % 2 ? 0 : -i;
        op.index = i;
        op.index3 = i * 1000003;
        op.buffer = i % 11 ? Net::ByteArray() : Net::ByteArray{uint8_t(i), 0};
        op.name2 = i % 13 ? String("") : String("名字");
    }
    const OperationList sent(77, ops);
    SegmentRef segment = NetConvertFast2::SerializeObject(sent);
    const Net::System::Bytes bytes = segment->ToArray(true);
    const OperationList back =
        NetConvertFast2::DeserializeObject<OperationList>(BufferPool::NewSegment(bytes, 0, bytes.Length()));
    EXPECT_EQ(back.frame, 77u);
    ASSERT_EQ(back.operations.Length(), 500);
    for (int32_t i = 0; i < 500; ++i) {
        Operation expected = ops[i];
        Operation got = back.operations[i];
        if (expected.name2 == String("")) expected.name2 = String();  // an empty text is not written
        // Null and empty buffers are told apart first, then the contents are compared. Only after
        // that is the expected buffer put in place of the received one, so that the comparison of
        // the whole operation can succeed.
        ASSERT_EQ(got.buffer.IsNull(), expected.buffer.IsNull()) << i;
        if (!got.buffer.IsNull()) {
            EXPECT_EQ(std::vector<uint8_t>(got.buffer.begin(), got.buffer.end()),
                      std::vector<uint8_t>(expected.buffer.begin(), expected.buffer.end()));
            got.buffer = expected.buffer;  // arrays compare by identity
        }
        EXPECT_EQ(got, expected) << i;
    }
    // The boxed form writes the same bytes.
    SegmentRef boxed = NetConvertFast2::SerializeObject(Value(sent));
    EXPECT_EQ(boxed->Count, bytes.Length());
    EXPECT_EQ(std::memcmp(boxed->Buffer.Data(), bytes.Data(), size_t(bytes.Length())), 0);
    BufferPool::Push(boxed);
    EXPECT_TRUE(errors_.empty());

    // A value without a binder: an empty segment and one log line.
    SegmentRef none = NetConvertFast2::SerializeObject(Orphan());
    // A failure gives an empty segment instead of a null one, so the caller can push it back to
    // the pool as usual.
    EXPECT_EQ(none->Count, 0);
    EXPECT_EQ(none->Position, 0);
    BufferPool::Push(none);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("序列化:Game.Orphan出错"), std::string::npos) << errors_[0];
    EXPECT_NE(errors_[0].find("出错 详细信息:请注册或绑定:Game.Orphan类型后才能序列化!"), std::string::npos);
    // Appending to a stream that holds a frame head: a failure puts the position back where the value started.
    SegmentRef stream = BufferPool::Take();
    stream->Write(uint32_t(0xABCDEF));
    // The position after the head is the mark that both later writes are measured from.
    const int32_t head = stream->Position;
    NetConvertFast2::SerializeObject(Net::Array<Operation>(), *stream);  // a null array cannot be written
    EXPECT_EQ(stream->Position, head);
    NetConvertFast2::SerializeObject(Vector3(1, 0, 0), *stream);
    // The vector's six bytes start right at the mark, so nothing of the failed array stays in
    // between.
    EXPECT_EQ(stream->Position, head + 6);
    BufferPool::Push(stream);
    // One line came from Orphan and one from the null array; the successful vector adds none.
    EXPECT_EQ(errors_.size(), 2u);
    // Reading a type without a binder is the caller's error; a segment handed over goes back even so.
    SegmentRef handed = BufferPool::Take();
    // Passing true hands the segment over before the type is checked, so the caller must not push
    // it again even when the call throws.
    EXPECT_THROW(NetConvertFast2::DeserializeObject<Orphan>(handed, true), Net::Exception);
    EXPECT_TRUE(handed.get()->IsDespose);
}

}  // namespace
