// The timer list on its virtual clock, driven step by step, with a manual pool that keeps asynchronous runs "in
// flight" until the test lets them finish.

#include "runtime/threading/timer_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/log_console.h"
#include "runtime/logging/n_debug.h"

namespace {

using Net::Event::NDebug;
using Net::Event::TimerEvent;
using Net::Event::TimerTick;

// Executor captures this, so the pool has to outlive the timers that use it; the fixture's member
// does.
struct ManualPool {
    std::vector<std::function<void()>> queued;
    TimerEvent::Executor Executor() {
        return [this](std::function<void()> work) { queued.push_back(std::move(work)); };
    }
    void RunAll() {
        // The batch is moved out first, so work queued by a running item goes into the emptied
        // vector and waits for the next RunAll. Walking queued itself would break when push_back
        // reallocates.
        auto now = std::move(queued);
        // A moved-from vector is valid but its content is unspecified; clear makes it surely
        // empty.
        queued.clear();
        for (auto& work : now)
            work();
    }
};

class TimerEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::LogConsole::SetEcho(false);
        Engine::Clock::UseVirtualTicks(0);
        errorHandler_ =
            NDebug::LogErrorHandle().Add([this](const std::string& line) { errors_.push_back(line.substr(29)); });
    }
    void TearDown() override { NDebug::LogErrorHandle().Remove(errorHandler_); }

    // Advances the clock in steps of step ms up to total ms.
    void Advance(TimerEvent& timers, uint64_t total, uint32_t step = 100) {
        // A total that is no multiple of step overshoots: 250 in steps of 100 takes three steps
        // and adds 300 ms. A step of 0 would loop forever.
        for (uint64_t done = 0; done < total; done += step)
            timers.UpdateEvent(step);
    }

    ManualPool pool_;
    std::vector<std::string> errors_;
    NDebug::LineHandler errorHandler_;
};

TEST_F(TimerEventTest, IdsStartAt1001AndUnknownIdsAreIgnored) {
    TimerEvent timers(pool_.Executor());
    // A float delay is in seconds, while the integer of the named form is in milliseconds. Both
    // forms draw ids from the same sequence.
    EXPECT_EQ(timers.AddEvent(1.0f, [] {}), 1001);
    EXPECT_EQ(timers.AddEvent("named", 5, [] { return true; }), 1002);
    EXPECT_EQ(timers.GetEvent(1002)->ToString(), "named");
    EXPECT_EQ(timers.GetEvent(1001)->ToString(), "");
    EXPECT_EQ(timers.GetEvent(7), nullptr);
    timers.RemoveEvent(7);
    timers.ResetTimeInterval(7, 10);
    EXPECT_EQ(timers.Count(), 2);
    timers.Clear();
    EXPECT_EQ(timers.Count(), 0);
}

TEST_F(TimerEventTest, ADelayOfZeroRunsAtTheNextUpdateEvenAnIdleOne) {
    TimerEvent timers(pool_.Executor());
    // Moves the clock off zero, so the test shows that a zero delay means due at the current time,
    // which even an update of 0 ms reaches.
    timers.UpdateEvent(12345);
    int once = 0, every = 0;
    timers.AddEvent(0.0f, [&] { ++once; });
    // Returns true on passes 1 and 2 and false on pass 3, so the fourth update finds nothing left
    // to run.
    timers.AddEvent(0.0f, [&] { return ++every < 3; });
    timers.UpdateEvent(0);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(every, 1);
    timers.UpdateEvent(0);  // a period of 0 keeps a bool event due at every pass
    timers.UpdateEvent(0);
    timers.UpdateEvent(0);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(every, 3);
    EXPECT_EQ(timers.Count(), 0);
}

TEST_F(TimerEventTest, CountedRunsFallOnTheirPeriodsAndThenLeave) {
    TimerEvent timers(pool_.Executor());
    // The start at 250 shows that periods count from the time of adding: the runs fall at 1750,
    // 3250 and 4750, and the callback subtracts the 250.
    timers.UpdateEvent(250);
    std::vector<uint64_t> runs;
    int32_t id = timers.AddEvent(
        1.5f, 3, [&](int& n) { runs.push_back(timers.Time() - 250 + 0 * ++n); }, 0);
    // 6000 ms would hold four periods of 1500, so it is the count of 3 that ends the runs.
    Advance(timers, 6000);
    EXPECT_THAT(runs, ::testing::ElementsAre(1500, 3000, 4500));
    // Gives -1 through the substitute value when the list is empty; an event left behind would
    // give its own counter instead.
    EXPECT_EQ(std::any_cast<int>(timers.Events().empty() ? std::any(-1) : timers.Events()[0]->obj), -1);
    EXPECT_EQ(timers.GetEvent(id), nullptr);
}

