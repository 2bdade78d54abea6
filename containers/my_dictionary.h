#pragma once
// MyDictionary<K, V>: the framework's hash map, and SafeDictionary<K, V>, the same map under its own lock.
//
// - Keys match when their hashes (KeyTraits<K>::Hash, bit 31 cleared) are equal AND KeyTraits<K>::Equal holds;
//   see containers/key_traits.h for the key types provided and how to add one.
// - Entry order is position order, and walks follow it: a new key takes the most recently freed position, else
//   position Count-so-far. Growth (3, 7, 17, 37, 89, ... through HashHelpers::ExpandPrime) and rebuilds never
//   move an entry.
// - Add of a present key raises Net::Exception "已经有{0}键存在!, 添加失败!" ({0} = the key's text) and changes
//   nothing; SetItem and TryAdd replace the value of a present key and keep the stored key.
// - No modification stamp: walks never fail because the map changed (they reread the live storage at each step).
//
// SafeDictionary locks a mutex of its own (not SyncRoot()) in every member that touches the storage, its walkers'
// steps included. A walk of a MyDictionary that other threads change must hold a lock all its writers hold, or
// walk a copy.

#include <fmt/format.h>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <mutex>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/container_detail.h"
#include "containers/exception.h"
#include "containers/hash_helpers.h"
#include "containers/key_traits.h"
#include "containers/throw_helper.h"
#include "containers/walker_iterator.h"

namespace Net::System {

template <class TKey, class TValue>
struct KeyValuePair {
    TKey Key{};
    TValue Value{};

    bool operator==(const KeyValuePair&) const = default;
};

namespace detail {

template <class P>
decltype(auto) PairKey(P&& pair) {
    if constexpr (requires { pair.Key; }) {
        return (std::forward<P>(pair).Key);
    } else {
        return (std::forward<P>(pair).first);
    }
}
template <class P>
decltype(auto) PairValue(P&& pair) {
    if constexpr (requires { pair.Value; }) {
        return (std::forward<P>(pair).Value);
    } else {
        return (std::forward<P>(pair).second);
    }
}

}  // namespace detail

template <class TKey, class TValue, class Traits = KeyTraits<TKey>, class Lock = NoLock>
class BasicDictionary {
    static_assert(std::is_default_constructible_v<TKey> && std::is_default_constructible_v<TValue>,
                  "freed positions hold default keys and values");

public:
    using Pair = KeyValuePair<TKey, TValue>;
    static constexpr bool IsCountedCollection = true;

    // One position of the entry storage.
    struct Entry {
        int32_t hashCode = 0;  // the key's hash with bit 31 cleared; -1 marks a freed position
        int32_t next = 0;      // next position of the chain, or of the free list; -1 ends either
        TKey key{};            // the key as first stored
        TValue value{};
    };

    class Enumerator;
    class KeyCollection;
    class ValueCollection;

    // Tables of 3 positions.
    BasicDictionary() : BasicDictionary(1) {}

    // 0 makes no tables until the first insertion; a negative capacity is argument-out-of-range "capacity".
    explicit BasicDictionary(int32_t capacity) {
        if (capacity < 0) ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::capacity);
        if (capacity > 0) Initialize(capacity);
    }

    // Adds every pair of the source (KeyValuePair or std::pair elements) in its walk order; a duplicate raises.
    template <std::ranges::input_range R>
    requires(!std::same_as<std::remove_cvref_t<R>, BasicDictionary> &&
             requires(std::ranges::range_reference_t<R> p) {
                 TKey(detail::PairKey(p));
                 TValue(detail::PairValue(p));
             }) explicit BasicDictionary(R&& dictionary)
        : BasicDictionary(SourceCount(dictionary)) {
        for (auto&& pair : dictionary)
            Add(TKey(detail::PairKey(pair)), TValue(detail::PairValue(pair)));
    }

