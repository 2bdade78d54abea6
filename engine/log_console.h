#pragma once
// The engine's log console: three levels, an optional echo to standard error, and listeners that receive every
// message on the thread that logged it (in the order they were added).

#include <functional>
#include <string>
#include <string_view>

namespace Engine {

enum class LogType { Log = 0, Warning = 1, Error = 2 };

class LogConsole {
public:
    using Listener = std::function<void(LogType type, const std::string& message)>;

    static void Log(std::string_view message) { Write(LogType::Log, message); }
    static void LogWarning(std::string_view message) { Write(LogType::Warning, message); }
    static void LogError(std::string_view message) { Write(LogType::Error, message); }
    static void Write(LogType type, std::string_view message);

    // Adds a listener for every message; returns the id that removes it. A listener that throws is skipped for
    // that message: the console never fails the code that logged.
    static int AddListener(Listener listener);
    static void RemoveListener(int id);

    // Whether messages are also written to standard error (on by default), as "message", "Warning: message" or
    // "Error: message".
    static void SetEcho(bool echo);
    static bool Echo();
};

}  // namespace Engine
