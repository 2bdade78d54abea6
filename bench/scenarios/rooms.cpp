// Rooms of 20 at 30 Hz over TCP at 500, 1000 and 2000 clients: one 100-byte operation per client every 33 ms,
// relayed by one scene per room. Run by hand, not in CI:
//
//   scenario_rooms [--sizes 500,1000,2000] [--seconds 10] [--drivers 0] [--threads 8]
//
// Goal: 2000 clients on 8 server processing threads with p99 under 50 ms and no window-full drops.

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
    Scenario::Table table = Scenario::Rooms::MakeTable();
    for (int n : args.Ints("sizes", {500, 1000, 2000}))
        Scenario::Rooms::AddRow(table, Scenario::Rooms::RunTcp(n, Scenario::DriversFor(n, drivers), threads, timing));
    table.Print("rooms of 20 at 30 Hz over TCP (window " + std::to_string(timing.window.count() / 1000) + " s, " +
                std::to_string(threads) + " server processing threads)");
    return 0;
}
