// Many producers and consumers on one QueueSafe, with snapshot readers alongside: no item lost or duplicated,
// each producer's items in order, snapshots exactly contiguous, and unlinked segments released.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "containers/queue_safe.h"

namespace Net::System {
namespace {

struct Item {
    int32_t producer = -1;
    int32_t seq = -1;
    std::shared_ptr<int> token;  // gives every copy, move and reset a destructor to run
};

constexpr int kProducers = 4;
constexpr int kConsumers = 3;
constexpr int kPerProducer = 20000;

// In a snapshot, the items of one producer are a run of consecutive sequence numbers: the snapshot is one
// stretch of the queue, and the queue holds each producer's items in order.
::testing::AssertionResult Contiguous(const std::vector<Item>& items) {
    std::vector<int32_t> next(kProducers, -1);
    for (const Item& item : items) {
        if (item.producer < 0 || item.producer >= kProducers || !item.token) {
            return ::testing::AssertionFailure() << "empty or foreign item in a snapshot";
        }
        int32_t& n = next[static_cast<size_t>(item.producer)];
        if (n != -1 && item.seq != n) {
            return ::testing::AssertionFailure()
                   << "producer " << item.producer << ": expected " << n << ", got " << item.seq;
        }
        n = item.seq + 1;
    }
    return ::testing::AssertionSuccess();
}

TEST(QueueSafeConcurrency, ProducersConsumersAndSnapshots) {
    QueueSafe<Item> queue;
    auto token = std::make_shared<int>(42);
    std::atomic<int> producersDone{0};
    std::atomic<bool> snapshotsFailed{false};
    std::atomic<int64_t> maxRetired{0};
    std::vector<std::vector<uint8_t>> seen(kConsumers, std::vector<uint8_t>(kProducers * kPerProducer, 0));
    std::vector<int> orderFaults(kConsumers, 0);

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                queue.Enqueue(Item{p, i, token});
            producersDone.fetch_add(1);
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            std::vector<int32_t> last(kProducers, -1);
            Item item;
            for (;;) {
                if (queue.TryDequeue(item)) {
                    if (item.seq <= last[static_cast<size_t>(item.producer)]) ++orderFaults[static_cast<size_t>(c)];
                    last[static_cast<size_t>(item.producer)] = item.seq;
                    ++seen[static_cast<size_t>(c)][static_cast<size_t>(item.producer * kPerProducer + item.seq)];
                } else if (producersDone.load() == kProducers && queue.IsEmpty()) {
                    break;
                }
            }
        });
    }
    threads.emplace_back([&] {
        while (producersDone.load() < kProducers) {
            std::vector<Item> copy = queue.ToArray();
            if (!Contiguous(copy)) snapshotsFailed = true;

            std::vector<Item> walked;
            for (auto e = queue.GetEnumerator(); e.MoveNext();)
                walked.push_back(e.Current());
            if (!Contiguous(walked)) snapshotsFailed = true;

            int32_t count = queue.Count();
            if (count < 0 || count > kProducers * kPerProducer) snapshotsFailed = true;
            Item head;
            if (queue.TryPeek(head) && !head.token) snapshotsFailed = true;
            maxRetired = std::max(maxRetired.load(), queue.RetiredSegmentCount());
        }
    });
    for (auto& t : threads)
        t.join();

    EXPECT_FALSE(snapshotsFailed.load());
    for (int c = 0; c < kConsumers; ++c)
        EXPECT_EQ(orderFaults[static_cast<size_t>(c)], 0) << "consumer " << c;
    int lost = 0, duplicated = 0;
    for (int i = 0; i < kProducers * kPerProducer; ++i) {
        int n = 0;
        for (int c = 0; c < kConsumers; ++c)
            n += seen[static_cast<size_t>(c)][static_cast<size_t>(i)];
        lost += n == 0;
        duplicated += n > 1;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(queue.Count(), 0);

    // Every dequeued slot was emptied or, when a snapshot was live, released with its segment.
    Item item;
    for (int i = 0; i < 4 * QueueSafe<Item>::SEGMENT_SIZE; ++i) {
        queue.Enqueue(Item{0, i, nullptr});
        queue.TryDequeue(item);
    }
    EXPECT_LE(queue.RetiredSegmentCount(), 3);
    // Sampled by the snapshot thread between its snapshots, each of which ended with a scan: whatever the threads
    // were doing or how long they were stopped, only their own protections and scans may hold segments back.
    EXPECT_LE(maxRetired.load(), QueueSafe<Item>::RetiredBound(kProducers + kConsumers + 1));
    EXPECT_LE(token.use_count(), 1 + 2 * QueueSafe<Item>::SEGMENT_SIZE);
}

// Producers race for the last slots of each segment (m_high passes 31) while consumers wait on the slot of a
// producer that has reserved but not yet published it; every item arrives once.
TEST(QueueSafeConcurrency, RacingForSegmentEnds) {
    constexpr int kThreads = 8;
    constexpr int kEach = 4000;
    QueueSafe<int32_t> queue;
    std::atomic<int64_t> sum{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                queue.Enqueue(t * kEach + i);
                int32_t v;
                if (queue.TryDequeue(v)) {
                    sum += v;
                    ++taken;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    int32_t v;
    while (queue.TryDequeue(v)) {
        sum += v;
        ++taken;
    }
    const int64_t n = int64_t{kThreads} * kEach;
    EXPECT_EQ(taken.load(), n);
    EXPECT_EQ(sum.load(), n * (n - 1) / 2);
}

}  // namespace
}  // namespace Net::System
