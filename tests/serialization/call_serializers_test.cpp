// The three reflection call serializers side by side: their worked payloads, every base type, an application
// graph with run-time types, failing parameters and hostile payloads.

#include <functional>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/math_types.h"
#include "serialization/model/color.h"
#include "serialization/model/color32.h"
#include "serialization/model/operation.h"
#include "serialization/model/quaternion.h"
#include "serialization/model/rect.h"
#include "serialization/model/vector2.h"
#include "serialization/model/vector4.h"
#include "serialization/net_convert.h"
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
using Net::Serialize::NetConvert;
using Net::Serialize::NetConvertBinary;
using Net::Serialize::NetConvertFast;
using Net::Share::FuncData;
using Net::Share::RPCModel;
using Net::System::Bytes;
using Bytes8 = std::vector<uint8_t>;

// Gives the three serializers one signature so a test can loop over them. The bool is the run-time
// type flag, and the two ints of read are the start and length of the slice to decode.
struct Codec {
    const char* name;
    std::function<Bytes(const RPCModel&, bool)> write;
    std::function<FuncData(const Bytes&, int32_t, int32_t, bool)> read;
};

const std::vector<Codec>& Codecs() {
    // Tests compare these names to tell the format that writes type names from the two that write
    // indexes, so renaming an entry changes which bytes it is checked against.
    static const std::vector<Codec> codecs = {
        {"NetConvert", [](const RPCModel& m, bool rt) { return NetConvert::Serialize(m, nullptr, rt); },
         [](const Bytes& b, int32_t i, int32_t c, bool rt) { return NetConvert::Deserialize(b, i, c, rt); }},
        {"NetConvertBinary", [](const RPCModel& m, bool rt) { return NetConvertBinary::SerializeModel(m, rt); },
         [](const Bytes& b, int32_t i, int32_t c, bool rt) { return NetConvertBinary::DeserializeModel(b, i, c, rt); }},
        {"NetConvertFast", [](const RPCModel& m, bool rt) { return NetConvertFast::Serialize(m, rt); },
         [](const Bytes& b, int32_t i, int32_t c, bool rt) { return NetConvertFast::Deserialize(b, i, c, rt); }},
    };
    return codecs;
}

// A null result becomes an empty vector, so a failed write is tested with empty().
Bytes8 V(const Bytes& b) {
    return b.IsNull() ? Bytes8() : Bytes8(b.begin(), b.end());
}

FuncData Read(const Codec& c, const Bytes8& bytes, bool recordType = false) {
    return c.read(Bytes::CopyOf(bytes), 0, int32_t(bytes.size()), recordType);
}

