// An endpoint's serializer hooks: the defaults, installing an adapter as one bundle, replacing one hook, and the
// snapshot that a record in flight keeps.

#include "protocol/adapters/serialize_hooks.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "protocol/adapters/operation_list_codec.h"
#include "protocol/adapters/serialize_adapters.h"
#include "serialization/binding/binding_type.h"
#include "serialization/net_convert.h"
#include "serialization/net_convert_fast2.h"

namespace {

using Net::ObjectArray;
using Net::String;
using Net::Value;
using Net::Share::OperationList;
using Net::Share::RPCModel;
using Net::Share::SerializeHooks;
using Net::Share::SerializeHookSlot;
using Net::System::Bytes;
using Bytes8 = std::vector<uint8_t>;

// Copies the bytes out so that checks compare contents, as the arrays themselves compare by
// identity. Null and empty arrays both become an empty vector and cannot be told apart through it.
Bytes8 V(const Bytes& b) {
    return b.IsNull() ? Bytes8() : Bytes8(b.begin(), b.end());
}

class SerializeHooksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Net::Serialize::RegisterBinders(); }

    // The test framework builds a new fixture for each test, so no test sees another's model or
    // list.
    const RPCModel model = RPCModel::Call(1, "Move", ObjectArray{Value(7), Value(String("x"))});
    const OperationList list{5, Net::Array<Net::Share::Operation>{Net::Share::Operation(109, 10001)}};
};

// A slot that nothing was installed in works at once. Its output is compared byte for byte with
// the serializers called directly, which shows which ones it uses.
TEST_F(SerializeHooksTest, DefaultsAreTheTypeNameSerializerAndTheOperationListCodec) {
    SerializeHookSlot slot;
    const auto hooks = slot.Load();
    EXPECT_EQ(slot.SerializeAdapter(), nullptr);
    const Bytes payload = hooks->OnSerializeRPC(model);
    EXPECT_EQ(V(payload), V(Net::Serialize::NetConvert::Serialize(model)));
    const Net::Share::FuncData fd = hooks->OnDeserializeRPC(payload, 0, payload.Length());
    EXPECT_FALSE(fd.error);
    EXPECT_EQ(fd.name, String("Move"));
    const Bytes opt = hooks->OnSerializeOPT(list);
    EXPECT_EQ(V(opt), V(Net::Share::SerializeOperationList(list)));
    EXPECT_EQ(hooks->OnDeserializeOPT(opt, 0, opt.Length()).frame, 5u);
}

TEST_F(SerializeHooksTest, InstallingAnAdapterSwapsAllFourAtOnceAndLeavesEarlierSnapshotsAlone) {
    SerializeHookSlot slot;
    // Taken before the install and used again after it, as a record in flight would.
    const auto before = slot.Load();
    const auto adapter = std::make_shared<SerializeAdapter3>();
    slot.Install(adapter);
    const auto after = slot.Load();
    EXPECT_EQ(slot.SerializeAdapter(), adapter);
    // The bundle itself names its adapter, so a holder of a snapshot knows which one it has even
    // after the slot moves on.
    EXPECT_EQ(after->SerializeAdapter, adapter);

    const Bytes payload = after->OnSerializeRPC(model);
    // Shows that the adapter's serializer is in place. Reading the payload back then shows that
    // the deserializer changed with it.
    EXPECT_EQ(V(payload), V(Net::Serialize::NetConvertFast2::SerializeModel(model)));
    EXPECT_FALSE(after->OnDeserializeRPC(payload, 0, payload.Length()).error);
    const Bytes opt = after->OnSerializeOPT(list);
    EXPECT_EQ(after->OnDeserializeOPT(opt, 0, opt.Length()).frame, 5u);
    // The snapshot taken before still pairs the old serializer with the old deserializer.
    EXPECT_EQ(before->SerializeAdapter, nullptr);
    EXPECT_EQ(V(before->OnSerializeRPC(model)), V(Net::Serialize::NetConvert::Serialize(model)));

    // A later adapter replaces the earlier one; Reset goes back to the defaults.
    const auto binary = std::make_shared<Net::Adapter::SerializeAdapter>();
    slot.Install(binary);
    EXPECT_EQ(slot.SerializeAdapter(), binary);
    slot.Reset();
    EXPECT_EQ(slot.SerializeAdapter(), nullptr);
    EXPECT_EQ(V(slot.Load()->OnSerializeRPC(model)), V(Net::Serialize::NetConvert::Serialize(model)));
}

