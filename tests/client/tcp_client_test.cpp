// The TCP client against a scripted raw-socket server on loopback: hello and handshake bytes, the frames of the send
// path, the receive table, heartbeat and reconnection on stepped timers, and close.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>

#include "tests/client/scripted_server.h"
#include "tests/protocol/rpc/rpc_fixture.h"

namespace ClientTesting {
namespace {

using Net::Client::NetworkState;
using Net::Share::NetCmd;
using Net::Testing::LogCapture;

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

Net::Protocol::ReconnectToken SomeToken() {
    Net::Protocol::ReconnectToken t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = std::uint8_t(0xA0 + i);
    return t;
}

class TcpClientTest : public ::testing::Test {
protected:
    void TearDown() override { client.Close(false, 0); }
    void Connect(std::int32_t uid = 10000, const std::optional<Net::Protocol::ReconnectToken>& token = {}) {
        ASSERT_NO_FATAL_FAILURE(Handshake(client, server, uid, token));
        client.NetworkUpdate();
    }
    // Sends bytes from the server and runs one client tick once they are readable.
    void Deliver(std::span<const std::uint8_t> bytes) {
        ASSERT_TRUE(server.Write(bytes));
        client.Step();
    }

    ScriptedServer server;
    SteppedTcpClient client;
};

TEST_F(TcpClientTest, HandshakeSetsIdsStoresTokenAndHidesIt) {
    int received = 0;
    client.OnReceiveDataHandle.Add([&](const Net::Share::RPCModel&) { ++received; });
    int connected = 0;
    client.OnConnectedHandle.Add([&] { ++connected; });
    Connect(10007, SomeToken());
    EXPECT_EQ(client.UID.load(), 10007);
    EXPECT_EQ(client.PreUserId.load(), 10007);
    EXPECT_EQ(client.Identify(), "p");
    EXPECT_EQ(client.GetNetworkState(), NetworkState::Connected);
    EXPECT_TRUE(client.Connected.load());
    EXPECT_TRUE(client.HasReconnectToken());
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(received, 0);  // the token record never reaches the application
}

TEST_F(TcpClientTest, SendPathFramesMatchTheRecordLayout) {
    Connect();
    const std::uint8_t payload[] = {1, 2, 3};
    client.Send(NetCmd::OtherCmd, Net::System::Bytes::CopyOf(payload));
    client.Send(std::uint8_t(40), Net::System::Bytes::CopyOf(payload));
    client.Tick();
    // Both records in one frame, in queue order.
    const Bytes expected = Frame({Raw(NetCmd::OtherCmd, payload), Raw(40, payload)});
    EXPECT_EQ(server.Read(expected.size()), expected);

    // 1201 operations leave as three OperationSync records of 500, 500 and 201, each list with frame number 0.
    std::vector<Net::Share::OperationList> lists;
    auto hooks = client.SerializeHooks().Load();
    for (int i = 0; i < 1201; ++i)
        client.AddOperation(Net::Share::Operation(std::uint8_t(100), Net::ByteArray()));
    client.Tick();
    Bytes got = server.ReadAvailable();
    std::size_t pos = 0;
    while (pos + 5 <= got.size()) {
        std::int32_t L = 0;
        ASSERT_TRUE(Net::Protocol::ReadFrameHead(got.data() + pos, &L));
        std::size_t at = pos + 5, end = pos + 5 + std::size_t(L);
        ASSERT_LE(end, got.size());
        while (at < end) {
            ASSERT_EQ(got[at], Net::Protocol::LeadRaw);
            std::uint8_t cmd = got[at + 1];
            std::uint32_t n = 0;
            int shift = 0;
            at += 2;
            while (got[at] & 0x80)
                n |= std::uint32_t(got[at++] & 0x7F) << (shift += 7, shift - 7);
            n |= std::uint32_t(got[at++]) << shift;
            ASSERT_EQ(cmd, NetCmd::OperationSync);
            auto bytes = Net::System::Bytes::CopyOf(std::span(got.data() + at, n));
            lists.push_back(hooks->OnDeserializeOPT(bytes, 0, std::int32_t(n)));
            at += n;
        }
        pos = end;
    }
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0].operations.Length(), 500);
    EXPECT_EQ(lists[1].operations.Length(), 500);
    EXPECT_EQ(lists[2].operations.Length(), 201);
    for (const auto& l : lists)
        EXPECT_EQ(l.frame, 0u);
}