    BasicDictionary(BasicDictionary&& other) noexcept
        : buckets(std::move(other.buckets)),
          entries(std::move(other.entries)),
          count(std::exchange(other.count, 0)),
          freeList(std::exchange(other.freeList, -1)),
          freeCount(std::exchange(other.freeCount, 0)),
          _syncRoot(std::move(other._syncRoot)),
          m_lock(std::move(other.m_lock)) {}
    BasicDictionary& operator=(BasicDictionary&& other) noexcept {
        if (this != &other) {
            buckets = std::move(other.buckets);
            entries = std::move(other.entries);
            count = std::exchange(other.count, 0);
            freeList = std::exchange(other.freeList, -1);
            freeCount = std::exchange(other.freeCount, 0);
            _syncRoot = std::move(other._syncRoot);
            m_lock = std::move(other.m_lock);
        }
        return *this;
    }
    BasicDictionary(const BasicDictionary&) = delete;
    BasicDictionary& operator=(const BasicDictionary&) = delete;

    int32_t Count() const {
        auto guard = LockStorage();
        return count - freeCount;
    }

    // The value of the key's entry; a missing key is KeyNotFoundException. SafeDictionary answers a copy.
    TValue& Item(const TKey& key) requires(!Lock::Enabled) {
        int32_t i = FindEntry(key);
        if (i < 0) ThrowHelper::ThrowKeyNotFoundException();
        return entries[static_cast<size_t>(i)].value;
    }
    const TValue& Item(const TKey& key) const requires(!Lock::Enabled) {
        int32_t i = FindEntry(key);
        if (i < 0) ThrowHelper::ThrowKeyNotFoundException();
        return entries[static_cast<size_t>(i)].value;
    }
    TValue Item(const TKey& key) const requires(Lock::Enabled) {
        auto guard = LockStorage();
        int32_t i = FindEntry(key);
        if (i < 0) ThrowHelper::ThrowKeyNotFoundException();
        return entries[static_cast<size_t>(i)].value;
    }

    // Adds the key, or replaces the value of its entry.
    void SetItem(TKey key, TValue value) {
        TValue old{};
        Insert(std::move(key), std::move(value), false, old);
    }

    void Add(TKey key, TValue value) {
        TValue old{};
        Insert(std::move(key), std::move(value), true, old);
    }

    // True when the key was added; false when it was present, its value now replaced.
    bool TryAdd(TKey key, TValue value) {
        TValue old{};
        return Insert(std::move(key), std::move(value), false, old);
    }
    // oldValue receives the replaced value, or the default when the key was added.
    bool TryAdd(TKey key, TValue value, TValue& oldValue) {
        return Insert(std::move(key), std::move(value), false, oldValue);
    }

    bool TryGetValue(const TKey& key, TValue& value) const {
        int32_t index;
        return TryGetValue(key, value, index);
    }
    // index receives the entry's position, or -1.
    bool TryGetValue(const TKey& key, TValue& value, int32_t& index) const {
        auto guard = LockStorage();
        index = FindEntry(key);
        if (index >= 0) {
            value = entries[static_cast<size_t>(index)].value;
            return true;
        }
        value = TValue{};
        return false;
    }

    TValue GetValueOrDefault(const TKey& key) const {
        auto guard = LockStorage();
        int32_t i = FindEntry(key);
        return i >= 0 ? entries[static_cast<size_t>(i)].value : TValue{};
    }

    bool ContainsKey(const TKey& key) const {
        auto guard = LockStorage();
        return FindEntry(key) >= 0;
    }

    // Positions in use, in order, compared with TValue's ==.
    bool ContainsValue(const TValue& value) const requires std::equality_comparable<TValue> {
        auto guard = LockStorage();
        for (int32_t i = 0; i < count; ++i) {
            const Entry& e = entries[static_cast<size_t>(i)];
            if (e.hashCode >= 0 && e.value == value) return true;
        }
        return false;
    }

    bool Remove(const TKey& key) {
        TValue value{};
        return TryRemove(key, value);
    }

