// BufferPool on a test-owned pool: size classes, reuse, the idle check (called directly, no timing), the leak path.

#include "buffers/buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "buffers/array_segment.h"
#include "containers/exception.h"
#include "runtime/logging/n_debug.h"
#include "runtime/threading/thread_manager.h"

namespace {

using namespace Net;
using namespace Net::System;
using Net::Event::NDebug;

constexpr const char* kLeakText = "片段内存泄漏!请检查代码正确Push内存池!";

std::int32_t LinearClassOf(std::int32_t size) {
    for (std::int32_t c = 0; c < SegmentPool::ClassCount; ++c)
        if (SegmentPool::TABLE[std::size_t(c)] >= size) return c;
    return -1;
}

// Error lines logged while it lives.
class ErrorSink {
public:
    ErrorSink() {
        handler_ = NDebug::LogErrorHandle().Add([this](const std::string& line) {
            std::lock_guard g(m_);
            lines_.push_back(line);
        });
    }
    ~ErrorSink() { NDebug::LogErrorHandle().Remove(handler_); }
    std::vector<std::string> Lines() {
        std::lock_guard g(m_);
        return lines_;
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
    Net::Event::HandlerList<const std::string&>::Handler handler_;
};

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Waits until `ready` holds; false after 10 s (the test then fails instead of hanging).
template <class Ready>
bool WaitFor(Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready())
        if (std::chrono::steady_clock::now() > until) return false;
    return true;
}

TEST(BufferPool, ClassTable) {
    EXPECT_EQ(SegmentPool::TABLE.front(), 256);
    EXPECT_EQ(SegmentPool::TABLE.back(), 1 << 30);
    for (std::size_t c = 1; c < SegmentPool::TABLE.size(); ++c) {
        const std::int64_t lo = SegmentPool::TABLE[c - 1], hi = SegmentPool::TABLE[c];
        // Powers of two up to 65536, then one class of 1.5 times the lower power between two powers.
        if (lo < 65536)
            EXPECT_EQ(hi, 2 * lo);
        else
            EXPECT_TRUE(hi * 2 == lo * 3 || hi * 3 == lo * 4) << lo << " " << hi;
    }
    // The O(1) class index against the scan, at every boundary.
    std::vector<std::int32_t> sizes = {INT_MIN, -5, 0, 1, 255, 256, 257, INT_MAX, (1 << 30) + 1};
    for (std::int32_t t : SegmentPool::TABLE)
        sizes.insert(sizes.end(), {t - 1, t, t + 1});
    for (std::int32_t size : sizes) {
        EXPECT_EQ(SegmentPool::ClassOf(size), LinearClassOf(size)) << size;
        const std::int32_t exact = SegmentPool::ExactClassOf(size);
        const std::int32_t c = LinearClassOf(size);
        EXPECT_EQ(exact, c >= 0 && SegmentPool::TABLE[std::size_t(c)] == size ? c : -1) << size;
    }
}

TEST(BufferPool, TakeServesTheSmallestClassThatHolds) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {0, 256}, {-5, 256}, {256, 256}, {257, 512}, {65536, 65536}, {65537, 98304}, {98305, 131072}};
    for (auto [size, length] : cases) {
        SegmentPool pool;
        SegmentRef s = pool.Take(size);
        EXPECT_EQ(s->Length, length) << size;
        EXPECT_EQ(s->Buffer.Length(), length);
        EXPECT_EQ(s->Offset, 0);
        EXPECT_EQ(s->Count, 0);
        EXPECT_EQ(s->Position, 0);
        EXPECT_TRUE(s->IsRecovery);
        EXPECT_FALSE(s->IsDespose);
        EXPECT_EQ(s->ReferenceCount, 1);
        EXPECT_EQ(s->Buffer[length - 1], 0);  // new buffers are zero-filled
        s->Dispose();
    }
}

