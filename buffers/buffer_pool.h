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
// Shards: each class is split into ShardCount shards that threads own, plus one shared shard. A thread claims the
// lowest free shard at its first use of a pool and frees it when it ends; threads beyond ShardCount, and a thread whose
// end has begun, use the shared shard, which only its mutex guards. A segment goes home to the shard of the thread
// that made or last took it. A take looks in the calling thread's shard (its stack, then the segments that came home
// to it), then takes the top of another thread's stack where that thread keeps a spare that no handle holds any more
// (or any idle segment of a shard that nobody owns), and only then makes a new one: taking another thread's last idle
// segment would only send it looking in a third shard, and segments would chase each other across every core. With
// one thread the order is exactly last in, first out.
//
// Owner's turns: the owner of a shard works on it without any locked instruction. It stores its "busy" flag, passes
// a compiler barrier and reads the shard's "remote" flag; when "remote" is clear it works, then clears "busy" with a
// release store. Every other party (a take that borrows, the idle check, IdleCount) locks the shard's mutex, sets
// "remote", makes every running thread of the process pass a full memory barrier (membarrier, private expedited), and
// waits until "busy" is clear before it works; it clears "remote" when done. Either that party sees "busy", or the
// owner sees "remote", and an owner that sees "remote" works under the mutex instead. Where the kernel offers no such
// barrier, and under ThreadSanitizer, both sides use sequentially consistent flags instead.
//
// Give-backs from other threads: a segment given back by a thread that does not own its home shard is linked onto
// that shard's "returned" list (one exchange to claim the link, so that two give-backs of one take never both go on,
// one count for the link, one compare-and-swap). Whoever next holds the shard (its owner once its stack is empty, a
// borrower where nobody owns it, IdleCount, the idle check) moves the list into the stack, and there refuses any
// segment that was handed out again or filed since its give-back.
//
// Handle counts: a stack entry holds one count of its segment. A party other than the owner touches an entry's count
// only where the entry is all that holds the segment (a borrower takes, and discards, only such an entry). So where
// the owner gives back a segment that only the caller's handle holds, and where the owner then drops that handle
// while the entry and the handle are the only two, nothing else can change the count: it is raised and lowered with
// plain stores, and one thread's take, give-back and drop of its handle cost no locked instruction. A give-back
// through Push(Segment*) requires the caller to hold a handle on the segment for the length of the call, as Dispose
// and the handle overload do.

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "buffers/segment.h"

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
    // Gives a segment back. NullReferenceException for nullptr; through a handle whose segment was handed out again
    // since, InvalidOperationException (the segment now belongs to another taker).
    void Push(Segment* segment);
    void Push(const SegmentRef& segment);
    // Wraps an existing array without copying: Offset = Position = index, Count = count. With isRecovery false it
    // never enters the pool. A boxed ArraySegment when BufferPool::SegmentType is ArraySegment. NullReference-
    // Exception for a null buffer.
    SegmentRef NewSegment(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery = false);
    // The idle check: closes every pooled segment whose ReferenceCount is 0, then sets every pooled segment's
    // ReferenceCount to 0. Catches everything; always true.
    bool ReferenceCountCheck() noexcept;

    // Segments lying in a class's stack, closed ones included (segments on their way home are filed first).
    std::int32_t IdleCount(std::int32_t classIndex) const;

    // Shards per class that threads own; a power of two.
    static constexpr std::uint32_t ShardCount = detail::OwnedPoolShards;