    // Removes the key's entry and hands its value out; false and the default when there is none.
    bool TryRemove(const TKey& key, TValue& value) {
        TKey deadKey{};
        TValue removed{};
        bool found;
        {
            auto guard = LockStorage();
            found = TryRemoveLocked(key, deadKey, removed);
        }
        value = std::move(removed);
        return found;
    }

    // The one insertion routine. tryAdd makes a present key an error (the duplicate-key exception, nothing
    // changed); otherwise its value is replaced, the old one handed out in oldValue, and the result is false.
    bool Insert(TKey key, TValue value, bool tryAdd, TValue& oldValue) {
        TValue old{};
        bool added;
        {
            auto guard = LockStorage();
            added = InsertLocked(std::move(key), value, tryAdd, old);
        }
        oldValue = std::move(old);
        return added;
    }

    // Empties the map; the table length stays.
    void Clear() {
        detail::Graveyard<Entry> dead;
        auto guard = LockStorage();
        if (count == 0) return;
        std::fill(buckets.begin(), buckets.end(), -1);
        dead.Take(entries, 0, static_cast<size_t>(count));
        count = 0;
        freeList = -1;
        freeCount = 0;
    }

    KeyCollection& Keys() noexcept { return keys; }
    const KeyCollection& Keys() const noexcept { return keys; }
    ValueCollection& Values() noexcept { return values; }
    const ValueCollection& Values() const noexcept { return values; }

    Enumerator GetEnumerator() const { return Enumerator(this); }
    WalkerIterator<Enumerator> begin() const { return WalkerIterator<Enumerator>(GetEnumerator()); }
    WalkerSentinel end() const { return {}; }

    void Add(const Pair& pair) { Add(pair.Key, pair.Value); }

    // The key has an entry whose value equals the pair's.
    bool Contains(const Pair& pair) const requires std::equality_comparable<TValue> {
        auto guard = LockStorage();
        int32_t i = FindEntry(pair.Key);
        return i >= 0 && entries[static_cast<size_t>(i)].value == pair.Value;
    }

    bool Remove(const Pair& pair) requires std::equality_comparable<TValue> {
        TKey deadKey{};
        TValue removed{};
        auto guard = LockStorage();
        int32_t i = FindEntry(pair.Key);
        if (i < 0 || !(entries[static_cast<size_t>(i)].value == pair.Value)) return false;
        TryRemoveLocked(pair.Key, deadKey, removed);
        return true;
    }

    // The pairs in entry order into array from index on.
    void CopyTo(std::span<Pair> array, int32_t index) const {
        auto guard = LockStorage();
        CheckCopyTarget(array.size(), index);
        for (int32_t i = 0; i < count; ++i) {
            const Entry& e = entries[static_cast<size_t>(i)];
            if (e.hashCode >= 0) array[static_cast<size_t>(index++)] = Pair{e.key, e.value};
        }
    }

    bool IsReadOnly() const noexcept { return false; }
    bool IsSynchronized() const noexcept { return false; }
    // Made on first request. SafeDictionary does not lock it.
    std::recursive_mutex& SyncRoot() const { return _syncRoot.Get(); }

    // Walks the pairs in position order. Each step rereads the live count and storage and skips freed positions:
    // a change made between two steps on the walking thread is never an error. At the end the walker holds
    // index Count + 1 and the empty pair, and resumes if the map later grows past that index.
    class Enumerator {
    public:
        Enumerator() = default;

        bool MoveNext() {
            return dictionary->Step(
                index,
                [this](const Entry& e) {
                    current = Pair{e.key, e.value};
                },
                [this] { current = Pair{}; });
        }
        // The empty pair before the first step and after the end, without any test.
        const Pair& Current() const noexcept { return current; }
        const TKey& Key() const noexcept { return current.Key; }
        const TValue& Value() const noexcept { return current.Value; }
        void Reset() {
            index = 0;
            current = Pair{};
        }
        void Dispose() noexcept {}

    private:
        friend class BasicDictionary;
        explicit Enumerator(const BasicDictionary* d) : dictionary(d) {}

