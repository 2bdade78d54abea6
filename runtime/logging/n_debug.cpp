/*
 * Routes every message through NDebug::Write, which checks the level's limit, appends to the log
 * file, then calls the line handlers, the structured handlers and, in some states, the engine
 * console. All of it shares one State object, whose three mutexes guard separate things: the bound
 * sink, the file descriptor and changes of the file mode. File logging is a descriptor plus a
 * timer: SetWriteFileMode starts and stops both, and CreateLogFile swaps the descriptor and sets
 * the timer's next interval. Since CreateLogFile logs its own failures through the same path, it
 * must not hold fileMutex at that point.
 */
#include "runtime/logging/n_debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/clock.h"
#include "engine/log_console.h"
#include "runtime/storage/config.h"
#include "runtime/logging/console_debug.h"
#include "runtime/threading/thread_manager.h"

namespace Net::Event {
namespace {

struct State {
    HandlerList<const std::string&> logHandle;
    HandlerList<const std::string&> logWarningHandle;
    HandlerList<const std::string&> logErrorHandle;
    HandlerList<DateTime, LogType, const std::string&> output;

    // Guards debug and debugHandler, which change together when a sink is bound or unbound.
    std::mutex debugMutex;
    std::shared_ptr<IDebug> debug;
    // Kept so that unbinding can hand Output the same handler that was added.
    NDebug::OutputHandler debugHandler;

