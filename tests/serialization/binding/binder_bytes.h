#pragma once
// Test helpers for binders: a record as the bytes a binder writes, and read back from bytes.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "buffers/buffer_pool.h"

namespace BinderBytes {

using Bytes = std::vector<uint8_t>;

template <class Bind>
Bytes Written(const typename Bind::Type& value) {
    Net::System::SegmentRef segment = Net::System::BufferPool::Take();
    Bind::WriteS(value, *segment);
    Bytes out(segment->Buffer.Data(), segment->Buffer.Data() + segment->Position);
    Net::System::BufferPool::Push(segment);
    return out;
}

inline Net::System::SegmentRef Over(const Bytes& bytes) {
    return Net::System::BufferPool::NewSegment(Net::System::Bytes::CopyOf(bytes), 0, int32_t(bytes.size()));
}

// Reads one value and checks that the reader took exactly the record.
template <class Bind>
typename Bind::Type ReadBack(const Bytes& bytes) {
    Net::System::SegmentRef segment = Over(bytes);
    typename Bind::Type v = Bind::ReadS(*segment);
    EXPECT_EQ(segment->Position, int32_t(bytes.size()));
    return v;
}

}  // namespace BinderBytes
