// The server core in process: user ids, admission and the login queue, login, the dispatch before and after
// login, and the player's own behaviour.

#include <gtest/gtest.h>

#include "../protocol/log_capture.h"
#include "server_fixture.h"

namespace ServerTest {
namespace {

using Net::Protocol::ReadIdentifyReply;
using Net::Protocol::ReadQueueUp;
using Net::Testing::LogCapture;

// Gives each test a freshly started server, so user ids begin at 10000 and nothing carries over
// from another test. No processing threads run, so queued input and replies move only when a test
// calls Pass, directly or through Deliver. The server closes itself in its destructor if it is
// still running.
class ServerCore : public ::testing::Test {
protected:
    void SetUp() override { server.Start(9543); }
    TestServer server;
};

TEST_F(ServerCore, UserIdsAreGivenOutInOrderAndReusedLastInFirstOut) {
    PlayerRef a = server.Connect(), b = server.Connect(), c = server.Connect();
    EXPECT_EQ(a->UserID, 10000);
    EXPECT_EQ(b->UserID, 10001);
    EXPECT_EQ(c->UserID, 10002);
    EXPECT_EQ(c->Name, "10002");
    server.RemoveClient(b);
    EXPECT_EQ(server.Connect()->UserID, 10001);
    // The player that reused 10001 was not kept in a variable, so it is looked up by user id here.
    // Removing it before `a` fixes the order in which the two ids go back.
    server.RemoveClient(server.UIDClients.Count() > 0 ? server[10001] : nullptr);
    server.RemoveClient(a);
    // Given back 10001, then 10000: the last given back comes first.
    EXPECT_EQ(server.Connect()->UserID, 10000);
    EXPECT_EQ(server.Connect()->UserID, 10001);
    // Both returned ids are in use again and `c` still holds 10002, so a new id is made: 10003.
    EXPECT_EQ(server.Connect()->UserID, 10003);
}

TEST_F(ServerCore, AcceptQueuesTheIdentityRecordWithAnEmptyPlayerId) {
    PlayerRef p = server.Connect();
    // Accepting only queues the identity record; this pass sends it, which is what lets Take see
    // it.
    server.Pass();
    const auto records = server.Take(p);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].cmd, NetCmd::Identify);
    const auto id = ReadIdentifyReply(records[0].payload);
    EXPECT_EQ(id.userId, 10000);
    // The player id is empty because nobody has logged in yet. Login sends a second Identify that
    // carries the id.
    EXPECT_EQ(id.playerId, "");
    EXPECT_EQ(id.serializer, std::optional<std::string>(""));
    EXPECT_EQ(id.version, std::optional<std::int32_t>(1));
}

