// The timer list under threads: adders, removers and clears while one thread walks, and asynchronous events on
// the real thread pool.

#include "runtime/threading/timer_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/log_console.h"
#include "runtime/threading/thread_pool.h"

namespace {

using Net::Event::TimerEvent;

TEST(TimerEventConcurrencyTest, AddRemoveAndClearWhileTheListIsWalked) {
    Engine::LogConsole::SetEcho(false);
    TimerEvent timers;
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::vector<std::thread> others;
    for (int t = 0; t < 3; ++t) {
        others.emplace_back([&, t] {
            int n = 0;
            while (!stop) {
                int32_t id = timers.AddEvent(0.0f, [&] { ++runs; });
                timers.AddEvent("kept", 1, [&] { return ++runs % 7 != 0; });
                if (t == 0) timers.RemoveEvent(id);
                if (t == 1) {
                    if (auto e = timers.GetEvent(id)) e->SetIntervalTime(2);
                    timers.ResetTimeInterval(id, 3);
                }
                if (t == 2 && ++n % 50 == 0) timers.Clear();
                if (t == 2 && n % 20 == 0) timers.ResetEvents();
            }
        });
    }
    // Walk until the other threads have had their share, within a bound.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; (i < 3000 || runs < 2000) && std::chrono::steady_clock::now() < deadline; ++i) {
        timers.UpdateEvent(1);
    }
    stop = true;
    for (auto& t : others)
        t.join();
    timers.Clear();
    timers.UpdateEvent(1);
    EXPECT_GT(runs.load(), 0);
    EXPECT_EQ(timers.Count(), 0);
}

TEST(TimerEventConcurrencyTest, AsyncRunsOnThePoolNeverOverlapAndEndOnFalse) {
    Net::System::ThreadPool pool(4);
    TimerEvent timers([&pool](std::function<void()> work) { pool.QueueUserWorkItem(std::move(work)); });
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> runs{0};
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    timers.AddEvent(
        0.0f,
        [&](int& state) {
            if (inFlight.fetch_add(1) != 0) ++overlaps;
            ++state;  // the event's own argument: touched by one run at a time
            std::this_thread::yield();
            inFlight.fetch_sub(1);
            if (++runs < 200) return true;
            std::lock_guard lock(mutex);
            finished = true;
            cv.notify_all();
            return false;
        },
        0, true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        timers.UpdateEvent(1);
        std::lock_guard lock(mutex);
        if (finished || std::chrono::steady_clock::now() > deadline) break;
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }));
    }
    // The last run decides after its callback has returned; the walk then takes the event out.
    while (timers.Count() != 0 && std::chrono::steady_clock::now() < deadline)
        timers.UpdateEvent(1);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(runs, 200);
    EXPECT_EQ(timers.Count(), 0);
}

// A run that returns false is the last one: the walk that sees such a run complete also sees its event leave, and
// never queues it again. The walk spins on one event at a time, so each end is a chance for it to fall between the
// two; the pool is drained before the counts are read, so a late extra run is counted.
TEST(TimerEventConcurrencyTest, AnAsyncEventThatReturnedFalseNeverRunsAgain) {
    constexpr int kEvents = 500;
    constexpr int kRuns = 2;
    std::vector<std::atomic<int>> runs(kEvents);
    {
        auto pool = std::make_unique<Net::System::ThreadPool>(2);
        TimerEvent timers([&pool](std::function<void()> work) { pool->QueueUserWorkItem(std::move(work)); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int k = 0; k < kEvents && std::chrono::steady_clock::now() < deadline; ++k) {
            timers.AddEvent(
                0.0f, [&runs](int& index) { return ++runs[std::size_t(index)] < kRuns; }, k, true);
            while (timers.Count() != 0 && std::chrono::steady_clock::now() < deadline)
                timers.UpdateEvent(1);
        }
        EXPECT_EQ(timers.Count(), 0);
        pool.reset();  // runs every item queued so far, then joins
    }
    for (int k = 0; k < kEvents; ++k)
        ASSERT_EQ(runs[std::size_t(k)].load(), kRuns) << "event " << k;
}

}  // namespace
