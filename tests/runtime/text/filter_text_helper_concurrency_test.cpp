/*
 * Three threads filter text while the main thread adds 2000 words to the shared list, and a word
 * added before they start must be found at every attempt.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/text/filter_text_helper.h"

using Net::Helper::FilterTextHelper;

TEST(FilterTextHelperConcurrency, WordsMayBeAddedWhileOthersFilter) {
    FilterTextHelper::AddText("qq");
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                int32_t len = 0;
                // Only the first five characters are compared, because masking of w1 and w2
                // depends on how many words have been added so far.
                if (FilterTextHelper::FilterText("xqxqx w1 w2", 0, len).substr(0, 5) != "x*x*x") ++misses;
                if (!FilterTextHelper::ContainsFilterText("q q")) ++misses;
            }
        });
    }
    for (int i = 0; i < 2000; ++i)
        FilterTextHelper::AddText("w" + std::to_string(i));
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_TRUE(FilterTextHelper::ContainsFilterText("w1999"));
}
