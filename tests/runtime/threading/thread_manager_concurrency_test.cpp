// ThreadManager's "EventThread" on the headless engine: started by the start-up hooks, driving the shared timer
// list, handing asynchronous events to the pool one run at a time, and stopping cleanly.

#include "runtime/threading/thread_manager.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/threading/event_system.h"
#include "runtime/logging/n_debug.h"
#include "runtime/runtime_startup.h"
#include "tests/runtime/test_host.h"

namespace {

using Net::Event::NDebug;
using Net::System::ThreadManager;

// Names of this process's threads.
std::vector<std::string> ThreadNames() {
    // Every entry of this procfs directory is one live thread of the process, and its comm file
    // holds the name, which Linux cuts to 15 characters; "EventThread" has 11 and comes back
    // whole.
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    // An unreadable directory gives an empty list, so CountNamed then reports 0 rather than
    // failing.
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // A thread can end between readdir and this open. The read then fails and an empty name is
        // added, which matches no name the tests count.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

int CountNamed(const std::string& name) {
    int n = 0;
    for (const auto& each : ThreadNames())
        n += each == name ? 1 : 0;
    return n;
}

std::string CurrentThreadName() {
    // pthread_getname_np needs room for 16 bytes including the terminator. The zeroed buffer still
    // yields a valid empty string if the call fails.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A bounded wait for a condition that other threads make true.
class Latch {
public:
    // One-way: nothing closes the latch again. Notifying while the mutex is held keeps a waiter
    // from returning, and destroying a latch on its stack, before notify_all is done.
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Returns true at once if the latch is already open, and false only when the limit runs out
    // with it still closed. The predicate absorbs spurious wake-ups.
    bool Wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

class EventThreadEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The hooks have to be registered before the host starts, because the event thread under
        // test is started by them.
        Net::System::RuntimeStartup::Register();
        TestHost::Start();
    }
};

// The variable exists only so that the call runs during static initialization, ahead of
// RUN_ALL_TESTS. GoogleTest takes ownership of the environment and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new EventThreadEnvironment);

class ThreadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        handler_ = NDebug::LogWarningHandle().Add([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            // Cuts the 31 bytes in front of the message, so tests compare the message alone. Error
            // lines have 29 there. substr throws on a line shorter than that.
            warnings_.push_back(line.substr(31));
        });
    }
    void TearDown() override {
        // The handler captures this, so it has to go before the fixture does. Removing it first
        // also keeps a restart below out of warnings_.
        NDebug::LogWarningHandle().Remove(handler_);
        // The event thread is shared by the whole process; a test that stopped it must not leave
        // the next one without it.
        if (!ThreadManager::IsThreadRunning()) ThreadManager::Start();
    }
    std::vector<std::string> Warnings() {
        std::lock_guard lock(mutex_);
        return warnings_;
    }

    // Guards warnings_, which the log handler may fill from the event thread while the test reads
    // it.
    std::mutex mutex_;
    std::vector<std::string> warnings_;
    NDebug::LineHandler handler_;
};

TEST_F(ThreadManagerTest, InitializeStartsExactlyOneEventThread) {
    EXPECT_TRUE(ThreadManager::IsRuning);
    EXPECT_TRUE(ThreadManager::IsThreadRunning());
    EXPECT_EQ(CountNamed("EventThread"), 1);
}

TEST_F(ThreadManagerTest, InvokeRunsOnceOnTheEventThread) {
    Latch ran;
    std::atomic<int> runs{0};
    // A plain string is enough: it is written before Open and read after Wait, and the latch's
    // mutex orders the two.
    std::string where;
    ThreadManager::Invoke([&] {
        where = CurrentThreadName();
        ++runs;
        ran.Open();
    });
    ASSERT_TRUE(ran.Wait());
    EXPECT_EQ(where, "EventThread");
    // A bool callback keeps running on every pass until it says no.
    Latch stopped;
    std::atomic<int> passes{0};
    ThreadManager::Invoke("Passes", [&] {
        // Passes 1 to 4 return true; the fifth opens the latch and returns false. These extra
        // passes also give the one-shot above the chance to run again, which the check of runs
        // would show.
        if (++passes < 5) return true;
        stopped.Open();
        return false;
    });
    ASSERT_TRUE(stopped.Wait());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(passes, 5);
}

TEST_F(ThreadManagerTest, ThePeriodsFollowTheVirtualClockThatTheHostSteps) {
    Latch fired;
    std::atomic<uint64_t> firedAt{0};
    uint64_t before = ThreadManager::Event().Time();
    Net::Event::EventSystem::AddEvent(500, [&] {
        firedAt = ThreadManager::Event().Time();
        fired.Open();
    });
    // Half a virtual second passes only when the host steps it; the thread then catches up at once.
    TestHost::Step(1, 0.5);
    TestHost::Step(1, 0.5);
    ASSERT_TRUE(fired.Wait());
    // The two host steps add 1000 ms, so the event falls due at 500 and the upper bound leaves 500
    // ms to spare. The subtraction is unsigned: a firedAt below before would wrap to a huge value
    // and break the upper bound.
    EXPECT_GE(firedAt - before, 500u);
    EXPECT_LE(firedAt - before, 1500u);
}

