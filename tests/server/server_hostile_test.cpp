// Hostile input: malformed frames, forged lengths, unknown commands and methods, and floods. Each leaves the
// server up, the other player of the same group served in the same pass, and the hostile player's memory bounded.

#include <gtest/gtest.h>

#include "../protocol/log_capture.h"
#include "engine/clock.h"
#include "server_fixture.h"

namespace ServerTest {
namespace {

using Net::Testing::LogCapture;

// Two logged-in players share one server on a virtual clock. A test feeds bad input as hostile,
// then calls ExpectGoodServed, whose pass handles both players' input, and then reads hostile's
// counters, replies and buffers. Feed leaves a known player's datagram waiting in its queue until
// a pass.
class ServerHostile : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is process-wide. It turns virtual before Start and the logins, so that
        // per-second limits move when a test advances it and not with real time; TearDown closes
        // the server before it puts the system clock back.
        Engine::Clock::UseVirtualTicks(100000);
        server.Start(9543);
        // Accepted first, so it comes first in the group's walk.
        hostile = server.LoggedIn();
        good = server.LoggedIn();
    }
    void TearDown() override {
        server.Close();
        Engine::Clock::UseSystemTicks();
    }
    // The good player pings in the same pass as the hostile input; it must get its answer in that pass.
    void ExpectGoodServed() {
        server.Feed(good, RawFrame(NetCmd::Ping, Span(Net::Protocol::WritePing(7))));
        server.Pass();
        const auto records = server.Take(good);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().cmd, NetCmd::PingCallback);
    }
    TestServer server;
    PlayerRef hostile, good;
};