private:
    friend class Segment;

    // The shard of the threads that own none.
    static constexpr std::uint32_t SharedShard = ShardCount;
    // Stack slots that each shard holds within itself (on cache lines of its own); a stack that outgrows them moves
    // to the heap.
    static constexpr std::int32_t ShardCapacity = 16;

    struct alignas(64) Shard {
        std::atomic<std::uint8_t> busy{0};    // the owner's turn; written by the owner only
        std::atomic<std::uint8_t> remote{0};  // another party holds the shard or waits for it; written under mutex
        // The stack's count: written by the holder, read by anyone (the idle check skips empty shards by it).
        std::atomic<std::int32_t> size{0};
        std::int32_t capacity = ShardCapacity;
        // The stack, the last segment given back on top; each entry holds one count of its segment. It lies in
        // `reserve` until it outgrows it, then in `grown`.
        Segment** slots = reserve;
        std::unique_ptr<Segment*[]> grown;
        alignas(64) Segment* reserve[ShardCapacity] = {};
        // Segments given back by other threads, linked through Segment::next_. On a line of its own, so that those
        // give-backs leave the owner's line alone.
        alignas(64) std::atomic<Segment*> returned{nullptr};
        mutable std::mutex mutex;

        // The stack, for its holder.
        std::int32_t Count() const noexcept { return size.load(std::memory_order_relaxed); }
        Segment* Top() const noexcept { return slots[std::size_t(Count() - 1)]; }
        std::span<Segment* const> Entries() const noexcept { return {slots, std::size_t(Count())}; }
        // Within capacity.
        void Push(Segment* segment) noexcept {
            const std::int32_t n = Count();
            slots[std::size_t(n)] = segment;
            size.store(n + 1, std::memory_order_relaxed);
        }
        Segment* Pop() noexcept {
            const std::int32_t n = Count() - 1;
            size.store(n, std::memory_order_relaxed);
            return slots[std::size_t(n)];
        }
        // Room for one more: doubles the capacity when full. std::bad_alloc leaves the stack as it was.
        void Reserve();
    };
    struct SizeClass {
        std::array<Shard, ShardCount + 1> shards;
    };
    class OwnerTurn;
    class Hold;

    friend std::uint32_t detail::ClaimPoolShard() noexcept;

    // Both sides of an owner's turn use sequentially consistent flags: the kernel offers no process-wide barrier, or
    // ThreadSanitizer, which cannot see one, checks the program. Written once, by FenceMode(), before any turn.
    static inline bool seqCstFlags = true;
    // Decides seqCstFlags (and registers for the barrier) at its first call; every thread calls it before its turns.
    static bool FenceMode() noexcept;
    // The owner's turn on its own shard (see above); false when another party holds it.
    static bool BeginTurn(Shard& shard) noexcept;
    static void EndTurn(Shard& shard) noexcept;
    // The top of the calling thread's own stack where it may be handed out as it is; nullptr otherwise.
    Segment* TakeOwnTop(Shard& shard) noexcept;
    // Readies a segment that lies in no stack for its new taker.
    static SegmentRef HandOut(Segment* segment) noexcept;

    // Gives back the take `lease` of a segment; with `counted` the caller's own count goes with it (the leak path).
    // True when the pool keeps that count.
    bool GiveBack(Segment* segment, std::uint32_t lease, bool counted);
    // GiveBack past its common case: the mutex, the returned list or no class.
    [[gnu::noinline]] bool GiveBackSlow(Segment* segment, std::uint32_t lease, bool counted);
    // The give-back's common case in the owner's turn: files the segment where nothing is out of the common way and
    // returns true; else changes nothing and returns false.
    bool TryFileOwn(Shard& shard, Segment* segment, std::uint32_t lease, bool counted) noexcept;
    // Files a segment in the stack of a held shard; with `addCount` the entry adds a count of its own, else it keeps
    // the one it is given. False when it is not filed.
    bool FileIn(Shard& shard, Segment* segment, bool addCount);
    // Runs `work` on the calling thread's own shard: in a turn, or under the mutex while another party holds it (and
    // always under the mutex for the shared shard).
    template <class Work>
    static decltype(auto) OnOwnShard(Shard& shard, std::uint32_t index, Work&& work);
    // Pops the first segment of a held shard that may be handed out, discarding closed ones; nullptr when none. With
    // `onlyUnheld` (a party other than the owner) it stops at an entry that a handle still holds.
    static Segment* PopUsable(Shard& shard, bool onlyUnheld) noexcept;
    // Moves a held shard's returned segments into its stack; refused ones are chained onto `refused`.
    void TakeReturned(Shard& shard, std::uint32_t index, Segment*& refused) noexcept;
    // Take past its common case: the returned list, another shard or a new segment (class c; -1 above them all).
    [[gnu::noinline]] SegmentRef TakeSlow(std::int32_t size, std::int32_t c);
    // Takes from the calling thread's own shard; nullptr when it holds nothing usable.
    Segment* TakeOwn(Shard& shard, std::uint32_t index);
    // Takes from another thread's shard where that thread keeps a spare, or nobody owns it; nullptr when none.
    Segment* Borrow(SizeClass& sc, std::uint32_t home);
    // Drops a popped entry's count where the segment is not handed out (closed, or filed while still in use).
    static void Discard(Segment* segment) noexcept;
    // Clears the "lies in a stack" mark of a segment's buffer as the segment leaves its stack.
    static void ClearMark(Segment* segment) noexcept;
    // Makes a new segment for the pool, with one count for the caller.
    Segment* Make(std::int32_t length);
    // Drops the counts of a chain of refused segments linked through next_, outside every hold.
    static void ReleaseChain(Segment* chain) noexcept;

    std::array<SizeClass, ClassCount> classes_;
};

