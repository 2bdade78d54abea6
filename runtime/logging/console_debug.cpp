/*
 * Writes each log message to a text console as a timed line whose level name is coloured, either
 * appended in order or collapsed so that a repeat redraws its earlier row. Output holds one mutex
 * for the whole message, because moving the cursor, changing colour and writing are separate
 * console calls that two threads must not interleave. The row bookkeeping relies on the console
 * counting line ends, which Output reads back after each collapsed message.
 */
#include "runtime/logging/console_debug.h"

#include <fmt/format.h>

#include <cstdio>

namespace Net::Event {
namespace {

ConsoleColor ColorOf(LogType log) {
    switch (log) {
        case LogType::Warning:
            return ConsoleColor::Yellow;
        case LogType::Error:
            return ConsoleColor::Red;
        default:
            return ConsoleColor::Green;
    }
}

void Out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void AnsiConsole::Write(std::string_view text) {
    Out(text);
    for (char c : text) {
        // Only "\n" moves the row, so the "\r\n" that ends a message counts once.
        if (c == '\n') ++row_;
    }
}

void AnsiConsole::SetForegroundColor(ConsoleColor color) {
    switch (color) {
        case ConsoleColor::Green:
            Out("\x1b[32m");
            break;
        case ConsoleColor::Yellow:
            Out("\x1b[33m");
            break;
        case ConsoleColor::Red:
            Out("\x1b[31m");
            break;
    }
}

void AnsiConsole::ResetColor() {
    Out("\x1b[0m");
}

void AnsiConsole::SetCursorPosition(int32_t column, int32_t row) {
    // ANSI positions start at 1 while rows and columns here start at 0: column 0, row 4 is sent as
    // "5;1".
    Out(fmt::format("\x1b[{};{}H", row + 1, column + 1));
    row_ = row;
}

void AnsiConsole::Clear() {
    Out("\x1b[2J\x1b[H");
    row_ = 0;
}

std::string LogEntity::ToString() const {
    return fmt::format("[{0}][{1}] {2}", NDebug::FormatTime(time), LogTypeName(log), msg);
}

ConsoleDebug::ConsoleDebug(bool collapse, std::shared_ptr<IConsole> console)
    : collapse(collapse), console_(console ? std::move(console) : std::make_shared<AnsiConsole>()) {}

// Stops before the closing bracket, since the caller continues with either "] " or "] (n) ".
void ConsoleDebug::WriteHead(DateTime time, LogType log) {
    console_->Write("[");
    console_->Write(NDebug::FormatTime(time));
    console_->Write("][");
    console_->SetForegroundColor(ColorOf(log));
    console_->Write(LogTypeName(log));
    console_->ResetColor();
}

void ConsoleDebug::Output(DateTime time, LogType log, const std::string& msg) {
    std::lock_guard lock(mutex_);
    if (!collapse) {
        WriteHead(time, log);
        console_->Write("] ");
        console_->Write(msg);
        console_->Write("\r\n");
        return;
    }
    if (dic.size() > static_cast<size_t>(count < 0 ? 0 : count)) {
        dic.clear();
        console_->Clear();
        cursorTop = 0;
    }
    // No level name is a prefix of another, so level plus text is a unique key, and equal texts at
    // two levels keep separate rows.
    std::string key = std::string(LogTypeName(log)) + msg;
    auto [it, added] = dic.try_emplace(std::move(key));
    LogEntity& entity = it->second;
    if (added) {
        entity.row = -1;
        entity.time = time;
        entity.log = log;
        entity.msg = msg;
    }
    entity.count++;
    if (entity.row == -1) entity.row = cursorTop;
    console_->SetCursorPosition(0, entity.row);
    WriteHead(time, log);
    if (entity.count >= 2) {
        console_->Write(fmt::format("] ({0}) {1}\r\n", entity.count, msg));
    } else {
        console_->Write("] ");
        console_->Write(msg);
        console_->Write("\r\n");
    }
    int32_t row = console_->CursorTop();
    // Redrawing an upper row must not pull the free row back: with rows 0 and 1 used, a repeat on
    // row 0 ends at row 1 and cursorTop stays 2.
    if (row > cursorTop) cursorTop = row;
}

}  // namespace Net::Event
