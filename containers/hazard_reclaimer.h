#pragma once
// HazardReclaimer<Node>: deferred release of the nodes a lock-free structure has unlinked, for a chain of nodes
// between two roots that any thread may read (QueueSafe's segments, between its m_head and m_tail).
//
// The structure. Its roots are std::atomic<Node*>, which it stores with sequential consistency. A node carries a
// fixed ordinal, `int64_t Index() const`, set before the node is published, distinct among the nodes of one
// reclaimer and rising along the chain. The reclaimer frees nodes with delete.
//
// Before a thread dereferences a node, it protects it in one of two ways:
// - A hazard. Guard::Protect (or ProtectWith on a Record's hazard) publishes the node read from a root, then
//   re-reads the root until the two agree. The node then stays allocated while the hazard holds it. A hazard
//   covers that one node, not the nodes reached from it.
// - A range of ordinals [low, high] on a Record, for a walk from one root to the other. The walker holds hazards
//   on both ends, publishes the range (PublishRange), re-reads the root its low end came from and, if that root
//   still holds the low end, drops the hazards: no node of the range had been retired yet, since the structure
//   retires a node only after that root has moved past it, and every node whose ordinal the range covers now
//   stays allocated. RaiseLow gives up the nodes below the new low end as the walk leaves them behind.
// A Guard is the protection of one operation: the calling thread's own two hazards (one per root side, shared by
// every reclaimer the thread works with) or, when it cannot use those or is made for a range, a Record of this
// reclaimer. A thread cannot use its own hazards inside another Guard (an operation nested in an item's copy,
// move or destructor) or once its thread-local storage has been destroyed.
//
// Retiring. The structure calls Retire(node) once the node is unreachable from every root, so that no reader can
// protect it anew; each node is retired once. Threads that protect it already, the retiring one included, may go
// on using it.
//
// Release. A retired node waits in shared cells, never in one thread's list. It is freed by the first scan that
// takes it out of its cell and then finds no hazard holding it and no range covering its ordinal. A scan covers
// every node retired before it began. A thread scans when a Guard of it that unlinked a node ends while at least
// ScanEvery retirements are not covered by a completed scan (ScanIfDue), and when it ends a range
// (ScanIfPending). The destructor frees every node still retired; it runs once no thread uses the structure.
//
// Bound. A thread's hazards keep their values from one operation to the next, so that an operation finding its
// root where the thread's last one left it writes and fences nothing; in exchange each may hold back one node
// between operations, until the thread's next operation on that side or its end. While no range has been live
// since the last completed scan began, and at most n threads use the reclaimer (a level of nesting counting as
// one more thread), PendingCount() stays within Bound(n) = (ClaimBatch + 3) * n + ScanEvery - 1, however long the
// structure runs and wherever its threads are stopped: per thread, the two nodes its hazards held during that
// scan, the ClaimBatch nodes a scan it runs may hold out of the cells, and its latest retirement while it files it
// or has not completed the scan it calls for; plus the ScanEvery - 1 retirements no completed scan has covered.
// A scan that stops half-way delays no other: the retirements it covers count as uncovered until one completes.
// A live range adds the nodes it covers.
//
// Thread exit. A thread takes its record, with its two hazards, at its first Guard: one a thread that ended gave
// back, or a new one (should that allocation fail, its guards use Records). When the thread ends, the hazards are
// cleared, so it holds nothing back, and the record passes to a thread that starts later; guards in thread-local
// destructors that run after that use Records. Thread records live for the whole process.
//
// Memory order. Publishing a hazard or a range and re-reading the root, the structure's unlinking store to the
// root, the claim of a retired node from its cell and the scan's reads of hazards and ranges are sequentially
// consistent: each side writes one location and then reads another (the reader its hazard, then the root; the
// reclaimer the root, then the hazards), which only a single total order keeps from both reading the old values.
// A holder ends a protection with a release store (clearing a hazard, raising or emptying a range, giving back a
// record), so that its reads of the node happen before the scan that sees the new value and frees the node.
// A thread reads its own hazards relaxed: only it writes them. A record's `next` link is written before the
// compare-exchange that links the record, and read only after a load of the list head.

#include <atomic>
#include <cstdint>
#include <new>

