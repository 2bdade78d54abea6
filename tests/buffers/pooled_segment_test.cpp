// PooledSegment: the scope's segment goes back once, on an error path too, and never another taker's.

#include "buffers/pooled_segment.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "buffers/buffer_pool.h"

namespace {

using Net::System::BufferPool;
using Net::System::PooledSegment;
using Net::System::SegmentRef;

// A segment of a size that no other test of this program takes, so the pool hands the same one out again.
constexpr int32_t kSize = 3000;

TEST(PooledSegment, GivesBackWhenTheScopeEndsByAnError) {
    Net::System::Segment* raw = nullptr;
    try {
        PooledSegment segment(BufferPool::Take(kSize));
        raw = &*segment;
        throw std::runtime_error("failed half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(raw->IsDespose);  // back in the pool
    SegmentRef again = BufferPool::Take(kSize);
    EXPECT_EQ(again.get(), raw);
    BufferPool::Push(again);
}

TEST(PooledSegment, LeavesAloneWhatIsNotItsToGiveBack) {
    // A caller's segment read in place.
    SegmentRef caller = BufferPool::Take(kSize);
    { PooledSegment segment(caller, false); }
    EXPECT_FALSE(caller->IsDespose);

    // The duty handed on.
    SegmentRef kept;
    {
        PooledSegment segment(caller);
        kept = segment.Release();
    }
    EXPECT_FALSE(kept->IsDespose);

    // Given back inside the scope and handed out again: the new taker keeps it.
    SegmentRef next;
    {
        PooledSegment segment(kept);
        segment->ToArray(true);
        next = BufferPool::Take(kSize);
        ASSERT_EQ(next.get(), caller.get());
    }
    EXPECT_FALSE(next->IsDespose);
    BufferPool::Push(next);
}

}  // namespace
