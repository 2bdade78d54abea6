// EngineThreadContext on the headless engine: work from other threads reaches the main thread through the
// runner that the engine drains once per frame.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/log_console.h"
#include "engine/main_thread.h"
#include "engine/startup.h"
#include "engine/time.h"
#include "runtime/threading/engine_thread_context.h"
#include "tests/runtime/test_host.h"

namespace {

using Net::Engine::EngineThreadContext;

// Shared by the environment, which queues the job, and the first test, which looks for its result.
std::vector<std::string>& EarlyJobs() {
    static std::vector<std::string> jobs;
    return jobs;
}

class DispatchEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Queued before the engine starts: runs at the first frame.
        EngineThreadContext::Runner().Call([] { EarlyJobs().push_back("early"); });
        // The hook has to be registered before Start, which runs the start-up phases; Initialize
        // then records the thread that starts the host as the main thread.
        Engine::Startup::AddHook(Engine::LoadPhase::AfterAssembliesLoaded, "EngineThreadContext.Initialize",
                                 [] { EngineThreadContext::Initialize(); });
        TestHost::Start();
    }
};

// Initializing this global registers the environment before main runs the tests. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new DispatchEnvironment);

// Must run before any other test steps the shared host, because the early job runs in the first
// frame and the list is expected to be empty until then.
TEST(MainThreadDispatchTest, InitializeTakesTheMainThreadAndJobsQueuedEarlyRunAtTheFirstFrame) {
    EXPECT_EQ(EngineThreadContext::MainThreadId(), std::this_thread::get_id());
    EXPECT_EQ(EngineThreadContext::MainThreadId(), Engine::MainThread::Id());
    EXPECT_TRUE(EarlyJobs().empty());
    TestHost::Step();
    EXPECT_THAT(EarlyJobs(), ::testing::ElementsAre("early"));
}

TEST(MainThreadDispatchTest, CallOnTheMainThreadRunsBeforeItReturns) {
    int ran = 0;
    EngineThreadContext::Call([&] { ++ran; });
    EngineThreadContext::Call([&](int n) { ran += n; }, 10);
    EngineThreadContext::Call([&](int a, const std::string& b) { ran += a + static_cast<int>(b.size()); }, 100,
                              std::string("xy"));
    // 1 + 10 + 100 + 2 for the length of "xy" gives 113. No frame is stepped in between, so the
    // calls ran at once.
    EXPECT_EQ(ran, 113);
    // Get must also answer directly here: this thread drives the frames, so waiting for one would
    // never end.
    EXPECT_EQ(EngineThreadContext::Get([] { return 5; }), 5);
}

TEST(MainThreadDispatchTest, CallFromAWorkerRunsOnTheMainThreadAtTheNextFrame) {
    std::atomic<bool> queued{false};
    // Plain variables are enough, since the job writes them on this thread during Step, after the
    // worker has been joined.
    std::thread::id ranOn;
    std::string seen;
    std::thread worker([&] {
        std::string value = "captured";
        EngineThreadContext::Call(
            [&](const std::string& v) {
                ranOn = std::this_thread::get_id();
                seen = v;
            },
            value);
        // Changes the local after the call; the job must still see "captured", so the argument was
        // copied when it was queued.
        value = "changed";
        queued = true;
    });
    worker.join();
    ASSERT_TRUE(queued);
    // The worker has finished, yet its job has not run, because no frame has passed.
    EXPECT_EQ(seen, "");
    TestHost::Step();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(seen, "captured");
}

TEST(MainThreadDispatchTest, GetFromAWorkerWaitsForTheMainThreadsAnswer) {
    std::atomic<bool> done{false};
    std::string answer;
    uint64_t askedAt = Engine::Time::frameCount();
    std::thread worker([&] {
        answer = EngineThreadContext::Get([] {
            return std::string(Engine::MainThread::IsMainThread() ? "main" : "elsewhere") + " frame " +
                   std::to_string(Engine::Time::frameCount());
        });
        done = true;
    });
    // The worker blocks until a frame drains the runner; keep stepping frames until it has its answer.
    while (!done)
        TestHost::Step();
    worker.join();
    EXPECT_THAT(answer, ::testing::StartsWith("main frame "));
    // "main frame " has 11 characters, so the rest is the frame number. It is above askedAt
    // because a later frame had to drain the runner.
    EXPECT_GT(std::stoull(answer.substr(11)), askedAt);
}

TEST(MainThreadDispatchTest, AThrowingGetGivesTheDefaultWhileTheExceptionSurfacesOnTheMainThread) {
    std::vector<std::string> errors;
    int listener = Engine::LogConsole::AddListener([&](Engine::LogType type, const std::string& text) {
        if (type == Engine::LogType::Error) errors.push_back(text);
    });
    std::atomic<bool> done{false};
    // Starts at -1 so that the 0 expected below can only come from Get returning the default
    // value.
    int answer = -1;
    std::thread worker([&] {
        // The return type is spelled out because a body that only throws would be deduced as void.
        answer = EngineThreadContext::Get([]() -> int { throw std::runtime_error("no answer"); });
        done = true;
    });
    while (!done)
        TestHost::Step();
    worker.join();
    // The listener refers to the local errors, so it has to be removed before the test returns.
    Engine::LogConsole::RemoveListener(listener);
    EXPECT_EQ(answer, 0);
    EXPECT_THAT(errors, ::testing::ElementsAre("JobQueueHelper: no answer"));
}

TEST(MainThreadDispatchTest, ManyWorkersPostingKeepEachWorkersOrder) {
    constexpr int kWorkers = 4;
    constexpr int kJobs = 200;
    // Each worker has its own list, and the jobs append to it on the main thread only, so no lock
    // is needed. The outer vector is sized before the threads start and does not grow.
    std::vector<std::vector<int>> seen(kWorkers);
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kJobs; ++i)
                EngineThreadContext::Call([&seen, w](int n) { seen[w].push_back(n); }, i);
            ++finished;
        });
    }
    while (finished < kWorkers)
        TestHost::Step();
    for (auto& t : workers)
        t.join();
    // A worker may have posted its last jobs after the loop's final frame, so one more frame is
    // needed to drain them.
    TestHost::Step();
    for (int w = 0; w < kWorkers; ++w) {
        ASSERT_EQ(seen[w].size(), static_cast<size_t>(kJobs));
        // Jobs of different workers may interleave, but those of one worker must arrive as 0 to
        // 199.
        for (int i = 0; i < kJobs; ++i)
            EXPECT_EQ(seen[w][i], i);
    }
}

TestHost::Cleanup cleanup;

}  // namespace
