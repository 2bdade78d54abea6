// Sending: the raw-size table, the queue limit, the oversize refusals, multicasts and pings.

#include <gtest/gtest.h>

#include "../protocol/log_capture.h"
#include "server_fixture.h"

namespace ServerTest {
namespace {

using Net::System::Bytes;
using Net::Testing::LogCapture;

class ServerSend : public ::testing::Test {
protected:
    void SetUp() override { server.Start(9543); }
    TestServer server;
};

// A payload's size decides how it is sent: up to 32767 bytes as a record that shares its frame,
// from 32768 as a big-data record that closes its frame, and from threshold on as a chunked
// transfer. The cases sit on both sides of each limit.
TEST_F(ServerSend, RawPayloadSizes) {
    const std::int32_t threshold = Net::System::BufferPool::Size.load() + server.frame;  // DataAdapter: no head
    struct Case {
        std::int32_t size;
        bool queued;
        bool bigData;
    };
    for (const Case& c : std::vector<Case>{{10, true, false},
                                           {32767, true, false},
                                           {32768, true, true},
                                           {threshold - 1, true, true},
                                           {threshold, false, false}}) {
        SCOPED_TRACE(c.size);
        PlayerRef p = server.Connect();
        // Connect queues an identity record. It is sent and taken away first, so the count of 1
        // below is the payload's own record.
        server.Pass();
        server.Take(p);
        LogCapture log;
        server.Send(p, Bytes::CopyOf(std::vector<std::uint8_t>(std::size_t(c.size), 0x5A)));
        // The record itself, or the first chunk of the transfer it became.
        ASSERT_EQ(p->RpcModels.Count(), 1);
        if (c.queued) {
            RPCModel m;
            // Peeking leaves the record queued, so the pass below still sends it.
            ASSERT_TRUE(p->RpcModels.TryPeek(m));
            EXPECT_EQ(m.cmd, NetCmd::OtherCmd);
            EXPECT_EQ(m.bigData, c.bigData);
            EXPECT_FALSE(m.kernel);
            // A big-data record ends its frame: a record queued after it goes out in the next pass.
            server.Send(p, Bytes::CopyOf(std::vector<std::uint8_t>{1}));
            server.Pass();
            const auto frames = server.Frames(p);
            ASSERT_FALSE(frames.empty());
            const auto records = ParseFrames({frames[0]});
            EXPECT_EQ(records[0].payload.size(), std::size_t(c.size));
            // For 32767 bytes the one-byte record joins the first frame, which makes two; for
            // 32768 it has to wait for the second pass, after which both have been sent.
            EXPECT_EQ(records.size(), c.bigData ? 1u : 2u);
            server.Pass();
            EXPECT_EQ(server.Records(p).size(), 2u);
        } else {
            // Too large for one record: it goes out as an in-memory transfer, whose first chunk is queued now.
            EXPECT_TRUE(log.Errors().empty());
            EXPECT_EQ(p->Transfers.OutgoingCount(), 1);
            server.Pass();
            const auto records = server.Take(p);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].cmd, NetCmd::UploadData);
        }
        server.RemoveClient(p);
    }
}

TEST_F(ServerSend, AFullQueueRefusesAndCounts) {
    server.LimitQueueCount = 2;
    PlayerRef p = server.Connect();  // the identity record is the first
    server.Send(p, NetCmd::OtherCmd, Bytes::Allocate(1));
    server.Send(p, NetCmd::OtherCmd, Bytes::Allocate(1));
    // The identity record and the first Send fill the limit of 2; the second Send and this
    // multicast are each refused and counted, which gives 2. No pass may run in between, since it
    // would empty the queue.
    server.Multicast(std::vector<PlayerRef>{p}, NetCmd::OtherCmd, Bytes::Allocate(1));
    EXPECT_EQ(p->RpcModels.Count(), 2);
    EXPECT_EQ(p->DataQueueOverflowError.load(), 2);
    EXPECT_FALSE(server.CheckSend(p));
    // Not connected: nothing, and no count.
    p->Connected.store(false);
    server.Send(p, NetCmd::OtherCmd, Bytes::Allocate(1));
    EXPECT_EQ(p->DataQueueOverflowError.load(), 2);
}

