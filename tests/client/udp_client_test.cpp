// The datagram clients against a scripted datagram peer on loopback that owns a raw QdpKernel: the wire form of
// every datagram, fragmenting by MTU, the handshake inside the kernel, the forwarding properties, P2P, a
// reconnection's fresh kernel state, Close, and hostile datagrams.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>

#include "client/udp_client.h"
#include "engine/clock.h"
#include "tests/client/udp_scripted_peer.h"

namespace ClientTesting {
namespace {

using Net::Client::ClientBase;
using Net::Client::NetworkState;
using Net::Client::QdpClient;
using Net::Client::UdpClient;
using Net::Plugins::FlowControlMode;
using Net::Share::NetCmd;
using Net::Testing::LogCapture;

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}
int Count(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const auto& l : lines)
        n += l == text ? 1 : 0;
    return n;
}

Bytes Varint(std::uint32_t v) {
    Bytes out;
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(b);
    } while (v);
    return out;
}
// A kernel fragment datagram built by hand.
Bytes Fragment(std::uint32_t package, std::int32_t index, std::int32_t total, const Bytes& payload) {
    return Concat({Bytes{Net::Plugins::Cmd::Frame}, Varint(package), Varint(std::uint32_t(index)),
                   Varint(std::uint32_t(total)), payload});
}

using Factory = std::function<std::unique_ptr<UdpClient>()>;

struct Kind {
    const char* name;
    Factory make;
};

class UdpClientTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { client = GetParam().make(); }
    void TearDown() override {
        if (client) client->Close(false, 0);
    }

    // Pumps the peer and the client's main-thread queue until `condition` holds; false after Patience.
    bool Until(const std::function<bool()>& condition) {
        return peer.PumpUntil([&] {
            client->NetworkUpdate();
            return condition();
        });
    }
    // Connects through the peer's identify reply.
    void Connect(std::int32_t uid = 10001) {
        auto done = client->Connect("127.0.0.1", peer.Port());
        ASSERT_TRUE(peer.PumpUntil([&] { return peer.Has(NetCmd::Identify); }));
        peer.Identify(uid);
        ASSERT_TRUE(Until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        ASSERT_TRUE(done.get());
        ASSERT_TRUE(Until([&] { return client->GetNetworkState() == NetworkState::Connected; }));
    }
    // Waits for a raw record under cmd 40 with `payload` at the client's application.
    bool Echo(const Bytes& payload) {
        std::atomic<bool> got{false};
        auto token = client->OnReceiveDataHandle.Add([&](const Net::Share::RPCModel& m) {
            if (m.cmd == 40 && Bytes(m.buffer.Data() + m.index, m.buffer.Data() + m.index + m.count) == payload)
                got = true;
        });
        peer.Send({Raw(40, payload)});
        const bool ok = Until([&] { return got.load(); });
        client->OnReceiveDataHandle.Remove(token);
        return ok;
    }

    UdpScriptedPeer peer;
    std::unique_ptr<UdpClient> client;
};

