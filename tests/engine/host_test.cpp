// The engine core driven by the headless host: start-up order, frame time on the virtual clock, the frame loop,
// routines and file requests.

#include "engine/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/file_request.h"
#include "engine/log_console.h"
#include "engine/main_thread.h"
#include "engine/player_loop.h"
#include "engine/routine.h"
#include "engine/startup.h"
#include "engine/time.h"

namespace {

// Filled by the start-up hooks and read by the first test. As a function-local static it is built
// on first use, whatever the order in which the file's globals are initialised.
std::vector<std::string>& StartOrder() {
    static std::vector<std::string> order;
    return order;
}

// Empty until the environment's SetUp assigns it. That must come before the first call of Host,
// which builds its paths from it.
std::filesystem::path& Folder() {
    static std::filesystem::path folder;
    return folder;
}

// Built once, on the first call, and shared by the tests, so frame count and time carry over from
// one to the next. The start tick is 256 below the 32-bit wrap.
Engine::HeadlessHost& Host() {
    static Engine::HeadlessHost host(
        {.paths = {Folder() / "persistent", Folder() / "streaming", Folder() / "data"}, .startTick = 0xFFFFFF00u});
    return host;
}

// Registers hooks out of phase order, then starts the engine once for the whole program.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char name[] = "/tmp/tarnwell-engine-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        Folder() = name;
        Engine::LogConsole::SetEcho(false);
        Engine::Startup::AddHook(Engine::LoadPhase::AfterSceneLoad, "after", [] { StartOrder().push_back("after"); });
        // Registered ahead of "before" in the same phase, so finding "before" in the list shows
        // that a failing hook does not stop the later ones.
        Engine::Startup::AddHook(Engine::LoadPhase::BeforeSceneLoad, "throws",
                                 [] { throw std::runtime_error("hook failed"); });
        Engine::Startup::AddHook(Engine::LoadPhase::BeforeSceneLoad, "before",
                                 [] { StartOrder().push_back("before"); });
        // Registered last though its phase is expected first, so the order must come from the
        // phases. It also records which thread runs the hooks.
        Engine::Startup::AddHook(Engine::LoadPhase::AfterAssembliesLoaded, "loaded", [] {
            StartOrder().push_back(Engine::MainThread::IsMainThread() ? "loaded on main" : "loaded elsewhere");
        });
        // The hooks must all be in place by now: AddHook throws for a phase that has already run.
        Host().Start();
    }
    void TearDown() override { std::filesystem::remove_all(Folder()); }
};

// Initialising this global registers the environment before main runs the tests. GoogleTest takes
// ownership of the object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Restores the frame loop after each test.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = Engine::PlayerLoop::GetPlayerLoop(); }
    // The entries that tests append capture their local variables by reference, so they must be
    // gone before another test steps the loop.
    void TearDown() override { Engine::PlayerLoop::SetPlayerLoop(saved_); }
    std::vector<Engine::LoopEntry> saved_;
};

TEST_F(HostTest, StartRunsThePhasesInOrderOnTheMainThreadOnce) {
    EXPECT_THAT(StartOrder(), ::testing::ElementsAre("loaded on main", "before", "after"));
    EXPECT_TRUE(Engine::Startup::HasRun(Engine::LoadPhase::AfterSceneLoad));
    EXPECT_THROW(Engine::Startup::AddHook(Engine::LoadPhase::BeforeSceneLoad, "late", [] {}), std::logic_error);
    // A second Start runs no hook again, so the list keeps its three entries.
    Host().Start();
    EXPECT_EQ(StartOrder().size(), 3u);
}

