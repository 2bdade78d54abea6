#pragma once
// BufferPool: the process-wide pool of segments in 37 size classes (256 bytes to 1 GiB). SegmentPool holds the
// logic; BufferPool is the static facade over one never-destroyed instance, which registers the idle check
// "BufferPool" (every 5 s, asynchronous) on ThreadManager::Event() at its first use.
//
// Take(size) hands out a segment of the smallest class that holds `size` bytes (sizes of 256 or less, 0 and negative
// included, get the 256-byte class; above 1 GiB an exact-size segment that no stack serves), with Offset, Count and
// Position 0; the bytes a previous user left are not cleared. Push files a segment in the class whose size equals its
// Length exactly and ignores any segment that is not in use (a second give-back, a closed segment, a wrapper). The
// idle check closes pooled segments not handed out since the previous check, so an idle buffer is released 5 to 10
// seconds after its return.
//
// Locking. Each class is split into ShardCount shards, each a stack under its own short spin lock (one exchange to
// take it, a store to release it), and that lock is all that guards a stack and the segments lying in it. A thread
// claims the lowest free shard at its first use of a pool and frees it when it ends (threads beyond ShardCount share
// shards in turn). A take pops from the calling thread's shard, then from any shard of the class that holds a
// segment, and only then makes a new one, outside every lock; a give-back files the segment in the shard of the
// thread that last took it, so a segment given back on another thread comes home to its taker. With one thread the
// order is exactly last in, first out. The idle check and IdleCount lock one shard at a time, and the idle check frees
// the buffers it closes only after it lets go of the lock.
//
// Give-backs. A segment's take number and a "given back" bit share one atomic word. A give-back names the take it is
// for and claims it with one compare-and-swap (in use -> given back) before it reads or writes anything else of the
// segment; a take sets the next number (a release store) once it has popped the segment. So of two give-backs of one
// take exactly one goes on, a give-back of a take that was given back or handed out again changes nothing, and the
// winner owns the segment until it files it under the shard's lock: no misuse of a handle can file a segment that
// another taker holds, and none of it is a data race.
//
// Handles. SegmentRef counts with an atomic: a copy adds (relaxed), a drop subtracts (acquire-release), and the drop
// that reaches zero runs the leak path. Each stack entry holds one count.
//
// Why no per-thread protocol: one uncontended lock per take and per give-back costs a few nanoseconds against the
// microseconds that a datagram takes to build, send or parse; threads seldom meet on a shard, since each works in its
// own; and every path that ships is a path that ThreadSanitizer checks.

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>

#include "buffers/segment.h"
#include "containers/g_stack.h"
#include "containers/spin_wait.h"

namespace Net::System {

// Which kind of segment NewSegment makes: any value other than ArraySegment makes a Segment.
enum class SegmentType : std::int32_t { Segment = 1, ArraySegment = 2 };

class SegmentPool {
public:
    static constexpr std::int32_t ClassCount = 37;
    // Class sizes in bytes: powers of two from 256 to 65536, then alternately x1.5 and x4/3 up to 2^30.
    static constexpr std::array<std::int32_t, ClassCount> TABLE = {
        256,       512,       1024,      2048,      4096,      8192,      16384,     32768,    65536,    98304,
        131072,    196608,    262144,    393216,    524288,    786432,    1048576,   1572864,  2097152,  3145728,
        4194304,   6291456,   8388608,   12582912,  16777216,  25165824,  33554432,  50331648, 67108864, 100663296,
        134217728, 201326592, 268435456, 402653184, 536870912, 805306368, 1073741824};
    static constexpr std::int32_t MaxClassSize = 1073741824;

    // The class that serves `size` (the first whose size is >= size); -1 above MaxClassSize.
    static constexpr std::int32_t ClassOf(std::int32_t size) noexcept;
    // The class whose size is exactly `length`; -1 when there is none.
    static constexpr std::int32_t ExactClassOf(std::int32_t length) noexcept {
        const std::int32_t c = ClassOf(length);
        return c >= 0 && TABLE[std::size_t(c)] == length ? c : -1;
    }

    SegmentPool() = default;
    SegmentPool(const SegmentPool&) = delete;
    SegmentPool& operator=(const SegmentPool&) = delete;
    // Closes and drops every pooled segment. Segments handed out by this pool must not outlive it.
    ~SegmentPool();

    // A segment of at least `size` bytes, in use (IsDespose false, ReferenceCount + 1), cursors at 0.
    // std::bad_alloc when memory cannot hold a new buffer; the stacks are then unchanged.
    SegmentRef Take(std::int32_t size);
    // Gives back the segment's current take. NullReferenceException for nullptr. The caller holds a handle on the
    // segment for the length of the call.
    void Push(Segment* segment);
    // Gives back the handle's own take; InvalidOperationException where the segment was handed out again since (it
    // now belongs to another taker).
    void Push(const SegmentRef& segment);
    // Wraps an existing array without copying: Offset = Position = index, Count = count. With isRecovery false it
    // never enters the pool. A boxed ArraySegment when BufferPool::SegmentType is ArraySegment. NullReference-
    // Exception for a null buffer.
    SegmentRef NewSegment(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery = false);
    // The idle check: closes every pooled segment whose ReferenceCount is 0, then sets every pooled segment's
    // ReferenceCount to 0. Catches everything; always true.
    bool ReferenceCountCheck() noexcept;

