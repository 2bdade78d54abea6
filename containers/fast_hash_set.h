#pragma once
// FastHashSet<T>: hash set of slots chained per bucket (bucket heads hold slot + 1, 0 for none), with a free list
// of removed slots and no change counter: its walker never fails because the set changed. HashSetSafe<T> is the
// same set under its own lock.
//
// - Members match when their hashes (KeyTraits<T>::Hash, bit 31 cleared; a null member hashes to 0) are equal AND
//   KeyTraits<T>::Equal holds, in every lookup. Sets with the same traits type are "same-comparer" sets.
// - New slots come from the free list first, then from the never-used end; storage grows 3 -> 7 -> 17 -> ...
//   (HashHelpers::ExpandPrime of the count) only when every slot is occupied. Removing the last member, or Clear,
//   starts slot use again at 0.
// - It also reads as an indexed list by slot position: Item(i) is slot i's member (T{} for a free slot) and
//   RemoveAt(i) removes it; SetItem, IndexOf and Insert always fail.
//
// HashSetSafe<T> makes SyncRoot() in its constructor and holds it (re-entrant) in every member that touches the
// storage, whole set operations and its walker's steps included; the predicate of RemoveWhere runs under it. A set
// operation whose other operand is another HashSetSafe also takes that set's lock, after its own: do not run
// operations between two Safe sets in opposite directions at the same time.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <mutex>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/comparer.h"
#include "containers/container_detail.h"
#include "containers/exception.h"
#include "containers/hash_helpers.h"
#include "containers/key_traits.h"
#include "containers/list_base.h"
#include "containers/throw_helper.h"
#include "containers/walker_iterator.h"

namespace Net::System {

namespace detail {

template <class R, class T, class Traits>
concept SameTraitsSet = requires {
    typename std::remove_cvref_t<R>::SetTraits;
    typename std::remove_cvref_t<R>::SetElement;
}
&&std::is_same_v<typename std::remove_cvref_t<R>::SetTraits, Traits>&&
    std::is_same_v<typename std::remove_cvref_t<R>::SetElement, T>;

}  // namespace detail

template <class T, class Traits = KeyTraits<T>, class Lock = NoLock>
class BasicHashSet {
    static_assert(std::is_default_constructible_v<T>, "freed slots hold T{}");

    template <class, class, class>
    friend class BasicHashSet;

public:
    static constexpr bool IsCountedCollection = true;
    static constexpr int32_t Lower31BitMask = 0x7FFFFFFF;
    // Words of a bit mask kept on the stack.
    static constexpr int32_t StackAllocThreshold = 100;
    // A set built from a sequence is trimmed when slots / members is above this.
    static constexpr int32_t ShrinkThreshold = 3;

    struct Slot {
        int32_t hashCode = 0;  // the member's hash, bit 31 cleared; -1 marks a free slot
        int32_t next = 0;      // next slot of the chain or of the free list; -1 ends it
        T value{};
    };

    struct ElementCount {
        int32_t uniqueCount = 0;
        int32_t unfoundCount = 0;
    };

    class Enumerator;

    BasicHashSet() { MakeSyncRoot(); }

    // A negative capacity is argument-out-of-range "capacity"; 0 makes no storage.
    explicit BasicHashSet(int32_t capacity) {
        MakeSyncRoot();
        if (capacity < 0) ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::capacity);
        if (capacity > 0) Initialize(capacity);
    }

    // A same-traits set is copied; any other sequence is added in its order, and the storage trimmed when it is
    // more than 3 times the member count.
    template <std::ranges::input_range R>
    requires(!std::same_as<std::remove_cvref_t<R>, BasicHashSet> &&
             std::convertible_to<std::ranges::range_reference_t<R>, T>) explicit BasicHashSet(R&& collection) {
        MakeSyncRoot();
        if constexpr (detail::SameTraitsSet<R, T, Traits>) {
            CopyFrom(collection);
        } else {
            if constexpr (detail::CountedRange<R>) {
                Initialize(detail::CountOf(collection));
            } else {
                Initialize(0);
            }
            for (auto&& item : collection)
                AddIfNotPresent(T(std::forward<decltype(item)>(item)));
            if (m_count > 0 && static_cast<int32_t>(m_slots.size()) / m_count > ShrinkThreshold) TrimExcessLocked();
        }
    }

