// The load-test harness without a server: how clients are split over the ticking threads, the test client's text
// form, and a connect that finds nothing listening.

#include "client/load_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "net/socket.h"

namespace {

using namespace std::chrono_literals;
using Net::Client::LoadTestBlocks;
using Net::Client::LoadTestSettings;
using Net::Client::TcpLoadTest;

TEST(LoadTestBlocks, SplitsIntoFullBlocksAndAShorterLast) {
    struct Case {
        int clients;
        int blockSize;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {2500, 1000, {1000, 1000, 500}},
        {1000, 1000, {1000}},
        {1001, 1000, {1000, 1}},
        {999, 1000, {999}},
        {1, 1000, {1}},
        {0, 1000, {}},
        {-3, 1000, {}},
        {10, 3, {3, 3, 3, 1}},
        {2, 0, {1, 1}},  // a block holds at least one client
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadTestBlocks(c.clients, c.blockSize), c.blocks) << c.clients << " by " << c.blockSize;
}

TEST(TcpClientTest, TextFormShowsUidAndConnection) {
    Net::Client::TcpClientTest client;
    EXPECT_EQ(client.ToString(), "uid:0 conv:False");
    client.UID = 10003;
    client.Connected = true;
    EXPECT_EQ(client.ToString(), "uid:10003 conv:True");
    client.Connected = false;
}

// A port bound but not listening refuses connections, and stays ours for the test.
struct RefusingPort {
    Net::Sockets::Socket socket = Net::Sockets::Socket::Tcp();
    std::uint16_t port = 0;
    RefusingPort() {
        socket.Bind(Net::Sockets::Endpoint::Loopback(0));
        port = socket.LocalEndpoint().port;
    }
};

TEST(TcpLoadTest, FailedConnectEndsTheRunOrSkipsTheClient) {
    RefusingPort refusing;
    for (const bool stopOnFailure : {true, false}) {
        SCOPED_TRACE(stopOnFailure ? "stop on failure" : "go on");
        LoadTestSettings settings;
        settings.port = refusing.port;
        settings.clientLen = 3;
        settings.stopOnConnectFailure = stopOnFailure;
        TcpLoadTest run(settings);
        if (stopOnFailure) {
            // Ends by itself, after the first client.
            ASSERT_TRUE(run.WaitFinished(20s));
            EXPECT_EQ(run.ClientsMade(), 1);
            EXPECT_EQ(run.ConnectFailures(), 1);
        } else {
            // Every client is tried; the run then waits for its cancel.
            for (int i = 0; i < 20000 && run.ClientsMade() < 3; ++i)
                std::this_thread::sleep_for(1ms);
            EXPECT_EQ(run.ClientsMade(), 3);
            EXPECT_EQ(run.ConnectFailures(), 3);
            run.Cancel();
            ASSERT_TRUE(run.WaitFinished(20s));
        }
        for (const auto* client : run.Clients()) {
            EXPECT_FALSE(client->IsOpenClient());
            EXPECT_FALSE(client->Connected.load());
        }
    }
}

}  // namespace
