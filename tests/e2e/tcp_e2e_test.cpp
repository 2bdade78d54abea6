// The real TcpClient against the real TCP servers on loopback: connect and handshake, a message each way, and a
// reconnection that presents the token and gets the same player back.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/tcp_client.h"
#include "server/tcp_server.h"
#include "tests/protocol/log_capture.h"

namespace {

using namespace std::chrono_literals;
using Net::Server::PlayerRef;
using Net::Share::RPCModel;

// Upper bound for waits that normally end much sooner. A wait returns once its condition holds, so
// the size costs time only when a test fails.
constexpr auto Patience = 10s;

// Polls on the calling thread about once a millisecond. The condition is tested before the clock,
// so one that already holds succeeds even with a zero limit. No lock is held here, so the
// condition may take the fixture's mutex itself.
template <class F>
bool WaitFor(F&& condition, std::chrono::milliseconds limit = Patience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool Logged(const Net::Testing::LogCapture& log, const std::string& text) {
    for (const auto& line : log.Texts(Net::Event::LogType::Log))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The payload is `count` bytes starting at `index`, not the whole buffer. A missing buffer or a
// count of zero or less gives an empty string, which also keeps a negative count from becoming a
// huge length in the cast.
std::string Text(const RPCModel& model) {
    if (!model.buffer || model.count <= 0) return {};
    return std::string(reinterpret_cast<const char*>(model.buffer.Data() + model.index), std::size_t(model.count));
}

Net::System::Bytes BytesOf(const std::string& text) {
    return Net::System::Bytes::CopyOf(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Each test gets its own server, of the type under test, and its own client. The receive handlers
// store what arrives in serverGot and clientGot under `mutex`, and the test thread polls those
// through ServerGot and ClientGot.
template <class Server>
class TcpEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        server.MaxThread = 2;
        // Added before Start, so no message can arrive ahead of the handler.
        server.OnRevdBufferHandle.Add([this](const PlayerRef& player, const RPCModel& model) {
            std::lock_guard lock(mutex);
            serverGot.emplace_back(player->UserID, Text(model));
        });
        // Port 0 lets the system pick a free port, so the real number has to be read back after
        // the start.
        server.Start(0);
        port = server.Server->LocalEndpoint().port;
        client.ReconnectInterval = 100;
        client.OnReceiveDataHandle.Add([this](const RPCModel& model) {
            std::lock_guard lock(mutex);
            clientGot.push_back(Text(model));
        });
    }
    // The client closes first, so that the server's shutdown does not look like a broken
    // connection, which the client answers by reconnecting. The mutex and vectors are declared
    // after both ends and so are destroyed before them, which is why the ends are closed here.
    void TearDown() override {
        client.Close();
        server.Close();
    }
    bool ServerGot(std::int32_t uid, const std::string& text) {
        std::lock_guard lock(mutex);
        for (const auto& [u, t] : serverGot)
            if (u == uid && t == text) return true;
        return false;
    }
    bool ClientGot(const std::string& text) {
        std::lock_guard lock(mutex);
        for (const auto& t : clientGot)
            if (t == text) return true;
        return false;
    }
    // The result of the lookup is not checked; callers test the returned reference for null
    // instead.
    PlayerRef Player(std::int32_t uid) {
        PlayerRef p;
        server.UIDClients.TryGetValue(uid, p);
        return p;
    }
    // One message each way with the player of `uid`; the first request of a player logs it in.
    void Exchange(std::int32_t uid, const std::string& tag) {
        bool got = false;
        // Sends again every 100 ms, up to 100 times, so about 10 s in all. Repeats do no harm
        // because ServerGot needs just one match. The vectors are not cleared, so a second
        // exchange in a test needs a new tag.
        for (int i = 0; i < 100 && !got; ++i) {
            client.Send(BytesOf("up " + tag));
            got = WaitFor([&] { return ServerGot(uid, "up " + tag); }, 100ms);
        }
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(got);
        const PlayerRef player = Player(uid);
        ASSERT_TRUE(player);
        server.Send(player, BytesOf("down " + tag));
        EXPECT_TRUE(WaitFor([&] { return ClientGot("down " + tag); }));
    }

    Server server;
    Net::Client::TcpClient client;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::vector<std::pair<std::int32_t, std::string>> serverGot;
    std::vector<std::string> clientGot;
};

using Servers = ::testing::Types<Net::Server::TcpServer<>, Net::Server::TcpServerIocp<>>;
TYPED_TEST_SUITE(TcpEndToEnd, Servers);

TYPED_TEST(TcpEndToEnd, HandshakeAndMessagesEachWay) {
    auto connected = this->client.Connect("127.0.0.1", this->port);
    // The bounded wait comes before get(), which would otherwise block for as long as the
    // connection stays undecided.
    ASSERT_EQ(connected.wait_for(Patience), std::future_status::ready);
    ASSERT_TRUE(connected.get());
    const std::int32_t uid = this->client.UID.load();
    EXPECT_GE(uid, 10000);
    // The token record follows Identify; the player is filed under its id as the accept step ends.
    EXPECT_TRUE(WaitFor([&] { return this->client.HasReconnectToken(); }));
    ASSERT_TRUE(WaitFor([&] { return this->Player(uid) != nullptr; }));
    this->Exchange(uid, "one");
}

TYPED_TEST(TcpEndToEnd, ReconnectionWithTokenGetsSamePlayer) {
    Net::Testing::LogCapture log;
    auto connected = this->client.Connect("127.0.0.1", this->port);
    ASSERT_EQ(connected.wait_for(Patience), std::future_status::ready);
    ASSERT_TRUE(connected.get());
    const std::int32_t uid = this->client.UID.load();
    this->Exchange(uid, "before");
    const PlayerRef player = this->Player(uid);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->Login.load());

    // The server side of the connection breaks; the client notices and comes back with its token.
    player->Client->Dispose();
    // The log line is awaited before the id, because UID may still hold its old value just after
    // the break and would pass at once.
    ASSERT_TRUE(WaitFor([&] { return Logged(log, "断线重连成功"); }));
    ASSERT_TRUE(WaitFor([&] { return this->client.UID.load() == uid; }));
    // Compares with the reference taken before the break, so a new player filed under the same id
    // would fail.
    EXPECT_EQ(this->Player(uid), player);
    EXPECT_TRUE(player->Login.load());
    this->Exchange(uid, "after");
}

}  // namespace