    BasicHashSet(BasicHashSet&& other) noexcept
        : m_buckets(std::move(other.m_buckets)),
          m_slots(std::move(other.m_slots)),
          m_count(std::exchange(other.m_count, 0)),
          m_lastIndex(std::exchange(other.m_lastIndex, 0)),
          m_freeList(std::exchange(other.m_freeList, -1)),
          _syncRoot(std::move(other._syncRoot)) {}
    BasicHashSet& operator=(BasicHashSet&& other) noexcept {
        if (this != &other) {
            m_buckets = std::move(other.m_buckets);
            m_slots = std::move(other.m_slots);
            m_count = std::exchange(other.m_count, 0);
            m_lastIndex = std::exchange(other.m_lastIndex, 0);
            m_freeList = std::exchange(other.m_freeList, -1);
            _syncRoot = std::move(other._syncRoot);
        }
        return *this;
    }
    BasicHashSet(const BasicHashSet&) = delete;
    BasicHashSet& operator=(const BasicHashSet&) = delete;

    int32_t Count() const {
        auto guard = LockStorage();
        return m_count;
    }
    bool IsReadOnly() const noexcept { return false; }

    // False when an equal member is present; otherwise inserts and answers true.
    bool Add(T item) {
        auto guard = LockStorage();
        return AddIfNotPresent(std::move(item));
    }

    bool Contains(const T& item) const {
        auto guard = LockStorage();
        return InternalIndexOf(item) >= 0;
    }

    bool Remove(const T& item) {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        return RemoveLocked(item, dead);
    }

    // The stored member equal to equalValue (which may be a different object).
    bool TryGetValue(const T& equalValue, T& actualValue) const {
        auto guard = LockStorage();
        int32_t i = InternalIndexOf(equalValue);
        if (i >= 0) {
            actualValue = m_slots[static_cast<size_t>(i)].value;
            return true;
        }
        actualValue = T{};
        return false;
    }

    // Removes all members; the storage stays.
    void Clear() {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        ClearLocked(dead);
    }

    // Removes every member for which match holds; returns the number removed.
    int32_t RemoveWhere(const Predicate<T>& match) {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        if (!match) ThrowHelper::ThrowArgumentNullException(ExceptionArgument::match);
        int32_t removed = 0;
        for (int32_t i = 0; i < m_lastIndex; ++i) {
            if (m_slots[static_cast<size_t>(i)].hashCode >= 0) {
                T value = m_slots[static_cast<size_t>(i)].value;
                if (match(value) && RemoveLocked(value, dead)) ++removed;
            }
        }
        return removed;
    }

    // Shrinks the storage to the smallest table size of at least Count, compacting in slot order, or drops it
    // when the set is empty.
    void TrimExcess() {
        auto guard = LockStorage();
        TrimExcessLocked();
    }

    // Members in slot order.
    std::vector<T> ToArray() const {
        auto guard = LockStorage();
        std::vector<T> result;
        result.reserve(static_cast<size_t>(m_count));
        for (int32_t i = 0; i < m_lastIndex; ++i) {
            if (m_slots[static_cast<size_t>(i)].hashCode >= 0) result.push_back(m_slots[static_cast<size_t>(i)].value);
        }
        return result;
    }

    void CopyTo(std::span<T> array) const { CopyTo(array, 0, Count()); }
    void CopyTo(std::span<T> array, int32_t arrayIndex) const { CopyTo(array, arrayIndex, Count()); }

