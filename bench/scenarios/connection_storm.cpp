// A connection storm past the online limit into the login queue: N clients connect at once (200 connects in
// flight) to a server whose OnlineLimit is L; the ones past the limit wait in the login queue. Then 100 clients
// leave and as many waiting ones should be admitted (QueueCancellation). "cancelled" counts the clients that
// received a QueueCancellation, before and after the leave. Run by hand, not in CI:
//
//   scenario_connection_storm [--clients 1500] [--online-limit 1000] [--parallel 200] [--threads 8]

#include "bench/scenarios/load_server.h"

namespace {

using namespace Scenario;

}  // namespace

int main(int argc, char** argv) {
    std::string kind;
    Quiet();
    if (IsChild(argc, argv, kind)) return kind == "load-server" ? Load::LoadServerChild(Args(argc, argv, 3)) : 2;
    RaiseFileLimit();
    const Args args(argc, argv);
    const int clients = int(args.Int("clients", 1500));
    const int limit = int(args.Int("online-limit", 1000));
    const int parallel = int(args.Int("parallel", 200));
    const int threads = int(args.Int("threads", 8));
    const int leaving = 100;
    Child server({"load-server", "--threads", std::to_string(threads), "--online-limit", std::to_string(limit)});
    const std::uint16_t port = server.WaitReady();
    if (port == 0) return 1;
    Fleet fleet(clients, 4);
    std::atomic<int> queuedNotices{0}, admitted{0}, full{0};
    std::vector<std::atomic<bool>> queued(static_cast<std::size_t>(clients));
    std::vector<std::atomic<bool>> cancelled(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        FleetClient& c = fleet[i];
        c.OnWhenQueuing.Add([&, i](std::int32_t, std::int32_t) {
            if (!queued[std::size_t(i)].exchange(true)) queuedNotices.fetch_add(1);
        });
        c.OnQueueCancellation.Add([&, i] {
            if (!cancelled[std::size_t(i)].exchange(true)) admitted.fetch_add(1);
        });
        c.OnServerFull.Add([&] { full.fetch_add(1); });
    }
    // The clients are stepped from the start: the queue notices and admissions arrive while the storm goes on.
    std::thread driver([&] { fleet.Run(60s, {}); });
    const ProcUsage before = ReadProc(server.Pid());
    const auto start = SteadyClock::now();
    const int connected = fleet.ConnectAll(port, parallel);
    const double stormSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    const ProcUsage afterStorm = ReadProc(server.Pid());
    // A request from every client: it logs in the admitted ones and gets the waiting ones their queue position.
    for (int i = 0; i < clients; ++i)
        fleet[i].Send(Net::System::Bytes::Allocate(4));
    for (int i = 0; i < 500 && queuedNotices.load() < connected - limit; ++i)
        std::this_thread::sleep_for(10ms);
    const auto stats = server.Ask("stats");
    const int admittedBefore = admitted.load();
    // The first `leaving` clients, all admitted, leave.
    for (int i = 0; i < leaving; ++i)
        fleet[i].Close(false, 0);
    const auto leftAt = SteadyClock::now();
    // Admissions until none came for 500 ms (a leaving client that was itself waiting admits no one).
    auto lastChange = leftAt;
    int seen = admitted.load();
    for (int i = 0; i < 500 && SteadyClock::now() - lastChange < 500ms; ++i) {
        std::this_thread::sleep_for(10ms);
        if (const int now = admitted.load(); now != seen) seen = now, lastChange = SteadyClock::now();
    }
    const int admittedAfter = admitted.load() - admittedBefore;
    const double admitSeconds = std::chrono::duration<double>(lastChange - leftAt).count();
    const auto statsAfter = server.Ask("stats");
    const ProcUsage after = ReadProc(server.Pid());
    fleet.CloseAll();
    Table table({"clients", "online limit", "connected", "storm s", "connects/s", "queued (notices)", "queued (server)",
                 "server full", "cancelled before leave", "left", "cancelled after", "admit s", "queued after",
                 "server CPU s (storm)", "server cores (storm)", "server drops", "server RSS MB"});
    table.Row({std::to_string(clients), std::to_string(limit), std::to_string(connected), Fixed(stormSeconds, 2),
               Fixed(connected / stormSeconds, 0), std::to_string(queuedNotices.load()),
               Fixed(Number(stats, "queued"), 0), std::to_string(full.load()), std::to_string(admittedBefore),
               std::to_string(leaving), std::to_string(admittedAfter), Fixed(admitSeconds, 2),
               Fixed(Number(statsAfter, "queued"), 0), Fixed(afterStorm.cpuSeconds - before.cpuSeconds, 2),
               Fixed((afterStorm.cpuSeconds - before.cpuSeconds) / stormSeconds, 2),
               Fixed(Number(statsAfter, "drops"), 0), Fixed(double(after.rssKb) / 1024.0, 1)});
    server.Ask("quit", 10s);
    // The drivers end at their own deadline; the clients are closed.
    driver.join();
    table.Print("connection storm past the online limit into the login queue (" + std::to_string(parallel) +
                " connects in flight)");
    return 0;
}
