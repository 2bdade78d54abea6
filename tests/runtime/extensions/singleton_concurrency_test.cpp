/*
 * Starts eight threads that race for the first use of a singleton and checks that one object was
 * built and seen by them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "runtime/extensions/singleton.h"

namespace {
std::atomic<int> constructed{0};
class Service : public Net::Common::Singleton<Service> {
public:
    Service() { constructed.fetch_add(1); }
};
}  // namespace

TEST(SingletonConcurrency, RacingFirstUsesMakeOneInstance) {
    std::vector<const Service*> seen(8);
    {
        // The jthread destructors join at the closing brace, so seen is complete before it is
        // read.
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&seen, i] { seen[i] = &Service::Instance(); });
        }
    }
    EXPECT_EQ(std::set<const Service*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(constructed.load(), 1);
}