    // Segments lying in a class's stacks, closed ones included.
    std::int32_t IdleCount(std::int32_t classIndex) const;

    // Shards per class.
    static constexpr std::uint32_t ShardCount = 16;

private:
    friend class Segment;

    // A test-and-set lock for the few instructions of a stack operation, backing off through SpinWait.
    class ShardLock {
    public:
        void lock() noexcept {
            if (!locked_.exchange(true, std::memory_order_acquire)) [[likely]]
                return;
            SpinWait spinner;
            do {
                while (locked_.load(std::memory_order_relaxed))
                    spinner.SpinOnce();
            } while (locked_.exchange(true, std::memory_order_acquire));
        }
        void unlock() noexcept { locked_.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> locked_{false};
    };

    // Stack slots that each shard reserves at the start.
    static constexpr std::int32_t ShardCapacity = 8;

    struct alignas(64) Shard {
        mutable ShardLock lock;
        // The stack's count: written under the lock, read without it to pass over empty shards.
        std::atomic<std::int32_t> size{0};
        // The last segment given back on top; each entry holds one count of its segment.
        GStack<Segment*> stack{ShardCapacity};
    };
    struct SizeClass {
        std::array<Shard, ShardCount> shards;
    };

    // The calling thread's shard, claimed at its first call.
    static std::uint32_t ShardOfThisThread() noexcept {
        const std::uint32_t shard = poolShard;
        return shard < ShardCount ? shard : ClaimShard();
    }
    static std::uint32_t ClaimShard() noexcept;
    static inline thread_local std::uint32_t poolShard = ~0u;

    // Files a segment whose take `take` the caller has claimed, in the stack of its class in its home shard; with
    // `counted` the caller's own count goes with it (the leak path), else the entry adds one. A segment that is not
    // in use is left as it was, its take unclaimed; one that cannot be filed (no class, a replaced buffer, a buffer
    // that lies in a stack already) is given back and filed nowhere. True when filed. std::bad_alloc when the stack
    // cannot grow; the segment is then unclaimed and unchanged.
    bool File(Segment* segment, std::uint32_t take, bool counted);
    // The top of a shard's stack where it may be handed out as it is; nullptr otherwise.
    static Segment* PopTop(Shard& shard) noexcept;
    // Take past its common case: closed segments to discard, another shard, or a new segment (class c; -1 above them
    // all).
    [[gnu::noinline]] SegmentRef TakeSlow(std::int32_t size, std::int32_t c, std::uint32_t home);
    // Pops the first segment of a shard that may be handed out; closed ones on the way are discarded (their counts
    // drop after the lock). nullptr when none.
    static Segment* PopFrom(Shard& shard) noexcept;
    // Makes a new segment for the pool, with one count for the caller.
    Segment* Make(std::int32_t length);
    // Readies a popped or new segment for the calling thread, its new taker.
    static SegmentRef HandOut(Segment* segment, std::uint32_t home) noexcept;
    // Drops the count of a stack entry, outside every lock: where it is the last, the leak path runs.
    static void DropEntry(Segment* segment) noexcept;
    // Clears the "lies in a stack" mark of a segment's buffer as the segment leaves its stack.
    static void ClearMark(Segment* segment) noexcept {
        if (!segment->marked_) return;
        segment->marked_ = false;
        if (auto* mark = segment->Buffer.PoolMark()) mark->store(false, std::memory_order_relaxed);
    }

