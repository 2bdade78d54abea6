// The TCP servers over real loopback sockets, driven by raw-socket clients: the hello and the reconnect token,
// lost players, the pending list, the heartbeat and the commands a TCP server consumes. Time-outs step a virtual
// clock; the server's threads run for real.

#include "server/tcp_server.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "buffers/varint.h"
#include "engine/clock.h"
#include "protocol/connection_records.h"
#include "tests/net/loopback.h"
#include "tests/protocol/log_capture.h"
#include "tests/server/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using Net::Protocol::ReconnectToken;
using Net::Protocol::ReconnectTokenCmd;
using Net::Server::PlayerRef;
using Net::Sockets::Endpoint;
using Net::Sockets::Socket;
using NetTesting::Patience;
using ServerTest::Bytes;
using ServerTest::Record;

template <class F>
bool WaitFor(F&& condition, std::chrono::milliseconds limit = Patience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

std::vector<std::string> AllLines(const Net::Testing::LogCapture& log) {
    std::vector<std::string> out;
    for (auto type : {Net::Event::LogType::Log, Net::Event::LogType::Warning, Net::Event::LogType::Error})
        for (auto& line : log.Texts(type))
            out.push_back(line);
    return out;
}
bool Logged(const Net::Testing::LogCapture& log, const std::string& text) {
    for (const auto& line : AllLines(log))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

Bytes Varint(std::int32_t v) {
    Bytes out;
    std::uint32_t n = std::uint32_t(v);
    do {
        std::uint8_t b = n & 0x7F;
        n >>= 7;
        if (n) b |= 0x80;
        out.push_back(b);
    } while (n);
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes TokenFrame(const ReconnectToken& token) {
    return ServerTest::RawFrame(ReconnectTokenCmd, token);
}

// A raw client on loopback that reads the server's frames as records.
struct Peer {
    Socket socket = Socket::Tcp();

    explicit Peer(std::uint16_t port, int receiveBuffer = 0) {
        if (receiveBuffer > 0)
            ::setsockopt(socket.Handle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        socket.Connect(Endpoint::Loopback(port), Patience);
    }
    bool Send(const Bytes& bytes) { return NetTesting::SendAll(socket, bytes); }

    // The records of one frame; nullopt when none came within `wait`.
    std::optional<std::vector<Record>> ReadFrame(std::chrono::milliseconds wait = Patience) {
        if (!socket.PollRead(wait)) return std::nullopt;
        Bytes head = NetTesting::ReceiveExactly(socket, 5);
        if (head.size() != 5) return std::nullopt;
        const std::uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | std::uint32_t(head[3]) << 24;
        Bytes body = NetTesting::ReceiveExactly(socket, n);
        if (body.size() != n) return std::nullopt;
        return ServerTest::ParseFrames({Cat({head, body})});
    }
    // Records until one of `cmd` has come (included); what came when it never did.
    std::vector<Record> Until(std::uint8_t cmd, std::chrono::milliseconds wait = Patience) {
        std::vector<Record> all;
        for (int i = 0; i < 1000; ++i) {
            auto frame = ReadFrame(wait);
            if (!frame) break;
            all.insert(all.end(), frame->begin(), frame->end());
            if (std::any_of(frame->begin(), frame->end(), [&](const Record& r) { return r.cmd == cmd; })) break;
        }
        return all;
    }
    // True once the server closed the connection.
    bool Closed() {
        for (int i = 0; i < 1000 && socket.PollRead(Patience); ++i) {
            std::uint8_t buf[4096];
            const auto r = socket.Receive(buf);
            if (r.Failed()) return true;
        }
        return false;
    }
};

// Whether a heartbeat answer is among `seen` or arrives next.
bool Answered(Peer& peer, std::vector<Record> seen) {
    auto answer = [](const Record& r) { return r.cmd == Net::Share::NetCmd::RevdHeartbeat; };
    if (std::any_of(seen.begin(), seen.end(), answer)) return true;
    const auto more = peer.Until(Net::Share::NetCmd::RevdHeartbeat);
    return std::any_of(more.begin(), more.end(), answer);
}

struct Identity {
    std::int32_t uid = 0;
    ReconnectToken token{};
};

// The Identify and the token record of an accept or a re-attach, in that order.
std::optional<Identity> ReadIdentity(const std::vector<Record>& records) {
    auto id = std::find_if(records.begin(), records.end(),
                           [](const Record& r) { return r.cmd == Net::Share::NetCmd::Identify; });
    if (id == records.end() || id + 1 == records.end()) return std::nullopt;
    const Record& token = *(id + 1);
    if (token.cmd != ReconnectTokenCmd || token.payload.size() != 16) return std::nullopt;
    Identity out;
    out.uid = Net::Protocol::ReadIdentifyReply(id->payload).userId;
    std::copy(token.payload.begin(), token.payload.end(), out.token.begin());
    return out;
}

template <class Server>
class TcpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Clock::UseVirtualTicks(1000000);
        server.MaxThread = 1;
    }
    void Start() {
        server.Start(0);
        port = server.Server->LocalEndpoint().port;
    }
    void TearDown() override {
        server.Close();
        Engine::Clock::UseSystemTicks();
    }
    void Advance(std::chrono::milliseconds ms) { Engine::Clock::AdvanceVirtual(ms); }

    // Sends `hello` and, for a hello that names an id, steps the clock past the token wait until the identity
    // arrives.
    std::optional<Identity> Hello(Peer& peer, const Bytes& hello, std::vector<Record>* seen = nullptr) {
        if (!peer.Send(hello)) return std::nullopt;
        const bool waits = hello.front() != 0;
        std::vector<Record> all;
        for (int i = 0; i < 50; ++i) {
            auto frame = peer.ReadFrame(waits ? 200ms : Patience);
            if (!frame) {
                if (!waits) break;
                Advance(1001ms);
                continue;
            }
            all.insert(all.end(), frame->begin(), frame->end());
            if (auto identity = ReadIdentity(all)) {
                if (seen) *seen = all;
                return identity;
            }
        }
        return std::nullopt;
    }
    PlayerRef Player(std::int32_t uid) {
        PlayerRef p;
        server.UIDClients.TryGetValue(uid, p);
        return p;
    }
    // Closes the peer and waits until the server holds its player as lost.
    void Lose(std::unique_ptr<Peer>& peer, std::int32_t uid) {
        peer.reset();
        ASSERT_TRUE(WaitFor([&] {
            PlayerRef p = Player(uid);
            return p && !p->Connected.load();
        }));
    }

    Server server;
    std::uint16_t port = 0;
};

using Servers = ::testing::Types<Net::Server::TcpServer<>, Net::Server::TcpServerIocp<>>;
TYPED_TEST_SUITE(TcpServerTest, Servers);

TYPED_TEST(TcpServerTest, OwnHeartbeatDefaults) {
    EXPECT_EQ(this->server.HeartInterval, 120000);
    EXPECT_EQ(this->server.HeartLimit, 2);
}

// A server stopped with players connected starts again on the same port at once, although the connections it
// closed are still in the system's TIME_WAIT.
TYPED_TEST(TcpServerTest, RestartsOnTheSamePortRightAfterClose) {
    this->Start();
    const std::uint16_t port = this->port;
    Peer peer(port);
    ASSERT_TRUE(this->Hello(peer, Bytes{0}));
    this->server.Close();
    EXPECT_NO_THROW(this->server.Start(port));
    ASSERT_TRUE(this->server.Server);
    EXPECT_EQ(this->server.Server->LocalEndpoint().port, port);
    Peer again(port);
    EXPECT_TRUE(this->Hello(again, Bytes{0}));
}

// Hello 0, or an id that no player has, makes a new player; bytes after the hello are frames for it.
TYPED_TEST(TcpServerTest, HelloMakesNewPlayerAndKeepsTrailingFrames) {
    this->Start();
    const Bytes heartbeat = ServerTest::RawFrame(Net::Share::NetCmd::SendHeartbeat);
    struct Case {
        const char* name;
        Bytes hello;
    };
    const Case cases[] = {
        {"zero", Varint(0)},
        {"unknown id", Varint(4242)},
        {"zero and a frame", Cat({Varint(0), heartbeat})},
        {"unknown id and a frame", Cat({Varint(4242), heartbeat})},
    };
    std::vector<std::int32_t> uids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(this->port);
        std::vector<Record> seen;
        auto identity = this->Hello(peer, c.hello, &seen);
        ASSERT_TRUE(identity);
        EXPECT_GE(identity->uid, 10000);
        EXPECT_EQ(std::count(uids.begin(), uids.end(), identity->uid), 0);
        uids.push_back(identity->uid);
        if (c.hello.size() > 2) EXPECT_TRUE(Answered(peer, seen));
    }
}

// Only a lost player presented with its current token is taken over; it receives again on the new socket.
TYPED_TEST(TcpServerTest, ReconnectTokenCases) {
    Net::Testing::LogCapture log;
    // The refused hellos step the clock past their token waits; the lost player outlives them.
    this->server.ReconnectionTimeout = 600000;
    this->Start();
    auto first = std::make_unique<Peer>(this->port);
    auto a = this->Hello(*first, Varint(0));
    ASSERT_TRUE(a);
    const PlayerRef player = this->Player(a->uid);
    ASSERT_TRUE(player);

    // Still connected: even the right token makes a second player, the first one untouched.
    {
        Peer other(this->port);
        auto b = this->Hello(other, Cat({Varint(a->uid), TokenFrame(a->token)}));
        ASSERT_TRUE(b);
        EXPECT_NE(b->uid, a->uid);
        EXPECT_TRUE(player->Connected.load());
    }
    this->Lose(first, a->uid);

    ReconnectToken wrong = a->token;
    wrong[3] ^= 0x40;
    const Bytes shortToken = ServerTest::RawFrame(ReconnectTokenCmd, Bytes(a->token.begin(), a->token.end() - 1));
    struct Case {
        const char* name;
        Bytes hello;
    };
    const Case refused[] = {
        {"bare id", Varint(a->uid)},
        {"wrong token", Cat({Varint(a->uid), TokenFrame(wrong)})},
        {"short token", Cat({Varint(a->uid), shortToken})},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Peer peer(this->port);
        auto b = this->Hello(peer, c.hello);
        ASSERT_TRUE(b);
        EXPECT_NE(b->uid, a->uid);
        EXPECT_FALSE(player->Connected.load());
    }

    // The right token, with a frame in the same send: the same player, Identify again, a fresh token, and the
    // frame served on the new socket.
    auto back = std::make_unique<Peer>(this->port);
    const Bytes heartbeat = ServerTest::RawFrame(Net::Share::NetCmd::SendHeartbeat);
    std::vector<Record> seen;
    auto again = this->Hello(*back, Cat({Varint(a->uid), TokenFrame(a->token), heartbeat}), &seen);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->uid, a->uid);
    EXPECT_NE(again->token, a->token);
    EXPECT_EQ(this->Player(a->uid), player);
    EXPECT_TRUE(player->Connected.load());
    EXPECT_TRUE(WaitFor([&] { return Logged(log, "断线重连成功"); }));
    EXPECT_TRUE(Answered(*back, seen));
    // It keeps receiving.
    ASSERT_TRUE(back->Send(heartbeat));
    EXPECT_FALSE(back->Until(Net::Share::NetCmd::RevdHeartbeat).empty());
    // No log line carries the token.
    const std::string tokenText(a->token.begin(), a->token.end());
    for (const auto& line : AllLines(log))
        EXPECT_EQ(line.find(tokenText), std::string::npos);

    // After the re-attach the old token no longer works.
    this->Lose(back, a->uid);
    {
        Peer stale(this->port);
        auto b = this->Hello(stale, Cat({Varint(a->uid), TokenFrame(a->token)}));
        ASSERT_TRUE(b);
        EXPECT_NE(b->uid, a->uid);
    }
    Peer fresh(this->port);
    auto c = this->Hello(fresh, Cat({Varint(a->uid), TokenFrame(again->token)}));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->uid, a->uid);
}

