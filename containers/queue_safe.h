#pragma once
// QueueSafe<T>: unbounded lock-free first-in-first-out queue for any number of producer and consumer threads.
//
// Items live in a chain of 32-slot segments. A producer reserves a slot with one atomic increment of the tail
// segment's m_high, stores the item, then sets the slot's flag; the producer that reserves slot 31 links the next
// segment and makes it the tail. A consumer claims the head segment's lowest untaken slot with one compare-exchange
// of m_low, waits for the flag, takes the item; the consumer of slot 31 moves the head to the next segment.
// Items of one producer leave in the order it enqueued them. The next segment is made ahead of time (one spare per
// queue, after its first growth), so that no allocation happens while other threads wait for the new tail.
//
// Snapshots (ToArray, CopyTo, TryPeek, the enumerator) raise m_numSnapshotTakers before they read any position;
// while it is above 0, consumers leave the items in the slots they take, so a snapshot yields exactly the items
// that were queued when it took its positions.
//
// Unlinked segments are released by deferred reclamation (detail::EpochReclaimer): every operation, and every
// live enumerator, is counted in one of two epoch counters, and a segment is freed only after two epoch changes
// past its unlinking, when no operation that could still hold it remains. A live enumerator therefore defers the
// release of every segment unlinked while it lives: finish or dispose enumerators promptly.
//
// Lifetime: the queue must outlive every operation and enumerator on it. An owner that wants an empty queue while
// other threads may still use it drains it in place instead of destroying or replacing it.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/exception.h"
#include "containers/spin_wait.h"
#include "containers/throw_helper.h"
#include "containers/volatile_bool.h"
#include "containers/walker_iterator.h"

namespace Net::System {

namespace detail {

// Grace-period reclamation over two epoch counters. Enter() counts the caller in the counter of the current
// epoch's parity (re-checking the epoch after counting, so a counted caller's epoch is exact); Leave() uncounts it.
// The epoch moves from e to e+1 only when the counter of parity e+1, which holds the callers of epoch e-1, is 0.
// A node retired at epoch e (after it became unreachable from the shared roots) can be held only by callers of
// epochs up to e, all of which have left once the epoch reaches e+2.
//
// Each counter is split into per-thread-group shards on their own cache lines, so that concurrent operations do
// not contend on one line; a drain test reads every shard of the parity (a shard read late can only look busier).
//
// Node needs the members `Node* m_retiredNext` and `uint64_t m_retiredEpoch`; nodes are freed with delete.
template <class Node>
class EpochReclaimer {
public:
    // Where a caller is counted; hand it back to Leave.
    struct Ticket {
        uint32_t shard = 0;
        uint32_t parity = 0;
    };

    EpochReclaimer() = default;
    EpochReclaimer(const EpochReclaimer&) = delete;
    EpochReclaimer& operator=(const EpochReclaimer&) = delete;

    ~EpochReclaimer() {
        Node* node = m_retired.exchange(nullptr);
        while (node != nullptr) {
            Node* next = node->m_retiredNext;
            delete node;
            node = next;
        }
    }

    Ticket Enter() noexcept {
        const uint32_t shard = ThreadShard() % Shards;
        for (;;) {
            uint64_t epoch = m_epoch.load();
            auto parity = static_cast<uint32_t>(epoch & 1U);
            m_shards[shard].active[parity].fetch_add(1);
            if (m_epoch.load() == epoch) return Ticket{shard, parity};
            m_shards[shard].active[parity].fetch_sub(1);
        }
    }

    // Tries to advance the epoch and release nodes after an operation that retired one, and now and then while
    // many wait.
    void Leave(Ticket ticket) noexcept {
        m_shards[ticket.shard].active[ticket.parity].fetch_sub(1);
        bool& retired = RetiredHere();
        if (retired) {
            retired = false;
            TryReclaim();
        } else if (m_pending.load(std::memory_order_relaxed) > EagerThreshold && (++LeaveCount() % EagerEvery) == 0) {
            TryReclaim();
        }
    }

    // The node must no longer be reachable from any shared root; the caller is inside Enter/Leave.
    void Retire(Node* node) noexcept {
        m_pending.fetch_add(1, std::memory_order_relaxed);
        node->m_retiredEpoch = m_epoch.load();
        Push(node, node);
        RetiredHere() = true;
    }

