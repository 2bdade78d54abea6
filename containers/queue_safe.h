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
// Unlinked segments are released by HazardReclaimer, whose header states its contract. An operation protects the
// segment it reads from m_head or m_tail with its thread's head-side or tail-side hazard, which stays published
// between operations (so the common operation fences nothing beyond its own increment or compare-exchange), and a
// snapshot protects the ordinal range of segments it still has to walk. A segment is retired once both the head
// and the tail have moved past it, so a range whose low end m_head still holds covers only linked segments. A
// stopped thread therefore holds back only the segments its own protections cover, and a live enumerator only its
// range: outside snapshots, unreleased segments stay within RetiredBound, however long the queue runs.
//
// Lifetime: the queue must outlive every operation and enumerator on it. An owner that wants an empty queue while
// other threads may still use it drains it in place instead of destroying or replacing it.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <new>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/exception.h"
#include "containers/hazard_reclaimer.h"
#include "containers/spin_wait.h"
#include "containers/throw_helper.h"
#include "containers/volatile_bool.h"
#include "containers/walker_iterator.h"

namespace Net::System {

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

private:
    using Reclaimer = HazardReclaimer<Segment>;
    using Guard = typename Reclaimer::Guard;

public:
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
        Guard guard(m_reclaimer);
        while (!IsEmptyInFlight(guard)) {
            Segment* head = guard.Protect(HazardSide::Head, m_head);
            typename Segment::Remove removed = head->TryRemove(result);
            if (removed == Segment::Remove::Empty) continue;
            if (removed == Segment::Remove::TookLast) guard.Unlinked(HazardSide::Head);
            return true;
        }
        result = T{};
        return false;
    }

    // Reads the oldest item without taking it.
    bool TryPeek(T& result) const {
        SnapshotScope snapshot(this);
        Guard guard(m_reclaimer);
        while (!IsEmptyInFlight(guard)) {
            Segment* head = guard.Protect(HazardSide::Head, m_head);
            if (head->TryPeek(result)) return true;
        }
        result = T{};
        return false;
    }

    // Reserved, untaken slots, from a consistent snapshot of the positions; may count reserved slots whose items
    // are not stored yet.
    int32_t Count() const {
        Guard guard(m_reclaimer);
        Positions p = GetHeadTailPositions(guard.Hazards(), nullptr);
        if (p.head == p.tail) return p.tailHigh - p.headLow + 1;
        // In 32-bit two's complement, as the segment ordinals' difference is taken modulo 2^32.
        uint32_t between = static_cast<uint32_t>(p.tail->m_index - p.head->m_index - 1);
        uint32_t count = static_cast<uint32_t>(SEGMENT_SIZE - p.headLow) +
                         static_cast<uint32_t>(SEGMENT_SIZE) * between + static_cast<uint32_t>(p.tailHigh + 1);
        return static_cast<int32_t>(count);
    }

    bool IsEmpty() const {
        Guard guard(m_reclaimer);
        return IsEmptyInFlight(guard);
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

    // What RetiredSegmentCount stays within while no snapshot is live (nor has been since the last completed scan
    // began) and at most `threads` threads work on the queue: per thread, the two segments its hazards held during
    // that scan, what a scan of it holds out of the cells, and its latest retirement; plus the retirements no
    // completed scan has covered yet. It does not depend on how long the queue has run.
    static constexpr int64_t RetiredBound(int32_t threads) noexcept { return Reclaimer::Bound(threads); }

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

        Segment(int64_t index, QueueSafe* source) noexcept : m_index(index), m_source(source) {}

        // Reserve, store and publish a slot; Full when the segment has no slot left. A first attempt on a segment
        // reserves at once (m_high may then pass 31, which High() hides); a retry on the same segment reads m_high
        // first so that producers waiting for the next segment do not keep raising it. The producer of slot 31
        // grows before it stores its item, so that the producers waiting for the new tail do not wait for that
        // store as well; the consumer of slot 31 waits for its flag in any case, so the head cannot pass the
        // segment before the item is there.
        enum class Append { Full, Stored, StoredAndGrew };

        Append TryAppend(T& value, bool retry) noexcept {
            if (retry && m_high.load() >= SEGMENT_SIZE - 1) return Append::Full;
            int32_t newhigh = m_high.fetch_add(1) + 1;
            if (newhigh > SEGMENT_SIZE - 1) return Append::Full;
            if (newhigh == SEGMENT_SIZE - 1) Grow();
            At(newhigh).m_item = std::move(value);
            At(newhigh).m_state.store(true, std::memory_order_release);
            return newhigh < SEGMENT_SIZE - 1 ? Append::Stored : Append::StoredAndGrew;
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

        // TookLast: the item of slot 31, after which the head moved past this segment.
        enum class Remove { Empty, Took, TookLast };

        Remove TryRemove(T& result) {
            SpinWait spin;
            int32_t low = Low();
            int32_t high = ConsumerHigh(low);
            while (low <= high) {
                if (m_low.compare_exchange_strong(low, low + 1)) {
                    return Take(low, result) ? Remove::TookLast : Remove::Took;
                }
                spin.SpinOnce();
                low = Low();
                high = ConsumerHigh(low);
            }
            result = T{};
            return Remove::Empty;
        }

        // The slot is claimed: from here on the consumer must finish, or the item and, for slot 31, the head
        // would be stuck. A copy that fails here (while a snapshot is in progress) ends the process. True when
        // it moved the head past this segment.
        bool Take(int32_t low, T& result) noexcept {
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
            if (low + 1 < SEGMENT_SIZE) return false;
            SpinWait waitNext;
            while (m_next.load() == nullptr)
                waitNext.SpinOnce();
            m_source->m_head.store(m_next.load());
            m_source->Unlinked(this);
            return true;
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
        // set with release and read with acquire order. The other fields of the queue and its segments are read
        // and written with sequential consistency, except m_highSeen and the polls of m_tail by producers waiting
        // for a new tail, which only look for a change and are followed by a full-order read.
        struct Slot {
            T m_item{};
            VolatileBool m_state{false};
        };

        // Slot i lies at Place(i): consecutive slots are on different cache lines, so that producers storing
        // neighbouring slots at the same time do not fight over one line. With PerLine slots to a line and
        // Lines = 32 / PerLine, slot i is at (i mod Lines) * PerLine + i / Lines.
        static constexpr size_t PerLine = std::clamp<size_t>(std::bit_floor(std::max<size_t>(64 / sizeof(Slot), 1)), 1,
                                                             static_cast<size_t>(SEGMENT_SIZE));
        static constexpr size_t Lines = static_cast<size_t>(SEGMENT_SIZE) / PerLine;
        static constexpr size_t Place(int32_t i) noexcept {
            return (static_cast<size_t>(i) % Lines) * PerLine + static_cast<size_t>(i) / Lines;
        }
        Slot& At(int32_t i) noexcept { return m_slots[Place(i)]; }
        const Slot& At(int32_t i) const noexcept { return m_slots[Place(i)]; }

        // Cache lines: the slots; the fields written once (read by every consumer); the consumers' m_low; the
        // producers' m_high, which nothing else on the hot paths may share.
        alignas(64) std::array<Slot, SEGMENT_SIZE> m_slots{};
        alignas(64) std::atomic<Segment*> m_next{nullptr};
        int64_t m_index;  // written before the segment is published, then fixed
        QueueSafe* const m_source;
        alignas(64) std::atomic<int32_t> m_low{0};
        // A value m_high had: every slot up to it is reserved. Only a lower bound (racing consumers may even
        // lower it), kept on the consumers' cache line.
        mutable std::atomic<int32_t> m_highSeen{-1};
        // The moves of the head and of the tail past this segment that are still to happen; the one that brings
        // it to 0 retires the segment.
        std::atomic<int32_t> m_unlinkPending{2};
        alignas(64) std::atomic<int32_t> m_high{-1};
    };

    // Move-only: it holds one snapshot count and one record of the reclaimer (protecting the segments still to walk),
    // each released exactly once (at the end of the walk, on Dispose, on destruction, or when a step fails).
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
                    Reclaimer::RaiseLow(*m_record, m_segment->m_index);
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
            m_record = m_queue->m_reclaimer.Acquire();
            Positions p = m_queue->GetHeadTailPositions(m_record->hazard, m_record);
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
            m_record = other.m_record;
            m_current = std::move(other.m_current);
            m_finished = other.m_finished;
            other.m_finished = true;
        }

        void Finish() noexcept {
            if (m_finished) return;
            m_finished = true;
            m_queue->m_numSnapshotTakers.fetch_sub(1);
            Reclaimer::Release(*m_record);
            m_queue->m_reclaimer.ScanIfPending();
        }

        const QueueSafe* m_queue = nullptr;
        Segment* m_segment = nullptr;
        Segment* m_tail = nullptr;
        int32_t m_slot = 0;
        int32_t m_tailHigh = -1;
        typename Reclaimer::Record* m_record = nullptr;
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
        Guard guard(m_reclaimer);
        SpinWait spin;
        const Segment* full = nullptr;  // a retry on the same segment reads its m_high before raising it
        for (;;) {
            Segment* tail = guard.Protect(HazardSide::Tail, m_tail);
            auto appended = tail->TryAppend(item, tail == full);
            if (appended == Segment::Append::Stored) return;
            if (appended == Segment::Append::StoredAndGrew) {
                guard.Unlinked(HazardSide::Tail);
                MakeSpare();
                return;
            }
            full = tail;
            WaitForNewTail(tail, spin);
        }
    }

    // The producer that took slot 31 of tail is a few stores away from making the new tail: poll for it at short
    // intervals first, then back off progressively (yielding, sleeping) in case that producer lost its processor.
    // The poll only looks for a change; the retry reads the tail again with full order.
    void WaitForNewTail(const Segment* tail, SpinWait& spin) const noexcept {
        if (spin.Count() == 0) {
            for (int32_t i = 0; i < TailPolls && m_tail.load(std::memory_order_relaxed) == tail; ++i)
                CpuRelax();
        }
        if (m_tail.load(std::memory_order_relaxed) == tail) spin.SpinOnce();
    }

    static constexpr int32_t TailPolls = 256;

    static void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        asm volatile("yield" ::: "memory");
