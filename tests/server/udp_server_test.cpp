// The datagram servers over loopback, each against the datagram test peer (a raw kernel over a UDP socket): the wire
// form both ways, the accept, the LAN probe, where received datagrams are dispatched, the refusal of a full server,
// heartbeat removal, hostile datagrams, and a soak through a lossy relay.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/clock.h"
#include "net/resolver.h"
#include "server/udp_server.h"
#include "tests/protocol/log_capture.h"
#include "tests/server/udp_test_peer.h"
#include "tests/support/lossy_relay.h"

namespace {

using namespace std::chrono_literals;
using Net::Server::PlayerRef;
using Net::Server::QdpServer;
using Net::Server::UdpServer;
using Net::Server::UdpServerIocp;
using Net::Share::NetCmd;
using Net::Share::RPCModel;
using UdpTest::Bytes;
using UdpTest::Endpoint;
using UdpTest::Message;
using UdpTest::Peer;

constexpr std::int64_t KernelBufferedBytes = 16 * 1024 * 1024;

Net::System::SegmentRef Segment(const Bytes& d) {
    Net::System::SegmentRef s = Net::System::BufferPool::Take(std::int32_t(std::max<std::size_t>(d.size(), 1)));
    if (!d.empty()) s->Write(d.data(), std::int32_t(d.size()));
    s->Position = s->Offset;
    s->Count = std::int32_t(d.size());
    return s;
}

template <class S>
class UdpServerTest : public ::testing::Test {
protected:
    static constexpr bool Completion = std::is_same_v<S, UdpServerIocp<>>;

    void SetUp() override {
        server.MaxThread = 2;
        server.OnHasConnectHandle.Add([this](const PlayerRef&) { accepts.fetch_add(1); });
        server.OnRevdBufferHandle.Add([this](const PlayerRef& p, const RPCModel& m) {
            std::lock_guard lock(mutex);
            got.push_back({p->UserID,
                           std::string(reinterpret_cast<const char*>(m.buffer.Data() + m.index),
                                       std::size_t(std::max(0, m.count))),
                           ServerTest::ThreadName()});
        });
    }
    void TearDown() override {
        if (server.IsRunServer.load()) server.Close();
        Engine::Clock::UseSystemTicks();
    }
    void Start() {
        server.Start(0);
        target = Endpoint::Loopback(server.Server->LocalEndpoint().port);
    }
    PlayerRef PlayerOf(const Peer& peer) {
        PlayerRef p;
        server.AllClients.TryGetValue(peer.Local(), p);
        return p;
    }
    // Logs the peer in (its first record is the login request) and waits for the login's Identify.
    PlayerRef LogIn(Peer& peer) {
        peer.Send(Message({{NetCmd::OtherCmd, "login"}}));
        EXPECT_TRUE(peer.PumpUntil([&] {
            PlayerRef p = PlayerOf(peer);
            return p && p->Login.load() && peer.Texts(NetCmd::Identify).size() >= 2;
        }));
        return PlayerOf(peer);
    }
    // A Local record goes to the server and comes back.
    bool Echo(Peer& peer, const std::string& text) {
        peer.Send(Message({{NetCmd::Local, text}}));
        return peer.PumpUntil([&] {
            for (const std::string& t : peer.Texts(NetCmd::Local))
                if (t == text) return true;
            return false;
        });
    }
    struct Got {
        std::int32_t uid;
        std::string text;
        std::string thread;
    };
    std::vector<Got> Received() {
        std::lock_guard lock(mutex);
        return got;
    }

    S server;
    Endpoint target;
    std::atomic<std::int32_t> accepts{0};
    std::mutex mutex;
    std::vector<Got> got;
};

using Servers = ::testing::Types<UdpServer<>, QdpServer<>, UdpServerIocp<>>;
TYPED_TEST_SUITE(UdpServerTest, Servers);

// The first datagram from a new address makes a player, whose Identify comes back inside a kernel datagram; every
// datagram the server sends is one frame with one raw ReliableTransport record.
TYPED_TEST(UdpServerTest, FirstDatagramMakesAPlayerAnsweredInsideKernelDatagrams) {
    this->Start();
    Peer peer(this->target);
    peer.Send(Message({{NetCmd::OtherCmd, "hello"}}));
    ASSERT_TRUE(peer.PumpUntil([&] { return peer.Got(NetCmd::Identify); }));
    PlayerRef player = this->PlayerOf(peer);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->RemotePoint, peer.Local());
    ASSERT_TRUE(player->Qdp());
    EXPECT_EQ(player->Qdp()->MTU, this->server.MTU);
    EXPECT_EQ(player->Qdp()->RemotePoint, peer.Local().ToString());
    EXPECT_TRUE(peer.bare.empty());
    EXPECT_EQ(peer.kernelIn.size(), peer.datagrams.size());
    EXPECT_EQ(this->accepts.load(), 1);
}