namespace Net::System {

// A protected pointer.
using Hazard = std::atomic<const void*>;

// The value of root, protected by hazard. A hazard that already holds that value was written before this read of
// the root, so it needs no new write.
template <class Node>
Node* ProtectWith(Hazard& hazard, const std::atomic<Node*>& root) noexcept {
    Node* node = root.load();
    if (hazard.load(std::memory_order_relaxed) == node) return node;
    for (;;) {
        hazard.store(node);
        Node* again = root.load();
        if (again == node) return node;
        node = again;
    }
}

// Which of a participant's two hazards: one for each root of the structure (QueueSafe: dequeues, peeks and counts
// on the head side; enqueues and counts on the tail side).
enum class HazardSide : uint32_t { Head = 0, Tail = 1 };

// The position of side's hazard in a participant's pair.
constexpr uint32_t HazardIndex(HazardSide side) noexcept {
    return static_cast<uint32_t>(side);
}

namespace detail {

// One thread's two hazards, shared by every reclaimer the thread works with.
struct alignas(64) ThreadHazardRecord {
    Hazard hazard[2] = {nullptr, nullptr};
    std::atomic<bool> taken{false};
    ThreadHazardRecord* next = nullptr;  // fixed before the record is linked
};

// Kept apart from the releaser: trivially destructible, so the hot path reaches it without the lazy
// initialisation check that a thread-local with a destructor costs.
struct ThreadHazardState {
    ThreadHazardRecord* record = nullptr;
    bool busy = false;
    bool gone = false;
};

// Gives the thread's record back when the thread ends, its hazards cleared.
struct ThreadHazardReleaser {
    ThreadHazardRecord* record = nullptr;
    ~ThreadHazardReleaser();
};

inline thread_local ThreadHazardState t_threadHazards{};
inline thread_local ThreadHazardReleaser t_threadHazardReleaser{};

inline ThreadHazardReleaser::~ThreadHazardReleaser() {
    if (record != nullptr) {
        record->hazard[0].store(nullptr, std::memory_order_release);
        record->hazard[1].store(nullptr, std::memory_order_release);
        record->taken.store(false, std::memory_order_release);
    }
    t_threadHazards.record = nullptr;
    t_threadHazards.gone = true;
}

class ThreadHazards {
public:
    using Record = ThreadHazardRecord;

    // The calling thread's record for one operation; nullptr when the thread is inside an operation already, has
    // ended its thread-local storage, or could not get a record.
    static Record* Enter() noexcept {
        ThreadHazardState& state = t_threadHazards;
        if (state.busy) return nullptr;
        if (state.record == nullptr && (state.gone || !Register(state))) return nullptr;
        state.busy = true;
        return state.record;
    }
    static void Leave() noexcept { t_threadHazards.busy = false; }

    // Every record, for scans: the list only grows.
    static const Record* All() noexcept { return List().load(); }

private:
    static std::atomic<Record*>& List() noexcept {
        static std::atomic<Record*> list{nullptr};
        return list;
    }

    static bool Register(ThreadHazardState& state) noexcept {
        Record* record = nullptr;
        for (Record* r = List().load(); r != nullptr && record == nullptr; r = r->next) {
            bool expected = false;
            if (!r->taken.load(std::memory_order_relaxed) && r->taken.compare_exchange_strong(expected, true)) {
                record = r;
            }
        }
        if (record == nullptr) {
            record = new (std::nothrow) Record;
            if (record == nullptr) return false;
            record->taken.store(true, std::memory_order_relaxed);
            record->next = List().load();
            while (!List().compare_exchange_weak(record->next, record)) {
            }
        }
        t_threadHazardReleaser.record = record;
        state.record = record;
        return true;
    }
};

}  // namespace detail

template <class Node>
class HazardReclaimer {
public:
    // A protection of one participant of this reclaimer: two hazards and the ordinal range [low, high], empty
    // while low > high.
    struct alignas(64) Record {
        std::atomic<bool> taken{false};
        Hazard hazard[2] = {nullptr, nullptr};
        std::atomic<int64_t> low{kNoLow};
        std::atomic<int64_t> high{INT64_MIN};
        Record* nextExtra = nullptr;  // fixed before the record is linked into the extra list
    };

    class Guard;

    // Uncovered retirements that make a scan due.
    static constexpr int32_t ScanEvery = 4;
    // Nodes a scan holds out of their cells at once.
    static constexpr int32_t ClaimBatch = 4;

    // What PendingCount stays within, under the conditions the contract above states.
    static constexpr int64_t Bound(int32_t threads) noexcept {
        return (ClaimBatch + 3) * int64_t{threads} + ScanEvery - 1;
    }

    HazardReclaimer() = default;
    HazardReclaimer(const HazardReclaimer&) = delete;
    HazardReclaimer& operator=(const HazardReclaimer&) = delete;

    ~HazardReclaimer() {
        for (Chunk* chunk = &m_cells; chunk != nullptr; chunk = chunk->next.load()) {
            for (Cell& cell : chunk->cells)
                delete cell.node.load();
        }
        Chunk* chunk = m_cells.next.load();
        while (chunk != nullptr) {
            Chunk* next = chunk->next.load();
            delete chunk;
            chunk = next;
        }
        Record* record = m_extra.load();
        while (record != nullptr) {
            Record* next = record->nextExtra;
            delete record;
            record = next;
        }
    }

