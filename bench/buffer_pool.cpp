// BufferPool against plain new/delete of the same sizes: a take and give-back of the 64 KiB send segment and of a
// mix of sizes, uncontended and from 8 threads; a take on one thread given back on another (a receive thread
// handing frames to a processing thread); a miss (a class with nothing idle) against calloc/free; and how long the
// idle check holds a class lock while it walks 1000 idle segments.
//
// Names: BM_<what>/<impl>[/<size>]; impl is pool, newdelete, newdelete_zeroed or calloc.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "buffers/buffer_pool.h"

namespace {

// The framework always runs several threads, and the C library's allocator takes its locks only once a process has
// started a second thread; start one first, so that new/delete are measured as the framework meets them.
const bool multiThreaded = [] {
    std::thread([] {}).join();
    return true;
}();

using Net::System::BufferPool;
using Net::System::SegmentPool;
using Net::System::SegmentRef;

// Both sides write one byte into what they get, as a user would.
void BM_TakePushPool(benchmark::State& state) {
    const auto size = std::int32_t(state.range(0));
    for (auto _ : state) {
        SegmentRef s = BufferPool::Take(size);
        s->WriteByte(1);
        s->Dispose();
        benchmark::DoNotOptimize(s.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TakePushNewDelete(benchmark::State& state) {
    const auto size = std::size_t(state.range(0));
    for (auto _ : state) {
        auto* p = new std::uint8_t[size];
        p[0] = 1;
        benchmark::DoNotOptimize(p);
        delete[] p;
    }
    state.SetItemsProcessed(state.iterations());
}

// A fresh buffer of this framework is zero-filled (nothing of an earlier user may leak into an unwritten head);
// value-initialised new is what a segment per message would cost without the pool.
void BM_TakePushNewDeleteZeroed(benchmark::State& state) {
    const auto size = std::size_t(state.range(0));
    for (auto _ : state) {
        auto* p = new std::uint8_t[size]();
        p[0] = 1;
        benchmark::DoNotOptimize(p);
        delete[] p;
    }
    state.SetItemsProcessed(state.iterations());
}

// Sizes a server sees: small records, send batches, reassembled frames and file chunks.
constexpr std::int32_t kMixed[] = {300, 1024, 4096, 65536, 65536, 200000, 1 << 20, 65536};

void BM_MixedPool(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        SegmentRef s = BufferPool::Take(kMixed[i++ % std::size(kMixed)]);
        s->WriteByte(1);
        s->Dispose();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MixedNewDelete(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        auto* p = new std::uint8_t[std::size_t(kMixed[i++ % std::size(kMixed)])];
        p[0] = 1;
        benchmark::DoNotOptimize(p);
        delete[] p;
    }
    state.SetItemsProcessed(state.iterations());
}

// Two threads: the first takes (or news) and hands each buffer over through a small ring, the second gives it back
// (or deletes it). Both sides do the same work; the time is per buffer handed over.
template <class T>
struct HandOverRing {
    static constexpr std::uint64_t Size = 256;
    alignas(64) std::atomic<std::uint64_t> head{0};  // written by the consumer
    alignas(64) std::atomic<std::uint64_t> tail{0};  // written by the producer
    alignas(64) T slots[Size];
};

template <class T, class Make, class Drop>
void HandOver(benchmark::State& state, HandOverRing<T>& ring, Make make, Drop drop) {
    if (state.thread_index() == 0) {
        std::uint64_t tail = ring.tail.load(std::memory_order_relaxed);
        for (auto _ : state) {
            while (tail - ring.head.load(std::memory_order_acquire) == ring.Size)
                ;
            ring.slots[tail % ring.Size] = make();
            ring.tail.store(++tail, std::memory_order_release);
        }
    } else {
        std::uint64_t head = ring.head.load(std::memory_order_relaxed);
        for (auto _ : state) {
            while (ring.tail.load(std::memory_order_acquire) == head)
                ;
            drop(ring.slots[head % ring.Size]);
            ring.head.store(++head, std::memory_order_release);
        }
    }
    if (state.thread_index() == 0) state.SetItemsProcessed(state.iterations());
}

HandOverRing<SegmentRef> segmentRing;
HandOverRing<std::uint8_t*> pointerRing;

void BM_HandOverPool(benchmark::State& state) {
    const auto size = std::int32_t(state.range(0));
    HandOver(
        state, segmentRing,
        [size] {
            SegmentRef s = BufferPool::Take(size);
            s->WriteByte(1);
            return s;
        },
        [](SegmentRef& s) {
            s->Dispose();
            s.reset();
        });
}

void BM_HandOverNewDelete(benchmark::State& state) {
    const auto size = std::size_t(state.range(0));
    HandOver(
        state, pointerRing,
        [size] {
            auto* p = new std::uint8_t[size];
            p[0] = 1;
            benchmark::DoNotOptimize(p);
            return p;
        },
        [](std::uint8_t*& p) {
            delete[] p;
            p = nullptr;
        });
}

// A take from a class with nothing idle: a new zero-filled buffer and segment, dropped after use.
void BM_MissPool(benchmark::State& state) {
    SegmentPool pool;
    const auto size = std::int32_t(state.range(0));
    for (auto _ : state) {
        SegmentRef s = pool.Take(size);
        s->WriteByte(1);
        s->Close();  // so that dropping it frees it instead of filing it
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MissCalloc(benchmark::State& state) {
    const auto size = std::size_t(state.range(0));
    for (auto _ : state) {
        auto* p = static_cast<std::uint8_t*>(std::calloc(size, 1));
        p[0] = 1;
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

// One idle check over 1000 idle 256-byte segments: the time one class lock is held. After the first two checks
// the segments are closed; the walk and the reset of every count stay.
void BM_IdleCheckLockHold(benchmark::State& state) {
    SegmentPool pool;
    std::vector<SegmentRef> taken;
    for (int i = 0; i < 1000; ++i)
        taken.push_back(pool.Take(256));
    for (auto& s : taken)
        s->Dispose();
    taken.clear();
    for (auto _ : state)
        benchmark::DoNotOptimize(pool.ReferenceCountCheck());
    state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_TakePushPool)->Name("BM_TakePush/pool/65536")->Arg(65536);
BENCHMARK(BM_TakePushNewDelete)->Name("BM_TakePush/newdelete/65536")->Arg(65536);
BENCHMARK(BM_TakePushNewDeleteZeroed)->Name("BM_TakePush/newdelete_zeroed/65536")->Arg(65536);
BENCHMARK(BM_TakePushPool)->Name("BM_TakePush/pool/256")->Arg(256);
BENCHMARK(BM_TakePushNewDelete)->Name("BM_TakePush/newdelete/256")->Arg(256);
BENCHMARK(BM_TakePushPool)->Name("BM_TakePush8T/pool/65536")->Arg(65536)->Threads(8)->UseRealTime();
BENCHMARK(BM_TakePushNewDelete)->Name("BM_TakePush8T/newdelete/65536")->Arg(65536)->Threads(8)->UseRealTime();
BENCHMARK(BM_TakePushNewDeleteZeroed)
    ->Name("BM_TakePush8T/newdelete_zeroed/65536")
    ->Arg(65536)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_MixedPool)->Name("BM_Mixed/pool");
BENCHMARK(BM_MixedNewDelete)->Name("BM_Mixed/newdelete");
BENCHMARK(BM_MixedPool)->Name("BM_Mixed8T/pool")->Threads(8)->UseRealTime();
BENCHMARK(BM_MixedNewDelete)->Name("BM_Mixed8T/newdelete")->Threads(8)->UseRealTime();
BENCHMARK(BM_HandOverPool)->Name("BM_HandOver2T/pool/65536")->Arg(65536)->Threads(2)->UseRealTime();
BENCHMARK(BM_HandOverNewDelete)->Name("BM_HandOver2T/newdelete/65536")->Arg(65536)->Threads(2)->UseRealTime();
BENCHMARK(BM_HandOverPool)->Name("BM_HandOver2T/pool/256")->Arg(256)->Threads(2)->UseRealTime();
BENCHMARK(BM_HandOverNewDelete)->Name("BM_HandOver2T/newdelete/256")->Arg(256)->Threads(2)->UseRealTime();
BENCHMARK(BM_MissPool)->Name("BM_Miss/pool/65536")->Arg(65536);
BENCHMARK(BM_MissCalloc)->Name("BM_Miss/calloc/65536")->Arg(65536);
BENCHMARK(BM_IdleCheckLockHold)->Name("BM_IdleCheck/pool/1000");

}  // namespace

BENCHMARK_MAIN();
