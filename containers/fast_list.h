#pragma once
// FastList<T>: the growable array list of the hot paths, and FastListSafe<T>, the same list under its own lock.
//
// - No modification stamp: nothing detects a change under a walk or a callback.
// - `_items` (a vector whose size() is the capacity) and `_size` are public fields; positions from `_size` on hold
//   T{}. Writing 0 into `_size` empties the list and keeps its storage (later adds overwrite the old entries).
// - RemoveAt and Remove move the last item into the freed position: a removal costs the same anywhere and does
//   not keep the order. The range removals keep the order.
// - Bad positions are mostly ignored: RemoveAt outside the items does nothing, Insert beyond the end drops the
//   item, a read at or beyond Count gives T{}. A negative position is an error, raised before any change.
// - GetRange and GetRemoveRange hand out plain arrays; GetRemoveRange gives null when it removes nothing.
//
// FastListSafe<T> locks SyncRoot() (re-entrant) in every member that touches the storage, the walker's steps
// included; only Count() reads without the lock (`_size` is atomic). Callbacks run under the lock and may use the
// same list from the same thread. A caller that reads `_items` directly holds SyncRoot() itself.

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

template <class T, class Lock = NoLock>
class BasicFastList : public detail::ListBase<BasicFastList<T, Lock>, T> {
    static_assert(std::is_default_constructible_v<T>, "freed positions hold T{}");
    using Base = detail::ListBase<BasicFastList<T, Lock>, T>;
    friend Base;

public:
    static constexpr bool IsCountedCollection = true;
    using SizeField = std::conditional_t<Lock::Enabled, std::atomic<int32_t>, int32_t>;
    class Enumerator;

    // Backing array: positions 0 to _size - 1 hold the items in list order.
    std::vector<T> _items;
    SizeField _size{0};

    BasicFastList() = default;

