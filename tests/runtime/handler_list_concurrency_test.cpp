// HandlerList raised on some threads while others add and remove handlers: every raise sees a whole list, and
// nothing races (run under ThreadSanitizer).

#include "runtime/handler_list.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Net::Event::Callback;
using Net::Event::HandlerList;

TEST(HandlerListConcurrency, RaisingWhileOthersAddAndRemove) {
    HandlerList<int> list;
    std::atomic<int64_t> sum{0};
    // This handler stays for the whole test, so the count cannot fall below 1 and each Invoke(1)
    // adds 1 to the sum, whatever the writers do.
    const Callback<int> permanent = list.Add([&sum](int v) { sum.fetch_add(v, std::memory_order_relaxed); });
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&] {
            for (int i = 0; i < 2000 && !stop.load(); ++i) {
                const Callback<int> h = list.Add([](int) {});
                list.Remove(h);
            }
        });
    }
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                list.Invoke(1);
                // A fatal assertion returns from this lambda only, so a failure ends one reader
                // and the joins below still run.
                ASSERT_GE(list.Count(), 1u);
            }
        });
    }
    for (auto& t : readers)
        t.join();
    // The readers are done, so writers still looping can leave early.
    stop = true;
    for (auto& t : writers)
        t.join();
    // Two readers raise 5000 times each; a skipped or doubled call would miss 10000.
    EXPECT_EQ(sum.load(), 2 * 5000);
    EXPECT_EQ(list.Count(), 1u);
}

}  // namespace
