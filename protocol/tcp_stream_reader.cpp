/*
 * Turns the bytes of successive reads into whole frames and passes each to
 * FrameReader::ProcessFrame. Feed works in two stages: it first tops up the frame held in hold_
 * and processes it from there, then walks the frames lying in the read itself. Both stages judge a
 * head through CheckHead and store leftovers through Hold, so held_ is the state carried from one
 * read to the next. When processing throws, KeepTail rebuilds that state from the rest of the read
 * before the exception goes on. The buffer and counters have no lock, so calls on one reader must
 * not overlap.
 */
#include "protocol/tcp_stream_reader.h"

#include <algorithm>
#include <cstring>

#include "buffers/buffer_pool.h"
#include "containers/exception.h"

namespace Net::Protocol {

using System::BufferPool;
using System::Bytes;
using System::ISegment;

namespace {

// A hold buffer larger than this is released once it is empty again, so an idle connection does not keep the
// memory of its largest frame.
constexpr std::int32_t kKeepCapacity = 65536;

enum class Head { Good, BadCheck, BadSize };

// Checks the head at `head`; on success *total is the frame's length, head included.
Head CheckHead(const std::uint8_t* head, const FrameSettings& settings, std::int32_t* bodyLength, std::int64_t* total) {
    // bodyLength is filled in before the size test, so a caller that gets BadSize can still report
    // the refused length.
    if (!ReadFrameHead(head, bodyLength)) return Head::BadCheck;
    if (*bodyLength < 0 || *bodyLength > settings.PackageSize) return Head::BadSize;
    *total = std::int64_t(settings.frame) + *bodyLength;
    // The sum is made in 64 bits because a body near the limit overflows with its head: 5 +
    // 2147483647 is 2147483652, above INT32_MAX. Past this test the callers may cast total to 32
    // bits.
    if (*total > INT32_MAX) return Head::BadSize;
    return Head::Good;
}

}  // namespace

TcpStreamReader::TcpStreamReader(std::int32_t initialCapacity)
    : initialCapacity_(std::max<std::int32_t>(initialCapacity, 16)) {}

void TcpStreamReader::Reset() noexcept {
    held_ = 0;
    Trim();
}

void TcpStreamReader::Trim() noexcept {
    if (held_ == 0 && hold_.Length() > std::max(initialCapacity_, kKeepCapacity)) hold_ = nullptr;
}

void TcpStreamReader::Hold(const std::uint8_t* data, std::int32_t n, std::int32_t frameTotal) {
    if (n <= 0) return;
    const std::int64_t need = std::int64_t(held_) + n;
    if (need > INT32_MAX) throw InvalidOperationException("The held stream is too long.");
    if (need > hold_.Length()) {
        // Doubling keeps repeated growth copies few, and a known frame length caps it. With 1024
        // bytes allocated and 1500 needed, capacity becomes 2048, or 1800 if the frame is 1800
        // long. The cap applies only when need fits under it, so capacity never drops below need.
        std::int64_t capacity = std::max<std::int64_t>({need, initialCapacity_, 2 * std::int64_t(hold_.Length())});
        if (frameTotal > 0 && need <= frameTotal) capacity = std::min<std::int64_t>(capacity, frameTotal);
        capacity = std::min<std::int64_t>(capacity, INT32_MAX);
        Bytes grown = Bytes::Allocate(std::int32_t(capacity));
        if (held_ > 0) std::memcpy(grown.Data(), hold_.Data(), std::size_t(held_));
        copied_ += held_;
        hold_ = std::move(grown);
    }
    std::memcpy(hold_.Data() + held_, data, std::size_t(n));
    held_ += n;
    copied_ += n;
}

// Runs inside Feed's catch blocks, so it must not throw itself. With a head of 5 and 30 bytes
// left, a frame of 12 is skipped; if the next head announces 25, the remaining 18 bytes are held.
void TcpStreamReader::KeepTail(const std::uint8_t* data, std::int32_t from, std::int32_t end,
                               const FrameSettings& settings) noexcept {
    held_ = 0;
    while (end - from >= settings.frame) {
        std::int32_t bodyLength = 0;
        std::int64_t total = 0;
        if (CheckHead(data + from, settings, &bodyLength, &total) != Head::Good) return;  // nothing left to align to
        if (end - from < total) break;
        from += std::int32_t(total);
    }
    try {
        Hold(data + from, end - from, 0);
    } catch (...) {
        held_ = 0;  // out of memory: the stream cannot stay aligned, and the next read starts afresh
    }
}

void TcpStreamReader::Feed(std::span<const std::uint8_t> bytes, IFrameReaderHost& host, const FrameSettings& settings) {
    if (bytes.empty()) return;
    Bytes copy = Bytes::CopyOf(bytes);
    System::SegmentRef read = BufferPool::NewSegment(copy, 0, copy.Length(), false);
    Feed(*read, host, settings);
}

void TcpStreamReader::Feed(ISegment& read, IFrameReaderHost& host, const FrameSettings& settings) {
    if (!read.Buffer) throw NullReferenceException("The segment has no buffer.");
    // Added in 64 bits, so a large Offset plus Count cannot wrap around and pass the bounds test.
    const std::int64_t endLong = std::int64_t(read.Offset) + read.Count;
    if (read.Offset < 0 || read.Count < 0 || endLong > read.Buffer.Length())
        throw IndexOutOfRangeException("The read lies outside the segment.");
    if (settings.frame < 5) throw ArgumentOutOfRangeException("The frame head has at least 5 bytes.", "frame");
    const std::int32_t end = std::int32_t(endLong);
    const std::int32_t frame = settings.frame;
    const std::int32_t count = read.Count;
    const Bytes keep = read.Buffer;  // the handler may not replace the storage under us
    const std::uint8_t* data = keep.Data();
    // A Position before the segment starts at Offset, and one past the end leaves no new bytes.
    std::int32_t rp = std::clamp(read.Position, read.Offset, end);
    // Set before any callback runs, so the read counts as consumed on every later return or throw.
    read.Position = end;

    // The held frame first: complete it from the new bytes, then process it from the hold buffer.
    if (held_ > 0) {
        // The length is unknown until the head is whole. With 3 of 5 head bytes held, at most 2
        // are taken here, and the rest of the read waits for the checks below.
        if (held_ < frame) {
            const std::int32_t k = std::min(frame - held_, end - rp);
            Hold(data + rp, k, 0);
            rp += k;
            if (held_ < frame) return;
        }
        std::int32_t bodyLength = 0;
        std::int64_t total = 0;
        switch (CheckHead(hold_.Data(), settings, &bodyLength, &total)) {
            case Head::BadCheck:
                // State is cleared before the host is called, so even a callback that throws
                // leaves nothing held.
                Reset();
                host.OnCheckFailed();
                return;
            case Head::BadSize:
                Reset();
                host.OnSizeRefused(bodyLength);
                return;
            case Head::Good:
                break;
        }
        if (held_ < total) {
            // Takes only what this frame lacks: with total 105, 60 held and 100 new bytes, 45 are
            // copied and 55 stay for the loop below.
            const std::int32_t k = std::int32_t(std::min<std::int64_t>(total - held_, end - rp));
            Hold(data + rp, k, std::int32_t(total));
            rp += k;
            if (held_ < total) {
                host.OnReceiveProgress(held_, std::int32_t(total));
                return;
            }
        }
        const std::int32_t length = std::int32_t(total);
        System::SegmentRef frameSegment = BufferPool::NewSegment(hold_, 0, length, false);
        frameSegment->Position = frame;
        held_ = 0;  // only ever one incomplete frame is held, and this one is complete
        try {
            FrameReader::ProcessFrame(*frameSegment, host, settings);
        } catch (...) {
            KeepTail(data, rp, end, settings);
            throw;
        }
    }
    // Comes after frameSegment has gone out of scope and before the loop may hold new bytes, the
    // point where held_ is 0.
    Trim();

    // Frames inside the read, processed in place.
    while (rp < end) {
        if (end - rp < frame) {
            Hold(data + rp, end - rp, 0);
            return;
        }
        std::int32_t bodyLength = 0;
        std::int64_t total = 0;
        switch (CheckHead(data + rp, settings, &bodyLength, &total)) {
            case Head::BadCheck:
                host.OnCheckFailed();
                return;
            case Head::BadSize:
                host.OnSizeRefused(bodyLength);
                return;
            case Head::Good:
                break;
        }
        if (end - rp < total) {
            Hold(data + rp, end - rp, std::int32_t(total));
            host.OnReceiveProgress(held_, std::int32_t(total));
            return;
        }
        // Computed before processing, since the handler gets the segment itself and may move its
        // Position or Count.
        const std::int32_t next = rp + std::int32_t(total);
        // Count is measured from Offset, not from the frame's start. With Offset 100, rp 120, a
        // head of 5 and total 30, next is 150, Count becomes 50 and Position 125.
        read.Count = next - read.Offset;
        read.Position = rp + frame;
        try {
            FrameReader::ProcessFrame(read, host, settings);
        } catch (...) {
            read.Count = count;
            read.Position = end;
            KeepTail(data, next, end, settings);
            throw;
        }
        read.Count = count;
        read.Position = end;
        rp = next;
    }
}

}  // namespace Net::Protocol
