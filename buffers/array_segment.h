#pragma once
// ArraySegment: the value-type twin of Segment, with the same fields, operations and bytes. Copies share the buffer;
// equality compares all eight fields, the buffer by identity. Giving a value back (Dispose, ToArray(true)) hands
// the pool a boxed copy and leaves the value itself unchanged, so a caller gives a value back once and does not use
// it afterwards. A value that is never given back is simply released: there is no leak path.

#include <cstddef>
#include <functional>

#include "buffers/segment.h"

namespace Net::System {

class ArraySegment : public SegmentCore {
public:
    // No buffer: every access fails with NullReferenceException.
    ArraySegment() = default;
    // The whole buffer, poolable. NullReferenceException for a null buffer, as in every constructor.
    explicit ArraySegment(Bytes buffer) : ArraySegment(buffer, 0, buffer.Length(), true) {}
    ArraySegment(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery = true)
        : SegmentCore(std::move(buffer), index, count, isRecovery) {}
    ArraySegment(Bytes buffer, bool isRecovery) : ArraySegment(buffer, 0, buffer.Length(), isRecovery) {}

    // With IsRecovery set, gives BufferPool a boxed copy of this value; the value is not changed.
    void Dispose() const;
    // Flush(resetPos), then a new array of the Count bytes from Offset; with recovery, gives BufferPool a boxed copy
    // of the flushed value.
    Bytes ToArray(bool recovery = false, bool resetPos = false);
    // The boxed form: a heap segment holding a copy of this value.
    SegmentRef Box() const { return Segment::MakeBox(*this, nullptr); }

    friend bool operator==(const ArraySegment& a, const ArraySegment& b) noexcept {
        return a.Buffer == b.Buffer && a.Offset == b.Offset && a.Count == b.Count && a.Position == b.Position &&
               a.Length == b.Length && a.IsDespose == b.IsDespose && a.IsRecovery == b.IsRecovery &&
               a.ReferenceCount == b.ReferenceCount;
    }
};

}  // namespace Net::System

template <>
struct std::hash<Net::System::ArraySegment> {
    std::size_t operator()(const Net::System::ArraySegment& v) const noexcept {
        std::size_t h = std::hash<Net::System::Bytes>()(v.Buffer);
        for (std::uint64_t f : {std::uint64_t(std::uint32_t(v.Offset)), std::uint64_t(std::uint32_t(v.Count)),
                                std::uint64_t(std::uint32_t(v.Position)), std::uint64_t(std::uint32_t(v.Length)),
                                std::uint64_t(v.IsDespose) | std::uint64_t(v.IsRecovery) << 1,
                                std::uint64_t(std::uint32_t(v.ReferenceCount))})
            h = h * 1099511628211ull ^ f;
        return h;
    }
};
