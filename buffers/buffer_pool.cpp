#include "buffers/buffer_pool.h"

#include <bit>
#include <exception>
#include <utility>
#include <vector>

#include "containers/exception.h"
#include "runtime/threading/thread_manager.h"

namespace Net::System {

namespace {

// Shards claimed by live threads, one bit each. A thread claims the lowest free shard at its first use of a pool and
// frees it when it ends, so that up to ShardCount threads running at once never share a shard.
std::atomic<std::uint64_t> shardsInUse{0};
static_assert(SegmentPool::ShardCount <= 64);

// Frees the thread's shard when the thread ends. What the thread does after that still goes to that shard, which a
// new thread may share by then: the lock keeps that correct.
struct ShardClaim {
    std::uint32_t shard = 0;
    bool claimed = false;
    ~ShardClaim() {
        if (claimed) shardsInUse.fetch_and(~(std::uint64_t(1) << shard), std::memory_order_relaxed);
    }
};

thread_local ShardClaim shardClaim;

}  // namespace

std::uint32_t SegmentPool::ClaimShard() noexcept {
    constexpr std::uint64_t all = ShardCount == 64 ? ~0ull : (std::uint64_t(1) << ShardCount) - 1;
    std::uint64_t used = shardsInUse.load(std::memory_order_relaxed);
    std::uint32_t shard;
    for (;;) {
        const std::uint64_t free = ~used & all;
        if (free == 0) {
            // More threads than shards: share them in turn.
            static std::atomic<std::uint32_t> overflow{0};
            shard = overflow.fetch_add(1, std::memory_order_relaxed) % ShardCount;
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
            GStack<Segment*> entries;
            {
                std::lock_guard guard(sh.lock);
                entries = std::move(sh.stack);
                sh.size.store(0, std::memory_order_relaxed);
            }
            // Closed first, so that dropping the last counts takes no leak path back into this pool.
            Segment* s;
            while (entries.TryPop(s)) {
                ClearMark(s);
                s->Close();
                DropEntry(s);
            }
        }
    }
}

SegmentRef SegmentPool::NewSegment(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery) {
    const bool boxed =
        BufferPool::SegmentType.load(std::memory_order_relaxed) == ::Net::System::SegmentType::ArraySegment;
    return SegmentRef(new Segment(std::move(buffer), index, count, isRecovery, this, boxed));
}

Segment* SegmentPool::Make(std::int32_t length) {
    SegmentRef made = NewSegment(Bytes::Allocate(length), 0, length, true);
    return std::exchange(made.p_, nullptr);  // its count goes to the caller
}

void SegmentPool::DropEntry(Segment* s) noexcept {
    if (s->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) s->LastReferenceGone();
}

Segment* SegmentPool::PopFrom(Shard& shard) noexcept {
    if (shard.size.load(std::memory_order_relaxed) == 0) return nullptr;
    Segment* found = nullptr;
    Segment* discarded = nullptr;
    {
        std::lock_guard guard(shard.lock);
        Segment* s;
        while (shard.stack.TryPop(s)) {
            if (s->IsRecovery && s->IsDespose) {
                ClearMark(s);
                found = s;
                break;
            }
            s->next_ = discarded;  // closed (or no longer pooled): its entry's count drops after the lock
            discarded = s;
        }
        shard.size.store(shard.stack.Count(), std::memory_order_relaxed);
    }
    while (discarded) {
        Segment* s = discarded;
        discarded = std::exchange(s->next_, nullptr);
        DropEntry(s);
    }
    return found;
}

SegmentRef SegmentPool::TakeSlow(std::int32_t size, std::int32_t c, std::uint32_t home) {
    if (c < 0) return HandOut(Make(size), home);  // above the largest class: exact size, no stack consulted
    SizeClass& sc = classes_[std::size_t(c)];
    Segment* s = PopFrom(sc.shards[home]);
    for (std::uint32_t k = 1; !s && k < ShardCount; ++k)
        s = PopFrom(sc.shards[(home + k) % ShardCount]);
    if (!s) s = Make(TABLE[std::size_t(c)]);
    return HandOut(s, home);
}

bool SegmentPool::ReferenceCountCheck() noexcept {
    std::vector<Bytes> released;
    for (auto& sc : classes_) {
        for (auto& sh : sc.shards) {
            const std::int32_t n = sh.size.load(std::memory_order_relaxed);
            if (n == 0) continue;
            try {
                released.reserve(std::size_t(n));  // so that the walk itself seldom allocates
                std::lock_guard guard(sh.lock);
                for (Segment* s : sh.stack) {
                    if (s->ReferenceCount == 0 && s->Buffer) {
                        released.push_back(s->Buffer);
                        ClearMark(s);
                        s->Close();
                    }
                    s->ReferenceCount = 0;
                }
            } catch (...) {
                // This shard's walk ends; what it did so far stays.
            }
            released.clear();  // the buffers are freed here, outside the lock
        }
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

SegmentPool& BufferPool::MakePool() {
    // Never destroyed, so that segments released at exit still find it.
    static SegmentPool* const pool = [] {
        auto* p = new SegmentPool();
        ThreadManager::Invoke(
            "BufferPool", 5.0f, [p] { return p->ReferenceCountCheck(); }, true);
        instance_.store(p, std::memory_order_release);
        return p;
    }();
    return *pool;
}

SegmentPool& Segment::Pool() const noexcept {
    return pool_ ? *pool_ : BufferPool::Pool();
}

void Segment::GiveBackTake(std::uint32_t take) {
    if (boxed_) {
        // A boxed value gives back a copy of itself; the box keeps its buffer and flags.
        if (!IsRecovery) return;
        SegmentRef copy = MakeBox(*this, pool_);
        Pool().Push(copy.get());
        return;
    }
    if (Claim(take)) Pool().File(this, take, false);
}

}  // namespace Net::System
