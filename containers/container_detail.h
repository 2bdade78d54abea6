#pragma once
// Pieces shared by the containers: the lock policies of the Safe variants, the lazily made SyncRoot, and the
// removal helpers that keep an outgoing value's destructor out of the container's own operation.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <ranges>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/exception.h"

namespace Net::System {

// Lock policies: a container with NoLock takes no lock; one with SelfLock takes its own re-entrant lock in every
// member that touches its storage.
struct NoLock {
    static constexpr bool Enabled = false;
};
struct SelfLock {
    static constexpr bool Enabled = true;
};

namespace detail {

// The SyncRoot of a container: a re-entrant mutex made on first request; racing first requests agree on one
// mutex through a compare-exchange. Moves with its container.
class SyncRootCell {
public:
    SyncRootCell() = default;
    SyncRootCell(const SyncRootCell&) = delete;
    SyncRootCell& operator=(const SyncRootCell&) = delete;
    SyncRootCell(SyncRootCell&& other) noexcept : m_mutex(other.m_mutex.exchange(nullptr)) {}
    SyncRootCell& operator=(SyncRootCell&& other) noexcept {
        if (this != &other) delete m_mutex.exchange(other.m_mutex.exchange(nullptr));
        return *this;
    }
    ~SyncRootCell() { delete m_mutex.load(); }

    std::recursive_mutex& Get() const {
        std::recursive_mutex* mutex = m_mutex.load(std::memory_order_acquire);
        if (mutex != nullptr) return *mutex;
        auto* created = new std::recursive_mutex();
        if (m_mutex.compare_exchange_strong(mutex, created)) return *created;
        delete created;
        return *mutex;
    }

private:
    mutable std::atomic<std::recursive_mutex*> m_mutex{nullptr};
};

// Stands in for a lock guard where the policy takes no lock. (Its user-provided destructor keeps the compiler
// from reporting the guard variables as unused.)
struct NoGuard {
    ~NoGuard() {}
};

// The guard of a container member: a held lock on mutex() under SelfLock, nothing under NoLock (mutex() is then
// never called, so no SyncRoot is made).
template <class Lock, class MutexFn>
[[nodiscard]] auto LockFor(MutexFn&& mutex) {
    if constexpr (Lock::Enabled) {
        return std::unique_lock<std::recursive_mutex>(mutex());
    } else {
        (void)mutex;
        return NoGuard{};
    }
}

// Outgoing values of a removal. Resetting a position to T{} in place would run the old value's destructor inside
// the container's operation, where it could re-enter the container; instead the values move here, the container
// restores its invariants (and releases its lock), and the batch dies afterwards.
template <class T>
class Graveyard {
public:
    Graveyard() = default;
    Graveyard(const Graveyard&) = delete;
    Graveyard& operator=(const Graveyard&) = delete;

    // Moves items[first, last) out and leaves T{} behind.
    void Take(std::vector<T>& items, size_t first, size_t last) {
        if (first >= last) return;
        if constexpr (std::is_trivially_destructible_v<T>) {
            std::fill(items.begin() + static_cast<std::ptrdiff_t>(first),
                      items.begin() + static_cast<std::ptrdiff_t>(last), T{});
        } else {
            m_dead.reserve(m_dead.size() + (last - first));
            for (size_t i = first; i < last; ++i) {
                m_dead.push_back(std::move(items[i]));
                items[i] = T{};
            }
        }
    }

    void Take(T& slot) {
        if constexpr (std::is_trivially_destructible_v<T>) {
            slot = T{};
        } else {
            m_dead.push_back(std::move(slot));
            slot = T{};
        }
    }

private:
    std::vector<T> m_dead;
};

// A range whose length is known before it is walked (a "counted collection"): a sized range, or one of the
// framework's containers that count their items (they declare IsCountedCollection).
template <class R>
concept CountedRange = std::ranges::sized_range<R> || requires {
    requires std::remove_cvref_t<R>::IsCountedCollection;
};

inline int32_t CheckedLength(size_t n) {
    if (n > static_cast<size_t>(INT32_MAX)) throw OverflowException("Arithmetic operation resulted in an overflow.");
    return static_cast<int32_t>(n);
}

template <CountedRange R>
int32_t CountOf(R& collection) {
    if constexpr (std::ranges::sized_range<R>) {
        return CheckedLength(static_cast<size_t>(std::ranges::size(collection)));
    } else {
        return collection.Count();
    }
}

}  // namespace detail
}  // namespace Net::System