TEST(BufferPool, LargeSizesAreExactAndNeverPooled) {
    SegmentPool pool;
    SegmentRef small = pool.Take(10);
    small->Dispose();
    {
        SegmentRef s = pool.Take(1 << 30);
        EXPECT_EQ(s->Length, 1 << 30);
        s->Dispose();
        EXPECT_EQ(pool.IdleCount(36), 1);
        s->Close();  // release the gigabyte now
    }
    SegmentRef big = pool.Take((1 << 30) + 1);
    EXPECT_EQ(big->Length, (1 << 30) + 1);
    EXPECT_NE(big.get(), small.get());
    EXPECT_EQ(pool.IdleCount(0), 1);  // the idle 256-byte segment was not touched
    big->Dispose();                   // dropped: no class has that length
    EXPECT_TRUE(big->IsDespose);
    for (std::int32_t c = 0; c < SegmentPool::ClassCount; ++c)
        EXPECT_EQ(pool.IdleCount(c), (c == 0 || c == 36) ? 1 : 0);
}

TEST(BufferPool, TakePushTakeReturnsTheSameSegment) {
    SegmentPool pool;
    SegmentRef a = pool.Take(1000);
    Segment* first = a.get();
    a->Write(std::string("left behind"));
    a->Offset = 3;
    a->Count = 9;
    a->Dispose();
    EXPECT_TRUE(a->IsDespose);
    a->Dispose();  // twice: stored once
    EXPECT_EQ(pool.IdleCount(2), 1);

    SegmentRef b = pool.Take(600);
    EXPECT_EQ(b.get(), first);
    EXPECT_EQ(b->Offset, 0);
    EXPECT_EQ(b->Count, 0);
    EXPECT_EQ(b->Position, 0);
    EXPECT_EQ(b->ReferenceCount, 2);
    EXPECT_EQ(b->ReadString(), "left behind");  // the bytes are not cleared
    EXPECT_EQ(pool.IdleCount(2), 0);
    b->Dispose();
}

// One thread gets its segments back last in, first out, also once its stack had to grow past its reserve, and the
// handles it drops after each give-back leave the stack's entries intact.
TEST(BufferPool, OneThreadTakesBackLastInFirstOut) {
    SegmentPool pool;
    for (const int n : {1, 3, 16, 17, 40}) {
        std::vector<SegmentRef> taken;
        std::vector<const Segment*> order;
        for (int i = 0; i < n; ++i) {
            taken.push_back(pool.Take(512));
            order.push_back(taken.back().get());
        }
        for (auto& s : taken)
            s->Dispose();
        taken.clear();  // every handle drops after its give-back
        EXPECT_EQ(pool.IdleCount(1), n);
        for (int i = n - 1; i >= 0; --i) {
            SegmentRef s = pool.Take(512);
            EXPECT_EQ(s.get(), order[std::size_t(i)]) << n << " " << i;
            taken.push_back(std::move(s));
        }
        EXPECT_EQ(pool.IdleCount(1), 0);
        for (auto it = taken.rbegin(); it != taken.rend(); ++it)
            (*it)->Dispose();  // back in the order they were first given back
    }
}

TEST(BufferPool, PushIgnoresWhatIsNotInUse) {
    SegmentPool pool;
    // A wrapper never enters the pool.
    SegmentRef wrapper = pool.NewSegment(Bytes::Allocate(256), 0, 256);
    EXPECT_FALSE(wrapper->IsRecovery);
    pool.Push(wrapper);
    wrapper->Dispose();
    EXPECT_EQ(pool.IdleCount(0), 0);
    // A poolable segment whose length is no class is given back but filed nowhere.
    SegmentRef odd = pool.NewSegment(Bytes::Allocate(1000), 0, 1000, true);
    pool.Push(odd);
    EXPECT_TRUE(odd->IsDespose);
    EXPECT_EQ(pool.IdleCount(2), 0);
    // A closed segment.
    SegmentRef closed = pool.Take(256);
    closed->Close();
    pool.Push(closed);
    EXPECT_EQ(pool.IdleCount(0), 0);
}

