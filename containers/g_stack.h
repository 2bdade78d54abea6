#pragma once
// GStack<T>: array-backed last-in-first-out stack, the free list of the pools. It takes no lock (its callers hold
// their own) and keeps no change counter: a walk never fails because the stack changed, and Current() never
// fails. Storage grows 0 -> 4 -> doubling (c -> 2c from a capacity c); Clear keeps it, TrimExcess shrinks it.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <mutex>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/container_detail.h"
#include "containers/exception.h"
#include "containers/throw_helper.h"
#include "containers/walker_iterator.h"

namespace Net::System {

template <class T>
class GStack {
    static_assert(std::is_default_constructible_v<T>, "freed positions hold T{}");

public:
    class Enumerator;

    GStack() = default;

    explicit GStack(int32_t capacity) {
        if (capacity < 0) ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::capacity);
        _array.resize(static_cast<size_t>(capacity));
    }

    // A counted range fills storage of exactly its length, first item at the bottom; any other range is pushed
    // item by item, so the last item is the top. A GStack's own walk runs top first, so a stack built from
    // another stack's walk comes out reversed.
    template <std::ranges::input_range R>
    requires(!std::same_as<std::remove_cvref_t<R>, GStack> &&
             std::convertible_to<std::ranges::range_reference_t<R>, T>) explicit GStack(R&& collection) {
        if constexpr (detail::CountedRange<R>) {
            _array.reserve(static_cast<size_t>(detail::CountOf(collection)));
            for (auto&& item : collection)
                _array.emplace_back(std::forward<decltype(item)>(item));
            _size = detail::CheckedLength(_array.size());
        } else {
            _array.resize(DefaultCapacity);
            for (auto&& item : collection)
                Push(T(std::forward<decltype(item)>(item)));
        }
    }

    // A moved-from stack is empty and usable: its count goes with its storage.
    GStack(GStack&& other) noexcept : _array(std::exchange(other._array, {})), _size(std::exchange(other._size, 0)) {}
    GStack& operator=(GStack&& other) noexcept {
        if (this != &other) {
            _array = std::exchange(other._array, {});
            _size = std::exchange(other._size, 0);
        }
        return *this;
    }
    GStack(const GStack&) = delete;
    GStack& operator=(const GStack&) = delete;

    int32_t Count() const noexcept { return _size; }

    void Push(const T& item) { Push(T(item)); }
    void Push(T&& item) {
        if (static_cast<size_t>(_size) == _array.size()) [[unlikely]]
            Grow();
        _array[static_cast<size_t>(_size)] = std::move(item);
        ++_size;
    }

    // Removes and returns the top item; the stack keeps no reference to it.
    T Pop() {
        if (_size == 0) ThrowHelper::ThrowInvalidOperationException(ExceptionResource::InvalidOperation_EmptyStack);
        --_size;
        T item = std::move(_array[static_cast<size_t>(_size)]);
        _array[static_cast<size_t>(_size)] = T{};
        return item;
    }

    T Peek() const {
        if (_size == 0) ThrowHelper::ThrowInvalidOperationException(ExceptionResource::InvalidOperation_EmptyStack);
        return _array[static_cast<size_t>(_size - 1)];
    }

    // False and T{} on an empty stack.
    bool TryPop(T& item) {
        if (_size <= 0) {
            item = T{};
            return false;
        }
        item = Pop();
        return true;
    }

    // Linear search from the top down.
    bool Contains(const T& item) const requires std::equality_comparable<T> {
        for (int32_t i = _size - 1; i >= 0; --i) {
            if (_array[static_cast<size_t>(i)] == item) return true;
        }
        return false;
    }

    // Empties the stack; the capacity stays.
    void Clear() {
        detail::Graveyard<T> dead;
        dead.Take(_array, 0, static_cast<size_t>(_size));
        _size = 0;
    }