TEST_F(SerializeHooksTest, ANullAdapterChangesNothing) {
    SerializeHookSlot slot;
    const auto adapter = std::make_shared<SerializeFastAdapter>();
    slot.Install(adapter);
    const auto before = slot.Load();
    EXPECT_THROW(slot.Install(nullptr), Net::ArgumentNullException);
    // Compares the bundle pointers: the refused install did not even build an equal bundle in
    // place of the old one.
    EXPECT_EQ(slot.Load(), before);
    EXPECT_EQ(slot.SerializeAdapter(), adapter);
}

TEST_F(SerializeHooksTest, OneHookReplacedKeepsTheOthersAndAnEmptyOneIsTheDefault) {
    SerializeHookSlot slot;
    const auto adapter = std::make_shared<SerializeAdapter3>();
    slot.Install(adapter);
    // Checked by identity further on, so getting this very array back proves that the replaced
    // hook ran.
    const Bytes marker = Bytes::CopyOf(Bytes8{0x40, 0x2A});
    slot.SetOnSerializeRPC([marker](const RPCModel&) { return marker; });
    auto hooks = slot.Load();
    EXPECT_EQ(hooks->OnSerializeRPC(model), marker);
    // The bundle still names the adapter, although one of its four hooks now comes from elsewhere.
    EXPECT_EQ(hooks->SerializeAdapter, adapter);
    const Bytes fast2 = Net::Serialize::NetConvertFast2::SerializeModel(model);
    EXPECT_FALSE(hooks->OnDeserializeRPC(fast2, 0, fast2.Length()).error) << "the adapter's deserializer stays";

    // Null means the slot's default and not the installed adapter's hook, so after these four
    // calls nothing of the adapter's serializing is left.
    slot.SetOnSerializeRPC(nullptr);
    slot.SetOnDeserializeRPC(nullptr);
    slot.SetOnSerializeOPT(nullptr);
    slot.SetOnDeserializeOPT(nullptr);
    hooks = slot.Load();
    // Clearing a hook must never leave an empty function, because callers invoke hooks without
    // testing them first.
    ASSERT_TRUE(hooks->OnSerializeRPC && hooks->OnDeserializeRPC && hooks->OnSerializeOPT && hooks->OnDeserializeOPT);
    EXPECT_EQ(V(hooks->OnSerializeRPC(model)), V(Net::Serialize::NetConvert::Serialize(model)));
    // Serializer and deserializer were cleared by separate calls, so this checks that the two
    // defaults fit together.
    const Bytes byName = hooks->OnSerializeRPC(model);
    EXPECT_FALSE(hooks->OnDeserializeRPC(byName, 0, byName.Length()).error);
}

TEST_F(SerializeHooksTest, AnEndpointsOwnDefaultsStandInForEmptyHooks) {
    const Bytes marker = Bytes::CopyOf(Bytes8{0x40, 0x07});
    SerializeHooks own;
    // One hook is set and the other three stay empty, which the slot has to fill with the built-in
    // ones.
    own.OnSerializeRPC = [marker](const RPCModel&) { return marker; };
    own.SerializeAdapter = std::make_shared<SerializeAdapter2>();  // ignored: defaults carry no adapter
    SerializeHookSlot slot(own);
    EXPECT_EQ(slot.SerializeAdapter(), nullptr);
    EXPECT_EQ(slot.Load()->OnSerializeRPC(model), marker);
    const Bytes opt = slot.Load()->OnSerializeOPT(list);
    EXPECT_EQ(V(opt), V(Net::Share::SerializeOperationList(list))) << "an empty default takes the built-in one";

    // The adapter covers the endpoint's own default for a while. Clearing the hook brings back the
    // marker, neither the adapter's serializer nor the built-in one.
    slot.Install(std::make_shared<SerializeAdapter2>());
    slot.SetOnSerializeRPC(nullptr);
    EXPECT_EQ(slot.Load()->OnSerializeRPC(model), marker);
}

}  // namespace