TEST_F(TcpClientTest, AnOperationListTooLargeToSerializeIsLoggedAndNotSent) {
    Connect();
    LogCapture log;
    client.AddOperation(Net::Share::Operation(std::uint8_t(100), Net::ByteArray::New(70000)));
    client.Tick();
    EXPECT_TRUE(Contains(log.Errors(), "序列化:"));
    // No record at all, rather than an empty list; the next list goes out as usual.
    EXPECT_TRUE(server.ReadAvailable().empty());
    client.AddOperation(Net::Share::Operation(std::uint8_t(100), Net::ByteArray()));
    client.Tick();
    EXPECT_FALSE(server.ReadAvailable().empty());
}

TEST_F(TcpClientTest, RawBufferSizesChooseRecordFrameOrTransfer) {
    Connect();
    LogCapture log;
    struct Case {
        std::int32_t size;
        bool arrives;
    } cases[] = {{32767, true}, {32768, true}, {65536 + 4, true}, {65536 + 5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto buffer = Net::System::Bytes::Allocate(c.size);
        buffer.Data()[c.size - 1] = 0x5A;
        client.Send(NetCmd::OtherCmd, buffer);
        client.Tick();
        if (!c.arrives) {
            // Too large for a frame segment: it leaves as the first chunk of an in-memory transfer.
            EXPECT_FALSE(Contains(log.Errors(), "数据太大"));
            const Bytes got = server.ReadAvailable(100ms);
            ASSERT_GT(got.size(), 7u);
            EXPECT_EQ(got[5], Net::Protocol::LeadRaw);
            EXPECT_EQ(got[6], NetCmd::UploadData);
            continue;
        }
        const Bytes expected = Frame({Raw(NetCmd::OtherCmd, buffer)});
        EXPECT_EQ(server.Read(expected.size()), expected);
    }
    EXPECT_TRUE(server.ReadAvailable(50ms).empty());
}

// A peer that reads slowly through shrunk windows: short sends keep their tails, frames that find the window shut
// are dropped whole, and every byte the server sees parses as whole frames of whole records.
TEST_F(TcpClientTest, SlowPeerSeesOnlyWholeFrames) {
    Connect();
    int size = 4096;
    setsockopt(client.Socket()->Handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    LogCapture log;
    auto big = Net::System::Bytes::Allocate(60000);
    for (std::int32_t i = 0; i < big.Length(); ++i)
        big.Data()[i] = std::uint8_t(i * 7);
    const Bytes frame = Frame({Raw(NetCmd::OtherCmd, big)});
    Bytes got;
    std::uint8_t buf[4096];
    // The server reads a little now and then, far less than the client writes.
    for (int round = 0; round < 200; ++round) {
        client.Send(NetCmd::OtherCmd, big);
        client.Tick();  // one frame per pass: the record is bigData
        if (round % 10 == 0 && server.peer.PollRead()) {
            auto n = server.peer.Receive(buf);
            if (n.Done()) got.insert(got.end(), buf, buf + n.bytes);
        }
    }
    // Drain: the pending tail goes out on the following ticks.
    for (int idle = 0, pass = 0; pass < 100000 && idle < 3; ++pass) {
        client.Tick();
        Bytes more = server.ReadAvailable(50ms);
        idle = more.empty() ? idle + 1 : 0;
        got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(got.size() % frame.size(), 0u);
    for (std::size_t at = 0; at < got.size(); at += frame.size())
        ASSERT_TRUE(std::equal(frame.begin(), frame.end(), got.begin() + std::ptrdiff_t(at))) << "frame at " << at;
    EXPECT_GT(got.size() / frame.size(), 0u);
    EXPECT_TRUE(Contains(log.Errors(), "发送了"));
    EXPECT_TRUE(Contains(log.Errors(), "发送窗口已满,等待对方接收中!"));
    EXPECT_TRUE(client.Connected.load());
}

TEST_F(TcpClientTest, QueueLimitCallsOverflowOnceAndNotConnectedDropsSilently) {
    client.Send(NetCmd::OtherCmd, Net::System::Bytes::Allocate(1));
    EXPECT_EQ(client.RpcModels.Count(), 0);  // not connected: dropped
    Connect();
    client.LimitQueueCount = 2;
    int overflow = 0;
    client.OnDataQueueOverflow = [&] { ++overflow; };
    for (int i = 0; i < 3; ++i)
        client.Send(NetCmd::OtherCmd, Net::System::Bytes::Allocate(1));
    EXPECT_EQ(overflow, 1);
    EXPECT_FALSE(client.CheckSend());
    client.OnDataQueueOverflow = nullptr;  // the counter ends with this scope
}

// Where each received record ends up.
TEST_F(TcpClientTest, ReceiveTableRoutesEveryKind) {
    Connect();
    client.UseEngineThread = true;  // the test pumps the main thread itself
    LogCapture log;
    std::vector<std::uint8_t> toApp;
    std::vector<bool> appOwned;
    client.OnReceiveDataHandle.Add([&](const Net::Share::RPCModel& m) {
        toApp.push_back(m.cmd);
        appOwned.push_back(m.isFill);
    });
    std::vector<std::pair<int, int>> queued;
    client.OnWhenQueuing.Add([&](std::int32_t a, std::int32_t b) { queued.emplace_back(a, b); });
    int full = 0, cancelled = 0;
    client.OnServerFull.Add([&] { ++full; });
    client.OnQueueCancellation.Add([&] { ++cancelled; });

    const std::uint8_t bytes[] = {9, 8, 7};
    auto call = [&](std::uint8_t cmd, const char* name) {
        auto payload = client.SerializeHooks().Load()->OnSerializeRPC(
            Net::Share::RPCModel::Call(cmd, Net::String(name), Net::ObjectArray()));
        return Record(Net::Protocol::LeadCall, cmd, payload.Span());
    };
    Deliver(Frame({Raw(NetCmd::CallRpc, bytes), Raw(NetCmd::OtherCmd, bytes), Raw(77, bytes),
                   call(NetCmd::SafeCall, "Safe"), call(NetCmd::CallRpc, "Missing"),
                   Raw(NetCmd::QueueUp, Net::Protocol::WriteQueueUp(5, 2)), Raw(NetCmd::ServerFull),
                   Raw(NetCmd::QueueCancellation), Raw(NetCmd::ThreadRpc, bytes)}));
    // The raw ThreadRpc record ran at once, on the stepping thread, over the received bytes.
    ASSERT_EQ(toApp.size(), 1u);
    EXPECT_EQ(toApp[0], NetCmd::ThreadRpc);
    EXPECT_FALSE(appOwned[0]);
    client.NetworkUpdate();
    EXPECT_EQ(toApp,
              (std::vector<std::uint8_t>{NetCmd::ThreadRpc, NetCmd::CallRpc, NetCmd::OtherCmd, 77, NetCmd::SafeCall}));
    for (std::size_t i = 1; i < appOwned.size(); ++i)
        EXPECT_TRUE(appOwned[i]);  // copied before crossing to the main thread
    EXPECT_EQ(queued, (std::vector<std::pair<int, int>>{{5, 2}}));
    EXPECT_EQ(full, 1);
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(Contains(log.Texts(Net::Event::LogType::Warning), "Missing的远程方法未被收集!"));

    // Built-in answers: a heartbeat is answered, a ping echoed with its 4 bytes and lead.
    auto ping = Net::Protocol::WritePing(0x01020304);
    Deliver(Frame({Raw(NetCmd::SendHeartbeat), Raw(NetCmd::Ping, ping)}));
    client.Tick();
    const Bytes expected = Frame({Raw(NetCmd::RevdHeartbeat), Raw(NetCmd::PingCallback, ping)});
    EXPECT_EQ(server.Read(expected.size()), expected);
}

// A ThreadRpc method runs during the tick, any other in the next NetworkUpdate; an awaited call takes the reply.
TEST_F(TcpClientTest, RegisteredMethodsRunByTheirCommandAndCallsTakeReplies) {
    RpcTest::RegisterTypes();
    Connect();
    client.UseEngineThread = true;
    auto avatar = std::make_shared<RpcTest::Avatar>();
    client.AddRpc(avatar);
    auto pars = [](std::int32_t v) {
        auto p = Net::ObjectArray::New(1);
        p[0] = Net::Value::From(v);
        return p;
    };
    auto call = [&](const char* name, std::int32_t v) {
        auto payload = client.SerializeHooks().Load()->OnSerializeRPC(
            Net::Share::RPCModel::Call(NetCmd::CallRpc, Net::String(name), pars(v)));
        return Record(Net::Protocol::LeadCall, NetCmd::CallRpc, payload.Span());
    };
    Deliver(Frame({call("Fast", 1), call("Plain", 2)}));
    EXPECT_EQ(avatar->Calls(), (std::vector<std::string>{"Fast:1"}));
    client.NetworkUpdate();
    EXPECT_EQ(avatar->Calls(), (std::vector<std::string>{"Fast:1", "Plain:2"}));

    // The request goes out as a call by name; the reply completes the task and, intercepted, goes no further.
    Net::Client::CallAwaiter awaiter = client.Call(std::string("Plain"), pars(3), 1000);
    client.Tick();
    const Bytes request = Frame({call("Plain", 3)});
    EXPECT_EQ(server.Read(request.size()), request);
    EXPECT_FALSE(awaiter.Ready());
    Deliver(Frame({call("Plain", 4)}));
    ASSERT_TRUE(awaiter.Ready());
    EXPECT_TRUE(awaiter.Task()->IsCompleted.load());
    client.NetworkUpdate();
    EXPECT_EQ(avatar->Calls().size(), 2u);

    // Time-out 0 is 5000 ms on the tick clock.
    Engine::Clock::UseVirtualTicks(100);
    Net::Client::CallAwaiter late = client.Call(std::string("Plain"), pars(5), 0);
    Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(4999));
    EXPECT_FALSE(late.Ready());
    Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(1));
    EXPECT_TRUE(late.Ready());
    EXPECT_FALSE(late.Task()->IsCompleted.load());
    Engine::Clock::UseSystemTicks();
}

TEST_F(TcpClientTest, PingIsAnsweredBeforeConnectedButWithinTheQueueLimit) {
    Connect();
    client.Connected.store(false);  // as during the handshake
    client.LimitQueueCount = 3;
    auto ping = Net::Protocol::WritePing(7);
    Bytes flood;
    for (int i = 0; i < 10; ++i)
        flood = Concat({flood, Frame({Raw(NetCmd::Ping, ping)})});
    Deliver(flood);  // ten pings in one read, then the tick's send pass
    auto echo = Raw(NetCmd::PingCallback, ping);
    const Bytes expected = Frame({echo, echo, echo});
    EXPECT_EQ(server.Read(expected.size()), expected);
    EXPECT_TRUE(server.ReadAvailable(50ms).empty());
}

// Reassembly over split and coalesced reads, and the drops of bad frames; the connection stays.
TEST_F(TcpClientTest, StreamReadsSplitCoalescedAndBad) {
    Connect();
    std::vector<std::uint8_t> seen;
    client.OnReceiveDataHandle.Add([&](const Net::Share::RPCModel& m) { seen.push_back(m.Buffer()[0]); });
    auto f = [](std::uint8_t tag) {
        const std::uint8_t p[] = {tag};
        return Frame({Raw(NetCmd::OtherCmd, p)});
    };
    // A head split 2 + 3, then the rest.
    Bytes one = f(1);
    Deliver(std::span(one).first(2));
    Deliver(std::span(one).subspan(2, 3));
    Deliver(std::span(one).subspan(5));
    // Two frames and 3 bytes of a third in one read, then its rest.
    Bytes three = Concat({f(2), f(3), f(4)});
    Deliver(std::span(three).first(three.size() - f(4).size() + 3));
    Deliver(std::span(three).subspan(three.size() - f(4).size() + 3));
    // Byte by byte.
    Bytes five = f(5);
    for (std::size_t i = 0; i < five.size(); ++i)
        Deliver(std::span(five).subspan(i, 1));
    client.NetworkUpdate();
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));

    LogCapture log;
    Bytes bad = f(6);
    bad[4] ^= 0xFF;
    Deliver(Concat({bad, f(7)}));  // the rest of the read goes with it
    Bytes huge(5);
    Net::Protocol::WriteFrameHead(huge.data(), client.PackageSize + 1);
    Deliver(huge);
    Deliver(f(8));
    client.NetworkUpdate();
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 8}));
    EXPECT_TRUE(Contains(log.Errors(), "[10000]CRC校验失败!"));
    EXPECT_TRUE(Contains(log.Errors(),
                         "[10000]数据被拦截修改或数据量太大: size:5242881，如果想传输大数据，请设置PackageSize属性"));
    EXPECT_TRUE(client.Connected.load());
}

