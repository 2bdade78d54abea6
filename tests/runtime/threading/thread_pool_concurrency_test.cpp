// The thread pool: every item runs once, blocking items make the pool grow, exceptions are logged and the
// workers go on, and destruction finishes the queued items.

#include "runtime/threading/thread_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/log_console.h"
#include "runtime/logging/n_debug.h"

namespace {

using Net::System::ThreadPool;

TEST(ThreadPoolTest, EveryItemRunsOnceAndDestructionFinishesTheQueue) {
    // Declared outside the block so that it outlives the pool. The block's end runs the pool's
    // destructor, and the count reaches 1000 only if that waits for the items still queued.
    std::atomic<int> runs{0};
    {
        ThreadPool pool(2, 4);
        for (int i = 0; i < 1000; ++i)
            pool.QueueUserWorkItem([&] { ++runs; });
        pool.QueueUserWorkItem({});  // ignored
    }
    EXPECT_EQ(runs, 1000);
}

TEST(ThreadPoolTest, BlockedWorkersMakeThePoolGrowUpToItsLimit) {
    ThreadPool pool(1, 3);
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    for (int i = 0; i < 3; ++i) {
        pool.QueueUserWorkItem([&] {
            // cv.wait gives up this mutex while it blocks, so the other items can get in and count
            // themselves. If it stayed held, started would stop at 1.
            std::unique_lock lock(mutex);
            ++started;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
    }
    {
        // All three block at once, which one worker could not do.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 3; }));
        release = true;
        cv.notify_all();
    }
    // Three blocked items needed three workers, which is also the limit given to the constructor.
    EXPECT_EQ(pool.ThreadCount(), 3u);
}

TEST(ThreadPoolTest, AThrowingItemIsLoggedAndTheWorkerGoesOn) {
    Engine::LogConsole::SetEcho(false);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> errors;
    bool after = false;
    auto handler = Net::Event::NDebug::LogErrorHandle().Add([&](const std::string& line) {
        std::lock_guard lock(mutex);
        errors.push_back(line.substr(29));
    });
    {
        // With a single worker the items run in the order they were queued, so when the third sets
        // after, both errors before it have been logged.
        ThreadPool pool(1, 1);
        pool.QueueUserWorkItem([] { throw std::runtime_error("item failed"); });
        // An int has no what(), so the log line says "unknown exception" instead.
        pool.QueueUserWorkItem([] { throw 42; });
        pool.QueueUserWorkItem([&] {
            std::lock_guard lock(mutex);
            after = true;
            cv.notify_all();
        });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return after; }));
    }
    // The handler refers to locals of this test and has to be removed before they go out of scope.
    Net::Event::NDebug::LogErrorHandle().Remove(handler);
    EXPECT_THAT(errors, ::testing::ElementsAre("线程池异常:item failed", "线程池异常:unknown exception"));
}

}  // namespace