INSTANTIATE_TEST_SUITE_P(Kinds, UdpClientTest,
                         ::testing::Values(Kind{"UdpClient", [] { return std::make_unique<UdpClient>(true); }},
                                           Kind{"QdpClient",
                                                [] { return std::unique_ptr<UdpClient>(new QdpClient(true)); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(UdpClientTest, HandshakeTravelsInTheKernelBeforeConnected) {
    EXPECT_TRUE(client->UseEngineThread);
    ASSERT_NE(client->Qdp(), nullptr);
    EXPECT_EQ(client->Qdp(), &client->Kernel());
    EXPECT_EQ(client->MTU(), 1300);
    EXPECT_EQ(client->RTO(), 1000);
    EXPECT_EQ(client->MTPS(), 1048576);
    EXPECT_EQ(client->FlowControl(), FlowControlMode::Normal);

    auto done = client->Connect("127.0.0.1", peer.Port());
    ASSERT_TRUE(peer.PumpUntil([&] { return peer.Has(NetCmd::Identify); }));
    // The request of a first connect: the varint PreUserId 0, as a raw record.
    const auto request = peer.Records(NetCmd::Identify).front();
    EXPECT_EQ(request.lead, Net::Protocol::LeadRaw);
    EXPECT_EQ(request.payload, Bytes{0x00});
    // The kernel's acknowledgements leave before the connection is up too.
    peer.Send({Raw(NetCmd::RevdHeartbeat)});
    ASSERT_TRUE(peer.PumpUntil([&] { return peer.Kernel().UnackedFragments() == 0; }));
    EXPECT_FALSE(client->Connected.load());

    peer.Identify(10001);
    ASSERT_TRUE(Until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(Until([&] { return client->GetNetworkState() == NetworkState::Connected; }));
    EXPECT_EQ(client->UID.load(), 10001);
    EXPECT_TRUE(Echo({1, 2, 3}));
    // Every datagram was one frame with one raw record 15, within MTU plus the heads.
    EXPECT_EQ(peer.malformed, 0);
    for (const auto& d : peer.datagrams)
        EXPECT_LE(d.size(), 1341u);
}

TEST_P(UdpClientTest, AFrameLeavesAsOneFragmentPerDatagramAtTheSetMtu) {
    struct Case {
        std::int32_t mtu;
        std::size_t fragments;
    } cases[] = {{1300, 3}, {1000, 3}, {500, 6}, {3000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mtu);
        client = GetParam().make();
        peer.Reset();
        client->SetMTU(c.mtu);
        peer.SetMTU(std::uint16_t(c.mtu));
        EXPECT_EQ(client->MTU(), c.mtu);
        EXPECT_EQ(client->Kernel().MTU, c.mtu);
        ASSERT_NO_FATAL_FAILURE(Connect());
        peer.kernelDatagrams.clear();
        peer.datagrams.clear();

        // A 3000-byte frame: 5 head bytes, then a record of lead, command, a 2-byte length and 2991 bytes.
        Bytes payload(2991);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = std::uint8_t(i * 7);
        client->Send(std::uint8_t(40), Net::System::Bytes::CopyOf(payload));
        ASSERT_TRUE(peer.PumpUntil([&] { return peer.Has(40); }));
        EXPECT_EQ(peer.Records(40).front().payload, payload);

        std::set<std::int32_t> indexes;
        std::optional<std::uint32_t> package;
        for (const auto& d : peer.kernelDatagrams) {
            const auto head = ReadKernelHead(d);
            ASSERT_TRUE(head);
            if (head->type != Net::Plugins::Cmd::Frame || head->total != 3000) continue;
            if (!package) package = head->package;
            EXPECT_EQ(head->package, *package);
            indexes.insert(head->index);
        }
        EXPECT_EQ(indexes.size(), c.fragments);
        EXPECT_EQ(peer.malformed, 0);
        if (c.mtu == 1300) {
            for (const auto& d : peer.datagrams)
                EXPECT_LE(d.size(), 1341u);
        }
        // The peer's acknowledgements, in the same form, release every fragment.
        EXPECT_TRUE(Until([&] { return client->Kernel().UnackedFragments() == 0; }));
        client->Close(false, 0);
    }
}

TEST_P(UdpClientTest, ForwardingPropertiesReadAndWriteTheKernel) {
    client->SetRTO(250);
    client->SetMTPS(4096);
    client->SetFlowControl(FlowControlMode::Quick);
    client->SetMTU(700);
    auto& k = client->Kernel();
    EXPECT_EQ(k.RTO, 250);
    EXPECT_EQ(k.MTPS, 4096);
    EXPECT_EQ(k.FlowControl, FlowControlMode::Quick);
    EXPECT_EQ(k.MTU, 700);
    k.RTO = 300;
    EXPECT_EQ(client->RTO(), 300);

    std::vector<float> revd, sent;
    client->SetOnRevdRTProgress([&](Net::Share::RTProgress p) { revd.push_back(p.progress); });
    client->SetOnSendRTProgress([&](Net::Share::RTProgress p) { sent.push_back(p.progress); });
    ASSERT_TRUE(k.OnRevdProgress && k.OnSendProgress);
    k.OnRevdProgress(Net::Share::RTProgress(50.0f, Net::Share::RTState::Download));
    client->OnSendRTProgress()(Net::Share::RTProgress(25.0f, Net::Share::RTState::Sending));
    EXPECT_EQ(revd, std::vector<float>{50.0f});
    EXPECT_EQ(sent, std::vector<float>{25.0f});

    // The kernel keeps MTU in 16 bits: a value it cannot keep is refused and changes nothing.
    for (std::int32_t bad : {0, -1, 65536, 70000}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(client->SetMTU(bad), Net::ArgumentOutOfRangeException);
        EXPECT_EQ(client->MTU(), 700);
    }
}

TEST(UdpClientBaseSettings, OtherTransportsKeepTheirOwnFields) {
    Net::Client::TcpClient tcp;
    EXPECT_EQ(tcp.Qdp(), nullptr);
    EXPECT_EQ(tcp.MTU(), 1300);
    EXPECT_EQ(tcp.RTO(), 1000);
    EXPECT_EQ(tcp.MTPS(), 1048576);
    EXPECT_EQ(tcp.FlowControl(), FlowControlMode::Normal);
    tcp.SetMTU(500);
    tcp.SetFlowControl(FlowControlMode::Quick);
    EXPECT_EQ(tcp.MTU(), 500);
    EXPECT_EQ(tcp.FlowControl(), FlowControlMode::Quick);
    int calls = 0;
    tcp.SetOnRevdRTProgress([&](Net::Share::RTProgress) { ++calls; });
    tcp.OnRevdRTProgress()(Net::Share::RTProgress(1.0f, Net::Share::RTState::Sending));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(tcp.OnSendRTProgress());
}

TEST_P(UdpClientTest, GetP2PSendsTheUidAndOnlyAReplyReachesTheMainThread) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::vector<Bytes> replies;
    client->OnP2PCallback.Add(
        [&](const Net::System::Bytes& b) { replies.emplace_back(b.Data(), b.Data() + b.Length()); });
    client->GetP2P(77);
    ASSERT_TRUE(peer.PumpUntil([&] { return peer.Has(NetCmd::P2P); }));
    EXPECT_EQ(peer.Records(NetCmd::P2P).front().payload, (Bytes{77, 0, 0, 0}));
    // An unknown uid: the peer stays silent, and nothing arrives.
    EXPECT_TRUE(Echo({5}));
    EXPECT_TRUE(replies.empty());

    const auto reply = Net::Protocol::WriteP2PReply(Net::Protocol::AddressToInt64({127, 0, 0, 1}), 4000);
    peer.Send({Raw(NetCmd::P2P, reply)});
    ASSERT_TRUE(Until([&] { return !replies.empty(); }));
    EXPECT_EQ(replies.front(), Bytes(reply.Data(), reply.Data() + reply.Length()));
}

TEST_P(UdpClientTest, AReconnectionStartsAgainAtKernelPackageZero) {
    client->ReconnectInterval = 100;
    ASSERT_NO_FATAL_FAILURE(Connect(10001));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Echo({std::uint8_t(i)}));
    client->Send(std::uint8_t(41), Net::System::Bytes::CopyOf(Bytes{1}));
    ASSERT_TRUE(peer.PumpUntil([&] { return peer.Has(41); }));
    ASSERT_GE(client->Kernel().PushPackage(), 2u);

    // The peer goes away: the next datagram is refused, and the read that reports it ends the connection.
    LogCapture log;
    const std::uint16_t port = peer.Port();
    peer.Shut();
    client->Send(std::uint8_t(41), Net::System::Bytes::CopyOf(Bytes{2}));
    ASSERT_TRUE(WaitFor([&] { return client->GetNetworkState() != NetworkState::Connected; }));
    EXPECT_TRUE(WaitFor([&] { return Contains(log.Errors(), "连接中断!socket read failed (11004)"); }));

    peer.Open(port);
    peer.Forget();
    ASSERT_TRUE(peer.PumpUntil([&] { return peer.Has(NetCmd::Identify); }));
    // The first datagram of the new socket is fragment 0 of package 0, and the request names the old user id.
    const auto first = ReadKernelHead(peer.kernelDatagrams.front());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, Net::Plugins::Cmd::Frame);
    EXPECT_EQ(first->package, 0u);
    EXPECT_EQ(peer.Records(NetCmd::Identify).front().payload, Varint(10001));

    peer.Identify(10001);
    ASSERT_TRUE(Until([&] { return client->GetNetworkState() == NetworkState::Reconnect; }));
    client->Send(std::uint8_t(42), Net::System::Bytes::CopyOf(Bytes{3}));
    EXPECT_TRUE(peer.PumpUntil([&] { return peer.Has(42); }));
    EXPECT_TRUE(Echo({9}));
}

TEST_P(UdpClientTest, CloseSendsItsDisconnectThroughTheKernel) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    LogCapture log;
    client->Close(false, 0);
    EXPECT_EQ(client->GetNetworkState(), NetworkState::ConnectClosed);
    EXPECT_TRUE(peer.PumpUntil([&] { return peer.Has(NetCmd::Disconnect); }));
    EXPECT_TRUE(Contains(log.Texts(Net::Event::LogType::Log), "客户端关闭成功!"));
    EXPECT_EQ(client->Kernel().PushPackage(), 0u);  // disposed
}

TEST_P(UdpClientTest, DatagramsFailingTheFrameCheckAreDroppedWithTheirMessage) {
    ASSERT_NO_FATAL_FAILURE(Connect(10001));
    Bytes badCheck = Frame({Raw(40, Bytes{1})});
    badCheck[4] ^= 0xFF;
    struct Case {
        const char* name;
        std::function<void()> send;
    } cases[] = {
        {"bad check byte", [&] { peer.SendDatagram(badCheck); }},
        {"shorter than a head",
         [&] {
             peer.SendDatagram(Bytes{1, 2, 3});
         }},
        {"kernel message that is no frame",
         [&] {
             peer.SendMessage(Bytes{9, 9, 9, 9, 9, 9, 9});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        c.send();
        EXPECT_TRUE(Until([&] { return Count(log.Errors(), "[10001]CRC校验失败!") == 1; }));
        EXPECT_TRUE(Echo({7}));
        EXPECT_EQ(Count(log.Errors(), "[10001]CRC校验失败!"), 1);
        EXPECT_TRUE(client->Connected.load());
    }
}

TEST_P(UdpClientTest, HostileDatagramsLeaveTheClientUpAndBounded) {
    ASSERT_NO_FATAL_FAILURE(Connect(10001));
    std::atomic<int> delivered{0};
    client->OnReceiveDataHandle.Add([&](const Net::Share::RPCModel& m) {
        if (m.cmd == 66) ++delivered;
    });
    const auto forged = [](const Bytes& kernelDatagram) {
        return Frame({Raw(NetCmd::ReliableTransport, kernelDatagram)});
    };
    Bytes garbage(1200);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = std::uint8_t(i * 131 + 7);
    Bytes many;
    for (int i = 0; i < 300; ++i)
        many = Concat({many, Raw(NetCmd::ReliableTransport, Fragment(900000 + i, 0, 1 << 30, Bytes(100, 1)))});
    Bytes manyFrame(5);
    Net::Protocol::WriteFrameHead(manyFrame.data(), std::int32_t(many.size()));
    manyFrame = Concat({manyFrame, many});
    const std::vector<Bytes> cases = {
        garbage,
        Bytes(65507, 0xEE),                                                           // the largest datagram
        forged(Bytes{Net::Plugins::Cmd::Frame, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),  // malformed varints
        forged(Fragment(7000, 0, 0x7FFFFFFF, Bytes(1200, 3))),                        // an absurd total
        forged(Fragment(7001, 5000, 6000, Bytes(10, 3))),                             // an index past the total
        forged(Fragment(2000000, 0, 4000, Bytes(1300, 3))),                           // far outside the window
        forged(Concat({Bytes{Net::Plugins::Cmd::Ack}, Varint(12345), Varint(0), Varint(10)})),  // unknown package
        forged(Concat({Bytes{Net::Plugins::Cmd::DAck}, Varint(54321)})),
        forged(Bytes{0x77, 1, 2, 3}),                                  // an unknown kernel command
        forged(Bytes{}),                                               // an empty kernel datagram
        Frame({Record('D', NetCmd::ReliableTransport, Bytes{1, 2})}),  // a call record under 15
        manyFrame,                                                     // 300 forged fragments in one frame
    };
    LogCapture quiet;
    for (const auto& d : cases)
        peer.SendDatagram(d);
    peer.Send({Raw(66, Bytes{1})});
    ASSERT_TRUE(Until([&] { return delivered.load() == 1; }));
    EXPECT_TRUE(client->Connected.load());
    EXPECT_EQ(client->GetNetworkState(), NetworkState::Connected);
    // Nothing forged is held: the kernel's reassembly keeps only what fits its bounds.
    EXPECT_LE(client->Kernel().BufferedBytes(), 64 * 1024);
    EXPECT_LE(client->Kernel().ReassemblingPackages(), 4u);
    EXPECT_TRUE(Echo({8}));
}

TEST_P(UdpClientTest, AKernelMessageCarryingAKernelDatagramDeliversItInTurn) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::vector<Bytes> got;
    client->OnReceiveDataHandle.Add([&](const Net::Share::RPCModel& m) {
        if (m.cmd == 40 || m.cmd == 43)
            got.emplace_back(m.buffer.Data() + m.index, m.buffer.Data() + m.index + m.count);
    });
    // The outer message is package n; inside it, a whole one-fragment message of package n + 1.
    const std::uint32_t n = peer.Kernel().PushPackage();
    const Bytes inner = Frame({Raw(43, Bytes{2})});
    peer.Send(
        {Raw(40, Bytes{1}), Raw(NetCmd::ReliableTransport, Fragment(n + 1, 0, std::int32_t(inner.size()), inner))});
    ASSERT_TRUE(Until([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], Bytes{1});
    EXPECT_EQ(got[1], Bytes{2});
    // The peer's own package n + 1 now finds it delivered: acknowledged and dropped; the stream goes on after it.
    peer.Send({Raw(NetCmd::RevdHeartbeat)});
    EXPECT_TRUE(Echo({3}));
}

// The datagram handshake on the virtual clock: a request at once and one each second, and the failure at 8000 ms.
TEST(UdpClientHandshake, AsksEverySecondAndGivesUpAtEightSeconds) {
    Engine::Clock::UseVirtualTicks(50000);
    struct Restore {
        ~Restore() { Engine::Clock::UseSystemTicks(); }
    } restore;
    UdpScriptedPeer peer;
    LogCapture log;
    UdpClient client(true);
    std::atomic<int> results{0}, failures{0};
    auto done = client.Connect("127.0.0.1", peer.Port(), [&](bool ok) {
        ++results;
        failures += ok ? 0 : 1;
    });
    for (std::size_t k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(peer.PumpUntil([&] { return peer.Records(NetCmd::Identify).size() == k; }));
        peer.Pump(std::chrono::milliseconds(20));
        EXPECT_EQ(peer.Records(NetCmd::Identify).size(), k);  // no second request within the same second
        Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(1000));
    }
    ASSERT_EQ(done.wait_for(Patience), std::future_status::ready);
    EXPECT_FALSE(done.get());
    EXPECT_EQ(peer.Records(NetCmd::Identify).size(), 8u);
    EXPECT_TRUE(Contains(log.Errors(), "连接失败原因:uid赋值失败!"));
    client.NetworkUpdate();
    EXPECT_EQ(results.load(), 1);
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(client.GetNetworkState(), NetworkState::ConnectFailed);
}

}  // namespace
}  // namespace ClientTesting