TEST_F(HostTest, PathsArePublishedOnceAndReadableFromAnyThread) {
    EXPECT_EQ(Engine::Paths::StreamingAssetsPath(), (Folder() / "streaming").string());
    EXPECT_EQ(Engine::Paths::PersistentDataPath(), (Folder() / "persistent").string());
    EXPECT_EQ(Engine::Paths::DataPath(), (Folder() / "data").string());
    // The host has already published its paths during the start, so a second set is refused.
    EXPECT_THROW(Engine::Paths::Publish({"a", "b", "c"}), std::logic_error);
    std::string seen;
    std::thread([&] { seen = Engine::Paths::StreamingAssetsPath(); }).join();
    EXPECT_EQ(seen, (Folder() / "streaming").string());
}

TEST_F(HostTest, StepMovesFrameTimeAndTheVirtualTickCountExactly) {
    Host().Step(0.0);  // the first frame starts at time 0
    // The checks use differences from these values because other tests may have stepped the same
    // host before.
    uint64_t frames = Engine::Time::frameCount();
    uint32_t tick = Engine::Clock::TickCount();
    double time = Engine::Time::time();
    // 0xFFFFFF00 at start: these steps carry the tick count across its wrap.
    Host().Step(60, 1.0 / 60.0);
    EXPECT_EQ(Engine::Time::frameCount(), frames + 60);
    // Unsigned subtraction stays right across the wrap: from 0xFFFFFF00, 1000 ticks lead to 0x2E8,
    // and the difference is still 1000. A frame lasts 16.67 ms, so the fractions must be carried;
    // cutting each frame to 16 would give 960.
    EXPECT_EQ(static_cast<uint32_t>(Engine::Clock::TickCount() - tick), 1000u);
    EXPECT_NEAR(Engine::Time::time() - time, 1.0, 1e-9);
    EXPECT_FLOAT_EQ(Engine::Time::deltaTime(), 1.0f / 60.0f);
    Host().Step(0.25);
    EXPECT_EQ(static_cast<uint32_t>(Engine::Clock::TickCount() - tick), 1250u);
}

TEST_F(HostTest, FrameLoopRunsEntriesInOrderAndSurvivesAThrowingEntry) {
    std::vector<std::string> ran;
    std::vector<std::string> errors;
    int listener = Engine::LogConsole::AddListener([&](Engine::LogType type, const std::string& text) {
        if (type == Engine::LogType::Error) errors.push_back(text);
    });
    Engine::PlayerLoop::Append("First", [&] { ran.push_back("first"); });
    Engine::PlayerLoop::Append("Thrower", [] { throw std::runtime_error("boom"); });
    Engine::PlayerLoop::Append("Last", [&] {
        // `ran` holds two names at this point in the first frame and four in the second, so
        // "Later" is appended just once.
        ran.push_back("last");
        // Appended during a frame: runs from the next frame on.
        if (ran.size() == 2) Engine::PlayerLoop::Append("Later", [&] { ran.push_back("later"); });
    });
    Host().Step(0.01);
    Host().Step(0.01);
    // The listener captures `errors` by reference and must be removed before that vector goes out
    // of scope.
    Engine::LogConsole::RemoveListener(listener);
    EXPECT_THAT(ran, ::testing::ElementsAre("first", "last", "first", "last", "later"));
    // The message starts with the entry's label. Two errors in two frames show that a throwing
    // entry stays in the loop.
    EXPECT_THAT(errors, ::testing::ElementsAre("Thrower: boom", "Thrower: boom"));
}

TEST_F(HostTest, DefaultLoopHoldsTheEnginePhasesFirst) {
    std::vector<std::string> labels;
    for (const auto& entry : Engine::PlayerLoop::DefaultLoop())
        labels.push_back(entry.label);
    EXPECT_THAT(labels, ::testing::ElementsAre("EarlyUpdate", "Update", "PostLateUpdate"));
}

// Adds one frame number before each wait and one after the last, so `frames` of 2 gives three. The
// routine keeps a reference to `seen`, which must outlive it.
Engine::Routine CountFrames(std::vector<uint64_t>& seen, int frames) {
    for (int i = 0; i < frames; ++i) {
        seen.push_back(Engine::Time::frameCount());
        co_await Engine::NextFrame{};
    }
    seen.push_back(Engine::Time::frameCount());
}

