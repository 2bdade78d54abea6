/*
 * Gives value segments back to the pool as heap copies, optionally after extracting their bytes.
 */
#include "buffers/array_segment.h"

#include "buffers/buffer_pool.h"

namespace Net::System {

void ArraySegment::Dispose() const {
    if (!IsRecovery) return;
    SegmentRef copy = Box();
    BufferPool::Push(copy.get());
}

Bytes ArraySegment::ToArray(bool recovery, bool resetPos) {
    Flush(resetPos);
    // Copied before the give-back, after which another taker may overwrite the buffer.
    Bytes out = CopyData();
    if (recovery) Dispose();
    return out;
}

}  // namespace Net::System