    // A free record. When every record is in use a new one is allocated; a failed allocation here ends the
    // process.
    Record* Acquire() noexcept {
        const uint32_t home = ThreadIndex();
        for (uint32_t i = 0; i < Records; ++i) {
            Record& record = m_records[(home + i) % Records];
            if (TryTake(record)) return &record;
        }
        for (Record* record = m_extra.load(); record != nullptr; record = record->nextExtra) {
            if (TryTake(*record)) return record;
        }
        auto* record = new Record;
        record->taken.store(true, std::memory_order_relaxed);
        record->nextExtra = m_extra.load();
        while (!m_extra.compare_exchange_weak(record->nextExtra, record)) {
        }
        return record;
    }

    // Ends the record's protections and gives it back.
    static void Release(Record& record) noexcept {
        if (record.low.load(std::memory_order_relaxed) != kNoLow) record.low.store(kNoLow, std::memory_order_release);
        DropHazards(record);
        record.taken.store(false, std::memory_order_release);
    }

    // Publishes [low, high]; the caller then re-reads the root its low end came from. The high end is written
    // first, so that a scan reading both while a range is replaced by a later one sees a range that holds both.
    static void PublishRange(Record& record, int64_t low, int64_t high) noexcept {
        record.high.store(high);
        record.low.store(low);
    }
    // The holder is done with every node below low.
    static void RaiseLow(Record& record, int64_t low) noexcept { record.low.store(low, std::memory_order_release); }
    static void DropHazards(Record& record) noexcept {
        for (Hazard& hazard : record.hazard) {
            if (hazard.load(std::memory_order_relaxed) != nullptr) hazard.store(nullptr, std::memory_order_release);
        }
    }

    // The node must no longer be reachable from the structure's roots. A failed allocation of a further block of
    // cells ends the process.
    void Retire(Node* node) noexcept {
        m_pending.fetch_add(1);
        Insert(node);
        m_retired.fetch_add(1);
    }

    void ScanIfDue() noexcept {
        if (m_retired.load() - m_covered.load() >= ScanEvery) Scan();
    }
    void ScanIfPending() noexcept {
        if (m_pending.load() > 0) Scan();
    }

    // Releases every retired node that nothing protects. Nodes are claimed (taken out of their cells) a few at a
    // time and judged by the protections as read after the claim, which is after their retirement; a node put
    // back is one that something protected meanwhile. Once the pass is done, every retirement counted before it
    // began is covered.
    void Scan() noexcept {
        const int64_t start = m_retired.load();
        const Protections before = ReadProtections();  // only to pass over nodes already protected
        Node* claimed[ClaimBatch];
        int32_t n = 0;
        for (Chunk* chunk = &m_cells; chunk != nullptr; chunk = chunk->next.load()) {
            for (Cell& cell : chunk->cells) {
                Node* node = cell.node.load();
                if (node == nullptr || before.Covers(node, cell.index.load(std::memory_order_relaxed))) continue;
                if (!cell.node.compare_exchange_strong(node, nullptr)) continue;
                claimed[n++] = node;
                if (n == ClaimBatch) {
                    Settle(claimed, n);
                    n = 0;
                }
            }
        }
        if (n > 0) Settle(claimed, n);
        int64_t covered = m_covered.load();
        while (covered < start && !m_covered.compare_exchange_weak(covered, start)) {
        }
    }

    // Nodes retired and not yet freed (approximate while other threads work).
    int64_t PendingCount() const noexcept { return m_pending.load(); }

private:
    static constexpr uint32_t Records = 4;
    static constexpr int64_t kNoLow = INT64_MAX;
    static constexpr int32_t CellsPerChunk = 32;

    // A retired node and its ordinal. The ordinal may lag behind the node for a moment: it only spares scans the
    // claiming of nodes that a range protects.
    struct Cell {
        std::atomic<Node*> node{nullptr};
        std::atomic<int64_t> index{0};
    };
    struct Chunk {
        Cell cells[CellsPerChunk];
        std::atomic<Chunk*> next{nullptr};
    };

    // What this reclaimer's own records protected when a scan read them; the threads' hazards and the extra
    // records are read as each node is judged.
    struct Protections {
        const void* hazard[Records][2];
        int64_t low[Records];
        int64_t high[Records];
        const Record* extra;

        bool Covers(const Node* node, int64_t index) const noexcept {
            for (uint32_t i = 0; i < Records; ++i) {
                if (hazard[i][0] == node || hazard[i][1] == node || (low[i] <= index && index <= high[i])) {
                    return true;
                }
            }
            for (const Record* record = extra; record != nullptr; record = record->nextExtra) {
                if (record->hazard[0].load() == node || record->hazard[1].load() == node) return true;
                int64_t low = record->low.load();
                if (low <= index && index <= record->high.load()) return true;
            }
            for (const detail::ThreadHazardRecord* thread = detail::ThreadHazards::All(); thread != nullptr;
                 thread = thread->next) {
                if (thread->hazard[0].load() == node || thread->hazard[1].load() == node) return true;
            }
            return false;
        }
    };

