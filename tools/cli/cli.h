#pragma once
// What the command-line programs share: option parsing with usage errors, the stop signals, the descriptor limit
// and the framework's error lines on stderr.
//
// Exit statuses: 0 success, 1 a gate or the run failed, 64 a usage error (bad arguments, a refused address or
// transport: nothing was sent).

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Tools {

inline constexpr int ExitOk = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 64;

// A bad argument; its text is printed before the usage.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arguments after the program name.
std::vector<std::string> Arguments(int argc, char** argv);

// Walks "--name value", "--name=value" and bare flags in order.
class OptionReader {
public:
    explicit OptionReader(std::span<const std::string> args) : args_(args) {}
    // Moves to the next option; false at the end. A word that is not an option is a UsageError.
    bool Next();
    const std::string& Name() const { return name_; }
    // The option's value: after "=" or the next word. UsageError when there is none.
    std::string Value();
    // A flag takes no value: UsageError when one came with "=".
    void Flag() const;
    // The value as a whole number within [min, max].
    std::int64_t Integer(std::int64_t min, std::int64_t max);
    // The value, one of `choices`.
    std::string Choice(std::initializer_list<std::string_view> choices);

private:
    std::span<const std::string> args_;
    std::size_t next_ = 0;
    std::string name_;
    std::string inlineValue_;
    bool hasInline_ = false;
};

// True when `host` (a name or dotted text) resolves to an address in 127.0.0.0/8. False when it does not resolve.
bool IsLoopbackHost(const std::string& host);

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts afterwards, so that they are
// taken only by Wait. Make it first in main, before any thread starts.
class StopSignals {
public:
    StopSignals();
    // Waits until `deadline` or a stop signal; true when a signal came (now or earlier).
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    bool Signalled() const { return signalled_; }

private:
    bool signalled_ = false;
};

// Raises the soft limit of open descriptors to the hard limit (many connections in one process).
void RaiseDescriptorLimit();

// Prints the framework's error lines on stderr, at most `perSecond` a second (the rest counted in one line), while
// it lives. It turns off the framework's echo of every message to stderr (client closes and the like, one line per
// client), which would drown them.
class ErrorLinesToStderr {
public:
    explicit ErrorLinesToStderr(int perSecond = 5);
    ~ErrorLinesToStderr();
    ErrorLinesToStderr(const ErrorLinesToStderr&) = delete;
    ErrorLinesToStderr& operator=(const ErrorLinesToStderr&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tools