// A lost player that does not come back is removed once its time-out has passed; one whose id went to another
// player meanwhile cannot take that player over.
TYPED_TEST(TcpServerTest, LostPlayerRemovedAfterTimeout) {
    Net::Testing::LogCapture log;
    this->server.ReconnectionTimeout = 10000;
    this->Start();
    auto peer = std::make_unique<Peer>(this->port);
    auto a = this->Hello(*peer, Varint(0));
    ASSERT_TRUE(a);
    this->Lose(peer, a->uid);
    EXPECT_TRUE(WaitFor([&] { return Logged(log, "连接中断!"); }));
    EXPECT_TRUE(this->Player(a->uid));
    this->Advance(10001ms);
    // The removal gives the id back after its hooks, once the player has left the maps.
    ASSERT_TRUE(WaitFor([&] {
        const auto free = this->server.UserIDStack();
        return !free.empty() && free.back() == a->uid;
    }));
    EXPECT_FALSE(this->Player(a->uid));

    // The id is given out again (last in, first out) to a connected player.
    Peer next(this->port);
    auto b = this->Hello(next, Varint(0));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->uid, a->uid);
    Peer stale(this->port);
    auto c = this->Hello(stale, Cat({Varint(a->uid), TokenFrame(a->token)}));
    ASSERT_TRUE(c);
    EXPECT_NE(c->uid, a->uid);
    EXPECT_TRUE(this->Player(b->uid)->Connected.load());
}