TEST_F(ServerHostile, MalformedFramesAreDroppedAndCounted) {
    Bytes badCheck = RawFrame(NetCmd::OtherCmd, Bytes{1});
    // Byte 4 is the check byte behind the four length bytes; inverting it gives a mismatch
    // whatever its value was.
    badCheck[4] ^= 0xFF;
    Bytes forgedLength = RawFrame(NetCmd::SendHeartbeat);
    // The head now announces 1 << 30 bytes, far more than the datagram holds. The heartbeat is
    // still answered without a check error, so the announced length does not bound the reading of
    // a datagram.
    Net::Protocol::WriteFrameHead(forgedLength.data(), 1 << 30);
    // E8 07 is a varint length: 0x68 + 7 * 128 = 104 + 896 = 1000 bytes claimed, with 3 present.
    Bytes pastEnd = Frame(Bytes{Net::Protocol::LeadRaw, NetCmd::OtherCmd, 0xE8, 0x07, 1, 2, 3});
    // Five bytes with the continuation bit set and then a sixth: a 32-bit varint takes at most
    // five bytes.
    Bytes badVarint = Frame(Bytes{Net::Protocol::LeadRaw, NetCmd::OtherCmd, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
    Bytes badCall;
    AppendRecord(badCall, Net::Protocol::LeadCall, NetCmd::CallRpc, Bytes{0xC0, 0xFF, 0xFF});
    struct Case {
        const char* name;
        Bytes datagram;
        std::int32_t crcErrors;
        std::vector<std::uint8_t> replies;
    };
    // A datagram that fails at its head, by size or check byte, counts one CRCError. A good head
    // with a bad record behind it counts none, and the record is dropped without a reply.
    const std::vector<Case> cases = {
        {"bad check byte", badCheck, 1, {}},
        {"shorter than a head", Bytes{1, 2, 3}, 1, {}},
        {"empty datagram", Bytes{}, 1, {}},
        {"forged body length", forgedLength, 0, {NetCmd::RevdHeartbeat}},
        {"record past the frame", pastEnd, 0, {}},
        {"malformed length varint", badVarint, 0, {}},
        {"call that does not decode", Frame(badCall), 0, {}},
        {"truncated p2p request", RawFrame(NetCmd::P2P, Bytes{1, 2}), 0, {}},
        {"truncated download request", RawFrame(NetCmd::Download, Bytes{}), 0, {}},
        {"operation list that does not decode", RawFrame(NetCmd::OperationSync, Bytes{0xFF, 0xFF, 0xFF}), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset because one player goes through all cases and the expected counts are per case.
        hostile->CRCError.store(0);
        server.Feed(hostile, c.datagram);
        ExpectGoodServed();
        EXPECT_EQ(hostile->CRCError.load(), c.crcErrors);
        EXPECT_EQ(server.Cmds(server.Take(hostile)), c.replies);
        EXPECT_TRUE(hostile->Connected.load());
        EXPECT_TRUE(server.As(hostile)->buffers.empty());
    }
}

// An exception from a handler is logged by its message and gives up the rest of that frame: record
// 2 is not seen, yet record 3 in a later frame is.
TEST_F(ServerHostile, AThrowingHandlerEndsItsFrameOnly) {
    std::vector<Bytes> seen;
    server.OnRevdBufferHandle.Add([&](const PlayerRef& p, const RPCModel& m) {
        if (p != hostile) return;
        seen.push_back(Span(m.Buffer()));
        if (m.count > 0 && m.buffer[m.index] == 1) throw Net::InvalidOperationException("handler");
    });
    Bytes body;
    AppendRecord(body, Net::Protocol::LeadRaw, NetCmd::OtherCmd, Bytes{1});
    AppendRecord(body, Net::Protocol::LeadRaw, NetCmd::OtherCmd, Bytes{2});
    LogCapture log;
    server.Feed(hostile, Frame(body));
    ExpectGoodServed();
    EXPECT_EQ(seen, std::vector<Bytes>{Bytes{1}});
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"handler"});
    server.Deliver(hostile, RawFrame(NetCmd::OtherCmd, Bytes{3}));
    EXPECT_EQ(seen, (std::vector<Bytes>{Bytes{1}, Bytes{3}}));
}

// 'X' stands where the next record's lead byte is expected. Without a valid lead the start of the
// following record is unknown, so record 1 is kept, record 2 is dropped and one error is logged.
TEST_F(ServerHostile, ABadLeadIsLoggedAndEndsTheFrame) {
    Bytes body;
    AppendRecord(body, Net::Protocol::LeadRaw, NetCmd::OtherCmd, Bytes{1});
    body.push_back('X');
    AppendRecord(body, Net::Protocol::LeadRaw, NetCmd::OtherCmd, Bytes{2});
    LogCapture log;
    server.Deliver(hostile, Frame(body));
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"[" + hostile->ToString() + "][可忽略]协议出错!"});
    ASSERT_EQ(server.As(hostile)->buffers.size(), 1u);
}

TEST_F(ServerHostile, UnknownCommandsGoToTheHandlersAndUnknownMethodsWarnOnce) {
    server.Deliver(hostile, RawFrame(200, Bytes{9}));
    ASSERT_EQ(server.As(hostile)->buffers.size(), 1u);
    EXPECT_EQ(server.As(hostile)->buffers[0].cmd, 200);
    LogCapture log;
    // With an empty name the method is reported by its hash, 55; the next call has a name and is
    // reported by that, hence the two different texts.
    server.Deliver(hostile, CallFrame(NetCmd::CallRpc, "", {}, 55));
    server.Deliver(hostile, CallFrame(NetCmd::CallRpc, "Missing"));
    const auto warnings = log.Texts(Net::Event::LogType::Warning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], hostile->ToString() +
                               " [mask:55]的远程方法未被收集!请定义[Rpc(hash = 55)] void xx方法和参数, "
                               "并使用server.AddRpc方法收集rpc方法!");
    EXPECT_EQ(warnings[1],
              hostile->ToString() +
                  " Missing的远程方法未被收集!请定义[Rpc]void Missing方法和参数, 并使用server.AddRpc方法收集rpc方法!");
}