    // Nodes retired and not yet freed (approximate while other threads work).
    int64_t PendingCount() const noexcept { return m_pending.load(); }

private:
    static constexpr uint32_t Shards = 16;
    // Pending nodes past which every EagerEvery-th Leave of a thread also tries to release them.
    static constexpr int64_t EagerThreshold = 64;
    static constexpr uint32_t EagerEvery = 16;

    struct alignas(64) Shard {
        std::atomic<int64_t> active[2] = {0, 0};
    };

    static uint32_t ThreadShard() noexcept {
        static std::atomic<uint32_t> next{0};
        thread_local const uint32_t shard = next.fetch_add(1, std::memory_order_relaxed);
        return shard;
    }

    static bool& RetiredHere() noexcept {
        thread_local bool retired = false;
        return retired;
    }

    static uint32_t& LeaveCount() noexcept {
        thread_local uint32_t leaves = 0;
        return leaves;
    }

    bool Drained(uint32_t parity) const noexcept {
        for (const Shard& shard : m_shards) {
            if (shard.active[parity].load() != 0) return false;
        }
        return true;
    }

    void Push(Node* first, Node* last) noexcept {
        Node* head = m_retired.load();
        do {
            last->m_retiredNext = head;
        } while (!m_retired.compare_exchange_weak(head, first));
    }

    void TryReclaim() noexcept {
        uint64_t epoch = m_epoch.load();
        if (Drained(static_cast<uint32_t>((epoch + 1) & 1U)) && m_epoch.compare_exchange_strong(epoch, epoch + 1)) {
            ++epoch;
        } else {
            epoch = m_epoch.load();
        }
        // One pass per epoch value: a pass at the same epoch as the last one could free nothing new.
        uint64_t lastPass = m_lastPass.load();
        if (lastPass == epoch || !m_lastPass.compare_exchange_strong(lastPass, epoch)) return;

        Node* node = m_retired.exchange(nullptr);
        Node* keep = nullptr;
        Node* keepLast = nullptr;
        Node* dead = nullptr;
        while (node != nullptr) {
            Node* next = node->m_retiredNext;
            if (node->m_retiredEpoch + 2 <= epoch) {
                node->m_retiredNext = dead;
                dead = node;
            } else {
                node->m_retiredNext = keep;
                if (keep == nullptr) keepLast = node;
                keep = node;
            }
            node = next;
        }
        if (keep != nullptr) Push(keep, keepLast);
        int64_t freed = 0;
        while (dead != nullptr) {
            Node* next = dead->m_retiredNext;
            delete dead;
            ++freed;
            dead = next;
        }
        if (freed > 0) m_pending.fetch_sub(freed, std::memory_order_relaxed);
    }

    alignas(64) std::atomic<uint64_t> m_epoch{0};
    std::atomic<uint64_t> m_lastPass{0};
    Shard m_shards[Shards];
    alignas(64) std::atomic<Node*> m_retired{nullptr};
    std::atomic<int64_t> m_pending{0};
};

}  // namespace detail

template <class T>
class QueueSafe {
    static_assert(std::is_default_constructible_v<T>, "QueueSafe empties its slots to T{}");
    static_assert(std::is_copy_constructible_v<T> && std::is_copy_assignable_v<T>,
                  "snapshots and dequeues during a snapshot copy items");
    // Reserving a slot, storing the item, setting the flag and growing must not be interrupted: a producer
    // stopped in between would hang every consumer.
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>,
                  "items are stored inside the publish window, which must not throw");

public:
    static constexpr int32_t SEGMENT_SIZE = 32;

    class Segment;
    class Enumerator;

    QueueSafe() {
        auto* segment = new Segment(0, this);
        m_tail.store(segment);
        m_head.store(segment);
    }

    // Filled in the sequence's order without atomics: no other thread can see the queue yet.
    template <std::ranges::input_range R>
    requires(!std::same_as<std::remove_cvref_t<R>, QueueSafe> &&
             std::convertible_to<std::ranges::range_reference_t<R>, T>) explicit QueueSafe(R&& collection) {
        InitializeFromCollection(std::forward<R>(collection));
    }

    QueueSafe(const QueueSafe&) = delete;
    QueueSafe& operator=(const QueueSafe&) = delete;

    ~QueueSafe() {
        Segment* segment = m_head.load();
        while (segment != nullptr) {
            Segment* next = segment->m_next.load();
            delete segment;
            segment = next;
        }
        delete m_spare.load();
    }

