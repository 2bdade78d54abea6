// The command-line programs' parts: option parsing (bad arguments are usage errors), the load test's figures and
// gates, and the sample host's rooms against the load-test harness over each transport.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/load_test.h"
#include "tools/cli/cli.h"
#include "tools/loadtest/loadtest_options.h"
#include "tools/loadtest/report.h"
#include "tools/server_host/host_options.h"
#include "tools/server_host/room_server.h"

namespace {

using namespace std::chrono_literals;
using Tools::UsageError;

// Builds an argument list as the parsers take it, starting at the first option with no program
// name in front.
std::vector<std::string> Words(std::initializer_list<const char*> words) {
    return std::vector<std::string>(words.begin(), words.end());
}

TEST(LoadTestOptions, ReadsEveryOptionInBothForms) {
    // Mixes the two spellings, "--name value" and "--name=value", in one call, with a bare flag at
    // the end.
    const auto o = Tools::ParseLoadTestOptions(Words(
        {"--clients", "50", "--transport=tcp", "--host", "localhost", "--port=7000", "--payload", "0", "--interval",
         "1000", "--duration=3", "--format", "json", "--max-connect-failures", "2", "--max-p99=0", "--allow-remote"}));
    EXPECT_EQ(o.clients, 50);
    EXPECT_EQ(o.transport, "tcp");
    EXPECT_EQ(o.host, "localhost");
    EXPECT_EQ(o.port, 7000);
    EXPECT_EQ(o.payload, 0);
    EXPECT_EQ(o.interval, 1000);
    EXPECT_EQ(o.duration, 3);
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.maxConnectFailures, 2);
    // Zero is a legal limit here: it turns the p99 gate off, as the Gates test shows.
    EXPECT_EQ(o.maxP99, 0);
    EXPECT_TRUE(o.allowRemote);
    EXPECT_FALSE(o.help);
    EXPECT_TRUE(Tools::ParseLoadTestOptions(Words({"--help"})).help);
}

// Each entry is a complete argument list with one thing wrong. Parsing must throw a UsageError
// rather than fall back to a default or clamp the value.
TEST(LoadTestOptions, BadArgumentsAreUsageErrors) {
    const std::vector<std::vector<std::string>> bad = {
        Words({"--clients"}),                    // no value
        Words({"--clients", "0"}),               // below the range
        Words({"--clients", "12x"}),             // not a number
        Words({"--clients", ""}),                // empty
        Words({"--port", "65536"}),              // above the range
        Words({"--interval", "0"}),              // the limiter needs 1..1000
        Words({"--interval", "1001"}),           //
        Words({"--duration", "-1"}),             //
        Words({"--payload", "70000"}),           //
        Words({"--format", "xml"}),              // not a choice
        Words({"--transport", "quic"}),          //
        Words({"--bogus"}),                      // unknown
        Words({"clients"}),                      // not an option
        Words({"--allow-remote=yes"}),           // a flag takes no value
        Words({"--host", ""}),                   //
        Words({"--max-p99", "99999999999999"}),  // out of range, also for 64 bits
    };
    for (const auto& args : bad)
        EXPECT_THROW(Tools::ParseLoadTestOptions(args), UsageError) << ::testing::PrintToString(args);
}

TEST(TransportOption, BothProgramsTakeEitherTransport) {
    const std::vector<std::vector<std::string>> forms = {Words({"--transport", "udp"}), Words({"--transport=udp"}),
                                                         Words({"--transport", "tcp"}), Words({})};
    // Matched to the forms by index. The last form has no arguments, so it pins the default
    // transport to tcp for both programs.
    const char* expected[] = {"udp", "udp", "tcp", "tcp"};
    for (std::size_t i = 0; i < forms.size(); ++i) {
        EXPECT_EQ(Tools::ParseLoadTestOptions(forms[i]).transport, expected[i]) << ::testing::PrintToString(forms[i]);
        EXPECT_EQ(Tools::ParseHostOptions(forms[i]).transport, expected[i]) << ::testing::PrintToString(forms[i]);
    }
    EXPECT_THROW(Tools::ParseHostOptions(Words({"--transport", "quic"})), UsageError);
}

