#pragma once
// ArrayPool<std::vector<E>>: a process-wide pool of vectors in 44 size classes of element counts: 2 to 128 by powers
// of two, then the 37 classes of BufferPool (256 to 2^30). Vectors are moved in and out, so one storage can never
// lie in the pool twice. Nothing releases idle vectors over time.

#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "buffers/buffer_pool.h"
#include "containers/g_stack.h"

namespace Net::System {

template <class T>
class ArrayPool;

template <class E>
class ArrayPool<std::vector<E>> {
public:
    static constexpr std::int32_t ClassCount = 44;
    static constexpr std::array<std::int32_t, ClassCount> TABLE = [] {
        std::array<std::int32_t, ClassCount> t{};
        for (std::size_t i = 0; i < 7; ++i)
            t[i] = std::int32_t(2) << i;
        for (std::size_t i = 0; i < SegmentPool::TABLE.size(); ++i)
            t[7 + i] = SegmentPool::TABLE[i];
        return t;
    }();

    // The class that serves `size` (sizes of 2 or less in class 0); -1 above the largest class.
    static constexpr std::int32_t ClassOf(std::int32_t size) noexcept {
        if (size <= 2) return 0;
        if (size <= 128) return std::bit_width(std::uint32_t(size - 1)) - 1;
        const std::int32_t c = SegmentPool::ClassOf(size);
        return c < 0 ? -1 : 7 + c;
    }

    // A vector of at least `size` elements: a pooled one of the class's length with the contents it had, or a new
    // value-initialised one of exactly the class's length (of exactly `size` above the largest class).
    static std::vector<E> Take(std::int32_t size) {
        const std::int32_t c = ClassOf(size);
        if (c < 0) return std::vector<E>(static_cast<std::size_t>(size));
        {
            State& s = Get();
            std::lock_guard guard(s.SyncRoot);
            std::vector<E> v;
            if (s.STACKS[std::size_t(c)].TryPop(v)) return v;
        }
        return std::vector<E>(static_cast<std::size_t>(TABLE[std::size_t(c)]));
    }

    // Files a vector in the class whose length equals its size(); a vector of any other size is dropped.
    static void Push(std::vector<E>&& array) {
        const std::int32_t c = array.size() > std::size_t(TABLE.back()) ? -1 : ClassOf(std::int32_t(array.size()));
        if (c < 0 || std::size_t(TABLE[std::size_t(c)]) != array.size()) return;
        State& s = Get();
        std::lock_guard guard(s.SyncRoot);
        s.STACKS[std::size_t(c)].Push(std::move(array));
    }

private:
    struct State {
        std::mutex SyncRoot;
        std::array<GStack<std::vector<E>>, ClassCount> STACKS;
    };
    // One set per element type, never destroyed.
    static State& Get() {
        static State* const state = new State();
        return *state;
    }
};

}  // namespace Net::System