TEST_F(TcpClientTest, BadRecordsFromTheServerKeepTheConnection) {
    Connect();
    const std::uint8_t shortToken[] = {1, 2, 3};
    const std::uint8_t cutQueue[] = {0x85};
    Deliver(Frame({Raw(Net::Protocol::ReconnectTokenCmd, shortToken)}));
    Deliver(Frame({Raw(NetCmd::QueueUp, cutQueue)}));
    Deliver(Frame({Record(0x11, NetCmd::OtherCmd, shortToken)}));
    EXPECT_TRUE(client.Connected.load());
    EXPECT_FALSE(client.HasReconnectToken());
}

TEST_F(TcpClientTest, UnknownAdapterNameKeepsTheOldHooks) {
    LogCapture log;
    auto done = client.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(server.Accept());
    ASSERT_EQ(server.Read(1), Bytes{0x00});
    ASSERT_TRUE(server.Write(
        Frame({Raw(NetCmd::Identify, Net::Protocol::WriteIdentifyReply(10001, "p", "No.Such.Adapter", 1))})));
    ASSERT_EQ(done.wait_for(Patience), std::future_status::ready);
    EXPECT_TRUE(done.get());
    EXPECT_EQ(client.UID.load(), 10001);
    EXPECT_EQ(client.SerializeAdapter(), nullptr);
    EXPECT_TRUE(Contains(log.Errors(), "找不到类型:No.Such.Adapter"));
}

