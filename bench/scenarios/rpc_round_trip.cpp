// RPC round trips over TCP: a call by name, Echo(stamp), that the server's player answers with a call by name,
// Back(stamp), run on the client's network step; with 1 client and 1 call in flight, and with 64 clients and 16
// calls in flight each. Latency from the Send to the Back. Run by hand, not in CI:
//
//   scenario_rpc_round_trip [--seconds 5] [--drivers 4] [--threads 8]

#include "bench/scenarios/load_server.h"
#include "serialization/model/net_cmd.h"

namespace {

using namespace Scenario;

struct Tally {
    Histogram latency;
    std::uint64_t done = 0;
};

// The client's side of the round trip: Back records the latency and sends the next call while the run lasts.
class BackTarget : public Net::Object {
public:
    FleetClient* client = nullptr;
    Tally* tally = nullptr;
    const std::atomic<std::int64_t>* windowStart = nullptr;
    const std::atomic<std::int64_t>* windowEnd = nullptr;
    const std::atomic<bool>* sending = nullptr;

    void Back(std::int64_t stamp) {
        const std::int64_t now = NowNs();
        if (stamp >= windowStart->load(std::memory_order_relaxed) &&
            stamp < windowEnd->load(std::memory_order_relaxed)) {
            tally->latency.Add(now - stamp);
            ++tally->done;
        }
        if (sending->load(std::memory_order_relaxed)) Send(*client);
    }
    static void Send(FleetClient& c) { c.Send(std::string("Echo"), Net::ObjectArray{Net::Value(NowNs())}); }
    static void Reflect(Net::Reflection::TypeBuilder<BackTarget>& t) {
        TARNWELL_RPC(t, BackTarget, Back, Net::Share::NetCmd::ThreadRpc);
    }
};

void RegisterClientTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        Net::Reflection::TypeRegistry::Instance()
            .Module("ScenarioClient")
            .Factory<BackTarget>("ScenarioClient.BackTarget");
    });
}

void Run(Table& table, int clients, int inFlight, int drivers, int threads, std::chrono::milliseconds window) {
    Child server({"load-server", "--threads", std::to_string(threads)});
    const std::uint16_t port = server.WaitReady();
    if (port == 0) return;
    Fleet fleet(clients, std::min(drivers, clients));
    std::vector<Tally> tallies(static_cast<std::size_t>(fleet.Drivers()));
    std::atomic<std::int64_t> windowStart{INT64_MAX}, windowEnd{INT64_MAX};
    std::atomic<bool> sending{true};
    std::vector<std::shared_ptr<BackTarget>> targets;
    const int connected = fleet.ConnectAll(port, 50, [&](FleetClient& c) {
        auto target = std::make_shared<BackTarget>();
        target->client = &c;
        target->tally = &tallies[std::size_t(fleet.DriverOf(c.index))];
        target->windowStart = &windowStart;
        target->windowEnd = &windowEnd;
        target->sending = &sending;
        c.AddRpc(target);
        targets.push_back(target);
    });
    // The first request logs each player in and is not dispatched.
    for (int i = 0; i < clients; ++i)
        fleet[i].Send(Net::System::Bytes::Allocate(4));
    std::thread driver([&] { fleet.Run(window + 3000ms, {}); });
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < clients; ++i)
        for (int k = 0; k < inFlight; ++k)
            BackTarget::Send(fleet[i]);
    std::this_thread::sleep_for(1000ms);
    // The end first: a reply that sees the new start sees the new end.
    const std::int64_t start = NowNs();
    windowEnd.store(start + std::chrono::nanoseconds(window).count());
    windowStart.store(start);
    const ProcUsage before = ReadProc(server.Pid());
    std::this_thread::sleep_until(SteadyClock::time_point(std::chrono::nanoseconds(windowEnd.load())));
    const ProcUsage after = ReadProc(server.Pid());
    sending.store(false);
    driver.join();
    const auto stats = server.Ask("stats");
    Histogram all;
    std::uint64_t done = 0;
    for (auto& t : tallies) {
        all.Merge(t.latency);
        done += t.done;
    }
    const double seconds = double(window.count()) / 1000.0;
    table.Row({std::to_string(clients), std::to_string(connected), std::to_string(inFlight),
               Fixed(double(done) / seconds, 0), Fixed(all.QuantileMs(0.5), 3), Fixed(all.QuantileMs(0.99), 3),
               Fixed(all.MaxMs(), 2), Fixed((after.cpuSeconds - before.cpuSeconds) / seconds, 2),
               Fixed(done ? (after.cpuSeconds - before.cpuSeconds) * 1e6 / double(done) : 0, 2),
               Fixed(Number(stats, "drops"), 0), Fixed(double(after.rssKb) / 1024.0, 1)});
    fleet.CloseAll();
    server.Ask("quit", 10s);
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind;
    Quiet();
    if (IsChild(argc, argv, kind)) return kind == "load-server" ? Load::LoadServerChild(Args(argc, argv, 3)) : 2;
    RaiseFileLimit();
    RegisterClientTypes();
    const Args args(argc, argv);
    const auto window = std::chrono::milliseconds(args.Int("seconds", 5) * 1000);
    const int drivers = int(args.Int("drivers", 4));
    const int threads = int(args.Int("threads", 8));
    Table table({"clients", "connected", "in flight each", "calls/s", "p50 ms", "p99 ms", "max ms", "server cores",
                 "server us/call", "server drops", "server RSS MB"});
    Run(table, 1, 1, drivers, threads, window);
    Run(table, 64, 16, drivers, threads, window);
    table.Print("RPC round trips over TCP (Echo by name -> Back by name; window " +
                std::to_string(window.count() / 1000) + " s, " + std::to_string(threads) +
                " server processing threads)");
    return 0;
}