// A segment string: its length byte (all texts here are short), then the UTF-8 bytes.
void Text(Bytes8& out, std::string_view s) {
    // One length byte is right up to 127 bytes; from 128 on, the length would need a second varint
    // byte.
    out.push_back(uint8_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Seven bits per byte, lowest first, with the top bit set while more follow: 500 is 0x74 | 0x80 =
// F4, then 3. The cast to uint8_t drops the bits above the eighth.
void Varint(Bytes8& out, uint32_t v) {
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

class CallSerializers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Register(); }
};

// Payloads start with the head, then one entry per parameter: the type, as a name or an index, and
// its body. The readers are given the literal expected bytes, not the writer's output, so each
// direction is pinned separately.
TEST_F(CallSerializers, WorkedPayloads) {
    struct Case {
        const char* what;
        RPCModel model;
        Bytes8 byName;   // NetConvert
        Bytes8 byIndex;  // NetConvertBinary and NetConvertFast
    };
    Bytes8 moveName = {0x80};
    Text(moveName, "Move");
    Bytes8 moveByName = moveName;
    Text(moveByName, "System.Int32");
    // The body of 1 is a mask byte 0x80 and the value. The null that follows is nothing but its
    // type, System.DBNull, with no body.
    moveByName.insert(moveByName.end(), {0x80, 0x01});
    Text(moveByName, "System.DBNull");
    Bytes8 moveByIndex = moveName;
    moveByIndex.insert(moveByIndex.end(), {0x01, 0x80, 0x01, 0x0F});  // Int32 is index 1, DBNull 15

    Bytes8 zerosByName = {0x00};
    Text(zerosByName, "System.Int32");
    // A base value given as a parameter is written even when it is zero or empty: mask 80, then 0
    // or a text length of 0.
    zerosByName.insert(zerosByName.end(), {0x80, 0x00});
    Text(zerosByName, "System.String");
    zerosByName.insert(zerosByName.end(), {0x80, 0x00});
    const Bytes8 zerosByIndex = {0x00, 0x01, 0x80, 0x00, 0x0A, 0x80, 0x00};  // String is index 10

    const std::vector<Case> cases = {
        {"hash 300, no parameters", RPCModel::CallHash(1, 300, ObjectArray()), {0x40, 0xAC, 0x02}, {0x40, 0xAC, 0x02}},
        {"Move(1, null)", RPCModel::Call(1, "Move", ObjectArray{Value(1), Value()}), moveByName, moveByIndex},
        {"a zero int and an empty string, no name", RPCModel::Call(1, "", ObjectArray{Value(0), Value("")}),
         zerosByName, zerosByIndex},
    };
    for (const Case& c : cases) {
        for (const Codec& codec : Codecs()) {
            const Bytes8& expected = std::string_view(codec.name) == "NetConvert" ? c.byName : c.byIndex;
            EXPECT_EQ(V(codec.write(c.model, false)), expected) << c.what << " / " << codec.name;
            const FuncData fd = Read(codec, expected);
            EXPECT_FALSE(fd.error) << c.what << " / " << codec.name;
            EXPECT_EQ(fd.name, c.model.func.IsNullOrEmpty() ? String() : c.model.func) << c.what;
            EXPECT_EQ(fd.hash, c.model.methodHash) << c.what;
            // A call without parameters reads back as an empty array, not null, even if the
            // model's own array is null; n treats that null as 0.
            ASSERT_FALSE(fd.pars.IsNull()) << c.what << " / " << codec.name;
            const int32_t n = c.model.pars.IsNull() ? 0 : c.model.pars.Length();
            ASSERT_EQ(fd.pars.Length(), n) << c.what << " / " << codec.name;
            for (int32_t i = 0; i < n; ++i)
                EXPECT_TRUE(SameValue(fd.pars[i], c.model.pars[i])) << c.what << " / " << codec.name;
        }
    }
}

// One value of each base type, in registry order; index 15 (DBNull) travels as null, 16 (System.Type) never.
std::vector<Value> BaseSamples() {
    // The tuple's order is the order of registry indexes 0 to 14, and the same tuple is expanded
    // again for arrays, lists and lists of arrays. Swapping two entries of different types would
    // make the index checks fail in all four groups.
    const auto scalars =
        std::make_tuple(int16_t(-300), int32_t(-70000), int64_t(-5000000000), uint16_t(65000), uint32_t(4000000000u),
                        uint64_t(18000000000000000000ull), 1.5f, -2.25, true, u'Ж', String("héllo"), uint8_t(200),
                        int8_t(-5), Net::DateTime(2024, 1, 2, 3, 4, 5), [] {
                            Net::Decimal d = Net::Decimal::FromInt64(-12345);
                            // The scale sits from bit 16 of the flags: 2 there moves the point two
                            // places, turning -12345 into -123.45.
                            d.flags |= 2u << 16;  // -123.45
                            return d;
                        }());
    auto zero = [](auto s) {
        if constexpr (std::is_same_v<decltype(s), String>) {
            return String("");  // a null text in a sequence of texts reads back empty
        } else {
            return decltype(s){};
        }
    };
    std::vector<Value> out;
    // A comma fold evaluates left to right, so the pushes keep the tuple's order.
    std::apply([&](auto... s) { (out.push_back(Value::From(s)), ...); }, scalars);
    // Two placeholders keep vector positions equal to registry indexes; arrays then begin at 17,
    // lists at 32 and lists of arrays at 47.
    out.push_back(Value());  // 15
    out.push_back(Value());  // 16: left out below
    // Arrays end with a zero element and lists begin with one, so zeros are tested at both ends of
    // a sequence.
    std::apply([&](auto... s) { (out.push_back(Value::From(Array<decltype(s)>{s, zero(s)})), ...); }, scalars);
    std::apply([&](auto... s) { (out.push_back(Value::From(List<decltype(s)>{zero(s), s})), ...); }, scalars);
    std::apply(
        [&](auto... s) {
            (out.push_back(Value::From(List<Array<decltype(s)>>{Array<decltype(s)>{s}, Array<decltype(s)>::New(0)})),
             ...);
        },
        scalars);
    out.push_back(Value::From(Net::Vector2(1, -2)));
    out.push_back(Value::From(Net::Vector3(1, 2, 3)));
    out.push_back(Value::From(Net::Vector4(1, 2, 3, 4)));
    out.push_back(Value::From(Net::Quaternion(0.5f, 0.5f, 0.5f, 0.5f)));
    out.push_back(Value::From(Net::Rect(1, 2, 30, 40)));
    out.push_back(Value::From(Net::Color(0.25f, 0.5f, 0.75f, 1)));
    out.push_back(Value::From(Net::Color32(1, 2, 3, 255)));
    out.push_back(Value::From(Engine::Vector2(5, 6)));
    out.push_back(Value::From(Engine::Vector3(5, 6, 7)));
    out.push_back(Value::From(Engine::Vector4(5, 6, 7, 8)));
    out.push_back(Value::From(Engine::Quaternion(0, 0, 0, 1)));
    out.push_back(Value::From(Engine::Rect(1, 1, 2, 2)));
    out.push_back(Value::From(Engine::Color(1, 0, 0, 1)));
    out.push_back(Value::From(Engine::Color32(9, 8, 7, 6)));
    Net::Share::Operation op;
    op.cmd = 109;
    op.name = "op";
    op.position = Net::Vector3(0.1f, 0, 0);
    op.rotation = Net::Quaternion(0, 0, 0, 1);
    op.identity = 10001;
    op.index3 = -1;
    op.buffer = Net::ByteArray{1, 2, 3};
    out.push_back(Value::From(op));
    out.push_back(Value::From(Array<Net::Share::Operation>{op, Net::Share::Operation()}));
    out.push_back(Value::From(Net::Share::OperationList(7, Array<Net::Share::Operation>{op})));
    return out;
}

TEST_F(CallSerializers, EveryBaseTypeRoundTripsThroughEachSerializer) {
    const std::vector<Value> samples = BaseSamples();
    // Positions 0 to 16, three groups of fifteen, fourteen vector, rect and color structs and
    // three operation types: 17 + 45 + 14 + 3 = 79.
    ASSERT_EQ(samples.size(), 79u);
    std::vector<Value> pars;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i == 16) continue;
        // A null sample has no type to look up. For the others both serializers must give the same
        // number, which is the type's position in the samples.
        if (i != 15) {
            EXPECT_EQ(NetConvertBinary::TypeToIndex(*samples[i].Type()), i) << samples[i].Type()->full_name;
            EXPECT_EQ(NetConvertFast::GetTypeHash(*samples[i].Type()), i) << samples[i].Type()->full_name;
        }
        pars.push_back(samples[i]);
    }
    // All 78 values go into one call, so a reader that takes a byte too many or too few for one
    // value spoils those after it.
    const RPCModel model = RPCModel::Call(1, "All", ObjectArray::From(pars));
    for (const Codec& codec : Codecs()) {
        const Bytes8 bytes = V(codec.write(model, false));
        ASSERT_FALSE(bytes.empty()) << codec.name;
        const FuncData fd = Read(codec, bytes);
        ASSERT_FALSE(fd.error) << codec.name;
        ASSERT_EQ(fd.pars.Length(), int32_t(pars.size())) << codec.name;
        for (size_t i = 0; i < pars.size(); ++i) {
            EXPECT_TRUE(SameValue(fd.pars[int32_t(i)], pars[i]))
                << codec.name << " #" << i << " " << (pars[i].IsNull() ? "null" : pars[i].Type()->full_name);
        }
    }
}

