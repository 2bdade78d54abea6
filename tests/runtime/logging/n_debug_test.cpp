// The logger: line formats, gates, the engine-console fallback, handler identity, the structured sink, the
// midnight arithmetic and file logging with its roll-over timer.

#include "runtime/logging/n_debug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "containers/exception.h"
#include "engine/clock.h"
#include "engine/log_console.h"
#include "runtime/threading/thread_manager.h"
#include "tests/runtime/test_host.h"

namespace {

using Net::Event::DateTime;
using Net::Event::LogType;
using Net::Event::NDebug;
using Net::Event::WriteLogMode;
using Net::System::ThreadManager;

// The wall clock for these tests; a test moves time by assigning it, and PinnedNow hands it to the
// engine clock.
DateTime pinned;
DateTime PinnedNow() {
    return pinned;
}

// A local wall time with milliseconds, in the zone set by SetZone.
DateTime Local(int year, int month, int day, int hour, int minute, int second, int millis = 0) {
    // tm counts years from 1900 and months from 0, so May 2024 becomes 124 and 4.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // With -1 mktime works out from the zone whether summer time applies; 0 would shift summer
    // dates by an hour in zones that have it.
    tm.tm_isdst = -1;
    // mktime reads the current zone, so SetZone has to run before Local.
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
}

void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

class NDebugTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestHost::Start(); }

    void SetUp() override {
        SetZone("UTC");
        // The 123 ms are there to show that text lines drop them while the structured handler
        // receives them.
        pinned = Local(2024, 5, 6, 7, 8, 9, 123);
        Engine::Clock::SetWallSource(&PinnedNow);
        consoleId_ = Engine::LogConsole::AddListener([this](Engine::LogType type, const std::string& text) {
            console_.push_back(std::to_string(static_cast<int>(type)) + ":" + text);
        });
    }
    void TearDown() override {
        // The listener captures this fixture, so it must be gone before the fixture is destroyed.
        // The rest is static logger state that would otherwise carry over into the next test, also
        // when a test stops halfway with a limit at 0.
        Engine::LogConsole::RemoveListener(consoleId_);
        NDebug::LogHandle().Clear();
        NDebug::LogWarningHandle().Clear();
        NDebug::LogErrorHandle().Clear();
        NDebug::Output().Clear();
        NDebug::RemoveDebug();
        NDebug::LogMax = 10000;
        NDebug::LogWarningMax = 10000;
        NDebug::LogErrorMax = 10000;
        ThreadManager::IsRuning = false;
        Engine::Clock::SetWallSource(nullptr);
    }

    // Binds one line handler to all three lists and one structured handler.
    void BindAll() {
        NDebug::BindLogAll(NDebug::LineHandler([this](const std::string& line) { lines_.push_back(line); }));
        NDebug::Output().Add([this](DateTime time, LogType type, const std::string& msg) {
            // The "@pinned" mark appears only if the handler received the exact time, milliseconds
            // included.
            outputs_.push_back(std::to_string(static_cast<int>(type)) + ":" + msg + (time == pinned ? "@pinned" : ""));
        });
    }

    // lines_ takes the formatted lines, outputs_ the structured messages and console_ the engine
    // console's copies. The last two start with the level as a number: 0 for Log, 1 for Warning, 2
    // for Error.
    std::vector<std::string> lines_;
    std::vector<std::string> outputs_;
    std::vector<std::string> console_;
    int consoleId_ = 0;
};

TEST_F(NDebugTest, LinesCarryTheLocalTimeAndTheLevelTag) {
    ThreadManager::IsRuning = true;
    BindAll();
    NDebug::Log("hello");
    NDebug::LogWarning("端口{0}被占用", 9543);
    // An exception is logged by its message alone, without its type.
    NDebug::LogError(Net::InvalidOperationException("坏了"));
    // Without arguments the text is not treated as a format, so braces in it are harmless and stay
    // as written.
    NDebug::Log("{0} stays literal without arguments");
    EXPECT_THAT(lines_, ::testing::ElementsAre("[2024-05-06 07:08:09][Log] hello",
                                               "[2024-05-06 07:08:09][Warning] 端口9543被占用",
                                               "[2024-05-06 07:08:09][Error] 坏了",
                                               "[2024-05-06 07:08:09][Log] {0} stays literal without arguments"));
    EXPECT_THAT(outputs_, ::testing::ElementsAre("0:hello@pinned", "1:端口9543被占用@pinned", "2:坏了@pinned",
                                                 "0:{0} stays literal without arguments@pinned"));
    EXPECT_TRUE(console_.empty());  // the timer service runs: no engine-console copy

    // In POSIX notation CET-1 lies one hour ahead of UTC, and in May summer time adds another, so
    // 07:08:09 UTC reads 09:08:09.
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(NDebug::FormatTime(pinned), "2024-05-06 09:08:09");
}

