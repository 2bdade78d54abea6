// BufferPool against plain new/delete of the same sizes: a take and give-back of the 64 KiB send segment and of a
// mix of sizes, uncontended and from 8 threads; a miss (a class with nothing idle) against calloc/free; and how
// long the idle check holds a class lock while it walks 1000 idle segments.
//
// Names: BM_<what>/<impl>[/<size>]; impl is pool, newdelete, newdelete_zeroed or calloc.

#include <benchmark/benchmark.h>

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
BENCHMARK(BM_MissPool)->Name("BM_Miss/pool/65536")->Arg(65536);
BENCHMARK(BM_MissCalloc)->Name("BM_Miss/calloc/65536")->Arg(65536);
BENCHMARK(BM_IdleCheckLockHold)->Name("BM_IdleCheck/pool/1000");

}  // namespace

BENCHMARK_MAIN();