    // At most count members in slot order into array from arrayIndex on. Every error's message is empty.
    void CopyTo(std::span<T> array, int32_t arrayIndex, int32_t count) const {
        auto guard = LockStorage();
        if (arrayIndex < 0) throw ArgumentOutOfRangeException("", "arrayIndex");
        if (count < 0) throw ArgumentOutOfRangeException("", "count");
        if (static_cast<size_t>(arrayIndex) > array.size() ||
            static_cast<size_t>(count) > array.size() - static_cast<size_t>(arrayIndex)) {
            throw ArgumentException("");
        }
        int32_t copied = 0;
        for (int32_t i = 0; i < m_lastIndex && copied < count; ++i) {
            if (m_slots[static_cast<size_t>(i)].hashCode >= 0) {
                array[static_cast<size_t>(arrayIndex + copied)] = m_slots[static_cast<size_t>(i)].value;
                ++copied;
            }
        }
    }

    Enumerator GetEnumerator() const { return Enumerator(this); }
    WalkerIterator<Enumerator> begin() const { return WalkerIterator<Enumerator>(GetEnumerator()); }
    WalkerSentinel end() const { return {}; }

    // The member in slot index (a slot position, not an ordinal); T{} for a free slot. Outside the slots, or
    // without storage: index-out-of-range.
    T Item(int32_t index) const {
        auto guard = LockStorage();
        return SlotAt(index).value;
    }
    [[noreturn]] void SetItem(int32_t, const T&) { throw Exception("不能set!"); }
    [[noreturn]] int32_t IndexOf(const T&) const { throw NotImplementedException("不能获取索引!"); }
    [[noreturn]] void Insert(int32_t, const T&) { throw NotImplementedException("不能插入索引!"); }

    // Removes the member in slot index; a free slot changes nothing.
    void RemoveAt(int32_t index) {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        const Slot& slot = SlotAt(index);
        if (index < m_lastIndex && slot.hashCode >= 0) {
            T value = slot.value;
            RemoveLocked(value, dead);
        }
    }

    template <std::ranges::input_range R>
    void UnionWith(R&& other) {
        auto guard = LockStorage();
        for (auto&& item : other)
            AddIfNotPresent(T(std::forward<decltype(item)>(item)));
    }

    template <std::ranges::input_range R>
    void IntersectWith(R&& other) {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        if (m_count == 0) return;
        if constexpr (detail::CountedRange<R>) {
            if (detail::CountOf(other) == 0) {
                ClearLocked(dead);
                return;
            }
        }
        if constexpr (detail::SameTraitsSet<R, T, Traits>) {
            for (int32_t i = 0; i < m_lastIndex; ++i) {
                if (m_slots[static_cast<size_t>(i)].hashCode >= 0) {
                    T value = m_slots[static_cast<size_t>(i)].value;
                    if (!OtherContains(other, value)) RemoveLocked(value, dead);
                }
            }
        } else {
            const int32_t originalLastIndex = m_lastIndex;
            Mask mask(BitHelper::ToIntArrayLength(originalLastIndex), StackAllocThreshold);
            BitHelper bits(mask.Words());
            for (auto&& item : other) {
                int32_t i = InternalIndexOf(item);
                if (i >= 0) bits.MarkBit(i);
            }
            for (int32_t i = 0; i < originalLastIndex; ++i) {
                if (m_slots[static_cast<size_t>(i)].hashCode >= 0 && !bits.IsMarked(i)) {
                    T value = m_slots[static_cast<size_t>(i)].value;
                    RemoveLocked(value, dead);
                }
            }
        }
    }

    template <std::ranges::input_range R>
    void ExceptWith(R&& other) {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        if (m_count == 0) return;
        if (IsThisSet(other)) {
            ClearLocked(dead);
            return;
        }
        for (auto&& item : other)
            RemoveLocked(item, dead);
    }