        const BasicDictionary* dictionary = nullptr;
        int32_t index = 0;
        Pair current{};
    };

    // Read-only live view of the keys, in entry order.
    class KeyCollection {
    public:
        static constexpr bool IsCountedCollection = true;

        class Enumerator {
        public:
            Enumerator() = default;
            bool MoveNext() {
                return dictionary->Step(
                    index, [this](const Entry& e) { currentKey = e.key; }, [this] { currentKey = TKey{}; });
            }
            const TKey& Current() const noexcept { return currentKey; }
            void Reset() {
                index = 0;
                currentKey = TKey{};
            }
            void Dispose() noexcept {}

        private:
            friend class KeyCollection;
            explicit Enumerator(const BasicDictionary* d) : dictionary(d) {}

            const BasicDictionary* dictionary = nullptr;
            int32_t index = 0;
            TKey currentKey{};
        };

        int32_t Count() const { return dictionary->Count(); }
        bool IsReadOnly() const noexcept { return true; }
        bool Contains(const TKey& item) const { return dictionary->ContainsKey(item); }
        [[noreturn]] void Add(const TKey&) { Refuse(); }
        [[noreturn]] bool Remove(const TKey&) { Refuse(); }
        [[noreturn]] void Clear() { Refuse(); }

        void CopyTo(std::span<TKey> array, int32_t index) const {
            auto guard = dictionary->LockStorage();
            dictionary->CheckCopyTarget(array.size(), index);
            for (int32_t i = 0; i < dictionary->count; ++i) {
                const Entry& e = dictionary->entries[static_cast<size_t>(i)];
                if (e.hashCode >= 0) array[static_cast<size_t>(index++)] = e.key;
            }
        }

        Enumerator GetEnumerator() const { return Enumerator(dictionary); }
        WalkerIterator<Enumerator> begin() const { return WalkerIterator<Enumerator>(GetEnumerator()); }
        WalkerSentinel end() const { return {}; }
        std::recursive_mutex& SyncRoot() const { return dictionary->SyncRoot(); }
        bool IsSynchronized() const noexcept { return false; }

    private:
        friend class BasicDictionary;
        explicit KeyCollection(BasicDictionary* d) : dictionary(d) {}
        [[noreturn]] static void Refuse() {
            ThrowHelper::ThrowNotSupportedException(ExceptionResource::NotSupported_KeyCollectionSet);
        }

        BasicDictionary* dictionary;
    };

    // Read-only live view of the values, in entry order.
    class ValueCollection {
    public:
        static constexpr bool IsCountedCollection = true;

        class Enumerator {
        public:
            Enumerator() = default;
            bool MoveNext() {
                return dictionary->Step(
                    index, [this](const Entry& e) { currentValue = e.value; }, [this] { currentValue = TValue{}; });
            }
            const TValue& Current() const noexcept { return currentValue; }
            void Reset() {
                index = 0;
                currentValue = TValue{};
            }
            void Dispose() noexcept {}

        private:
            friend class ValueCollection;
            explicit Enumerator(const BasicDictionary* d) : dictionary(d) {}

            const BasicDictionary* dictionary = nullptr;
            int32_t index = 0;
            TValue currentValue{};
        };

        int32_t Count() const { return dictionary->Count(); }
        bool IsReadOnly() const noexcept { return true; }
        bool Contains(const TValue& item) const requires std::equality_comparable<TValue> {
            return dictionary->ContainsValue(item);
        }
        [[noreturn]] void Add(const TValue&) { Refuse(); }
        [[noreturn]] bool Remove(const TValue&) { Refuse(); }
        [[noreturn]] void Clear() { Refuse(); }

        void CopyTo(std::span<TValue> array, int32_t index) const {
            auto guard = dictionary->LockStorage();
            dictionary->CheckCopyTarget(array.size(), index);
            for (int32_t i = 0; i < dictionary->count; ++i) {
                const Entry& e = dictionary->entries[static_cast<size_t>(i)];
                if (e.hashCode >= 0) array[static_cast<size_t>(index++)] = e.value;
            }
        }