TEST_F(TcpClientTest, HandshakeTimesOutOnTheTickClock) {
    Engine::Clock::UseVirtualTicks(1000);
    LogCapture log;
    auto done = client.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(server.Accept());
    ASSERT_EQ(server.Read(1), Bytes{0x00});
    EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
    Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(8000));
    ASSERT_EQ(done.wait_for(Patience), std::future_status::ready);
    Engine::Clock::UseSystemTicks();
    EXPECT_FALSE(done.get());
    EXPECT_TRUE(Contains(log.Errors(), "连接错误:uid赋值失败!连接超时处理"));
    client.NetworkUpdate();
    EXPECT_EQ(client.GetNetworkState(), NetworkState::ConnectFailed);
}

// Heartbeat h = 1..5 with limit 2: nothing, nothing, then a SendHeartbeat at every interval.
TEST_F(TcpClientTest, HeartbeatPastTheLimitEveryIntervalWithoutLoss) {
    Connect();
    client.SetHeartTime(2, 1000);
    const bool sends[] = {false, false, true, true, true};
    for (bool expected : sends) {
        client.Step(1000, false);
        EXPECT_EQ(client.RpcModels.Count(), expected ? 1 : 0) << "h=" << client.heart.load();
        client.Tick();
        if (expected) {
            const Bytes frame = Frame({Raw(NetCmd::SendHeartbeat)});
            EXPECT_EQ(server.Read(frame.size()), frame);
        }
    }
    EXPECT_TRUE(client.Connected.load());
    // A received read resets the count.
    Deliver(Frame({Raw(NetCmd::RevdHeartbeat)}));
    EXPECT_EQ(client.heart.load(), 0);
}

