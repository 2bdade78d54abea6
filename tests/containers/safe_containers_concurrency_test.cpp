// SafeDictionary and HashSetSafe lock every member that touches their storage, walks included: writers on
// several threads and readers alongside, clean under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "containers/fast_hash_set.h"
#include "containers/my_dictionary.h"

namespace Net::System {
namespace {

constexpr int kWriters = 4;
// Must stay even: writer w owns the keys from w * kEach up to (w + 1) * kEach - 1, so a key's
// parity matches that of its i, and the final checks rely on just the odd keys surviving.
constexpr int kEach = 2000;

TEST(SafeContainersConcurrency, SafeDictionaryWritersAndReaders) {
    SafeDictionary<int, std::string> d;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                int key = w * kEach + i;
                d.Add(key, std::to_string(key));
                if (i % 2 == 0) d.Remove(key);
            }
            done.fetch_add(1);
        });
    }
    threads.emplace_back([&] {
        while (done.load() < kWriters) {
            for (const auto& pair : d)
                EXPECT_EQ(pair.Value, std::to_string(pair.Key));
            std::string v;
            // Key 1 comes from writer 0 at i = 1 and is odd, so it is never removed: the lookup
            // fails until it is added and must give "1" from then on.
            if (d.TryGetValue(1, v)) {
                EXPECT_EQ(v, "1");
            }
            EXPECT_GE(d.Count(), 0);
            EXPECT_GE(d.Keys().Count(), 0);
        }
    });
    for (auto& t : threads)
        t.join();
    // Each writer removes its even i, leaving 1000 of 2000, so 4 * 2000 / 2 = 4000 odd keys
    // remain.
    EXPECT_EQ(d.Count(), kWriters * kEach / 2);
    for (int key = 1; key < kWriters * kEach; key += 2)
        ASSERT_TRUE(d.ContainsKey(key));
}

TEST(SafeContainersConcurrency, HashSetSafeWritersAndReaders) {
    HashSetSafe<int> set;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                set.Add(w * kEach + i);
                if (i % 2 == 0) set.Remove(w * kEach + i);
            }
            done.fetch_add(1);
        });
    }
    threads.emplace_back([&] {
        while (done.load() < kWriters) {
            int64_t sum = 0;
            for (int v : set)
                sum += v;
            // -1 lies outside the writers' keys, and this one reader takes it out again before its
            // next walk, so the sum never drops below 0 and the final count is unaffected.
            set.UnionWith(std::vector<int>{-1});
            set.ExceptWith(std::vector<int>{-1});
            EXPECT_GE(sum, 0);
        }
    });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(set.Count(), kWriters * kEach / 2);
}

}  // namespace
}  // namespace Net::System