    template <std::ranges::input_range R>
    void SymmetricExceptWith(R&& other) {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        if (m_count == 0) {
            for (auto&& item : other)
                AddIfNotPresent(T(std::forward<decltype(item)>(item)));
            return;
        }
        if (IsThisSet(other)) {
            ClearLocked(dead);
            return;
        }
        if constexpr (detail::SameTraitsSet<R, T, Traits>) {
            for (const T& item : other) {
                if (!RemoveLocked(item, dead)) AddIfNotPresent(item);
            }
        } else {
            const int32_t originalLastIndex = m_lastIndex;
            const int32_t words = BitHelper::ToIntArrayLength(originalLastIndex);
            Mask toRemoveMask(words, StackAllocThreshold / 2);
            Mask addedMask(words, StackAllocThreshold / 2);
            BitHelper toRemove(toRemoveMask.Words());
            BitHelper added(addedMask.Words());
            for (auto&& item : other) {
                int32_t location = 0;
                if (AddOrGetLocation(T(std::forward<decltype(item)>(item)), location)) {
                    added.MarkBit(location);
                } else if (location < originalLastIndex && !added.IsMarked(location)) {
                    toRemove.MarkBit(location);
                }
            }
            for (int32_t i = 0; i < originalLastIndex; ++i) {
                if (toRemove.IsMarked(i)) {
                    T value = m_slots[static_cast<size_t>(i)].value;
                    RemoveLocked(value, dead);
                }
            }
        }
    }

    template <std::ranges::input_range R>
    bool IsSubsetOf(R&& other) const {
        auto guard = LockStorage();
        if (m_count == 0) return true;
        if constexpr (detail::SameTraitsSet<R, T, Traits>) {
            if (m_count > other.Count()) return false;
            return IsSubsetOfHashSetWithSameEC(other);
        } else {
            return CheckUniqueAndUnfoundElements(other, false).uniqueCount == m_count;
        }
    }

    template <std::ranges::input_range R>
    bool IsProperSubsetOf(R&& other) const {
        auto guard = LockStorage();
        if constexpr (detail::CountedRange<R>) {
            if (m_count == 0) return detail::CountOf(other) > 0;
            if constexpr (detail::SameTraitsSet<R, T, Traits>) {
                if (m_count >= other.Count()) return false;
                return IsSubsetOfHashSetWithSameEC(other);
            }
        }
        ElementCount result = CheckUniqueAndUnfoundElements(other, false);
        return result.uniqueCount == m_count && result.unfoundCount > 0;
    }

    template <std::ranges::input_range R>
    bool IsSupersetOf(R&& other) const {
        auto guard = LockStorage();
        if constexpr (detail::CountedRange<R>) {
            if (detail::CountOf(other) == 0) return true;
            if constexpr (detail::SameTraitsSet<R, T, Traits>) {
                if (other.Count() > m_count) return false;
            }
        }
        return ContainsAllElements(other);
    }

    template <std::ranges::input_range R>
    bool IsProperSupersetOf(R&& other) const {
        auto guard = LockStorage();
        if (m_count == 0) return false;
        if constexpr (detail::CountedRange<R>) {
            if (detail::CountOf(other) == 0) return true;
            if constexpr (detail::SameTraitsSet<R, T, Traits>) {
                if (other.Count() >= m_count) return false;
                return ContainsAllElements(other);
            }
        }
        ElementCount result = CheckUniqueAndUnfoundElements(other, true);
        return result.unfoundCount == 0 && result.uniqueCount < m_count;
    }

    template <std::ranges::input_range R>
    bool Overlaps(R&& other) const {
        auto guard = LockStorage();
        if (m_count == 0) return false;
        for (auto&& item : other) {
            if (InternalIndexOf(item) >= 0) return true;
        }
        return false;
    }

    template <std::ranges::input_range R>
    bool SetEquals(R&& other) const {
        auto guard = LockStorage();
        if constexpr (detail::SameTraitsSet<R, T, Traits>) {
            if (m_count != other.Count()) return false;
            return ContainsAllElements(other);
        } else {
            if constexpr (detail::CountedRange<R>) {
                if (m_count == 0 && detail::CountOf(other) > 0) return false;
            }
            ElementCount result = CheckUniqueAndUnfoundElements(other, true);
            return result.uniqueCount == m_count && result.unfoundCount == 0;
        }
    }

    // HashSetSafe's lock, made by its constructor.
    std::recursive_mutex& SyncRoot() const requires(Lock::Enabled) { return _syncRoot.Get(); }

    // Walks the slots in slot order (not insertion order once free slots are reused), rereading the live slots
    // and the used-slot bound at every step.
    class Enumerator {
    public:
        Enumerator() = default;