TEST_F(TcpClientTest, LossThenReconnectionPresentsOldIdAndToken) {
    Connect(10005, SomeToken());
    client.UseEngineThread = true;  // only this thread pumps the main-thread jobs
    int lost = 0, reconnected = 0;
    client.OnConnectLostHandle.Add([&] { ++lost; });
    client.OnReconnectHandle.Add([&] { ++reconnected; });
    server.peer = Socket();  // the server drops the connection
    client.Step();           // the read fails: connection lost
    EXPECT_EQ(client.GetNetworkState(), NetworkState::ConnectLost);
    EXPECT_FALSE(client.Connected.load());
    client.Step(2000, false);  // the heartbeat, retimed to ReconnectInterval, starts the attempt
    EXPECT_EQ(client.GetNetworkState(), NetworkState::TryToConnect);
    EXPECT_EQ(client.CurrReconnect.load(), 1);
    ASSERT_TRUE(server.Accept());
    const Bytes hello = Net::Protocol::WriteHello(10005, SomeToken());
    EXPECT_EQ(server.Read(hello.size()), hello);
    ASSERT_TRUE(server.Identify(10005));
    ASSERT_TRUE(WaitFor([&] {
        client.NetworkUpdate();
        return reconnected == 1;
    }));
    EXPECT_EQ(client.GetNetworkState(), NetworkState::Reconnect);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(client.CurrReconnect.load(), 0);
    EXPECT_TRUE(client.Connected.load());
}

