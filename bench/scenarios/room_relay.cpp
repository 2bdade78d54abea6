// Rooms of 20 over loopback, TCP scenes beside an ENet relay in the same run: N clients, each sending one
// operation of 100 bytes every 33 ms; latency from send to receipt at the other room members (p50, p99), server CPU
// per delivered operation (the server is a child process: its whole CPU time), and frame bytes per player.
// Run by hand, not in CI:
//
//   scenario_room_relay [--sizes 200,1000] [--seconds 10] [--drivers 0] [--threads 8] [--enet-threads 4]
//
// --threads is the TCP server's processing threads, --enet-threads the relay's hosts (one thread each).
//
// Goal: p99 under 50 ms at N = 1000, and CPU per delivered operation at or below the ENet relay's.

#include "bench/scenarios/room_scenario.h"

int main(int argc, char** argv) {
    std::string kind;
    if (Scenario::IsChild(argc, argv, kind)) {
        Scenario::Quiet();
        return Scenario::Rooms::ChildMain(kind, argc, argv);
    }
    Scenario::Quiet();
    Scenario::RaiseFileLimit();
    const Scenario::Args args(argc, argv);
    Scenario::Rooms::Timing timing;
    timing.window = std::chrono::milliseconds(args.Int("seconds", 10) * 1000);
    const int drivers = int(args.Int("drivers", 0));
    const int threads = int(args.Int("threads", 8));
    const int relayThreads = int(args.Int("enet-threads", 4));
    Scenario::Table table = Scenario::Rooms::MakeTable();
    for (int n : args.Ints("sizes", {200, 1000})) {
        Scenario::Rooms::AddRow(table, Scenario::Rooms::RunTcp(n, Scenario::DriversFor(n, drivers), threads, timing));
        Scenario::Rooms::AddRow(table,
                                Scenario::Rooms::RunEnet(n, Scenario::DriversFor(n, drivers), relayThreads, timing));
    }
    table.Print("room relay: rooms of 20, one 100-byte operation per client every 33 ms (window " +
                std::to_string(timing.window.count() / 1000) + " s, " + std::to_string(threads) +
                " server processing threads, " + std::to_string(relayThreads) + " ENet relay hosts)");
    return 0;
}