    // Top first.
    std::vector<T> ToArray() const {
        std::vector<T> result;
        result.reserve(static_cast<size_t>(_size));
        for (int32_t i = _size - 1; i >= 0; --i)
            result.push_back(_array[static_cast<size_t>(i)]);
        return result;
    }

    // Top first into array from arrayIndex on.
    void CopyTo(std::span<T> array, int32_t arrayIndex) const {
        if (arrayIndex < 0 || static_cast<size_t>(arrayIndex) > array.size()) {
            ThrowHelper::ThrowArgumentOutOfRangeException(ExceptionArgument::arrayIndex,
                                                          ExceptionResource::ArgumentOutOfRange_NeedNonNegNum);
        }
        if (array.size() - static_cast<size_t>(arrayIndex) < static_cast<size_t>(_size)) {
            ThrowHelper::ThrowArgumentException(ExceptionResource::Argument_InvalidOffLen);
        }
        for (int32_t i = 0; i < _size; ++i) {
            array[static_cast<size_t>(arrayIndex + i)] = _array[static_cast<size_t>(_size - 1 - i)];
        }
    }

    // Shrinks the storage to Count when Count is below 90 % of the capacity, truncated.
    void TrimExcess() {
        auto threshold = static_cast<int32_t>(static_cast<double>(_array.size()) * 0.9);
        if (_size < threshold) {
            std::vector<T> trimmed(std::make_move_iterator(_array.begin()),
                                   std::make_move_iterator(_array.begin() + _size));
            _array.swap(trimmed);
        }
    }

    Enumerator GetEnumerator() const { return Enumerator(this); }
    WalkerIterator<Enumerator> begin() const { return WalkerIterator<Enumerator>(GetEnumerator()); }
    WalkerSentinel end() const { return {}; }

    // Made on first request; the stack itself never locks it.
    std::recursive_mutex& SyncRoot() const { return _syncRoot.Get(); }
    bool IsSynchronized() const noexcept { return false; }

    // Walks from the top down. It reads the stack's size once, at the first MoveNext, and the current storage at
    // every step: positions emptied meanwhile yield T{}, and a position beyond storage that TrimExcess shrank
    // raises IndexOutOfRangeException.
    class Enumerator {
    public:
        Enumerator() = default;

        bool MoveNext() {
            if (_index == -1) return false;
            if (_index == -2) {
                _index = _stack->_size - 1;
                if (_index < 0) {
                    _index = -1;
                    return false;
                }
                currentElement = _stack->At(_index);
                return true;
            }
            if (--_index < 0) {
                currentElement = T{};
                return false;
            }
            currentElement = _stack->At(_index);
            return true;
        }

        // T{} before the first MoveNext and after the walk ran out, without any test of the state.
        const T& Current() const noexcept { return currentElement; }

        void Reset() {
            _index = -2;
            currentElement = T{};
        }

        // Ends the walk; Current() keeps its value.
        void Dispose() noexcept { _index = -1; }

    private:
        friend class GStack;
        explicit Enumerator(const GStack* stack) : _stack(stack) {}

        const GStack* _stack = nullptr;
        int32_t _index = -2;  // -2 not started, -1 ended, else the position of Current()
        T currentElement{};
    };

private:
    static constexpr size_t DefaultCapacity = 4;

    // Doubles the capacity (or reserves DefaultCapacity), out of the common path of Push.
    [[gnu::noinline]] void Grow() {
        size_t length = _array.empty() ? DefaultCapacity : 2 * static_cast<size_t>(_size);
        std::vector<T> grown(length);
        std::move(_array.begin(), _array.begin() + _size, grown.begin());
        _array.swap(grown);
    }

    const T& At(int32_t index) const {
        if (index < 0 || static_cast<size_t>(index) >= _array.size()) {
            throw IndexOutOfRangeException("Index was outside the bounds of the array.");
        }
        return _array[static_cast<size_t>(index)];
    }

    std::vector<T> _array;  // size() is the capacity; positions from _size on hold T{}
    int32_t _size = 0;
    detail::SyncRootCell _syncRoot;
};

}  // namespace Net::System