#else
        std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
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

    // The head's successor exists while the head is used up only until the consumer of its slot 31 moves the
    // head: wait for that move rather than report an empty queue.
    bool IsEmptyInFlight(Guard& guard) const {
        Segment* head = guard.Protect(HazardSide::Head, m_head);
        if (!head->IsEmpty()) return false;
        if (head->Next() == nullptr) return true;
        SpinWait spin;
        while (head->IsEmpty()) {
            if (head->Next() == nullptr) return true;
            spin.SpinOnce();
            head = guard.Protect(HazardSide::Head, m_head);
        }
        return false;
    }

    // A consistent reading of the positions, head and tail protected by the two hazards. With a ranged record,
    // the record also gets the range [head, tail] before the final check, whose re-reading of m_head proves that
    // no segment of the range had been unlinked when the range became visible; its hazards are then dropped.
    Positions GetHeadTailPositions(Hazard* hazards, typename Reclaimer::Record* ranged) const {
        SpinWait spin;
        for (;;) {
            Positions p;
            p.head = ProtectWith(hazards[HazardIndex(HazardSide::Head)], m_head);
            p.tail = ProtectWith(hazards[HazardIndex(HazardSide::Tail)], m_tail);
            p.headLow = p.head->Low();
            p.tailHigh = p.tail->High();
            if (ranged != nullptr && p.head->m_index <= p.tail->m_index) {
                Reclaimer::PublishRange(*ranged, p.head->m_index, p.tail->m_index);
            }
            if (p.head == m_head.load() && p.tail == m_tail.load() && p.headLow == p.head->Low() &&
                p.tailHigh == p.tail->High() && p.head->m_index <= p.tail->m_index) {
                if (ranged != nullptr) Reclaimer::DropHazards(*ranged);
                return p;
            }
            spin.SpinOnce();
        }
    }

    std::vector<T> ToList() const {
        SnapshotScope snapshot(this);
        Guard guard(m_reclaimer, true);
        std::vector<T> list;
        Positions p = GetHeadTailPositions(guard.Hazards(), guard.Held());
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

    // The consumers' root, the producers' root (which waiting producers poll), the spare and the snapshot count
    // each on their own cache line.
    alignas(64) std::atomic<Segment*> m_head{nullptr};
    alignas(64) std::atomic<Segment*> m_tail{nullptr};
    alignas(64) std::atomic<Segment*> m_spare{nullptr};
    alignas(64) mutable std::atomic<int32_t> m_numSnapshotTakers{0};
    mutable Reclaimer m_reclaimer;
};

}  // namespace Net::System