// Broadcast and Connect over TCP are consumed without a reply: the heartbeat sent after them is answered first.
TYPED_TEST(TcpServerTest, BroadcastAndConnectGetNoReply) {
    this->Start();
    Peer peer(this->port);
    ASSERT_TRUE(this->Hello(peer, Varint(0)));
    Bytes body;
    ServerTest::AppendRecord(body, Net::Protocol::LeadRaw, Net::Share::NetCmd::Broadcast, {});
    ServerTest::AppendRecord(body, Net::Protocol::LeadRaw, Net::Share::NetCmd::Connect, {});
    ServerTest::AppendRecord(body, Net::Protocol::LeadRaw, Net::Share::NetCmd::SendHeartbeat, {});
    ASSERT_TRUE(peer.Send(ServerTest::Frame(body)));
    const auto records = peer.Until(Net::Share::NetCmd::RevdHeartbeat);
    ASSERT_FALSE(records.empty());
    for (const Record& r : records)
        EXPECT_EQ(r.cmd, Net::Share::NetCmd::RevdHeartbeat);
}

// A pending socket that never completes its hello is closed 10 s after its accept; the list is capped at LineUp.
TYPED_TEST(TcpServerTest, PendingSocketsExpireAndAreCapped) {
    this->server.LineUp = 2;
    this->Start();
    {
        SCOPED_TRACE("silent");
        Peer peer(this->port);
        ASSERT_TRUE(WaitFor([&] { return this->server.PendingCount() == 1; }));
        this->Advance(9990ms);
        EXPECT_FALSE(peer.socket.PollRead(20ms));
        this->Advance(11ms);
        EXPECT_TRUE(peer.Closed());
        EXPECT_TRUE(WaitFor([&] { return this->server.PendingCount() == 0; }));
    }
    {
        // A hello that never completes is given up once the wait after its first bytes is over.
        SCOPED_TRACE("cut varint");
        Peer peer(this->port);
        ASSERT_TRUE(peer.Send({0x80}));
        bool closed = false;
        for (int i = 0; i < 3 && !closed; ++i) {
            this->Advance(1001ms);
            closed = peer.socket.PollRead(200ms) && peer.Closed();
        }
        EXPECT_TRUE(closed);
        EXPECT_TRUE(WaitFor([&] { return this->server.PendingCount() == 0; }));
    }
    Peer oldest(this->port);
    ASSERT_TRUE(WaitFor([&] { return this->server.PendingCount() == 1; }));
    Peer second(this->port);
    ASSERT_TRUE(WaitFor([&] { return this->server.PendingCount() == 2; }));
    Peer third(this->port);
    EXPECT_TRUE(oldest.Closed());
    EXPECT_EQ(this->server.PendingCount(), 2u);
    EXPECT_FALSE(second.socket.PollRead(20ms));
}

