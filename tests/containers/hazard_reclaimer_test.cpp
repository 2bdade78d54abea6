#include "containers/hazard_reclaimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace Net::System {
namespace {

// A node that records its ordinal in `freed` when it is deleted.
struct Node {
    Node(int64_t index, std::vector<int64_t>* freed) : m_index(index), m_freed(freed) {}
    ~Node() { m_freed->push_back(m_index); }
    int64_t Index() const noexcept { return m_index; }

    int64_t m_index;
    std::vector<int64_t>* m_freed;
};

using Reclaimer = HazardReclaimer<Node>;

// The calling thread's hazards keep their values between guards, and may still hold the address of a node an
// earlier test freed, which a new node may reuse: each test starts with them cleared.
class HazardReclaimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (HazardSide side : {HazardSide::Head, HazardSide::Tail}) {
            Reclaimer::Guard guard(reclaimer);
            guard.Unlinked(side);
        }
    }

    Node* Make(int64_t index) { return new Node(index, &freed); }
    bool Freed(int64_t index) const { return std::find(freed.begin(), freed.end(), index) != freed.end(); }

    std::vector<int64_t> freed;  // outlives the reclaimer, which frees what is still retired
    Reclaimer reclaimer;
};

// Scans come due after ScanEvery retirements that no completed scan has covered, and free what nothing protects.
TEST_F(HazardReclaimerTest, UnprotectedNodesAreFreedOnceAScanIsDue) {
    for (int64_t i = 0; i < Reclaimer::ScanEvery - 1; ++i)
        reclaimer.Retire(Make(i));
    reclaimer.ScanIfDue();
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(reclaimer.PendingCount(), Reclaimer::ScanEvery - 1);

    reclaimer.Retire(Make(Reclaimer::ScanEvery - 1));
    reclaimer.ScanIfDue();
    EXPECT_EQ(freed.size(), static_cast<size_t>(Reclaimer::ScanEvery));
    EXPECT_EQ(reclaimer.PendingCount(), 0);

    // A completed scan covered those retirements: the next scan is due only after ScanEvery more.
    reclaimer.Retire(Make(100));
    reclaimer.ScanIfDue();
    EXPECT_FALSE(Freed(100));
    reclaimer.ScanIfPending();
    EXPECT_TRUE(Freed(100));
}

// A thread's hazard holds its node across the end of its guard, until the thread protects another node on that
// side or says it unlinked the node.
TEST_F(HazardReclaimerTest, AHazardKeepsItsNodeUntilItMovesOrIsCleared) {
    std::atomic<Node*> root{Make(1)};
    Node* first = nullptr;
    {
        Reclaimer::Guard guard(reclaimer);
        first = guard.Protect(HazardSide::Head, root);
        ASSERT_EQ(first->Index(), 1);
        root.store(Make(2));
        reclaimer.Retire(first);
        reclaimer.Scan();
        EXPECT_FALSE(Freed(1));
        EXPECT_EQ(first->Index(), 1);
    }
    reclaimer.Scan();
    EXPECT_FALSE(Freed(1));  // kept between operations

    {  // the tail side's hazard leaves the head side's alone
        Reclaimer::Guard guard(reclaimer);
        EXPECT_EQ(guard.Protect(HazardSide::Tail, root)->Index(), 2);
    }
    reclaimer.Scan();
    EXPECT_FALSE(Freed(1));

    {
        Reclaimer::Guard guard(reclaimer);
        EXPECT_EQ(guard.Protect(HazardSide::Head, root)->Index(), 2);
    }
    reclaimer.Scan();
    EXPECT_TRUE(Freed(1));

    {  // an operation that unlinked its node leaves no hazard on it
        Reclaimer::Guard guard(reclaimer);
        Node* second = guard.Protect(HazardSide::Head, root);
        root.store(Make(3));
        guard.Unlinked(HazardSide::Head);
        reclaimer.Retire(second);
    }
    {
        Reclaimer::Guard guard(reclaimer);
        EXPECT_EQ(guard.Protect(HazardSide::Tail, root)->Index(), 3);
        guard.Unlinked(HazardSide::Tail);
    }
    reclaimer.Scan();
    EXPECT_TRUE(Freed(2));
    delete root.load();
}