TEST_F(TimerEventTest, ForeverRunsEveryPeriodSynchronouslyAndOnThePool) {
    for (bool isAsync : {false, true}) {
        SCOPED_TRACE(isAsync);
        TimerEvent timers(pool_.Executor());
        std::vector<uint64_t> runs;
        timers.AddEvent(
            2.0f, -1, [&](std::string& tag) { runs.push_back(timers.Time() + tag.size()); }, std::string(), isAsync);
        // 100 updates of 100 ms make 10000 ms, hence five runs of 2000. Draining the pool after
        // each update has the asynchronous event idle again before it next falls due, and lets its
        // run see the same clock as a synchronous one.
        for (int i = 0; i < 100; ++i) {
            timers.UpdateEvent(100);
            pool_.RunAll();
        }
        EXPECT_THAT(runs, ::testing::ElementsAre(2000, 4000, 6000, 8000, 10000));
        EXPECT_EQ(timers.Count(), 1);
    }
}

TEST_F(TimerEventTest, AOneShotAsyncEventRunsExactlyOnceThoughItLeavesBeforeItsRunEnds) {
    TimerEvent timers(pool_.Executor());
    int runs = 0;
    timers.AddEvent(
        0.1f, [&] { ++runs; }, true);
    // The delay of 0.1 s is reached exactly here, and the single run is counted at the hand-over,
    // not when the work ends.
    timers.UpdateEvent(100);
    ASSERT_EQ(pool_.queued.size(), 1u);
    timers.UpdateEvent(100);  // the walk removes it while the run is still queued
    EXPECT_EQ(timers.Count(), 0);
    // The queued work has to run although its event has left the list. The update after it shows
    // that nothing is queued a second time.
    pool_.RunAll();
    timers.UpdateEvent(100);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(pool_.queued.empty());
}

TEST_F(TimerEventTest, AnAsyncEventInFlightIsSkippedWithoutCountingUntilItsRunEnds) {
    TimerEvent timers(pool_.Executor());
    int runs = 0;
    int32_t id = timers.AddEvent(
        1.0f, 3, [&](int&) { ++runs; }, 0, true);
    auto e = timers.GetEvent(id);
    timers.UpdateEvent(1000);  // handed to the pool: counted, due again at 2000
    // invokeNum holds the runs still to be handed out: 3 at the start, 2 after this hand-over. The
    // skipped passes at 2000 and 3000 leave it alone.
    EXPECT_EQ(e->invokeNum.load(), 2);
    timers.UpdateEvent(1000);
    timers.UpdateEvent(1000);
    EXPECT_EQ(pool_.queued.size(), 1u);
    EXPECT_EQ(e->invokeNum.load(), 2);
    EXPECT_FALSE(e->action->IsCompleted.load());
    pool_.RunAll();
    EXPECT_TRUE(e->action->IsCompleted.load());
    timers.UpdateEvent(0);  // due since 2000: handed again at once
    EXPECT_EQ(pool_.queued.size(), 1u);
    EXPECT_EQ(e->invokeNum.load(), 1);
    // ResetEvents marks it idle although its run has not ended, so it can be handed out a second time.
    timers.ResetEvents();
    // The clock still stands at 3000. This third hand-over uses up the count, so isRemove is set
    // while two runs are queued; those two and the earlier one make the 3 below.
    timers.UpdateEvent(0);
    EXPECT_EQ(pool_.queued.size(), 2u);
    EXPECT_TRUE(e->isRemove.load());
    pool_.RunAll();
    EXPECT_EQ(runs, 3);
}

TEST_F(TimerEventTest, ABoolCallbackRunsWhileItReturnsTrue) {
    for (bool isAsync : {false, true}) {
        SCOPED_TRACE(isAsync);
        TimerEvent timers(pool_.Executor());
        std::vector<uint64_t> runs;
        timers.AddEvent(
            0.5f,
            [&](int& left) {
                // The event's own argument starts at 3 and goes to 2, 1 and 0, so the third run,
                // at 1500, returns false. The loop goes on to 4000 ms to show that no run follows.
                runs.push_back(timers.Time());
                return --left > 0;
            },
            3, isAsync);
        for (int i = 0; i < 40; ++i) {
            timers.UpdateEvent(100);
            pool_.RunAll();
        }
        EXPECT_THAT(runs, ::testing::ElementsAre(500, 1000, 1500));
        EXPECT_EQ(timers.Count(), 0);
    }
}