        Enumerator GetEnumerator() const { return Enumerator(dictionary); }
        WalkerIterator<Enumerator> begin() const { return WalkerIterator<Enumerator>(GetEnumerator()); }
        WalkerSentinel end() const { return {}; }
        std::recursive_mutex& SyncRoot() const { return dictionary->SyncRoot(); }
        bool IsSynchronized() const noexcept { return false; }

    private:
        friend class BasicDictionary;
        explicit ValueCollection(BasicDictionary* d) : dictionary(d) {}
        [[noreturn]] static void Refuse() {
            ThrowHelper::ThrowNotSupportedException(ExceptionResource::NotSupported_ValueCollectionSet);
        }

        BasicDictionary* dictionary;
    };

private:
    static constexpr int32_t HashMask = 0x7FFFFFFF;

    template <class R>
    static int32_t SourceCount(R& source) {
        if constexpr (detail::CountedRange<R>) {
            return detail::CountOf(source);
        } else {
            return 0;
        }
    }

    auto LockStorage() const {
        return detail::LockFor<Lock>([this]() -> std::recursive_mutex& { return m_lock.Get(); });
    }

    // The key's masked hash; a null key raises before anything happens.
    static int32_t HashOf(const TKey& key) {
        if constexpr (requires { Traits::IsNull(key); }) {
            if (Traits::IsNull(key)) ThrowHelper::ThrowNullReferenceException();
        }
        return Traits::Hash(key) & HashMask;
    }

    void Initialize(int32_t capacity) {
        int32_t size = HashHelpers::GetPrime(capacity);
        std::vector<int32_t> newBuckets(static_cast<size_t>(size), -1);
        std::vector<Entry> newEntries(static_cast<size_t>(size));
        buckets.swap(newBuckets);
        entries.swap(newEntries);
        freeList = -1;
    }

    int32_t FindEntry(const TKey& key) const {
        int32_t h = HashOf(key);
        if (buckets.empty()) return -1;
        for (int32_t i = buckets[static_cast<size_t>(h) % buckets.size()]; i >= 0;
             i = entries[static_cast<size_t>(i)].next) {
            const Entry& e = entries[static_cast<size_t>(i)];
            if (e.hashCode == h && Traits::Equal(e.key, key)) return i;
        }
        return -1;
    }

    bool InsertLocked(TKey&& key, TValue& value, bool tryAdd, TValue& oldValue) {
        int32_t h = HashOf(key);
        if (buckets.empty()) Initialize(0);
        size_t bucket = static_cast<size_t>(h) % buckets.size();
        int32_t collisionCount = 0;
        for (int32_t i = buckets[bucket]; i >= 0; i = entries[static_cast<size_t>(i)].next) {
            Entry& e = entries[static_cast<size_t>(i)];
            if (e.hashCode == h && Traits::Equal(e.key, key)) {
                if (tryAdd)
                    throw Exception(fmt::format(fmt::runtime("已经有{0}键存在!, 添加失败!"), Traits::ToText(key)));
                oldValue = std::move(e.value);
                e.value = std::move(value);
                return false;
            }
            ++collisionCount;
        }
        int32_t index;
        if (freeCount > 0) {
            index = freeList;
            freeList = entries[static_cast<size_t>(index)].next;
            --freeCount;
        } else {
            if (static_cast<size_t>(count) == entries.size()) {
                Resize(HashHelpers::ExpandPrime(count), false);
                bucket = static_cast<size_t>(h) % buckets.size();
            }
            index = count;
            ++count;
        }
        Entry& e = entries[static_cast<size_t>(index)];
        e.hashCode = h;
        e.next = buckets[bucket];
        e.key = std::move(key);
        e.value = std::move(value);
        buckets[bucket] = index;
        if (collisionCount > HashHelpers::HashCollisionThreshold) Resize(static_cast<int32_t>(entries.size()), true);
        oldValue = TValue{};
        return true;
    }

