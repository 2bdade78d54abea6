// The shared timer list's hot paths: one update walk over lists of several lengths (nothing due, and everything
// due every pass), and adding an event; plus one logged line through a bound sink.

#include <benchmark/benchmark.h>

#include <string>

#include "engine/log_console.h"
#include "runtime/logging/n_debug.h"
#include "runtime/threading/timer_event.h"

namespace {

using Net::Event::TimerEvent;

// Runs the work on the calling thread before returning, so a callback passed through it adds no
// thread hand-off to the measured time.
void Inline(std::function<void()> work) {
    work();
}

void BM_UpdateNothingDue(benchmark::State& state) {
    TimerEvent timers(&Inline);
    for (int64_t i = 0; i < state.range(0); ++i)
        timers.AddEvent("idle", 1 << 30, [] { return true; });
    for (auto _ : state)
        timers.UpdateEvent(0);
    // One item is one listed event per pass, so the rate compares across list lengths: 1000 passes
    // over 64 events count as 64000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateNothingDue)->Arg(8)->Arg(64)->Arg(512);

void BM_UpdateAllDue(benchmark::State& state) {
    TimerEvent timers(&Inline);
    int64_t runs = 0;
    for (int64_t i = 0; i < state.range(0); ++i) {
        // The callbacks share one counter by reference, which gives each run a visible effect.
        timers.AddEvent("due", 0, [&runs] {
            ++runs;
            return true;
        });
    }
    for (auto _ : state)
        timers.UpdateEvent(1);
    // Keeps the compiler from discarding the counter, and with it the callbacks' work.
    benchmark::DoNotOptimize(runs);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateAllDue)->Arg(8)->Arg(64)->Arg(512);

void BM_AddAndRemove(benchmark::State& state) {
    TimerEvent timers(&Inline);
    for (auto _ : state) {
        // Each iteration removes the event it has just added, and the update pass that follows is
        // part of the measured time.
        int32_t id = timers.AddEvent(1.0f, [] {});
        timers.RemoveEvent(id);
        timers.UpdateEvent(0);
    }
}
BENCHMARK(BM_AddAndRemove);

void BM_LogToOneLineSink(benchmark::State& state) {
    Engine::LogConsole::SetEcho(false);
    size_t bytes = 0;
    auto handler = Net::Event::NDebug::LogHandle().Add([&bytes](const std::string& line) { bytes += line.size(); });
    for (auto _ : state)
        Net::Event::NDebug::Log("player {0} joined scene {1}", 42, "battle");
    // The handler holds a reference to the local byte count, so it must be unbound before this
    // function returns.
    Net::Event::NDebug::LogHandle().Remove(handler);
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_LogToOneLineSink);

}  // namespace

BENCHMARK_MAIN();