TEST_F(TimerEventTest, RemovingAnEventDueLaterInTheSameWalkStopsIt) {
    TimerEvent timers(pool_.Executor());
    std::vector<std::string> ran;
    // Captured by reference because the remover is added first and the id is known only
    // afterwards. Adding the remover first also makes it run ahead of its victim in the walk.
    int32_t victim = 0;
    timers.AddEvent(0.0f, [&] {
        ran.push_back("remover");
        timers.RemoveEvent(victim);
    });
    victim = timers.AddEvent(0.0f, [&] { ran.push_back("victim"); });
    timers.UpdateEvent(1);
    timers.UpdateEvent(1);
    EXPECT_THAT(ran, ::testing::ElementsAre("remover"));
    EXPECT_EQ(timers.Count(), 0);
}

TEST_F(TimerEventTest, EventsAddedDuringAWalkWaitForTheNextUpdate) {
    TimerEvent timers(pool_.Executor());
    std::vector<std::string> ran;
    timers.AddEvent(0.0f, [&] {
        ran.push_back("outer");
        // The inner event is due at the current time as soon as it is added, yet the walk in
        // progress leaves it alone. The outer one is a one-shot and does not run in the second
        // update.
        timers.AddEvent(0.0f, [&] { ran.push_back("inner"); });
    });
    timers.UpdateEvent(0);
    EXPECT_THAT(ran, ::testing::ElementsAre("outer"));
    timers.UpdateEvent(0);
    EXPECT_THAT(ran, ::testing::ElementsAre("outer", "inner"));
}

TEST_F(TimerEventTest, AThrowingCallbackIsLoggedAndStaysDue) {
    TimerEvent timers(pool_.Executor());
    int calls = 0;
    timers.AddEvent(0.0f, [&] {
        ++calls;
        throw std::runtime_error("boom");
    });
    timers.AddEvent("bool", 0, [&]() -> bool { throw std::runtime_error("bang"); });
    timers.AddEvent(
        0.0f, [&] { throw std::runtime_error("pool"); }, true);
    // Each of the two updates logs boom and bang, as both events stay due. The pool's error comes
    // last because its work waits for RunAll, and it lacks the timer's prefix.
    timers.UpdateEvent(0);
    timers.UpdateEvent(0);
    pool_.RunAll();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(timers.Count(), 2);  // the pool's one-shot was counted when it was handed out
    EXPECT_THAT(errors_, ::testing::ElementsAre("计时器异常:boom", "计时器异常:bang", "计时器异常:boom",
                                                "计时器异常:bang", "pool"));
}

TEST_F(TimerEventTest, ABoolCallbackThatReArmsItselfIsNotMovedOnAgain) {
    TimerEvent timers(pool_.Executor());
    int32_t id = 0;
    std::vector<uint64_t> runs;
    id = timers.AddEvent("rearm", 100, [&] {
        runs.push_back(timers.Time());
        // Sets the next run to the current time plus 250: 100, 350, 600, 850. If the walk added
        // the period once more after the true, the second run would come at 600 instead of 350.
        timers.ResetTimeInterval(id, 250);
        return true;
    });
    // Steps of 50 are needed to land exactly on 350 and 850.
    Advance(timers, 1000, 50);
    EXPECT_THAT(runs, ::testing::ElementsAre(100, 350, 600, 850));
    EXPECT_EQ(timers.GetEvent(id)->timeMax.load(), 250u);
}

TEST_F(TimerEventTest, SecondsDelaysAreRoundedInSinglePrecision) {
    struct Case {
        uint64_t clock;
        float seconds;
        uint64_t due;
    };
    // In whole numbers the second case would give 16778217, which a float cannot hold, so it
    // becomes the even 16778216. The third would give 33555433 and goes to the nearest multiple of
    // 4, 33555432.
    const Case cases[] = {
        {1000, 1.5f, 2500},
        {16777217, 1.0f, 16778216},  // past 2^24 ms: a 2 ms grid
        {33554433, 1.0f, 33555432},  // past 2^25 ms: a 4 ms grid
        {0, -3.0f, 0},               // negative delays count as 0
    };
    for (const Case& c : cases) {
        TimerEvent timers(pool_.Executor());
        timers.UpdateEvent(static_cast<uint32_t>(c.clock));
        int32_t id = timers.AddEvent(c.seconds, [] { return true; });
        EXPECT_EQ(timers.GetEvent(id)->time.load(), c.due) << c.clock;
    }
}

