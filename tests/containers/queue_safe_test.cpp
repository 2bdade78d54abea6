#include "containers/queue_safe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Net::System {
namespace {

std::vector<int> Drain(QueueSafe<int>& q) {
    std::vector<int> out;
    int v = -1;
    while (q.TryDequeue(v))
        out.push_back(v);
    return out;
}

std::vector<int> Iota(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

TEST(QueueSafe, NewQueueIsEmpty) {
    QueueSafe<int> q;
    EXPECT_EQ(q.Count(), 0);
    EXPECT_TRUE(q.IsEmpty());
    int v = 7;
    EXPECT_FALSE(q.TryDequeue(v));
    EXPECT_EQ(v, 0);
    v = 7;
    EXPECT_FALSE(q.TryPeek(v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(q.ToArray().empty());
}

TEST(QueueSafe, FifoOrderThenEmptyValue) {
    QueueSafe<std::string> q;
    for (const char* s : {"1", "2", "3"})
        q.Enqueue(std::string(s));
    std::string v;
    for (const char* s : {"1", "2", "3"}) {
        ASSERT_TRUE(q.TryDequeue(v));
        EXPECT_EQ(v, s);
    }
    v = "x";
    EXPECT_FALSE(q.TryDequeue(v));
    EXPECT_EQ(v, "");
}

// Count across the segment boundary: 31 items stay in one segment; the 32nd links a second one.
TEST(QueueSafe, CountAcrossSegments) {
    QueueSafe<int> q;
    for (int i = 0; i < 31; ++i)
        q.Enqueue(i);
    EXPECT_EQ(q.Count(), 31);
    q.Enqueue(31);
    EXPECT_EQ(q.Count(), 32);
    q.Enqueue(32);
    EXPECT_EQ(q.Count(), 33);
    for (int i = 0; i < 32; ++i) {
        int v;
        ASSERT_TRUE(q.TryDequeue(v));
        EXPECT_EQ(v, i);
    }
    EXPECT_EQ(q.Count(), 1);
    EXPECT_FALSE(q.IsEmpty());
    int v;
    ASSERT_TRUE(q.TryDequeue(v));
    EXPECT_EQ(v, 32);
    EXPECT_EQ(q.Count(), 0);
    EXPECT_TRUE(q.IsEmpty());
}

TEST(QueueSafe, ExactlyOneSegmentDrainedLeavesEmptyQueue) {
    QueueSafe<int> q;
    for (int i = 0; i < 32; ++i)
        q.Enqueue(i);
    EXPECT_EQ(Drain(q), Iota(0, 32));
    EXPECT_EQ(q.Count(), 0);
    EXPECT_TRUE(q.IsEmpty());
    q.Enqueue(99);
    EXPECT_EQ(q.ToArray(), std::vector<int>{99});
}

TEST(QueueSafe, HundredInHundredOut) {
    QueueSafe<int> q;
    for (int i = 0; i < 100; ++i)
        q.Enqueue(i);
    EXPECT_EQ(q.Count(), 100);
    EXPECT_EQ(q.ToArray(), Iota(0, 100));
    EXPECT_EQ(Drain(q), Iota(0, 100));
    EXPECT_EQ(q.Count(), 0);
}

TEST(QueueSafe, FromRange) {
    for (int n : {0, 1, 31, 32, 33, 65}) {
        QueueSafe<int> q(Iota(0, n));
        EXPECT_EQ(q.Count(), n) << n;
        EXPECT_EQ(q.IsEmpty(), n == 0) << n;
        EXPECT_EQ(q.ToArray(), Iota(0, n)) << n;
        q.Enqueue(n);
        EXPECT_EQ(Drain(q), Iota(0, n + 1)) << n;
    }
}

TEST(QueueSafe, PeekLeavesTheItem) {
    QueueSafe<int> q;
    q.Enqueue(5);
    q.Enqueue(6);
    int v = 0;
    ASSERT_TRUE(q.TryPeek(v));
    EXPECT_EQ(v, 5);
    ASSERT_TRUE(q.TryPeek(v));
    EXPECT_EQ(v, 5);
    EXPECT_EQ(q.Count(), 2);
}

TEST(QueueSafe, SnapshotYieldsWhatWasQueuedAtGetEnumerator) {
    QueueSafe<int> q;
    for (int i = 1; i <= 3; ++i)
        q.Enqueue(i);
    auto e = q.GetEnumerator();
    EXPECT_EQ(Drain(q), (std::vector<int>{1, 2, 3}));
    q.Enqueue(4);
    q.Enqueue(5);
    std::vector<int> seen;
    while (e.MoveNext())
        seen.push_back(e.Current());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(e.MoveNext());
    EXPECT_EQ(e.Current(), 3);
}

TEST(QueueSafe, SnapshotAcrossSegmentsWhileConsumed) {
    QueueSafe<int> q;
    for (int i = 0; i < 70; ++i)
        q.Enqueue(i);
    int v;
    for (int i = 0; i < 5; ++i)
        q.TryDequeue(v);
    std::vector<int> seen;
    {
        auto e = q.GetEnumerator();
        EXPECT_EQ(Drain(q), Iota(5, 70));
        for (int i = 0; i < 40; ++i)
            q.Enqueue(100 + i);
        while (e.MoveNext())
            seen.push_back(e.Current());
    }
    EXPECT_EQ(seen, Iota(5, 70));
    EXPECT_EQ(q.Count(), 40);
}

// While a snapshot lives, a dequeue copies and leaves the item in its slot; afterwards it moves it out.
TEST(QueueSafe, DequeuedItemsAreReleasedWithoutSnapshot) {
    QueueSafe<std::shared_ptr<int>> q;
    auto a = std::make_shared<int>(1);
    auto b = std::make_shared<int>(2);
    q.Enqueue(a);
    q.Enqueue(b);
    {
        auto e = q.GetEnumerator();
        std::shared_ptr<int> out;
        ASSERT_TRUE(q.TryDequeue(out));
        out.reset();
        EXPECT_EQ(a.use_count(), 2);  // still in its slot for the snapshot
        ASSERT_TRUE(e.MoveNext());
        EXPECT_EQ(e.Current(), a);
    }
    std::shared_ptr<int> out;
    ASSERT_TRUE(q.TryDequeue(out));
    out.reset();
    EXPECT_EQ(b.use_count(), 1);
}

// A dequeue leaves its item in the slot exactly while some snapshot is live, so the probe shows whether the
// walker's snapshot count is still held.
TEST(QueueSafe, EveryWayAWalkerEndsReleasesItsSnapshotOnce) {
    QueueSafe<std::shared_ptr<int>> q;
    auto released = [&] {
        auto probe = std::make_shared<int>(0);
        q.Enqueue(probe);
        std::shared_ptr<int> out;
        while (q.TryDequeue(out))
            out.reset();
        return probe.use_count() == 1;
    };
    auto refill = [&] {
        for (int i = 0; i < 3; ++i)
            q.Enqueue(std::make_shared<int>(i));
    };
    ASSERT_TRUE(released());

    refill();
    {  // disposed twice before the first step, then destroyed
        auto e = q.GetEnumerator();
        EXPECT_FALSE(released());
        e.Dispose();
        e.Dispose();
        EXPECT_TRUE(released());
    }
    EXPECT_TRUE(released());

    refill();
    {  // disposed mid-walk; a finished walker stays finished
        auto e = q.GetEnumerator();
        ASSERT_TRUE(e.MoveNext());
        e.Dispose();
        EXPECT_FALSE(e.MoveNext());
        EXPECT_TRUE(released());
    }

    refill();
    {  // walked to the end, then disposed and destroyed
        auto e = q.GetEnumerator();
        int n = 0;
        while (e.MoveNext())
            ++n;
        EXPECT_EQ(n, 3);
        EXPECT_TRUE(released());
        e.Dispose();
    }
    EXPECT_TRUE(released());

    refill();
    {  // moved mid-walk: only the new owner holds the count
        auto e = q.GetEnumerator();
        ASSERT_TRUE(e.MoveNext());
        auto moved = std::move(e);
        EXPECT_FALSE(e.MoveNext());
        EXPECT_FALSE(released());
        refill();
    }
    EXPECT_TRUE(released());

    refill();
    {  // range-for
        int n = 0;
        for (const auto& x : q)
            n += x != nullptr;
        EXPECT_EQ(n, 3);
    }
    EXPECT_TRUE(released());
}

TEST(QueueSafe, CopyToChecksIndexAndRoom) {
    QueueSafe<int> q;
    q.Enqueue(1);
    q.Enqueue(2);
    std::vector<int> dst(4, -1);
    q.CopyTo(dst, 1);
    EXPECT_EQ(dst, (std::vector<int>{-1, 1, 2, -1}));
    EXPECT_THROW(q.CopyTo(dst, 3), ArgumentException);
    EXPECT_THROW(q.CopyTo(dst, -1), ArgumentOutOfRangeException);
    EXPECT_THROW(q.CopyTo(dst, 5), ArgumentException);
    // The failed copies released their snapshot.
    auto item = std::make_shared<int>(0);
    QueueSafe<std::shared_ptr<int>> sq;
    sq.Enqueue(item);
    std::vector<std::shared_ptr<int>> small;
    EXPECT_THROW(sq.CopyTo(small, 0), ArgumentException);
    std::shared_ptr<int> out;
    ASSERT_TRUE(sq.TryDequeue(out));
    out.reset();
    EXPECT_EQ(item.use_count(), 1);
}

TEST(QueueSafe, UnsupportedMembers) {
    QueueSafe<int> q;
    EXPECT_FALSE(q.IsSynchronized());
    try {
        q.SyncRoot();
        FAIL();
    } catch (const NotSupportedException& e) {
        EXPECT_EQ(e.Message(), "ConcurrentCollection_SyncRoot_NotSupported");
    }
    auto e = q.GetEnumerator();
    try {
        e.Reset();
        FAIL();
    } catch (const NotSupportedException& ex) {
        EXPECT_EQ(ex.Message(), "");
    }
}

TEST(QueueSafe, UnlinkedSegmentsAreReleased) {
    QueueSafe<int> q;
    int v;
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 64; ++i)
            q.Enqueue(i);
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(q.TryDequeue(v));
    }
    EXPECT_LE(q.RetiredSegmentCount(), 4);
}

// An item whose move into a dequeue's result stops the consumer thread named by its gate until the gate opens:
// a thread stopped inside an operation, as a descheduled one would be.
struct Gate {
    std::atomic<std::thread::id> consumer{};
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
};

struct GatedItem {
    int value = 0;
    Gate* gate = nullptr;

    GatedItem() = default;
    GatedItem(int v, Gate* g) : value(v), gate(g) {}
    GatedItem(const GatedItem&) = default;
    GatedItem& operator=(const GatedItem&) = default;
    GatedItem(GatedItem&& other) noexcept = default;
    GatedItem& operator=(GatedItem&& other) noexcept {
        value = other.value;
        gate = other.gate;
        if (gate != nullptr && gate->consumer.load() == std::this_thread::get_id()) {
            gate->entered = true;
            while (!gate->open.load())
                std::this_thread::yield();
        }
        return *this;
    }
};

// Segments cycled through by one thread: enqueued and dequeued, each retired by the dequeue of its slot 31.
template <class Item>
void Cycle(QueueSafe<Item>& q, int segments) {
    Item v;
    for (int i = 0; i < segments * QueueSafe<Item>::SEGMENT_SIZE; ++i) {
        q.Enqueue(Item{});
        ASSERT_TRUE(q.TryDequeue(v));
    }
}

TEST(QueueSafe, AThreadStoppedInsideADequeueHoldsBackOnlyItsSegment) {
    QueueSafe<GatedItem> q;
    Gate gate;
    q.Enqueue(GatedItem{1, &gate});
    for (int i = 2; i <= 32; ++i)
        q.Enqueue(GatedItem{i, nullptr});
    GatedItem taken;
    std::thread consumer([&] {
        gate.consumer = std::this_thread::get_id();
        q.TryDequeue(taken);
    });
    while (!gate.entered.load())
        std::this_thread::yield();

    // The stopped consumer protects the first segment; the rest of it and 50 more segments pass meanwhile.
    GatedItem v;
    for (int i = 2; i <= 32; ++i) {
        ASSERT_TRUE(q.TryDequeue(v));
        EXPECT_EQ(v.value, i);
    }
    Cycle(q, 50);
    // Its segment, and fewer than a scan's worth (4) retired since the last scan.
    EXPECT_LE(q.RetiredSegmentCount(), 4);

    gate.open = true;
    consumer.join();
    EXPECT_EQ(taken.value, 1);
    Cycle(q, 4);
    EXPECT_LE(q.RetiredSegmentCount(), 3);
}

TEST(QueueSafe, AWalkerHoldsBackOnlyTheSegmentsItHasStillToWalk) {
    QueueSafe<int> q;
    for (int i = 0; i < 40; ++i)
        q.Enqueue(i);
    auto walker = q.GetEnumerator();  // segments 0 and 1
    int v;
    while (q.TryDequeue(v)) {
    }
    Cycle(q, 50);
    EXPECT_LE(q.RetiredSegmentCount(), 2 + 3);

    std::vector<int> seen;
    while (walker.MoveNext())
        seen.push_back(walker.Current());
    EXPECT_EQ(seen, Iota(0, 40));
    // The walk's end released its segments at once.
    EXPECT_LE(q.RetiredSegmentCount(), 1);
}

// An item's destructor that works on queues, here run inside a dequeue (when the result's old value is replaced):
// the nested operations must not disturb the protections of the one they run in.
TEST(QueueSafe, OperationsNestedInAnItemsDestructor) {
    QueueSafe<std::shared_ptr<int>> q;
    QueueSafe<int> other;
    for (int i = 0; i < 40; ++i)
        q.Enqueue(std::make_shared<int>(i));
    std::shared_ptr<int> out(new int(-1), [&](int* p) {
        std::shared_ptr<int> inner;
        ASSERT_TRUE(q.TryDequeue(inner));
        EXPECT_EQ(*inner, 1);
        q.Enqueue(std::make_shared<int>(100));
        other.Enqueue(*p);
        EXPECT_EQ(q.Count(), 39);
        delete p;
    });
    ASSERT_TRUE(q.TryDequeue(out));
    EXPECT_EQ(*out, 0);
    std::vector<int> rest;
    std::shared_ptr<int> x;
    while (q.TryDequeue(x))
        rest.push_back(*x);
    std::vector<int> expected = Iota(2, 40);
    expected.push_back(100);
    EXPECT_EQ(rest, expected);
    int moved = 0;
    ASSERT_TRUE(other.TryDequeue(moved));
    EXPECT_EQ(moved, -1);
}

}  // namespace
}  // namespace Net::System
