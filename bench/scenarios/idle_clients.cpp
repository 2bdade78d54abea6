// Idle clients: N connected TCP clients that send nothing, held by client processes of their own (each client
// holds a socket and its reactor's descriptors, so one process cannot hold 7000 under a 20000 descriptor limit);
// the server's CPU over the window. Run by hand, not in CI:
//
//   scenario_idle_clients [--clients 7000] [--per-process 2000] [--seconds 10] [--threads 8]
//
// Goal: 7000 idle clients under 0.2 of a core.

#include "bench/scenarios/load_server.h"

namespace {

using namespace Scenario;

// Child "idle-clients --port P --count K": connects K clients, steps them, answers "stats" with the connected count.
int IdleClientsChild(const Args& args) {
    ParentLink link(600s);
    RaiseFileLimit();
    const int count = int(args.Int("count", 1000));
    Fleet fleet(count, 2);
    const int connected = fleet.ConnectAll(std::uint16_t(args.Int("port", 0)), 100);
    // The first request of each logs its player in.
    for (int i = 0; i < count; ++i)
        fleet[i].Send(Net::System::Bytes::Allocate(4));
    link.Reply("ready " + std::to_string(connected));
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        for (int round = 0; round < 600 && !stop.load(); ++round)
            fleet.Run(1000ms, {});
    });
    bool closed = false;
    while (!closed) {
        const std::string cmd = link.Next(100ms, closed);
        if (cmd == "stats")
            link.Reply("connected=" + std::to_string(fleet.ConnectedCount()));
        else if (cmd == "quit")
            break;
    }
    stop.store(true);
    driver.join();
    fleet.CloseAll();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind;
    Quiet();
    if (IsChild(argc, argv, kind)) {
        const Args args(argc, argv, 3);
        if (kind == "load-server") return Load::LoadServerChild(args);
        if (kind == "idle-clients") return IdleClientsChild(args);
        return 2;
    }
    RaiseFileLimit();
    const Args args(argc, argv);
    const int clients = int(args.Int("clients", 7000));
    const int perProcess = int(std::max(1L, args.Int("per-process", 2000)));
    const auto window = std::chrono::milliseconds(args.Int("seconds", 10) * 1000);
    const int threads = int(args.Int("threads", 8));
    Table table({"clients", "connected", "client processes", "server cores", "server RSS MB", "server peak MB",
                 "players (server)", "server drops"});
    Child server(
        {"load-server", "--threads", std::to_string(threads), "--online-limit", "100000", "--line-up", "10000"});
    const std::uint16_t port = server.WaitReady();
    if (port == 0) return 1;
    // The server with no client, over a short window of its own.
    const ProcUsage emptyBefore = ReadProc(server.Pid());
    std::this_thread::sleep_for(3s);
    const ProcUsage empty = ReadProc(server.Pid());
    const double emptyCores = (empty.cpuSeconds - emptyBefore.cpuSeconds) / 3.0;
    std::vector<std::unique_ptr<Child>> groups;
    int connected = 0;
    for (int at = 0; at < clients; at += perProcess) {
        const int count = std::min(perProcess, clients - at);
        groups.push_back(std::make_unique<Child>(std::vector<std::string>{
            "idle-clients", "--port", std::to_string(port), "--count", std::to_string(count)}));
        const std::string line = groups.back()->ReadLine(120s);
        if (line.rfind("ready ", 0) == 0) connected += std::atoi(line.c_str() + 6);
    }
    // Let the logins and the first heartbeat checks settle before the window.
    std::this_thread::sleep_for(2s);
    const double seconds = double(window.count()) / 1000.0;
    {
        const ProcUsage before = ReadProc(server.Pid());
        std::this_thread::sleep_for(window);
        const ProcUsage after = ReadProc(server.Pid());
        const auto stats = server.Ask("stats");
        table.Row({"0", "0", "0", Fixed(emptyCores, 3), Fixed(double(empty.rssKb) / 1024.0, 1),
                   Fixed(double(empty.hwmKb) / 1024.0, 1), "0", "0"});
        table.Row({std::to_string(clients), std::to_string(connected), std::to_string(groups.size()),
                   Fixed((after.cpuSeconds - before.cpuSeconds) / seconds, 3), Fixed(double(after.rssKb) / 1024.0, 1),
                   Fixed(double(after.hwmKb) / 1024.0, 1), Fixed(Number(stats, "players"), 0),
                   Fixed(Number(stats, "drops"), 0)});
    }
    for (auto& g : groups)
        g->Write("quit");
    groups.clear();
    server.Ask("quit", 10s);
    table.Print("idle TCP clients (window " + std::to_string(window.count() / 1000) + " s, " + std::to_string(threads) +
                " server processing threads; the first row is the server with no client)");
    return 0;
}
