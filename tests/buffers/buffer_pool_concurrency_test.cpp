// Threads take segments, write their own pattern, verify it and give the segments back (or drop them) while idle
// checks run: no buffer may ever be held by two threads at once. Segments given back on other threads come home, a
// thread that ends leaves its segments within reach, and other parties race the owner of a shard.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "buffers/array_pool.h"
#include "buffers/buffer_pool.h"
#include "buffers/object_pool.h"
#include "runtime/threading/thread_manager.h"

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

// Segments taken on one thread and given back on another, as a receive thread hands frames to processing threads.
TEST(BufferPoolConcurrency, HandOverBetweenThreads) {
    SegmentPool pool;
    Holders holders;
    std::mutex m;
    std::vector<SegmentRef> handed;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, consumed{0};
    constexpr int kProducers = 4, kConsumers = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                SegmentRef s = pool.Take(i % 2 ? 512 : 4096);
                if (!holders.Acquire(s->Buffer.Data())) failures++;
                s->Write(std::uint32_t(p * kEach + i));
                std::lock_guard g(m);
                handed.push_back(std::move(s));  // the duty to give it back moves with the handle
            }
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            for (;;) {
                SegmentRef s;
                {
                    std::lock_guard g(m);
                    if (!handed.empty()) {
                        s = std::move(handed.back());
                        handed.pop_back();
                    }
                }
                if (!s) {
                    if (done.load() && consumed.load() == kProducers * kEach) return;
                    std::this_thread::yield();
                    continue;
                }
                s->Position = 0;
                if (s->ReadUInt32() >= std::uint32_t(kProducers * kEach)) failures++;
                holders.Release(s->Buffer.Data());
                s->Dispose();
                consumed++;
            }
        });
    }
    for (int p = 0; p < kProducers; ++p)
        threads[std::size_t(p)].join();
    done = true;
    for (std::size_t t = kProducers; t < threads.size(); ++t)
        threads[t].join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(consumed.load(), kProducers * kEach);
}

// A segment given back by another thread is found again by the thread that took it; a thread with nothing idle of its
// own reuses another thread's idle segment before it makes a new one.
TEST(BufferPoolConcurrency, ReuseAcrossThreads) {
    SegmentPool pool;
    SegmentRef a = pool.Take(256);
    Segment* first = a.get();
    std::thread([&] { a->Dispose(); }).join();
    SegmentRef again = pool.Take(256);
    EXPECT_EQ(again.get(), first);

    SegmentRef b = pool.Take(256);
    Segment* second = b.get();
    again->Dispose();
    b->Dispose();  // two idle in this thread's shard
    Segment* got = nullptr;
    std::thread([&] {
        SegmentRef s = pool.Take(256);
        got = s.get();
        s->Close();  // dropped, so that the shards stay as they are
    }).join();
    EXPECT_TRUE(got == first || got == second);
    EXPECT_EQ(pool.IdleCount(0), 1);
}

