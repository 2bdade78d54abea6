// Single-scene fan-out over TCP: every client in one scene, each sending one 100-byte operation every 33 ms, so
// each receives the operations of all the others every scene tick. Run by hand, not in CI:
//
//   scenario_fanout [--sizes 50,100,200,500] [--seconds 10] [--drivers 0] [--threads 8]

#include "bench/scenarios/room_scenario.h"

int main(int argc, char** argv) {
    std::string kind;
    Scenario::Quiet();
    if (Scenario::IsChild(argc, argv, kind)) return Scenario::Rooms::ChildMain(kind, argc, argv);
    Scenario::RaiseFileLimit();
    const Scenario::Args args(argc, argv);
    Scenario::Rooms::Timing timing;
    timing.window = std::chrono::milliseconds(args.Int("seconds", 10) * 1000);
    const int drivers = int(args.Int("drivers", 0));
    const int threads = int(args.Int("threads", 8));
    Scenario::Table table = Scenario::Rooms::MakeTable();
    for (int n : args.Ints("sizes", {50, 100, 200, 500}))
        Scenario::Rooms::AddRow(table,
                                Scenario::Rooms::RunTcp(n, Scenario::DriversFor(n, drivers), threads, timing, n));
    table.Print("single-scene fan-out over TCP, one 100-byte operation per client every 33 ms (window " +
                std::to_string(timing.window.count() / 1000) + " s, " + std::to_string(threads) +
                " server processing threads)");
    return 0;
}
