// HazardReclaimer under threads: writers replacing a shared root and retiring what they unlinked while readers
// protect and read it, in plain and nested guards; a reader stopped inside its guard; threads ending.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "containers/hazard_reclaimer.h"

namespace Net::System {
namespace {

// Stops the thread that deletes a node carrying it until it opens: a thread stopped inside a scan.
struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
};

bool WaitFor(const std::atomic<bool>& flag);

// A node that marks itself dead and counts itself in `freed` when it is deleted; a reader that finds it dead
// read a freed node (which the sanitizers report as well).
struct Node {
    static constexpr uint32_t kLive = 0x11fe11fe;
    static constexpr uint32_t kDead = 0xdeaddead;

    Node(int64_t index, std::atomic<int64_t>* freed) : m_index(index), m_freed(freed) {}
    ~Node() {
        if (m_gate != nullptr) {
            m_gate->entered = true;
            WaitFor(m_gate->open);
        }
        m_magic.store(kDead, std::memory_order_relaxed);
        m_freed->fetch_add(1);
    }
    int64_t Index() const noexcept { return m_index; }
    bool Live() const noexcept { return m_magic.load(std::memory_order_relaxed) == kLive; }

    int64_t m_index;
    std::atomic<uint32_t> m_magic{kLive};
    std::atomic<int64_t>* m_freed;
    Gate* m_gate = nullptr;
};

using Reclaimer = HazardReclaimer<Node>;

template <class Condition>
bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

bool WaitFor(const std::atomic<bool>& flag) {
    return WaitUntil([&] { return flag.load(); });
}

void RaiseTo(std::atomic<int64_t>& most, int64_t value) {
    int64_t seen = most.load();
    while (seen < value && !most.compare_exchange_weak(seen, value)) {
    }
}

TEST(HazardReclaimerConcurrency, ReadersNeverSeeAFreedNodeAndUnreleasedNodesStayBounded) {
    constexpr int kWriters = 3;
    constexpr int kReaders = 4;
    constexpr int kOps = 20000;
    std::atomic<int64_t> freed{0};
    std::atomic<int64_t> discarded{0};
    std::atomic<int64_t> ordinal{1};
    std::atomic<int64_t> published{1};
    std::atomic<int64_t> most{0};
    std::atomic<int> deadSeen{0};
    Reclaimer reclaimer;
    std::atomic<Node*> root{new Node(0, &freed)};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < kOps; ++i) {
                Reclaimer::Guard guard(reclaimer);
                Node* old = guard.Protect(HazardSide::Head, root);
                if (!old->Live()) ++deadSeen;
                Node* expected = old;
                auto* fresh = new Node(ordinal.fetch_add(1), &freed);
                if (root.compare_exchange_strong(expected, fresh)) {
                    guard.Unlinked(HazardSide::Head);
                    reclaimer.Retire(old);
                    ++published;
                } else {
                    fresh->m_freed = &discarded;  // never published
                    delete fresh;
                }
                RaiseTo(most, reclaimer.PendingCount());
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kOps; ++i) {
                Reclaimer::Guard outer(reclaimer);
                Node* a = outer.Protect(HazardSide::Head, root);
                if (!a->Live()) ++deadSeen;
                {
                    // Nested: the thread's hazards are taken, so this guard holds a record of the reclaimer.
                    Reclaimer::Guard inner(reclaimer);
                    Node* b = inner.Protect(HazardSide::Tail, root);
                    if (!b->Live()) ++deadSeen;
                }
                if (!a->Live()) ++deadSeen;
                RaiseTo(most, reclaimer.PendingCount());
            }
        });
    }
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(deadSeen.load(), 0);
    // A nested guard counts as one more participant.
    EXPECT_LE(most.load(), Reclaimer::Bound(kWriters + 2 * kReaders));
    // The threads have ended, their hazards cleared: one scan frees everything retired.
    reclaimer.ScanIfPending();
    EXPECT_EQ(reclaimer.PendingCount(), 0);
    delete root.exchange(nullptr);
    EXPECT_EQ(freed.load(), published.load());
}

// A reader stopped inside its guard holds back only the node it protects; its thread's end lets that go too.
TEST(HazardReclaimerConcurrency, AStoppedReaderHoldsBackOnlyItsNodeUntilItsThreadEnds) {
    std::atomic<int64_t> freed{0};
    Reclaimer reclaimer;
    std::atomic<Node*> root{new Node(0, &freed)};
    std::atomic<bool> entered{false};
    std::atomic<bool> go{false};
    std::atomic<bool> live{false};
    std::thread reader([&] {
        {
            Reclaimer::Guard guard(reclaimer);
            Node* held = guard.Protect(HazardSide::Head, root);
            entered = true;
            if (!WaitFor(go)) return;
            live = held->Live();
        }
        // The guard has ended without unlinking: the hazard still holds the node until the thread ends.
    });
    ASSERT_TRUE(WaitFor(entered));

    for (int64_t i = 1; i <= 200; ++i) {
        Reclaimer::Guard guard(reclaimer);
        Node* old = guard.Protect(HazardSide::Head, root);
        root.store(new Node(i, &freed));
        guard.Unlinked(HazardSide::Head);
        reclaimer.Retire(old);
    }
    // The reader's node, and fewer than a scan's worth retired since the last scan.
    EXPECT_GE(reclaimer.PendingCount(), 1);
    EXPECT_LE(reclaimer.PendingCount(), Reclaimer::ScanEvery);
    reclaimer.Scan();
    EXPECT_EQ(reclaimer.PendingCount(), 1);

    go = true;
    reader.join();
    EXPECT_TRUE(live.load());
    reclaimer.Scan();
    EXPECT_EQ(reclaimer.PendingCount(), 0);
    EXPECT_EQ(freed.load(), 200);
    delete root.exchange(nullptr);
}

// A scan stopped half-way, here in the destructor of the first node it frees, leaves the retirements it was to
// cover uncovered: the next scan that comes due frees the nodes it had not reached, without waiting for ScanEvery
// further retirements.
TEST(HazardReclaimerConcurrency, AScanStoppedHalfWayDelaysNoOther) {
    std::atomic<int64_t> freed{0};
    Gate gate;
    Reclaimer reclaimer;
    auto* first = new Node(0, &freed);
    first->m_gate = &gate;
    reclaimer.Retire(first);
    for (int64_t i = 1; i < 2 * Reclaimer::ClaimBatch; ++i)
        reclaimer.Retire(new Node(i, &freed));

    std::thread scanner([&] { reclaimer.Scan(); });
    ASSERT_TRUE(WaitFor(gate.entered));
    EXPECT_EQ(reclaimer.PendingCount(), 2 * Reclaimer::ClaimBatch);
    reclaimer.ScanIfDue();
    // Only the batch the stopped scan holds out of the cells is left.
    EXPECT_EQ(reclaimer.PendingCount(), Reclaimer::ClaimBatch);
    EXPECT_EQ(freed.load(), Reclaimer::ClaimBatch);

    gate.open = true;
    scanner.join();
    EXPECT_EQ(reclaimer.PendingCount(), 0);
    EXPECT_EQ(freed.load(), 2 * Reclaimer::ClaimBatch);
}

}  // namespace
}  // namespace Net::System