    explicit BasicFastList(int32_t capacity) {
        if (capacity < 0) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::capacity,
                                                          ExceptionResource::ArgumentOutOfRange_NeedNonNegNum);
        }
        _items.resize(static_cast<size_t>(capacity));
    }

    // A counted range gives storage of exactly its length; any other range is added item by item.
    template <std::ranges::input_range R>
    requires(!std::same_as<std::remove_cvref_t<R>, BasicFastList> &&
             std::convertible_to<std::ranges::range_reference_t<R>, T>) explicit BasicFastList(R&& collection) {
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

    BasicFastList(BasicFastList&& other) noexcept
        : _items(std::move(other._items)),
          _size(static_cast<int32_t>(other._size)),
          _syncRoot(std::move(other._syncRoot)) {
        other._size = 0;
    }
    BasicFastList& operator=(BasicFastList&& other) noexcept {
        if (this != &other) {
            _items = std::move(other._items);
            _size = static_cast<int32_t>(other._size);
            _syncRoot = std::move(other._syncRoot);
            other._size = 0;
        }
        return *this;
    }
    BasicFastList(const BasicFastList&) = delete;
    BasicFastList& operator=(const BasicFastList&) = delete;

    int32_t Count() const noexcept { return _size; }

    // T{} at or beyond Count; a negative index is an index-out-of-range error.
    T Item(int32_t index) const {
        auto guard = LockStorage();
        if (index >= Base::Size()) return T{};
        return Base::At(index);
    }

    // At or beyond Count: argument-out-of-range "index"; negative: index-out-of-range.
    void SetItem(int32_t index, T value) {
        [[maybe_unused]] T old;
        auto guard = LockStorage();
        if (index >= Base::Size()) ThrowHelper::ThrowArgumentOutOfRangeException();
        if (index < 0) detail::ThrowIndexOutOfRange();
        old = std::move(_items[static_cast<size_t>(index)]);
        _items[static_cast<size_t>(index)] = std::move(value);
    }

    void Add(T item) {
        int32_t index;
        Add(std::move(item), index);
    }

    // index receives the position where the item went.
    void Add(T item, int32_t& index) {
        auto guard = LockStorage();
        index = Base::Size();
        if (static_cast<size_t>(index) == _items.size()) Base::EnsureCapacity(index + 1);
        _items[static_cast<size_t>(index)] = std::move(item);
        _size = index + 1;
    }

    template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, T>
    void AddRange(R&& collection) {
        auto guard = LockStorage();
        InsertRange(Base::Size(), std::forward<R>(collection));
    }

    // Beyond Count the item is dropped; a negative index is argument-out-of-range.
    void Insert(int32_t index, T item) {
        auto guard = LockStorage();
        int32_t size = Base::Size();
        if (index > size) return;
        if (index < 0) ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index);
        if (static_cast<size_t>(size) == _items.size()) Base::EnsureCapacity(size + 1);
        std::move_backward(_items.begin() + index, _items.begin() + size, _items.begin() + size + 1);
        _items[static_cast<size_t>(index)] = std::move(item);
        _size = size + 1;
    }

    // Beyond Count nothing happens. A counted range (the list itself included) goes in as one block; any other
    // range item by item through Insert.
    template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, T>
    void InsertRange(int32_t index, R&& collection) {
        auto guard = LockStorage();
        if (index > Base::Size()) return;
        if constexpr (detail::CountedRange<R>) {
            int32_t n = detail::CountOf(collection);
            if (n <= 0) return;
            if (index < 0) ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::index);
            Base::InsertCounted(index, collection, n);
        } else {
            for (auto&& item : collection)
                Insert(index++, T(std::forward<decltype(item)>(item)));
        }
    }

    // Outside the items nothing happens.
    void RemoveAt(int32_t index) {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        RemoveAtInternal(index, dead);
    }

    bool Remove(const T& item) requires std::equality_comparable<T> {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        int32_t index = Base::Search(item, 0, Base::Size());
        if (index < 0) return false;
        return RemoveAtInternal(index, dead);
    }

    // Removes every item for which match holds, keeping the order of the rest; returns the number removed.
    int32_t RemoveAll(const Predicate<T>& match) {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        return Base::RemoveAllLocked(match, dead);
    }

    // Count - index < count: argument "Argument_InvalidOffLen"; count <= 0 or a negative index: nothing.
    void RemoveRange(int32_t index, int32_t count) {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        if (Base::Size() - index < count)
            ThrowHelper::ThrowArgumentException(ExceptionResource::Argument_InvalidOffLen);
        if (count <= 0 || index < 0) return;
        Base::RemoveBlockLocked(index, count, dead);
    }

    // Cuts min(count, Count - index) items out from index and returns them; null when that is nothing or the
    // index is negative.
    std::optional<std::vector<T>> GetRemoveRange(int32_t index, int32_t count) {
        auto guard = LockStorage();
        if (index < 0) return std::nullopt;
        int32_t n = std::min(count, Base::Size() - index);
        if (n <= 0) return std::nullopt;
        return Base::TakeBlockLocked(index, n);
    }

    // Empties the list; the capacity stays.
    void Clear() {
        detail::Graveyard<T> dead;
        auto guard = LockStorage();
        dead.Take(_items, 0, static_cast<size_t>(Base::Size()));
        _size = 0;
    }

    // Calls action with a copy of the item at 0, 1, ... while the position is below Count, read afresh before
    // every call, so items the action appends are visited too.
    void ForEach(const Action<T>& action) {
        auto guard = LockStorage();
        if (!action) ThrowHelper::ThrowArgumentNullException(ExceptionArgument::match);
        for (int32_t i = 0; i < Base::Size(); ++i) {
            T item = _items[static_cast<size_t>(i)];
            action(item);
        }
    }

    template <class TOutput>
    BasicFastList<TOutput> ConvertAll(const Converter<T, TOutput>& converter) const {
        auto guard = LockStorage();
        if (!converter) ThrowHelper::ThrowArgumentNullException(ExceptionArgument::converter);
        BasicFastList<TOutput> result(Base::Size());
        for (int32_t i = 0; i < Base::Size(); ++i)
            result.Add(converter(_items[static_cast<size_t>(i)]));
        return result;
    }

    Enumerator GetEnumerator() const { return Enumerator(this); }
    WalkerIterator<Enumerator> begin() const { return WalkerIterator<Enumerator>(GetEnumerator()); }
    WalkerSentinel end() const { return {}; }

    bool IsFixedSize() const noexcept { return false; }
    bool IsReadOnly() const noexcept { return false; }
    bool IsSynchronized() const noexcept { return false; }

    // Walks positions 0 upwards, reading Count afresh at each step; no change check, so it visits items appended
    // meanwhile, and after a RemoveAt behind it misses the item that moved there from the end.
    class Enumerator {
    public:
        Enumerator() = default;

        bool MoveNext() {
            auto guard = list->LockStorage();
            int32_t size = list->Count();
            if (index < size) {
                current = list->_items[static_cast<size_t>(index)];
                ++index;
                return true;
            }
            current = T{};
            index = size + 1;
            return false;
        }

        // T{} before the first step and after the end, without any test.
        const T& Current() const noexcept { return current; }

        void Reset() {
            index = 0;
            current = T{};
        }
        void Dispose() noexcept {}

    private:
        friend class BasicFastList;
        explicit Enumerator(const BasicFastList* l) : list(l) {}

        const BasicFastList* list = nullptr;
        int32_t index = 0;
        T current{};
    };

private:
    auto LockStorage() const {
        return detail::LockFor<Lock>([this]() -> std::recursive_mutex& { return _syncRoot.Get(); });
    }
    void OnReordered() noexcept {}

    // Moves the last item into index and clears its old position; false outside the items.
    bool RemoveAtInternal(int32_t index, detail::Graveyard<T>& dead) {
        int32_t size = Base::Size();
        if (index < 0 || index >= size) return false;
        int32_t last = size - 1;
        dead.Take(_items[static_cast<size_t>(index)]);
        if (index < last) _items[static_cast<size_t>(index)] = std::move(_items[static_cast<size_t>(last)]);
        _items[static_cast<size_t>(last)] = T{};
        _size = last;
        return true;
    }

    detail::SyncRootCell _syncRoot;
};

template <class T>
using FastList = BasicFastList<T, NoLock>;
template <class T>
using FastListSafe = BasicFastList<T, SelfLock>;

}  // namespace Net::System