    // Rebuilds at newSize positions, rehashing the keys when forceNewHashCodes. Positions, and with them the walk
    // order and the free list, never change; each chain then lists its entries from the highest position down.
    void Resize(int32_t newSize, bool forceNewHashCodes) {
        std::vector<int32_t> hashes;
        if (forceNewHashCodes) {
            hashes.resize(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i) {
                const Entry& e = entries[static_cast<size_t>(i)];
                hashes[static_cast<size_t>(i)] = e.hashCode >= 0 ? HashOf(e.key) : -1;
            }
        }
        std::vector<int32_t> newBuckets(static_cast<size_t>(newSize), -1);
        std::vector<Entry> newEntries(static_cast<size_t>(newSize));
        for (int32_t i = 0; i < count; ++i) {
            newEntries[static_cast<size_t>(i)] = std::move_if_noexcept(entries[static_cast<size_t>(i)]);
        }
        for (int32_t i = 0; i < count; ++i) {
            Entry& e = newEntries[static_cast<size_t>(i)];
            if (e.hashCode < 0) continue;
            if (forceNewHashCodes) e.hashCode = hashes[static_cast<size_t>(i)];
            size_t bucket = static_cast<size_t>(e.hashCode) % static_cast<size_t>(newSize);
            e.next = newBuckets[bucket];
            newBuckets[bucket] = i;
        }
        buckets.swap(newBuckets);
        entries.swap(newEntries);
    }

    bool TryRemoveLocked(const TKey& key, TKey& deadKey, TValue& value) {
        int32_t h = HashOf(key);
        if (buckets.empty()) return false;
        size_t bucket = static_cast<size_t>(h) % buckets.size();
        int32_t last = -1;
        for (int32_t i = buckets[bucket]; i >= 0; last = i, i = entries[static_cast<size_t>(i)].next) {
            Entry& e = entries[static_cast<size_t>(i)];
            if (e.hashCode == h && Traits::Equal(e.key, key)) {
                if (last < 0) {
                    buckets[bucket] = e.next;
                } else {
                    entries[static_cast<size_t>(last)].next = e.next;
                }
                value = std::move(e.value);
                deadKey = std::move(e.key);
                e.hashCode = -1;
                e.next = freeList;
                e.key = TKey{};
                e.value = TValue{};
                freeList = i;
                ++freeCount;
                return true;
            }
        }
        return false;
    }

    void CheckCopyTarget(size_t length, int32_t index) const {
        if (index < 0 || static_cast<size_t>(index) > length) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index,
                                                          ExceptionResource::ArgumentOutOfRange_NeedNonNegNum);
        }
        if (length - static_cast<size_t>(index) < static_cast<size_t>(count - freeCount)) {
            ThrowHelper::ThrowArgumentException(ExceptionResource::Arg_ArrayPlusOffTooSmall);
        }
    }

    // One walk step for all three walkers: take(entry) at the next position in use, else end().
    template <class Take, class End>
    bool Step(int32_t& index, Take&& take, End&& end) const {
        auto guard = LockStorage();
        while (index < count) {
            const Entry& e = entries[static_cast<size_t>(index++)];
            if (e.hashCode >= 0) {
                take(e);
                return true;
            }
        }
        index = count + 1;
        end();
        return false;
    }

    std::vector<int32_t> buckets;  // per bucket, the first position of its chain; -1 for none
    std::vector<Entry> entries;    // as long as buckets
    int32_t count = 0;             // positions used so far (in use or freed)
    int32_t freeList = -1;         // most recently freed position
    int32_t freeCount = 0;
    KeyCollection keys{this};
    ValueCollection values{this};
    detail::SyncRootCell _syncRoot;
    detail::SyncRootCell m_lock;  // SafeDictionary's own lock
};

template <class TKey, class TValue>
using MyDictionary = BasicDictionary<TKey, TValue, KeyTraits<TKey>, NoLock>;
template <class TKey, class TValue>
using SafeDictionary = BasicDictionary<TKey, TValue, KeyTraits<TKey>, SelfLock>;

}  // namespace Net::System