TEST_F(ServerHostile, AFloodOfUnknownCallsIsLoggedWithinTheLimit) {
    Bytes body;
    const Bytes call = CallPayload("", {}, 55);
    for (int i = 0; i < 100; ++i)
        AppendRecord(body, Net::Protocol::LeadCall, NetCmd::CallRpc, call);
    LogCapture log;
    server.Deliver(hostile, Frame(body));
    // The 100 unknown calls arrive within one virtual second. The limit is 20 lines, so 80 are
    // held back, the number that the summary below must give ahead of the new call's own warning.
    EXPECT_EQ(log.Texts(Net::Event::LogType::Warning).size(), std::size_t(server.LogLinesPerSecond));
    log.Clear();
    Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(1000));
    server.Deliver(hostile, CallFrame(NetCmd::CallRpc, "", {}, 55));
    const auto warnings = log.Texts(Net::Event::LogType::Warning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "[" + hostile->ToString() + "]上一秒省略了80条日志");
    ExpectGoodServed();
}

TEST_F(ServerHostile, APingFloodStaysWithinTheQueueLimit) {
    server.LimitQueueCount = 100;
    Bytes body;
    const Bytes ping = Span(Net::Protocol::WritePing(1));
    for (int i = 0; i < 5000; ++i)
        AppendRecord(body, Net::Protocol::LeadRaw, NetCmd::Ping, ping);
    // All 5000 pings sit in one frame, so their answers are queued within one pass before any is
    // sent: 100 fit and 5000 - 100 = 4900 are refused and counted.
    server.Feed(hostile, Frame(body));
    ExpectGoodServed();
    EXPECT_EQ(hostile->DataQueueOverflowError.load(), 4900);
    EXPECT_EQ(server.Take(hostile).size(), 100u);
    // A relay flood as well: each echo goes through the same checks.
    Bytes local;
    for (int i = 0; i < 500; ++i)
        AppendRecord(local, Net::Protocol::LeadRaw, NetCmd::Local, Bytes{1});
    // The pass above emptied the send queue, so 100 of the 500 echoes fit again and 400 overflow.
    // The counter adds up until it is reset.
    hostile->DataQueueOverflowError.store(0);
    server.Deliver(hostile, Frame(local));
    EXPECT_EQ(hostile->DataQueueOverflowError.load(), 400);
}

TEST_F(ServerHostile, ADatagramFloodIsCappedPerPlayer) {
    server.RevdQueueLimit = 8;
    for (int i = 0; i < 100; ++i)
        server.Feed(hostile, RawFrame(NetCmd::OtherCmd, Bytes{std::uint8_t(i)}));
    // No pass has run yet, so the first 8 datagrams wait and the other 92 are dropped at Feed. The
    // limit is per player, which leaves room for good's ping.
    EXPECT_EQ(hostile->RevdQueueCount.load(), 8);
    EXPECT_EQ(hostile->RevdQueueOverflowError.load(), 92);
    ExpectGoodServed();
    LogCapture log;
    // Called directly because the virtual clock has not moved since the start. The call reports
    // the count and sets it back to zero.
    server.OnCheckPerSecond(hostile);
    EXPECT_EQ(log.Texts(Net::Event::LogType::Warning),
              std::vector<std::string>{"[" + hostile->ToString() + "]接收队列已满, 丢弃了92个数据报!"});
    EXPECT_EQ(hostile->RevdQueueOverflowError.load(), 0);
    // Removal gives the waiting segments back.
    server.RemoveClient(hostile);
    EXPECT_EQ(hostile->RevdQueueCount.load(), 0);
    EXPECT_TRUE(hostile->RevdQueue.IsEmpty());
}

TEST_F(ServerHostile, AsynchronousCallsAreCappedPerPlayer) {
    std::vector<std::function<void()>> queued;
    // This pool just stores the work, so calls stay unfinished until the test runs them; with real
    // threads the number in flight would depend on timing.
    server.Executors.pool = [&](std::function<void()> work) { queued.push_back(std::move(work)); };
    server.MaxAsyncCallsPerPlayer = 4;
    auto service = std::make_shared<Service>();
    server.AddRpc(service);
    Bytes body;
    const Bytes call = CallPayload("Async", ObjectArray{Value(std::int32_t{1})});
    for (int i = 0; i < 100; ++i)
        AppendRecord(body, Net::Protocol::LeadCall, NetCmd::CallRpc, call);
    server.Deliver(hostile, Frame(body));
    EXPECT_EQ(queued.size(), 4u);
    EXPECT_EQ(hostile->AsyncCallOverflowError.load(), 96);
    // Each piece of work lowers AsyncCalls when it finishes, from 4 down to 0. The vector is then
    // cleared so that the second delivery is counted by itself.
    for (auto& work : queued)
        work();
    queued.clear();
    EXPECT_EQ(hostile->AsyncCalls.load(), 0);
    EXPECT_EQ(service->Seen_().size(), 4u);
    // Finished calls make room again.
    server.Deliver(hostile, Frame(body));
    EXPECT_EQ(queued.size(), 4u);
    for (auto& work : queued)
        work();
    server.RemoveRpc(service);
}

