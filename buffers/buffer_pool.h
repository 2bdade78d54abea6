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
// Locking: each class is split into ShardCount shards, each a stack, and each thread running at once owns one of
// them: a thread claims the lowest free shard at its first use of a pool and frees it when it ends. Threads beyond
// ShardCount, and a thread whose end has begun, use one more shard per class that nobody owns and that only its
// mutex guards. A segment is filed in the shard of the thread that made or last took it. A take looks in the calling
// thread's shard first, then takes from another thread's shard where that thread keeps a spare idle segment (or any
// idle segment of a thread that has ended), and only then makes a new one: taking another thread's last idle segment
// would only send it looking in a third shard, and segments would chase each other across every core. With one
// thread the order is exactly last in, first out.
//
// A shard's owner takes its turn on the shard without any locked instruction: a relaxed store of the shard's "busy"
// flag, a compiler barrier, an acquire read of its "remote" flag; when "remote" is clear it works on the stack and
// ends the turn with a release store of "busy". Every other party (a take that borrows, the idle check, IdleCount)
// takes the shard's mutex, sets "remote", makes every running thread of the process pass a full memory barrier
// (membarrier, private expedited, registered at the first use of any pool), then waits until "busy" is clear, works,
// clears "remote" and unlocks. Either that party sees the owner's "busy", or the owner's read sees "remote", and an
// owner that sees "remote" clears "busy" and works under the mutex instead. The idle check sets "remote" on every
// shard of a class that holds segments, with one barrier for all of them. Where the kernel offers no such barrier,
// and under ThreadSanitizer, the owner sets "busy" with a sequentially consistent exchange and both sides use
// sequentially consistent flags (decided once, at the first use). The owner works under its own mutex, which needs no
// barrier, when its stack must grow and when its stack is empty while its returned list is not. A turn never
// allocates, frees or throws, so no thread ends inside one and leaves "busy" set; a stack grows only under the mutex,
// and buffers are allocated and freed outside every turn and every mutex.
//
// A give-back by a thread that does not own the segment's shard never enters that shard: it claims the segment's
// link (one exchange, so that of two give-backs of one take on two threads only one goes on), adds a count for the
// link and pushes the segment onto the shard's "returned" list (one compare-and-swap). Whoever next holds the shard
// under its mutex (its owner when its stack runs dry, a borrower, the idle check) moves the returned segments into
// the stack, and there refuses any that was handed out again, or filed, since its give-back. So a segment taken on a
// receive thread and given back on a processing thread comes home without a lock, and segments that come home to a
// thread that has ended stay within reach of borrowers, of the idle check and of the next thread to claim its shard.
//
// Handle counts: a segment that the owner of its shard gives back is filed without a count of its own; the first
// handle that drops afterwards leaves its count to the stack entry instead of subtracting it (one exchange), and a
// take that finds the entry still without one adds a count for its handle. When that handle is the segment's last and
// drops on the owning thread, it hands its count over inside the owner's turn with plain stores, since no other
// handle can change the count and no take can run in that turn: a take, a give-back and the drop of the one handle
// then cost no locked instruction at all.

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
    // Gives a segment back. NullReferenceException for nullptr; through a handle whose segment was handed out again
    // since, InvalidOperationException (the segment now belongs to another taker). The caller holds a handle on the
    // segment for the length of the call, as Dispose and the handle overload do.
    void Push(Segment* segment);
    void Push(const SegmentRef& segment) {
        if (segment && !segment.IsCurrent()) SegmentError::BadHandle(false);
        Push(segment.get());
    }
    // Wraps an existing array without copying: Offset = Position = index, Count = count. With isRecovery false it
    // never enters the pool. A boxed ArraySegment when BufferPool::SegmentType is ArraySegment. NullReference-
    // Exception for a null buffer.
    SegmentRef NewSegment(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery = false);
    // The idle check: closes every pooled segment whose ReferenceCount is 0, then sets every pooled segment's
    // ReferenceCount to 0. Catches everything; always true.
    bool ReferenceCountCheck() noexcept;

    // Segments lying in a class's stack, closed ones included.
    std::int32_t IdleCount(std::int32_t classIndex) const;

    // Shards per class that threads own; a power of two.
    static constexpr std::uint32_t ShardCount = 16;