// A 3000-byte reply with the default MTU leaves as three fragment datagrams, and the peer's acknowledgements, in
// the same wrapped form, release every one of them at the server.
TYPED_TEST(UdpServerTest, ThreeThousandByteReplyLeavesAsThreeDatagrams) {
    this->Start();
    Peer peer(this->target);
    PlayerRef player = this->LogIn(peer);
    ASSERT_TRUE(player);
    peer.kernelIn.clear();
    const std::string big(3000, 'x');
    this->server.Send(
        player, NetCmd::OtherCmd,
        Net::System::Bytes::CopyOf(std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size())));
    ASSERT_TRUE(peer.PumpUntil([&] {
        for (const std::string& t : peer.Texts(NetCmd::OtherCmd))
            if (t == big) return true;
        return false;
    }));
    // The frame: head 5, lead, command, a 2-byte length and the payload.
    constexpr std::uint32_t frame = 5 + 2 + 2 + 3000;
    std::set<std::pair<std::uint32_t, std::uint32_t>> fragments;
    std::uint32_t package = 0;
    for (const Bytes& d : peer.kernelIn) {
        const auto head = UdpTest::ReadKernelHead(d);
        ASSERT_TRUE(head);
        if (head->kind != Net::Plugins::Cmd::Frame || head->total != frame) continue;
        fragments.emplace(head->package, head->index);
        package = head->package;
    }
    EXPECT_EQ(fragments, (std::set<std::pair<std::uint32_t, std::uint32_t>>{{package, 0}, {package, 1}, {package, 2}}));
    EXPECT_TRUE(peer.bare.empty());
    std::set<std::uint32_t> acked;
    for (const Bytes& d : peer.sent) {
        const auto inner = UdpTest::Unwrap(d);
        ASSERT_TRUE(inner);
        const auto head = UdpTest::ReadKernelHead(*inner);
        if (head && head->kind == Net::Plugins::Cmd::Ack && head->package == package) acked.insert(head->index);
    }
    EXPECT_EQ(acked, (std::set<std::uint32_t>{0, 1, 2}));
    EXPECT_TRUE(peer.PumpUntil([&] { return player->Qdp()->UnackedFragments() == 0; }));
}

// The LAN probe is answered with the bare address text, not inside a kernel datagram.
TYPED_TEST(UdpServerTest, LanProbeIsAnsweredWithTheBareAddress) {
    this->Start();
    Peer peer(this->target);
    peer.SendRaw(Net::Protocol::LanProbeFrame(nullptr));
    ASSERT_TRUE(peer.PumpUntil([&] { return !peer.bare.empty(); }));
    EXPECT_EQ(Net::Protocol::ReadLanReply(peer.bare.front()), Net::Sockets::AddressText(Net::Sockets::HostAddress()));
    EXPECT_FALSE(UdpTest::Unwrap(peer.bare.front()));
}

// UdpServer dispatches on the owning processing thread; UdpServerIocp on its completion thread, and its processing
// threads never read the socket.
TYPED_TEST(UdpServerTest, ReceivedRecordsAreDispatchedByTheReceivingThread) {
    this->Start();
    Peer peer(this->target);
    this->LogIn(peer);
    for (int i = 0; i < 3; ++i)
        peer.Send(Message({{NetCmd::OtherCmd, "m" + std::to_string(i)}}));
    ASSERT_TRUE(peer.PumpUntil([&] { return this->Received().size() == 3; }));
    for (const auto& g : this->Received())
        EXPECT_EQ(g.thread.rfind(TestFixture::Completion ? "UdpIocp" : "NetProc", 0), 0u) << g.thread;
    EXPECT_EQ(this->Received()[0].text, "m0");
    EXPECT_EQ(this->Received()[2].text, "m2");
}