// Throws only after a wait, so the exception arises in a later frame and not in the call that
// starts the routine.
Engine::Routine Fails() {
    co_await Engine::NextFrame{};
    throw std::runtime_error("routine failed");
}

TEST_F(HostTest, RoutinesResumeOncePerFrameAndAFailingOneIsLogged) {
    std::vector<uint64_t> seen;
    std::vector<std::string> errors;
    int listener =
        Engine::LogConsole::AddListener([&](Engine::LogType, const std::string& text) { errors.push_back(text); });
    uint64_t now = Engine::Time::frameCount();
    CountFrames(seen, 2);
    Fails();
    EXPECT_THAT(seen, ::testing::ElementsAre(now));  // ran up to its first wait at once
    // The first frame makes Fails throw, the second ends CountFrames, and the third shows that
    // neither is resumed again.
    Host().Step(3, 0.01);
    Engine::LogConsole::RemoveListener(listener);
    EXPECT_THAT(seen, ::testing::ElementsAre(now, now + 1, now + 2));
    EXPECT_THAT(errors, ::testing::ElementsAre("routine: routine failed"));
    // Finished and failed routines alike have left the waiting list.
    EXPECT_EQ(Engine::Routines::WaitingCount(), 0);
}

TEST_F(HostTest, FileRequestCompletesOnALaterFrameNeverInTheCall) {
    std::filesystem::path file = Folder() / "streaming" / "hello.txt";
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps "\r\n" as written, so the later comparison shows that the request does not
    // convert line ends.
    std::ofstream(file, std::ios::binary) << "line1\r\nline2";

    auto ok = Engine::FileRequest::Get("file://" + file.string());
    auto missing = Engine::FileRequest::Get((Folder() / "nope.txt").string());
    auto folder = Engine::FileRequest::Get(Folder().string());
    EXPECT_FALSE(ok->isDone());
    // A request made inside a frame completes in the frame after it.
    std::shared_ptr<Engine::FileRequest> inFrame;
    // Runs after "EarlyUpdate", where requests complete, so its own request has to wait for the
    // next frame. The null check keeps the second frame from replacing it with a new, unfinished
    // one.
    Engine::PlayerLoop::Append("Requester", [&] {
        if (!inFrame) inFrame = Engine::FileRequest::Get(file.string());
    });
    Host().Step(0.01);
    ASSERT_TRUE(ok->isDone());
    EXPECT_EQ(ok->error(), "");
    EXPECT_EQ(ok->text(), "line1\r\nline2");
    ASSERT_TRUE(missing->isDone());
    EXPECT_EQ(missing->error(), "No such file or directory");
    EXPECT_TRUE(folder->isDone());
    EXPECT_NE(folder->error(), "");
    ASSERT_TRUE(inFrame);
    EXPECT_FALSE(inFrame->isDone());
    Host().Step(0.01);
    EXPECT_TRUE(inFrame->isDone());
    EXPECT_EQ(inFrame->text(), "line1\r\nline2");
}

TEST(RealtimeHostTest, RunsFramesUntilQuitIsRequested) {
    // The engine was started by the headless host of this program; a real-time host drives the same loop.
    Engine::RealtimeHost host;
    // This test does not use the HostTest fixture, so it saves and restores the loop itself.
    std::vector<Engine::LoopEntry> saved = Engine::PlayerLoop::GetPlayerLoop();
    int frames = 0;
    Engine::PlayerLoop::Append("Quit", [&] {
        // Quit is requested in the third frame. The final count of exactly 3 shows that Run starts
        // no frame after that.
        if (++frames == 3) host.RequestQuit();
    });
    host.Run(1000);
    // Drops the "Quit" entry, which refers to the local `host` and `frames`.
    Engine::PlayerLoop::SetPlayerLoop(saved);
    EXPECT_EQ(frames, 3);
}

}  // namespace
