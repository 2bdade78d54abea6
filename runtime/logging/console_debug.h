#pragma once
// ConsoleDebug: the colour console sink. Each message is one row "[yyyy-MM-dd HH:mm:ss][Level] text", the level's
// name in green (Log), yellow (Warning) or red (Error). With collapse, a repeated message rewrites its first row
// with its number of occurrences, "[time][Level] (3) text", and new messages go to the first free row; once more
// than `count` distinct messages are kept, the console is cleared and starts again at row 0. Calls into one
// ConsoleDebug are serialised.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/logging/n_debug.h"

namespace Net::Event {

enum class ConsoleColor { Green, Yellow, Red };

// The text console the sink draws on: rows from 0 at the top.
class IConsole {
public:
    virtual ~IConsole() = default;
    virtual void Write(std::string_view text) = 0;
    virtual void SetForegroundColor(ConsoleColor color) = 0;
    virtual void ResetColor() = 0;
    virtual void SetCursorPosition(int32_t column, int32_t row) = 0;
    virtual int32_t CursorTop() = 0;
    virtual void Clear() = 0;
};

// Standard output through ANSI escape sequences; the cursor row is tracked by counting the line ends written.
class AnsiConsole : public IConsole {
public:
    void Write(std::string_view text) override;
    void SetForegroundColor(ConsoleColor color) override;
    void ResetColor() override;
    void SetCursorPosition(int32_t column, int32_t row) override;
    int32_t CursorTop() override { return row_; }
    void Clear() override;

private:
    int32_t row_ = 0;
};

// One collapsed console row.
class LogEntity {
public:
    int32_t count = 0;  // occurrences so far
    int32_t row = -1;   // console row; -1 until placed
    DateTime time{};
    LogType log = LogType::Log;
    std::string msg;

    // "[yyyy-MM-dd HH:mm:ss][Level] msg"
    std::string ToString() const;
};

class ConsoleDebug : public IDebug {
public:
    // Draws on console, or on standard output when none is given.
    explicit ConsoleDebug(bool collapse, std::shared_ptr<IConsole> console = nullptr);

    void Output(DateTime time, LogType log, const std::string& msg) override;

    std::unordered_map<std::string, LogEntity> dic;  // one entry per level and message, when collapsing
    int32_t count = 1000;                            // most entries kept before the console is cleared
    int32_t cursorTop = 0;                           // first free console row
    bool collapse = false;

private:
    void WriteHead(DateTime time, LogType log);

    std::mutex mutex_;
    std::shared_ptr<IConsole> console_;
};

}  // namespace Net::Event
