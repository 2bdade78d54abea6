#include "buffers/buffer_pool.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "containers/exception.h"
#include "containers/spin_wait.h"
#include "runtime/threading/thread_manager.h"

#if defined(__SANITIZE_THREAD__)
#define TARNWELL_POOL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWELL_POOL_TSAN 1
#endif
#endif

namespace Net::System {

namespace {

// Shards in use by live threads, one bit each. A thread claims the lowest free shard at its first use of a pool and
// frees it when it ends, so that up to ShardCount threads running at once never share a shard.
std::atomic<std::uint64_t> shardsInUse{0};
static_assert(SegmentPool::ShardCount <= 64);

// Makes every running thread of the process pass a full memory barrier. It was registered for; should the kernel
// refuse it after all, the owners' turns could no longer be fenced out, so the process stops here.
void ProcessWideBarrier() noexcept {
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
        std::fputs("BufferPool: the kernel refused a registered process-wide memory barrier\n", stderr);
        std::abort();
    }
}

bool Owned(std::uint32_t shard) noexcept {
    return (shardsInUse.load(std::memory_order_relaxed) >> shard) & 1;
}

// Frees the thread's shard when the thread ends; what the thread does after that goes through the shared shard.
struct ShardClaim {
    std::uint32_t shard = 0;
    bool claimed = false;
    ~ShardClaim() {
        if (!claimed) return;
        detail::poolShard = SegmentPool::ShardCount;
        shardsInUse.fetch_and(~(std::uint64_t(1) << shard), std::memory_order_release);
    }
};

thread_local ShardClaim shardClaim;

}  // namespace

