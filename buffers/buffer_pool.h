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
// Locking: each class is split into ShardCount shards, each a stack under its own short spin lock, and each thread
// running at once has a shard of its own. A segment is filed in the shard of the thread that made or last took it,
// so every give-back of one take goes through the same lock and a segment handed to another thread for its
// give-back comes home. A take looks in the calling thread's shard first, then takes from another thread's shard
// where that thread keeps a spare idle segment, and only then makes a new one: taking another thread's last idle
// segment would only send it looking in a third shard, and segments would chase each other across every core. With
// one thread the order is exactly last in, first out. Buffers are allocated and freed outside every lock; the idle
// check walks every shard, locking one at a time.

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
    // since, InvalidOperationException (the segment now belongs to another taker).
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

    // Shards per class; a power of two.
    static constexpr std::uint32_t ShardCount = 16;

private:
    // A test-and-set lock for the few instructions of a stack operation, backing off through SpinWait.
    class ShardLock {
    public:
        void lock() noexcept {
            SpinWait spinner;
            while (locked_.exchange(true, std::memory_order_acquire))
                while (locked_.load(std::memory_order_relaxed))
                    spinner.SpinOnce();
        }
        void unlock() noexcept { locked_.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> locked_{false};
    };

    // Stack storage is reserved up front, so that the slots that different threads use never share a cache line.
    static constexpr std::int32_t ShardCapacity = 16;

    struct alignas(64) Shard {
        mutable ShardLock lock;
        std::atomic<std::int32_t> size{0};  // the stack's count, written under the lock, read without it
        GStack<SegmentRef> stack{ShardCapacity};
    };
    struct SizeClass {
        std::array<Shard, ShardCount> shards;
    };

    // Pops the first segment of the shard that may be handed out (discarding closed ones); empty when none.
    SegmentRef PopFrom(Shard& shard);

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
