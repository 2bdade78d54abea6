// The server's periodic duties on a virtual clock: the heartbeat schedule of a silent player, the once-a-second
// per-player error report, and the traffic report.

#include <gtest/gtest.h>

#include <stdexcept>

#include "../protocol/log_capture.h"
#include "engine/clock.h"
#include "server_fixture.h"

namespace ServerTest {
namespace {

using Net::Testing::LogCapture;

class ServerHeart : public ::testing::Test {
protected:
    void SetUp() override { Engine::Clock::UseVirtualTicks(100000); }
    void TearDown() override {
        server.Close();
        Engine::Clock::UseSystemTicks();
    }
    void Advance(std::int64_t ms) { Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(ms)); }
    // One heartbeat check: the clock moves one interval on and every group passes once.
    void Check() {
        Advance(server.HeartInterval);
        server.Pass();
    }
    std::int32_t Heartbeats(const PlayerRef& p) {
        std::int32_t n = 0;
        for (const Record& r : server.Take(p))
            n += r.cmd == NetCmd::SendHeartbeat ? 1 : 0;
        return n;
    }
    TestServer server;
};

TEST_F(ServerHeart, SilentPlayersAreAskedThenRemovedAndAnyRecordRestartsTheCount) {
    server.Start(9543);
    PlayerRef p = server.LoggedIn();
    server.Pass();  // the groups' schedules start here
    server.Take(p);
    // check number -> heartbeats sent at that check; removal at 2 x HeartLimit.
    struct Step {
        int check;
        int heartbeats;
    } steps[] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 1}, {7, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.check);
        Check();
        EXPECT_EQ(Heartbeats(p), s.heartbeats);
        EXPECT_FALSE(p->isDispose.load());
    }
    // The client answers: the count starts again from 0.
    server.Deliver(p, RawFrame(NetCmd::RevdHeartbeat));
    EXPECT_EQ(p->heart.load(), 0);
    for (int check = 1; check <= 9; ++check) {
        SCOPED_TRACE(check);
        Check();
        EXPECT_EQ(Heartbeats(p), check <= 5 ? 0 : 1);
        EXPECT_FALSE(p->isDispose.load());
    }
    Check();  // the tenth silent check
    EXPECT_TRUE(p->isDispose.load());
    EXPECT_FALSE(server.UIDClients.ContainsKey(p->UserID));
}

TEST_F(ServerHeart, ALimitWhoseDoubleExceedsAByteStillRemoves) {
    server.SetHeartTime(200, 10);
    server.Start(9543);
    PlayerRef p = server.LoggedIn();
    server.Pass();
    for (int check = 1; check < 400; ++check)
        Check();
    EXPECT_FALSE(p->isDispose.load());
    EXPECT_EQ(p->heart.load(), 399);
    Check();
    EXPECT_TRUE(p->isDispose.load());
}

TEST_F(ServerHeart, PerSecondReportLogsEachCounterOnceAndListsPiledUpModelsByEquality) {
    server.Start(9543);
    PlayerRef p = server.LoggedIn();
    const std::string who = p->ToString();
    const auto one = Net::System::Bytes::CopyOf(std::vector<std::uint8_t>{1});
    const RPCModel a(NetCmd::OtherCmd, one);
    const RPCModel b(NetCmd::Local, one);
    server.Call(p, a);
    server.Call(p, b);
    server.Call(p, a);
    p->CRCError.store(3);
    p->DataQueueOverflowError.store(2);
    p->BigDataCacheLengthError.store(1);
    LogCapture log;
    server.OnCheckPerSecond(p);
    EXPECT_EQ(log.Errors(),
              (std::vector<std::string>{
                  "[" + who + "]CRC校验失败! 3/秒",
                  "[" + who + "]数据缓存列表超出限制! 2/秒",
                  "[" + who + "] 以下是堆积了哪些数据:",
                  "[" + who + "] " + a.ToString() + " 相同数据量:2",
                  "[" + who + "] " + b.ToString() + " 相同数据量:1",
                  "[" + who + "]大数据缓存超出限制,在服务器类属性BigDataCacheLength设置大数据缓存最大长度! 1/秒",
              }));
    // The listing leaves the queue as it was; the counters are reset.
    EXPECT_EQ(p->RpcModels.Count(), 3);
    log.Clear();
    server.OnCheckPerSecond(p);
    EXPECT_TRUE(log.Errors().empty());

    // Many distinct models: the listing stays within the player's log budget.
    server.LogLinesPerSecond = 2;
    for (std::uint8_t cmd = 100; cmd < 110; ++cmd)
        server.Call(p, RPCModel(cmd, one));
    p->DataQueueOverflowError.store(1);
    Advance(1000);  // a new second of the budget
    server.OnCheckPerSecond(p);
    EXPECT_EQ(log.Errors().size(), 2u + 2u);  // the two heading lines and two groups
}

TEST_F(ServerHeart, TrafficReportCarriesEveryGroupAndResetsInEveryCase) {
    server.MaxThread = 3;
    server.Start(9543);
    std::vector<Net::Share::Dataflow> reports;
    server.OnNetworkDataTraffic = [&](const Net::Share::Dataflow& f) { reports.push_back(f); };
    server.sendCount = 100;
    server.sendAmount = 2;
    server.receiveAmount = 3;
    server.receiveCount = 40;
    server.resolveAmount = 5;
    server.ThreadGroups[1]->FPS = 7;
    EXPECT_TRUE(server.DataTrafficHandler());
    EXPECT_TRUE(server.DataTrafficHandler());
    ASSERT_EQ(reports.size(), 2u);
    const Net::Share::Dataflow& first = reports[0];
    EXPECT_EQ(first.sendNumber, 2);
    EXPECT_EQ(first.sendCount, 100);
    EXPECT_EQ(first.receiveNumber, 3);
    EXPECT_EQ(first.receiveCount, 40);
    EXPECT_EQ(first.resolveNumber, 5);
    EXPECT_EQ(first.outflowTotal, 100);
    EXPECT_EQ(first.inflowTotal, 40);
    ASSERT_EQ(first.FPSArray.Length(), 3);
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first.FPSArray[i].Id, i + 1);
        EXPECT_EQ(first.FPSArray[i].FPS, i == 1 ? 7 : 0);
    }
    const Net::Share::Dataflow& second = reports[1];
    EXPECT_EQ(second.sendNumber + second.sendCount + second.receiveNumber + second.receiveCount + second.resolveNumber,
              0);
    EXPECT_EQ(second.outflowTotal, 100);
    EXPECT_EQ(second.FPSArray.Length(), 3);
    EXPECT_EQ(second.FPSArray[1].FPS, 0);

    // A failing handler is logged, and the counters are reset all the same.
    server.OnNetworkDataTraffic = [](const Net::Share::Dataflow&) { throw std::runtime_error("boom"); };
    server.sendCount = 9;
    server.ThreadGroups[0]->FPS = 4;
    LogCapture log;
    EXPECT_TRUE(server.DataTrafficHandler());
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"流量统计异常:boom"});
    EXPECT_EQ(server.sendCount.load(), 0);
    EXPECT_EQ(server.ThreadGroups[0]->FPS.load(), 0);
    server.Close();
    EXPECT_FALSE(server.DataTrafficHandler());
}

}  // namespace
}  // namespace ServerTest
