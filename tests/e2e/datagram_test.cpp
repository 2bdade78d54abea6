// What only the datagram transports do, between the real client and the real datagram servers on loopback: the wire
// form of a reply longer than one fragment (watched through a relay that forwards everything), the LAN probe
// answered by the datagram server, the refusal of a full server, and calls, scene operations and synchronised
// variables through relays that lose, duplicate and reorder datagrams, where every message still arrives once and in
// order.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "net/resolver.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/server/udp_test_peer.h"
#include "tests/support/lossy_relay.h"

namespace E2E {
namespace {

using TestSupport::LossyRelay;

constexpr std::uint8_t OperationCode = 201;

// The values each call target saw, in the order it saw them.
class Sequence {
public:
    void Add(std::int32_t value) {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
    }
    std::vector<std::int32_t> Values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::int32_t> values_;
};

// The server's target (run at once on the receiving thread) and the client's (on the network thread).
class Counter : public Net::Object {
public:
    Sequence* seen = nullptr;
    void Up(std::int32_t a) { seen->Add(a); }
    static void Reflect(Net::Reflection::TypeBuilder<Counter>& t) { TARNWELL_RPC(t, Counter, Up, NetCmd::CallRpc); }
};
class Echo : public Net::Object {
public:
    Sequence* seen = nullptr;
    void Down(std::int32_t a) { seen->Add(a); }
    static void Reflect(Net::Reflection::TypeBuilder<Echo>& t) { TARNWELL_RPC(t, Echo, Down, NetCmd::ThreadRpc); }
};
class Gauge : public Net::Object {
public:
    Net::Share::SyncVariable<std::int32_t> up;
    Net::Share::SyncVariable<std::int32_t> down;
    Gauge() {
        up.id = 1;
        down.id = 2;
    }
    static void Reflect(Net::Reflection::TypeBuilder<Gauge>& t) {
        TARNWELL_SYNC_VARIABLE(t, Gauge, up);
        TARNWELL_SYNC_VARIABLE(t, Gauge, down);
    }
};

void RegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto m = Net::Reflection::TypeRegistry::Instance().Module("E2EDatagram");
        m.Factory<Counter>("E2EDatagram.Counter");
        m.Factory<Echo>("E2EDatagram.Echo");
        m.Factory<Gauge>("E2EDatagram.Gauge");
    });
}

template <class Transport>
class Datagram : public EndToEnd<Transport> {
protected:
    using Client = typename EndToEnd<Transport>::Client;

    void SetUp() override {
        RegisterTypes();
        EndToEnd<Transport>::SetUp();
    }
    // A relay in front of the started server, for one client.
    LossyRelay& NewRelay(LossyRelay::Rates rates, std::uint32_t seed) {
        relays.push_back(
            std::make_unique<LossyRelay>(Net::Sockets::Endpoint::Loopback(this->port), rates, seed, Patience * 6));
        return *relays.back();
    }
    void TearDown() override {
        EndToEnd<Transport>::TearDown();
        for (auto& relay : relays)
            relay->Stop();
    }
    // Closes the clients and the server when it leaves scope: declared after the state a case's handlers capture,
    // so that no server or client thread can reach that state once the case's body has returned.
    struct Closing {
        Datagram& fixture;
        ~Closing() { fixture.TearDown(); }
    };
    Closing CloseAtEnd() { return Closing{*this}; }

    std::vector<std::unique_ptr<LossyRelay>> relays;
};

using Datagrams = DatagramTransports;
TYPED_TEST_SUITE(Datagram, Datagrams);

