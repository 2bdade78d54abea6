#pragma once
// TcpStreamReader: reassembles frames from a TCP byte stream, one per connection, owned by the thread that reads
// the connection. Each Feed takes the bytes of one read:
//   - a frame complete inside the read is processed in place, over the read's own buffer (no copy);
//   - a frame that spans reads is held: its bytes are copied into a buffer that grows with the bytes that arrive
//     (never reserved for L on the word of a 5-byte head), OnReceiveProgress reports it while it is incomplete, and
//     it is processed once complete;
//   - a wrong check byte (OnCheckFailed) or a body length below 0 or above PackageSize (OnSizeRefused) drops the
//     rest of the read and clears the held state, so parsing starts again with the next read's first byte.
// An exception from processing a frame (a hook, the adapter or the command handler) ends the rest of that read and
// reaches the caller: the frames complete after it in the same read are not dispatched, while an incomplete frame
// at the read's end is kept, so the stream stays aligned and the next Feed goes on with it. At most one incomplete
// frame is ever held.

#include <cstdint>
#include <span>

#include "buffers/bytes.h"
#include "buffers/segment.h"
#include "protocol/frame_reader.h"

namespace Net::Protocol {

class TcpStreamReader {
public:
    // `initialCapacity`: the first size of the hold buffer (the endpoints pass Config::BaseCapacity()).
    explicit TcpStreamReader(std::int32_t initialCapacity = 1024);

    // The bytes [read.Position, read.Offset + read.Count) just received. Frames complete inside them are processed
    // over read's buffer, with read's Count narrowed to each frame while it is processed and restored after.
    // Position is left at the end of the read.
    void Feed(System::ISegment& read, IFrameReaderHost& host, const FrameSettings& settings);
    // The same over bytes owned by the caller; they are copied into an array first.
    void Feed(std::span<const std::uint8_t> bytes, IFrameReaderHost& host, const FrameSettings& settings);

    // Drops everything held (a closed or replaced connection).
    void Reset() noexcept;
    // Bytes held back for the next read.
    std::int32_t HeldCount() const noexcept { return held_; }
    // Bytes copied into the hold buffer since construction (growth copies included), for diagnostics.
    std::int64_t CopiedBytes() const noexcept { return copied_; }

private:
    // Appends `n` bytes to the hold buffer; `frameTotal` (0: unknown) bounds its growth.
    void Hold(const std::uint8_t* data, std::int32_t n, std::int32_t frameTotal);
    // After a failed frame: skips the complete frames of data[from, end) and holds the incomplete one at its end.
    void KeepTail(const std::uint8_t* data, std::int32_t from, std::int32_t end,
                  const FrameSettings& settings) noexcept;
    // Releases a large hold buffer once nothing is held.
    void Trim() noexcept;

    std::int32_t initialCapacity_;
    System::Bytes hold_;  // the held bytes are hold_[0, held_)
    std::int32_t held_ = 0;
    std::int64_t copied_ = 0;
};

}  // namespace Net::Protocol