        bool MoveNext() {
            auto guard = set->LockStorage();
            while (index < set->m_lastIndex) {
                const Slot& slot = set->m_slots[static_cast<size_t>(index++)];
                if (slot.hashCode >= 0) {
                    current = slot.value;
                    return true;
                }
            }
            index = set->m_lastIndex + 1;
            current = T{};
            return false;
        }
        const T& Current() const noexcept { return current; }
        void Reset() {
            index = 0;
            current = T{};
        }
        void Dispose() noexcept {}

    private:
        friend class BasicHashSet;
        explicit Enumerator(const BasicHashSet* s) : set(s) {}

        const BasicHashSet* set = nullptr;
        int32_t index = 0;
        T current{};
    };

public:
    // Identify sets of the same element and traits types ("same-comparer" sets), whatever their lock.
    using SetTraits = Traits;
    using SetElement = T;

private:
    // Words of a bit mask: on the stack up to stackWords, else on the heap; zeroed.
    class Mask {
    public:
        Mask(int32_t words, int32_t stackWords) : m_size(static_cast<size_t>(words)) {
            if (words > stackWords) m_heap.assign(m_size, 0);
        }
        std::span<int32_t> Words() noexcept {
            return m_heap.empty() ? std::span<int32_t>(m_stack.data(), m_size) : std::span<int32_t>(m_heap);
        }

    private:
        std::array<int32_t, StackAllocThreshold> m_stack{};
        std::vector<int32_t> m_heap;
        size_t m_size;
    };

    auto LockStorage() const {
        return detail::LockFor<Lock>([this]() -> std::recursive_mutex& { return _syncRoot.Get(); });
    }

    void MakeSyncRoot() {
        if constexpr (Lock::Enabled) _syncRoot.Get();
    }

    template <class R>
    bool IsThisSet(const R& other) const {
        if constexpr (std::is_same_v<std::remove_cvref_t<R>, BasicHashSet>) {
            return &other == this;
        } else {
            return false;
        }
    }

    static int32_t InternalGetHashCode(const T& item) {
        if constexpr (requires { Traits::IsNull(item); }) {
            if (Traits::IsNull(item)) return 0;
        }
        return Traits::Hash(item) & Lower31BitMask;
    }

    static bool Matches(const Slot& slot, int32_t hashCode, const T& item) {
        return slot.hashCode == hashCode && Traits::Equal(slot.value, item);
    }

    const Slot& SlotAt(int32_t index) const {
        if (index < 0 || static_cast<size_t>(index) >= m_slots.size()) detail::ThrowIndexOutOfRange();
        return m_slots[static_cast<size_t>(index)];
    }

    void Initialize(int32_t capacity) {
        int32_t size = HashHelpers::GetPrime(capacity);
        std::vector<int32_t> buckets(static_cast<size_t>(size), 0);
        std::vector<Slot> slots(static_cast<size_t>(size));
        m_buckets.swap(buckets);
        m_slots.swap(slots);
    }

    template <class U>
    int32_t InternalIndexOf(const U& item) const {
        if (m_buckets.empty()) return -1;
        const T& value = item;
        int32_t hashCode = InternalGetHashCode(value);
        for (int32_t i = m_buckets[static_cast<size_t>(hashCode) % m_buckets.size()] - 1; i >= 0;
             i = m_slots[static_cast<size_t>(i)].next) {
            if (Matches(m_slots[static_cast<size_t>(i)], hashCode, value)) return i;
        }
        return -1;
    }

    bool AddIfNotPresent(T value) {
        if (m_buckets.empty()) Initialize(0);
        int32_t location;
        return Insert(std::move(value), location);
    }

    // As AddIfNotPresent, with location = the matching or the new slot; runs only with storage.
    bool AddOrGetLocation(T value, int32_t& location) { return Insert(std::move(value), location); }