// Steps UpdateEventFixed once per millisecond of ticks in [from, to) and returns the clock.
uint64_t Drive(TimerEvent& timers, uint32_t from, uint64_t count, uint32_t interval) {
    // The tick is summed in 32 bits, so it runs on from 0xFFFFFFFF to 0, which the wrap test
    // relies on.
    for (uint64_t i = 0; i < count; ++i)
        timers.UpdateEventFixed(from + static_cast<uint32_t>(i), interval, false);
    return timers.Time();
}

TEST_F(TimerEventTest, FixedStepsGiveRateTimesIntervalPerSecondAndMakeUpOneSecondAfterAStall) {
    Engine::Clock::UseVirtualTicks(0);
    TimerEvent one(pool_.Executor());
    // Each tick that begins a new second is spent on the catch-up of the second before.
    EXPECT_EQ(Drive(one, 0, 1000, 1), 1000u);
    // Tick 1000 finds nothing missing from the first second and adds no step, so ticks 1001 to
    // 1999 give 999 steps. Tick 2000 then makes up the one step that this second lacks.
    EXPECT_EQ(Drive(one, 1000, 1000, 1), 1999u);
    EXPECT_EQ(Drive(one, 2000, 1, 1), 2000u);

    TimerEvent seventeen(pool_.Executor());
    // 1000 / 17 is 58 in whole numbers, and 58 steps of 17 ms are 986 ms a second. The tick
    // numbered 2000 completes the second of the two seconds.
    Drive(seventeen, 0, 2001, 17);
    EXPECT_EQ(seventeen.Time(), 2u * 986u);

    // Half a second of steps, then a 3.4 s stall: only the missing half second is made up.
    TimerEvent stalled(pool_.Executor());
    Drive(stalled, 0, 500, 1);
    EXPECT_EQ(stalled.Time(), 500u);
    stalled.UpdateEventFixed(3900, 1, false);
    EXPECT_EQ(stalled.Time(), 1000u);
    // The same tick again: the catch-up was spent on the call before, so this is an ordinary step
    // of 1 ms.
    stalled.UpdateEventFixed(3900, 1, false);
    EXPECT_EQ(stalled.Time(), 1001u);
}

TEST_F(TimerEventTest, FixedStepsCarryOnAcrossTheTickCountWrap) {
    Engine::Clock::UseVirtualTicks(0xFFFFFC00u);
    TimerEvent timers(pool_.Executor());
    int runs = 0;
    timers.AddEvent(
        0.5f, -1, [&](int&) { ++runs; }, 0);
    // The start lies 1024 ticks before the wrap, so the wrap falls inside the second second. The
    // last of the 5001 ticks makes up the missing step, which gives 5000 ms and ten periods of
    // 500.
    EXPECT_EQ(Drive(timers, 0xFFFFFC00u, 5001, 1), 5000u);
    EXPECT_EQ(runs, 10);
}

TEST_F(TimerEventTest, TimerTickGrantsRatePlusOneFramesPerSecond) {
    Engine::Clock::UseVirtualTicks(0);
    TimerTick tick;
    int granted = 0;
    for (uint32_t t = 0; t < 1000; ++t)
        granted += tick.CheckTimeout(t, 33) ? 1 : 0;
    // 1000 / 33 is 30 in whole numbers, and one more frame is granted on top.
    EXPECT_EQ(granted, 31);
    // The call that notices the new second is refused but starts the count afresh, so the next one
    // at the same tick is granted.
    EXPECT_FALSE(tick.CheckTimeout(1000, 33));  // a new second begins
    EXPECT_TRUE(tick.CheckTimeout(1000, 33));
    TimerTick zero;
    EXPECT_TRUE(zero.CheckTimeout(5, 0));  // interval 0: rate 0, one frame a second
    EXPECT_FALSE(zero.CheckTimeout(6, 0));
}

}  // namespace