// A silent client is asked from the third check on and removed, marked redundant, at the twelfth.
TYPED_TEST(TcpServerTest, HeartbeatAsksFromThirdCheckRemovesAtTwelfth) {
    Net::Testing::LogCapture log;
    this->server.HeartInterval = 1000;
    this->Start();
    Peer peer(this->port);
    auto a = this->Hello(peer, Varint(0));
    ASSERT_TRUE(a);
    const PlayerRef player = this->Player(a->uid);
    ASSERT_TRUE(player);
    ASSERT_TRUE(WaitFor([&] { return player->heart.load() == 0; }));
    std::int32_t asks = 0;
    for (std::int32_t check = 1; check <= 11; ++check) {
        this->Advance(1000ms);
        ASSERT_TRUE(WaitFor([&] { return player->heart.load() == check; })) << check;
        if (check >= 3) {
            const auto records = peer.Until(Net::Share::NetCmd::SendHeartbeat);
            ASSERT_FALSE(records.empty()) << check;
            asks += std::int32_t(std::count_if(records.begin(), records.end(), [](const Record& r) {
                return r.cmd == Net::Share::NetCmd::SendHeartbeat;
            }));
        }
    }
    EXPECT_EQ(asks, 9);
    EXPECT_TRUE(this->Player(a->uid));
    this->Advance(1000ms);
    ASSERT_TRUE(WaitFor([&] { return !this->Player(a->uid); }));
    EXPECT_TRUE(player->Redundant.load());
    EXPECT_TRUE(WaitFor([&] { return Logged(log, "冗余"); }));
    EXPECT_TRUE(peer.Closed());
}

}  // namespace

