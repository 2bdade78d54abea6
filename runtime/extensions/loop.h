#pragma once
// Counted and per-item loops.

#include <cstdint>
#include <vector>

#include "runtime/reflection/collections.h"

class Loop final {
public:
    Loop() = default;

    // `index` with each number from 0 up to, not including, `count`.
    template <class F>
    static void For(int32_t count, F&& index) {
        for (int32_t i = 0; i < count; ++i)
            index(i);
    }
    // `obj` with each item, reading the count again before each step, so that items the callback adds are
    // visited and removals end the walk early.
    template <class T, class F>
    static void Foreach(const Net::List<T>& list, F&& obj) {
        for (int32_t i = 0; i < list.Count(); ++i)
            obj(list[i]);
    }
    template <class T, class F>
    static void Foreach(std::vector<T>& list, F&& obj) {
        for (size_t i = 0; i < list.size(); ++i)
            obj(list[i]);
    }
    template <class T, class F>
    static void Foreach(const Net::Array<T>& array, F&& obj) {
        for (int32_t i = 0; i < array.Length(); ++i)
            obj(array[i]);
    }
};
