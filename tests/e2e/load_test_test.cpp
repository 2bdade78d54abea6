// The load-test harness against a real server on loopback, over each transport (TcpServer with TcpClientTest,
// UdpServer with UdpClientTest): the rate of operations the server receives per client, the ping replies, and the
// cancel that closes every client.

#include "client/load_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "server/tcp_server.h"
#include "server/udp_server.h"

namespace {

using namespace std::chrono_literals;
using Net::Client::LoadTestSettings;
using Net::Client::TcpClientTest;
using Net::Client::TcpLoadTest;
using Net::Client::UdpClientTest;
using Net::Server::PlayerRef;

// A transport: the server, the test client, and the static Testing entry of its client class.
struct OverTcp {
    using Server = Net::Server::TcpServer<>;
    using Client = TcpClientTest;
    template <class... A>
    static std::stop_source Testing(A&&... args) {
        return Net::Client::TcpClient::Testing(std::forward<A>(args)...);
    }
};
struct OverUdp {
    using Server = Net::Server::UdpServer<>;
    using Client = UdpClientTest;
    template <class... A>
    static std::stop_source Testing(A&&... args) {
        return Net::Client::UdpClient::Testing(std::forward<A>(args)...);
    }
};

constexpr auto Patience = 20s;

template <class F>
bool WaitFor(F&& condition, std::chrono::milliseconds limit = Patience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

template <class Transport>
class LoadTestAgainstServer : public ::testing::Test {
protected:
    using Client = typename Transport::Client;
    using Run = Net::Client::LoadTest<Client>;
    static constexpr std::uint8_t Cmd = Client::OperationCmd;

    void SetUp() override {
        server.MaxThread = 2;
        server.OnOperationSyncHandle.Add([this](const PlayerRef& player, const Net::Share::OperationList& list) {
            std::int64_t n = 0;
            for (const auto& op : list.operations)
                if (op.cmd == Cmd) ++n;
            std::lock_guard lock(mutex);
            received[player->UserID] += n;
        });
        server.Start(0);
        settings.port = server.Server->LocalEndpoint().port;
    }
    void TearDown() override { server.Close(); }

    std::int64_t ReceivedTotal() {
        std::lock_guard lock(mutex);
        std::int64_t total = 0;
        for (const auto& [uid, n] : received)
            total += n;
        return total;
    }

    typename Transport::Server server;
    LoadTestSettings settings;
    std::mutex mutex;
    std::map<std::int32_t, std::int64_t> received;
};

using Transports = ::testing::Types<OverTcp, OverUdp>;
TYPED_TEST_SUITE(LoadTestAgainstServer, Transports);

TYPED_TEST(LoadTestAgainstServer, IntervalOf100msGivesAboutTenOperationsASecondPerClient) {
    auto& server = this->server;
    auto& settings = this->settings;
    auto& mutex = this->mutex;
    auto& received = this->received;
    auto ReceivedTotal = [this] { return this->ReceivedTotal(); };
    constexpr int Clients = 5;
    settings.clientLen = Clients;
    settings.dataLen = 32;
    settings.millisecondsTimeout = 100;
    typename TestFixture::Run run(settings);
    ASSERT_TRUE(WaitFor([&] { return server.OnlinePlayers() == Clients; }));
    // The first second carries the logins: measure after it.
    std::this_thread::sleep_for(1s);
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t before = ReceivedTotal();
    std::this_thread::sleep_for(3s);
    const std::int64_t after = ReceivedTotal();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perClient = double(after - before) / seconds / Clients;
    // Ten a second is the pacing's rate (the limiter's over TCP, the moving deadline's over UDP); the bounds leave
    // room for a loaded machine, and still catch an operation per loop (thousands) or one per second.
    EXPECT_GT(perClient, 4.0);
    EXPECT_LT(perClient, 16.0);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(received.size(), std::size_t(Clients));
    }
    run.Cancel();
    ASSERT_TRUE(run.WaitFinished(Patience));
    for (const auto* c : run.Clients()) {
        // The pings after the login came back.
        EXPECT_GT(c->pingReplies.load(), 0) << c->ToString();
        EXPECT_GT(c->sendNum(), 0);
        EXPECT_GT(c->revdNum(), 0);
        EXPECT_EQ(c->droppedFrames.load(), 0);
    }
}

TYPED_TEST(LoadTestAgainstServer, CancelClosesEveryClientAndTheServerLetsThemGo) {
    auto& server = this->server;
    auto& settings = this->settings;
    constexpr int Clients = 4;
    settings.clientLen = Clients;
    settings.dataLen = 8;
    std::atomic<int> fpsCalls{0};
    std::atomic<int> identified{0};
    using Run = typename TestFixture::Run;
    Run run(settings, {}, [&](const typename Run::ClientList& clients) {
        int n = 0;
        for (const auto* c : clients)
            if (c->UID.load() != 0) ++n;
        identified = n;
        fpsCalls += 1;
    });
    ASSERT_TRUE(WaitFor([&] { return server.OnlinePlayers() == Clients && identified.load() == Clients; }));
    run.StopSource().request_stop();
    ASSERT_TRUE(run.WaitFinished(Patience));
    EXPECT_GE(fpsCalls.load(), 1);
    ASSERT_EQ(run.Clients().size(), std::size_t(Clients));
    for (const auto* c : run.Clients()) {
        EXPECT_FALSE(c->IsOpenClient());
        EXPECT_FALSE(c->Connected.load());
    }
    // Each close sent its Disconnect: the server removes every player.
    EXPECT_TRUE(WaitFor([&] { return server.AllClients.Count() == 0; }));
}

// The TCP client's own send rule: a short send keeps the rest, a frame that finds one pending is dropped whole.
using TcpLoadTestAgainstServer = LoadTestAgainstServer<OverTcp>;

TEST_F(TcpLoadTestAgainstServer, ASocketThatTakesLessKeepsTheStreamWhole) {
    // Large operations as fast as the limiter allows fill the socket: sends fall short and frames are dropped whole.
    // The server must still read whole frames only: no check byte or length fails, every operation it gets has the
    // full payload, and nobody is disconnected for a broken stream.
    constexpr int Payload = 60000;
    static std::atomic<std::int64_t> wrongSize{0};  // the server (a fixture member) outlives this frame
    server.OnOperationSyncHandle.Add([&](const PlayerRef&, const Net::Share::OperationList& list) {
        for (const auto& op : list.operations)
            if (op.cmd == 66 && (!op.buffer || op.buffer.Length() != Payload)) wrongSize += 1;
        // A slow reader: the client's socket fills up.
        std::this_thread::sleep_for(2ms);
    });
    settings.clientLen = 2;
    settings.dataLen = Payload;
    settings.millisecondsTimeout = 1;
    std::atomic<int> lost{0};
    std::atomic<int> seconds{0};
    std::atomic<std::int64_t> dropped{0};
    std::atomic<std::int64_t> streamErrors{0};
    TcpLoadTest run(settings, {}, [&](const TcpLoadTest::ClientList& clients) {
        std::int64_t d = 0;
        for (const auto* c : clients) {
            if (!c->SocketConnected()) lost += 1;
            d += c->droppedFrames.load();
        }
        dropped = d;
        for (const auto& player : server.Clients())
            streamErrors =
                std::max<std::int64_t>(streamErrors.load(), player->CRCError.load() + player->DataSizeError.load());
        seconds += 1;
    });
    ASSERT_TRUE(WaitFor([&] { return seconds.load() >= 3; }));
    run.Cancel();
    ASSERT_TRUE(run.WaitFinished(Patience));
    EXPECT_GT(ReceivedTotal(), 0);
    EXPECT_EQ(streamErrors.load(), 0);
    EXPECT_EQ(wrongSize.load(), 0);
    EXPECT_EQ(lost.load(), 0);
    EXPECT_GT(dropped.load(), 0) << "the socket never filled: the case was not reached";
}

TYPED_TEST(LoadTestAgainstServer, TestingReturnsTheSourceThatStopsTheRun) {
    using Client = typename TestFixture::Client;
    auto& server = this->server;
    // The run outlives this test's frame until its clients are closed: what its callbacks touch is static.
    static std::atomic<int> made{0};
    static std::atomic<int> connected{0};
    const std::stop_source stop = TypeParam::Testing(
        "127.0.0.1", this->settings.port, 3, 16, 50, std::function<void(Client&)>([](Client&) { made += 1; }),
        std::function<void(const std::vector<Client*>&)>([](const std::vector<Client*>& clients) {
            int n = 0;
            for (const auto* c : clients)
                if (c->UID.load() != 0) ++n;
            connected = n;
        }));
    ASSERT_TRUE(WaitFor([&] { return connected.load() == 3 && server.OnlinePlayers() == 3; }));
    EXPECT_EQ(made.load(), 3);
    EXPECT_GT(this->ReceivedTotal(), 0);
    std::stop_source(stop).request_stop();
    EXPECT_TRUE(WaitFor([&] { return server.AllClients.Count() == 0; }));
}

using UdpLoadTestAgainstServer = LoadTestAgainstServer<OverUdp>;

TEST_F(UdpLoadTestAgainstServer, AFrameNearTheDatagramLimitArrivesWhole) {
    // The datagram test client sends each frame as one datagram, outside the kernel's cutting: an operation of
    // 65000 bytes makes a datagram close to the largest one IPv4 carries. The server must read it whole (no
    // truncation to a smaller receive buffer), and the client must not count it as refused.
    constexpr int Payload = 65000;
    static std::atomic<std::int64_t> whole{0};  // the server (a fixture member) outlives this frame
    static std::atomic<std::int64_t> wrongSize{0};
    server.OnOperationSyncHandle.Add([&](const PlayerRef&, const Net::Share::OperationList& list) {
        for (const auto& op : list.operations)
            if (op.cmd == UdpClientTest::OperationCmd)
                (op.buffer && op.buffer.Length() == Payload ? whole : wrongSize) += 1;
    });
    settings.clientLen = 2;
    settings.dataLen = Payload;
    Net::Client::UdpLoadTest run(settings);
    ASSERT_TRUE(WaitFor([&] { return whole.load() >= 10; }));
    run.Cancel();
    ASSERT_TRUE(run.WaitFinished(Patience));
    EXPECT_EQ(wrongSize.load(), 0);
    for (const auto* c : run.Clients()) {
        EXPECT_EQ(c->droppedFrames.load(), 0);
        EXPECT_GT(c->sendSize(), Payload);
    }
    EXPECT_TRUE(WaitFor([&] { return server.AllClients.Count() == 0; }));
}

}  // namespace
