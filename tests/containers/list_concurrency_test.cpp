// The lists' locked members from several threads: one thread adds while another drains; FastListSafe adds and
// removes against readers.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "containers/fast_list.h"
#include "containers/list_safe.h"

namespace Net::System {
namespace {

// A single consumer removes from the front in chunks while the producer appends, so joining the
// chunks must give back 0 to 9999 in order.
TEST(ListConcurrency, AddWhileDrainingDeliversEveryItemOnceInOrder) {
    constexpr int kItems = 10000;
    ListSafe<int> list;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i)
            list.Add(i);
        done = true;
    });
    std::vector<int> drained;
    for (;;) {
        // Read before Count: done is set after the last Add, so once it reads true every item is
        // already in the list and an empty list really is the end. Read the other way round, items
        // added in between could be left behind.
        bool finished = done.load();
        int count = list.Count();
        while (count > 0) {
            auto chunk = list.GetRemoveRange(0, 500);
            ASSERT_TRUE(chunk.has_value());
            drained.insert(drained.end(), chunk->begin(), chunk->end());
            // Only this thread removes, so the list holds at least count items here. A count of
            // 1200 takes three calls (1200, 700, 200), and the last may also pick up items added
            // meanwhile.
            count -= 500;
        }
        if (finished && list.Count() == 0) break;
    }
    producer.join();
    ASSERT_EQ(drained.size(), static_cast<size_t>(kItems));
    for (int i = 0; i < kItems; ++i)
        ASSERT_EQ(drained[static_cast<size_t>(i)], i);
}

TEST(ListConcurrency, FastListSafeWritersAndReaders) {
    constexpr int kWriters = 4;
    constexpr int kEach = 3000;
    FastListSafe<int> list;
    std::atomic<int> writersDone{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                list.Add(w * kEach + i);
                if (i % 3 == 0) list.Remove(w * kEach + i);
            }
            writersDone.fetch_add(1);
        });
    }
    threads.emplace_back([&] {
        while (writersDone.load() < kWriters) {
            int64_t sum = 0;
            for (int v : list)
                sum += v;  // the walker's steps lock
            for (int i = 0; i < list.Count(); ++i)
                sum += list.Item(i);
            list.ForEach([&](const int& v) { sum += v; });
            EXPECT_GE(sum, 0);
        }
    });
    for (auto& t : threads)
        t.join();
    // All values are distinct, so a Remove takes out only what its own thread added: 1000 of 3000
    // each, leaving 4 * 2000 = 8000.
    EXPECT_EQ(list.Count(), kWriters * (kEach - kEach / 3));
}

}  // namespace
}  // namespace Net::System
