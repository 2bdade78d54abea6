// Threads take segments, write their own pattern, verify it and give the segments back (or drop them) while idle
// checks run: no buffer may ever be held by two threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "buffers/array_pool.h"
#include "buffers/buffer_pool.h"
#include "buffers/object_pool.h"

namespace {

using namespace Net::System;

class Holders {
public:
    // False when another thread holds the buffer already.
    bool Acquire(const std::uint8_t* buffer) {
        std::lock_guard g(m_);
        return held_.insert(buffer).second;
    }
    void Release(const std::uint8_t* buffer) {
        std::lock_guard g(m_);
        held_.erase(buffer);
    }

private:
    std::mutex m_;
    std::set<const std::uint8_t*> held_;
};

TEST(BufferPoolConcurrency, NoBufferIsHeldTwice) {
    SegmentPool pool;
    Holders holders;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    const std::int32_t sizes[] = {1, 300, 1024, 5000, 65536};

    std::thread checker([&] {
        while (!stop.load()) {
            pool.ReferenceCountCheck();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                SegmentRef s = pool.Take(sizes[(i + t) % 5]);
                const std::uint8_t* buffer = s->Buffer.Data();
                if (!holders.Acquire(buffer)) failures++;
                const auto mark = std::uint8_t(t * 31 + i);
                const std::int32_t n = s->Length;
                for (std::int32_t k = 0; k < 64; ++k)
                    s->WriteByte(mark);
                s->Position = n - 8;
                s->WriteFixed(std::uint64_t(std::uint64_t(mark) * 0x0101010101010101ull));
                std::this_thread::yield();
                s->Position = 0;
                for (std::int32_t k = 0; k < 64; ++k)
                    if (s->ReadByte() != mark) failures++;
                s->Position = n - 8;
                if (s->ReadUInt64Fixed() != std::uint64_t(mark) * 0x0101010101010101ull) failures++;
                holders.Release(buffer);
                switch (i % 4) {
                    case 0:
                        s->Dispose();
                        break;
                    case 1:
                        s->ToArray(true);
                        break;
                    case 2:
                        pool.Push(s);
                        break;
                    default:
                        break;  // dropped: the leak path gives it back
                }
            }
        });
    }
    for (auto& w : workers)
        w.join();
    stop = true;
    checker.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(BufferPoolConcurrency, ArrayAndObjectPoolsFromManyThreads) {
    struct Item {
        int value = 0;
    };
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                auto v = ArrayPool<std::vector<std::int32_t>>::Take(100 + t);
                v[0] = t;
                std::this_thread::yield();
                if (v[0] != t) failures++;
                ArrayPool<std::vector<std::int32_t>>::Push(std::move(v));
                auto o = ObjectPool<Item>::Take([](Item& it) { it.value = -1; });
                o->value = t;
                std::this_thread::yield();
                if (o->value != t) failures++;
                ObjectPool<Item>::Push(std::move(o));
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
