// The load-test harness without a server: how clients are split over the ticking threads, when operations are due,
// the test clients' text form, and a connect that finds nothing listening.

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

// The operations due while the tick runs from start to start + span in steps of 1 ms.
int DueOver(Net::Client::LoadTestPacer& pacer, std::uint32_t start, std::uint32_t span) {
    int due = 0;
    for (std::uint32_t t = 0; t < span; ++t)
        if (pacer.Due(start + t)) ++due;
    return due;
}

TEST(LoadTestPacer, RatesOfBothPacings) {
    using Net::Client::LoadTestPacing;
    struct Case {
        LoadTestPacing pacing;
        std::int32_t interval;
        std::uint32_t start;
        int least, most;  // due in one second
    };
    const Case cases[] = {
        {LoadTestPacing::Deadline, 100, 5000, 10, 10},
        {LoadTestPacing::Deadline, 100, 0xFFFFFF00u, 10, 10},  // the tick count wraps within the second
        {LoadTestPacing::Deadline, 1000, 5000, 1, 1},
        {LoadTestPacing::Deadline, 3, 5000, 334, 334},
        {LoadTestPacing::Deadline, 0, 5000, 1000, 1000},  // every loop
        {LoadTestPacing::FixedRate, 100, 5000, 10, 11},
        {LoadTestPacing::FixedRate, 1000, 5000, 1, 2},
    };
    for (const auto& c : cases) {
        Net::Client::LoadTestPacer pacer(c.pacing, c.interval, c.start);
        const int due = DueOver(pacer, c.start, 1000);
        EXPECT_GE(due, c.least) << int(c.pacing) << " every " << c.interval << " from " << c.start;
        EXPECT_LE(due, c.most) << int(c.pacing) << " every " << c.interval << " from " << c.start;
    }
}

TEST(LoadTestPacer, DeadlineIsDueAtOnceAndAStallIsNotMadeUp) {
    Net::Client::LoadTestPacer pacer(Net::Client::LoadTestPacing::Deadline, 100, 1000);
    EXPECT_TRUE(pacer.Due(1000));
    EXPECT_FALSE(pacer.Due(1099));
    EXPECT_TRUE(pacer.Due(1100));
    // A late loop takes its operation; the deadline moves on from the planned time, not from the late tick.
    EXPECT_TRUE(pacer.Due(1250));
    EXPECT_FALSE(pacer.Due(1299));
    EXPECT_TRUE(pacer.Due(1300));
    // Stalled for more than an interval: one operation, then the interval counts from now.
    EXPECT_TRUE(pacer.Due(2000));
    EXPECT_FALSE(pacer.Due(2001));
    EXPECT_FALSE(pacer.Due(2099));
    EXPECT_TRUE(pacer.Due(2100));
}

template <class Client>
class TestClientText : public ::testing::Test {};
using TestClients = ::testing::Types<Net::Client::TcpClientTest, Net::Client::UdpClientTest>;
TYPED_TEST_SUITE(TestClientText, TestClients);

TYPED_TEST(TestClientText, ShowsUidAndConnection) {
    TypeParam client;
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