TEST(HostOptions, ReadsOptionsAndRefusesBadOnes) {
    const auto o =
        Tools::ParseHostOptions(Words({"--port", "0", "--threads=3", "--room-size", "4", "--duration", "0"}));
    // Port 0 is valid for the host, which can then listen on a port chosen by the system.
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.threads, 3);
    EXPECT_EQ(o.roomSize, 4);
    EXPECT_EQ(o.duration, 0);
    // Besides values out of range, this covers an option that only the load test knows, --clients,
    // and a flag that was given a value.
    const std::vector<std::vector<std::string>> bad = {
        Words({"--threads", "0"}),  Words({"--room-size", "0"}), Words({"--port", "-1"}),
        Words({"--duration", "x"}), Words({"--clients", "3"}),   Words({"--help=1"}),
    };
    for (const auto& args : bad)
        EXPECT_THROW(Tools::ParseHostOptions(args), UsageError) << ::testing::PrintToString(args);
}

TEST(IsLoopbackHost, OnlyThe127Network) {
    EXPECT_TRUE(Tools::IsLoopbackHost("127.0.0.1"));
    EXPECT_TRUE(Tools::IsLoopbackHost("127.3.2.1"));
    EXPECT_TRUE(Tools::IsLoopbackHost("localhost"));
    EXPECT_FALSE(Tools::IsLoopbackHost("10.0.0.1"));
    EXPECT_FALSE(Tools::IsLoopbackHost("0.0.0.0"));
}

TEST(RttHistogram, PercentilesAreSampleValues) {
    Tools::RttHistogram h;
    EXPECT_EQ(h.Percentile(0.99), 0u);  // none yet
    // One sample for each value from 1 to 100 makes rank and value the same, so the 0.99
    // percentile is the 99th sample, 99.
    for (std::uint32_t v = 1; v <= 100; ++v)
        h.Add(v);
    EXPECT_EQ(h.Count(), 100u);
    EXPECT_EQ(h.Percentile(0.50), 50u);
    EXPECT_EQ(h.Percentile(0.99), 99u);
    EXPECT_EQ(h.Percentile(1.0), 100u);
    // The value fits in 32 bits but lies above the histogram's limit, so both the maximum and the
    // top percentile report the limit itself.
    h.Add(4000000000u);  // clamped, not an out-of-range bucket
    EXPECT_EQ(h.Max(), Tools::RttHistogram::Limit);
    EXPECT_EQ(h.Percentile(1.0), Tools::RttHistogram::Limit);
}