TEST_F(TcpClientTest, TenFailedAttemptsEndClosed) {
    Connect();
    int failed = 0, tryFailed = 0;
    client.OnConnectFailedHandle.Add([&] { ++failed; });
    client.TryToConnectFailedHandle.Add([&] { ++tryFailed; });
    server.peer = Socket();
    server.listener = Socket();  // nothing listens any more: every attempt is refused
    client.Step();
    for (int attempt = 1; attempt <= 10; ++attempt) {
        SCOPED_TRACE(attempt);
        client.Step(2000, false);
        // The last failure gives up and closes the client.
        const NetworkState end = attempt < 10 ? NetworkState::TryToConnectFailed : NetworkState::ConnectClosed;
        ASSERT_TRUE(WaitFor([&] { return client.GetNetworkState() == end; }));
    }
    client.NetworkUpdate();
    EXPECT_FALSE(client.IsOpenClient());
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(tryFailed, 9);
}

TEST_F(TcpClientTest, AutoReconnectingOffStaysLost) {
    Connect();
    client.AutoReconnecting = false;
    server.peer = Socket();
    client.Step();
    for (int i = 0; i < 3; ++i)
        client.Step(2000, false);
    EXPECT_EQ(client.GetNetworkState(), NetworkState::ConnectLost);
    EXPECT_EQ(client.CurrReconnect.load(), 0);
}

TEST_F(TcpClientTest, CloseSendsDisconnectClearsIdsAndLogs) {
    LogCapture log;
    client.Close(false, 0);  // never connected: nothing sent, still logged
    EXPECT_TRUE(Contains(log.Texts(Net::Event::LogType::Log), "客户端已关闭！"));
    Connect(10003, SomeToken());
    EXPECT_EQ(Net::Client::ClientBase::Instance(), &client);
    int closed = 0;
    client.OnCloseConnectHandle.Add([&] { ++closed; });
    client.Close(false, 0);
    const Bytes frame = Frame({Raw(NetCmd::Disconnect)});
    EXPECT_EQ(server.Read(frame.size()), frame);
    client.NetworkUpdate();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(client.GetNetworkState(), NetworkState::ConnectClosed);
    EXPECT_EQ(client.UID.load(), 0);
    EXPECT_EQ(client.PreUserId.load(), 0);
    EXPECT_FALSE(client.HasReconnectToken());
    EXPECT_EQ(Net::Client::ClientBase::Instance(), nullptr);
}

TEST_F(TcpClientTest, ConnectWhileConnectingIsRefused) {
    Engine::Clock::UseVirtualTicks(1);
    LogCapture log;
    auto first = client.Connect("127.0.0.1", server.Port());
    auto second = client.Connect("127.0.0.1", server.Port());
    EXPECT_FALSE(second.get());
    EXPECT_TRUE(Contains(log.Texts(Net::Event::LogType::Log), "连接服务器中,请稍等..."));
    client.Close(false, 0);
    EXPECT_FALSE(first.get());
    Engine::Clock::UseSystemTicks();
}

}  // namespace
}  // namespace ClientTesting
