#pragma once
// Helpers on arrays, lists and sets, offered as extension operations. "Array" is Net::Array<T> (a
// shared handle: operations that replace the array assign the handle the caller passes), "list" Net::List<T>;
// std::vector<T> serves as either. Indexes outside the collection are the collections' own range errors.
//
// The helpers that work on scene objects, components, transforms and widgets (SetActives, SetActiveAll,
// SetEnableds, SetEnabledsAll, ClearObjects, ClearChildObjects, SetLayer, SetSprites, SetIsOn, SortTransforms,
// InvokeMethod, SetField, SetProperty) belong with the engine's scene objects.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/exception.h"
#include "runtime/reflection/collections.h"
#include "runtime/security/random_helper.h"

class ArrayExtend {
public:
    // The array is replaced by a new one, one longer, with `item` at the end.
    template <class T>
    static void Add(Net::Array<T>& self, T item) {
        const int32_t n = self.IsNull() ? 0 : self.Length();
        Net::Array<T> grown = Net::Array<T>::New(n + 1);
        for (int32_t i = 0; i < n; ++i)
            grown[i] = self[i];
        grown[n] = std::move(item);
        self = std::move(grown);
    }
    template <class T>
    static void Add(std::vector<T>& self, T item) {
        self.push_back(std::move(item));
    }

    // Removes the first item equal to `item` (the element type's default equality); nothing when absent.
    template <class T>
    static void Remove(Net::Array<T>& self, const T& item) {
        const int32_t i = IndexOf(self, item);
        if (i >= 0) RemoveAt(self, i);
    }
    template <class T>
    static void Remove(std::vector<T>& self, const T& item) {
        const int32_t i = IndexOf(self, item);
        if (i >= 0) RemoveAt(self, i);
    }

    // Moves the items after `index` one place toward the front inside the old array (its last slot keeps its
    // item), then replaces the array by a new one of the first length - 1 items. An index outside the array:
    // argument-out-of-range naming "index".
    template <class T>
    static void RemoveAt(Net::Array<T>& self, int32_t index) {
        const int32_t n = self.Length();
        CheckIndex(index, n);
        for (int32_t i = index; i + 1 < n; ++i)
            self[i] = self[i + 1];
        Net::Array<T> shrunk = Net::Array<T>::New(n - 1);
        for (int32_t i = 0; i < n - 1; ++i)
            shrunk[i] = self[i];
        self = std::move(shrunk);
    }
    template <class T>
    static void RemoveAt(std::vector<T>& self, int32_t index) {
        CheckIndex(index, static_cast<int32_t>(self.size()));
        self.erase(self.begin() + index);
    }

    // The first item for which `func` is true, else the default value.
    template <class C, class F>
    static auto Find(const C& self, F&& func) {
        std::remove_cvref_t<decltype(*std::begin(self))> found{};
        Find(self, std::forward<F>(func), found);
        return found;
    }
    // True and the first matching item, else false and the default value.
    template <class C, class F, class T>
    static bool Find(const C& self, F&& func, T& item) {
        for (const auto& x : self) {
            if (func(x)) {
                item = x;
                return true;
            }
        }
        item = T{};
        return false;
    }

    // Calls `action` with each item in order (a set in its enumeration order).
    template <class C, class F>
    requires std::invocable < F&, const std::remove_cvref_t<decltype(*std::begin(std::declval<const C&>()))>
    & > static void For(const C& self, F&& action) {
        for (const auto& x : self)
            action(x);
    }
    // Calls `action` with each position and its item.
    template <class T, class F>
    requires std::invocable<F&, int32_t, const T&>
    static void For(const Net::Array<T>& self, F&& action) {
        for (int32_t i = 0; i < self.Length(); ++i)
            action(i, self[i]);
    }
    // Calls `action` with each position from 0 (when it does not take an item).
    template <class T, class F>
    requires(std::invocable<F&, int32_t> && !std::invocable<F&, const T&>) static void For(const Net::Array<T>& self,
                                                                                           F&& action) {
        for (int32_t i = 0; i < self.Length(); ++i)
            action(i);
    }
    // The items from position `index` to the end.
    template <class T, class F>
    static void For(const Net::Array<T>& self, int32_t index, F&& action) {
        for (int32_t i = index; i < self.Length(); ++i)
            action(self[i]);
    }
    // The items from position `index` up to, not including, the end position `count`; nothing when index is not
    // below count.
    template <class T, class F>
    static void For(const Net::Array<T>& self, int32_t index, int32_t count, F&& action) {
        for (int32_t i = index; i < count; ++i)
            action(self[i]);
    }

    // The item at RandomHelper::Range(0, length); an empty array: index-out-of-range.
    template <class T>
    static T& Random(const Net::Array<T>& self) {
        return self[Net::Share::RandomHelper::Range(0, self.Length())];
    }

    // A new array of the set's members in enumeration order.
    template <class C>
    static auto ToArray(const C& set) {
        using T = std::remove_cvref_t<decltype(*std::begin(set))>;
        std::vector<T> items(std::begin(set), std::end(set));
        return Net::Array<T>::From(items);
    }
    // `count` bytes copied from position `index`. A range outside the array: argument-out-of-range.
    static Net::ByteArray ToArray(const Net::ByteArray& self, int32_t index, int32_t count);

private:
    template <class C, class T>
    static int32_t IndexOf(const C& self, const T& item) {
        int32_t i = 0;
        for (const auto& x : self) {
            if (Net::Reflection::detail::KeyEqual<T>()(x, item)) return i;
            ++i;
        }
        return -1;
    }
    static void CheckIndex(int32_t index, int32_t size) {
        if (index < 0 || index >= size) {
            throw Net::ArgumentOutOfRangeException(
                "Index was out of range. Must be non-negative and less than the "
                "size of the collection.",
                "index");
        }
    }
};
