#pragma once
// PooledSegment: the duty to give one pooled segment back, held for a scope. When the scope ends, on an error path
// too, the handle's take goes back to the pool, unless Release() handed the duty on or the segment is not the
// scope's to give back (owned false: a caller's segment, read in place). A take that was given back already, by
// ToArray(true) or Dispose, is left alone, and the give-back never throws out of the destructor.

#include <utility>

#include "buffers/buffer_pool.h"
#include "buffers/segment.h"

namespace Net::System {

class PooledSegment {
public:
    explicit PooledSegment(SegmentRef segment, bool owned = true) noexcept
        : segment_(owned ? std::move(segment) : SegmentRef()) {}
    ~PooledSegment() {
        if (!segment_) return;
        try {
            BufferPool::Push(segment_);
        } catch (...) {
            // The segment was given back and handed out again: it belongs to another taker now.
        }
    }
    PooledSegment(const PooledSegment&) = delete;
    PooledSegment& operator=(const PooledSegment&) = delete;

    ISegment& operator*() const { return *segment_; }
    ISegment* operator->() const { return segment_.operator->(); }
    // Hands the duty to give the segment back to the caller.
    SegmentRef Release() noexcept { return std::move(segment_); }

private:
    SegmentRef segment_;
};

}  // namespace Net::System
