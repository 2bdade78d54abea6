#include "buffers/buffer_pool.h"

#include <bit>
#include <cstdlib>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "containers/exception.h"
#include "runtime/thread_manager.h"

#if defined(__SANITIZE_THREAD__)
#define TARNWELL_POOL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWELL_POOL_TSAN 1
#endif
#endif
#ifndef TARNWELL_POOL_TSAN
#define TARNWELL_POOL_TSAN 0
#endif

namespace Net::System {

namespace {

// Shards in use by live threads, one bit each. A thread claims the lowest free shard at its first use of a pool and
// frees it when it ends, so that up to ShardCount threads running at once never share a shard.
std::atomic<std::uint64_t> shardsInUse{0};
static_assert(SegmentPool::ShardCount <= 64 && std::has_single_bit(SegmentPool::ShardCount));

// Frees the thread's shard when the thread ends.
struct ShardClaim {
    std::uint32_t shard = 0;
    bool claimed = false;
    ~ShardClaim() {
        if (!claimed) return;
        // From here on the thread owns no shard (past the owned ones lies the shared one): whatever it still gives
        // back or drops while it ends takes the paths of other threads, never the owner's turn on a shard that a
        // new thread may claim. The release hands the shard's state to that thread.
        detail::poolShard = SegmentPool::ShardCount;
        shardsInUse.fetch_and(~(std::uint64_t(1) << shard), std::memory_order_release);
    }
};

thread_local ShardClaim shardClaim;

// Whether parties other than a shard's owner fence the owner through the kernel. Decided once, at the first use, so
// that both sides always agree on the form: the owner relies on the barrier only once it is registered.
bool RegisterBarrier() noexcept {
#if defined(__linux__) && defined(__NR_membarrier) && !TARNWELL_POOL_TSAN
    const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
    // No such barrier (or ThreadSanitizer, which does not see the kernel's): both sides use atomics alone.
    return false;
#endif
}

// -1 until decided, then 0 or 1.
std::atomic<int> barrierMode{-1};

[[gnu::cold, gnu::noinline]] bool DecideBarrier() noexcept {
    static const bool on = [] {
        const bool registered = RegisterBarrier();
        barrierMode.store(registered ? 1 : 0, std::memory_order_relaxed);
        return registered;
    }();
    return on;
}

[[gnu::always_inline]] inline bool Asymmetric() noexcept {
    const int mode = barrierMode.load(std::memory_order_relaxed);
    if (mode >= 0) [[likely]]
        return mode != 0;
    return DecideBarrier();
}

// The other parties' side: every running thread of the process passes a full memory barrier. Without the kernel's
// barrier nothing is needed here: the owner's exchange, its read and the other party's store and read of the flags
// are all sequentially consistent, so one of the two reads sees the other side's store.
void HeavyBarrier() noexcept {
#if defined(__linux__) && defined(__NR_membarrier)
    if (Asymmetric()) {
        // Registered at the first use, so the kernel does not refuse it; going on without it could hand one segment
        // to two takers.
        if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) std::abort();
    }
#endif
}

// The owner's entry into its shard: true when it may work on the stack until OwnerLeave, false when another party
// holds the shard or waits for it (the owner then takes the mutex). With the kernel's barrier the owner's store of
// "busy" and its read of "remote" need only a compiler barrier between them: a party that sets "remote" and then
// makes every thread pass a full barrier either sees "busy" set, or the owner sees "remote" set.
template <class S>
[[gnu::always_inline]] inline bool OwnerEnter(S& shard) noexcept {
    if (Asymmetric()) {
        shard.busy.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (shard.remote.load(std::memory_order_acquire) == 0) return true;
    } else {
        shard.busy.exchange(1, std::memory_order_seq_cst);
        if (shard.remote.load(std::memory_order_seq_cst) == 0) return true;
    }
    shard.busy.store(0, std::memory_order_release);
    return false;
}

template <class S>
[[gnu::always_inline]] inline void OwnerLeave(S& shard) noexcept {
    shard.busy.store(0, std::memory_order_release);
}

}  // namespace

// From the class worked out when the segment was made.
[[gnu::always_inline]] inline std::int32_t SegmentPool::ClassOfLength(const Segment* s) noexcept {
    const std::int32_t c = s->class_;
    if (c >= 0 && TABLE[std::size_t(c)] == s->Length) [[likely]]
        return c;
    return ExactClassOf(s->Length);
}

