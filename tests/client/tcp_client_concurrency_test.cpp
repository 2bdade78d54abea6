// The TCP client with its own network thread: replies dispatched on that thread, Close reached from the network
// thread itself, and senders on other threads racing the final flush of Close.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "runtime/threading/thread_manager.h"
#include "tests/client/scripted_server.h"

namespace ClientTesting {
namespace {

using Net::Client::NetworkState;
using Net::Share::NetCmd;

class ThreadedTcpClientTest : public ::testing::Test {
protected:
    void Connect() { ASSERT_NO_FATAL_FAILURE(Handshake(client, server, 10000)); }
    ScriptedServer server;
    Net::Client::TcpClient client;
};

TEST_F(ThreadedTcpClientTest, EchoedRecordsReachTheApplicationInOrder) {
    std::promise<void> done;
    std::vector<std::uint8_t> seen;  // touched only by the network thread until done
    client.OnReceiveDataHandle.Add([&](const Net::Share::RPCModel& m) {
        seen.push_back(m.Buffer()[0]);
        if (seen.size() == 50) done.set_value();
    });
    Connect();
    for (int i = 0; i < 50; ++i) {
        const std::uint8_t p[] = {std::uint8_t(i)};
        client.Send(NetCmd::OtherCmd, Net::System::Bytes::CopyOf(p));
    }
    // Echo every record back as its own frame.
    std::size_t echoed = 0;
    for (int pass = 0; pass < 1000 && echoed < 50; ++pass) {
        Bytes got = server.ReadAvailable(Patience);
        ASSERT_FALSE(got.empty());
        for (std::size_t at = 0; at + 5 <= got.size();) {
            std::int32_t L = 0;
            ASSERT_TRUE(Net::Protocol::ReadFrameHead(got.data() + at, &L));
            for (std::size_t r = at + 5; r < at + 5 + std::size_t(L); r += 4, ++echoed)
                ASSERT_TRUE(server.Write(Frame({Raw(NetCmd::OtherCmd, std::span(got.data() + r + 3, 1))})));
            at += 5 + std::size_t(L);
        }
    }
    ASSERT_EQ(done.get_future().wait_for(Patience), std::future_status::ready);
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 50; ++i)
        expected.push_back(std::uint8_t(i));
    EXPECT_EQ(seen, expected);
}

// A raw ThreadRpc record runs its handler on the network thread, which closes the client there.
TEST_F(ThreadedTcpClientTest, CloseFromTheNetworkThreadReturns) {
    std::promise<void> closed;
    client.OnReceiveDataHandle.Add([&](const Net::Share::RPCModel& m) {
        if (m.cmd != NetCmd::ThreadRpc) return;
        client.Close(false, 0);
        closed.set_value();
    });
    Connect();
    ASSERT_TRUE(server.Write(Frame({Raw(NetCmd::ThreadRpc)})));
    ASSERT_EQ(closed.get_future().wait_for(Patience), std::future_status::ready);
    EXPECT_EQ(client.GetNetworkState(), NetworkState::ConnectClosed);
    const Bytes frame = Frame({Raw(NetCmd::Disconnect)});
    EXPECT_EQ(server.Read(frame.size()), frame);
}

// A connection-event handler, run inside the tick (UseEngineThread false), that closes the client.
TEST_F(ThreadedTcpClientTest, CloseFromAPostedEventReturns) {
    std::promise<void> closed;
    client.OnConnectLostHandle.Add([&] {
        client.Close(false, 0);
        closed.set_value();
    });
    Connect();
    server.peer = Socket();
    ASSERT_EQ(closed.get_future().wait_for(Patience), std::future_status::ready);
    EXPECT_EQ(client.GetNetworkState(), NetworkState::ConnectClosed);
    EXPECT_FALSE(client.IsOpenClient());
}

// Senders on two threads while the owner closes: every frame that reaches the server is whole.
TEST_F(ThreadedTcpClientTest, SendersRaceCloseWithoutCuttingFrames) {
    Connect();
    std::atomic<bool> stop{false};
    auto sender = [&](std::uint8_t tag) {
        const std::uint8_t p[] = {tag, tag, tag};
        for (int i = 0; i < 20000 && !stop.load(); ++i)
            client.Send(NetCmd::OtherCmd, Net::System::Bytes::CopyOf(p));
    };
    std::thread a(sender, 1), b(sender, 2);
    Bytes first = server.Read(64);  // traffic is flowing
    ASSERT_EQ(first.size(), 64u);
    client.Close(false, 0);
    stop = true;
    a.join();
    b.join();
    Bytes all = Concat({first, server.ReadAvailable()});
    std::size_t at = 0;
    while (at + 5 <= all.size()) {
        std::int32_t L = 0;
        ASSERT_TRUE(Net::Protocol::ReadFrameHead(all.data() + at, &L)) << "at " << at;
        at += 5 + std::size_t(L);
    }
    EXPECT_EQ(at, all.size());
}

}  // namespace
}  // namespace ClientTesting

namespace ClientTesting {
namespace {

// With IsMultiThread false the shared timer thread ticks the client: no thread of its own, the same traffic.
TEST(SharedTimerTcpClientTest, TickedByTheEventThread) {
    Net::System::ThreadManager::Init();
    Net::System::ThreadManager::Start();
    ScriptedServer server;
    {
        Net::Client::TcpClient client;
        client.IsMultiThread = false;
        std::promise<void> got;
        client.OnReceiveDataHandle.Add([&](const Net::Share::RPCModel& m) {
            if (m.cmd == 77) got.set_value();
        });
        ASSERT_NO_FATAL_FAILURE(Handshake(client, server, 10000));
        const std::uint8_t p[] = {5};
        client.Send(NetCmd::OtherCmd, Net::System::Bytes::CopyOf(p));
        const Bytes frame = Frame({Raw(NetCmd::OtherCmd, p)});
        EXPECT_EQ(server.Read(frame.size()), frame);
        ASSERT_TRUE(server.Write(Frame({Raw(77, p)})));
        EXPECT_EQ(got.get_future().wait_for(Patience), std::future_status::ready);
        client.Close(false, 0);
    }
    Net::System::ThreadManager::Stop();
}

}  // namespace
}  // namespace ClientTesting