TEST_F(ServerHostile, UnknownEndPointsMakePlayersOnlyForFramesAndWithinTheRate) {
    server.MaxAcceptsPerSecond = 3;
    Bytes badLead = Frame(Bytes{'X', NetCmd::OtherCmd, 0});
    Bytes badCheck = RawFrame(NetCmd::OtherCmd);
    badCheck[4] ^= 0x55;
    std::uint16_t port = 50000;
    // None of the four makes a player or uses up the accept rate: had they counted, the limit of 3
    // would be spent before the good frames below.
    for (const Bytes& garbage : {Bytes{}, Bytes{1, 2, 3}, badCheck, badLead})
        server.Feed(Net::Sockets::Endpoint::Loopback(port++), garbage);
    EXPECT_EQ(server.AllClients.Count(), 2);
    // Frames from new end points: the first three in this second make players, the rest wait for the next.
    for (int i = 0; i < 5; ++i)
        server.Feed(Net::Sockets::Endpoint::Loopback(port++), RawFrame(NetCmd::SendHeartbeat));
    EXPECT_EQ(server.AllClients.Count(), 5);
    Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(1000));
    server.Feed(Net::Sockets::Endpoint::Loopback(port++), Frame(Bytes{}));
    EXPECT_EQ(server.AllClients.Count(), 6);
    ExpectGoodServed();
}

// p keeps the removed player alive, so its state can still be read. Players stays at 2, the
// fixture's pair, whether or not p had logged in.
TEST_F(ServerHostile, RecordsAfterADisconnectInTheSameFrameAreDropped) {
    for (bool login : {false, true}) {
        SCOPED_TRACE(login);
        PlayerRef p = login ? server.LoggedIn() : server.Connect();
        Bytes body;
        AppendRecord(body, Net::Protocol::LeadRaw, NetCmd::Disconnect, Bytes{});
        AppendRecord(body, Net::Protocol::LeadRaw, NetCmd::OtherCmd, Bytes{1});
        AppendRecord(body, Net::Protocol::LeadRaw, NetCmd::SendHeartbeat, Bytes{});
        server.Deliver(p, Frame(body));
        EXPECT_FALSE(server.AllClients.ContainsKey(p->RemotePoint));
        EXPECT_EQ(server.Players.Count(), 2);
        EXPECT_FALSE(p->Login.load());
        EXPECT_TRUE(server.As(p)->buffers.empty());
    }
}

// The token command is skipped under both leads, at 16 bytes and at 3, and skipping it does not
// end the frame: the OtherCmd record behind it still reaches the handler.
TEST_F(ServerHostile, AReconnectTokenRecordIsNeverDispatched) {
    std::vector<std::uint8_t> seen;
    server.OnRevdBufferHandle.Add([&](const PlayerRef&, const RPCModel& m) { seen.push_back(m.cmd); });
    Bytes body;
    AppendRecord(body, Net::Protocol::LeadRaw, Net::Protocol::ReconnectTokenCmd, Bytes(16, 1));
    AppendRecord(body, Net::Protocol::LeadCall, Net::Protocol::ReconnectTokenCmd, Bytes(3, 1));
    AppendRecord(body, Net::Protocol::LeadRaw, NetCmd::OtherCmd, Bytes{});
    server.Deliver(hostile, Frame(body));
    EXPECT_EQ(seen, std::vector<std::uint8_t>{NetCmd::OtherCmd});
}

}  // namespace
}  // namespace ServerTest