// A record's range keeps every node whose ordinal it covers; raising the low end and giving the record back
// release them.
TEST_F(HazardReclaimerTest, ARangeKeepsTheOrdinalsItCovers) {
    Reclaimer::Record* record = reclaimer.Acquire();
    Reclaimer::PublishRange(*record, 3, 5);
    for (int64_t i = 1; i <= 7; ++i)
        reclaimer.Retire(Make(i));
    reclaimer.Scan();
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<int64_t>{1, 2, 6, 7}));

    Reclaimer::RaiseLow(*record, 5);
    reclaimer.Scan();
    EXPECT_TRUE(Freed(3));
    EXPECT_TRUE(Freed(4));
    EXPECT_FALSE(Freed(5));

    Reclaimer::Release(*record);
    reclaimer.ScanIfPending();
    EXPECT_TRUE(Freed(5));
    EXPECT_EQ(reclaimer.PendingCount(), 0);
}

// More holders than the reclaimer keeps records for, and a guard nested in another (which cannot use the thread's
// hazards again): every one of them protects.
TEST_F(HazardReclaimerTest, NestedGuardsAndExtraRecordsProtect) {
    constexpr int kRecords = 7;
    std::vector<std::atomic<Node*>> roots(kRecords);
    std::vector<Reclaimer::Record*> records;
    for (int i = 0; i < kRecords; ++i) {
        roots[static_cast<size_t>(i)].store(Make(i));
        records.push_back(reclaimer.Acquire());
        for (int j = 0; j < i; ++j)
            EXPECT_NE(records[static_cast<size_t>(j)], records.back());
        ProtectWith(records.back()->hazard[i % 2], roots[static_cast<size_t>(i)]);
    }
    std::atomic<Node*> outerRoot{Make(10)};
    std::atomic<Node*> innerRoot{Make(11)};
    {
        Reclaimer::Guard outer(reclaimer);
        Node* a = outer.Protect(HazardSide::Head, outerRoot);
        {
            Reclaimer::Guard inner(reclaimer);
            Node* b = inner.Protect(HazardSide::Head, innerRoot);
            innerRoot.store(nullptr);
            inner.Unlinked(HazardSide::Head);
            reclaimer.Retire(b);
            outerRoot.store(nullptr);
            reclaimer.Retire(a);
            for (auto& root : roots)
                reclaimer.Retire(root.exchange(nullptr));
            reclaimer.Scan();
            EXPECT_TRUE(freed.empty());
        }
        reclaimer.Scan();
        EXPECT_EQ(freed, std::vector<int64_t>{11});  // the inner guard's record went back with its hazards
        outer.Unlinked(HazardSide::Head);
    }
    reclaimer.Scan();
    EXPECT_TRUE(Freed(10));
    for (Reclaimer::Record* record : records)
        Reclaimer::Release(*record);
    reclaimer.Scan();
    EXPECT_EQ(freed.size(), static_cast<size_t>(kRecords + 2));
}

// Retired nodes not yet freed when the reclaimer ends, some of them in a further block of cells, are freed with it.
TEST(HazardReclaimer, TheDestructorFreesWhatIsStillRetired) {
    std::vector<int64_t> freed;
    {
        Reclaimer reclaimer;
        Reclaimer::Record* record = reclaimer.Acquire();
        Reclaimer::PublishRange(*record, 0, 39);
        for (int64_t i = 0; i < 40; ++i)
            reclaimer.Retire(new Node(i, &freed));
        reclaimer.Scan();
        EXPECT_TRUE(freed.empty());
        EXPECT_EQ(reclaimer.PendingCount(), 40);
        Reclaimer::Release(*record);
    }
    EXPECT_EQ(freed.size(), 40u);
}

// One thread replacing the root and retiring the old node in a long run: what stays unreleased never exceeds
// the bound and does not grow with the run.
TEST_F(HazardReclaimerTest, UnreleasedNodesStayWithinTheBound) {
    std::atomic<Node*> root{Make(0)};
    int64_t most = 0;
    for (int64_t i = 1; i <= 10000; ++i) {
        Reclaimer::Guard guard(reclaimer);
        Node* old = guard.Protect(i % 3 == 0 ? HazardSide::Tail : HazardSide::Head, root);
        root.store(Make(i));
        guard.Unlinked(i % 3 == 0 ? HazardSide::Tail : HazardSide::Head);
        reclaimer.Retire(old);
        most = std::max(most, reclaimer.PendingCount());
    }
    EXPECT_LE(most, Reclaimer::Bound(1));
    EXPECT_LE(most, Reclaimer::ScanEvery);
    delete root.load();
}

}  // namespace
}  // namespace Net::System