    // Appends; never fails and takes no lock. The item is copied before a slot is reserved.
    void Enqueue(const T& item) {
        T copy(item);
        EnqueueMoved(copy);
    }
    void Enqueue(T&& item) noexcept { EnqueueMoved(item); }

    // Takes the oldest item: true and the item, or false and T{} when the queue is empty.
    bool TryDequeue(T& result) {
        Guard guard(this);
        while (!IsEmptyInFlight()) {
            Segment* head = m_head.load();
            if (head->TryRemove(result)) return true;
        }
        result = T{};
        return false;
    }

    // Reads the oldest item without taking it.
    bool TryPeek(T& result) const {
        SnapshotScope snapshot(this);
        Guard guard(this);
        while (!IsEmptyInFlight()) {
            Segment* head = m_head.load();
            if (head->TryPeek(result)) return true;
        }
        result = T{};
        return false;
    }

    // Reserved, untaken slots, from a consistent snapshot of the positions; may count reserved slots whose items
    // are not stored yet.
    int32_t Count() const {
        Guard guard(this);
        Positions p = GetHeadTailPositions();
        if (p.head == p.tail) return p.tailHigh - p.headLow + 1;
        // In 32-bit two's complement, as the segment ordinals' difference is taken modulo 2^32.
        uint32_t between = static_cast<uint32_t>(p.tail->m_index - p.head->m_index - 1);
        uint32_t count = static_cast<uint32_t>(SEGMENT_SIZE - p.headLow) +
                         static_cast<uint32_t>(SEGMENT_SIZE) * between + static_cast<uint32_t>(p.tailHigh + 1);
        return static_cast<int32_t>(count);
    }

    bool IsEmpty() const {
        Guard guard(this);
        return IsEmptyInFlight();
    }

    // Snapshot copy, oldest first.
    std::vector<T> ToArray() const { return ToList(); }