TEST_F(NDebugTest, TheEngineConsoleGetsTheBareTextOnlyWhileTheTimerServiceIsNotRunning) {
    NDebug::Log("a");
    NDebug::LogWarning("b");
    NDebug::LogError("c");
    ThreadManager::IsRuning = true;
    NDebug::LogError("d");
    EXPECT_THAT(console_, ::testing::ElementsAre("0:a", "1:b", "2:c"));
    // With no sink bound and the service running a message goes nowhere, and nothing fails.
    NDebug::Log("nowhere");
}

TEST_F(NDebugTest, ALimitOfZeroSilencesOnlyItsLevelOnEveryRoad) {
    struct Case {
        std::atomic<int32_t>* limit;
        const char* silenced;
    };
    // Each case pairs a limit with the digit that its level puts in front of recorded messages.
    for (Case c : {Case{&NDebug::LogMax, "0"}, Case{&NDebug::LogWarningMax, "1"}, Case{&NDebug::LogErrorMax, "2"}}) {
        SCOPED_TRACE(c.silenced);
        lines_.clear();
        outputs_.clear();
        console_.clear();
        // BindAll adds handlers and replaces none, so without clearing the second pass would
        // record each message twice.
        NDebug::LogHandle().Clear();
        NDebug::LogWarningHandle().Clear();
        NDebug::LogErrorHandle().Clear();
        NDebug::Output().Clear();
        BindAll();
        *c.limit = 0;
        NDebug::Log("x");
        NDebug::LogWarning("x");
        NDebug::LogError("x");
        *c.limit = 10000;
        // Three messages go out and one level is silent, so two arrive on each road. The timer
        // service flag is off here, which is why the engine console counts as well.
        EXPECT_EQ(lines_.size(), 2u);
        EXPECT_EQ(outputs_.size(), 2u);
        EXPECT_EQ(console_.size(), 2u);
        for (const auto& seen : outputs_)
            EXPECT_NE(seen.substr(0, 1), c.silenced);
        for (const auto& seen : console_)
            EXPECT_NE(seen.substr(0, 1), c.silenced);
    }
}

// A plain function cannot capture the fixture, so it reaches the list through this pointer, which
// must be set before the first message.
std::vector<std::string>* sink = nullptr;
void PlainHandler(const std::string& line) {
    // The time in brackets is 1 + 19 + 1 = 21 characters, so the rest starts at the level tag.
    sink->push_back("plain " + line.substr(21));
}

TEST_F(NDebugTest, AHandlerBoundTwiceRunsTwiceAndOneRemoveLeavesOne) {
    ThreadManager::IsRuning = true;
    sink = &lines_;
    NDebug::BindLogAll(&PlainHandler);
    NDebug::BindLogAll(&PlainHandler);
    // A lambda has no identity of its own to compare, so the callback returned by Add is what
    // Remove needs later.
    auto lambda = NDebug::LogHandle().Add([this](const std::string&) { lines_.push_back("lambda"); });
    NDebug::Log("one");
    NDebug::RemoveLogAll(&PlainHandler);
    NDebug::LogHandle().Remove(lambda);
    // An unknown handler, or one with the same code but no identity, removes nothing.
    NDebug::LogHandle().Remove(NDebug::LineHandler([](const std::string&) {}));
    NDebug::Log("two");
    // "three" arrives once, which shows that RemoveLogAll took one entry from the Error list too
    // and not just from Log.
    NDebug::LogError("three");
    EXPECT_THAT(lines_, ::testing::ElementsAre("plain [Log] one", "plain [Log] one", "lambda", "plain [Log] two",
                                               "plain [Error] three"));
}

