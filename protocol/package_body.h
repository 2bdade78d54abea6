#pragma once
// The body range that a package adapter works on: from the segment's Position to Offset + Count, checked against
// the segment's buffer. Shared by the adapters of this folder.

#include <cstdint>

#include "buffers/segment.h"
#include "containers/exception.h"

namespace Net::Adapter::detail {

struct PackageBody {
    std::uint8_t* data;  // the segment's buffer
    std::int32_t begin;  // Position
    std::int32_t end;    // Offset + Count

    std::int32_t Size() const noexcept { return end - begin; }
};

// IndexOutOfRangeException when the range does not lie inside the buffer (a caller's fault, never a peer's);
// NullReferenceException for a closed segment.
inline PackageBody BodyOf(System::ISegment& stream) {
    if (!stream.Buffer) throw NullReferenceException("The segment has no buffer.");
    const std::int64_t end = std::int64_t(stream.Offset) + stream.Count;
    if (stream.Position < 0 || end < stream.Position || end > stream.Buffer.Length())
        throw IndexOutOfRangeException("The frame body lies outside the segment.");
    return {stream.Buffer.Data(), stream.Position, std::int32_t(end)};
}

}  // namespace Net::Adapter::detail