TEST_F(ThreadManagerTest, StartingAgainStopsTheFirstThreadAndLeavesOne) {
    // The thread is already running here. Exactly one warning shows that the old thread was
    // stopped once, and the count of one that a new thread took its place.
    ThreadManager::Start();
    EXPECT_THAT(Warnings(), ::testing::ElementsAre("事件线程:线程已中止"));
    EXPECT_TRUE(ThreadManager::IsThreadRunning());
    EXPECT_EQ(CountNamed("EventThread"), 1);
}

TEST_F(ThreadManagerTest, RunWithAnIntervalFromAnotherThreadStopsTheEventThread) {
    // The join makes sure that Run has returned before the state is read. TearDown starts the
    // event thread again afterwards.
    std::thread other([] { ThreadManager::Run(1u); });
    other.join();
    EXPECT_FALSE(ThreadManager::IsThreadRunning());
    EXPECT_EQ(CountNamed("EventThread"), 0);
    EXPECT_THAT(Warnings(), ::testing::ElementsAre("事件线程:线程已中止"));
}

TEST_F(ThreadManagerTest, AnAsyncEventNeverRunsTwiceAtOnce) {
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> runs{0};
    Latch done;
    ThreadManager::Invoke(
        [&] {
            // fetch_add returns the value before the addition, so anything but 0 means another run
            // is still between here and the fetch_sub.
            if (inFlight.fetch_add(1) != 0) ++overlaps;
            // Stay in flight across several passes of the event thread.
            auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1500);
            while (std::chrono::steady_clock::now() < until) {
            }
            inFlight.fetch_sub(1);
            if (++runs < 20) return true;
            // Has to be the last use of the captured locals: once the latch opens, the test may
            // return and destroy them.
            done.Open();
            return false;
        },
        true);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(runs, 20);
}

TEST_F(ThreadManagerTest, ExceptionsOfCallbacksAreLoggedAndTheThreadGoesOn) {
    // Held through a shared_ptr by both callbacks and the log handler, so it outlives the test
    // body if an assertion returns early while another thread is still at work.
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> errors;
        Latch logged;
        Latch rerun;
        std::atomic<int> syncCalls{0};
        std::atomic<int> poolCalls{0};
    };
    auto shared = std::make_shared<Shared>();
    auto handler = NDebug::LogErrorHandle().Add([shared](const std::string& line) {
        std::lock_guard lock(shared->mutex);
        shared->errors.push_back(line.substr(29));
        // Opens on the second error, when the synchronous failure and the pool failure have both
        // been logged.
        if (shared->errors.size() == 2) shared->logged.Open();
    });
    // A callback that throws stays due and runs again: these throw once and then finish.
    ThreadManager::Invoke([shared] {
        // fetch_add returns 0 on the first call alone, so call 1 throws and call 2 opens rerun.
        // The one-shot is then finished, which leaves syncCalls at 2.
        if (shared->syncCalls.fetch_add(1) == 0) throw std::runtime_error("sync failure");
        shared->rerun.Open();
    });
    ThreadManager::Invoke(
        [shared]() -> bool {
            if (shared->poolCalls.fetch_add(1) == 0) throw std::runtime_error("pool failure");
            return false;
        },
        true);
    ASSERT_TRUE(shared->rerun.Wait());
    ASSERT_TRUE(shared->logged.Wait());
    NDebug::LogErrorHandle().Remove(handler);
    std::lock_guard lock(shared->mutex);
    // The errors come from two threads, so their order is open. Only the one thrown on the event
    // thread carries the timer's prefix.
    EXPECT_THAT(shared->errors, ::testing::UnorderedElementsAre("计时器异常:sync failure", "pool failure"));
    EXPECT_EQ(shared->syncCalls, 2);
    EXPECT_TRUE(ThreadManager::IsThreadRunning());
}

TEST(ThreadManagerExitTest, AProcessWithARunningEventThreadExitsCleanly) {
    // The threadsafe style runs the test binary anew for the child, which therefore goes through
    // start-up and gets its own event thread. A bare fork would copy only the calling thread,
    // leaving no event thread to exit with.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ThreadManager::Invoke("Busy", [] { return true; });
            ThreadManager::Invoke([] { NDebug::Log("pool work at exit"); }, true);
            NDebug::LogHandle().Add([](const std::string&) {});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TestHost::Cleanup cleanup;

}  // namespace
