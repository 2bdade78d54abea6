#pragma once
// ListSafe<T>: the growable array list that one thread fills while another drains it.
//
// Unlike FastList it keeps a modification stamp (`_version`, wrapping): its walker and ForEach fail with
// InvalidOperationException "InvalidOperation_EnumFailedVersion" when the list changed under them. Removal keeps
// the order of the remaining items, a read at or beyond Count is argument-out-of-range "index", RemoveRange never
// fails, and GetRemoveRange gives null only for a negative argument and an empty array when it removes nothing.
//
// Every member that touches the storage holds SyncRoot() (re-entrant), the walker's steps included; only Count()
// reads without the lock. So one thread may Add while another drains with GetRemoveRange(0, n).

#include <atomic>
#include <concepts>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/comparer.h"
#include "containers/container_detail.h"
#include "containers/list_base.h"
#include "containers/throw_helper.h"
#include "containers/walker_iterator.h"

namespace Net::System {

template <class T>
class ListSafe : public detail::ListBase<ListSafe<T>, T> {
    static_assert(std::is_default_constructible_v<T>, "freed positions hold T{}");
    using Base = detail::ListBase<ListSafe<T>, T>;
    friend Base;

public:
    static constexpr bool IsCountedCollection = true;
    class Enumerator;

    ListSafe() = default;