// One Derived object is reached from item, items and byName, beside a plain Base and a null item.
// This mixes declared and run-time types in a member, a list and a dictionary; an empty inner list
// and an empty text cover the edge cases.
Ref<Holder> SampleHolder() {
    auto derived = std::make_shared<Derived>();
    derived->id = 3;
    derived->name = "d";
    derived->power = 2.5f;
    derived->tags = List<int32_t>{4, 5};
    auto base = std::make_shared<Base>();
    base->id = 9;
    auto h = std::make_shared<Holder>();
    h->item = derived;
    h->items = List<Ref<Base>>{derived, nullptr, base};
    h->byName = Net::Dictionary<String, Ref<Base>>::New();
    h->byName->Add("a", derived);
    h->byName->Add("b", base);
    h->lists = Net::Dictionary<int32_t, List<int32_t>>::New();
    h->lists->Add(1, List<int32_t>{1, 2});
    h->nested = List<List<int32_t>>{List<int32_t>{1}, List<int32_t>{}, List<int32_t>{2, 3}};
    h->where = Net::Vector3(1, 0, -1);
    h->team = Team::Blue;
    h->teams = Array<Team>{Team::Blue, Team::Red};
    h->teamList = List<Team>{Team::Red, Team::Blue};
    h->span = Net::TimeSpan{123456789};
    h->stats = Stats{4, ""};
    return h;
}