    std::array<SizeClass, ClassCount> classes_;
};

constexpr std::int32_t SegmentPool::ClassOf(std::int32_t size) noexcept {
    if (size <= 256) return 0;
    if (size > MaxClassSize) return -1;
    const int w = std::bit_width(std::uint32_t(size - 1));
    if (w <= 16) return w - 8;
    const int k = w - 1;
    return (std::int64_t(size) <= 3 * (std::int64_t(1) << (k - 1)) ? 9 : 10) + 2 * (k - 16);
}

// The common cases of a take and a give-back are inline, so that a handle and its segment stay in registers.

inline Segment* SegmentPool::PopTop(Shard& shard) noexcept {
    if (shard.size.load(std::memory_order_relaxed) == 0) return nullptr;
    Segment* s = nullptr;
    std::lock_guard guard(shard.lock);
    if (shard.stack.Count() > 0) {
        Segment* top = shard.stack.Peek();
        if (top->IsRecovery && top->IsDespose) {
            shard.stack.Pop();
            shard.size.store(shard.stack.Count(), std::memory_order_relaxed);
            ClearMark(top);
            s = top;
        }
    }
    return s;
}

inline SegmentRef SegmentPool::HandOut(Segment* s, std::uint32_t home) noexcept {
    // The segment lies in no stack now: only this taker reaches it.
    s->home_ = std::uint8_t(home);
    s->IsDespose = false;
    s->ReferenceCount += 1;
    s->Init();
    const std::uint32_t take = (s->CurrentTake() + 1) & 0x7FFFFFFFu;
    // Release: a give-back of this take, claimed on another thread, sees what was written here.
    s->take_.store(take << 1, std::memory_order_release);
    return SegmentRef(s, take, SegmentRef::AdoptCount{});
}

inline SegmentRef SegmentPool::Take(std::int32_t size) {
    const std::uint32_t home = ShardOfThisThread();
    const std::int32_t c = ClassOf(size);
    if (c >= 0) [[likely]] {
        if (Segment* s = PopTop(classes_[std::size_t(c)].shards[home])) return HandOut(s, home);
    }
    return TakeSlow(size, c, home);
}

inline bool SegmentPool::File(Segment* s, std::uint32_t take, bool counted) {
    // The claim makes this thread the segment's only owner until it lies in a stack.
    if (!s->IsRecovery || s->IsDespose) [[unlikely]] {
        s->Unclaim(take);  // not in use: a wrapper, a closed segment
        return false;
    }
    const std::int32_t c = ExactClassOf(s->Length);
    if (c < 0 || s->Buffer.Length() != s->Length) [[unlikely]] {
        s->IsDespose = true;  // no class has its length, or its buffer was replaced: given back, filed nowhere
        return false;
    }
    const std::uint32_t home = s->home_ < ShardCount ? s->home_ : ShardOfThisThread();
    Shard& sh = classes_[std::size_t(c)].shards[home];
    // A buffer that another segment shares may already lie in a stack (of any shard): handing it out twice would
    // give one buffer to two takers. A buffer that nothing else holds lies in no stack, and nothing can come to share
    // it while it lies in this one, so it needs no mark.
    auto* mark = s->Buffer.UseCount() > 1 ? s->Buffer.PoolMark() : nullptr;
    std::lock_guard guard(sh.lock);
    if (mark) [[unlikely]] {
        if (mark->exchange(true, std::memory_order_acq_rel)) {
            s->IsDespose = true;  // given back, filed nowhere
            return false;
        }
        s->marked_ = true;
    }
    try {
        sh.stack.Push(s);
    } catch (...) {
        ClearMark(s);
        s->Unclaim(take);
        throw;
    }
    sh.size.store(sh.stack.Count(), std::memory_order_relaxed);
    // Everything is written before the lock is released: a take may pop the segment right after.
    if (!counted) s->refs_.fetch_add(1, std::memory_order_relaxed);  // the entry's count
    s->pool_ = this;                                                 // it belongs to the pool it lies in
    s->IsDespose = true;
    return true;
}

inline void SegmentPool::Push(Segment* segment) {
    if (!segment) [[unlikely]]
        SegmentError::NullSegment();
    const std::uint32_t take = segment->CurrentTake();
    if (segment->Claim(take)) File(segment, take, false);
}

inline void SegmentPool::Push(const SegmentRef& segment) {
    if (!segment) [[unlikely]]
        SegmentError::NullSegment();
    if (!segment.IsCurrent()) [[unlikely]]
        SegmentError::BadHandle(false);
    if (segment.p_->Claim(segment.take_)) File(segment.p_, segment.take_, false);
}

class BufferPool {
public:
    static constexpr const std::array<std::int32_t, SegmentPool::ClassCount>& TABLE = SegmentPool::TABLE;

    // The size that Take() asks for.
    static inline std::atomic<std::int32_t> Size{65536};
    // Report leaked segments ("片段内存泄漏!请检查代码正确Push内存池!") through NDebug::LogError.
    static inline std::atomic<bool> Log{false};
    // Which kind of segment NewSegment makes.
    static inline std::atomic<::Net::System::SegmentType> SegmentType{::Net::System::SegmentType::Segment};

    static SegmentRef Take() { return Take(Size.load(std::memory_order_relaxed)); }
    static SegmentRef Take(std::int32_t size) { return Pool().Take(size); }
    static void Push(Segment* segment) { Pool().Push(segment); }
    static void Push(const SegmentRef& segment) { Pool().Push(segment); }
    static SegmentRef NewSegment(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery = false) {
        return Pool().NewSegment(std::move(buffer), index, count, isRecovery);
    }
    static bool ReferenceCountCheck() noexcept { return Pool().ReferenceCountCheck(); }

    // The process-wide pool; its first use registers the idle check.
    static SegmentPool& Pool() {
        SegmentPool* pool = instance_.load(std::memory_order_acquire);
        return pool ? *pool : MakePool();
    }

private:
    static SegmentPool& MakePool();
    static inline std::atomic<SegmentPool*> instance_{nullptr};
};

}  // namespace Net::System
