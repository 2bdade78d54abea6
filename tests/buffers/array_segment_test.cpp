// ArraySegment: the value-type twin of Segment (its bytes are checked in segment_encoding_test).

#include "buffers/array_segment.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "buffers/buffer_pool.h"
#include "containers/exception.h"

namespace {

using namespace Net;
using namespace Net::System;

TEST(ArraySegment, ConstructorsMatchSegment) {
    const Bytes b = Bytes::Allocate(10);
    const ArraySegment whole(b);
    EXPECT_EQ(whole.Offset, 0);
    EXPECT_EQ(whole.Count, 10);
    EXPECT_EQ(whole.Position, 0);
    EXPECT_EQ(whole.Length, 10);
    EXPECT_TRUE(whole.IsRecovery);
    EXPECT_FALSE(whole.IsDespose);
    EXPECT_EQ(whole.ReferenceCount, 0);
    // Passing false as the last argument makes the segment unpoolable, and it starts with
    // IsDespose already set. Position starts at Offset, so the size of 3 in the text below equals
    // Count 5 less Position 2.
    const ArraySegment part(b, 2, 5, false);
    EXPECT_EQ(part.Offset, 2);
    EXPECT_EQ(part.Position, 2);
    EXPECT_EQ(part.Count, 5);
    EXPECT_TRUE(part.IsDespose);
    EXPECT_EQ(part.ToString(), "byte[10] index:2 count:5 size:3");
    // The braces matter: with parentheses this statement would parse as the declaration of a
    // function named Bytes, and nothing would be constructed or thrown.
    EXPECT_THROW(ArraySegment{Bytes()}, NullReferenceException);
    EXPECT_THROW(ArraySegment(Bytes(), true), NullReferenceException);
    EXPECT_THROW(ArraySegment(Bytes(), 0, 0), NullReferenceException);
}

TEST(ArraySegment, EqualityIsThatOfAValue) {
    const Bytes b = Bytes::Allocate(8);
    ArraySegment x(b, 1, 4), y(b, 1, 4);
    EXPECT_EQ(x, y);
    EXPECT_EQ(std::hash<ArraySegment>()(x), std::hash<ArraySegment>()(y));
    const std::vector<std::function<void(ArraySegment&)>> changes = {
        [](ArraySegment& v) { v.Position++; },
        [](ArraySegment& v) { v.Count++; },
        [](ArraySegment& v) { v.Offset++; },
        [](ArraySegment& v) { v.Length++; },
        [](ArraySegment& v) { v.IsDespose ^= true; },
        [](ArraySegment& v) { v.IsRecovery ^= true; },
        [](ArraySegment& v) { v.ReferenceCount++; },
        [](ArraySegment& v) { v.Buffer = Bytes::Allocate(8); },  // same bytes, another array
    };
    // Each change is applied to a fresh copy of x, so a field left out of the comparison fails
    // under its own index.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        ArraySegment z = x;
        changes[i](z);
        EXPECT_FALSE(z == x) << i;
    }
    // Copies share the buffer.
    ArraySegment c = x;
    // The copy starts at Position 1, so the byte lands in Buffer[1] and is visible through x,
    // while only the copy's own Position advances.
    c.WriteByte(0x5A);
    EXPECT_EQ(x.Buffer[1], 0x5A);
    EXPECT_EQ(x.Position, 1);
}

TEST(ArraySegment, GivingBackPoolsACopyAndLeavesTheValue) {
    SegmentPool& pool = BufferPool::Pool();
    // The pool is shared by the whole process, so the counts of this class are compared with a
    // starting value instead of zero.
    const std::int32_t idle = pool.IdleCount(0);
    ArraySegment v(Bytes::Allocate(256));
    v.Write(std::string("kept"));
    const ArraySegment before = v;
    v.Dispose();
    EXPECT_EQ(v, before);
    EXPECT_EQ(pool.IdleCount(0), idle + 1);

    // The take hands out the pooled copy, rewound but not cleared, so it still reads the string
    // written through v.
    SegmentRef taken = BufferPool::Take(256);
    EXPECT_TRUE(taken->IsBoxedValue());
    EXPECT_EQ(taken->Buffer, v.Buffer);
    EXPECT_EQ(taken->ReadString(), "kept");
    // Close keeps the segment out of the pool, which the final idle count relies on.
    taken->Close();

    // ToArray(true) copies the data and pools a copy of the flushed value.
    ArraySegment w(Bytes::Allocate(512), 0, 0);
    w.Write(7u);
    const Bytes out = w.ToArray(true);
    ASSERT_EQ(out.Length(), 1);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(w.Count, 1);
    EXPECT_FALSE(w.IsDespose);
    EXPECT_EQ(pool.IdleCount(1), 1);
    SegmentRef copy = BufferPool::Take(512);
    EXPECT_EQ(copy->Buffer, w.Buffer);
    copy->Close();

    // Not poolable: nothing happens.
    ArraySegment u(Bytes::Allocate(256), false);
    u.Dispose();
    EXPECT_EQ(pool.IdleCount(0), idle);
}

}  // namespace