    static uint32_t ThreadIndex() noexcept {
        static std::atomic<uint32_t> next{0};
        thread_local const uint32_t index = next.fetch_add(1, std::memory_order_relaxed) % Records;
        return index;
    }

    static bool TryTake(Record& record) noexcept {
        bool expected = false;
        return !record.taken.load(std::memory_order_relaxed) && record.taken.compare_exchange_strong(expected, true);
    }

    void Insert(Node* node) noexcept {
        Chunk* chunk = &m_cells;
        for (;;) {
            for (Cell& cell : chunk->cells) {
                Node* expected = nullptr;
                if (cell.node.load(std::memory_order_relaxed) == nullptr &&
                    cell.node.compare_exchange_strong(expected, node)) {
                    cell.index.store(node->Index(), std::memory_order_relaxed);
                    return;
                }
            }
            Chunk* next = chunk->next.load();
            if (next == nullptr) {
                auto* fresh = new Chunk;
                if (chunk->next.compare_exchange_strong(next, fresh)) {
                    next = fresh;
                } else {
                    delete fresh;
                }
            }
            chunk = next;
        }
    }

    Protections ReadProtections() const noexcept {
        Protections seen;
        for (uint32_t i = 0; i < Records; ++i) {
            const Record& record = m_records[i];
            seen.hazard[i][0] = record.hazard[0].load();
            seen.hazard[i][1] = record.hazard[1].load();
            seen.low[i] = record.low.load();
            seen.high[i] = record.high.load();
        }
        seen.extra = m_extra.load();
        return seen;
    }

    // Frees the claimed nodes that nothing protects and puts the others back.
    void Settle(Node* const* nodes, int32_t n) noexcept {
        const Protections now = ReadProtections();
        for (int32_t i = 0; i < n; ++i) {
            if (now.Covers(nodes[i], nodes[i]->Index())) {
                Insert(nodes[i]);
            } else {
                delete nodes[i];
                m_pending.fetch_sub(1);
            }
        }
    }

    Record m_records[Records];
    alignas(64) std::atomic<Record*> m_extra{nullptr};
    std::atomic<int64_t> m_pending{0};
    // Retirements filed, and the most of them counted when a scan that has completed began.
    std::atomic<int64_t> m_retired{0};
    std::atomic<int64_t> m_covered{0};
    Chunk m_cells;
};

// The protections of one operation: its thread's two hazards or, when it cannot use those or is made for a range,
// a record of the reclaimer. An operation that unlinked the node one of its hazards protects says so (Unlinked):
// the guard then clears that hazard when it ends and looks whether a scan is due. A guard made for a range scans
// when it ends if anything is retired.
template <class Node>
class HazardReclaimer<Node>::Guard {
public:
    explicit Guard(HazardReclaimer& reclaimer, bool ranged = false) noexcept
        : m_reclaimer(reclaimer), m_ranged(ranged) {
        if (!ranged) m_thread = detail::ThreadHazards::Enter();
        if (m_thread != nullptr) {
            m_hazards = m_thread->hazard;
        } else {
            m_record = reclaimer.Acquire();
            m_hazards = m_record->hazard;
        }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
        if (m_thread != nullptr) {
            if (m_unlinked) m_hazards[HazardIndex(m_unlinkedSide)].store(nullptr, std::memory_order_release);
            detail::ThreadHazards::Leave();
        } else {
            Release(*m_record);
        }
        if (m_ranged) {
            m_reclaimer.ScanIfPending();
        } else if (m_unlinked) {
            m_reclaimer.ScanIfDue();
        }
    }

    Node* Protect(HazardSide side, const std::atomic<Node*>& root) noexcept {
        return ProtectWith(m_hazards[HazardIndex(side)], root);
    }
    // The two hazards, at HazardIndex of their side.
    Hazard* Hazards() noexcept { return m_hazards; }
    // The record, when the guard was made for a range.
    Record* Held() noexcept { return m_record; }
    void Unlinked(HazardSide side) noexcept {
        m_unlinked = true;
        m_unlinkedSide = side;
    }

private:
    HazardReclaimer& m_reclaimer;
    const bool m_ranged;
    detail::ThreadHazardRecord* m_thread = nullptr;
    Record* m_record = nullptr;
    Hazard* m_hazards = nullptr;
    bool m_unlinked = false;
    HazardSide m_unlinkedSide = HazardSide::Head;
};

}  // namespace Net::System