    bool Insert(T value, int32_t& location) {
        int32_t hashCode = InternalGetHashCode(value);
        size_t bucket = static_cast<size_t>(hashCode) % m_buckets.size();
        for (int32_t i = m_buckets[bucket] - 1; i >= 0; i = m_slots[static_cast<size_t>(i)].next) {
            if (Matches(m_slots[static_cast<size_t>(i)], hashCode, value)) {
                location = i;
                return false;
            }
        }
        int32_t index;
        if (m_freeList >= 0) {
            index = m_freeList;
            m_freeList = m_slots[static_cast<size_t>(index)].next;
        } else {
            if (static_cast<size_t>(m_lastIndex) == m_slots.size()) {
                IncreaseCapacity();
                bucket = static_cast<size_t>(hashCode) % m_buckets.size();
            }
            index = m_lastIndex;
            ++m_lastIndex;
        }
        Slot& slot = m_slots[static_cast<size_t>(index)];
        slot.hashCode = hashCode;
        slot.value = std::move(value);
        slot.next = m_buckets[bucket] - 1;
        m_buckets[bucket] = index + 1;
        ++m_count;
        location = index;
        return true;
    }

    // Grows to ExpandPrime(Count); when no larger size exists, an argument error without a message.
    void IncreaseCapacity() {
        int32_t newSize = HashHelpers::ExpandPrime(m_count);
        if (newSize <= m_count) throw ArgumentException("");
        SetCapacity(newSize);
    }

    // Reuses the stored hashes; nothing is rehashed.
    void SetCapacity(int32_t newSize) {
        std::vector<Slot> slots(static_cast<size_t>(newSize));
        for (int32_t i = 0; i < m_lastIndex; ++i) {
            slots[static_cast<size_t>(i)] = std::move_if_noexcept(m_slots[static_cast<size_t>(i)]);
        }
        std::vector<int32_t> buckets(static_cast<size_t>(newSize), 0);
        for (int32_t i = 0; i < m_lastIndex; ++i) {
            Slot& slot = slots[static_cast<size_t>(i)];
            if (slot.hashCode < 0) continue;
            size_t bucket = static_cast<size_t>(slot.hashCode) % static_cast<size_t>(newSize);
            slot.next = buckets[bucket] - 1;
            buckets[bucket] = i + 1;
        }
        m_slots.swap(slots);
        m_buckets.swap(buckets);
    }

    template <class U>
    bool RemoveLocked(const U& item, detail::Graveyard<T>& dead) {
        if (m_buckets.empty()) return false;
        const T& value = item;
        int32_t hashCode = InternalGetHashCode(value);
        size_t bucket = static_cast<size_t>(hashCode) % m_buckets.size();
        int32_t last = -1;
        for (int32_t i = m_buckets[bucket] - 1; i >= 0; last = i, i = m_slots[static_cast<size_t>(i)].next) {
            Slot& slot = m_slots[static_cast<size_t>(i)];
            if (!Matches(slot, hashCode, value)) continue;
            if (last < 0) {
                m_buckets[bucket] = slot.next + 1;
            } else {
                m_slots[static_cast<size_t>(last)].next = slot.next;
            }
            slot.hashCode = -1;
            dead.Take(slot.value);
            slot.next = m_freeList;
            --m_count;
            if (m_count == 0) {
                m_lastIndex = 0;
                m_freeList = -1;
            } else {
                m_freeList = i;
            }
            return true;
        }
        return false;
    }

    void ClearLocked(detail::Graveyard<T>& dead) {
        if (m_lastIndex <= 0) return;
        for (int32_t i = 0; i < m_lastIndex; ++i) {
            Slot& slot = m_slots[static_cast<size_t>(i)];
            dead.Take(slot.value);
            slot.hashCode = 0;
            slot.next = 0;
        }
        std::fill(m_buckets.begin(), m_buckets.end(), 0);
        m_count = 0;
        m_lastIndex = 0;
        m_freeList = -1;
    }