// The process-wide pool's idle check, driven by the shared timer's clock: it runs on the thread pool every 5000 ms
// of that clock, and an idle segment loses its buffer at the second run after its return.
TEST(BufferPoolConcurrency, IdleCheckOnTheSharedTimer) {
    SegmentRef s = BufferPool::Take(16 << 20);
    const SegmentRef keep = s;  // to look at it after the pool closed it
    Segment* raw = keep.get();
    s->Dispose();
    ASSERT_EQ(raw->ReferenceCount, 1);

    auto& timer = ThreadManager::Event();
    std::shared_ptr<Net::Event::TimerEvent::Event> check;
    for (const auto& e : timer.Events())
        if (e->name == "BufferPool") check = e;
    ASSERT_TRUE(check);
    auto runUntilDone = [&](std::uint32_t ms) {
        timer.UpdateEvent(ms);
        for (int i = 0; i < 5000000 && !check->action->IsCompleted.load(std::memory_order_acquire); ++i)
            std::this_thread::yield();
        ASSERT_TRUE(check->action->IsCompleted.load(std::memory_order_acquire));
    };

    const std::uint64_t due = check->time.load();
    ASSERT_GT(due, timer.Time());
    runUntilDone(std::uint32_t(due - timer.Time() - 1));  // 1 ms early: nothing runs
    EXPECT_EQ(raw->ReferenceCount, 1);
    runUntilDone(1);  // the first run resets the count
    EXPECT_EQ(raw->ReferenceCount, 0);
    EXPECT_FALSE(raw->Buffer.IsNull());
    runUntilDone(5000);  // the second closes the idle segment
    EXPECT_TRUE(raw->Buffer.IsNull());
    EXPECT_FALSE(raw->IsRecovery);
    // A take of that class now discards it and hands out a new one.
    SegmentRef fresh = BufferPool::Take(16 << 20);
    EXPECT_NE(fresh.get(), raw);
    fresh->Dispose();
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

// Segments given back on another thread come home: their taker gets every one of them back, none made anew; a second
// give-back of each on that thread is ignored, and one that thread drops without giving it back comes home too.
TEST(BufferPoolConcurrency, ReturnedSegmentsComeHome) {
    SegmentPool pool;
    constexpr int kN = 40;  // more than a shard reserves: its stack grows when they come home
    std::vector<SegmentRef> taken;
    std::set<const Segment*> mine;
    for (int i = 0; i < kN; ++i) {
        taken.push_back(pool.Take(1024));
        mine.insert(taken.back().get());
    }
    std::thread([&] {
        for (int i = 1; i < kN; ++i)
            taken[std::size_t(i)]->Dispose();
        for (int i = 1; i < kN; ++i)
            taken[std::size_t(i)]->Dispose();
        taken.clear();  // the handles drop on the giving thread, the first one without a give-back
    }).join();
    EXPECT_EQ(pool.IdleCount(2), kN);
    std::set<const Segment*> again;
    for (int i = 0; i < kN; ++i) {
        taken.push_back(pool.Take(1024));
        again.insert(taken.back().get());
        EXPECT_EQ(taken.back()->ReferenceCount, 2);
    }
    EXPECT_EQ(again, mine);
    EXPECT_EQ(pool.IdleCount(2), 0);
    for (auto& s : taken)
        s->Dispose();
}

// More threads at once than there are shards: those without one of their own share the shards in turn, and their
// segments still reach no two holders.
TEST(BufferPoolConcurrency, MoreThreadsThanShards) {
    SegmentPool pool;
    Holders holders;
    std::atomic<int> failures{0};
    constexpr int kThreads = int(SegmentPool::ShardCount) + 8;
    std::latch started(kThreads), finished(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            SegmentRef first = pool.Take(512);  // claims a shard, or finds none left
            started.arrive_and_wait();
            for (int i = 0; i < 300; ++i) {
                SegmentRef s = pool.Take(512);
                if (!holders.Acquire(s->Buffer.Data())) failures++;
                s->WriteByte(std::uint8_t(t));
                s->Position = 0;
                if (s->ReadByte() != std::uint8_t(t)) failures++;
                holders.Release(s->Buffer.Data());
                s->Dispose();
            }
            first->Dispose();
            finished.arrive_and_wait();  // no shard is freed before every thread is done
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

// A thread that ends leaves its idle segments, and one given back to it after its end, where others reach them:
// takes on another thread get all of them (its last one too), and the idle check closes them.
TEST(BufferPoolConcurrency, AnEndedThreadsSegmentsStayReachable) {
    for (const bool byCheck : {false, true}) {
        SegmentPool pool;
        std::vector<const Segment*> ids;
        std::vector<SegmentRef> keep;  // copies, to look at the segments after the pool closed them
        SegmentRef handed;
        std::thread([&] {
            std::vector<SegmentRef> own;
            for (int i = 0; i < 3; ++i) {
                own.push_back(pool.Take(2048));
                ids.push_back(own.back().get());
            }
            if (byCheck) keep = own;
            for (auto& s : own)
                s->Dispose();
            handed = pool.Take(2048);  // the last one given back
        }).join();
        handed->Dispose();  // home to the ended thread's shard
        handed.reset();
        if (!byCheck) {
            std::vector<SegmentRef> taken;
            for (int i = 0; i < 3; ++i) {
                taken.push_back(pool.Take(2048));
                EXPECT_TRUE(taken.back().get() == ids[0] || taken.back().get() == ids[1] ||
                            taken.back().get() == ids[2]);
            }
            EXPECT_EQ(pool.IdleCount(3), 0);
            for (auto& s : taken)
                s->Dispose();
        } else {
            pool.ReferenceCountCheck();
            pool.ReferenceCountCheck();
            for (const auto& s : keep)
                EXPECT_TRUE(s.get()->Buffer.IsNull());
            EXPECT_EQ(pool.IdleCount(3), 3);
        }
    }
}

// The owner of a shard takes and gives back without pause while other threads borrow from its shard, give its
// segments back to it, drop copies of its handles, count its stacks and run the idle check: no
// buffer is ever held by two threads at once and every pattern written survives.
TEST(BufferPoolConcurrency, RemotePartiesRaceTheOwner) {
    SegmentPool pool;
    Holders holders;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::mutex m;
    std::vector<SegmentRef> handed, copies;
    constexpr std::int32_t kSize = 4096;
    auto use = [&](Segment& s, std::uint8_t mark) {
        if (!holders.Acquire(s.Buffer.Data())) failures++;
        s.Position = 0;
        for (int k = 0; k < 16; ++k)
            s.WriteByte(mark);
        s.Position = kSize - 1;
        s.WriteByte(mark);
        s.Position = 0;
        for (int k = 0; k < 16; ++k)
            if (s.ReadByte() != mark) failures++;
        if (s[kSize - 1] != mark) failures++;
        holders.Release(s.Buffer.Data());
    };
    std::thread owner([&] {
        for (int i = 0; i < 2000; ++i) {
            SegmentRef a = pool.Take(kSize), b = pool.Take(kSize), c = pool.Take(kSize);
            use(*a, 1);
            use(*b, 2);
            use(*c, 3);
            SegmentRef copy = i % 3 == 0 ? b : SegmentRef();
            a->Dispose();  // two given back each round: spares that others may borrow
            b->Dispose();
            // A pause between a give-back and the drop of its handle, where a borrower may take the segment.
            if (i % 2) std::this_thread::yield();
            a.reset();
            b.reset();
            std::lock_guard g(m);
            handed.push_back(std::move(c));
            if (copy) copies.push_back(std::move(copy));  // a copy that another thread drops
        }
    });
    std::thread returner([&] {
        for (;;) {
            std::vector<SegmentRef> batch, dropped;
            {
                std::lock_guard g(m);
                batch.swap(handed);
                dropped.swap(copies);
            }
            if (batch.empty()) {
                if (stop.load()) return;
                std::this_thread::yield();
            }
            for (auto& s : batch) {
                use(*s, 4);
                s->Dispose();
            }
        }
    });
    std::thread borrower([&] {
        while (!stop.load()) {
            SegmentRef s = pool.Take(kSize);
            use(*s, 5);
            s->Close();  // not given back: this thread's shard stays empty, so it borrows again
        }
    });
    std::thread checker([&] {
        while (!stop.load()) {
            pool.ReferenceCountCheck();
            if (pool.IdleCount(3) < 0) failures++;
            std::this_thread::yield();
        }
    });
    owner.join();
    stop = true;
    returner.join();
    borrower.join();
    checker.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
