/*
 * Checks that SpinWait counts each spin past its threshold into the yielding phase and starts
 * again from zero on reset, and that SpinUntil returns once a condition set by another thread
 * holds.
 */
#include "containers/spin_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Net::System {
namespace {

TEST(SpinWait, TurnsFromSpinningToYieldingAndResets) {
    SpinWait spin;
    EXPECT_EQ(spin.Count(), 0);
    for (int i = 0; i < SpinWait::YieldThreshold; ++i)
        spin.SpinOnce();
    EXPECT_EQ(spin.Count(), SpinWait::YieldThreshold);
    EXPECT_TRUE(spin.NextSpinWillYield());
    for (int i = 0; i < 2 * SpinWait::SleepEvery; ++i)
        spin.SpinOnce();  // includes two 1 ms sleeps
    EXPECT_EQ(spin.Count(), SpinWait::YieldThreshold + 2 * SpinWait::SleepEvery);
    spin.Reset();
    EXPECT_EQ(spin.Count(), 0);
}

TEST(SpinWait, SpinUntilSeesAnotherThreadsWrite) {
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        // The delay makes it likely that the wait below has begun before the flag is set.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        flag = true;
    });
    SpinWait::SpinUntil([&] { return flag.load(); });
    EXPECT_TRUE(flag.load());
    setter.join();
}

}  // namespace
}  // namespace Net::System
