// Main-thread mode: with Config::MainThreadTick true at start-up, the shared timer list is stepped once per
// engine frame by a FrameLoopRunner entry and no "EventThread" is started.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/player_loop.h"
#include "engine/time.h"
#include "runtime/storage/config.h"
#include "runtime/runtime_startup.h"
#include "runtime/threading/thread_manager.h"
#include "tests/runtime/test_host.h"

namespace {

using Net::System::ThreadManager;

class MainThreadModeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Engine::LogConsole::SetEcho(false);
        TestHost::PublishPaths();
        Net::Config::Config::SetMainThreadTick(true);
        Net::System::RuntimeStartup::Register();
        TestHost::Start();
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new MainThreadModeEnvironment);

TEST(FrameLoopRunnerTest, StartUpAppendsTheRunnerInsteadOfStartingTheEventThread) {
    EXPECT_TRUE(ThreadManager::IsRuning);
    EXPECT_FALSE(ThreadManager::IsThreadRunning());
    std::vector<std::string> labels;
    for (const auto& entry : Engine::PlayerLoop::GetPlayerLoop())
        labels.push_back(entry.label);
    EXPECT_THAT(labels,
                ::testing::ElementsAre("EarlyUpdate", "Update", "PostLateUpdate", "JobQueueHelper", "FrameLoopRunner"));
}

TEST(FrameLoopRunnerTest, AtSixtyFramesASecondTheClockStepsOnceAFrameAndCatchesUpEachSecond) {
    auto& timers = ThreadManager::Event();
    TestHost::Step();  // the list exists from here on
    std::vector<uint64_t> advances;
    for (int frame = 0; frame < 600; ++frame) {
        uint64_t before = timers.Time();
        TestHost::Step();
        advances.push_back(timers.Time() - before);
    }
    // Every frame takes one 1 ms step, except the first frame of each second, which makes up the rest of the
    // second before in one step.
    std::vector<uint64_t> catchUps;
    uint64_t stepsSince = 0;
    for (uint64_t advance : advances) {
        if (advance == 1) {
            ++stepsSince;
            continue;
        }
        // The first second began before this test; the later ones are whole.
        if (!catchUps.empty()) {
            EXPECT_EQ(advance + stepsSince, 1000u);
        }
        catchUps.push_back(advance);
        stepsSince = 0;
    }
    EXPECT_GE(catchUps.size(), 9u);
    for (uint64_t c : catchUps)
        EXPECT_THAT(c, ::testing::AnyOf(940u, 941u));
}

TEST(FrameLoopRunnerTest, DueEventsRunOnTheMainThreadAtFrameGranularity) {
    std::vector<uint64_t> frames;
    int32_t id = ThreadManager::Invoke("EverySecond", 1000, [&] {
        frames.push_back(Engine::Time::frameCount());
        return frames.size() < 3;
    });
    TestHost::Step(300);
    EXPECT_EQ(frames.size(), 3u);
    EXPECT_EQ(ThreadManager::Event().GetEvent(id), nullptr);
}

TEST(FrameLoopRunnerTest, TheFileHoldsTheSettingThatChoseTheMode) {
    std::string text = TestHost::ReadFile(TestHost::Streaming() / "network.config");
    EXPECT_THAT(text, ::testing::HasSubstr("mainThreadTick=True#"));
}

TestHost::Cleanup cleanup;

}  // namespace