TEST_F(NDebugTest, AThrowingSinkEndsTheMessageThereAndReachesTheCaller) {
    std::vector<std::string> seen;
    NDebug::LogHandle().Add([&](const std::string&) { seen.push_back("first"); });
    NDebug::LogHandle().Add([](const std::string&) { throw std::runtime_error("sink failed"); });
    NDebug::LogHandle().Add([&](const std::string&) { seen.push_back("after"); });
    NDebug::Output().Add([&](DateTime, LogType, const std::string&) { seen.push_back("output"); });
    // Line handlers run first, then the structured ones, then the engine console. The second line
    // handler throws, so all that follows it is skipped; the console would have received a copy,
    // as the service flag is off.
    EXPECT_THROW(NDebug::Log("x"), std::runtime_error);
    EXPECT_THAT(seen, ::testing::ElementsAre("first"));
    EXPECT_TRUE(console_.empty());
    // Other levels are untouched.
    NDebug::LogWarning("w");
    // No line handler is bound for Warning, so the structured handler alone adds an entry.
    EXPECT_THAT(seen, ::testing::ElementsAre("first", "output"));
}

class RecordingSink : public Net::Event::IDebug {
public:
    // The sink keeps a reference to the caller's vector, so that vector must live until the sink
    // is unbound or no longer written to.
    explicit RecordingSink(std::vector<std::string>& out, std::string name) : out_(out), name_(std::move(name)) {}
    void Output(DateTime, LogType log, const std::string& msg) override {
        out_.push_back(name_ + ":" + std::string(Net::Event::LogTypeName(log)) + ":" + msg);
    }

private:
    std::vector<std::string>& out_;
    std::string name_;
};

TEST_F(NDebugTest, BindDebugReplacesTheBoundSink) {
    std::vector<std::string> seen;
    auto first = std::make_shared<RecordingSink>(seen, "first");
    NDebug::BindDebug(first);
    NDebug::LogWarning("a");
    NDebug::BindDebug(std::make_shared<RecordingSink>(seen, "second"));
    NDebug::LogError("b");
    // Binding the second sink took the first one out of the output list; a plain add would leave 2
    // here and send "b" to both.
    EXPECT_EQ(NDebug::Output().Count(), 1u);
    NDebug::RemoveDebug();
    NDebug::RemoveDebug();  // nothing bound: nothing happens
    NDebug::Log("c");
    EXPECT_THAT(seen, ::testing::ElementsAre("first:Warning:a", "second:Error:b"));
    EXPECT_EQ(NDebug::Debug(), nullptr);
    EXPECT_EQ(NDebug::Output().Count(), 0u);
}

TEST_F(NDebugTest, ResetTimeIsTheWayToTheNextLocalMidnightRoundedUp) {
    struct Case {
        const char* zone;
        DateTime now;
        int32_t expected;
    };
    SetZone("UTC");
    // Each time is built while its own zone is set, because Local reads the zone at that moment.
    // The loop below sets the zone again for the same reason before it asks for the reset time.
    DateTime lateUtc = Local(2024, 5, 6, 23, 59, 59, 500);
    DateTime midnightUtc = Local(2024, 5, 6, 0, 0, 0);
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    DateTime springDay = Local(2024, 3, 31, 0, 0, 0);   // 23 hours long
    DateTime autumnDay = Local(2024, 10, 27, 0, 0, 0);  // 25 hours long
    const Case cases[] = {
        {"UTC", lateUtc, 500},
        {"UTC", midnightUtc, 86400000},
        {"UTC", midnightUtc + std::chrono::microseconds(1), 86400000},  // 86399999.999 ms rounds up
        {"CET-1CEST,M3.5.0,M10.5.0/3", springDay, 23 * 3600000},
        {"CET-1CEST,M3.5.0,M10.5.0/3", autumnDay, 25 * 3600000},
    };
    for (const Case& c : cases) {
        SetZone(c.zone);
        pinned = c.now;
        EXPECT_EQ(NDebug::GetResetTime(), c.expected) << c.zone << " " << NDebug::FormatTime(c.now);
    }
}