TEST(BufferPool, OneBufferNeverLiesInThePoolTwice) {
    SegmentPool pool;
    const Bytes shared = Bytes::Allocate(512);
    SegmentRef a = pool.NewSegment(shared, 0, 512, true);
    SegmentRef b = pool.NewSegment(shared, 0, 512, true);
    a->Dispose();
    b->Dispose();
    EXPECT_EQ(pool.IdleCount(1), 1);
    EXPECT_TRUE(b->IsDespose);
    // Once taken, the buffer may be given back again.
    SegmentRef t = pool.Take(512);
    EXPECT_EQ(t.get(), a.get());
    t->Dispose();
    EXPECT_EQ(pool.IdleCount(1), 1);
}

TEST(BufferPool, IdleCheckReleasesAfterAWholePeriodUnused) {
    SegmentPool pool;
    SegmentRef s = pool.Take(256);
    const SegmentRef keep = s;  // keeps the object alive after the pool discards it
    Segment* raw = keep.get();
    s->Dispose();
    s = pool.Take(256);
    s->Dispose();
    EXPECT_EQ(raw->ReferenceCount, 2);
    SegmentRef inUse = pool.Take(2048);
    s.reset();

    EXPECT_TRUE(pool.ReferenceCountCheck());
    EXPECT_EQ(raw->ReferenceCount, 0);
    EXPECT_FALSE(raw->Buffer.IsNull());
    EXPECT_EQ(inUse->ReferenceCount, 1);  // not visited while in use

    EXPECT_TRUE(pool.ReferenceCountCheck());
    EXPECT_TRUE(raw->Buffer.IsNull());  // closed, still in its stack
    EXPECT_FALSE(raw->IsRecovery);
    EXPECT_TRUE(raw->IsDespose);
    EXPECT_EQ(pool.IdleCount(0), 1);

    SegmentRef next = pool.Take(256);  // discards the closed one
    EXPECT_NE(next.get(), raw);
    EXPECT_FALSE(next->Buffer.IsNull());
    EXPECT_EQ(next->Length, 256);
    EXPECT_EQ(pool.IdleCount(0), 0);
    EXPECT_EQ(inUse->ReferenceCount, 1);
    next->Dispose();
    inUse->Dispose();
}

TEST(BufferPool, ASegmentPushedWithoutATakeIsClosedByTheFirstCheck) {
    SegmentPool pool;
    SegmentRef s = pool.NewSegment(Bytes::Allocate(4096), 0, 4096, true);
    s->Dispose();
    pool.ReferenceCountCheck();
    EXPECT_TRUE(s->Buffer.IsNull());
}

TEST(BufferPool, LeakedSegmentsAreReportedAndRecovered) {
    SegmentPool pool;
    ErrorSink sink;
    BufferPool::Log = true;
    std::uintptr_t leaked;
    {
        SegmentRef s = pool.Take(8192);
        s->Write(1u);
        leaked = reinterpret_cast<std::uintptr_t>(s.get());
    }
    BufferPool::Log = false;
    const auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(EndsWith(lines[0], kLeakText)) << lines[0];
    EXPECT_EQ(pool.IdleCount(5), 1);
    SegmentRef again = pool.Take(8192);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(again.get()), leaked);
    EXPECT_EQ(again->ReferenceCount, 2);

    // Without Log: recovered, not reported.
    again.reset();
    EXPECT_EQ(pool.IdleCount(5), 1);
    EXPECT_EQ(sink.Lines().size(), 1u);
}