bool SegmentPool::FenceMode() noexcept {
    static const bool decided = [] {
#if defined(TARNWELL_POOL_TSAN)
        seqCstFlags = true;
#else
        const long offered = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        seqCstFlags = offered < 0 || (offered & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0 ||
                      syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0;
#endif
        return seqCstFlags;
    }();
    return decided;
}

std::uint32_t detail::ClaimPoolShard() noexcept {
    SegmentPool::FenceMode();
    constexpr std::uint64_t all =
        SegmentPool::ShardCount == 64 ? ~0ull : (std::uint64_t(1) << SegmentPool::ShardCount) - 1;
    std::uint64_t used = shardsInUse.load(std::memory_order_relaxed);
    std::uint32_t shard = SegmentPool::ShardCount;  // more threads than shards: the shared one
    while (const std::uint64_t free = ~used & all) {
        const auto bit = std::uint32_t(std::countr_zero(free));
        // Acquire: the shard's last owner finished every turn on it before it let the shard go.
        if (shardsInUse.compare_exchange_weak(used, used | (std::uint64_t(1) << bit), std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
            shard = bit;
            shardClaim.shard = bit;
            shardClaim.claimed = true;
            break;
        }
    }
    poolShard = shard;
    return shard;
}

// A turn that ends with its scope.
class SegmentPool::OwnerTurn {
public:
    explicit OwnerTurn(Shard& shard) noexcept : shard_(shard), held_(BeginTurn(shard)) {}
    OwnerTurn(const OwnerTurn&) = delete;
    OwnerTurn& operator=(const OwnerTurn&) = delete;
    ~OwnerTurn() {
        if (held_) EndTurn(shard_);
    }
    explicit operator bool() const noexcept { return held_; }

private:
    Shard& shard_;
    bool held_;
};

// A shard held by any party but its owner's turns: the mutex, and for a shard that a thread may own, the owner
// fenced out.
class SegmentPool::Hold {
public:
    Hold(Shard& shard, std::uint32_t index) : lock_(shard.mutex), shard_(shard), fenced_(index < ShardCount) {
        if (!fenced_) return;
        FenceMode();
        if (seqCstFlags) {
            shard.remote.store(1, std::memory_order_seq_cst);
        } else {
            shard.remote.store(1, std::memory_order_relaxed);
            ProcessWideBarrier();
        }
        SpinWait spinner;
        while (shard.busy.load(seqCstFlags ? std::memory_order_seq_cst : std::memory_order_acquire) != 0)
            spinner.SpinOnce();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
        if (fenced_) shard_.remote.store(0, std::memory_order_release);
    }

private:
    std::unique_lock<std::mutex> lock_;  // released last
    Shard& shard_;
    bool fenced_;
};

template <class Work>
[[gnu::always_inline]] inline decltype(auto) SegmentPool::OnOwnShard(Shard& shard, std::uint32_t index, Work&& work) {
    if (index < ShardCount) {
        OwnerTurn turn(shard);
        if (turn) return work();
    }
    std::lock_guard guard(shard.mutex);
    return work();
}

SegmentPool::~SegmentPool() {
    for (auto& sc : classes_) {
        for (auto& sh : sc.shards) {
            // Closed first, so that dropping the last counts takes no leak path back into this pool.
            for (Segment* s = sh.returned.exchange(nullptr, std::memory_order_acquire); s;) {
                Segment* next = s->next_;
                s->Close();
                s->linked_.store(false, std::memory_order_relaxed);
                if (s->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) s->LastReferenceGone();
                s = next;
            }
            for (Segment* s : sh.Entries()) {
                ClearMark(s);
                s->Close();
                s->filed_.store(false, std::memory_order_relaxed);
                if (s->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) s->LastReferenceGone();
            }
            sh.size.store(0, std::memory_order_relaxed);
        }
    }
}

SegmentRef SegmentPool::NewSegment(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery) {
    const bool boxed =
        BufferPool::SegmentType.load(std::memory_order_relaxed) == ::Net::System::SegmentType::ArraySegment;
    return SegmentRef(new Segment(std::move(buffer), index, count, isRecovery, this, boxed));
}

void SegmentPool::Shard::Reserve() {
    if (Count() < capacity) return;
    auto larger = std::make_unique<Segment*[]>(std::size_t(capacity) * 2);
    std::copy_n(slots, Count(), larger.get());
    grown = std::move(larger);
    slots = grown.get();
    capacity *= 2;
}

Segment* SegmentPool::Make(std::int32_t length) {
    SegmentRef made = NewSegment(Bytes::Allocate(length), 0, length, true);
    made.p_->class_ = std::int8_t(ExactClassOf(length));
    return std::exchange(made.p_, nullptr);  // its count goes to the caller
}

[[gnu::always_inline]] inline Segment* SegmentPool::PopUsable(Shard& shard, bool onlyUnheld) noexcept {
    Segment* s = nullptr;
    while (shard.Count() > 0) {
        // An entry that a handle still holds is the owner's: its drop may be lowering the count with a plain store.
        if (onlyUnheld && shard.Top()->refs_.load(std::memory_order_acquire) != 1) return nullptr;
        s = shard.Pop();
        s->filed_.store(false, std::memory_order_relaxed);
        if (s->IsRecovery && s->IsDespose) {
            ClearMark(s);
            return s;
        }
        Discard(s);
    }
    return nullptr;
}

void SegmentPool::Discard(Segment* s) noexcept {
    // The entry's count goes without the leak path ever running inside a hold: where the entry is the last to hold
    // the segment, it is closed first (it is closed already unless a second give-back filed it).
    std::int32_t refs = s->refs_.load(std::memory_order_acquire);
    while (refs > 1 &&
           !s->refs_.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
    if (refs > 1) return;
    ClearMark(s);
    s->Close();
    s->refs_.store(0, std::memory_order_relaxed);
    s->LastReferenceGone();
}

[[gnu::always_inline]] inline bool SegmentPool::TryFileOwn(Shard& shard, Segment* s, std::uint32_t lease,
                                                           bool counted) noexcept {
    // Anything out of the common way (a segment not in use, given back already or handed out again, a replaced or
    // shared buffer, a full reserve, other handles) is left to the general path, with nothing changed here.
    if (!s->IsRecovery || s->IsDespose || s->Buffer.Length() != s->Length) return false;
    if (s->lease_.load(std::memory_order_relaxed) != lease || s->linked_.load(std::memory_order_relaxed)) return false;
    if (shard.Count() >= shard.capacity || s->Buffer.UseCount() > 1) return false;
    if (!counted && s->refs_.load(std::memory_order_acquire) != 1) return false;
    shard.Push(s);
    s->pool_ = this;
    // The caller's handle is the only one: nothing else can change the count.
    if (!counted) s->refs_.store(2, std::memory_order_release);
    s->filed_.store(true, std::memory_order_relaxed);
    s->IsDespose = true;
    return true;
}

[[gnu::always_inline]] inline bool SegmentPool::FileIn(Shard& shard, Segment* s, bool addCount) {
    if (!s->IsRecovery || s->IsDespose) return false;
    if (s->Buffer.Length() != s->Length) {
        s->IsDespose = true;  // its buffer was replaced: given back, filed nowhere
        return false;
    }
    shard.Reserve();  // first, so that a stack that cannot grow leaves nothing to undo
    shard.Push(s);
    // A buffer that another segment shares may already lie in a stack (of any shard): handing it out twice would
    // give one buffer to two takers. Given back, filed nowhere. A buffer that nothing else holds lies in no stack,
    // and nothing can come to share it while it lies in this one, so it needs no mark.
    if (auto* mark = s->Buffer.PoolMark(); mark && s->Buffer.UseCount() > 1) {
        if (mark->exchange(true, std::memory_order_acq_rel)) {
            shard.Pop();
            s->IsDespose = true;
            return false;
        }
        s->marked_ = true;
    }
    s->pool_ = this;  // it belongs to the pool it lies in
    if (addCount) {
        // The caller holds a handle: at 1 that handle is the only one, and nothing else can change the count.
        if (s->refs_.load(std::memory_order_acquire) == 1)
            s->refs_.store(2, std::memory_order_release);
        else
            s->refs_.fetch_add(1, std::memory_order_relaxed);
    }
    s->filed_.store(true, std::memory_order_relaxed);
    s->IsDespose = true;
    return true;
}

void SegmentPool::TakeReturned(Shard& shard, std::uint32_t index, Segment*& refused) noexcept {
    Segment* list = shard.returned.exchange(nullptr, std::memory_order_acquire);
    while (list) {
        Segment* s = list;
        list = s->next_;
        bool filed = false;
        // Handed out again since its give-back (another lease), or given back here as well: refused.
        if (s->lease_.load(std::memory_order_relaxed) == s->returnLease_ &&
            s->shard_.load(std::memory_order_relaxed) == index) {
            try {
                filed = FileIn(shard, s, false);
            } catch (...) {
                // The stack could not grow: this segment and the rest wait on the list for the next holder.
                s->next_ = list;
                Segment* tail = s;
                while (tail->next_)
                    tail = tail->next_;
                Segment* head = shard.returned.load(std::memory_order_relaxed);
                do {
                    tail->next_ = head;
                } while (!shard.returned.compare_exchange_weak(head, s, std::memory_order_release,
                                                               std::memory_order_relaxed));
                return;
            }
        }
        if (filed) {
            s->linked_.store(false, std::memory_order_release);
        } else {
            s->next_ = refused;  // still linked: its link is ours until its count is dropped
            refused = s;
        }
    }
}

void SegmentPool::ReleaseChain(Segment* chain) noexcept {
    while (chain) {
        Segment* s = chain;
        chain = s->next_;
        s->linked_.store(false, std::memory_order_release);
        if (s->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) s->LastReferenceGone();
    }
}

[[gnu::always_inline]] inline Segment* SegmentPool::TakeOwn(Shard& shard, std::uint32_t index) {
    Segment* refused = nullptr;
    Segment* s = OnOwnShard(shard, index, [&] {
        Segment* found = PopUsable(shard, false);
        if (!found && shard.returned.load(std::memory_order_relaxed)) {
            TakeReturned(shard, index, refused);
            found = PopUsable(shard, false);
        }
        return found;
    });
    ReleaseChain(refused);
    return s;
}

Segment* SegmentPool::Borrow(SizeClass& sc, std::uint32_t home) {
    constexpr std::uint32_t n = ShardCount + 1;
    for (std::uint32_t k = 1; k < n; ++k) {
        const std::uint32_t index = (home + k) % n;
        Shard& other = sc.shards[index];
        const std::int32_t idle = other.Count();
        // A thread's last idle segment stays with it; a shard that nobody owns gives any, also what came home to it.
        const bool unowned = index == SharedShard || !Owned(index);
        const bool returned = unowned && other.returned.load(std::memory_order_relaxed);
        if (idle == 0 && !returned) continue;
        if (idle < 2 && !unowned) continue;
        Segment* refused = nullptr;
        Segment* s;
        {
            Hold hold(other, index);
            if (returned) TakeReturned(other, index, refused);
            s = PopUsable(other, true);
        }
        ReleaseChain(refused);
        if (s) return s;
    }
    return nullptr;
}

SegmentRef SegmentPool::TakeSlow(std::int32_t size, std::int32_t c) {
    const std::uint32_t home = PoolShardOfThisThread();
    Segment* s;
    if (c < 0) {
        s = Make(size);  // above the largest class: an exact-size segment, no stack consulted
    } else {
        SizeClass& sc = classes_[std::size_t(c)];
        s = TakeOwn(sc.shards[home], home);
        if (!s) s = Borrow(sc, home);
        if (!s) s = Make(TABLE[std::size_t(c)]);
    }
    return HandOut(s);
}

bool SegmentPool::GiveBack(Segment* s, std::uint32_t lease, bool counted) {
    const std::uint32_t home = s->shard_.load(std::memory_order_relaxed);
    const std::int32_t c = s->class_;
    if (home == detail::poolShard && home < ShardCount && c >= 0) [[likely]] {
        // The common case: the taker gives it back to its own shard, in a turn.
        Shard& sh = classes_[std::size_t(c)].shards[home];
        if (BeginTurn(sh)) {
            const bool filed = TryFileOwn(sh, s, lease, counted);
            EndTurn(sh);
            if (filed) return true;
        }
    }
    return GiveBackSlow(s, lease, counted);
}

bool SegmentPool::GiveBackSlow(Segment* s, std::uint32_t lease, bool counted) {
    const std::int32_t c = ExactClassOf(s->Length);
    s->class_ = std::int8_t(c);  // Length never changes
    if (c < 0) {
        // No class has this length: the segment is given back but filed nowhere (dropped).
        if (s->IsRecovery && !s->IsDespose) s->IsDespose = true;
        return false;
    }
    // A take handed out since (its lease is another), or one already on its way home through another thread: this
    // give-back is a second one.
    if (s->lease_.load(std::memory_order_relaxed) != lease || s->linked_.load(std::memory_order_acquire)) return false;
    SizeClass& sc = classes_[std::size_t(c)];
    const std::uint32_t home = s->shard_.load(std::memory_order_relaxed);
    if (home == detail::poolShard || home == SharedShard) {
        // Under the mutex: another party holds this thread's shard, or it is the shared one.
        Shard& sh = sc.shards[home];
        std::lock_guard guard(sh.mutex);
        return FileIn(sh, s, !counted);
    }
    // Home is another thread's shard: onto its returned list, for the take it was given back for.
    if (!s->IsRecovery || s->IsDespose) return false;
    if (s->linked_.exchange(true, std::memory_order_acquire)) return false;  // already on its way home
    if (!counted) s->refs_.fetch_add(1, std::memory_order_relaxed);          // the link's count
    s->returnLease_ = lease;
    if (&s->Pool() != this) s->pool_ = this;
    Shard& sh = sc.shards[home];
    Segment* head = sh.returned.load(std::memory_order_relaxed);
    do {
        s->next_ = head;
    } while (!sh.returned.compare_exchange_weak(head, s, std::memory_order_release, std::memory_order_relaxed));
    return true;
}

void SegmentPool::Push(Segment* segment) {
    if (!segment) throw NullReferenceException("Object reference not set to an instance of an object.", "segment");
    GiveBack(segment, segment->lease_.load(std::memory_order_relaxed), false);
}

void SegmentPool::Push(const SegmentRef& segment) {
    if (!segment) Push(static_cast<Segment*>(nullptr));
    if (!segment.IsCurrent()) SegmentError::BadHandle(false);
    GiveBack(segment.get(), segment.lease_, false);
}

bool SegmentPool::ReferenceCountCheck() noexcept {
    for (auto& sc : classes_) {
        for (std::uint32_t index = 0; index <= ShardCount; ++index) {
            Shard& sh = sc.shards[index];
            if (sh.Count() == 0 && !sh.returned.load(std::memory_order_relaxed)) continue;
            Segment* refused = nullptr;
            std::vector<Bytes> released;
            try {
                Hold hold(sh, index);
                if (sh.returned.load(std::memory_order_relaxed)) TakeReturned(sh, index, refused);
                for (Segment* s : sh.Entries()) {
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
            released.clear();  // the buffers are freed here, outside the hold
            ReleaseChain(refused);
        }
    }
    return true;
}

std::int32_t SegmentPool::IdleCount(std::int32_t classIndex) const {
    if (classIndex < 0 || classIndex >= ClassCount) throw ArgumentOutOfRangeException("No such class.", "classIndex");
    // Holding a shard moves what came home to it into its stack, as every holder does.
    auto& self = const_cast<SegmentPool&>(*this);
    auto& sc = self.classes_[std::size_t(classIndex)];
    std::int32_t n = 0;
    for (std::uint32_t index = 0; index <= ShardCount; ++index) {
        Shard& sh = sc.shards[index];
        Segment* refused = nullptr;
        {
            Hold hold(sh, index);
            if (sh.returned.load(std::memory_order_relaxed)) self.TakeReturned(sh, index, refused);
            n += sh.Count();
        }
        ReleaseChain(refused);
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

void Segment::GiveBackTake(std::uint32_t lease) {
    if (IsRecovery && !boxed_ && pool_) [[likely]] {
        pool_->GiveBack(this, lease, false);
        return;
    }
    GiveBackTakeSlow(lease);
}

void Segment::GiveBackTakeSlow(std::uint32_t lease) {
    if (!IsRecovery) return;
    if (boxed_) {
        // A boxed value gives back a copy of itself; the box keeps its buffer and flags.
        SegmentRef copy = MakeBox(*this, pool_);
        Pool().GiveBack(copy.get(), copy.get()->lease_.load(std::memory_order_relaxed), false);
        return;
    }
    Pool().GiveBack(this, lease, false);
}

}  // namespace Net::System