// File logging runs on the shared timer list, which nothing drives in this program: the test steps it.
TEST_F(NDebugTest, FileModeOpensADatedFileAndRollsItOverAtMidnight) {
    auto& timers = ThreadManager::Event();
    ThreadManager::IsRuning = true;
    // Two seconds before midnight, which gives the timer its first interval of 2000 ms.
    pinned = Local(2024, 5, 6, 23, 59, 58);
    NDebug::SetWriteFileMode(WriteLogMode::Error);
    int32_t id = NDebug::WriteFileModeID();
    // An id of 0 stands for no timer.
    ASSERT_NE(id, 0);
    auto timer = timers.GetEvent(id);
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->name, "CreateLogFile");
    EXPECT_EQ(timer->timeMax.load(), 2000u);
    auto first = TestHost::Streaming() / "Log" / "2024" / "05" / "20240506235958.txt";
    ASSERT_TRUE(std::filesystem::exists(first));

    NDebug::Log("not in an error file");
    NDebug::LogError("in the file");
    // The file and its timer stay, so the next line lands in the same file behind the error.
    NDebug::SetWriteFileMode(WriteLogMode::All);  // only the mode changes
    EXPECT_EQ(NDebug::WriteFileModeID(), id);
    NDebug::Log("now every level");
    EXPECT_EQ(TestHost::ReadFile(first),
              "[2024-05-06 23:59:58][Error] in the file\r\n[2024-05-06 23:59:58][Log] now every level\r\n");

    // One millisecond short of the 2000 ms, so the timer is not due yet. The wall clock has to be
    // moved before the last step, because the callback takes the new file's name and the next
    // interval from it.
    timers.UpdateEvent(1999);
    pinned = Local(2024, 5, 7, 0, 0, 0);
    timers.UpdateEvent(1);  // midnight: a new file, and the next run a whole day later
    auto second = TestHost::Streaming() / "Log" / "2024" / "05" / "20240507000000.txt";
    ASSERT_TRUE(std::filesystem::exists(second));
    EXPECT_EQ(timer->time.load(), timers.Time() + 86400000u);
    EXPECT_EQ(timer->timeMax.load(), 86400000u);
    NDebug::LogWarning("after midnight");
    EXPECT_EQ(TestHost::ReadFile(second), "[2024-05-07 00:00:00][Warning] after midnight\r\n");

    // None closes the file and only marks the timer as removed; the list drops it at its next
    // update, which a step of 0 ms is enough to trigger.
    NDebug::SetWriteFileMode(WriteLogMode::None);
    EXPECT_EQ(NDebug::WriteFileModeID(), 0);
    EXPECT_TRUE(timer->isRemove.load());
    NDebug::LogWarning("file closed");
    EXPECT_EQ(TestHost::ReadFile(second), "[2024-05-07 00:00:00][Warning] after midnight\r\n");
    timers.UpdateEvent(0);
    EXPECT_EQ(timers.GetEvent(id), nullptr);
}

TEST_F(NDebugTest, AFailedFirstOpenIsLoggedAndNoneStillRemovesTheOneTimer) {
    auto& timers = ThreadManager::Event();
    ThreadManager::IsRuning = true;
    BindAll();
    pinned = Local(2024, 6, 1, 10, 0, 0);
    // A folder where the file should be makes the open fail.
    std::filesystem::create_directories(TestHost::Streaming() / "Log" / "2024" / "06" / "20240601100000.txt");
    // The timer list is shared by the whole program, so the test compares with the count it found
    // rather than with a fixed number.
    int32_t before = timers.Count();
    NDebug::SetWriteFileMode(WriteLogMode::Error);
    // The failed open is itself logged as an error that names the path, and it reaches the
    // handlers bound above.
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_THAT(lines_[0], ::testing::HasSubstr("[Error] "));
    EXPECT_THAT(lines_[0], ::testing::HasSubstr("20240601100000.txt"));
    int32_t id = NDebug::WriteFileModeID();
    // The timer exists even though no file could be opened, so its id must be kept for None to
    // find it.
    EXPECT_NE(id, 0);
    NDebug::SetWriteFileMode(WriteLogMode::WarnAndError);
    EXPECT_EQ(NDebug::WriteFileModeID(), id);
    // Changing the mode after the failure reuses that timer; a second one would be left behind
    // when None removes the one it knows.
    EXPECT_EQ(timers.Count(), before + 1);
    NDebug::SetWriteFileMode(WriteLogMode::None);
    EXPECT_EQ(NDebug::WriteFileModeID(), 0);
    // The count returns to its old value once this update has swept the removed timer.
    timers.UpdateEvent(0);
    EXPECT_EQ(timers.Count(), before);
}

TestHost::Cleanup cleanup;

}  // namespace