// A second give-back of one take on another thread, before or after its taker's, files it once: the next take's
// give-back on yet another thread files it again, with no leak reported, and the two takes after that get two
// different buffers.
TEST(BufferPool, AGiveBackOnTwoThreadsFilesOnce) {
    for (const bool takerFirst : {true, false}) {
        SegmentPool pool;
        ErrorSink sink;
        BufferPool::Log = true;
        SegmentRef s = pool.Take(2048);
        const Segment* segment = s.get();
        {
            const SegmentRef copy = s;
            auto elsewhere = [&] { std::thread([&] { copy->Dispose(); }).join(); };
            if (takerFirst) {
                s->Dispose();
                elsewhere();
            } else {
                elsewhere();
                s->Dispose();
            }
        }
        s.reset();
        SegmentRef next = pool.Take(2048);
        ASSERT_EQ(next.get(), segment) << takerFirst;
        const SegmentRef look = next;
        std::thread([n = std::move(next)]() mutable { n->Dispose(); }).join();
        EXPECT_EQ(pool.IdleCount(3), 1) << takerFirst;
        EXPECT_TRUE(look.get()->IsDespose) << takerFirst;
        SegmentRef a = pool.Take(2048), b = pool.Take(2048);
        EXPECT_NE(a->Buffer.Data(), b->Buffer.Data()) << takerFirst;
        a->Dispose();
        b->Dispose();
        BufferPool::Log = false;
        EXPECT_TRUE(sink.Lines().empty()) << takerFirst;
    }
}

// Misuse: the taker and another thread give back one take at the same instant, and the taker takes again at once.
// The late give-back names the take it was for, so it never files the taker's new take: no two takers share a buffer.
TEST(BufferPool, AGiveBackRacingTheTakersNextTakeNeverSharesIt) {
    SegmentPool pool;
    std::atomic<int> go{0}, done{0};
    SegmentRef shared;
    constexpr int kRounds = 2000;
    int twice = 0;
    std::thread other([&] {
        for (int i = 1; i <= kRounds; ++i) {
            while (go.load(std::memory_order_acquire) != i) {
            }
            try {
                pool.Push(shared);
            } catch (const InvalidOperationException&) {
                // the taker had taken again already: a stale handle is refused
            }
            shared.reset();
            done.store(i, std::memory_order_release);
        }
    });
    for (int i = 1; i <= kRounds; ++i) {
        SegmentRef s = pool.Take(2048);
        shared = s;
        go.store(i, std::memory_order_release);
        pool.Push(s);
        SegmentRef t = pool.Take(2048);  // the taker's next take
        s.reset();
        while (done.load(std::memory_order_acquire) != i) {
        }
        pool.IdleCount(3);                // files what came home
        SegmentRef u = pool.Take(2048);   // another take while t is still in use
        if (u.get() == t.get()) ++twice;  // then t's handle is stale
        u->Dispose();
        if (t.IsCurrent()) t->Dispose();
    }
    other.join();
    EXPECT_EQ(twice, 0);
}