TEST_F(CallSerializers, ApplicationGraphKeepsItsRunTimeTypes) {
    const Value holder = Value::From(SampleHolder());
    const RPCModel model = RPCModel::Call(1, "Graph", ObjectArray{holder, Value(7)});
    for (const Codec& codec : Codecs()) {
        const FuncData fd = Read(codec, V(codec.write(model, true)), true);
        ASSERT_FALSE(fd.error) << codec.name;
        ASSERT_EQ(fd.pars.Length(), 2) << codec.name;
        EXPECT_TRUE(SameValue(fd.pars[0], holder)) << codec.name;  // Derived comes back as Derived
        // The 7 after the graph shows that the reader stopped at the graph's last byte.
        EXPECT_EQ(fd.pars[1].To<int32_t>(), 7);
    }
    // Without run-time types a base-typed member carries its declared type.
    const FuncData plain = NetConvert::Deserialize(NetConvert::Serialize(model));
    ASSERT_FALSE(plain.error);
    const auto back = plain.pars[0].To<Ref<Holder>>();
    // Types are compared by descriptor address. The item was a Derived, yet it returns as exactly
    // a Base: id is a member of Base and survives, while what Derived adds is lost.
    EXPECT_EQ(&back->item->GetType(), &TypeOf<Base>());
    EXPECT_EQ(back->item->id, 3);
    EXPECT_EQ(back->team, Team::Blue);
    EXPECT_EQ(back->span.Ticks, 123456789);
}

// Either bad value, a dictionary keyed by objects or a node that points to itself, makes the whole
// call come out empty, though the int before it is fine. One error is logged per call, not one per
// nested level.
TEST_F(CallSerializers, FailingParameterFailsTheWholeCall) {
    auto keyed = std::make_shared<ObjectKeyed>();
    keyed->map = Net::Dictionary<Ref<Base>, int32_t>::New();
    keyed->map->Add(std::make_shared<Base>(), 1);
    auto cyclic = std::make_shared<Node>();
    // The self-reference keeps the shared pointer's count from reaching zero, so the link is cut
    // by hand further down, after the last use.
    cyclic->next = cyclic;
    for (const Value& bad : {Value::From(keyed), Value::From(cyclic)}) {
        const RPCModel model = RPCModel::Call(1, "Go", ObjectArray{Value(1), bad});
        for (const Codec& codec : Codecs()) {
            // A fresh capture for each serializer keeps the expected count at one error per call.
            Net::Testing::LogCapture log;
            EXPECT_TRUE(V(codec.write(model, false)).empty()) << codec.name;
            EXPECT_EQ(log.Errors().size(), 1u) << codec.name;
        }
    }
    cyclic->next = nullptr;
    Net::Testing::LogCapture log;
    // The binary serializer's message names the function and its parameter's type, while
    // NetConvert's below names the type alone.
    EXPECT_TRUE(V(NetConvertBinary::SerializeModel(RPCModel::Call(1, "Go", ObjectArray{Value::From(keyed)}))).empty());
    ASSERT_EQ(log.Errors().size(), 1u);
    EXPECT_EQ(log.Errors()[0], "序列化:函数:Go 参数:[ConvTest.ObjectKeyed]方法出错 详细信息:字典Key必须是基础类型！");
    log.Clear();
    EXPECT_TRUE(V(NetConvert::Serialize(RPCModel::Call(1, "Go", ObjectArray{Value::From(keyed)}))).empty());
    ASSERT_EQ(log.Errors().size(), 1u);
    EXPECT_EQ(log.Errors()[0], "序列化:ConvTest.ObjectKeyed出错 详细信息:字典Key必须是基础类型！");
    log.Clear();
    // The registry serializer knows only the types registered with it.
    const Value late = Value::From(std::make_shared<Late>());
    EXPECT_TRUE(V(NetConvertFast::Serialize(RPCModel::Call(1, "Go", ObjectArray{late}))).empty());
    ASSERT_EQ(log.Errors().size(), 1u);
    EXPECT_EQ(
        log.Errors()[0],
        "参数类型:[ConvTest.Late]没有被注册! 请使用NetConvertFast.AddSerializeType<ConvTest.Late>()添加序列化类型! "
        "双端都要添加");
}