// A refused client gets its ServerFull, and its retries make no further players while its end point is
// quarantined; the admitted player is served throughout.
TYPED_TEST(UdpServerTest, RefusedClientGetsServerFullAndNoGhostPlayersFollow) {
    this->server.OnlineLimit = 1;
    this->server.LineUp = 1;
    this->Start();
    Peer admitted(this->target);
    ASSERT_TRUE(this->LogIn(admitted));
    Peer refused(this->target, 50, Net::Plugins::FlowControlMode::Quick);
    refused.Send(Message({{NetCmd::OtherCmd, "let me in"}}));
    ASSERT_TRUE(refused.PumpUntil([&] { return refused.Got(NetCmd::ServerFull); }));
    EXPECT_TRUE(refused.Got(NetCmd::Identify));
    // Its kernel resends the unanswered request every 50 ms.
    ASSERT_TRUE(refused.PumpUntil([&] { return refused.sent.size() >= 10; }));
    ASSERT_TRUE(refused.PumpUntil([&] { return this->server.AllClients.Count() == 1; }));
    EXPECT_EQ(this->accepts.load(), 2);
    EXPECT_TRUE(this->Echo(admitted, "still served"));
    EXPECT_EQ(this->accepts.load(), 2);
}

// A player that goes silent is removed by the heartbeat (virtual clock).
TYPED_TEST(UdpServerTest, SilentPlayerIsRemovedByTheHeartbeat) {
    Engine::Clock::UseVirtualTicks(1000);
    Net::Testing::LogCapture log;
    this->server.SetHeartTime(2, 100);
    this->Start();
    Peer peer(this->target);
    peer.Send(Message({{NetCmd::OtherCmd, "hello"}}));
    ASSERT_TRUE(peer.PumpUntil([&] { return peer.Got(NetCmd::Identify); }));
    ASSERT_EQ(this->server.AllClients.Count(), 1);
    for (int i = 0; i < 200 && this->server.AllClients.Count() != 0; ++i) {
        Engine::Clock::AdvanceVirtual(50ms);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(this->server.AllClients.Count(), 0);
    bool removed = false;
    for (const std::string& line : log.Texts(Net::Event::LogType::Log))
        removed = removed || line.find("断开连接!") != std::string::npos;
    EXPECT_TRUE(removed);
}

// A peer that stops acknowledging: the player's send passes wait once its kernel holds MaxKernelQueuedBytes, the
// models wait in the send queue, and all of them arrive once the peer acknowledges again.
TYPED_TEST(UdpServerTest, KernelBackpressureKeepsModelsInTheSendQueue) {
    this->server.MaxKernelQueuedBytes = 200000;
    this->server.FlowControl = Net::Plugins::FlowControlMode::Quick;
    this->Start();
    Peer peer(this->target, 1000, Net::Plugins::FlowControlMode::Quick);
    PlayerRef player = this->LogIn(peer);
    ASSERT_TRUE(player);
    // Each payload is big data, so that one send pass hands one frame to the kernel.
    constexpr int Count = 30;
    constexpr std::int64_t FrameBytes = 5 + 2 + 3 + 40000;
    for (int i = 0; i < Count; ++i) {
        std::string text(40000, char('a' + i % 26));
        text.replace(0, 4, std::to_string(1000 + i));
        this->server.Send(
            player, NetCmd::OtherCmd,
            Net::System::Bytes::CopyOf(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    }
    std::shared_ptr<Net::Plugins::QdpKernel> kernel = player->Qdp();
    auto held = [&] {
        return std::int64_t(kernel->PendingSend()) * FrameBytes +
               std::int64_t(kernel->UnackedFragments()) * kernel->MTU;
    };
    const auto limit = this->server.MaxKernelQueuedBytes + FrameBytes + kernel->MTU;
    for (int i = 0; i < 300; ++i) {
        EXPECT_LE(held(), limit);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(player->RpcModels.Count(), 0);
    ASSERT_TRUE(peer.PumpUntil([&] { return peer.Texts(NetCmd::OtherCmd).size() == std::size_t(Count); }, 30s));
    const std::vector<std::string> texts = peer.Texts(NetCmd::OtherCmd);
    for (int i = 0; i < Count; ++i)
        EXPECT_EQ(texts[std::size_t(i)].substr(0, 4), std::to_string(1000 + i));
}

// A kernel datagram nested inside a delivered message is dropped: it never reaches the kernel, so it can neither
// deliver a message nor take a package number from the peer's real traffic.
TYPED_TEST(UdpServerTest, KernelDatagramInsideADeliveredMessageIsDropped) {
    this->Start();
    Peer peer(this->target);
    PlayerRef player = this->LogIn(peer);
    ASSERT_TRUE(player);
    const std::uint32_t next = player->Qdp()->RevderPackage();
    const Bytes inner = Message({{NetCmd::Local, "nested"}});
    const Bytes fragment = UdpTest::Fragment(next + 1, 0, std::int32_t(inner.size()), inner);
    peer.Send(Message({{NetCmd::ReliableTransport, UdpTest::Text(fragment)}}));
    ASSERT_TRUE(peer.PumpUntil([&] { return player->Qdp()->RevderPackage() == next + 1; }));
    EXPECT_TRUE(this->Echo(peer, "after"));
    EXPECT_EQ(peer.Texts(NetCmd::Local), std::vector<std::string>{"after"});
}

// Hostile datagrams, fed in process from many end points while a real peer is served: the server stays up, the peer
// keeps its echoes, and what the hostile end points hold stays bounded.
TYPED_TEST(UdpServerTest, HostileDatagramsLeaveOthersServedAndMemoryBounded) {
    this->server.MaxAcceptsPerSecond = 100;
    this->Start();
    Peer peer(this->target);
    PlayerRef good = this->LogIn(peer);
    ASSERT_TRUE(good);
    std::mt19937 random(7);
    auto bytes = [&](std::size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = std::uint8_t(random());
        return b;
    };
    using Feed = std::vector<std::pair<Endpoint, Bytes>>;
    const Endpoint one{{10, 0, 0, 1}, 4000};
    struct Row {
        const char* name;
        std::function<Feed()> make;
    };
    const Bytes payload(1300, 0x5A);
    const std::vector<Row> rows = {
        {"garbage",
         [&] {
             Feed f;
             for (int i = 0; i < 500; ++i)
                 f.emplace_back(one, bytes(1 + random() % 1500));
             return f;
         }},
        {"forged totals",
         [&] {
             Feed f;
             const std::int32_t totals[] = {INT32_MAX, -1, 0, 1, 5242880 + 6, 2000000000, 1300};
             for (std::uint32_t p = 0; p < 64; ++p)
                 for (std::int32_t total : totals)
                     f.emplace_back(one, UdpTest::Wrap(UdpTest::Fragment(p, std::int32_t(p % 3), total, payload)));
             return f;
         }},
        {"fragment spray",
         [&] {
             // 1024 packages past the next one, 14 fragments of 5 MiB messages each: more than the kernel holds.
             Feed f;
             for (std::uint32_t p = 1; p <= 1100; ++p)
                 for (std::int32_t i = 0; i < 14; ++i)
                     f.emplace_back(one, UdpTest::Wrap(UdpTest::Fragment(p, i, 5242880, payload)));
             return f;
         }},
        {"spoofed end points",
         [&] {
             Feed f;
             for (std::uint32_t i = 0; i < 3000; ++i) {
                 const Endpoint spoof{{10, 1, std::uint8_t(i >> 8), std::uint8_t(i)}, std::uint16_t(5000 + i % 7)};
                 f.emplace_back(spoof, UdpTest::Wrap(UdpTest::Fragment(0, 0, 1300, payload)));
             }
             // And forged datagrams under the good peer's own address.
             for (std::uint32_t p = 0; p < 200; ++p)
                 f.emplace_back(peer.Local(), UdpTest::Wrap(UdpTest::Fragment(p + 100, 0, 4000, payload)));
             return f;
         }},
        {"oversize",
         [&] {
             Feed f;
             const Bytes huge(64000, 0x11);
             f.emplace_back(one, UdpTest::Wrap(UdpTest::Fragment(0, 0, 64000, huge)));
             f.emplace_back(one, UdpTest::Wrap(UdpTest::Fragment(0, 0, 64000000, huge)));
             Bytes lying = ServerTest::RawFrame(NetCmd::ReliableTransport, payload);
             Net::Protocol::WriteFrameHead(lying.data(), INT32_MAX);
             f.emplace_back(one, lying);
             f.emplace_back(one, bytes(65000));
             return f;
         }},
    };
    std::size_t maxPlayers = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto started = std::chrono::steady_clock::now();
        for (const auto& [from, d] : row.make()) {
            Net::System::SegmentRef s = Segment(d);
            this->server.ReceiveProcessedDirect(from, *s, false);
            s->Dispose();
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        // The accept limit holds per second.
        maxPlayers += std::size_t(100 * (seconds.count() + 2));
        EXPECT_LE(std::size_t(this->server.AllClients.Count()), maxPlayers);
        for (const PlayerRef& p : this->server.AllClients.SnapshotValues()) {
            std::shared_ptr<Net::Plugins::QdpKernel> kernel = p->Qdp();
            if (!kernel) continue;
            EXPECT_LE(kernel->BufferedBytes(), KernelBufferedBytes + 1024 * 1024);
            EXPECT_LE(kernel->ReassemblingPackages(), 1025u);
        }
        EXPECT_TRUE(this->Echo(peer, std::string("after ") + row.name));
        EXPECT_FALSE(good->isDispose.load());
    }
}

// The generic server makes the application's player type and hands it its records.
TEST(UdpServerTyped, ApplicationPlayersReceiveTheirRecords) {
    ServerTest::RegisterTypes();
    UdpServer<ServerTest::TestPlayer, Net::Server::NetScene<ServerTest::TestPlayer>> server;
    server.MaxThread = 1;
    server.Start(0);
    Peer peer(Endpoint::Loopback(server.Server->LocalEndpoint().port));
    peer.Send(Message({{NetCmd::OtherCmd, "login"}}));
    peer.Send(Message({{NetCmd::OtherCmd, "typed"}}));
    Net::Ref<ServerTest::TestPlayer> player;
    ASSERT_TRUE(peer.PumpUntil([&] {
        PlayerRef p;
        if (!server.AllClients.TryGetValue(peer.Local(), p)) return false;
        player = std::dynamic_pointer_cast<ServerTest::TestPlayer>(p);
        if (!player) return false;
        std::lock_guard lock(player->mutex);
        return !player->buffers.empty();
    }));
    std::lock_guard lock(player->mutex);
    EXPECT_EQ(Bytes(player->buffers[0].buffer.Data() + player->buffers[0].index,
                    player->buffers[0].buffer.Data() + player->buffers[0].index + player->buffers[0].count),
              (Bytes{'t', 'y', 'p', 'e', 'd'}));
    server.Close();
}

// Soak: three peers, each through its own lossy relay (25% loss, 10% duplication, 10% reordering), exchange echoes
// of every size up to four fragments with a UdpServer; every message arrives once, in order and intact.
TEST(UdpServerSoak, LossyLinksDeliverEveryMessageOnceInOrder) {
    UdpServer<> server;
    server.MaxThread = 2;
    server.RTO = 40;
    server.FlowControl = Net::Plugins::FlowControlMode::Quick;
    server.Start(0);
    const Endpoint target = Endpoint::Loopback(server.Server->LocalEndpoint().port);
    constexpr int Peers = 3;
    constexpr int Messages = 60;
    std::vector<std::unique_ptr<TestSupport::LossyRelay>> relays;
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::vector<std::string>> expected(Peers);
    for (int k = 0; k < Peers; ++k) {
        relays.push_back(std::make_unique<TestSupport::LossyRelay>(
            target, TestSupport::LossyRelay::Rates{0.25, 0.10, 0.10}, std::uint32_t(11 + k)));
        peers.push_back(std::make_unique<Peer>(relays.back()->Endpoint(), 40, Net::Plugins::FlowControlMode::Quick));
        peers.back()->Send(Message({{NetCmd::OtherCmd, "login"}}));
        for (int i = 0; i < Messages; ++i) {
            std::string text = "p" + std::to_string(k) + "-" + std::to_string(i) + "-";
            text.append(std::size_t((i * 977 + k * 131) % 5000), char('a' + (i + k) % 26));
            expected[std::size_t(k)].push_back(text);
            peers.back()->Send(Message({{NetCmd::Local, text}}));
        }
    }
    const auto end = std::chrono::steady_clock::now() + 45s;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
        done = true;
        for (auto& p : peers) {
            p->Pump();
            done = done && p->Texts(NetCmd::Local).size() >= std::size_t(Messages);
        }
        std::this_thread::sleep_for(1ms);
    }
    for (int k = 0; k < Peers; ++k)
        EXPECT_EQ(peers[std::size_t(k)]->Texts(NetCmd::Local), expected[std::size_t(k)]) << "peer " << k;
    std::uint64_t dropped = 0;
    for (auto& r : relays) {
        r->Stop();
        dropped += r->Stats().dropped;
    }
    EXPECT_GT(dropped, 0u);
    server.Close();
}

}  // namespace