    // Snapshot copy into array from index on, with the checks of a list copy.
    void CopyTo(std::span<T> array, int32_t index) const {
        if (index < 0) ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index);
        std::vector<T> items = ToList();
        if (static_cast<int64_t>(array.size()) - index < static_cast<int64_t>(items.size())) {
            ThrowHelper::ThrowArgumentException(ExceptionResource::Arg_ArrayPlusOffTooSmall);
        }
        std::copy(items.begin(), items.end(), array.begin() + index);
    }

    // Snapshot walker, oldest first; it takes its positions here, not at its first step.
    Enumerator GetEnumerator() const { return Enumerator(this); }

    WalkerIterator<Enumerator> begin() const { return WalkerIterator<Enumerator>(GetEnumerator()); }
    WalkerSentinel end() const { return {}; }

    // Producer/consumer forms.
    bool TryAdd(T item) noexcept {
        Enqueue(std::move(item));
        return true;
    }
    bool TryTake(T& item) { return TryDequeue(item); }

    bool IsSynchronized() const noexcept { return false; }
    [[noreturn]] std::recursive_mutex& SyncRoot() const {
        throw NotSupportedException("ConcurrentCollection_SyncRoot_NotSupported");
    }

    // Segments unlinked from the chain and not yet released; for soak tests.
    int64_t RetiredSegmentCount() const noexcept { return m_reclaimer.PendingCount(); }

    class Segment {
    public:
        int32_t Low() const noexcept { return std::min(m_low.load(), SEGMENT_SIZE); }
        int32_t High() const noexcept { return std::min(m_high.load(), SEGMENT_SIZE - 1); }
        bool IsEmpty() const noexcept {
            int32_t low = Low();
            return ConsumerHigh(low) < low;
        }
        Segment* Next() const noexcept { return m_next.load(); }
        int64_t Index() const noexcept { return m_index; }

    private:
        friend class QueueSafe;
        friend class detail::EpochReclaimer<Segment>;

        Segment(int64_t index, QueueSafe* source) noexcept : m_index(index), m_source(source) {}

        // Reserve, store and publish a slot; false when the segment has no slot left. A first attempt reserves
        // at once (m_high may then pass 31, which High() hides); a retry reads m_high first so that producers
        // waiting for the next segment do not keep raising it.
        enum class Append { Full, Stored, StoredAndGrew };

        Append TryAppend(T& value, bool retry) noexcept {
            if (retry && m_high.load() >= SEGMENT_SIZE - 1) return Append::Full;
            int32_t newhigh = m_high.fetch_add(1) + 1;
            if (newhigh > SEGMENT_SIZE - 1) return Append::Full;
            At(newhigh).m_item = std::move(value);
            At(newhigh).m_state.store(true, std::memory_order_release);
            if (newhigh < SEGMENT_SIZE - 1) return Append::Stored;
            Grow();
            return Append::StoredAndGrew;
        }

        // Links the next segment and makes it the queue's tail. It takes the queue's spare segment, made ahead of
        // time, so that no allocation holds up the producers and consumers waiting for the new tail; without a
        // spare it allocates, and a failed allocation here ends the process.
        void Grow() noexcept {
            Segment* next = m_source->m_spare.exchange(nullptr);
            if (next == nullptr) next = new Segment(0, m_source);
            next->m_index = m_index + 1;
            m_next.store(next);
            m_source->m_tail.store(next);
            m_source->Unlinked(this);
        }

        // High() as far as a consumer at low needs it: while low is within the slots already known to be
        // reserved, that bound answers without reading m_high, which the producers keep contended.
        int32_t ConsumerHigh(int32_t low) const noexcept {
            int32_t seen = m_highSeen.load(std::memory_order_relaxed);
            if (low <= seen) return seen;
            int32_t high = High();
            if (high > seen) m_highSeen.store(high, std::memory_order_relaxed);
            return high;
        }

        bool TryRemove(T& result) {
            SpinWait spin;
            int32_t low = Low();
            int32_t high = ConsumerHigh(low);
            while (low <= high) {
                if (m_low.compare_exchange_strong(low, low + 1)) {
                    Take(low, result);
                    return true;
                }
                spin.SpinOnce();
                low = Low();
                high = ConsumerHigh(low);
            }
            result = T{};
            return false;
        }

        // The slot is claimed: from here on the consumer must finish, or the item and, for slot 31, the head
        // would be stuck. A copy that fails here (while a snapshot is in progress) ends the process.
        void Take(int32_t low, T& result) noexcept {
            SpinWait wait;
            while (!At(low).m_state.load(std::memory_order_acquire))
                wait.SpinOnce();
            if (m_source->m_numSnapshotTakers.load() <= 0) {
                result = std::move(At(low).m_item);
                // Emptying releases what the item holds. A trivially destructible item holds nothing, and no one
                // reads a taken slot, so it is left as it is (sparing a write to a line producers are writing).
                if constexpr (!std::is_trivially_destructible_v<T>) At(low).m_item = T{};
            } else {
                result = At(low).m_item;
            }
            if (low + 1 >= SEGMENT_SIZE) {
                SpinWait waitNext;
                while (m_next.load() == nullptr)
                    waitNext.SpinOnce();
                m_source->m_head.store(m_next.load());
                m_source->Unlinked(this);
            }
        }

        bool TryPeek(T& result) const {
            result = T{};
            int32_t low = Low();
            if (low > High()) return false;
            SpinWait wait;
            while (!At(low).m_state.load(std::memory_order_acquire))
                wait.SpinOnce();
            result = At(low).m_item;
            return true;
        }

        void UnsafeAdd(T value) noexcept {
            int32_t high = m_high.load(std::memory_order_relaxed) + 1;
            m_high.store(high, std::memory_order_relaxed);
            At(high).m_item = std::move(value);
            At(high).m_state.store(true, std::memory_order_relaxed);
        }

        Segment* UnsafeGrow() {
            auto* next = new Segment(m_index + 1, m_source);
            m_next.store(next, std::memory_order_relaxed);
            // Never the tail: only the head's move past it remains before it can be released.
            m_unlinkPending.store(1, std::memory_order_relaxed);
            return next;
        }

        // Appends slots start..end to list, waiting for each slot's flag.
        void AddToList(std::vector<T>& list, int32_t start, int32_t end) const {
            for (int32_t i = start; i <= end; ++i) {
                SpinWait wait;
                while (!At(i).m_state.load(std::memory_order_acquire))
                    wait.SpinOnce();
                list.push_back(At(i).m_item);
            }
        }

        // A slot's item and its "stored" flag side by side: the flag is false until the item is stored, then
        // true for good. The flag only publishes the item from its producer to whoever reads the slot, so it is
        // set with release and read with acquire order; every other atomic here is sequentially consistent.
        struct Slot {
            T m_item{};
            VolatileBool m_state{false};
        };
        Slot& At(int32_t i) noexcept { return m_slots[static_cast<size_t>(i)]; }
        const Slot& At(int32_t i) const noexcept { return m_slots[static_cast<size_t>(i)]; }

        std::array<Slot, SEGMENT_SIZE> m_slots{};
        std::atomic<Segment*> m_next{nullptr};
        int64_t m_index;  // written before the segment is published, then fixed
        alignas(64) std::atomic<int32_t> m_low{0};
        // A value m_high had: every slot up to it is reserved. Only a lower bound (racing consumers may even
        // lower it), kept on the consumers' cache line.
        mutable std::atomic<int32_t> m_highSeen{-1};
        alignas(64) std::atomic<int32_t> m_high{-1};
        QueueSafe* const m_source;
        // The moves of the head and of the tail past this segment that are still to happen; the one that brings
        // it to 0 retires the segment.
        std::atomic<int32_t> m_unlinkPending{2};
        Segment* m_retiredNext = nullptr;
        uint64_t m_retiredEpoch = 0;
    };

    // Move-only: it holds one snapshot count and one reclamation count, each released exactly once (at the end
    // of the walk, on Dispose, on destruction, or when a step fails).
    class Enumerator {
    public:
        Enumerator() = default;
        Enumerator(const Enumerator&) = delete;
        Enumerator& operator=(const Enumerator&) = delete;
        Enumerator(Enumerator&& other) noexcept { MoveFrom(other); }
        Enumerator& operator=(Enumerator&& other) noexcept {
            if (this != &other) {
                Finish();
                MoveFrom(other);
            }
            return *this;
        }
        ~Enumerator() { Finish(); }

        bool MoveNext() {
            if (m_finished) return false;
            try {
                for (;;) {
                    int32_t last = m_segment == m_tail ? m_tailHigh : SEGMENT_SIZE - 1;
                    if (m_slot <= last) {
                        SpinWait wait;
                        while (!m_segment->At(m_slot).m_state.load(std::memory_order_acquire))
                            wait.SpinOnce();
                        m_current = m_segment->At(m_slot).m_item;
                        ++m_slot;
                        return true;
                    }
                    if (m_segment == m_tail) break;
                    m_segment = m_segment->m_next.load();
                    m_slot = 0;
                }
            } catch (...) {
                Finish();
                throw;
            }
            Finish();
            return false;
        }

        // The last item made current, without any test of the state.
        const T& Current() const noexcept { return m_current; }

        [[noreturn]] void Reset() { throw NotSupportedException(""); }

        void Dispose() noexcept { Finish(); }

    private:
        friend class QueueSafe;

        explicit Enumerator(const QueueSafe* queue) : m_queue(queue), m_finished(false) {
            m_queue->m_numSnapshotTakers.fetch_add(1);
            m_ticket = m_queue->m_reclaimer.Enter();
            Positions p = m_queue->GetHeadTailPositions();
            m_tail = p.tail;
            m_tailHigh = p.tailHigh;
            m_segment = p.head;
            m_slot = p.headLow;
        }

        void MoveFrom(Enumerator& other) noexcept {
            m_queue = other.m_queue;
            m_segment = other.m_segment;
            m_tail = other.m_tail;
            m_slot = other.m_slot;
            m_tailHigh = other.m_tailHigh;
            m_ticket = other.m_ticket;
            m_current = std::move(other.m_current);
            m_finished = other.m_finished;
            other.m_finished = true;
        }

        void Finish() noexcept {
            if (m_finished) return;
            m_finished = true;
            m_queue->m_numSnapshotTakers.fetch_sub(1);
            m_queue->m_reclaimer.Leave(m_ticket);
        }

        const QueueSafe* m_queue = nullptr;
        Segment* m_segment = nullptr;
        Segment* m_tail = nullptr;
        int32_t m_slot = 0;
        int32_t m_tailHigh = -1;
        typename detail::EpochReclaimer<Segment>::Ticket m_ticket;
        T m_current{};
        bool m_finished = true;
    };

