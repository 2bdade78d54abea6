// Connect, login and reconnection between the real client and the real servers on loopback: the handshake and a
// message each way, a reconnection that presents the token and gets the same player back, a bare id or a wrong
// token that gets a new player, and the heartbeat that removes a silent connection while an honest client beside
// it is kept (on the virtual tick clock).

#include <gtest/gtest.h>

#include "engine/clock.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/raw_peer.h"

namespace E2E {
namespace {

template <class Transport>
class Connection : public EndToEnd<Transport> {
protected:
    void SetUp() override {
        EndToEnd<Transport>::SetUp();
        this->server.OnRevdBufferHandle.Add([this](const PlayerRef& player, const RPCModel& model) {
            std::lock_guard lock(mutex);
            serverGot.emplace_back(player->UserID, Text(model));
        });
        this->Start();
    }
    typename EndToEnd<Transport>::Client& Watched(typename EndToEnd<Transport>::Client& client) {
        client.OnReceiveDataHandle.Add([this](const RPCModel& model) {
            std::lock_guard lock(mutex);
            clientGot.push_back(Text(model));
        });
        return client;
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
    // One message each way between `client` and the player of its user id.
    void Exchange(typename EndToEnd<Transport>::Client& client, const std::string& tag,
                  const std::function<void()>& pump = {}) {
        const std::int32_t uid = client.UID.load();
        client.Send(BytesOf("up " + tag));
        ASSERT_TRUE(WaitFor([&] { return ServerGot(uid, "up " + tag); }, Patience, pump)) << tag;
        const PlayerRef player = this->PlayerOf(uid);
        ASSERT_TRUE(player);
        this->server.Send(player, BytesOf("down " + tag));
        EXPECT_TRUE(WaitFor([&] { return ClientGot("down " + tag); }, Patience, pump));
    }

    std::mutex mutex;
    std::vector<std::pair<std::int32_t, std::string>> serverGot;
    std::vector<std::string> clientGot;
};

TYPED_TEST_SUITE(Connection, Transports);

TYPED_TEST(Connection, HandshakeLoginAndMessagesEachWay) {
    auto& client = this->Watched(this->NewClient());
    ASSERT_TRUE(this->Connect(client, this->port));
    const std::int32_t uid = client.UID.load();
    EXPECT_GE(uid, 10000);
    ASSERT_TRUE(WaitFor([&] { return this->PlayerOf(uid) != nullptr; }));
    auto player = this->Login(client);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->UserID, uid);
    EXPECT_EQ(player->PlayerID(), std::to_string(uid));
    EXPECT_TRUE(this->server.IsOnline(std::to_string(uid)));
    this->Exchange(client, "one");
    // A second client is a second player with its own id.
    auto& other = this->Watched(this->NewClient());
    auto second = this->Login(other);
    ASSERT_TRUE(second);
    EXPECT_NE(second->UserID, uid);
    EXPECT_EQ(this->server.OnlinePlayers(), 2);
    this->Exchange(other, "two");
}

// The cases below speak the stream by hand or rely on the reconnect token.
template <class Transport>
class StreamConnection : public Connection<Transport> {};
TYPED_TEST_SUITE(StreamConnection, StreamTransports);

TYPED_TEST(StreamConnection, ReconnectionWithTokenGetsSamePlayer) {
    Net::Testing::LogCapture log;
    auto& client = this->Watched(this->NewClient());
    auto player = this->Login(client);
    ASSERT_TRUE(player);
    const std::int32_t uid = client.UID.load();
    this->Exchange(client, "before");
    EXPECT_TRUE(WaitFor([&] { return client.HasReconnectToken(); }));

    // The server side of the connection breaks; the client notices and comes back with its token. What was queued
    // while the connection was down is dropped before the client shows itself connected again, so a message sent
    // as soon as the state says so is not lost.
    player->Client->Dispose();
    ASSERT_TRUE(WaitFor([&] { return Logged(log, "断线重连成功"); }));
    ASSERT_TRUE(WaitFor([&] { return client.networkState.load() == Net::Client::NetworkState::Reconnect; }));
    EXPECT_EQ(client.UID.load(), uid);
    EXPECT_EQ(this->PlayerOf(uid), player);
    EXPECT_TRUE(player->Login.load());
    this->Exchange(client, "after");
}

// A client that lost its token comes back with its bare id; the server makes it a new player.
class TokenlessClient : public Net::Client::TcpClient {
public:
    void ForgetToken() { ClearToken(); }
};

TYPED_TEST(StreamConnection, BareIdOrWrongTokenGetsNewPlayer) {
    this->server.ReconnectionTimeout = 600000;
    TokenlessClient client;
    TypeParam::Prepare(client);
    auto player = this->Login(client);
    ASSERT_TRUE(player);
    const std::int32_t uid = client.UID.load();
    ASSERT_TRUE(WaitFor([&] { return client.HasReconnectToken(); }));

    client.ForgetToken();
    player->Client->Dispose();
    ASSERT_TRUE(WaitFor([&] { return client.Connected.load() && client.UID.load() != 0 && client.UID.load() != uid; }));
    // The lost player is held for its own client, untouched.
    EXPECT_EQ(this->PlayerOf(uid), player);
    EXPECT_FALSE(player->Connected.load());

    // A forged token for the lost id: a new player too.
    Net::Protocol::ReconnectToken wrong{};
    wrong.fill(0x5A);
    RawPeer forger(this->port);
    const std::int32_t forged = forger.Hello(Net::Protocol::WriteHello(uid, wrong));
    EXPECT_NE(forged, 0);
    EXPECT_NE(forged, uid);
    EXPECT_NE(forged, client.UID.load());
    EXPECT_EQ(this->PlayerOf(uid), player);
    EXPECT_FALSE(player->Connected.load());
    client.Close();
}

TYPED_TEST(StreamConnection, HeartbeatRemovesTheSilentAndKeepsTheHonest) {
    Net::Testing::LogCapture log;
    this->server.Close();
    this->server.HeartInterval = 1000;
    this->Start();
    auto& honest = this->Watched(this->NewClient());
    auto kept = this->Login(honest);
    ASSERT_TRUE(kept);
    RawPeer silent(this->port);
    const std::int32_t silentId = silent.Hello();
    ASSERT_NE(silentId, 0);
    // The Identify reply can arrive before the player is listed by its id.
    PlayerRef removed;
    ASSERT_TRUE(WaitFor([&] { return (removed = this->PlayerOf(silentId)) != nullptr; }));

    // From here on time moves only when the test moves it: one heartbeat check per step.
    Engine::Clock::UseVirtualTicks(Engine::Clock::TickCount());
    struct RestoreTicks {
        ~RestoreTicks() { Engine::Clock::UseSystemTicks(); }
    } restore;
    bool gone = false;
    for (int step = 0; step < 20 && !gone; ++step) {
        const std::int32_t before = removed->heart.load();
        Engine::Clock::AdvanceVirtual(1000ms);
        ASSERT_TRUE(WaitFor([&] { return removed->heart.load() > before || !this->PlayerOf(silentId); }));
        gone = !this->PlayerOf(silentId);
        EXPECT_LT(kept->heart.load(), 12) << step;
    }
    ASSERT_TRUE(gone);
    EXPECT_TRUE(removed->Redundant.load());
    EXPECT_TRUE(WaitFor([&] { return Logged(log, "冗余"); }));
    EXPECT_TRUE(silent.Closed());
    EXPECT_EQ(this->PlayerOf(kept->UserID), kept);
    EXPECT_TRUE(kept->Connected.load());
    EXPECT_FALSE(kept->Redundant.load());
    // The honest client is still served; its ticks follow the virtual clock, moved along while the test waits.
    this->Exchange(honest, "still here", [] { Engine::Clock::AdvanceVirtual(1ms); });
}

}  // namespace
}  // namespace E2E
