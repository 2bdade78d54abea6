// The colour console sink on a grid console that records what was drawn where.

#include "runtime/logging/console_debug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

using Net::Event::ConsoleColor;
using Net::Event::ConsoleDebug;
using Net::Event::DateTime;
using Net::Event::LogType;

// Rows of text; colours show as "{green}", "{yellow}", "{red}" and "{reset}" in the row.
class GridConsole : public Net::Event::IConsole {
public:
    // A newline moves down without returning to column 0. Text after a bare '\n' starts further
    // right, but the skipped cells are empty strings and vanish when the row is joined, so rows
    // looks the same.
    void Write(std::string_view text) override {
        for (char c : text) {
            if (c == '\r') {
                column_ = 0;
            } else if (c == '\n') {
                ++row_;
            } else {
                Put(std::string(1, c));
            }
        }
    }
    void SetForegroundColor(ConsoleColor color) override {
        Put(color == ConsoleColor::Green ? "{green}" : color == ConsoleColor::Yellow ? "{yellow}" : "{red}");
    }
    void ResetColor() override { Put("{reset}"); }
    // Counts explicit moves only; the cursor steps made by Write leave moves alone, which lets a
    // test prove that a sink just appended.
    void SetCursorPosition(int32_t column, int32_t row) override {
        ++moves;
        column_ = column;
        row_ = row;
    }
    int32_t CursorTop() override { return row_; }
    void Clear() override {
        ++clears;
        rows.clear();
        column_ = 0;
        row_ = 0;
    }

    std::vector<std::string> rows;
    int moves = 0;
    int clears = 0;

private:
    // Overwrites from the cursor on; a marker counts as one column so rewrites line up.
    void Put(const std::string& cell) {
        // Rows and cells grow to reach the cursor, since it may be placed anywhere. Cells past the
        // new text are kept, as on a real console: "one" written over "three" reads "oneee", so a
        // sink that leaves a stale tail shows up in rows.
        if (rows.size() <= static_cast<size_t>(row_)) rows.resize(row_ + 1);
        auto& cells = cells_[row_];
        if (cells.size() <= static_cast<size_t>(column_)) cells.resize(column_ + 1);
        cells[column_++] = cell;
        std::string text;
        for (const auto& c : cells)
            text += c;
        rows[row_] = text;
    }
    std::map<int, std::vector<std::string>> cells_;
    int32_t column_ = 0;
    int32_t row_ = 0;
};

class ConsoleDebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected rows hold local times, so the zone is fixed; tzset makes the C library take
        // up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // 30 times 365 days after the epoch falls seven leap days short of 2000-01-01, hence
    // 1999-12-25 in the expected rows.
    DateTime At(int second) { return DateTime{} + std::chrono::hours(24 * 365 * 30) + std::chrono::seconds(second); }
    std::shared_ptr<GridConsole> grid_ = std::make_shared<GridConsole>();
};

TEST_F(ConsoleDebugTest, WithoutCollapseEveryMessageAddsARowAndTheCursorIsNeverMoved) {
    ConsoleDebug sink(false, grid_);
    sink.Output(At(1), LogType::Log, "one");
    sink.Output(At(2), LogType::Warning, "two");
    sink.Output(At(2), LogType::Warning, "two");
    sink.Output(At(3), LogType::Error, "three");
    EXPECT_THAT(grid_->rows, ::testing::ElementsAre("[1999-12-25 00:00:01][{green}Log{reset}] one",
                                                    "[1999-12-25 00:00:02][{yellow}Warning{reset}] two",
                                                    "[1999-12-25 00:00:02][{yellow}Warning{reset}] two",
                                                    "[1999-12-25 00:00:03][{red}Error{reset}] three"));
    EXPECT_EQ(grid_->moves, 0);
    EXPECT_EQ(grid_->clears, 0);
}

TEST_F(ConsoleDebugTest, WithCollapseARepeatRewritesItsFirstRowWithItsCount) {
    ConsoleDebug sink(true, grid_);
    sink.Output(At(1), LogType::Warning, "same");
    sink.Output(At(2), LogType::Log, "other");
    // The repeat goes back to row 0 and then the cursor has to return below "other", or the Error
    // line would overwrite an earlier row.
    sink.Output(At(3), LogType::Warning, "same");
    sink.Output(At(4), LogType::Warning, "same");
    sink.Output(At(5), LogType::Error, "same");  // another level is another row
    EXPECT_THAT(grid_->rows, ::testing::ElementsAre("[1999-12-25 00:00:04][{yellow}Warning{reset}] (3) same",
                                                    "[1999-12-25 00:00:02][{green}Log{reset}] other",
                                                    "[1999-12-25 00:00:05][{red}Error{reset}] same"));
    // Rows 0 to 2 are taken, so 3 is the next free row.
    EXPECT_EQ(sink.cursorTop, 3);
    // The key is the level name joined to the message, which keeps the Error "same" apart from the
    // Warning one.
    EXPECT_EQ(sink.dic.at("Warningsame").count, 3);
    EXPECT_EQ(sink.dic.at("Warningsame").row, 0);
    // The entry keeps the time of the first message, 00:00:01, while the row on screen shows the
    // latest, 00:00:04.
    EXPECT_EQ(sink.dic.at("Warningsame").ToString(), "[1999-12-25 00:00:01][Warning] same");
}

TEST_F(ConsoleDebugTest, TheCallAfterCountPlusOneDistinctMessagesClearsAndStartsAtRowZero) {
    ConsoleDebug sink(true, grid_);
    // The numbers below rest on this limit: 1001 is one more than count.
    ASSERT_EQ(sink.count, 1000);
    for (int i = 0; i < 1001; ++i)
        sink.Output(At(0), LogType::Log, "m" + std::to_string(i));
    EXPECT_EQ(grid_->clears, 0);
    EXPECT_EQ(sink.cursorTop, 1001);
    // The 1001 messages filled rows 0 to 1000 without a clear. This call clears before it looks
    // for a repeat, so "m0", though seen before, is drawn as new in row 0 and without a count.
    sink.Output(At(7), LogType::Log, "m0");
    EXPECT_EQ(grid_->clears, 1);
    EXPECT_EQ(sink.dic.size(), 1u);
    EXPECT_EQ(sink.cursorTop, 1);
    EXPECT_THAT(grid_->rows, ::testing::ElementsAre("[1999-12-25 00:00:07][{green}Log{reset}] m0"));
}

TEST(BindConsoleLogTest, BindsAConsoleSinkWithTheGivenRowLimit) {
    Net::Event::NDebug::BindConsoleLog(false, 5);
    auto bound = std::dynamic_pointer_cast<ConsoleDebug>(Net::Event::NDebug::Debug());
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->count, 5);
    EXPECT_FALSE(bound->collapse);
    // The bound sink is global state, so it is removed again before other tests run.
    Net::Event::NDebug::RemoveConsoleLog();
    EXPECT_EQ(Net::Event::NDebug::Debug(), nullptr);
}

}  // namespace