// Uses its own server because the fixture has already called Start before a test body runs, and
// the limits here are set before Start.
TEST(ServerAdmission, ServedWaitingRefusedAndAdmittedInOrder) {
    TestServer server;
    // With these limits, five connects split into three kinds: players 0 and 1 are served, 2 and 3
    // wait with numbers 1 and 2, and player 4 is refused. A LineUp of 3 therefore leaves two
    // waiting places.
    server.OnlineLimit = 2;
    server.LineUp = 3;
    server.Start(9543);
    std::vector<PlayerRef> p;
    for (int i = 0; i < 5; ++i)
        p.push_back(server.Connect());
    // The refusal is flushed at once, before any pass.
    EXPECT_EQ(server.Cmds(server.Take(p[4])), (std::vector<std::uint8_t>{NetCmd::Identify, NetCmd::ServerFull}));
    // QueueUpNo carries the whole admission state: 0 is served, a positive number is the place in
    // the queue, and INT32_MAX marks a refusal.
    EXPECT_EQ(p[4]->QueueUpNo.load(), INT32_MAX);
    EXPECT_FALSE(p[4]->Connected.load());
    // This pass has two effects checked below: it sends the queued identity records and queue
    // notices, and it removes the refused player.
    server.Pass();
    struct Expect {
        int index;
        std::int32_t queueUpNo;
        std::vector<std::uint8_t> cmds;
    };
    for (const Expect& e : std::vector<Expect>{{0, 0, {NetCmd::Identify}},
                                               {1, 0, {NetCmd::Identify}},
                                               {2, 1, {NetCmd::Identify, NetCmd::QueueUp}},
                                               {3, 2, {NetCmd::Identify, NetCmd::QueueUp}}}) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(p[e.index]->QueueUpNo.load(), e.queueUpNo);
        const auto records = server.Take(p[e.index]);
        EXPECT_EQ(server.Cmds(records), e.cmds);
        // Only a waiting player has a second record, the notice that follows Identify, so
        // records[1] is read for those alone.
        if (e.queueUpNo > 0) {
            EXPECT_EQ(ReadQueueUp(records[1].payload).count, e.queueUpNo);
        }
    }
    // The refused player was removed by its thread's pass.
    EXPECT_TRUE(p[4]->isDispose.load());
    EXPECT_EQ(server.AllClients.Count(), 4);

    // A waiting player's request gets a fresh notice with its own number and no login.
    server.Deliver(p[3], RawFrame(NetCmd::OtherCmd));
    auto records = server.Take(p[3]);
    ASSERT_EQ(server.Cmds(records), std::vector<std::uint8_t>{NetCmd::QueueUp});
    // The total counts both waiters, players 2 and 3. The second number is this player's own
    // place, which is also 2 because it is last in line.
    EXPECT_EQ(ReadQueueUp(records[0].payload).totalCount, 2);
    EXPECT_EQ(ReadQueueUp(records[0].payload).count, 2);
    EXPECT_FALSE(p[3]->Login.load());

    // Removing a waiter admits nobody; removing a served player admits the first live waiter.
    server.RemoveClient(p[3]);
    // Player 3 only held a waiting place, so no serving place came free and player 2 hears
    // nothing.
    server.Pass();
    EXPECT_TRUE(server.Take(p[2]).empty());
    server.RemoveClient(p[0]);
    server.Pass();
    // Removing player 0 leaves one of the two serving places free. Player 2 moves from number 1 to
    // 0 and is told that its wait is over, but it is not logged in by that.
    EXPECT_EQ(server.Cmds(server.Take(p[2])), std::vector<std::uint8_t>{NetCmd::QueueCancellation});
    EXPECT_EQ(p[2]->QueueUpNo.load(), 0);
    // Its next ordinary request logs it in.
    server.Deliver(p[2], RawFrame(NetCmd::OtherCmd));
    EXPECT_TRUE(p[2]->Login.load());
}

TEST_F(ServerCore, TheFirstOrdinaryRequestLogsInAndIsNotDispatched) {
    std::vector<std::uint8_t> seen;
    server.OnRevdBufferHandle.Add([&](const PlayerRef&, const RPCModel& m) { seen.push_back(m.cmd); });
    std::vector<PlayerRef> added;
    server.OnAddClientHandle.Add([&](const PlayerRef& p) { added.push_back(p); });
    PlayerRef p = server.Connect();
    // This pass and the Take after it clear the Identify sent on accept, so the records read later
    // come from the login alone.
    server.Pass();
    server.Take(p);
    server.Deliver(p, RawFrame(NetCmd::OtherCmd, Bytes{1}));
    EXPECT_TRUE(p->Login.load());
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(added, std::vector<PlayerRef>{p});
    PlayerRef stored;
    // No player id was set, so the player is found under its user id written as text.
    ASSERT_TRUE(server.IsOnline("10000", stored));
    EXPECT_EQ(stored, p);
    const auto records = server.Take(p);
    ASSERT_EQ(server.Cmds(records), std::vector<std::uint8_t>{NetCmd::Identify});
    EXPECT_EQ(ReadIdentifyReply(records[0].payload).playerId, "10000");
    // The player's own methods are registered at login.
    server.Deliver(p, CallFrame(NetCmd::EntityRpc, "Hello", ObjectArray{Value(std::int32_t{3})}));
    EXPECT_EQ(server.As(p)->entityCalls, std::vector<std::string>{"Hello:3"});
    // From now on ordinary records reach the player's hook and then the server's.
    server.Deliver(p, RawFrame(NetCmd::OtherCmd, Bytes{2}));
    EXPECT_EQ(seen, std::vector<std::uint8_t>{NetCmd::OtherCmd});
    // Three requests were delivered, but the hook saw one: the first was used up by the login and
    // the second went to Hello as an entity call.
    ASSERT_EQ(server.As(p)->buffers.size(), 1u);
    EXPECT_EQ(Span(server.As(p)->buffers[0].Buffer()), Bytes{2});
}