inline bool SegmentPool::BeginTurn(Shard& shard) noexcept {
    bool held;
    if (seqCstFlags) {
        shard.busy.store(1, std::memory_order_seq_cst);
        held = shard.remote.load(std::memory_order_seq_cst) == 0;
    } else {
        shard.busy.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        held = shard.remote.load(std::memory_order_acquire) == 0;
    }
    if (!held) shard.busy.store(0, std::memory_order_release);
    return held;
}

inline void SegmentPool::EndTurn(Shard& shard) noexcept {
    shard.busy.store(0, std::memory_order_release);
}

// A segment leaves its stack, or its buffer is released: the buffer lies in none now.
inline void SegmentPool::ClearMark(Segment* s) noexcept {
    if (!s->marked_) return;
    s->marked_ = false;
    if (auto* mark = s->Buffer.PoolMark()) mark->store(false, std::memory_order_relaxed);
}

inline Segment* SegmentPool::TakeOwnTop(Shard& shard) noexcept {
    Segment* s = nullptr;
    if (BeginTurn(shard)) {
        if (shard.Count() > 0) {
            Segment* top = shard.Top();
            if (top->IsRecovery && top->IsDespose) {
                shard.Pop();
                top->filed_.store(false, std::memory_order_relaxed);
                ClearMark(top);
                s = top;
            }
        }
        EndTurn(shard);
    }
    return s;
}

inline SegmentRef SegmentPool::HandOut(Segment* s) noexcept {
    // The segment lies in no stack now: only this taker sees it, so its fields need no atomics.
    s->shard_.store(std::uint8_t(detail::poolShard), std::memory_order_relaxed);
    s->IsDespose = false;
    s->ReferenceCount += 1;
    s->Init();
    const std::uint32_t lease = s->lease_.load(std::memory_order_relaxed) + 1;
    s->lease_.store(lease, std::memory_order_relaxed);
    return SegmentRef(s, lease, SegmentRef::AdoptCount{});
}

inline SegmentRef SegmentPool::Take(std::int32_t size) {
    const std::uint32_t home = detail::poolShard;
    const std::int32_t c = ClassOf(size);
    if (home < ShardCount && c >= 0) [[likely]] {
        // The common case: the top of this thread's own stack, in a turn.
        if (Segment* s = TakeOwnTop(classes_[std::size_t(c)].shards[home])) return HandOut(s);
    }
    return TakeSlow(size, c);
}

constexpr std::int32_t SegmentPool::ClassOf(std::int32_t size) noexcept {
    if (size <= 256) return 0;
    if (size > MaxClassSize) return -1;
    const int w = std::bit_width(std::uint32_t(size - 1));
    if (w <= 16) return w - 8;
    const int k = w - 1;
    return (std::int64_t(size) <= 3 * (std::int64_t(1) << (k - 1)) ? 9 : 10) + 2 * (k - 16);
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
