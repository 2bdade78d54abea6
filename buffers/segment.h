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
// The step that takes a segment gives it back exactly once: Dispose(), ToArray(true) or BufferPool::Push. Every
// take has a number, and a give-back names the take it is for: Push(handle) the handle's own, Dispose() and
// ToArray(true) the one that is current when they begin. A give-back first claims its take with one
// compare-and-swap and touches nothing of the segment unless it wins, so of two give-backs of one take only one goes
// on, and a give-back whose take was given back already or handed out again changes nothing (ToArray(true) then
// fails with InvalidOperationException, as it cannot copy bytes that the pool may be handing to another taker). Any
// use of a handle after its segment was given back and handed out again is refused (InvalidOperationException)
// instead of touching another owner's data.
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
    SegmentRef(SegmentRef&& other) noexcept : p_(other.p_), take_(other.take_) { other.p_ = nullptr; }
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
    SegmentRef(Segment* segment, std::uint32_t take, AdoptCount) noexcept : p_(segment), take_(take) {}

    Segment* Checked() const;
    void Release() noexcept;

    Segment* p_ = nullptr;
    std::uint32_t take_ = 0;  // the take it came from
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
    void Dispose() { GiveBackTake(CurrentTake()); }
    // Flush(resetPos), then a new array of the Count bytes from Offset; with recovery the segment is given back as by
    // Dispose, its take claimed before the copy (InvalidOperationException when that take was given back already).
    Bytes ToArray(bool recovery = false, bool resetPos = false);

    // True for the boxed form of an ArraySegment (BufferPool::SegmentType = ArraySegment).
    bool IsBoxedValue() const noexcept { return boxed_; }

private:
    friend class SegmentRef;
    friend class SegmentPool;
    friend class ArraySegment;

    Segment(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery, SegmentPool* pool, bool boxed)
        : SegmentCore(std::move(buffer), index, count, isRecovery), pool_(pool), boxed_(boxed) {}
    ~Segment() = default;

    // The number of the current take (31 bits).
    std::uint32_t CurrentTake() const noexcept { return take_.load(std::memory_order_relaxed) >> 1; }
    // Claims the give-back of take `take`: true for the one give-back that finds that take in use. Acquire: the
    // winner sees what its taker wrote.
    bool Claim(std::uint32_t take) noexcept {
        std::uint32_t inUse = take << 1;
        return take_.compare_exchange_strong(inUse, inUse | 1u, std::memory_order_acquire, std::memory_order_relaxed);
    }
    // Undoes a claim that changed nothing: the take is in use again.
    void Unclaim(std::uint32_t take) noexcept { take_.store(take << 1, std::memory_order_release); }

    SegmentPool& Pool() const noexcept;
    // Gives back the take `take` (claims it, then files it): a later take is never given back.
    void GiveBackTake(std::uint32_t take);
    // A boxed copy of a value's eight fields, for giving back.
    static SegmentRef MakeBox(const SegmentCore& value, SegmentPool* pool);
    // The leak path, run by whichever thread drops the last handle.
    void LastReferenceGone() noexcept;

    // Handles, plus one for a stack entry that holds the segment.
    std::atomic<std::int32_t> refs_{0};
    // The take word: the number of the current take (bumped by every take from the pool, 31 bits) shifted left by
    // one, and in bit 0 whether that take was given back. Handles made for an older take are stale.
    std::atomic<std::uint32_t> take_{0};
    // From here on, written only by whoever owns the segment: its taker, the winner of a give-back's claim, or the
    // holder of the lock of the shard it lies in.
    SegmentPool* pool_;  // nullptr: the process-wide pool
    bool boxed_;
    // The pool shard of the thread that last took it, where its give-back files it; NoHome until a first take.
    std::uint8_t home_ = NoHome;
    // Filed with its buffer's "lies in a stack" mark set (a buffer that another segment shares).
    bool marked_ = false;
    // Chains the entries that a take discards, so that their counts drop outside the lock.
    Segment* next_ = nullptr;

    static constexpr std::uint8_t NoHome = 0xFF;
};

// The name that the other subsystems program against.
using ISegment = Segment;

inline SegmentRef::SegmentRef(Segment* segment) noexcept : p_(segment) {
    if (p_) {
        p_->refs_.fetch_add(1, std::memory_order_relaxed);
        take_ = p_->CurrentTake();
    }
}

inline SegmentRef::SegmentRef(const SegmentRef& other) noexcept : p_(other.p_), take_(other.take_) {
    if (p_) p_->refs_.fetch_add(1, std::memory_order_relaxed);
}

inline SegmentRef& SegmentRef::operator=(const SegmentRef& other) noexcept {
    if (other.p_) other.p_->refs_.fetch_add(1, std::memory_order_relaxed);
    Release();
    p_ = other.p_;
    take_ = other.take_;
    return *this;
}

inline SegmentRef& SegmentRef::operator=(SegmentRef&& other) noexcept {
    if (this != &other) {
        Release();
        p_ = other.p_;
        take_ = other.take_;
        other.p_ = nullptr;
    }
    return *this;
}

inline void SegmentRef::Release() noexcept {
    if (p_ && p_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) p_->LastReferenceGone();
}

namespace SegmentError {
// An empty handle (NullReferenceException) or a stale one (InvalidOperationException).
[[noreturn, gnu::cold]] void BadHandle(bool empty);
// Push(nullptr) (NullReferenceException).
[[noreturn, gnu::cold]] void NullSegment();
// A give-back that must read the segment, of a take that was given back already (InvalidOperationException).
[[noreturn, gnu::cold]] void GivenBack();
}  // namespace SegmentError

inline Segment* SegmentRef::Checked() const {
    if (p_ && p_->CurrentTake() == take_) [[likely]]
        return p_;
    SegmentError::BadHandle(p_ == nullptr);
}

inline bool SegmentRef::IsCurrent() const noexcept {
    return p_ && p_->CurrentTake() == take_;
}

}  // namespace Net::System

template <>
struct std::hash<Net::System::SegmentRef> {
    std::size_t operator()(const Net::System::SegmentRef& r) const noexcept {
        return std::hash<const void*>()(r.get());
    }
};