namespace {

// Hostile first bytes never become a player and never stop the server from serving the next client.
TYPED_TEST(TcpServerTest, MalformedHelloIsClosedAndServerGoesOn) {
    this->Start();
    const Bytes cases[] = {
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // a varint longer than any id
        Bytes(5000, 0xFF),                     // more bytes than a hello may take
    };
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        Peer peer(this->port);
        ASSERT_TRUE(peer.Send(bytes));
        bool closed = false;
        for (int i = 0; i < 3 && !closed; ++i) {
            closed = peer.socket.PollRead(200ms) && peer.Closed();
            if (!closed) this->Advance(1001ms);
        }
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(this->server.UIDClients.Count(), 0);
    Peer good(this->port);
    EXPECT_TRUE(this->Hello(good, Varint(0)));
}

// A frame head announcing more than PackageSize is refused, counted and reported once a second; the connection's
// player stays.
TYPED_TEST(TcpServerTest, OversizedFrameIsCountedAndReported) {
    Net::Testing::LogCapture log;
    this->server.PackageSize = 1024;
    this->Start();
    Peer peer(this->port);
    auto a = this->Hello(peer, Varint(0));
    ASSERT_TRUE(a);
    Bytes head(5);
    Net::Protocol::WriteFrameHead(head.data(), 1 << 20);
    ASSERT_TRUE(peer.Send(Cat({head, Bytes(64, 0)})));
    const PlayerRef player = this->Player(a->uid);
    ASSERT_TRUE(WaitFor([&] { return player->DataSizeError.load() > 0; }));
    this->Advance(1001ms);
    EXPECT_TRUE(WaitFor([&] { return Logged(log, "数据被拦截修改或数据量太大, 如果想传输大数据"); }));
    EXPECT_TRUE(this->Player(a->uid));
}

// A client that stops reading fills the send window: frames that do not fit are dropped whole and reported; every
// frame that does arrive is whole, so the stream stays aligned.
TYPED_TEST(TcpServerTest, FullWindowDropsWholeFrames) {
    Net::Testing::LogCapture log;
    this->Start();
    Peer peer(this->port);
    auto a = this->Hello(peer, Varint(0));
    ASSERT_TRUE(a);
    const PlayerRef player = this->Player(a->uid);
    ASSERT_TRUE(player);
    constexpr int messages = 400;
    const Bytes payload(30000, 0x5A);
    for (int i = 0; i < messages; ++i)
        this->server.Send(player, Net::System::Bytes::CopyOf(payload));
    ASSERT_TRUE(WaitFor([&] { return player->WindowFullError.load() > 0 && player->RpcModels.IsEmpty(); }));
    this->Advance(1001ms);
    EXPECT_TRUE(WaitFor([&] { return Logged(log, "发送窗口已满,等待对方接收中!"); }));
    int received = 0;
    for (int i = 0; i < 10000; ++i) {
        auto frame = peer.ReadFrame(500ms);
        if (!frame) break;
        for (const Record& r : *frame) {
            ASSERT_EQ(r.cmd, Net::Share::NetCmd::OtherCmd);
            ASSERT_EQ(r.payload, payload);
            ++received;
        }
    }
    EXPECT_GT(received, 0);
    EXPECT_LT(received, messages);
}

// More players than one readiness wait reports, all on one processing thread, send at once: each is read and
// answered.
TYPED_TEST(TcpServerTest, ManyPlayersReadyAtOnceAreAllServed) {
    this->Start();
    constexpr int players = 150;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < players; ++i) {
        peers.push_back(std::make_unique<Peer>(this->port));
        ASSERT_TRUE(this->Hello(*peers.back(), Varint(0)));
    }
    const Bytes heartbeat = ServerTest::RawFrame(Net::Share::NetCmd::SendHeartbeat);
    for (auto& peer : peers)
        ASSERT_TRUE(peer->Send(heartbeat));
    for (int i = 0; i < players; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Answered(*peers[std::size_t(i)], {}));
    }
}

