#pragma once
// NDebug: the framework's one logger. It formats nothing beyond a time stamp and a level tag and hands each
// message, on the thread that logged it and with no lock held, to the sinks the application bound:
//   - LogHandle, LogWarningHandle, LogErrorHandle: finished lines "[yyyy-MM-dd HH:mm:ss][Log] text" (local time);
//   - Output: time, level and text, through which the one bound IDebug sink (such as ConsoleDebug) is fed;
//   - the engine's log console, with the bare text, only while ThreadManager::IsRuning is false.
// Nothing on the logging path is caught: a sink that throws ends that message there and the exception reaches
// the code that logged. Sinks must be safe to call from several threads at once.
//
// Every function accepts a text, a "{0}" format with its arguments (fmt), or an exception (its what()):
//   NDebug::Log("ready");  NDebug::LogWarning("端口{0}被占用", port);  NDebug::LogError(e);
// A format held in a variable goes through fmt::runtime: NDebug::Log(fmt::runtime(text), args...). A text alone is
// never formatted, so braces in it stay as they are.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/handler_list.h"

namespace Net::Event {

using DateTime = std::chrono::system_clock::time_point;

// The level handed to structured sinks.
enum class LogType : int32_t { Log = 0, Warning = 1, Error = 2 };

// "Log", "Warning" or "Error".
std::string_view LogTypeName(LogType type);

// Which levels the log file receives: Log, Warn and Error their own level only, All every level, WarnAndError
// warnings and errors.
enum class WriteLogMode : int32_t { None = 0, Log = 1, Warn = 2, Error = 3, All = 4, WarnAndError = 5 };

// A structured sink.
class IDebug {
public:
    virtual ~IDebug() = default;
    virtual void Output(DateTime time, LogType log, const std::string& msg) = 0;
};

class NDebug {
public:
    using LineHandler = Callback<const std::string&>;
    using OutputHandler = Callback<DateTime, LogType, const std::string&>;

    // Gates: a level whose limit is 0 or less reaches no sink. LogOutputMax is stored only.
    static inline std::atomic<int32_t> LogMax{10000};
    static inline std::atomic<int32_t> LogErrorMax{10000};
    static inline std::atomic<int32_t> LogWarningMax{10000};
    static inline std::atomic<int32_t> LogOutputMax{300};

    static HandlerList<const std::string&>& LogHandle();
    static HandlerList<const std::string&>& LogWarningHandle();
    static HandlerList<const std::string&>& LogErrorHandle();
    static HandlerList<DateTime, LogType, const std::string&>& Output();

    static void Log(std::string_view message) { Write(LogType::Log, message); }
    static void LogWarning(std::string_view message) { Write(LogType::Warning, message); }
    static void LogError(std::string_view message) { Write(LogType::Error, message); }
    static void Log(const std::exception& e) { Write(LogType::Log, e.what()); }
    static void LogWarning(const std::exception& e) { Write(LogType::Warning, e.what()); }
    static void LogError(const std::exception& e) { Write(LogType::Error, e.what()); }
    template <class... A>
    requires(sizeof...(A) > 0) static void Log(fmt::format_string<A...> format, A&&... args) {
        Write(LogType::Log, fmt::format(format, std::forward<A>(args)...));
    }
    template <class... A>
    requires(sizeof...(A) > 0) static void LogWarning(fmt::format_string<A...> format, A&&... args) {
        Write(LogType::Warning, fmt::format(format, std::forward<A>(args)...));
    }
    template <class... A>
    requires(sizeof...(A) > 0) static void LogError(fmt::format_string<A...> format, A&&... args) {
        Write(LogType::Error, fmt::format(format, std::forward<A>(args)...));
    }
    // Logs at the given level.
    static void Write(LogType level, std::string_view message);

    // Adds each present handler to LogHandle, LogWarningHandle and LogErrorHandle in that order.
    static void BindLogAll(const LineHandler& log) { BindLogAll(log, log, log); }
    static void BindLogAll(const LineHandler& log, const LineHandler& warning, const LineHandler& error);
    // Removes each present handler from its list.
    static void RemoveLogAll(const LineHandler& log) { RemoveLogAll(log, log, log); }
    static void RemoveLogAll(const LineHandler& log, const LineHandler& warning, const LineHandler& error);

    // Binds the one structured sink (unbinding the previous one first); the logger keeps it alive while bound.
    static void BindDebug(std::shared_ptr<IDebug> debug);
    // Unbinds the structured sink, if any.
    static void RemoveDebug();
    // Binds a ConsoleDebug on standard output with the given collapse mode that keeps logOutputMax rows.
    static void BindConsoleLog(bool collapse = true, int32_t logOutputMax = 1000);
    static void RemoveConsoleLog() { RemoveDebug(); }
    static std::shared_ptr<IDebug> Debug();
    static void SetDebug(std::shared_ptr<IDebug> debug);

    // File logging. Setting a mode other than None while file logging is off opens a dated file
    // "<ConfigPath>/Log/<year>/<MM>/<yyyyMMddHHmmss>.txt" and registers the timer "CreateLogFile" on
    // ThreadManager::Event(), which opens a new file at every local midnight; None closes the file and removes
    // the timer; any other change only changes the mode. Each message of a level the mode selects is appended to
    // the file as its "[time][Level] text" line and "\r\n", in UTF-8, before any sink sees it.
    static WriteLogMode WriteFileMode();
    static void SetWriteFileMode(WriteLogMode value);
    // Opens a new dated log file (closing the one held) and re-arms the roll-over timer for the next midnight;
    // always true, so that it serves as the timer's callback. Failures are logged.
    static bool CreateLogFile();
    // Milliseconds from now to the next local midnight, rounded up.
    static int32_t GetResetTime();
    // The id of the roll-over timer; 0 while file logging is off.
    static int32_t WriteFileModeID();

    // time as "yyyy-MM-dd HH:mm:ss" in local time.
    static std::string FormatTime(DateTime time);
};

}  // namespace Net::Event