TEST_F(CallSerializers, NamesResolveOnlyToDataTypes) {
    struct Case {
        const char* name;
    };
    const std::vector<Case> cases = {
        {"No.Such.Type"},
        {"ConvTest.Gadget"},      // created by name only, never from data
        {"ConvTest.SceneThing"},  // scene objects never travel
        {"System.Type"},
    };
    for (const Case& c : cases) {
        // The payload has a valid Int32 2 first and an Int32-shaped body after the refused name,
        // so the name is the reason for the failure. The reader stops there but returns what it
        // had decoded.
        Bytes8 bytes = {0x00};
        Text(bytes, "System.Int32");
        bytes.insert(bytes.end(), {0x80, 0x02});
        Text(bytes, c.name);
        bytes.insert(bytes.end(), {0x80, 0x05});
        Net::Testing::LogCapture log;
        const FuncData fd = NetConvert::Deserialize(Bytes::CopyOf(bytes));
        EXPECT_TRUE(fd.error) << c.name;
        ASSERT_EQ(fd.pars.Length(), 1) << c.name;  // the parameter before it is kept
        EXPECT_EQ(fd.pars[0].To<int32_t>(), 2);
        const std::string line = std::string("找不到类型:") + c.name +
                                 ", 类型太复杂时需要使用 AssemblyHelper.AddFindType(type) 标记后面要查找的类";
        EXPECT_EQ(log.Errors(), std::vector<std::string>{line}) << c.name;
    }
}

TEST_F(CallSerializers, UnregisteredIndexSetsError) {
    const Bytes8 bytes = {0x00, 0x01, 0x80, 0x02, 0xF4, 0x03, 0x80, 0x05};  // Int32 2, then index 500
    for (const char* which : {"NetConvertBinary", "NetConvertFast"}) {
        // The name is one of those in Codecs, so the search finds it and the iterator can be
        // dereferenced.
        const Codec& codec = *std::find_if(Codecs().begin(), Codecs().end(),
                                           [&](const Codec& c) { return std::string_view(c.name) == which; });
        Net::Testing::LogCapture log;
        const FuncData fd = Read(codec, bytes);
        EXPECT_TRUE(fd.error) << which;
        ASSERT_EQ(fd.pars.Length(), 1) << which;
        EXPECT_EQ(fd.pars[0].To<int32_t>(), 2);
    }
    Net::Testing::LogCapture log;
    NetConvertFast::Deserialize(Bytes::CopyOf(bytes), 0, int32_t(bytes.size()));
    EXPECT_EQ(log.Errors(), std::vector<std::string>{
                                "找不到哈希代码类型:500, 类型太复杂时需要使用 NetConvertOld.AddSerializeType(type) "
                                "添加类型后再进行系列化!"});
}

// Every cut of a valid call fails cleanly, also when the cut lies inside a larger buffer.
TEST_F(CallSerializers, TruncatedPayloadsFail) {
    // The function name is one character long, so the head is three bytes: flag 80, length 1 and
    // H. That is what makes the cut at 3 a complete call.
    const RPCModel model = RPCModel::Call(1, "H", ObjectArray{Value::From(SampleHolder())});
    for (const Codec& codec : Codecs()) {
        const Bytes8 full = V(codec.write(model, true));
        ASSERT_GT(full.size(), 3u);
        for (size_t n = 0; n < full.size(); ++n) {
            Bytes8 padded(full.begin(), full.begin() + ptrdiff_t(n));
            const FuncData alone = Read(codec, padded, true);
            // With the rest of the payload behind the slice, a reader that went by the buffer's
            // length instead of the given count would decode it without error.
            padded.insert(padded.end(), full.begin() + ptrdiff_t(n), full.end());  // the rest lies after the slice
            const FuncData inside = codec.read(Bytes::CopyOf(padded), 0, int32_t(n), true);
            if (n == 3) {  // exactly the head: a call without parameters
                EXPECT_FALSE(alone.error);
                EXPECT_FALSE(inside.error);
                continue;
            }
            EXPECT_TRUE(alone.error) << codec.name << " cut at " << n;
            EXPECT_TRUE(inside.error) << codec.name << " cut at " << n;
        }
    }
}

