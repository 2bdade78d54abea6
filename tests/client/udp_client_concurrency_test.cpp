// The datagram client's threads against each other: application threads sending and touching the forwarded
// settings while the network thread runs the kernel, and Close from another thread while traffic flows both ways.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "client/udp_client.h"
#include "tests/client/udp_scripted_peer.h"

namespace ClientTesting {
namespace {

using Net::Client::NetworkState;
using Net::Client::UdpClient;
using Net::Share::NetCmd;

// The peer answers only while this thread pumps it, so both waits go through PumpUntil: first for
// the client's Identify request, then, after the reply, for the future. A failed ASSERT only
// returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void Connect(UdpClient& client, UdpScriptedPeer& peer) {
    auto done = client.Connect("127.0.0.1", peer.Port());
    ASSERT_TRUE(peer.PumpUntil([&] { return peer.Has(NetCmd::Identify); }));
    peer.Identify(10001);
    ASSERT_TRUE(peer.PumpUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    ASSERT_TRUE(done.get());
}

TEST(UdpClientConcurrency, SendersAndSettingsWhileTheNetworkThreadRunsTheKernel) {
    UdpScriptedPeer peer;
    UdpClient client;  // its network thread runs the posted jobs too
    ASSERT_NO_FATAL_FAILURE(Connect(client, peer));
    ASSERT_TRUE(WaitFor([&] { return client.GetNetworkState() == NetworkState::Connected; }));

    constexpr int PerThread = 200;
    std::atomic<bool> stop{false};
    std::atomic<int> progressCalls{0};
    std::vector<std::thread> threads;
    for (std::uint8_t t = 0; t < 2; ++t)
        threads.emplace_back([&client, t] {
            for (int i = 0; i < PerThread; ++i) {
                // The payload is the sender's number, then i with its low byte first: sender 1 at
                // i = 199 sends {1, 199, 0}. The check after the joins rebuilds the same bytes, so
                // a torn, lost or reordered record shows up.
                const std::uint8_t payload[] = {t, std::uint8_t(i), std::uint8_t(i >> 8)};
                client.Send(std::uint8_t(50 + t), Net::System::Bytes::CopyOf(payload));
                if (i % 16 == 0) std::this_thread::yield();
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 2000 && !stop.load(); ++i) {
            // Alternating between two values, 200 and 201 here, makes each write a real change
            // while the kernel is running.
            client.SetRTO(200 + i % 2);
            client.SetMTPS(1048576 + i % 2);
            // No thread here sets the MTU, so it must keep reading 1300 while its neighbours
            // change.
            EXPECT_EQ(client.MTU(), 1300);
            client.SetOnSendRTProgress([&](Net::Share::RTProgress) { ++progressCalls; });
            (void)client.OnRevdRTProgress();
            std::this_thread::yield();
        }
    });

    // Two senders of 200 records each make 400, counted over commands 50 and 51.
    const bool all = peer.PumpUntil([&] { return peer.Records(50).size() + peer.Records(51).size() == 2 * PerThread; });
    stop = true;
    // Joined before the ASSERT below: an early return with a joinable std::thread would terminate
    // the process.
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(all);
    // Each sender's records arrive whole and in its order.
    for (std::uint8_t t = 0; t < 2; ++t) {
        const auto got = peer.Records(std::uint8_t(50 + t));
        for (int i = 0; i < PerThread; ++i)
            EXPECT_EQ(got[std::size_t(i)].payload, (Bytes{t, std::uint8_t(i), std::uint8_t(i >> 8)}));
    }
    EXPECT_EQ(peer.malformed, 0);
    client.Close(false, 0);
}

TEST(UdpClientConcurrency, CloseFromAnotherThreadWhileTrafficFlows) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        UdpScriptedPeer peer;
        UdpClient client;
        std::atomic<int> received{0};
        client.OnReceiveDataHandle.Add([&](const Net::Share::RPCModel& m) {
            if (m.cmd == 60) ++received;
        });
        ASSERT_NO_FATAL_FAILURE(Connect(client, peer));
        std::atomic<bool> sending{true};
        std::thread sender([&] {
            for (int i = 0; i < 100000 && sending.load(); ++i) {
                // Command 61 keeps this traffic apart from the peer's 60, the only command the
                // handler counts.
                client.Send(std::uint8_t(61), Net::System::Bytes::CopyOf(Bytes(64, std::uint8_t(i))));
                std::this_thread::yield();
            }
        });
        // Traffic both ways until the client has taken some, then a Close from a third thread.
        for (int i = 0; i < 2000 && received.load() < 20; ++i) {
            peer.Send({Raw(60, Bytes(32, 1))});
            peer.Pump(std::chrono::milliseconds(1));
        }
        std::thread closer([&] { client.Close(false, 0); });
        // The peer keeps sending for 50 more rounds, so Close can meet incoming datagrams as well
        // as the sender's.
        for (int i = 0; i < 50; ++i) {
            peer.Send({Raw(60, Bytes(32, 2))});
            peer.Pump(std::chrono::milliseconds(1));
        }
        // Close is joined before the sender is told to stop, so sends can overlap the whole of it
        // and even follow it.
        closer.join();
        sending = false;
        sender.join();
        EXPECT_GE(received.load(), 20);
        EXPECT_EQ(client.GetNetworkState(), NetworkState::ConnectClosed);
        EXPECT_FALSE(client.IsOpenClient());
        // Both counts must be zero although the sender may have called Send after Close.
        EXPECT_EQ(client.Kernel().PushPackage(), 0u);
        EXPECT_EQ(client.Kernel().PendingSend(), 0u);
    }
}

}  // namespace
}  // namespace ClientTesting