    // The log file: fileMutex guards fd against the roll-over swapping it while a message is written.
    std::mutex fileMutex;
    // -1 while no file is open; WriteFileLine then drops the line.
    int fd = -1;
    // Atomic so that logging threads can test the mode without taking modeMutex.
    std::atomic<WriteLogMode> writeFileMode{WriteLogMode::None};
    std::atomic<int32_t> writeFileModeID{0};
    std::mutex modeMutex;  // serialises SetWriteFileMode
};

// Immortal: any thread may log while the process exits.
State& GetState() {
    // Initialisation of a function-local static runs once, even when several threads log for the
    // first time together.
    static State& state = *new State;
    return state;
}

bool FileTakes(WriteLogMode mode, LogType level) {
    switch (mode) {
        case WriteLogMode::Log:
            return level == LogType::Log;
        case WriteLogMode::Warn:
            return level == LogType::Warning;
        case WriteLogMode::Error:
            return level == LogType::Error;
        case WriteLogMode::All:
            return true;
        case WriteLogMode::WarnAndError:
            return level != LogType::Log;
        default:
            return false;
    }
}

std::string Line(LogType level, std::string_view message) {
    switch (level) {
        case LogType::Warning:
            return fmt::format("[{0}][Warning] {1}", NDebug::FormatTime(Engine::Clock::Now()), message);
        case LogType::Error:
            return fmt::format("[{0}][Error] {1}", NDebug::FormatTime(Engine::Clock::Now()), message);
        default:
            return fmt::format("[{0}][Log] {1}", NDebug::FormatTime(Engine::Clock::Now()), message);
    }
}

// A failed write is dropped silently: reporting it would log, and so write, again.
void WriteFileLine(State& state, LogType level, std::string_view message) {
    // Tested before the line is formatted, so a level the file does not take costs neither the
    // formatting nor the lock.
    if (!FileTakes(state.writeFileMode.load(std::memory_order_acquire), level)) return;
    std::string line = Line(level, message);
    line += "\r\n";
    std::lock_guard lock(state.fileMutex);
    if (state.fd < 0) return;
    const char* data = line.data();
    size_t left = line.size();
    // write may accept only part of the data, so the loop goes on from the first unwritten byte.
    // The lock is held throughout, which keeps the pieces of one line together.
    while (left > 0) {
        ssize_t written = ::write(state.fd, data, left);
        if (written < 0) {
            // A signal interrupted the call before anything was written; the same bytes are tried
            // again.
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

std::tm LocalTime(DateTime time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // Half a second before 1970 may convert to second 0, which lies after the instant, so it is
    // lowered to -1.
    if (std::chrono::system_clock::from_time_t(seconds) > time) --seconds;  // floor for instants before 1970
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

std::string TwoDigits(int value) {
    return fmt::format("{0:02}", value);
}

}  // namespace

std::string_view LogTypeName(LogType type) {
    switch (type) {
        case LogType::Log:
            return "Log";
        case LogType::Warning:
            return "Warning";
        case LogType::Error:
            return "Error";
    }
    // Reached only by a value outside the enum, which is then named like an ordinary message.
    return "Log";
}

HandlerList<const std::string&>& NDebug::LogHandle() {
    return GetState().logHandle;
}
HandlerList<const std::string&>& NDebug::LogWarningHandle() {
    return GetState().logWarningHandle;
}
HandlerList<const std::string&>& NDebug::LogErrorHandle() {
    return GetState().logErrorHandle;
}
HandlerList<DateTime, LogType, const std::string&>& NDebug::Output() {
    return GetState().output;
}

void NDebug::Write(LogType level, std::string_view message) {
    State& state = GetState();
    HandlerList<const std::string&>* lines;
    int32_t limit;
    switch (level) {
        case LogType::Warning:
            limit = LogWarningMax.load(std::memory_order_relaxed);
            lines = &state.logWarningHandle;
            break;
        case LogType::Error:
            limit = LogErrorMax.load(std::memory_order_relaxed);
            lines = &state.logErrorHandle;
            break;
        default:
            // A value outside the enum is turned into Log here, so the file filter and the
            // handlers below see a known level.
            level = LogType::Log;
            limit = LogMax.load(std::memory_order_relaxed);
            lines = &state.logHandle;
            break;
    }
    // The backlog behind each gate is never filled, so only a limit of 0 or less holds a message back.
    if (limit <= 0) return;
    WriteFileLine(state, level, message);
    // The handlers take a std::string reference, so the view is copied once and shared by all of
    // them.
    std::string text(message);
    // Iterating a snapshot lets the loop run without depending on later changes to the list.
    auto lineHandlers = lines->Snapshot();
    if (!lineHandlers->empty()) {
        // Built only when someone listens. It reads the clock again, so its stamp can be later
        // than the one in the file.
        std::string line = Line(level, text);
        for (const auto& handler : *lineHandlers)
            handler(line);
    }
    auto outputHandlers = state.output.Snapshot();
    if (!outputHandlers->empty()) {
        // Read once, so that each structured handler gets the same time for this message.
        DateTime now = Engine::Clock::Now();
        for (const auto& handler : *outputHandlers)
            handler(now, level, text);
    }
    if (!Net::System::ThreadManager::IsRuning.load(std::memory_order_acquire)) {
        Engine::LogConsole::Write(level == LogType::Warning ? Engine::LogType::Warning
                                  : level == LogType::Error ? Engine::LogType::Error
                                                            : Engine::LogType::Log,
                                  text);
    }
}

// The three lists are independent: one handler passed for all three is added once to each, and an
// empty one is skipped.
void NDebug::BindLogAll(const LineHandler& log, const LineHandler& warning, const LineHandler& error) {
    if (log) LogHandle().Add(log);
    if (warning) LogWarningHandle().Add(warning);
    if (error) LogErrorHandle().Add(error);
}

void NDebug::RemoveLogAll(const LineHandler& log, const LineHandler& warning, const LineHandler& error) {
    if (log) LogHandle().Remove(log);
    if (warning) LogWarningHandle().Remove(warning);
    if (error) LogErrorHandle().Remove(error);
}

void NDebug::BindDebug(std::shared_ptr<IDebug> debug) {
    State& state = GetState();
    // Held from the removal to the addition, so two threads binding at once cannot both leave a
    // handler in Output.
    std::lock_guard lock(state.debugMutex);
    if (state.debug) {
        state.output.Remove(state.debugHandler);
        state.debug = nullptr;
        state.debugHandler = {};
    }
    // Binding null therefore only unbinds the previous sink.
    if (!debug) return;
    // Taken before debug is moved from below; the address goes into the key of the handler.
    IDebug* raw = debug.get();
    // The handler holds the sink, so a logger still calling it after RemoveDebug never meets a freed sink.
    state.debugHandler =
        OutputHandler([debug](DateTime time, LogType log, const std::string& msg) { debug->Output(time, log, msg); },
                      CallbackKey::For(raw, 0x44454255u));
    state.debug = std::move(debug);
    state.output.Add(state.debugHandler);
}

void NDebug::RemoveDebug() {
    State& state = GetState();
    std::lock_guard lock(state.debugMutex);
    if (!state.debug) return;
    state.output.Remove(state.debugHandler);
    state.debug = nullptr;
    state.debugHandler = {};
}

void NDebug::BindConsoleLog(bool collapse, int32_t logOutputMax) {
    auto console = std::make_shared<ConsoleDebug>(collapse);
    // Set before binding, because other threads may log into the sink as soon as it is in Output.
    console->count = logOutputMax;
    BindDebug(std::move(console));
}

std::shared_ptr<IDebug> NDebug::Debug() {
    State& state = GetState();
    std::lock_guard lock(state.debugMutex);
    return state.debug;
}

void NDebug::SetDebug(std::shared_ptr<IDebug> debug) {
    State& state = GetState();
    std::lock_guard lock(state.debugMutex);
    state.debug = std::move(debug);
}

WriteLogMode NDebug::WriteFileMode() {
    return GetState().writeFileMode.load(std::memory_order_acquire);
}

int32_t NDebug::WriteFileModeID() {
    return GetState().writeFileModeID.load(std::memory_order_acquire);
}

// File logging counts as on while the roll-over timer is registered: a first open that failed still leaves the
// timer to retry at midnight, and None then removes that one timer.
void NDebug::SetWriteFileMode(WriteLogMode value) {
    State& state = GetState();
    std::lock_guard lock(state.modeMutex);
    // Stored before the file is opened, so the new selection already applies to the first message
    // after that.
    state.writeFileMode.store(value, std::memory_order_release);
    int32_t id = state.writeFileModeID.load(std::memory_order_acquire);
    // The id tells whether file logging runs. With id 0, Log opens a file and registers the timer;
    // with a timer present, Error merely changes the filter, and None takes the other branch to
    // shut down.
    if (id == 0 && value != WriteLogMode::None) {
        // The id is still 0 here, so this call opens the file without touching a timer; the next
        // line registers one.
        CreateLogFile();
        id = Net::System::ThreadManager::Invoke("CreateLogFile", GetResetTime(), &NDebug::CreateLogFile);
        state.writeFileModeID.store(id, std::memory_order_release);
    } else if (id != 0 && value == WriteLogMode::None) {
        {
            // Closing under fileMutex keeps a writer from using a descriptor number the system may
            // already have given to another file.
            std::lock_guard fileLock(state.fileMutex);
            if (state.fd >= 0) ::close(state.fd);
            state.fd = -1;
        }
        Net::System::ThreadManager::Event().RemoveEvent(id);
        state.writeFileModeID.store(0, std::memory_order_release);
    }
}

bool NDebug::CreateLogFile() {
    State& state = GetState();
    std::tm now = LocalTime(Engine::Clock::Now());
    try {
        // tm_year counts from 1900 and tm_mon from 0, so March 2024 gives "/Log/2024/03/".
        std::string folder = Net::Config::Config::ConfigPath() +
                             fmt::format("/Log/{0}/{1}/", now.tm_year + 1900, TwoDigits(now.tm_mon + 1));
        // Collapse the doubled separator a trailing "/" of the folder leaves.
        for (size_t at; (at = folder.find("//")) != std::string::npos;)
            folder.erase(at, 1);
        std::filesystem::create_directories(folder);
        // 5 March 2024, 07:08:09 becomes "20240305070809.txt", so names sort by time.
        std::string path = folder + fmt::format("{0}{1}{2}{3}{4}{5}.txt", now.tm_year + 1900, TwoDigits(now.tm_mon + 1),
                                                TwoDigits(now.tm_mday), TwoDigits(now.tm_hour), TwoDigits(now.tm_min),
                                                TwoDigits(now.tm_sec));
        // Taken only after the folders exist, so threads that log do not wait for the directory
        // work.
        std::lock_guard lock(state.fileMutex);
        if (state.fd >= 0) ::close(state.fd);
        // Cleared before the open, so a failure leaves "no file" instead of a closed descriptor
        // number.
        state.fd = -1;
        // O_APPEND keeps earlier lines when a second call within the same second reaches the same
        // name; O_CLOEXEC keeps the descriptor out of programs started by exec.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
        state.fd = fd;
    } catch (const std::exception& e) {
        // The throw has already released fileMutex, which is not recursive. LogError goes through
        // WriteFileLine and would block on it otherwise.
        LogError(e);
    }
    int32_t id = state.writeFileModeID.load(std::memory_order_acquire);
    auto& timers = Net::System::ThreadManager::Event();
    // The interval is computed anew each time because a local day can last 23 or 25 hours when
    // daylight saving changes.
    if (id != 0 && timers.GetEvent(id)) timers.ResetTimeInterval(id, static_cast<uint64_t>(GetResetTime()));
    return true;
}

int32_t NDebug::GetResetTime() {
    DateTime now = Engine::Clock::Now();
    std::tm midnight = LocalTime(now);
    // May give day 32 or the like; mktime normalises it into the next month or year.
    midnight.tm_mday += 1;
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    // Lets mktime decide whether daylight saving applies at that midnight, which may differ from
    // now.
    midnight.tm_isdst = -1;
    std::time_t next = std::mktime(&midnight);
    auto left = std::chrono::system_clock::from_time_t(next) - now;
    // Rounding up keeps the timer from firing just before midnight. At 23:59:30 the result is
    // 30000, and even a 25-hour day, 90000000, fits in int32_t.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (ms < 0) ms = 0;
    return static_cast<int32_t>(ms);
}

std::string NDebug::FormatTime(DateTime time) {
    std::tm local = LocalTime(time);
    return fmt::format("{0}-{1}-{2} {3}:{4}:{5}", local.tm_year + 1900, TwoDigits(local.tm_mon + 1),
                       TwoDigits(local.tm_mday), TwoDigits(local.tm_hour), TwoDigits(local.tm_min),
                       TwoDigits(local.tm_sec));
}

}  // namespace Net::Event