// A chain of k nested bodies of ConvTest.Node (member "next" present), ending in an empty one.
Bytes8 NodeChain(const Codec& codec, int k) {
    Bytes8 bytes = {0x00};
    if (std::string_view(codec.name) == "NetConvert") {
        Text(bytes, "ConvTest.Node");
    } else {
        Varint(bytes, NetConvertBinary::TypeToIndex(TypeOf<Node>()));
    }
    // Each 0x40 says that next is present and opens another body, so k - 1 of them and a closing
    // 0x00 make k bodies.
    for (int i = 1; i < k; ++i)
        bytes.push_back(0x40);
    bytes.push_back(0x00);
    return bytes;
}

TEST_F(CallSerializers, HostilePayloadsFailCleanly) {
    for (const Codec& codec : Codecs()) {
        // Sixty-four nested bodies are the deepest accepted; the sixty-fifth is an error.
        EXPECT_FALSE(Read(codec, NodeChain(codec, 64)).error) << codec.name;
        EXPECT_TRUE(Read(codec, NodeChain(codec, 65)).error) << codec.name;
        EXPECT_TRUE(Read(codec, NodeChain(codec, 200000)).error) << codec.name;  // no stack overflow
    }
    const uint32_t trio = NetConvertBinary::TypeToIndex(TypeOf<Trio>());
    auto call = [&](uint32_t index, const Bytes8& body) {
        Bytes8 bytes = {0x00};
        Varint(bytes, index);
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    };
    auto nulls = [&](uint32_t count) {  // a list of `count` items, all null
        Bytes8 body = {0x80};
        Varint(body, count);
        // A list of objects carries one bit per item after its count, rounded up to whole bytes:
        // 60000 items take 7500. count must be at least 1, since count - 1 is unsigned and would
        // wrap.
        body.resize(body.size() + (count - 1) / 8 + 1, 0x00);
        return body;
    };
    struct Case {
        const char* what;
        Bytes8 bytes;
        bool error;
    };
    // Indexes 33, 10 and 1 are the int list, the string and the int from the base samples. Length
    // FF FF 03 is 65535 with one byte behind it, and the malformed varint has a sixth byte where
    // 32 bits need at most five. The two null lists are complete, so the item count alone decides
    // between them.
    const std::vector<Case> cases = {
        {"item count 2^31 - 1", call(trio, {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}), true},
        {"negative item count", call(trio, {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), true},
        {"int list count 2^31 - 1", call(33, {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}), true},
        {"string length past the end", call(10, {0x80, 0xFF, 0xFF, 0x03, 'a'}), true},
        {"70000 null items", call(trio, nulls(70000)), true},
        {"60000 null items", call(trio, nulls(60000)), false},
        {"a body's bitmap missing", call(trio, {}), true},
        {"a malformed varint", call(1, {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), true},
    };
    for (const Codec& codec : Codecs()) {
        if (std::string_view(codec.name) == "NetConvert") continue;  // the same bodies, named instead of indexed
        for (const Case& c : cases) {
            const FuncData fd = Read(codec, c.bytes);
            EXPECT_EQ(fd.error, c.error) << codec.name << ": " << c.what;
        }
    }
    // Checks that the accepted list really arrives: nulls count as items, so Count is 60000 and
    // not 0.
    const FuncData many = NetConvertBinary::DeserializeModel(Bytes::CopyOf(call(trio, nulls(60000))), 0,
                                                             int32_t(call(trio, nulls(60000)).size()));
    ASSERT_FALSE(many.error);
    EXPECT_EQ(many.pars[0].To<Ref<Trio>>()->items.Count(), 60000);
}

}  // namespace