private:
    struct Positions {
        Segment* head;
        Segment* tail;
        int32_t headLow;
        int32_t tailHigh;
    };

    // Counts the calling operation for the reclamation of segments.
    class Guard {
    public:
        explicit Guard(const QueueSafe* queue) noexcept : m_queue(queue), m_ticket(queue->m_reclaimer.Enter()) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { m_queue->m_reclaimer.Leave(m_ticket); }

    private:
        const QueueSafe* m_queue;
        typename detail::EpochReclaimer<Segment>::Ticket m_ticket;
    };

    class SnapshotScope {
    public:
        explicit SnapshotScope(const QueueSafe* queue) noexcept : m_queue(queue) {
            m_queue->m_numSnapshotTakers.fetch_add(1);
        }
        SnapshotScope(const SnapshotScope&) = delete;
        SnapshotScope& operator=(const SnapshotScope&) = delete;
        ~SnapshotScope() { m_queue->m_numSnapshotTakers.fetch_sub(1); }

    private:
        const QueueSafe* m_queue;
    };

    void EnqueueMoved(T& item) noexcept {
        Guard guard(this);
        SpinWait spin;
        for (;;) {
            Segment* tail = m_tail.load();
            auto appended = tail->TryAppend(item, spin.Count() > 0);
            if (appended == Segment::Append::StoredAndGrew) MakeSpare();
            if (appended != Segment::Append::Full) return;
            spin.SpinOnce();
        }
    }

    // Makes the segment the next Grow takes, outside the window in which other threads wait for it. The queue
    // keeps at most one; a failed allocation leaves the next Grow to allocate.
    void MakeSpare() noexcept {
        if (m_spare.load() != nullptr) return;
        Segment* spare = new (std::nothrow) Segment(0, this);
        if (spare == nullptr) return;
        Segment* expected = nullptr;
        if (!m_spare.compare_exchange_strong(expected, spare)) delete spare;
    }

    // The head or the tail moved past segment; the second of the two moves retires it.
    void Unlinked(Segment* segment) noexcept {
        if (segment->m_unlinkPending.fetch_sub(1) == 1) {
            m_reclaimer.Retire(segment);
        }
    }

    bool IsEmptyInFlight() const {
        Segment* head = m_head.load();
        if (!head->IsEmpty()) return false;
        if (head->Next() == nullptr) return true;
        SpinWait spin;
        while (head->IsEmpty()) {
            if (head->Next() == nullptr) return true;
            spin.SpinOnce();
            head = m_head.load();
        }
        return false;
    }

    Positions GetHeadTailPositions() const {
        SpinWait spin;
        for (;;) {
            Positions p;
            p.head = m_head.load();
            p.tail = m_tail.load();
            p.headLow = p.head->Low();
            p.tailHigh = p.tail->High();
            if (p.head == m_head.load() && p.tail == m_tail.load() && p.headLow == p.head->Low() &&
                p.tailHigh == p.tail->High() && p.head->m_index <= p.tail->m_index) {
                return p;
            }
            spin.SpinOnce();
        }
    }

    std::vector<T> ToList() const {
        SnapshotScope snapshot(this);
        Guard guard(this);
        std::vector<T> list;
        Positions p = GetHeadTailPositions();
        if (p.head == p.tail) {
            p.head->AddToList(list, p.headLow, p.tailHigh);
        } else {
            p.head->AddToList(list, p.headLow, SEGMENT_SIZE - 1);
            for (Segment* curr = p.head->Next(); curr != p.tail; curr = curr->Next()) {
                curr->AddToList(list, 0, SEGMENT_SIZE - 1);
            }
            p.tail->AddToList(list, 0, p.tailHigh);
        }
        return list;
    }

    template <class R>
    void InitializeFromCollection(R&& collection) {
        auto* first = new Segment(0, this);
        Segment* s = first;
        try {
            int32_t n = 0;
            for (auto&& item : collection) {
                s->UnsafeAdd(T(std::forward<decltype(item)>(item)));
                if (++n % SEGMENT_SIZE == 0) s = s->UnsafeGrow();
            }
        } catch (...) {
            while (first != nullptr) {
                Segment* next = first->m_next.load(std::memory_order_relaxed);
                delete first;
                first = next;
            }
            throw;
        }
        m_head.store(first);
        m_tail.store(s);
    }

    std::atomic<Segment*> m_head{nullptr};
    std::atomic<Segment*> m_tail{nullptr};
    std::atomic<Segment*> m_spare{nullptr};
    alignas(64) mutable std::atomic<int32_t> m_numSnapshotTakers{0};
    mutable detail::EpochReclaimer<Segment> m_reclaimer;
};

}  // namespace Net::System
