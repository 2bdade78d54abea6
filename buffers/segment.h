#pragma once
// Segment: the framework's pooled byte buffer with a cursor, and the writer and reader of its byte encoding (see
// segment_core.h). Segments live on the heap only and are held through SegmentRef handles; ISegment is the name
// other subsystems program against.
//
// Lifecycle, told by the flags:
//   unpooled   IsRecovery false, IsDespose true   wraps bytes (received data); Dispose does nothing
//   in use     IsRecovery true,  IsDespose false  made poolable, or handed out by BufferPool::Take
//   pooled     IsRecovery true,  IsDespose true   lies in a size-class stack of its pool
//   closed     IsRecovery false, IsDespose true   no Buffer (Close, or the pool's idle check)
// The step that takes a segment gives it back exactly once: Dispose(), ToArray(true) or BufferPool::Push. A second
// give-back while it still lies in the pool changes nothing. Any use of a handle after its segment was given back
// and handed out again is refused (InvalidOperationException) instead of touching another owner's data.
//
// When the last handle of an in-use segment goes away without a give-back, the segment is a leak: with
// BufferPool::Log set, "片段内存泄漏!请检查代码正确Push内存池!" is logged as an error; then the segment goes back to
// its pool, unless something else still shares its buffer (a caller's own array never reaches another taker).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "buffers/segment_core.h"

namespace Net::System {

class Segment;
class SegmentPool;

namespace detail {
// The calling thread's pool shard, once claimed.
inline thread_local std::uint32_t poolShard = ~0u;
std::uint32_t ClaimPoolShard() noexcept;
// Shards per size class that threads own (SegmentPool::ShardCount).
inline constexpr std::uint32_t OwnedPoolShards = 16;
}  // namespace detail

// The pool shard of the calling thread (see SegmentPool).
inline std::uint32_t PoolShardOfThisThread() noexcept {
    const std::uint32_t shard = detail::poolShard;
    return shard != ~0u ? shard : detail::ClaimPoolShard();
}

// An owning handle of a Segment, shared by copies (an intrusive count, not ReferenceCount). Moving a handle moves
// the duty to give the segment back. Each handle remembers the take it came from: once its segment has been handed
// out again by the pool, dereferencing the handle throws InvalidOperationException.
class SegmentRef {
public:
    SegmentRef() noexcept = default;
    SegmentRef(std::nullptr_t) noexcept {}
    // A new handle on `segment` for its current take.
    explicit SegmentRef(Segment* segment) noexcept;
    SegmentRef(const SegmentRef& other) noexcept;
    SegmentRef(SegmentRef&& other) noexcept : p_(other.p_), lease_(other.lease_) { other.p_ = nullptr; }
    SegmentRef& operator=(const SegmentRef& other) noexcept;
    SegmentRef& operator=(SegmentRef&& other) noexcept;
    ~SegmentRef() { Release(); }

    // NullReferenceException for an empty handle; InvalidOperationException for a handle whose segment was given
    // back and handed out again.
    Segment* operator->() const { return Checked(); }
    Segment& operator*() const { return *Checked(); }
    // The segment, unchecked (nullptr for an empty handle).
    Segment* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Whether this handle still belongs to its segment's current take.
    bool IsCurrent() const noexcept;

    void reset() noexcept {
        Release();
        p_ = nullptr;
    }

    friend bool operator==(const SegmentRef& a, const SegmentRef& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const SegmentRef& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    friend class SegmentPool;

    struct AdoptCount {};
    // Takes over a count that the caller holds for the segment's current take.
    SegmentRef(Segment* segment, std::uint32_t lease, AdoptCount) noexcept : p_(segment), lease_(lease) {}

    Segment* Checked() const;
    void Release() noexcept;

    Segment* p_ = nullptr;
    std::uint32_t lease_ = 0;
};

// Cache-line aligned: segments in use by different threads never share a line.
class alignas(64) Segment final : public SegmentCore {
public:
    // A segment over `buffer`: Offset = Position = index, Count = count, Length = the buffer's length,
    // IsRecovery = isRecovery, IsDespose = !isRecovery. NullReferenceException for a null buffer. A poolable
    // segment goes back to the process-wide pool.
    static SegmentRef Create(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery = true);
    // The whole buffer, poolable.
    static SegmentRef Create(Bytes buffer) {
        const std::int32_t n = buffer.Length();
        return Create(std::move(buffer), 0, n, true);
    }
    static SegmentRef Create(Bytes buffer, bool isRecovery) {
        const std::int32_t n = buffer.Length();
        return Create(std::move(buffer), 0, n, isRecovery);
    }

    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    // Gives the segment back to its pool when IsRecovery is set; otherwise nothing. On a boxed ArraySegment it
    // gives back a copy of the box and leaves the box itself unchanged.
    void Dispose() { GiveBackTake(lease_.load(std::memory_order_relaxed)); }
    // Flush(resetPos), then a new array of the Count bytes from Offset; with recovery the segment is then given back
    // as by Dispose.
    Bytes ToArray(bool recovery = false, bool resetPos = false);