// A 3000-byte reply with the default MTU leaves the server as three datagrams, each one frame with exactly one raw
// ReliableTransport record carrying one fragment; the client acknowledges each of them in the same form, and the
// reply arrives whole. The server's RTO is longer than the case, so that a second copy of a fragment could come
// only from a fault.
TYPED_TEST(Datagram, ThreeThousandByteReplyLeavesAsThreeWrappedFragments) {
    this->server.RTO = std::int32_t(std::chrono::milliseconds(Patience * 6).count());
    const Bytes reply = Pattern(3000, 7);
    this->server.OnRevdBufferHandle.Add([&](const PlayerRef& player, const RPCModel& model) {
        if (Text(model) == "ask") this->server.Send(player, NetCmd::OtherCmd, Net::System::Bytes::CopyOf(reply));
    });
    this->Start();
    auto& relay = this->NewRelay({}, 1);
    auto& client = this->NewClient();
    std::mutex mutex;
    std::vector<Bytes> got;
    auto closing = this->CloseAtEnd();
    client.OnReceiveDataHandle.Add([&](const RPCModel& model) {
        std::lock_guard lock(mutex);
        got.push_back(Payload(model));
    });
    ASSERT_TRUE(this->Login(client, relay.Port()));
    // Everything before the reply is settled: the login's own traffic is not watched.
    auto player = this->PlayerOf(client.UID.load());
    ASSERT_TRUE(WaitFor([&] { return player->Qdp()->UnackedFragments() == 0; }));
    relay.Record(4096);
    client.Send(BytesOf("ask"));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(mutex);
        return !got.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(got.front(), reply);
    }
    ASSERT_TRUE(WaitFor([&] { return player->Qdp()->UnackedFragments() == 0; }));

    // The reply's frame: head 5, lead, command, a 2-byte length, the payload.
    constexpr std::uint32_t frame = 5 + 2 + 2 + 3000;
    std::set<std::pair<std::uint32_t, std::uint32_t>> fragments;
    std::size_t fragmentDatagrams = 0;
    std::uint32_t package = 0;
    std::set<std::uint32_t> acked;
    const auto passages = relay.Recorded();
    ASSERT_LT(passages.size(), 4096u);
    for (const LossyRelay::Passage& p : passages) {
        // Every datagram either way is one frame with one ReliableTransport record, and none exceeds 1341 bytes.
        const auto inner = UdpTest::Unwrap(p.bytes);
        ASSERT_TRUE(inner) << (p.toServer ? "to the server" : "to the client");
        EXPECT_LE(p.bytes.size(), 1341u);
        const auto head = UdpTest::ReadKernelHead(*inner);
        ASSERT_TRUE(head);
        if (!p.toServer && head->kind == Net::Plugins::Cmd::Frame && head->total == frame) {
            ++fragmentDatagrams;
            fragments.emplace(head->package, head->index);
            package = head->package;
        }
    }
    for (const LossyRelay::Passage& p : passages) {
        const auto head = UdpTest::ReadKernelHead(*UdpTest::Unwrap(p.bytes));
        if (p.toServer && head->kind == Net::Plugins::Cmd::Ack && head->package == package) acked.insert(head->index);
    }
    EXPECT_EQ(fragments, (std::set<std::pair<std::uint32_t, std::uint32_t>>{{package, 0}, {package, 1}, {package, 2}}));
    EXPECT_EQ(fragmentDatagrams, 3u);
    EXPECT_EQ(acked, (std::set<std::uint32_t>{0, 1, 2}));
}

