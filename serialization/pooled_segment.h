#pragma once
// PooledSegment: gives a segment that a call owns back to the pool when the call leaves, on an error path too.
// A caller's own segment is never wrapped; an unpooled segment is ignored by the pool's give-back.

#include <utility>

#include "buffers/buffer_pool.h"
#include "buffers/segment.h"

namespace Net::Serialize {

class PooledSegment {
public:
    explicit PooledSegment(System::SegmentRef segment) noexcept : segment_(std::move(segment)) {}
    ~PooledSegment() {
        if (segment_) System::BufferPool::Push(segment_);
    }
    PooledSegment(const PooledSegment&) = delete;
    PooledSegment& operator=(const PooledSegment&) = delete;

    System::ISegment& operator*() const { return *segment_; }
    System::ISegment* operator->() const { return segment_.operator->(); }
    // Hands the duty to give the segment back to the caller.
    System::SegmentRef Release() noexcept { return std::move(segment_); }

private:
    System::SegmentRef segment_;
};

}  // namespace Net::Serialize