private:
    friend class Segment;

    // The shard of the threads that own none (more threads than ShardCount, or a thread that is ending).
    static constexpr std::uint32_t SharedShard = ShardCount;
    // Stack storage is reserved up front, so that the slots that different threads use never share a cache line.
    static constexpr std::int32_t ShardCapacity = 16;

    struct alignas(64) Shard {
        // Set by the owner for the length of its turn; written by the owner only.
        std::atomic<std::uint8_t> busy{0};
        // Set while a party other than the owner holds the shard or waits for it; written under the mutex.
        std::atomic<std::uint8_t> remote{0};
        std::atomic<std::int32_t> size{0};      // the stack's count, written in a turn, read without one
        std::int32_t capacity = ShardCapacity;  // what the stack holds without growing
        GStack<Segment*> stack{ShardCapacity};
        // Segments given back by threads other than the owner, linked through Segment::next_; pushed without a
        // turn, emptied under the mutex. On a line of its own, so that those pushes leave the owner's line alone.
        alignas(64) std::atomic<Segment*> returned{nullptr};
        std::mutex mutex;
    };
    struct SizeClass {
        std::array<Shard, ShardCount + 1> shards;
    };
    class RemoteTurn;
    enum class Filing { Filed, Refused, Full };

    // The class whose size is exactly the segment's Length; -1 when there is none.
    static std::int32_t ClassOfLength(const Segment* s) noexcept;
    // A new segment (a boxed value in ArraySegment mode) holding one count for the caller.
    Segment* Make(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery);
    // Hands out a segment for which the caller holds one count, for a new take by a thread of shard `home`.
    static SegmentRef HandOut(Segment* s, std::uint32_t home) noexcept;
    // Take past its common case: another shard, the mutex, or a new segment.
    SegmentRef TakeSlow(std::int32_t size, std::int32_t c, std::uint32_t home);
    // Push, with its common case inline.
    void PushInline(Segment* segment);
    // Gives a segment back; with `counted` the caller's own count goes with it (the leak path). True when the pool
    // keeps that count.
    bool GiveBack(Segment* segment, bool counted);
    // Files a segment in a shard that the calling thread holds (its turn or the mutex).
    static Filing FileIn(Shard& shard, Segment* segment, bool counted, bool mayGrow);
    // Pops the top of the stack of a held shard; nullptr when empty. *usable: it may be handed out.
    static Segment* PopTop(Shard& shard, bool& usable) noexcept;
    // Takes from the calling thread's own shard, discarding closed segments; nullptr when it holds none.
    static Segment* TakeOwn(Shard& shard, std::uint32_t index);
    // Takes from another thread's shard where that thread keeps a spare, or has ended; nullptr when none.
    static Segment* Borrow(SizeClass& sc, std::uint32_t home);
    // Moves a held shard's returned segments into its stack; the refused ones are chained onto `refused`, each
    // still holding its count.
    static void Adopt(Shard& shard, Segment*& refused) noexcept;
    // Drops the counts of the segments that Adopt refused, outside every turn.
    static void ReleaseRefused(Segment* refused) noexcept;
    // The count of a popped stack entry: taken over by the taker, or dropped with a discarded segment.
    static void ClaimEntryCount(Segment* s) noexcept;
    static void DropEntryCount(Segment* s) noexcept;
    // A handle of a segment whose stack entry holds no count of its own drops: true when the entry took the
    // handle's count.
    bool FillEntry(Segment* s) noexcept;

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
    static SegmentPool& Pool();
};

}  // namespace Net::System