    void TrimExcessLocked() {
        if (m_count == 0) {
            m_buckets.clear();
            m_buckets.shrink_to_fit();
            m_slots.clear();
            m_slots.shrink_to_fit();
            m_lastIndex = 0;
            m_freeList = -1;
            return;
        }
        int32_t size = HashHelpers::GetPrime(m_count);
        std::vector<Slot> slots(static_cast<size_t>(size));
        std::vector<int32_t> buckets(static_cast<size_t>(size), 0);
        int32_t copied = 0;
        for (int32_t i = 0; i < m_lastIndex; ++i) {
            Slot& from = m_slots[static_cast<size_t>(i)];
            if (from.hashCode < 0) continue;
            Slot& to = slots[static_cast<size_t>(copied)];
            to.hashCode = from.hashCode;
            to.value = std::move_if_noexcept(from.value);
            size_t bucket = static_cast<size_t>(to.hashCode) % static_cast<size_t>(size);
            to.next = buckets[bucket] - 1;
            buckets[bucket] = copied + 1;
            ++copied;
        }
        m_slots.swap(slots);
        m_buckets.swap(buckets);
        m_lastIndex = copied;
        m_freeList = -1;
    }

    template <class Source>
    void CopyFrom(const Source& source) {
        auto sourceGuard = source.LockStorage();
        int32_t count = source.m_count;
        if (count == 0) return;
        if (HashHelpers::ExpandPrime(count + 1) >= static_cast<int32_t>(source.m_buckets.size())) {
            m_buckets = source.m_buckets;
            m_slots.clear();
            for (const auto& slot : source.m_slots)
                m_slots.push_back(Slot{slot.hashCode, slot.next, slot.value});
            m_lastIndex = source.m_lastIndex;
            m_freeList = source.m_freeList;
        } else {
            Initialize(count);
            int32_t index = 0;
            for (int32_t i = 0; i < source.m_lastIndex; ++i) {
                const auto& slot = source.m_slots[static_cast<size_t>(i)];
                if (slot.hashCode >= 0) AddValue(index++, slot.hashCode, slot.value);
            }
            m_lastIndex = index;
        }
        m_count = count;
    }

    void AddValue(int32_t index, int32_t hashCode, const T& value) {
        size_t bucket = static_cast<size_t>(hashCode) % m_buckets.size();
        Slot& slot = m_slots[static_cast<size_t>(index)];
        slot.hashCode = hashCode;
        slot.value = value;
        slot.next = m_buckets[bucket] - 1;
        m_buckets[bucket] = index + 1;
    }

    template <class R>
    bool OtherContains(const R& other, const T& item) const {
        if (IsThisSet(other)) return InternalIndexOf(item) >= 0;
        return other.Contains(item);
    }

    template <class R>
    bool IsSubsetOfHashSetWithSameEC(const R& other) const {
        for (int32_t i = 0; i < m_lastIndex; ++i) {
            const Slot& slot = m_slots[static_cast<size_t>(i)];
            if (slot.hashCode >= 0 && !OtherContains(other, slot.value)) return false;
        }
        return true;
    }

    template <class R>
    bool ContainsAllElements(R& other) const {
        for (auto&& item : other) {
            if (InternalIndexOf(item) < 0) return false;
        }
        return true;
    }

    template <class R>
    ElementCount CheckUniqueAndUnfoundElements(R& other, bool returnIfUnfound) const {
        ElementCount result;
        if (m_count == 0) {
            for (auto&& item : other) {
                (void)item;
                result.unfoundCount = 1;
                break;
            }
            return result;
        }
        Mask mask(BitHelper::ToIntArrayLength(m_lastIndex), StackAllocThreshold);
        BitHelper bits(mask.Words());
        for (auto&& item : other) {
            int32_t i = InternalIndexOf(item);
            if (i >= 0) {
                if (!bits.IsMarked(i)) {
                    bits.MarkBit(i);
                    ++result.uniqueCount;
                }
            } else {
                ++result.unfoundCount;
                if (returnIfUnfound) break;
            }
        }
        return result;
    }

    std::vector<int32_t> m_buckets;  // slot + 1 of each chain's first slot; 0 for none
    std::vector<Slot> m_slots;
    int32_t m_count = 0;
    int32_t m_lastIndex = 0;  // slots from here on were never used since the last reset
    int32_t m_freeList = -1;
    detail::SyncRootCell _syncRoot;
};

template <class T>
using FastHashSet = BasicHashSet<T, KeyTraits<T>, NoLock>;
template <class T>
using HashSetSafe = BasicHashSet<T, KeyTraits<T>, SelfLock>;

}  // namespace Net::System
