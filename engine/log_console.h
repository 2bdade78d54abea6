#pragma once
// The engine's log console: three levels, an optional echo to standard error, listeners that receive every
// message on the thread that logged it (in the order they were added), and main-thread listeners, the engine's
// message callback. Any thread may log.
//
// A main-thread listener receives a message logged on the main thread at once, and one logged on any other thread
// at the start of the next frame (the frame's first work, before any component runs), in the order logged. At most
// kMaxQueuedMessages wait for a frame; further ones are dropped and counted, and the next delivery begins with a
// warning that says how many were lost.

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

    static constexpr int kMaxQueuedMessages = 10000;
    // Adds a main-thread listener; returns the id that removes it (RemoveListener).
    static int AddMainThreadListener(Listener listener);
    // Hands the messages queued by other threads to the main-thread listeners. The frame calls it first.
    static void DeliverQueued();
    // Removes every listener and queued message (a shutdown); the echo setting stays.
    static void Reset();
};

}  // namespace Engine
