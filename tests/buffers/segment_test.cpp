// The segment's bounds, cursor rules and handles.

#include "buffers/segment.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "buffers/buffer_pool.h"
#include "containers/exception.h"

namespace {

using namespace Net;
using namespace Net::System;
using Byteseq = std::vector<std::uint8_t>;

// Pins what a segment does at its edges: which exception a bad access raises, what a failed write
// leaves in the buffer and where the cursor ends up. Further tests cover closed segments, Flush
// and the length setters, ranges inside a larger array, and pooled handles that outlive their
// take. Wrap makes segments that stay out of the pool, and the expected buffers rely on their
// bytes starting as zero. The pool tests use a local SegmentPool instead, so that idle counts are
// exact.
SegmentRef Wrap(std::int32_t n) {
    return Segment::Create(Bytes::Allocate(n), false);
}
// Copies the whole backing array, not just the part up to Position, because a failed write can
// leave bytes behind with the cursor anywhere.
Byteseq Data(const Segment& s) {
    return Byteseq(s.Buffer.begin(), s.Buffer.end());
}

// Writes that do not fit: what they leave behind.
TEST(Segment, WritesPastTheEnd) {
    // Selects the exception class that the loop below expects.
    enum Kind { Index, Argument };
    struct Case {
        const char* name;
        // The cursor is set to `position` before the write, so a row can start at or near the end.
        std::int32_t size, position;
        std::function<void(Segment&)> write;
        Kind error;
        Byteseq buffer;  // after the failure
        std::int32_t finalPosition;
    };
    const Bytes src = Bytes::CopyOf(Byteseq{1, 2, 3});
    // In the varint row 300000 encodes as E0 A7 12. The first two bytes fill the buffer, the third
    // has no room, and the cursor has already advanced to 3. In the string body row the length 3
    // is stored first and moves the cursor to 1; the three text bytes then need indexes 1 to 3 of
    // a 3-byte buffer, so none of them is copied.
    const std::vector<Case> cases = {
        // Each byte of a varint: the bytes before the failing one stay, the cursor has moved past it.
        {"varint", 2, 0, [](Segment& s) { s.Write(300000u); }, Index, {0xE0, 0xA7}, 3},
        {"one byte", 1, 1, [](Segment& s) { s.WriteByte(7); }, Index, {0x00}, 2},
        {"empty string", 1, 1, [](Segment& s) { s.Write(std::string()); }, Index, {0x00}, 2},
        // Raw blocks are checked whole: nothing written, the cursor stays.
        {"fixed", 3, 0, [](Segment& s) { s.WriteFixed(0x01020304u); }, Index, {0, 0, 0}, 0},
        {"decimal", 16, 1,
         [](Segment& s) {
             // Sixteen bytes from position 1 would end at 17, one past the buffer.
             s.Write(Decimal{1, 2, 3, 4});
         },
         Index, Byteseq(16, 0), 1},
        {"raw memory", 2, 0, [](Segment& s) { s.Write("abc", 3); }, Index, {0, 0}, 0},
        {"string body", 3, 0, [](Segment& s) { s.Write(std::string("abc")); }, Index, {3, 0, 0}, 1},
        // Array copies are an argument error; a recorded length stays.
        {"byte array", 3, 0, [&](Segment& s) { s.Write(src); }, Argument, {3, 0, 0}, 1},
        {"byte array, no length", 2, 0, [&](Segment& s) { s.Write(src, false); }, Argument, {0, 0}, 0},
        {"part of an array", 1, 0, [&](Segment& s) { s.Write(src, 1, 2); }, Argument, {0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentRef s = Wrap(c.size);
        s->Position = c.position;
        if (c.error == Index)
            EXPECT_THROW(c.write(*s), IndexOutOfRangeException);
        else
            EXPECT_THROW(c.write(*s), ArgumentException);
        EXPECT_EQ(Data(*s), c.buffer);
        EXPECT_EQ(s->Position, c.finalPosition);
    }
}

// The range (2, 3) ends at 5 in an array of 4. INT_MAX with a count of 2 has to be refused too,
// although the sum of the two does not fit in 32 bits.
TEST(Segment, BadSourceRangesAndCounts) {
    SegmentRef s = Wrap(16);
    const Bytes src = Bytes::CopyOf(Byteseq{1, 2, 3, 4});
    EXPECT_THROW(s->Write(src, 2, 3), ArgumentException);
    EXPECT_THROW(s->Write(src, -1, 2), ArgumentException);
    EXPECT_THROW(s->Write(src, 1, -1), ArgumentException);
    EXPECT_THROW(s->Write(src, INT_MAX, 2), ArgumentException);
    EXPECT_THROW(s->Write("x", -1), ArgumentException);
    EXPECT_THROW(s->Write(Bytes(), true), NullReferenceException);
    // A null array is an error even when no bytes are asked for.
    EXPECT_THROW(s->Write(Bytes(), 0, 0), NullReferenceException);
    // None of the refused writes moved the cursor, so no length prefix was left behind either.
    EXPECT_EQ(s->Position, 0);
    EXPECT_THROW(Segment::Create(Bytes()), NullReferenceException);
    EXPECT_THROW(BufferPool::NewSegment(Bytes(), 0, 0), NullReferenceException);
}

TEST(Segment, NegativeAndHugePositionsAreOutOfRange) {
    // 16 is the first index past the buffer; INT_MIN and INT_MAX are the values where adding a
    // size or a step could wrap around.
    for (std::int32_t pos : {-1, -5, INT_MIN, 16, INT_MAX}) {
        SCOPED_TRACE(pos);
        // 0x01 is a complete one-byte varint, so the contents alone give the readers no reason to
        // fail; the errors come from the position.
        SegmentRef s = Segment::Create(Bytes::CopyOf(Byteseq(16, 0x01)), false);
        // Needed before each call, since a failing single-byte or varint write may already have
        // advanced the cursor.
        auto reset = [&] { s->Position = pos; };
        reset();
        EXPECT_THROW(s->ReadByte(), IndexOutOfRangeException);
        reset();
        EXPECT_THROW(s->ReadUInt32(), IndexOutOfRangeException);
        reset();
        EXPECT_THROW(s->ReadUInt64(), IndexOutOfRangeException);
        reset();
        EXPECT_THROW(s->ReadUInt64Fixed(), IndexOutOfRangeException);
        reset();
        EXPECT_THROW(s->ReadDecimal(), IndexOutOfRangeException);
        reset();
        EXPECT_THROW(s->ReadString(), IndexOutOfRangeException);
        reset();
        // Block copies report an argument error rather than an index error, here and in the array
        // write below.
        EXPECT_THROW(s->Read(1), ArgumentException);
        reset();
        EXPECT_THROW(s->WriteByte(1), IndexOutOfRangeException);
        reset();
        EXPECT_THROW(s->Write(std::uint64_t(1) << 60), IndexOutOfRangeException);
        reset();
        EXPECT_THROW(s->WriteFixed(1u), IndexOutOfRangeException);
        reset();
        EXPECT_THROW(s->Write("ab", 2), IndexOutOfRangeException);
        reset();
        EXPECT_THROW(s->Write(Bytes::Allocate(1), false), ArgumentException);
        // The indexer takes its index directly and does not use Position, so no reset is needed.
        EXPECT_THROW((void)(*s)[pos], IndexOutOfRangeException);
        EXPECT_EQ(Data(*s), Byteseq(16, 0x01));
    }
}

TEST(Segment, EveryAccessAfterCloseIsANullReference) {
    SegmentRef s = Wrap(32);
    s->Close();
    EXPECT_TRUE(s->IsDespose);
    EXPECT_FALSE(s->IsRecovery);
    // Close drops the buffer, shown as byte[0], but Count keeps its 32.
    EXPECT_EQ(s->ToString(), "byte[0] index:0 count:32 size:32");
    // Read(0) and the empty string and array writes are included because even an operation that
    // moves no payload must fail once the buffer is gone.
    const std::vector<std::function<void(Segment&)>> ops = {
        [](Segment& x) { x.ReadByte(); },
        [](Segment& x) { x.ReadUInt32(); },
        [](Segment& x) { x.ReadUInt64(); },
        [](Segment& x) { x.ReadUInt16Fixed(); },
        [](Segment& x) { x.ReadDecimal(); },
        [](Segment& x) { x.ReadString(); },
        [](Segment& x) { x.ReadByteArray(); },
        [](Segment& x) { x.Read(0); },
        [](Segment& x) { x.WriteByte(1); },
        [](Segment& x) { x.Write(1u); },
        [](Segment& x) { x.Write(std::uint64_t(1) << 62); },
        [](Segment& x) { x.WriteFixed(std::uint16_t(1)); },
        [](Segment& x) { x.Write(Decimal{}); },
        [](Segment& x) { x.Write(std::string("a")); },
        [](Segment& x) { x.Write(std::string()); },
        [](Segment& x) { x.Write(Bytes::Allocate(0)); },
        [](Segment& x) { x.Write("a", 1); },
        [](Segment& x) { (void)x[0]; },
        [](Segment& x) { x.ToArray(); },
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(ops[i](*s), NullReferenceException);
    }
}

TEST(Segment, CursorRules) {
    SegmentRef s = Wrap(16);
    s->Count = 10;
    s->Position = 4;
    // With false, Flush leaves both Count and Position alone.
    s->Flush(false);
    EXPECT_EQ(s->Count, 10);
    EXPECT_EQ(s->Position, 4);

    s->Count = 0;
    s->Position = 7;
    // Flush turns the cursor into the length and rewinds: Position 7 becomes Count 7.
    s->Flush();
    EXPECT_EQ(s->Count, 7);
    EXPECT_EQ(s->Position, 0);

    s->Position = 8;
    // Position 8 lies beyond the new length 3, so it is pulled back to 3.
    s->SetLength(3);
    EXPECT_EQ(s->Position, 3);
    EXPECT_EQ(s->Count, 3);

    s->SetPositionLength(5);
    EXPECT_EQ(s->Position, 5);
    EXPECT_EQ(s->Count, 5);

    s->SetPosition(-3);  // unchecked; the next access fails instead
    EXPECT_EQ(s->Position, -3);
}

TEST(Segment, ConstructorsAndToArray) {
    const Bytes b = Bytes::CopyOf(Byteseq{9, 8, 7, 6, 5, 4});
    SegmentRef s = Segment::Create(b, 2, 3, false);
    EXPECT_EQ(s->Offset, 2);
    // Position is an index into the backing array, so it starts at Offset and not at 0.
    EXPECT_EQ(s->Position, 2);
    EXPECT_EQ(s->Count, 3);
    EXPECT_EQ(s->Length, 6);
    // A segment created with false reports IsDespose from the start, before any Close.
    EXPECT_TRUE(s->IsDespose);
    EXPECT_FALSE(s->IsRecovery);
    EXPECT_EQ(s->ToString(), "byte[6] index:2 count:3 size:1");
    // The byte array of a segment is its backing array itself, whatever Offset and Count are.
    EXPECT_EQ(s->Buffer, b);

    // ToArray copies Count bytes from Offset.
    const Bytes part = s->ToArray();
    EXPECT_EQ(Byteseq(part.begin(), part.end()), (Byteseq{7, 6, 5}));
    EXPECT_NE(part, b);

    // Reading moves Position; Flush counts from Offset.
    s->ReadByte();
    s->ReadByte();
    s->ReadByte();
    s->ReadByte();
    // Four reads took Position from 2 to 6, so Count becomes 6 - 2 = 4 and Position returns to
    // Offset.
    s->Flush();
    EXPECT_EQ(s->Count, 4);
    EXPECT_EQ(s->Position, 2);

    // A wrapper made with a range outside its buffer cannot overrun.
    SegmentRef bad = Segment::Create(b, 4, 5, false);
    EXPECT_THROW(bad->ToArray(), ArgumentException);

    SegmentRef whole = Segment::Create(b);
    EXPECT_TRUE(whole->IsRecovery);
    EXPECT_FALSE(whole->IsDespose);
    EXPECT_EQ(whole->Count, 6);
    whole->Close();  // keep it out of the process-wide pool
}

TEST(Segment, HandlesShareAndDetectStaleUse) {
    SegmentPool pool;
    SegmentRef a = pool.Take(256);
    SegmentRef copy = a;
    EXPECT_EQ(copy, a);
    a->Write(5u);
    a->Dispose();
    // Still lying in the pool: a second give-back through the same take is harmless.
    copy->Dispose();
    EXPECT_EQ(pool.IdleCount(0), 1);

    // The pool hands out the same object again, which makes the handles of the first take stale:
    // they point to it but no longer own it.
    SegmentRef b = pool.Take(256);
    EXPECT_EQ(b.get(), a.get());
    EXPECT_FALSE(a.IsCurrent());
    EXPECT_TRUE(b.IsCurrent());
    // Giving back through a stale handle must fail, or the pool would hold a segment that b is
    // still using.
    EXPECT_THROW(a->Dispose(), InvalidOperationException);
    EXPECT_THROW(pool.Push(copy), InvalidOperationException);
    EXPECT_EQ(pool.IdleCount(0), 0);
    b->WriteByte(1);  // the new owner is untouched
    EXPECT_EQ(b->Position, 1);

    SegmentRef empty;
    EXPECT_THROW((void)empty->Position, NullReferenceException);
    EXPECT_THROW(pool.Push(nullptr), NullReferenceException);
    b->Dispose();
}

TEST(Segment, ToArrayWithRecoveryGivesBackOnce) {
    SegmentPool pool;
    SegmentRef s = pool.Take(300);
    s->Write(std::string("hello"));
    // No Flush comes first, yet the copy holds exactly the six bytes written: the length 5 and the
    // text.
    const Bytes out = s->ToArray(true);
    EXPECT_EQ(Byteseq(out.begin(), out.end()), (Byteseq{5, 'h', 'e', 'l', 'l', 'o'}));
    EXPECT_TRUE(s->IsDespose);
    EXPECT_EQ(pool.IdleCount(1), 1);
    // The segment was already given back by ToArray(true), so this call leaves the idle count at
    // 1.
    s->Dispose();
    EXPECT_EQ(pool.IdleCount(1), 1);
}

}  // namespace