std::int8_t detail::PoolClassOf(std::int32_t length) noexcept {
    return std::int8_t(SegmentPool::ExactClassOf(length));
}

std::uint32_t detail::ClaimPoolShard() noexcept {
    constexpr std::uint64_t all =
        SegmentPool::ShardCount == 64 ? ~0ull : (std::uint64_t(1) << SegmentPool::ShardCount) - 1;
    std::uint64_t used = shardsInUse.load(std::memory_order_relaxed);
    std::uint32_t shard;
    for (;;) {
        const std::uint64_t free = ~used & all;
        if (free == 0) {
            // More threads than shards: the shared shard, which nobody owns.
            shard = SegmentPool::ShardCount;
            break;
        }
        const auto bit = std::uint32_t(std::countr_zero(free));
        // Acquire: what the shard's previous owner did in it happens before this thread's first turn.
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

// A turn on one or more shards for any party but their owners: each shard's mutex (taken in index order), "remote"
// set, one barrier for all, then each owner's turn waited out. Shards nobody owns need only the mutex.
class SegmentPool::RemoteTurn {
public:
    RemoteTurn() = default;
    RemoteTurn(Shard& shard, bool owned) {
        Add(shard, owned);
        Enter();
    }
    RemoteTurn(const RemoteTurn&) = delete;
    RemoteTurn& operator=(const RemoteTurn&) = delete;
    ~RemoteTurn() {
        for (std::uint32_t i = n_; i-- > 0;)
            Release(i);
    }

    void Add(Shard& shard, bool owned) {
        shard.mutex.lock();
        if (owned) shard.remote.store(1, std::memory_order_seq_cst);
        shards_[n_] = &shard;
        owned_[n_] = owned;
        ++n_;
    }
    // After it every shard added is held.
    void Enter() noexcept {
        bool any = false;
        for (std::uint32_t i = 0; i < n_; ++i)
            any = any || owned_[i];
        if (!any) return;
        HeavyBarrier();
        for (std::uint32_t i = 0; i < n_; ++i) {
            if (!owned_[i]) continue;
            SpinWait spinner;
            while (shards_[i]->busy.load(std::memory_order_seq_cst) != 0)
                spinner.SpinOnce();
        }
    }
    std::uint32_t Count() const noexcept { return n_; }
    Shard& At(std::uint32_t i) const noexcept { return *shards_[i]; }
    // Lets the shard's owner back in before the others are done.
    void Release(std::uint32_t i) noexcept {
        Shard* shard = std::exchange(shards_[i], nullptr);
        if (!shard) return;
        if (owned_[i]) shard->remote.store(0, std::memory_order_release);
        shard->mutex.unlock();
    }

private:
    std::array<Shard*, ShardCount + 1> shards_{};
    std::array<bool, ShardCount + 1> owned_{};
    std::uint32_t n_ = 0;
};

SegmentPool::~SegmentPool() {
    // Nothing else uses a pool that is being destroyed, so no turn is taken.
    for (auto& sc : classes_) {
        for (auto& sh : sc.shards) {
            Segment* refused = nullptr;
            Adopt(sh, refused);
            // Closed first, so that dropping the last handles takes no leak path back into this pool.
            for (Segment* s : sh.stack)
                if (s) s->Close();
            while (sh.stack.Count() > 0) {
                Segment* s = sh.stack.Pop();
                s->filed_.store(false, std::memory_order_relaxed);
                DropEntryCount(s);
            }
            sh.size.store(0, std::memory_order_relaxed);
            ReleaseRefused(refused);
        }
    }
}

Segment* SegmentPool::Make(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery) {
    const bool boxed =
        BufferPool::SegmentType.load(std::memory_order_relaxed) == ::Net::System::SegmentType::ArraySegment;
    auto* s = new Segment(std::move(buffer), index, count, isRecovery, this, boxed);
    s->refs_.store(1, std::memory_order_relaxed);  // nobody else knows it yet
    return s;
}

SegmentRef SegmentPool::NewSegment(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery) {
    Segment* s = Make(std::move(buffer), index, count, isRecovery);
    return SegmentRef(s, s->lease_.load(std::memory_order_relaxed), SegmentRef::AdoptCount{});
}

[[gnu::always_inline]] inline Segment* SegmentPool::PopTop(Shard& shard, bool& usable) noexcept {
    const std::int32_t n = shard.stack.Count();
    if (n == 0) return nullptr;
    Segment* s = shard.stack.Pop();
    shard.size.store(n - 1, std::memory_order_relaxed);
    s->filed_.store(false, std::memory_order_relaxed);
    usable = s->IsRecovery && s->IsDespose;
    if (usable) {
        if (auto* mark = s->Buffer.PoolMark()) mark->store(false, std::memory_order_relaxed);
        // In use from here on: a stray give-back of an earlier take, filed in this shard too, sees it so.
        s->IsDespose = false;
    }
    return s;
}

[[gnu::always_inline]] inline void SegmentPool::ClaimEntryCount(Segment* s) noexcept {
    // The entry's count becomes the taker's. An entry whose first handle has not dropped yet holds none: the taker
    // then gets a new one, and that handle keeps its own.
    if (s->owed_.load(std::memory_order_acquire) != 0 && s->owed_.exchange(0, std::memory_order_acq_rel) != 0)
        s->refs_.fetch_add(1, std::memory_order_relaxed);
}

void SegmentPool::DropEntryCount(Segment* s) noexcept {
    if (s->owed_.load(std::memory_order_acquire) != 0 && s->owed_.exchange(0, std::memory_order_acq_rel) != 0)
        return;  // the entry held no count
    if (s->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) s->LastReferenceGone();
}

Segment* SegmentPool::TakeOwn(Shard& shard, std::uint32_t index) {
    for (;;) {
        Segment* s = nullptr;
        bool usable = false;
        bool held = false;
        if (index < ShardCount && OwnerEnter(shard)) {
            s = PopTop(shard, usable);
            OwnerLeave(shard);
            held = true;
        }
        if (!s && (!held || shard.returned.load(std::memory_order_relaxed) != nullptr)) {
            // Under the mutex: a remote party held the shard, its returned list waits to come home, or nobody owns
            // it. The owner needs no barrier here: the mutex keeps everyone else out, and it is not in a turn.
            Segment* refused = nullptr;
            {
                std::lock_guard guard(shard.mutex);
                Adopt(shard, refused);
                s = PopTop(shard, usable);
            }
            ReleaseRefused(refused);
        }
        if (!s) return nullptr;
        if (usable) {
            ClaimEntryCount(s);
            return s;
        }
        DropEntryCount(s);  // a closed segment: discarded here, outside the turn
    }
}

Segment* SegmentPool::Borrow(SizeClass& sc, std::uint32_t home) {
    const std::uint64_t owners = shardsInUse.load(std::memory_order_relaxed);
    for (std::uint32_t k = 1; k <= ShardCount; ++k) {
        const std::uint32_t i = (home + k) % (ShardCount + 1);
        Shard& other = sc.shards[i];
        // Another thread's last idle segment stays with it, unless that thread has ended.
        const bool ended = i < ShardCount && ((owners >> i) & 1) == 0;
        const std::int32_t idle = other.size.load(std::memory_order_relaxed);
        if (!(idle > 1 || (ended && (idle > 0 || other.returned.load(std::memory_order_relaxed) != nullptr)))) continue;
        for (;;) {
            Segment* s = nullptr;
            bool usable = false;
            Segment* refused = nullptr;
            {
                RemoteTurn turn(other, i < ShardCount);
                Adopt(other, refused);
                const std::int32_t n = other.stack.Count();
                if (n > 1 || (ended && n > 0)) s = PopTop(other, usable);
            }
            ReleaseRefused(refused);
            if (!s) break;
            if (usable) {
                ClaimEntryCount(s);
                return s;
            }
            DropEntryCount(s);
        }
    }
    return nullptr;
}

[[gnu::always_inline]] inline SegmentRef SegmentPool::HandOut(Segment* s, std::uint32_t home) noexcept {
    // The caller holds one count for it. The segment lies in no stack now: only this taker sees it, so the take
    // counter needs no atomic increment.
    s->shard_.store(std::uint8_t(home), std::memory_order_relaxed);
    s->IsDespose = false;
    s->ReferenceCount += 1;
    s->Init();
    const std::uint32_t lease = s->lease_.load(std::memory_order_relaxed) + 1;
    s->lease_.store(lease, std::memory_order_relaxed);
    return SegmentRef(s, lease, SegmentRef::AdoptCount{});
}

SegmentRef SegmentPool::Take(std::int32_t size) {
    const std::uint32_t home = PoolShardOfThisThread();
    const std::int32_t c = ClassOf(size);
    // The common case first: the top of the calling thread's own stack, in its turn.
    if (c >= 0 && home < ShardCount) [[likely]] {
        Shard& sh = classes_[std::size_t(c)].shards[home];
        if (OwnerEnter(sh)) [[likely]] {
            bool usable = false;
            Segment* s = PopTop(sh, usable);
            OwnerLeave(sh);
            if (s && usable) [[likely]] {
                ClaimEntryCount(s);
                return HandOut(s, home);
            }
            if (s) DropEntryCount(s);  // a closed segment: discarded here, outside the turn
        }
    }
    return TakeSlow(size, c, home);
}

SegmentRef SegmentPool::TakeSlow(std::int32_t size, std::int32_t c, std::uint32_t home) {
    Segment* s;
    if (c < 0) {
        // Above the largest class: an exact-size segment, no stack consulted.
        s = Make(Bytes::Allocate(size), 0, size, true);
    } else {
        SizeClass& sc = classes_[std::size_t(c)];
        s = TakeOwn(sc.shards[home], home);
        if (!s) s = Borrow(sc, home);
        if (!s) {
            const std::int32_t n = TABLE[std::size_t(c)];
            s = Make(Bytes::Allocate(n), 0, n, true);
        }
    }
    return HandOut(s, home);
}

[[gnu::always_inline]] inline SegmentPool::Filing SegmentPool::FileIn(Shard& shard, Segment* segment, bool counted,
                                                                      bool mayGrow) {
    if (!segment->IsRecovery || segment->IsDespose || segment->filed_.load(std::memory_order_relaxed))
        return Filing::Refused;
    if (segment->Buffer.Length() != segment->Length) {
        segment->IsDespose = true;  // its buffer was replaced: given back, filed nowhere
        return Filing::Refused;
    }
    const std::int32_t n = shard.stack.Count();
    if (n >= shard.capacity && !mayGrow) return Filing::Full;
    auto* mark = segment->Buffer.PoolMark();
    if (mark) {
        // A buffer that another segment shares may already lie in a stack (of any shard): handing it out twice
        // would give one buffer to two takers. Given back, filed nowhere. A buffer nothing else holds needs no
        // atomic test.
        if (segment->Buffer.UseCount() > 1) {
            if (mark->exchange(true, std::memory_order_acq_rel)) {
                segment->IsDespose = true;
                return Filing::Refused;
            }
        } else {
            mark->store(true, std::memory_order_relaxed);
        }
    }
    try {
        shard.stack.Push(segment);  // allocates only when the stack is full, which a turn never gets to
    } catch (...) {
        if (mark) mark->store(false, std::memory_order_relaxed);
        throw;
    }
    if (n == shard.capacity) shard.capacity = 2 * n;  // the stack's growth rule
    shard.size.store(n + 1, std::memory_order_relaxed);
    segment->filed_.store(true, std::memory_order_relaxed);
    segment->IsDespose = true;
    // Without a count of its own: the first handle that drops leaves it its count.
    if (!counted) segment->owed_.store(1, std::memory_order_relaxed);
    return Filing::Filed;
}

[[gnu::always_inline]] inline void SegmentPool::PushInline(Segment* segment) {
    // The common case first: the owner of the segment's shard, in its turn, with room on the stack.
    if (segment) [[likely]] {
        const std::int32_t c = ClassOfLength(segment);
        const std::uint32_t at = segment->shard_.load(std::memory_order_relaxed);
        if (c >= 0 && at == detail::poolShard && at < ShardCount) [[likely]] {
            Shard& sh = classes_[std::size_t(c)].shards[at];
            if (OwnerEnter(sh)) [[likely]] {
                const Filing f = FileIn(sh, segment, false, false);
                OwnerLeave(sh);
                if (f != Filing::Full) [[likely]]
                    return;
            }
        }
    }
    GiveBack(segment, false);
}

void SegmentPool::Push(Segment* segment) {
    PushInline(segment);
}

bool SegmentPool::GiveBack(Segment* segment, bool counted) {
    if (!segment) throw NullReferenceException("Object reference not set to an instance of an object.", "segment");
    const std::int32_t c = ClassOfLength(segment);
    if (c < 0) {
        // No class has this length: the segment is given back but filed nowhere (dropped).
        if (segment->IsRecovery && !segment->IsDespose) segment->IsDespose = true;
        return false;
    }
    const std::uint32_t at = segment->shard_.load(std::memory_order_relaxed);
    Shard& sh = classes_[std::size_t(c)].shards[at];
    // The calling thread's shard as it stands: a thread that only gives back claims none here.
    const std::uint32_t self = detail::poolShard;
    if (at == self && at < ShardCount) {
        // The owner: in its turn, or under the mutex when another party holds the shard or the stack must grow.
        if (OwnerEnter(sh)) {
            const Filing f = FileIn(sh, segment, counted, false);
            OwnerLeave(sh);
            if (f != Filing::Full) return f == Filing::Filed;
        }
        std::lock_guard guard(sh.mutex);
        return FileIn(sh, segment, counted, true) == Filing::Filed;
    }
    if (at == SharedShard) {
        std::lock_guard guard(sh.mutex);
        return FileIn(sh, segment, counted, true) == Filing::Filed;
    }
    // Another thread's shard: onto its returned list, holding a count of its own. The link is claimed first, so
    // that of two give-backs of one take on two threads only one goes on to read and set the flags; whoever empties
    // the list decides, in its turn, whether the segment is filed.
    if (segment->linked_.exchange(true, std::memory_order_acq_rel)) return false;
    if (!segment->IsRecovery || segment->IsDespose || segment->Buffer.Length() != segment->Length) {
        if (segment->IsRecovery && !segment->IsDespose) segment->IsDespose = true;  // its buffer was replaced
        segment->linked_.store(false, std::memory_order_release);
        return false;
    }
    if (!counted) segment->refs_.fetch_add(1, std::memory_order_relaxed);
    segment->returnLease_ = segment->lease_.load(std::memory_order_relaxed);
    segment->IsDespose = true;
    Segment* head = sh.returned.load(std::memory_order_relaxed);
    do {
        segment->next_ = head;
    } while (!sh.returned.compare_exchange_weak(head, segment, std::memory_order_release, std::memory_order_relaxed));
    return true;
}

void SegmentPool::Adopt(Shard& shard, Segment*& refused) noexcept {
    if (shard.returned.load(std::memory_order_relaxed) == nullptr) return;
    Segment* s = shard.returned.exchange(nullptr, std::memory_order_acquire);
    while (s) {
        Segment* const next = s->next_;
        bool filed = false;
        // Refused: handed out again since (a second give-back of that take was filed first), filed already, closed,
        // or its buffer replaced.
        if (s->returnLease_ == s->lease_.load(std::memory_order_relaxed) &&
            !s->filed_.load(std::memory_order_relaxed) && s->IsRecovery && s->Buffer.Length() == s->Length) {
            auto* mark = s->Buffer.PoolMark();
            bool free = true;
            if (mark) {
                if (s->Buffer.UseCount() > 1)
                    free = !mark->exchange(true, std::memory_order_acq_rel);
                else
                    mark->store(true, std::memory_order_relaxed);
            }
            if (free) {
                const std::int32_t n = shard.stack.Count();
                try {
                    shard.stack.Push(s);
                    if (n == shard.capacity) shard.capacity = 2 * n;
                    shard.size.store(n + 1, std::memory_order_relaxed);
                    filed = true;
                } catch (...) {
                    // No memory for a larger stack: given back, filed nowhere.
                    if (mark) mark->store(false, std::memory_order_relaxed);
                }
            }
        }
        if (filed) {
            s->filed_.store(true, std::memory_order_relaxed);  // its link's count is the entry's now
            s->linked_.store(false, std::memory_order_release);
        } else {
            // Keeps its link claimed until its count is dropped.
            s->next_ = refused;
            refused = s;
        }
        s = next;
    }
}

void SegmentPool::ReleaseRefused(Segment* s) noexcept {
    while (s) {
        Segment* const next = s->next_;
        s->linked_.store(false, std::memory_order_release);
        if (s->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) s->LastReferenceGone();
        s = next;
    }
}

void Segment::Dispose() {
    if (!IsRecovery) return;
    SegmentPool& pool = pool_ ? *pool_ : BufferPool::Pool();
    if (boxed_) {
        // A boxed value gives back a copy of itself; the box keeps its buffer and flags.
        SegmentRef copy = MakeBox(*this, pool_);
        pool.Push(copy.get());
        return;
    }
    pool.PushInline(this);
}

bool Segment::GiveCountToEntry() noexcept {
    return (pool_ ? *pool_ : BufferPool::Pool()).FillEntry(this);
}

[[gnu::always_inline]] inline bool SegmentPool::FillEntry(Segment* s) noexcept {
    const std::uint32_t self = detail::poolShard;
    const std::int32_t c = ClassOfLength(s);
    if (Asymmetric() && self < ShardCount && c >= 0 && s->shard_.load(std::memory_order_relaxed) == self) {
        Shard& sh = classes_[std::size_t(c)].shards[self];
        if (OwnerEnter(sh)) {
            // In the owner's turn nobody takes from this stack. With this handle the only holder of a count, nothing
            // else changes the segment's counts either, so the entry takes the handle's count by plain stores.
            const bool alone =
                s->shard_.load(std::memory_order_relaxed) == self && s->filed_.load(std::memory_order_relaxed) &&
                s->owed_.load(std::memory_order_relaxed) != 0 && s->refs_.load(std::memory_order_acquire) == 1;
            if (alone) s->owed_.store(0, std::memory_order_relaxed);
            OwnerLeave(sh);
            if (alone) return true;
        }
    }
    // Anywhere else: one exchange decides between this handle, other handles and a taker.
    return s->owed_.exchange(0, std::memory_order_acq_rel) != 0;
}

bool SegmentPool::ReferenceCountCheck() noexcept {
    // The counts of refused returned segments are dropped outside every turn, also when the walk fails.
    struct Refused {
        Segment* list = nullptr;
        ~Refused() { ReleaseRefused(list); }
    };
    try {
        std::vector<Bytes> released;
        for (auto& sc : classes_) {
            Refused refused;
            {
                RemoteTurn turn;
                for (std::uint32_t i = 0; i <= ShardCount; ++i) {
                    Shard& sh = sc.shards[i];
                    if (sh.size.load(std::memory_order_relaxed) != 0 ||
                        sh.returned.load(std::memory_order_relaxed) != nullptr)
                        turn.Add(sh, i < ShardCount);
                }
                if (turn.Count() == 0) continue;
                turn.Enter();
                for (std::uint32_t t = 0; t < turn.Count(); ++t) {
                    Shard& sh = turn.At(t);
                    Adopt(sh, refused.list);
                    for (Segment* s : sh.stack) {
                        if (!s) continue;
                        if (s->ReferenceCount == 0 && s->Buffer) {
                            released.push_back(s->Buffer);
                            if (auto* mark = s->Buffer.PoolMark()) mark->store(false, std::memory_order_relaxed);
                            s->Close();
                        }
                        s->ReferenceCount = 0;
                    }
                    turn.Release(t);
                }
            }
            released.clear();  // the buffers are freed here, outside every turn
        }
    } catch (...) {
        // The walk ends; what it did so far stays.
    }
    return true;
}

std::int32_t SegmentPool::IdleCount(std::int32_t classIndex) const {
    if (classIndex < 0 || classIndex >= ClassCount) throw ArgumentOutOfRangeException("No such class.", "classIndex");
    // Reading takes the shards' mutexes and flags, which are not part of the pool's observable state.
    auto& sc = const_cast<SizeClass&>(classes_[std::size_t(classIndex)]);
    std::int32_t n = 0;
    for (std::uint32_t i = 0; i <= ShardCount; ++i) {
        Shard& sh = sc.shards[i];
        if (sh.size.load(std::memory_order_relaxed) == 0 && sh.returned.load(std::memory_order_relaxed) == nullptr)
            continue;
        RemoteTurn turn(sh, i < ShardCount);
        n += sh.stack.Count();
        for (const Segment* s = sh.returned.load(std::memory_order_acquire); s; s = s->next_)
            ++n;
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