TEST(LoadTestReport, SecondsAreDeltasAndSamplesComeFromNewReplies) {
    Tools::LoadTestReport report;
    // Each entry holds a client's running totals, in order: ready, operations, frames sent, bytes
    // sent, reads, bytes received, ping replies, dropped frames, and the latest delay.
    std::vector<Tools::ClientTotals> clients(2);
    clients[0] = {true, 10, 10, 100, 5, 50, 0, 0, 0};
    clients[1] = {false, 4, 4, 40, 2, 20, 0, 0, 0};
    auto s = report.Add(1.0, clients);
    EXPECT_EQ(s.ready, 1);
    // The first call has no earlier totals to subtract, so it reports the totals themselves: 10 +
    // 4.
    EXPECT_EQ(s.operations, 14);
    EXPECT_EQ(s.pingReplies, 0);
    clients[0] = {true, 20, 21, 210, 9, 90, 1, 0, 7};
    clients[1] = {true, 14, 14, 140, 4, 40, 0, 1, 99};  // no new reply: its old delay is no sample
    s = report.Add(2.0, clients);
    EXPECT_EQ(s.ready, 2);
    // The difference between two calls: (20 + 14) - (10 + 4) = 20. The figures below follow the
    // same way, for example frames sent (21 + 14) - (10 + 4) = 21.
    EXPECT_EQ(s.operations, 20);
    EXPECT_EQ(s.framesSent, 21);
    EXPECT_EQ(s.bytesSent, 210);
    EXPECT_EQ(s.reads, 6);
    EXPECT_EQ(s.bytesReceived, 60);
    EXPECT_EQ(s.pingReplies, 1);
    EXPECT_EQ(s.droppedFrames, 1);
    // Only client 0 has a new ping reply, so its delay of 7 is the one sample; the 99 of client 1
    // would otherwise become the p99.
    EXPECT_EQ(s.p99, 7u);
    const auto sum = report.Summary(3.0, clients);
    EXPECT_EQ(sum.clients, 2);
    EXPECT_EQ(sum.failures, 0);
    // The total covers the whole run, first second included, while the rate below leaves that
    // second out.
    EXPECT_EQ(sum.operations, 34);
    EXPECT_DOUBLE_EQ(sum.measured, 2.0);              // after the first second
    EXPECT_DOUBLE_EQ(sum.operationsPerSecond, 10.0);  // (34 - 14) / 2
    EXPECT_EQ(sum.pingSamples, 1u);
    EXPECT_EQ(sum.p99, 7u);
    // The lines carry the figures.
    EXPECT_NE(Tools::SecondLine(s, true).find("\"operations\":20"), std::string::npos);
    EXPECT_NE(Tools::SummaryLine(sum, false).find("p99=7ms"), std::string::npos);
}

TEST(LoadTestReport, Gates) {
    Tools::SummaryFigures s;
    s.clients = 10;
    s.ready = 8;
    s.failures = 2;
    s.pingSamples = 5;
    s.p99 = 40;
    struct Case {
        int maxFailures, maxP99;
        std::size_t failed;
    };
    // Each case is the failure limit, the p99 limit and the number of gates that fail. Limits are
    // inclusive: 2 failures pass a limit of 2, and 40 ms passes 40. Limit 0 differs between the
    // two: it turns the p99 gate off, but for failures it means none are allowed.
    for (const Case c : {Case{2, 40, 0}, Case{1, 40, 1}, Case{2, 39, 1}, Case{0, 1, 2}, Case{2, 0, 0}})
        EXPECT_EQ(Tools::FailedGates(s, c.maxFailures, c.maxP99).size(), c.failed) << c.maxFailures << " " << c.maxP99;
    s.pingSamples = 0;  // nothing measured fails the p99 gate, unless it is off
    EXPECT_EQ(Tools::FailedGates(s, 2, 500).size(), 1u);
    EXPECT_EQ(Tools::FailedGates(s, 2, 0).size(), 0u);
}

