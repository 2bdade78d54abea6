// The once-a-second reports between the real client and the real servers: the traffic figures of both ends (the
// server's per-group rates and their text), and the server's per-second error line for an upload over its size
// limit, after which the player is still served.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "protocol/transfer.h"
#include "tests/e2e/e2e_fixture.h"

namespace E2E {
namespace {

using Net::Share::Dataflow;

struct Flows {
    std::mutex mutex;
    std::vector<Dataflow> seen;
    void Add(const Dataflow& flow) {
        std::lock_guard lock(mutex);
        seen.push_back(flow);
    }
    // The first report that satisfies `pick`, when one has come.
    template <class F>
    std::optional<Dataflow> Find(F&& pick) {
        std::lock_guard lock(mutex);
        for (const Dataflow& flow : seen)
            if (pick(flow)) return flow;
        return std::nullopt;
    }
    std::vector<Dataflow> All() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

template <class Transport>
class Traffic : public EndToEnd<Transport> {
protected:
    void SetUp() override {
        EndToEnd<Transport>::SetUp();
        this->server.OnNetworkDataTraffic = [this](const Dataflow& flow) { serverFlows.Add(flow); };
        this->server.OnRevdBufferHandle.Add([this](const PlayerRef&, const RPCModel& model) {
            std::lock_guard lock(mutex);
            received.push_back(Payload(model));
        });
    }
    std::size_t Received() {
        std::lock_guard lock(mutex);
        return received.size();
    }

    Flows serverFlows, clientFlows;
    std::mutex mutex;
    std::vector<Bytes> received;
};

TYPED_TEST_SUITE(Traffic, Transports);

TYPED_TEST(Traffic, BothEndsReportTheirTrafficOnceASecond) {
    this->Start();
    auto& client = this->NewClient();
    client.OnNetworkDataTraffic = [this](const Dataflow& flow) { this->clientFlows.Add(flow); };
    auto player = this->Login(client);
    ASSERT_TRUE(player);
    client.Send(BytesOf("counted"));
    this->server.Send(player, BytesOf("counted too"));
    ASSERT_TRUE(WaitFor([&] { return this->Received() == 1; }));

    // The server: what it received and handled, and one rate per processing group, in group order.
    std::optional<Dataflow> flow;
    ASSERT_TRUE(WaitFor([&] {
        return (flow =
                    this->serverFlows.Find([](const Dataflow& f) { return f.receiveCount > 0 && f.resolveNumber > 0; }))
            .has_value();
    }));
    EXPECT_GT(flow->receiveNumber, 0);
    EXPECT_GE(flow->inflowTotal, flow->receiveCount);
    ASSERT_FALSE(flow->FPSArray.IsNull());
    ASSERT_EQ(flow->FPSArray.Length(), this->server.MaxThread);
    std::string text;
    for (std::int32_t i = 0; i < flow->FPSArray.Length(); ++i) {
        EXPECT_EQ(flow->FPSArray[i].Id, i + 1);
        text += fmt::format("FPS{0}:{1} ", flow->FPSArray[i].Id, flow->FPSArray[i].FPS);
    }
    EXPECT_EQ(flow->FPSToString(), text);
    // The client: its sends, and no per-group rates.
    std::optional<Dataflow> mine;
    ASSERT_TRUE(WaitFor([&] {
        return (mine = this->clientFlows.Find([](const Dataflow& f) { return f.sendNumber > 0; })).has_value();
    }));
    EXPECT_GT(mine->sendCount, 0);
    EXPECT_EQ(mine->FPSToString(), "");
    // The totals only grow from report to report.
    ASSERT_TRUE(WaitFor([&] { return this->serverFlows.All().size() >= 2; }));
    const auto all = this->serverFlows.All();
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_GE(all[i].inflowTotal, all[i - 1].inflowTotal);
        EXPECT_GE(all[i].outflowTotal, all[i - 1].outflowTotal);
    }
}

TYPED_TEST(Traffic, AnUploadOverTheLimitIsReportedAtTheNextSecondAndThePlayerStays) {
    Net::Testing::LogCapture log;
    this->server.BigDataCacheLength = 1000;
    this->Start();
    auto& client = this->NewClient();
    auto player = this->Login(client);
    ASSERT_TRUE(player);
    client.SendFile(40, std::make_shared<Net::Protocol::MemoryByteStream>(Pattern(1001)), "");
    const std::string line = "]大数据缓存超出限制,在服务器类属性BigDataCacheLength设置大数据缓存最大长度! 1/秒";
    ASSERT_TRUE(WaitFor([&] { return Logged(log, "[" + player->ToString() + line); }));
    EXPECT_EQ(player->Transfers.IncomingCount(), 0);
    // At the limit the payload is taken.
    const Bytes fits = Pattern(1000, 2);
    client.SendFile(40, std::make_shared<Net::Protocol::MemoryByteStream>(fits), "");
    ASSERT_TRUE(WaitFor([&] { return this->Received() == 1; }));
    std::lock_guard lock(this->mutex);
    EXPECT_EQ(this->received[0], fits);
}

}  // namespace
}  // namespace E2E