    // True for the boxed form of an ArraySegment (BufferPool::SegmentType = ArraySegment).
    bool IsBoxedValue() const noexcept { return boxed_; }

private:
    friend class SegmentRef;
    friend class SegmentPool;
    friend class ArraySegment;

    Segment(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery, SegmentPool* pool, bool boxed)
        : SegmentCore(std::move(buffer), index, count, isRecovery),
          pool_(pool),
          shard_(std::uint8_t(PoolShardOfThisThread())),
          boxed_(boxed) {}
    ~Segment() = default;

    SegmentPool& Pool() const noexcept;
    // Dispose of the take `lease` (the one current when the give-back began): a later take is never given back.
    void GiveBackTake(std::uint32_t lease);
    // GiveBackTake past its common case: a wrapper, a box, or a segment of the process-wide pool not yet filed there.
    [[gnu::noinline]] void GiveBackTakeSlow(std::uint32_t lease);
    // A boxed copy of a value's eight fields, for giving back.
    static SegmentRef MakeBox(const SegmentCore& value, SegmentPool* pool);
    // The leak path, run by whichever thread drops the last handle.
    void LastReferenceGone() noexcept;

    // Handles, plus one for a stack entry or a returned-list link that holds the segment (see SegmentPool).
    std::atomic<std::int32_t> refs_{0};
    // Bumped by every take from the pool; handles made for an older take are stale.
    std::atomic<std::uint32_t> lease_{0};
    SegmentPool* pool_;  // nullptr: the process-wide pool
    // The pool shard it goes home to: that of the thread that made or last took it. Set by each take.
    std::atomic<std::uint8_t> shard_;
    // Lies in the stack of its home shard; written only by whoever holds that shard.
    std::atomic<bool> filed_{false};
    // On a returned list; claimed by the give-back that links it, cleared by whoever empties the list.
    std::atomic<bool> linked_{false};
    bool boxed_;
    // The pool's size class that Length names exactly: -1 for none, -2 until the pool first looks.
    std::int8_t class_ = -2;
    // Filed with its buffer's "lies in a stack" mark set (a buffer that another segment shares).
    bool marked_ = false;
    // The returned list: the next link and the take that the give-back was for. Written by the give-back before it
    // links the segment, read by whoever empties the list.
    std::uint32_t returnLease_ = 0;
    Segment* next_ = nullptr;
};

// The name that the other subsystems program against.
using ISegment = Segment;

inline SegmentRef::SegmentRef(Segment* segment) noexcept : p_(segment) {
    if (p_) {
        p_->refs_.fetch_add(1, std::memory_order_relaxed);
        lease_ = p_->lease_.load(std::memory_order_relaxed);
    }
}

inline SegmentRef::SegmentRef(const SegmentRef& other) noexcept : p_(other.p_), lease_(other.lease_) {
    if (p_) p_->refs_.fetch_add(1, std::memory_order_relaxed);
}

inline SegmentRef& SegmentRef::operator=(const SegmentRef& other) noexcept {
    if (other.p_) other.p_->refs_.fetch_add(1, std::memory_order_relaxed);
    Release();
    p_ = other.p_;
    lease_ = other.lease_;
    return *this;
}

inline SegmentRef& SegmentRef::operator=(SegmentRef&& other) noexcept {
    if (this != &other) {
        Release();
        p_ = other.p_;
        lease_ = other.lease_;
        other.p_ = nullptr;
    }
    return *this;
}

inline void SegmentRef::Release() noexcept {
    Segment* s = p_;
    if (!s) return;
    // Filed in this thread's own shard with its entry's count and this handle's as the only two: no other handle
    // exists, and no other party touches the count of an entry that a handle still holds (see SegmentPool), so the
    // count goes down without a locked instruction.
    const std::uint32_t me = detail::poolShard;
    if (me < detail::OwnedPoolShards && s->filed_.load(std::memory_order_relaxed) &&
        s->shard_.load(std::memory_order_relaxed) == me && s->refs_.load(std::memory_order_acquire) == 2) {
        s->refs_.store(1, std::memory_order_release);
        return;
    }
    if (s->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) s->LastReferenceGone();
}

namespace SegmentError {
// An empty handle (NullReferenceException) or a stale one (InvalidOperationException).
[[noreturn, gnu::cold]] void BadHandle(bool empty);
}  // namespace SegmentError

inline Segment* SegmentRef::Checked() const {
    if (p_ && p_->lease_.load(std::memory_order_relaxed) == lease_) [[likely]]
        return p_;
    SegmentError::BadHandle(p_ == nullptr);
}

inline bool SegmentRef::IsCurrent() const noexcept {
    return p_ && p_->lease_.load(std::memory_order_relaxed) == lease_;
}

}  // namespace Net::System

template <>
struct std::hash<Net::System::SegmentRef> {
    std::size_t operator()(const Net::System::SegmentRef& r) const noexcept {
        return std::hash<const void*>()(r.get());
    }
};