    explicit ListSafe(int32_t capacity) {
        if (capacity < 0) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::capacity,
                                                          ExceptionResource::ArgumentOutOfRange_NeedNonNegNum);
        }
        _items.resize(static_cast<size_t>(capacity));
    }

    // A counted range gives storage of exactly its length (stamp 0); any other range is added item by item (one
    // stamp each).
    template <std::ranges::input_range R>
    requires(!std::same_as<std::remove_cvref_t<R>, ListSafe> &&
             std::convertible_to<std::ranges::range_reference_t<R>, T>) explicit ListSafe(R&& collection) {
        if constexpr (detail::CountedRange<R>) {
            _items.reserve(static_cast<size_t>(detail::CountOf(collection)));
            for (auto&& item : collection)
                _items.emplace_back(std::forward<decltype(item)>(item));
            _size = static_cast<int32_t>(_items.size());
        } else {
            for (auto&& item : collection)
                Add(T(std::forward<decltype(item)>(item)));
        }
    }

    ListSafe(ListSafe&& other) noexcept
        : _items(std::move(other._items)),
          _size(other._size.load()),
          _version(other._version),
          _syncRoot(std::move(other._syncRoot)) {
        other._size = 0;
    }
    ListSafe& operator=(ListSafe&& other) noexcept {
        if (this != &other) {
            _items = std::move(other._items);
            _size = other._size.load();
            _version = other._version;
            _syncRoot = std::move(other._syncRoot);
            other._size = 0;
        }
        return *this;
    }
    ListSafe(const ListSafe&) = delete;
    ListSafe& operator=(const ListSafe&) = delete;

    int32_t Count() const noexcept { return _size; }

    // At or beyond Count: argument-out-of-range "index"; negative: index-out-of-range.
    T Item(int32_t index) const {
        auto guard = LockStorage();
        if (index >= Base::Size()) ThrowHelper::ThrowArgumentOutOfRangeException();
        return Base::At(index);
    }

    void SetItem(int32_t index, T value) {
        [[maybe_unused]] T old;
        auto guard = LockStorage();
        if (index >= Base::Size()) ThrowHelper::ThrowArgumentOutOfRangeException();
        if (index < 0) detail::ThrowIndexOutOfRange();
        old = std::move(_items[static_cast<size_t>(index)]);
        _items[static_cast<size_t>(index)] = std::move(value);
        Stamp();
    }

    void Add(T item) {
        auto guard = LockStorage();
        int32_t size = Base::Size();
        if (static_cast<size_t>(size) == _items.size()) Base::EnsureCapacity(size + 1);
        _items[static_cast<size_t>(size)] = std::move(item);
        _size = size + 1;
        Stamp();
    }

    // Appends at the Count read under the lock, so a concurrent drain or add cannot misplace the range.
    template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, T>
    void AddRange(R&& collection) {
        auto guard = LockStorage();
        InsertRange(Base::Size(), std::forward<R>(collection));
    }

    // Beyond Count nothing happens; a negative index is argument-out-of-range.
    void Insert(int32_t index, T item) {
        auto guard = LockStorage();
        int32_t size = Base::Size();
        if (index > size) return;
        if (index < 0) ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index);
        if (static_cast<size_t>(size) == _items.size()) Base::EnsureCapacity(size + 1);
        std::move_backward(_items.begin() + index, _items.begin() + size, _items.begin() + size + 1);
        _items[static_cast<size_t>(index)] = std::move(item);
        _size = size + 1;
        Stamp();
    }

    // Beyond Count: nothing, no stamp. A counted range goes in as one block and stamps once, also when empty; any
    // other range goes item by item through Insert (one stamp each) and then stamps once more.
    template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, T>
    void InsertRange(int32_t index, R&& collection) {
        auto guard = LockStorage();
        if (index > Base::Size()) return;
        if constexpr (detail::CountedRange<R>) {
            int32_t n = detail::CountOf(collection);
            if (n > 0) {
                if (index < 0) ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index);
                Base::InsertCounted(index, collection, n);
            }
        } else {
            for (auto&& item : collection)
                Insert(index++, T(std::forward<decltype(item)>(item)));
        }
        Stamp();
    }

    bool Remove(const T& item) requires std::equality_comparable<T> {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        int32_t index = Base::Search(item, 0, Base::Size());
        if (index < 0) return false;
        RemoveAtOrdered(index, dead);
        return true;
    }

    // Outside the items nothing happens; otherwise the items after index move down by one.
    void RemoveAt(int32_t index) {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        if (index < 0 || index >= Base::Size()) return;
        RemoveAtOrdered(index, dead);
    }

    // A range that does not fit changes nothing and raises nothing.
    void RemoveRange(int32_t index, int32_t count) {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        if (index < 0 || count <= 0 || Base::Size() - index < count) return;
        Base::RemoveBlockLocked(index, count, dead);
        Stamp();
    }

    int32_t RemoveAll(const Predicate<T>& match) {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        const int32_t before = Base::Size();
        int32_t removed = 0;
        try {
            removed = Base::RemoveAllLocked(match, dead);
        } catch (...) {
            if (Base::Size() != before) Stamp();
            throw;
        }
        if (removed > 0) Stamp();
        return removed;
    }

    // Stamps also when the list was empty.
    void Clear() {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        dead.Take(_items, 0, static_cast<size_t>(Base::Size()));
        _size = 0;
        Stamp();
    }

    // Null for a negative argument; cuts n = min(count, Count - index) items out from index (an empty array when
    // n is 0) and stamps, also when n is 0; overflow when index is beyond Count.
    std::optional<std::vector<T>> GetRemoveRange(int32_t index, int32_t count) {
        auto guard = LockStorage();
        if (index < 0 || count < 0) return std::nullopt;
        int32_t n = std::min(count, Base::Size() - index);
        if (n < 0) detail::ThrowOverflow();
        std::vector<T> block = Base::TakeBlockLocked(index, n);
        Stamp();
        return block;
    }

    // Calls action with a copy of each item while the position is below Count (read afresh) and the stamp is
    // unchanged; a change stops it after the call that made it, with "InvalidOperation_EnumFailedVersion".
    void ForEach(const Action<T>& action) {
        auto guard = LockStorage();
        if (!action) ThrowHelper::ThrowArgumentNullException(ExceptionArgument::match);
        const int32_t version = _version;
        for (int32_t i = 0; i < Base::Size() && version == _version; ++i) {
            T item = _items[static_cast<size_t>(i)];
            action(item);
        }
        if (version != _version) {
            ThrowHelper::ThrowInvalidOperationException(ExceptionResource::InvalidOperation_EnumFailedVersion);
        }
    }

    template <class TOutput>
    ListSafe<TOutput> ConvertAll(const Converter<T, TOutput>& converter) const {
        auto guard = LockStorage();
        if (!converter) ThrowHelper::ThrowArgumentNullException(ExceptionArgument::converter);
        std::vector<TOutput> converted;
        converted.reserve(static_cast<size_t>(Base::Size()));
        for (int32_t i = 0; i < Base::Size(); ++i)
            converted.push_back(converter(_items[static_cast<size_t>(i)]));
        return ListSafe<TOutput>(std::move(converted));
    }

    Enumerator GetEnumerator() const {
        auto guard = LockStorage();
        return Enumerator(this, _version);
    }
    WalkerIterator<Enumerator> begin() const { return WalkerIterator<Enumerator>(GetEnumerator()); }
    WalkerSentinel end() const { return {}; }

    bool IsFixedSize() const noexcept { return false; }
    bool IsReadOnly() const noexcept { return false; }
    bool IsSynchronized() const noexcept { return false; }

    // Checks the stamp before anything else at every step, so a change after the last item still fails the next
    // advance.
    class Enumerator {
    public:
        Enumerator() = default;

        bool MoveNext() {
            auto guard = list->LockStorage();
            int32_t size = list->Count();
            if (version == list->_version && index < size) {
                current = list->_items[static_cast<size_t>(index)];
                ++index;
                return true;
            }
            if (version != list->_version) {
                ThrowHelper::ThrowInvalidOperationException(ExceptionResource::InvalidOperation_EnumFailedVersion);
            }
            current = T{};
            index = size + 1;
            return false;
        }

        // T{} before the first step and after the end, without any test.
        const T& Current() const noexcept { return current; }

        void Reset() {
            auto guard = list->LockStorage();
            if (version != list->_version) {
                ThrowHelper::ThrowInvalidOperationException(ExceptionResource::InvalidOperation_EnumFailedVersion);
            }
            index = 0;
            current = T{};
        }
        void Dispose() noexcept {}

    private:
        friend class ListSafe;
        Enumerator(const ListSafe* l, int32_t v) : list(l), version(v) {}

        const ListSafe* list = nullptr;
        int32_t index = 0;
        int32_t version = 0;
        T current{};
    };

private:
    std::unique_lock<std::recursive_mutex> LockStorage() const {
        return std::unique_lock<std::recursive_mutex>(_syncRoot.Get());
    }
    void OnReordered() noexcept { Stamp(); }
    void Stamp() noexcept { _version = static_cast<int32_t>(static_cast<uint32_t>(_version) + 1U); }

    void RemoveAtOrdered(int32_t index, detail::Graveyard<T>& dead) {
        Base::RemoveBlockLocked(index, 1, dead);
        Stamp();
    }

    std::vector<T> _items;
    std::atomic<int32_t> _size{0};
    int32_t _version = 0;
    detail::SyncRootCell _syncRoot;
};

}  // namespace Net::System