// A frame that the send window took only in part is finished by the passes as the peer reads, with no later send
// to push it: the peer receives it whole, and nothing stays cut.
TYPED_TEST(TcpServerTest, ShortSendTailIsFinishedWithoutALaterSend) {
    this->Start();
    // Small buffers on both ends and one frame far larger than both: its one send takes only its start.
    const int small = 4096;
    Peer peer(this->port, small);
    auto a = this->Hello(peer, Varint(0));
    ASSERT_TRUE(a);
    const PlayerRef player = this->Player(a->uid);
    ASSERT_TRUE(player);
    ASSERT_EQ(::setsockopt(player->Client->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    // Under the size that a send turns into a transfer: one record.
    const Bytes payload(60000, 0x5A);
    this->server.Send(player, Net::System::Bytes::CopyOf(payload));
    ASSERT_TRUE(WaitFor([&] { return player->RpcModels.IsEmpty(); }));
    Bytes stream;
    for (int i = 0; i < 100000 && peer.socket.PollRead(1000ms); ++i) {
        std::uint8_t chunk[65536];
        const auto r = peer.socket.Receive(chunk);
        if (!r.Done()) break;
        stream.insert(stream.end(), chunk, chunk + r.bytes);
    }
    // Frame by frame (a frame may hold several records): the stream ends on a frame's end.
    std::vector<Bytes> frames;
    std::size_t at = 0;
    while (at + 5 <= stream.size()) {
        const std::uint32_t n =
            stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16 | std::uint32_t(stream[at + 3]) << 24;
        if (at + 5 + n > stream.size()) break;
        frames.emplace_back(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + 5 + n));
        at += 5 + n;
    }
    EXPECT_EQ(at, stream.size());
    const std::vector<Record> records = ServerTest::ParseFrames(frames);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].cmd, Net::Share::NetCmd::OtherCmd);
    EXPECT_TRUE(records[0].payload == payload);
}

}  // namespace
