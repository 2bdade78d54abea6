#pragma once
// ObjectPool<T>: a process-wide pool of idle objects of one type, last pushed first out. Objects are held by
// unique_ptr, so identity survives a round trip. The lock is recursive: onNew runs under it and may call back into
// the pool. Nothing releases idle objects over time; only Clear drops them.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "containers/g_stack.h"

namespace Net::System {

template <class T>
class ObjectPool {
public:
    // Pushes poolSize new objects (none for 0 or less).
    static void Init(std::int32_t poolSize) {
        State& s = Get();
        std::lock_guard guard(s.lock);
        for (std::int32_t i = 0; i < poolSize; ++i)
            s.STACK.Push(std::make_unique<T>());
    }

    // An idle object, or a new one.
    static std::unique_ptr<T> Take() {
        State& s = Get();
        std::lock_guard guard(s.lock);
        std::unique_ptr<T> obj;
        if (s.STACK.TryPop(obj)) return obj;
        return std::make_unique<T>();
    }

    // An idle object (onNew is not called), or a new one handed to onNew first, still under the lock.
    static std::unique_ptr<T> Take(const std::function<void(T&)>& onNew) {
        State& s = Get();
        std::lock_guard guard(s.lock);
        std::unique_ptr<T> obj;
        if (s.STACK.TryPop(obj)) return obj;
        obj = std::make_unique<T>();
        if (onNew) onNew(*obj);
        return obj;
    }

    // Gives an object back, with no check; an empty pointer is ignored.
    static void Push(std::unique_ptr<T> obj) {
        if (!obj) return;
        State& s = Get();
        std::lock_guard guard(s.lock);
        s.STACK.Push(std::move(obj));
    }

    // Forgets every idle object; the stack keeps its storage.
    static void Clear() {
        State& s = Get();
        std::lock_guard guard(s.lock);
        s.STACK.Clear();
    }

private:
    struct State {
        std::recursive_mutex lock;
        GStack<std::unique_ptr<T>> STACK;
    };
    static State& Get() {
        static State* const state = new State();
        return *state;
    }
};

}  // namespace Net::System