// The client's LAN discovery, aimed at 127.0.0.1 and the server's port, is answered by the datagram server with the
// host's address; the client need not be connected.
TYPED_TEST(Datagram, LanDiscoveryIsAnsweredByTheServer) {
    this->Start();
    auto& client = this->NewClient(true);
    client.lanDiscovery.target = Net::Sockets::LoopbackAddress;
    int calls = 0;
    bool ok = false;
    std::string text;
    auto closing = this->CloseAtEnd();
    auto done = client.Broadcast(this->port, [&](bool o, const std::string& t) {
        ++calls;
        ok = o;
        text = t;
    });
    ASSERT_EQ(done.wait_for(Patience), std::future_status::ready);
    ASSERT_TRUE(WaitFor([&] { return calls > 0; }, Patience, [&] { client.NetworkUpdate(); }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(text, Net::Sockets::AddressText(Net::Sockets::HostAddress()));
    // A probe makes no player.
    EXPECT_EQ(this->server.OnlinePlayers(), 0);
}

// A full server refuses a real client: the client hears ServerFull, the refused player goes, and the client's
// further datagrams (its kernel resending, with quick flow control and a short RTO, a message nobody acknowledges)
// make no new players while its end point is quarantined; the admitted client is served throughout. The quarantine
// outlasts the case, so that no retry can fall after it.
TYPED_TEST(Datagram, AFullServerRefusesARealClientAndNoGhostPlayersFollow) {
    this->server.OnlineLimit = 1;
    this->server.LineUp = 1;
    this->server.EndpointQuarantine = std::int32_t(std::chrono::milliseconds(Patience * 6).count());
    std::atomic<std::int32_t> accepts{0};
    this->server.OnHasConnectHandle.Add([&](const PlayerRef&) { accepts.fetch_add(1); });
    std::mutex mutex;
    std::vector<std::string> got;
    this->server.OnRevdBufferHandle.Add([&](const PlayerRef&, const RPCModel& model) {
        std::lock_guard lock(mutex);
        got.push_back(Text(model));
    });
    auto gotText = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        return std::find(got.begin(), got.end(), text) != got.end();
    };
    auto closing = this->CloseAtEnd();
    this->Start();
    typename TestFixture::Client* admitted = nullptr;
    ASSERT_TRUE(this->LoginNew(admitted));
    ASSERT_EQ(accepts.load(), 1);

    auto& relay = this->NewRelay({}, 3);
    auto& refused = this->NewClient(true);
    refused.SetRTO(50);
    refused.SetFlowControl(Net::Plugins::FlowControlMode::Quick);
    std::atomic<bool> full{false};
    refused.OnServerFull.Add([&] { full = true; });
    auto connecting = refused.Connect("127.0.0.1", relay.Port());
    ASSERT_TRUE(WaitFor([&] { return full.load(); }, Patience, [&] { refused.NetworkUpdate(); }));
    ASSERT_TRUE(WaitFor([&] { return this->server.AllClients.Count() == 1; }));
    EXPECT_EQ(accepts.load(), 2);

    refused.Send(BytesOf("knock"));
    const std::uint64_t before = relay.Stats().received;
    ASSERT_TRUE(
        WaitFor([&] { return relay.Stats().received >= before + 10; }, Patience, [&] { refused.NetworkUpdate(); }));
    EXPECT_EQ(accepts.load(), 2);
    EXPECT_EQ(this->server.AllClients.Count(), 1);
    EXPECT_FALSE(gotText("knock"));
    admitted->Send(BytesOf("still served"));
    EXPECT_TRUE(WaitFor([&] { return gotText("still served"); }));
    EXPECT_EQ(accepts.load(), 2);
}

// Through relays that lose 10% of the datagrams (and duplicate and reorder 5%): calls both ways arrive once each and
// in the order they were made, scene operations reach every member once and in each sender's order, and
// synchronised variables settle at their last values on the other end.
TYPED_TEST(Datagram, LossyLinksKeepCallsOperationsAndVariablesOnceAndInOrder) {
    constexpr LossyRelay::Rates lossy{0.10, 0.05, 0.05};
    constexpr std::int32_t Calls = 60;
    constexpr std::int32_t Operations = 30;
    // Lost fragments are sent again after 50 ms rather than after a second.
    this->server.RTO = 50;
    Sequence atServer;
    auto counter = std::make_shared<Counter>();
    counter->seen = &atServer;
    this->server.AddRpc(counter);
    this->Start();

    struct Member {
        typename TestFixture::Client* client = nullptr;
        PlayerRef player;
        Sequence calls;
        std::mutex mutex;
        std::map<std::string, std::vector<std::int32_t>> operations;  // by sender's name, the values in order
    };
    Member members[2];
    auto closing = this->CloseAtEnd();
    for (std::uint32_t k = 0; k < 2; ++k) {
        Member& m = members[k];
        auto& relay = this->NewRelay(lossy, 41 + k);
        m.client = &this->NewClient();
        m.client->SetRTO(50);
        m.client->OnOperationSync.Add([&m](const Net::Share::OperationList& list) {
            if (list.operations.IsNull()) return;
            std::lock_guard lock(m.mutex);
            for (const Net::Share::Operation& op : list.operations)
                if (op.cmd == OperationCode) m.operations[op.name.str()].push_back(op.index);
        });
        m.player = this->Login(*m.client, relay.Port());
        ASSERT_TRUE(m.player) << "member " << k;
    }
    ASSERT_TRUE(WaitFor([&] { return this->server[this->server.MainSceneName]->PlayersCopy().size() == 2; }));

    // Calls: the first member to the server, the server to the second member.
    auto echo = std::make_shared<Echo>();
    echo->seen = &members[1].calls;
    members[1].client->AddRpc(echo);
    auto mine = std::make_shared<Gauge>();
    auto theirs = std::make_shared<Gauge>();
    members[0].client->AddRpc(mine);
    members[0].player->AddRpc(theirs);
    std::vector<std::int32_t> expected;
    for (std::int32_t i = 0; i < Calls; ++i) {
        expected.push_back(i);
        members[0].client->Send(std::string("Up"), Ints({i}));
        this->server.Call(members[1].player, std::string("Down"), Ints({i}));
    }
    // Operations from both members into their shared scene, with their sender's name and a running index.
    for (std::int32_t i = 0; i < Operations; ++i)
        for (Member& m : members) {
            m.client->AddOperation(Net::Share::Operation(OperationCode, Net::String(m.player->Name), i));
        }
    // Variables: several changes each way; only the last has to arrive.
    for (std::int32_t v = 1; v <= 5; ++v) {
        mine->up.Set(v);
        theirs->down.Set(10 * v);
        std::this_thread::sleep_for(5ms);
    }

    ASSERT_TRUE(WaitFor([&] { return std::int32_t(atServer.Values().size()) >= Calls; }, Patience * 3));
    ASSERT_TRUE(WaitFor([&] { return std::int32_t(members[1].calls.Values().size()) >= Calls; }, Patience * 3));
    EXPECT_EQ(atServer.Values(), expected);
    EXPECT_EQ(members[1].calls.Values(), expected);

    std::vector<std::int32_t> indexes(Operations);
    for (std::int32_t i = 0; i < Operations; ++i)
        indexes[std::size_t(i)] = i;
    auto all = [&](Member& to) {
        std::lock_guard lock(to.mutex);
        for (Member& from : members) {
            auto it = to.operations.find(from.player->Name);
            if (it == to.operations.end() || std::int32_t(it->second.size()) < Operations) return false;
        }
        return true;
    };
    ASSERT_TRUE(WaitFor([&] { return all(members[0]) && all(members[1]); }, Patience * 3));
    for (Member& to : members) {
        std::lock_guard lock(to.mutex);
        for (Member& from : members)
            EXPECT_EQ(to.operations[from.player->Name], indexes) << to.player->Name << " from " << from.player->Name;
    }

    EXPECT_TRUE(WaitFor([&] { return theirs->up.Value() == 5 && mine->down.Value() == 50; }, Patience * 3));
    std::uint64_t dropped = 0;
    for (auto& relay : this->relays)
        dropped += relay->Stats().dropped;
    EXPECT_GT(dropped, 0u);
}

}  // namespace
}  // namespace E2E