// Misuse: a second give-back of a take through a copy of its handle, by ToArray(true), while its taker gives it back
// and takes it again during the copy of the data. The give-back is for the take that was current when the call began,
// so the taker's new take is never filed and handed out again.
TEST(BufferPool, ALateToArrayGiveBackNeverFilesTheNextTake) {
    constexpr std::int32_t kSize = 4 << 20;  // a copy long enough for the taker's next take to fall within it
    int twice = 0;
    for (int round = 0; round < 30; ++round) {
        SegmentPool pool;  // this thread's stack holds only the segment under test
        SegmentRef a = pool.Take(kSize);
        a->Count = kSize;
        SegmentRef old = a;  // another thread's copy of the handle
        a->Dispose();
        a.reset();
        std::atomic<int> phase{0};
        std::thread other([&] {
            phase.store(1, std::memory_order_release);
            try {
                old->ToArray(true);
            } catch (const InvalidOperationException&) {
                // held up until the taker had taken again: the stale handle is refused before anything is done
            }
            old.reset();
            phase.store(2, std::memory_order_release);
        });
        while (phase.load(std::memory_order_acquire) < 1) {
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
        SegmentRef b = pool.Take(kSize);  // the taker's next take: the same segment
        while (phase.load(std::memory_order_acquire) != 2) {
        }
        other.join();
        SegmentRef c = pool.Take(kSize);  // files what came home, then takes
        if (c.get() == b.get()) ++twice;
        if (b.IsCurrent()) b->Dispose();
        if (c.IsCurrent()) c->Dispose();
    }
    EXPECT_EQ(twice, 0);
}

// ToArray(true) claims its take before it copies: while it copies, its taker's own give-back is ignored and no take
// hands the segment out; once the take was given back, ToArray(true) is refused before it reads anything, as the
// bytes may be another taker's by then. A wrapper has no take to give back and copies every time.
TEST(BufferPool, AToArrayGiveBackHoldsItsTakeWhileItCopies) {
    {
        SegmentPool pool;
        SegmentRef s = pool.Take(256);
        s->Write(7u);
        s->Dispose();
        EXPECT_THROW(s->ToArray(true), InvalidOperationException);
        EXPECT_EQ(pool.IdleCount(0), 1);
        SegmentRef wrapper = pool.NewSegment(Bytes::Allocate(3), 0, 3);
        EXPECT_EQ(wrapper->ToArray(true).Length(), 3);
        EXPECT_EQ(wrapper->ToArray(true).Length(), 3);
        EXPECT_EQ(pool.IdleCount(0), 1);
    }
    constexpr std::int32_t kSize = 4 << 20;  // a copy long enough for the taker's give-back to fall within it
    int twice = 0;
    for (int round = 0; round < 30; ++round) {
        SegmentPool pool;
        SegmentRef a = pool.Take(kSize);
        a->Count = kSize;
        const Segment* segment = a.get();
        SegmentRef old = a;  // another thread's copy of the handle
        std::atomic<int> phase{0};
        std::thread other([&] {
            phase.store(1, std::memory_order_release);
            try {
                EXPECT_EQ(old->ToArray(true).Length(), kSize);
            } catch (const InvalidOperationException&) {
                // the taker's own give-back came first
            }
            old.reset();
            phase.store(2, std::memory_order_release);
        });
        ASSERT_TRUE(WaitFor([&] { return phase.load(std::memory_order_acquire) >= 1; }));
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
        a->Dispose();  // ignored where the copy holds the take
        a.reset();
        SegmentRef b = pool.Take(kSize);
        other.join();
        // Filed once: by the taker (then b has it) or by the copy (then b is another one and it lies in the pool).
        EXPECT_EQ(pool.IdleCount(SegmentPool::ClassOf(kSize)), b.get() == segment ? 0 : 1);
        SegmentRef c = pool.Take(kSize);
        if (c.get() == b.get()) ++twice;
        b->Dispose();
        c->Dispose();
    }
    EXPECT_EQ(twice, 0);
}

// Misuse on threads that share a shard (every thread's own one is held by another live thread): a second give-back
// of a take, on another thread, races the taker's own give-back and its next take from that shard. The late
// give-back names the take it is for, so it never files the buffer again while its new taker holds it.
TEST(BufferPool, ASecondGiveBackRacingATakeFromASharedShardNeverFilesIt) {
    SegmentPool pool;
    // Threads that hold every shard of their own, so that the two below share.
    std::latch claimed(SegmentPool::ShardCount), release(1);
    std::vector<std::thread> holders;
    for (std::uint32_t i = 0; i < SegmentPool::ShardCount; ++i)
        holders.emplace_back([&] {
            pool.Take(256)->Dispose();
            claimed.count_down();
            release.wait();
        });
    claimed.wait();

    constexpr int kRounds = 4000;
    std::atomic<int> go{0}, done{0}, twice{0}, stuck{0};
    SegmentRef copy;  // the second giver's copy of the taker's handle
    std::thread second([&] {
        for (int i = 1; i <= kRounds; ++i) {
            if (!WaitFor([&] { return go.load(std::memory_order_acquire) == i; })) {
                stuck++;
                return;
            }
            try {
                pool.Push(copy);
            } catch (const InvalidOperationException&) {
                // the taker had taken again already: a stale handle is refused
            }
            copy.reset();
            done.store(i, std::memory_order_release);
        }
    });
    std::thread taker([&] {
        for (int i = 1; i <= kRounds; ++i) {
            SegmentRef s = pool.Take(2048);
            copy = s;
            go.store(i, std::memory_order_release);
            s->Dispose();
            SegmentRef t = pool.Take(2048);  // the taker's next take, most often the same segment
            s.reset();
            if (!WaitFor([&] { return done.load(std::memory_order_acquire) == i; })) {
                stuck++;
                return;
            }
            SegmentRef u = pool.Take(2048);  // another take while t is in use
            if (u.get() == t.get()) twice++;
            u->Dispose();
            if (t.IsCurrent()) t->Dispose();
        }
    });
    taker.join();
    second.join();
    release.count_down();
    for (auto& h : holders)
        h.join();
    EXPECT_EQ(stuck.load(), 0);
    EXPECT_EQ(twice.load(), 0);
}

TEST(BufferPool, ADroppedWrapperOfACallersArrayIsNotPooled) {
    SegmentPool pool;
    ErrorSink sink;
    BufferPool::Log = true;
    const Bytes mine = Bytes::Allocate(256);
    { SegmentRef s = pool.NewSegment(mine, 0, 256, true); }
    // A poolable segment of no class that is dropped is reported too.
    { SegmentRef odd = pool.NewSegment(Bytes::Allocate(300), 0, 300, true); }
    BufferPool::Log = false;
    EXPECT_EQ(sink.Lines().size(), 2u);
    EXPECT_EQ(pool.IdleCount(0), 0);
    SegmentRef t = pool.Take(256);
    EXPECT_NE(t->Buffer, mine);
    t->Dispose();
}

TEST(BufferPool, ArraySegmentMode) {
    SegmentPool pool;
    BufferPool::SegmentType = SegmentType::ArraySegment;
    SegmentRef box = pool.Take(256);
    BufferPool::SegmentType = SegmentType::Segment;
    EXPECT_TRUE(box->IsBoxedValue());
    box->Write(std::string("boxed"));
    const Bytes buffer = box->Buffer;

    // Giving the box back files a copy; the box keeps its state.
    box->Dispose();
    EXPECT_FALSE(box->IsDespose);
    EXPECT_EQ(box->Buffer, buffer);
    EXPECT_EQ(pool.IdleCount(0), 1);
    box->Dispose();  // the buffer already lies in the pool: not filed twice
    EXPECT_EQ(pool.IdleCount(0), 1);

    SegmentRef copy = pool.Take(100);
    EXPECT_TRUE(copy->IsBoxedValue());
    EXPECT_NE(copy.get(), box.get());
    EXPECT_EQ(copy->Buffer, buffer);
    EXPECT_EQ(copy->ReadString(), "boxed");
    // A box has no leak path: dropping it pools nothing.
    copy.reset();
    box.reset();
    EXPECT_EQ(pool.IdleCount(0), 0);

    // Push of a box works on the box itself.
    BufferPool::SegmentType = SegmentType::ArraySegment;
    SegmentRef b2 = pool.Take(256);
    BufferPool::SegmentType = SegmentType::Segment;
    pool.Push(b2);
    EXPECT_TRUE(b2->IsDespose);
    EXPECT_EQ(pool.Take(256).get(), b2.get());
}

TEST(BufferPool, FirstUseRegistersTheIdleCheck) {
    BufferPool::Take()->Dispose();
    std::shared_ptr<Net::Event::TimerEvent::Event> found;
    for (const auto& e : ThreadManager::Event().Events())
        if (e->name == "BufferPool") found = e;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->timeMax.load(), 5000u);
    EXPECT_TRUE(found->action->IsAsync);
    EXPECT_EQ(found->time.load(), ThreadManager::Event().Time() + 5000);
    EXPECT_EQ(BufferPool::Size.load(), 65536);
}

}  // namespace