// Polls every 2 ms and tests the condition before the deadline, so it is tried at least once. The
// limit is checked between tries only, so a condition that blocks can overrun it.
template <class F>
bool WaitFor(F&& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The room server of each transport with the harness of the same transport.
template <class Server, class Client>
struct RoomPair {
    using RoomServer = Server;
    using TestClient = Client;
};
// Runs the same test once per transport. Inside this namespace the plain name RoomServer means
// this fixture, so the servers are written with their Tools prefix.
template <class Pair>
class RoomServer : public ::testing::Test {};
using RoomPairs = ::testing::Types<RoomPair<Tools::RoomServer, Net::Client::TcpClientTest>,
                                   RoomPair<Tools::UdpRoomServer, Net::Client::UdpClientTest>>;
TYPED_TEST_SUITE(RoomServer, RoomPairs);

TYPED_TEST(RoomServer, FillsRoomsInOrderAndRelaysOperationsWithinARoom) {
    using Client = typename TypeParam::TestClient;
    using Run = Net::Client::LoadTest<Client>;
    constexpr int RoomSize = 2;
    constexpr int Clients = 5;
    typename TypeParam::RoomServer server(RoomSize);
    server.MaxThread = 2;
    // Port 0 lets the system pick a free port. The server must be started before its endpoint is
    // read for the client settings below.
    server.Start(0);

    // Each client counts the operations relayed to it; the harness hands the clients over one by one.
    std::mutex mutex;
    // Both maps are filled from the harness's callbacks while the test thread polls, so access
    // goes through the mutex until the run has finished.
    std::map<const Client*, std::shared_ptr<std::atomic<std::int64_t>>> relayed;
    std::map<const Client*, std::int32_t> roomOf;
    Net::Client::LoadTestSettings settings;
    settings.port = server.Server->LocalEndpoint().port;
    settings.clientLen = Clients;
    settings.dataLen = 4;
    Run run(
        settings,
        [&](Client& client) {
            // The handler holds its own reference to the counter, so it can count without taking
            // the mutex or looking into the map.
            auto counter = std::make_shared<std::atomic<std::int64_t>>(0);
            client.OnOperationSync.Add([counter](const Net::Share::OperationList& list) {
                for (const auto& op : list.operations)
                    if (op.cmd == Client::OperationCmd) *counter += 1;
            });
            std::lock_guard lock(mutex);
            relayed[&client] = counter;
        },
        [&](const typename Run::ClientList& clients) {
            std::lock_guard lock(mutex);
            for (const auto* c : clients) {
                Net::Server::PlayerRef player;
                // A UID of 0 means the client has not logged in yet. It is skipped here and found
                // by a later call of this callback.
                if (c->UID.load() != 0 && server.UIDClients.TryGetValue(c->UID.load(), player))
                    roomOf[c] = server.RoomOf(player);
            }
        });
    ASSERT_TRUE(WaitFor([&] {
        // The lock lasts for one check only; holding it through the wait would block the callbacks
        // that fill the map.
        std::lock_guard lock(mutex);
        return roomOf.size() == std::size_t(Clients);
    }));
    // Five clients in rooms of two: a new room opens only when the one before it is full.
    EXPECT_EQ(server.RoomOccupancy(), (std::vector<std::int32_t>{2, 2, 1}));
    std::this_thread::sleep_for(1500ms);
    // Cancelling only asks the run to stop. Waiting for its end is what lets the code below read
    // the maps without the mutex.
    run.Cancel();
    ASSERT_TRUE(run.WaitFinished(20s));

    // Every member of a room gets the operations of every member of that room, and of no other room.
    std::map<std::int32_t, std::int64_t> sentByRoom, relayedByRoom, members;
    for (const auto* c : run.Clients()) {
        const std::int32_t room = roomOf[c];
        // Rooms number from 1. A client missing from the map would get the default 0 and be caught
        // here.
        ASSERT_GE(room, 1);
        sentByRoom[room] += c->operationCount.load();
        relayedByRoom[room] += relayed[c]->load();
        members[room] += 1;
    }
    for (const auto& [room, sent] : sentByRoom) {
        ASSERT_GT(sent, 0);
        // If two members send 100 operations each, 200 are sent and both receive all 200, so 400 /
        // 200 = 2, the room's size. The accepted range is then 1.0 to 2.6, and for the room with a
        // single client 0.5 to 1.3.
        const double ratio = double(relayedByRoom[room]) / double(sent);
        // Close to the room's size (less the operations still on the way at the close, and the logins).
        EXPECT_GT(ratio, 0.5 * double(members[room])) << "room " << room;
        EXPECT_LT(ratio, 1.3 * double(members[room])) << "room " << room;
    }
    server.Close();
    // Closing the server must also remove every client from its list, including those whose
    // connections ended with the run.
    EXPECT_EQ(server.AllClients.Count(), 0);
}

}  // namespace
