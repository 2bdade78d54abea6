// How an endpoint's AddAdapter classifies an adapter object and checks an explicitly named kind.

#include "protocol/adapters/adapter_install.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/adapters/listener_adapter.h"
#include "protocol/adapters/serialize_adapters.h"
#include "protocol/adapters/serialize_hooks.h"
#include "serialization/binding/binding_type.h"

namespace {

using Net::Share::AdapterCast;
using Net::Share::AdapterType;
using Net::Share::ClassifyAdapter;
using Net::Share::IAdapter;
using Net::Share::IPackageAdapter;
using Net::Share::ISerializeAdapter;

// An endpoint's RPC adapter interface, as the endpoints declare theirs.
class IRpcAdapterForTest : public virtual IAdapter {
public:
    virtual void Marker() = 0;
};

// The bodies are empty because these tests look only at which interfaces an object has, never at
// what packing does.
class PackageOnly : public IPackageAdapter {
public:
    int32_t HeadCount() const override { return 0; }
    void SetHeadCount(int32_t) override {}
    void Pack(Net::System::ISegment&) override {}
    bool Unpack(Net::System::ISegment&, int32_t, int32_t) override { return true; }
};
class SerializerAndPackage : public SerializeAdapter3, public PackageOnly {};
class RpcOnly : public IRpcAdapterForTest {
public:
    void Marker() override {}
};
// Converts to IAdapter without ambiguity only because the interface above inherits IAdapter
// virtually. With a plain base there, the object would hold more than one IAdapter and the case
// table would not compile.
class RpcAndPackage : public RpcOnly, public PackageOnly {};
class EventsAndPackage : public Net::Adapter::ListenerAdapter, public PackageOnly {};
// Has IAdapter and nothing more specific, so classification finds no kind for it on either side.
class BareAdapter : public IAdapter {};

// Must equal the thrown message exactly. It says that the adapter is not recognized, and that
// IRPCAdapter<Player> is the server's RPC adapter while IRPCAdapter is the client's.
constexpr const char* kUnrecognized =
    "无法识别的适配器!， 注意: IRPCAdapter<Player>是服务器的RPC适配器，IRPCAdapter是客户端适配器！";

// Turns a refusal into nullopt, so the case table can list it as an expected result like any
// other. The message is checked at each refusal; an exception not derived from Net::Exception
// passes through and fails the test.
std::optional<AdapterType> Classify(const IAdapter* adapter, bool client) {
    try {
        return ClassifyAdapter<IRpcAdapterForTest>(adapter, client);
    } catch (const Net::Exception& e) {
        EXPECT_EQ(e.Message(), kUnrecognized);
        return std::nullopt;
    }
}

// The cases pin the order serializer, RPC, connection events, package: an object with two
// interfaces gets the earlier kind. Connection events count only on the client. EventsAndPackage
// is therefore NetworkEvt for a client but Package for a server, and a plain ListenerAdapter is
// refused by the server.
TEST(AdapterInstall, ClassifiesByTheFirstInterfaceInTheEndpointsOrder) {
    struct Case {
        const char* what;
        std::shared_ptr<IAdapter> adapter;
        // The expected kind when the `client` argument is true; nullopt means that ClassifyAdapter
        // must throw.
        std::optional<AdapterType> client;
        std::optional<AdapterType> server;
    };
    const std::vector<Case> cases = {
        {"serializer", std::make_shared<SerializeFastAdapter>(), AdapterType::Serialize, AdapterType::Serialize},
        {"serializer and package", std::make_shared<SerializerAndPackage>(), AdapterType::Serialize,
         AdapterType::Serialize},
        {"rpc", std::make_shared<RpcOnly>(), AdapterType::RPC, AdapterType::RPC},
        {"rpc and package", std::make_shared<RpcAndPackage>(), AdapterType::RPC, AdapterType::RPC},
        {"connection events", std::make_shared<Net::Adapter::ListenerAdapter>(), AdapterType::NetworkEvt, std::nullopt},
        {"connection events and package", std::make_shared<EventsAndPackage>(), AdapterType::NetworkEvt,
         AdapterType::Package},
        {"package", std::make_shared<PackageOnly>(), AdapterType::Package, AdapterType::Package},
        {"no adapter interface", std::make_shared<BareAdapter>(), std::nullopt, std::nullopt},
        {"null", nullptr, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Classify(c.adapter.get(), true), c.client) << c.what;
        EXPECT_EQ(Classify(c.adapter.get(), false), c.server) << c.what;
    }
}

TEST(AdapterInstall, AWrongObjectForANamedKindIsAnInvalidCastAndInstallsNothing) {
    Net::Serialize::RegisterBinders();
    Net::Share::SerializeHookSlot slot;
    // Taken before the failed install, to show afterwards that the slot still holds the same
    // hooks.
    const auto before = slot.Load();
    const std::shared_ptr<IAdapter> package = std::make_shared<PackageOnly>();
    // The cast is the argument of Install, so it throws before Install is entered and the slot is
    // never touched.
    EXPECT_THROW(slot.Install(AdapterCast<ISerializeAdapter>(package)), Net::InvalidCastException);
    EXPECT_EQ(slot.Load(), before);
    EXPECT_THROW(AdapterCast<Net::Share::INetworkEvtAdapter>(package), Net::InvalidCastException);
    // A serializer is no RPC adapter either: the cast checks the interface asked for, not merely
    // that the object is some adapter.
    EXPECT_THROW(AdapterCast<IRpcAdapterForTest>(std::make_shared<SerializeAdapter2>()), Net::InvalidCastException);

    // The right object comes back as the same object; null stays null (a package adapter may be none).
    const std::shared_ptr<IAdapter> both = std::make_shared<SerializerAndPackage>();
    // dynamic_cast finds the IPackageAdapter part of the same object, so equal pointers show that
    // the cast made no copy or wrapper.
    EXPECT_EQ(AdapterCast<IPackageAdapter>(both).get(), dynamic_cast<IPackageAdapter*>(both.get()));
    EXPECT_EQ(AdapterCast<IPackageAdapter>(nullptr), nullptr);
    slot.Install(AdapterCast<ISerializeAdapter>(both));
    // The counterpart of the refused install above: with a fitting object, the slot hands back the
    // very adapter that was installed.
    EXPECT_EQ(slot.SerializeAdapter().get(), dynamic_cast<ISerializeAdapter*>(both.get()));
}

}  // namespace