// What each command does before and after login: the reply records, whether the player is still held and
// logged in afterwards.
TEST_F(ServerCore, CommandsBeforeAndAfterLogin) {
    const Bytes ping = Span(Net::Protocol::WritePing(0x01020304));
    // One row of the table. `login` chooses between a logged-in player and one that is only
    // connected; `held` and `loggedIn` are the state expected after the frame. Each row gets a new
    // player, so a disconnect in one row cannot affect the next.
    struct Case {
        const char* name;
        bool login;
        Bytes frame;
        std::vector<Record> replies;
        bool held;
        bool loggedIn;
    };
    const std::vector<Case> cases = {
        {"heartbeat before", false, RawFrame(NetCmd::SendHeartbeat), {{false, NetCmd::RevdHeartbeat, {}}}, true, false},
        {"ping before", false, RawFrame(NetCmd::Ping, ping), {}, true, false},
        {"ping callback before", false, RawFrame(NetCmd::PingCallback, ping), {}, true, false},
        {"revd heartbeat before", false, RawFrame(NetCmd::RevdHeartbeat), {}, true, false},
        {"disconnect before", false, RawFrame(NetCmd::Disconnect), {}, false, false},
        {"token before", false, RawFrame(Net::Protocol::ReconnectTokenCmd, Bytes(16, 7)), {}, true, false},
        {"heartbeat after", true, RawFrame(NetCmd::SendHeartbeat), {{false, NetCmd::RevdHeartbeat, {}}}, true, true},
        {"ping after", true, RawFrame(NetCmd::Ping, ping), {{false, NetCmd::PingCallback, ping}}, true, true},
        {"connect", true, RawFrame(NetCmd::Connect), {{false, NetCmd::Connect, {}}}, true, true},
        {"local keeps its lead",
         true,
         [] {
             // RawFrame writes the raw lead, so this frame is built by hand with the call lead.
             // The reply must come back with the same lead, seen as `true` in the expected record.
             Bytes body;
             AppendRecord(body, Net::Protocol::LeadCall, NetCmd::Local, Bytes{9, 8, 7});
             return Frame(body);
         }(),
         {{true, NetCmd::Local, {9, 8, 7}}},
         true,
         true},
        {"local rt", true, RawFrame(NetCmd::LocalRT, Bytes{5}), {{false, NetCmd::LocalRT, {5}}}, true, true},
        {"unknown p2p id", true, RawFrame(NetCmd::P2P, Span(Net::Protocol::WriteP2PRequest(777))), {}, true, true},
        {"token after", true, RawFrame(Net::Protocol::ReconnectTokenCmd, Bytes(16, 7)), {}, true, true},
        {"disconnect after", true, RawFrame(NetCmd::Disconnect), {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerRef p = c.login ? server.LoggedIn() : server.Connect();
        // For a player that is only connected, this sends the Identify from accept so that Take
        // can discard it. Otherwise it would show up among the replies of the row.
        server.Pass();
        server.Take(p);
        server.Deliver(p, c.frame);
        EXPECT_EQ(server.Take(p), c.replies);
        EXPECT_EQ(server.AllClients.ContainsKey(p->RemotePoint), c.held);
        EXPECT_EQ(p->Login.load(), c.loggedIn);
        // The core handles all these commands itself or ignores them; none may reach the player's
        // hook, even after login.
        EXPECT_TRUE(server.As(p)->buffers.empty());
    }
    // Identify is answered before and after login, with the player id of the moment.
    PlayerRef p = server.Connect();
    server.Pass();
    server.Take(p);
    server.Deliver(p, RawFrame(NetCmd::Identify, Span(Net::Protocol::WriteIdentifyRequest(0))));
    auto records = server.Take(p);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(ReadIdentifyReply(records[0].payload).playerId, "");
}

TEST_F(ServerCore, StreamReadsReassembleFramesCountBadHeadsAndReportProgress) {
    PlayerRef p = server.LoggedIn();
    std::vector<float> progress;
    server.OnRevdRTProgressHandle.Add(
        [&](const PlayerRef&, const Net::Share::RTProgress& r) { progress.push_back(r.progress); });
    // Plays the part of one stream read. The bytes go into a pooled segment, which is passed by
    // reference, so the lambda still owns it and must give it back with Dispose. Feed differs in
    // that it moves its segment into the server.
    auto read = [&](const Bytes& bytes) {
        Net::System::SegmentRef s = Net::System::BufferPool::Take(std::int32_t(bytes.size()));
        s->Write(bytes.data(), std::int32_t(bytes.size()));
        // Puts the read position back at the first byte written, so that parsing starts there.
        s->Position = s->Offset;
        s->Count = std::int32_t(bytes.size());
        server.ResolveBuffer(p, *s);
        s->Dispose();
    };
    Bytes stream = RawFrame(NetCmd::SendHeartbeat);
    const Bytes ping = RawFrame(NetCmd::Ping, Span(Net::Protocol::WritePing(9)));
    stream.insert(stream.end(), ping.begin(), ping.end());
    // Feeding single bytes splits even the five-byte head. The heartbeat frame is 5 head bytes
    // plus lead, command and a zero length, so it is complete only after the eighth read, and
    // everything before that must be kept between reads.
    for (std::uint8_t b : stream)
        read(Bytes{b});
    server.Pass();
    EXPECT_EQ(server.Cmds(server.Take(p)), (std::vector<std::uint8_t>{NetCmd::RevdHeartbeat, NetCmd::PingCallback}));
    EXPECT_FALSE(progress.empty());
    // A bad head drops the rest of its read, the good frame after it included; the next read parses again.
    Bytes bad = RawFrame(NetCmd::SendHeartbeat);
    // Changes one bit in the last of the five head bytes, which is enough for the head to be
    // rejected.
    bad[4] ^= 1;
    bad.insert(bad.end(), ping.begin(), ping.end());
    read(bad);
    read(ping);
    server.Pass();
    // One bad head counts once, however much of the read is dropped with it. The single
    // PingCallback below comes from the second read.
    EXPECT_EQ(p->CRCError.load(), 1);
    EXPECT_EQ(server.Cmds(server.Take(p)), std::vector<std::uint8_t>{NetCmd::PingCallback});
}

TEST_F(ServerCore, P2PAnswersWithTheOtherPlayersAddress) {
    PlayerRef a = server.LoggedIn();
    // This player never logs in: being connected is enough to be found by user id.
    PlayerRef b = server.Connect();
    server.Deliver(a, RawFrame(NetCmd::P2P, Span(Net::Protocol::WriteP2PRequest(b->UserID))));
    const auto records = server.Take(a);
    ASSERT_EQ(records.size(), 1u);
    const auto reply = Net::Protocol::ReadP2PReply(records[0].payload);
    EXPECT_EQ(Net::Protocol::Int64ToAddress(reply.address), b->RemotePoint.address);
    EXPECT_EQ(reply.port, b->RemotePoint.port);
}

TEST_F(ServerCore, NoticeReachesEveryLoggedInPlayerUnchanged) {
    PlayerRef a = server.LoggedIn(), b = server.LoggedIn();
    PlayerRef outside = server.Connect();
    server.Pass();
    // Throws away the Identify from accept, so the empty check at the end speaks only of the
    // notice.
    server.Take(outside);
    Bytes body;
    // No method of this name is registered. The server passes the payload on as it is, without
    // looking the call up.
    const Bytes payload = CallPayload("Anything", ObjectArray{Value(std::int32_t{5})});
    AppendRecord(body, Net::Protocol::LeadCall, NetCmd::Notice, payload);
    server.Deliver(a, Frame(body));
    // Deliver has already made one pass; another sends any copy that is still queued for a player.
    server.Pass();
    const std::vector<Record> expected = {{true, NetCmd::Notice, payload}};
    EXPECT_EQ(server.Take(a), expected);
    EXPECT_EQ(server.Take(b), expected);
    EXPECT_TRUE(server.Take(outside).empty());
}

TEST_F(ServerCore, ALaterLoginOfTheSamePlayerIdSignsTheEarlierHolderOut) {
    struct Named : TestServer {
        // Gives each player the same id at login, so the second login collides with the first.
        // Returning true accepts the login.
        bool OnUnClientRequest(const PlayerRef& p, const RPCModel&) override {
            p->SetPlayerID("alice");
            return true;
        }
    } named;
    named.Start(9543);
    LogCapture log;
    // The initialisers run from left to right, so `first` is already logged in as alice when
    // `second` takes the id over.
    PlayerRef first = named.LoggedIn(), second = named.LoggedIn();
    PlayerRef holder;
    ASSERT_TRUE(named.IsOnline("alice", holder));
    EXPECT_EQ(holder, second);
    EXPECT_FALSE(first->Login.load());
    // Signing out ends the login but leaves the connection open, which is why the same player can
    // send another request below.
    EXPECT_TRUE(first->Connected.load());
    EXPECT_EQ(named.As(first)->signOuts.load(), 1);
    const auto lines = log.Texts(Net::Event::LogType::Log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[10000]退出登录...!"), lines.end());
    // Its next request logs it in again under its own user id.
    named.Deliver(first, RawFrame(NetCmd::OtherCmd));
    EXPECT_TRUE(named.IsOnline("alice"));
    named.Close();
}

TEST_F(ServerCore, AThrowingConnectHandlerStillLeadsToAnAdmissionDecision) {
    TestServer limited;
    limited.OnlineLimit = 1;
    limited.LineUp = 1;
    limited.OnHasConnectHandle.Add([](const PlayerRef&) { throw Net::InvalidOperationException("app"); });
    limited.Start(9543);
    LogCapture log;
    limited.Connect();
    PlayerRef second = limited.Connect();
    // With both limits at 1 there is no waiting place, so the second player is refused. That
    // number proves the decision was made although the handler had thrown.
    EXPECT_EQ(second->QueueUpNo.load(), INT32_MAX);
    // One error for each of the two connects; the exception does not leave the accept.
    EXPECT_EQ(log.Errors().size(), 2u);
    EXPECT_EQ(log.Errors()[0], "接受异常:app");
    limited.Close();
}

TEST_F(ServerCore, ForcedLogoutFlushesAndRemoves) {
    PlayerRef p = server.LoggedIn();
    // Only queues the record. No pass follows, so it can reach Take only if OfflineHandle flushes
    // before it removes the player.
    server.Send(p, NetCmd::OtherCmd, Net::System::Bytes::CopyOf(Bytes{4}));
    LogCapture log;
    server.OfflineHandle(p);
    EXPECT_EQ(server.Take(p), (std::vector<Record>{{false, NetCmd::OtherCmd, {4}}}));
    EXPECT_TRUE(p->isDispose.load());
    EXPECT_FALSE(server.IsOnline("10000"));
    EXPECT_EQ(log.Texts(Net::Event::LogType::Log).back(), "[10000]被强制下线...!");
    // A second removal changes nothing.
    server.RemoveClient(p);
    // The removal gave 10000 back, so the next player receives it.
    EXPECT_EQ(server.Connect()->UserID, 10000);
}

TEST(NetPlayer, DisposeIsIdempotentDropsTheQueueAndLeavesTheGroup) {
    // Declared before the player so that it outlives the plain pointer handed to SetGroup.
    Net::Server::ThreadGroup group(1);
    auto p = std::make_shared<TestPlayer>();
    p->Connected.store(true);
    p->SetGroup(&group);
    p->RpcModels.Enqueue(RPCModel::Raw(NetCmd::OtherCmd, Net::System::Bytes::Allocate(3)));
    p->Dispose();
    // By now the group pointer is cleared and the queue is empty, and the second call has to cope
    // with both.
    p->Dispose();
    EXPECT_EQ(p->RpcModels.Count(), 0);
    EXPECT_EQ(group.Count(), 0);
    EXPECT_EQ(p->Group(), nullptr);
    EXPECT_FALSE(p->Connected.load());
}

TEST(NetPlayer, QueueUpAndText) {
    TestPlayer p;
    for (auto [no, queued] :
         std::vector<std::pair<std::int32_t, bool>>{{0, false}, {-1, false}, {1, true}, {INT32_MAX, true}}) {
        // Any number above zero counts as queued, so a refused player with INT32_MAX does too,
        // while 0 and negative numbers do not.
        p.QueueUpNo.store(no);
        EXPECT_EQ(p.IsQueueUp(), queued) << no;
    }
    p.UserID = 10004;
    p.SetPlayerID("bob");
    p.RemotePoint = Net::Sockets::Endpoint::Loopback(7000);
    // The scene id is unset and prints as nothing, leaving just the space before the next label.
    EXPECT_EQ(p.ToString(), "玩家ID:bob 用户ID:10004 IP:127.0.0.1:7000 场景ID: 登录:False");
}

TEST(NetPlayer, AnEntityCallToAnUnknownNameWarnsWithThePlayer) {
    // No TestServer is built here, and its constructor is what normally registers the types.
    RegisterTypes();
    auto p = std::make_shared<TestPlayer>();
    p->UserID = 10001;
    // Collects the player's own methods by hand, as no login takes place to do it.
    p->AddRpc();
    LogCapture log;
    // TestPlayer offers Hello but no Nope, so the lookup fails. The result is one warning that
    // starts with the player's text, not an exception.
    p->OnRpcExecute(RPCModel::Call(NetCmd::EntityRpc, Net::String("Nope"), {}));
    ASSERT_EQ(log.Texts(Net::Event::LogType::Warning).size(), 1u);
    EXPECT_EQ(
        log.Texts(Net::Event::LogType::Warning)[0],
        p->ToString() + " Nope的远程方法未被收集!请定义[Rpc]void Nope方法和参数, 并使用client.AddRpc方法收集rpc方法!");
}

}  // namespace
}  // namespace ServerTest