TEST_F(ServerSend, OversizePayloadsAreRefusedWithTheirTexts) {
    // The refusal compares size / MTU with LimitQueueCount, so small values bring the limit down
    // to a few bytes: 60 / 10 = 6 is refused, 50 / 10 = 5 is accepted.
    server.MTU = 10;
    server.LimitQueueCount = 5;
    PlayerRef a = server.Connect(), b = server.Connect();
    server.Pass();
    server.Take(a);
    server.Take(b);
    const Bytes big = Bytes::Allocate(60);  // 60 / 10 > 5
    LogCapture log;
    // The multicast is refused as a whole, with one error for both receivers and nothing queued,
    // while Call names its player in the text.
    server.Multicast(std::vector<PlayerRef>{a, b}, RPCModel::Raw(NetCmd::OtherCmd, big));
    server.Call(a, NetCmd::OtherCmd, big, false, false);
    EXPECT_EQ(log.Errors(), (std::vector<std::string>{"Multocast数据太大，请分块发送!",
                                                      "[" + a->ToString() + "]数据太大，请分块发送!"}));
    EXPECT_EQ(a->RpcModels.Count(), 0);
    EXPECT_EQ(b->RpcModels.Count(), 0);
    // 50 / 10 is not more than 5.
    server.Call(a, NetCmd::OtherCmd, Bytes::Allocate(50), false, false);
    EXPECT_EQ(a->RpcModels.Count(), 1);
}

TEST_F(ServerSend, AMulticastByNameSerializesOnceAndSkipsTheUnconnected) {
    std::atomic<int> serialized{0};
    // The hook counts and hands on to the default serializer, so the bytes sent stay the normal
    // ones.
    server.SerializeHooks.SetOnSerializeRPC([&](const RPCModel& m) {
        ++serialized;
        return Net::Share::SerializeHooks::Defaults().OnSerializeRPC(m);
    });
    PlayerRef a = server.Connect(), b = server.Connect(), off = server.Connect();
    server.Pass();
    for (const auto& p : {a, b, off})
        server.Take(p);
    off->Connected.store(false);
    serialized = 0;
    // The disconnected player and the null entry are skipped without ending the walk, as b after
    // them still gets the call. By name the call is serialized once, and both receivers get those
    // bytes.
    server.Multicast(std::vector<PlayerRef>{a, off, nullptr, b}, NetCmd::NoticeRT, std::string("Chat"),
                     ObjectArray{Value(std::int32_t{42})});
    server.Pass();
    EXPECT_EQ(serialized.load(), 1);
    const std::vector<Record> expected = {
        {true, NetCmd::NoticeRT, CallPayload("Chat", ObjectArray{Value(std::int32_t{42})})}};
    EXPECT_EQ(server.Take(a), expected);
    EXPECT_EQ(server.Take(b), expected);
    EXPECT_TRUE(server.Take(off).empty());
    // By hash: each receiver's writer serializes it.
    serialized = 0;
    server.Multicast(std::vector<PlayerRef>{a, b}, std::uint16_t{7}, ObjectArray{Value(std::int32_t{1})});
    server.Pass();
    EXPECT_EQ(serialized.load(), 2);
    EXPECT_EQ(server.Take(a), server.Take(b));
}

TEST_F(ServerSend, MulticastCopiesShareOneBuffer) {
    PlayerRef a = server.Connect(), b = server.Connect();
    server.Pass();
    const Bytes payload = Bytes::CopyOf(std::vector<std::uint8_t>{1, 2, 3});
    server.Multicast(std::vector<PlayerRef>{a, b}, NetCmd::OtherCmd, payload);
    RPCModel ma, mb;
    // Taken straight from the queues, before a pass writes them out, to compare addresses. Both
    // records point at the caller's memory, so its bytes must not change until each receiver's
    // record has been sent.
    ASSERT_TRUE(a->RpcModels.TryDequeue(ma));
    ASSERT_TRUE(b->RpcModels.TryDequeue(mb));
    EXPECT_EQ(ma.buffer.Data(), payload.Data());
    EXPECT_EQ(mb.buffer.Data(), payload.Data());
}

TEST_F(ServerSend, PingCallbacksStayForEveryLaterReply) {
    PlayerRef p = server.LoggedIn();
    std::vector<std::string> calls;
    server.Ping(p, [&](const PlayerRef&, std::uint32_t) { calls.push_back("first"); });
    server.Ping(p, [&](const PlayerRef&, std::uint32_t) { calls.push_back("second"); });
    server.Pass();
    const auto records = server.Take(p);
    ASSERT_EQ(server.Cmds(records), (std::vector<std::uint8_t>{NetCmd::Ping, NetCmd::Ping}));
    EXPECT_EQ(records[0].payload.size(), 4u);
    // The client answers one of them.
    server.Deliver(p, RawFrame(NetCmd::PingCallback, records[0].payload));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace ServerTest
