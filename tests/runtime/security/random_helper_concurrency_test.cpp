#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "runtime/security/random_helper.h"

using Net::System::RandomSafe;

// Each draw takes the lock on its own, so threads sharing one generator get exactly the values of the sequence,
// each once, whatever the interleaving.
TEST(RandomSafeConcurrency, SharedDrawsAreThoseOfTheSequence) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    RandomSafe shared(2024);
    std::vector<std::vector<int32_t>> seen(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i)
                    seen[t].push_back(shared.Next());
            });
        }
    }
    std::vector<int32_t> all;
    for (const auto& s : seen)
        all.insert(all.end(), s.begin(), s.end());
    RandomSafe alone(2024);
    std::vector<int32_t> expected;
    for (int i = 0; i < kThreads * kPerThread; ++i)
        expected.push_back(alone.Next());
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}
