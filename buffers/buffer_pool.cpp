#include "buffers/buffer_pool.h"

#include <bit>
#include <utility>
#include <vector>

#include "containers/exception.h"
#include "runtime/thread_manager.h"

namespace Net::System {

namespace {

// Shards in use by live threads, one bit each. A thread claims the lowest free shard at its first use of a pool and
// frees it when it ends, so that up to ShardCount threads running at once never share a shard.
std::atomic<std::uint64_t> shardsInUse{0};
static_assert(SegmentPool::ShardCount <= 64);

// Frees the thread's shard when the thread ends.
struct ShardClaim {
    std::uint32_t shard = 0;
    bool claimed = false;
    ~ShardClaim() {
        if (claimed) shardsInUse.fetch_and(~(std::uint64_t(1) << shard), std::memory_order_relaxed);
    }
};

thread_local ShardClaim shardClaim;

}  // namespace

std::uint32_t detail::ClaimPoolShard() noexcept {
    constexpr std::uint64_t all =
        SegmentPool::ShardCount == 64 ? ~0ull : (std::uint64_t(1) << SegmentPool::ShardCount) - 1;
    std::uint64_t used = shardsInUse.load(std::memory_order_relaxed);
    std::uint32_t shard;
    for (;;) {
        const std::uint64_t free = ~used & all;
        if (free == 0) {
            // More threads than shards: share one, spread by a count.
            static std::atomic<std::uint32_t> overflow{0};
            shard = overflow.fetch_add(1, std::memory_order_relaxed) & (SegmentPool::ShardCount - 1);
            break;
        }
        const auto bit = std::uint32_t(std::countr_zero(free));
        if (shardsInUse.compare_exchange_weak(used, used | (std::uint64_t(1) << bit), std::memory_order_relaxed)) {
            shard = bit;
            shardClaim.shard = bit;
            shardClaim.claimed = true;
            break;
        }
    }
    poolShard = shard;
    return shard;
}

SegmentPool::~SegmentPool() {
    for (auto& sc : classes_) {
        for (auto& sh : sc.shards) {
            std::lock_guard guard(sh.lock);
            // Closed first, so that dropping the last handles takes no leak path back into this pool.
            for (const SegmentRef& s : sh.stack)
                if (s) s.get()->Close();
            sh.stack.Clear();
        }
    }
}

SegmentRef SegmentPool::NewSegment(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery) {
    const bool boxed =
        BufferPool::SegmentType.load(std::memory_order_relaxed) == ::Net::System::SegmentType::ArraySegment;
    return SegmentRef(new Segment(std::move(buffer), index, count, isRecovery, this, boxed));
}

SegmentRef SegmentPool::PopFrom(Shard& shard) {
    for (;;) {
        SegmentRef popped;
        {
            std::lock_guard guard(shard.lock);
            if (!shard.stack.TryPop(popped)) return {};
            shard.size.store(shard.stack.Count(), std::memory_order_relaxed);
            Segment* s = popped.get();
            if (s->IsRecovery && s->IsDespose) {
                if (auto* mark = s->Buffer.PoolMark()) mark->store(false, std::memory_order_relaxed);
                // In use from here on: a stray give-back of an earlier take, which takes this lock too, sees it so.
                s->IsDespose = false;
                return popped;
            }
        }
        // A closed segment: discarded here, outside the lock.
    }
}

SegmentRef SegmentPool::Take(std::int32_t size) {
    SegmentRef found;
    const std::int32_t c = ClassOf(size);
    if (c < 0) {
        // Above the largest class: an exact-size segment, no stack consulted.
        found = NewSegment(Bytes::Allocate(size), 0, size, true);
    } else {
        SizeClass& sc = classes_[std::size_t(c)];
        const std::uint32_t home = PoolShardOfThisThread();
        found = PopFrom(sc.shards[home]);
        // Another thread's idle segments are taken only where that thread keeps a spare: taking its last one would
        // leave it to take from a third, and segments would chase each other across every core.
        for (std::uint32_t k = 1; !found && k < ShardCount; ++k) {
            Shard& other = sc.shards[(home + k) & (ShardCount - 1)];
            if (other.size.load(std::memory_order_relaxed) > 1) found = PopFrom(other);
        }
        if (!found) {
            const std::int32_t n = TABLE[std::size_t(c)];
            found = NewSegment(Bytes::Allocate(n), 0, n, true);
        }
    }
    // The segment lies in no stack now: only this taker sees it, so the take counter needs no atomic increment.
    Segment* s = found.get();
    s->shard_.store(std::uint8_t(PoolShardOfThisThread()), std::memory_order_relaxed);
    s->IsDespose = false;
    s->ReferenceCount += 1;
    s->Init();
    const std::uint32_t lease = s->lease_.load(std::memory_order_relaxed) + 1;
    s->lease_.store(lease, std::memory_order_relaxed);
    found.lease_ = lease;
    return found;
}

void SegmentPool::Push(Segment* segment) {
    if (!segment) throw NullReferenceException("Object reference not set to an instance of an object.", "segment");
    const std::int32_t c = ExactClassOf(segment->Length);
    if (c < 0) {
        // No class has this length: the segment is given back but filed nowhere (dropped).
        if (segment->IsRecovery && !segment->IsDespose) segment->IsDespose = true;
        return;
    }
    Shard& sh = classes_[std::size_t(c)].shards[segment->shard_.load(std::memory_order_relaxed) & (ShardCount - 1)];
    SegmentRef keep(segment);  // declared before the lock, so an unfiled handle drops after it
    std::lock_guard guard(sh.lock);
    if (!segment->IsRecovery || segment->IsDespose) return;
    if (segment->Buffer.Length() != segment->Length) {
        segment->IsDespose = true;  // its buffer was replaced: given back, filed nowhere
        return;
    }
    if (auto* mark = segment->Buffer.PoolMark()) {
        // A buffer that another segment shares may already lie in a stack (of any shard): handing it out twice
        // would give one buffer to two takers. Given back, filed nowhere. A buffer nothing else holds needs no
        // atomic test.
        if (segment->Buffer.UseCount() > 1) {
            if (mark->exchange(true, std::memory_order_acq_rel)) {
                segment->IsDespose = true;
                return;
            }
        } else {
            mark->store(true, std::memory_order_relaxed);
        }
    }
    try {
        sh.stack.Push(std::move(keep));
    } catch (...) {
        if (auto* mark = segment->Buffer.PoolMark()) mark->store(false, std::memory_order_relaxed);
        throw;
    }
    sh.size.store(sh.stack.Count(), std::memory_order_relaxed);
    segment->IsDespose = true;
}

bool SegmentPool::ReferenceCountCheck() noexcept {
    try {
        std::vector<Bytes> released;
        for (auto& sc : classes_) {
            for (auto& sh : sc.shards) {
                if (sh.size.load(std::memory_order_relaxed) == 0) continue;
                {
                    std::lock_guard guard(sh.lock);
                    for (const SegmentRef& ref : sh.stack) {
                        Segment* s = ref.get();
                        if (!s) continue;
                        if (s->ReferenceCount == 0 && s->Buffer) {
                            released.push_back(s->Buffer);
                            if (auto* mark = s->Buffer.PoolMark()) mark->store(false, std::memory_order_relaxed);
                            s->Close();
                        }
                        s->ReferenceCount = 0;
                    }
                }
                released.clear();  // the buffers are freed here, outside the lock
            }
        }
    } catch (...) {
        // The walk ends; what it did so far stays.
    }
    return true;
}

std::int32_t SegmentPool::IdleCount(std::int32_t classIndex) const {
    if (classIndex < 0 || classIndex >= ClassCount) throw ArgumentOutOfRangeException("No such class.", "classIndex");
    std::int32_t n = 0;
    for (const auto& sh : classes_[std::size_t(classIndex)].shards) {
        std::lock_guard guard(sh.lock);
        n += sh.stack.Count();
    }
    return n;
}

SegmentPool& BufferPool::Pool() {
    // Never destroyed, so that segments released at exit still find it.
    static SegmentPool* const pool = [] {
        auto* p = new SegmentPool();
        ThreadManager::Invoke(
            "BufferPool", 5.0f, [p] { return p->ReferenceCountCheck(); }, true);
        return p;
    }();
    return *pool;
}

}  // namespace Net::System
