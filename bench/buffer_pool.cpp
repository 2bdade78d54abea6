// BufferPool against what a segment per message would cost without it: a zero-filled new[]() (a fresh framework
// buffer is zeroed, so that is what the pool saves) and a plain new[]/delete[] (the floor), side by side, for the
// 256-byte class, the 64 KiB send segment and a mix of sizes, from one thread and from 8; a miss (a class with
// nothing idle) against calloc/free; and how long the idle check holds a shard lock while it walks 1000 idle
// segments.
//
// Names: BM_<what>[8T]/<impl>[/<size>]; impl is pool, zeroed, newdelete or calloc. Compare ratios within one run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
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

enum class Impl { Pool, Zeroed, NewDelete };

// One take, one byte written (as a user would) and one give-back.
template <Impl I>
inline void TakeUsePush(std::int32_t size) {
    if constexpr (I == Impl::Pool) {
        SegmentRef s = BufferPool::Take(size);
        s->WriteByte(1);
        s->Dispose();
        benchmark::DoNotOptimize(s.get());
    } else {
        auto* p = I == Impl::Zeroed ? new std::uint8_t[std::size_t(size)]() : new std::uint8_t[std::size_t(size)];
        p[0] = 1;
        benchmark::DoNotOptimize(p);
        delete[] p;
    }
}

template <Impl I>
void BM_TakePush(benchmark::State& state) {
    const auto size = std::int32_t(state.range(0));
    for (auto _ : state)
        TakeUsePush<I>(size);
    state.SetItemsProcessed(state.iterations());
}

// Sizes a server sees: small records, send batches, reassembled frames and file chunks.
constexpr std::int32_t kMixed[] = {300, 1024, 4096, 65536, 65536, 200000, 1 << 20, 65536};

template <Impl I>
void BM_Mixed(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state)
        TakeUsePush<I>(kMixed[i++ % std::size(kMixed)]);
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

// One idle check over 1000 idle 256-byte segments in one shard: the time that shard's lock is held. After the first
// two checks the segments are closed; the walk and the reset of every count stay.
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

#define TARNWELL_SIZED(impl, name, size)                                      \
    BENCHMARK(BM_TakePush<Impl::impl>)->Name("BM_TakePush/" name)->Arg(size); \
    BENCHMARK(BM_TakePush<Impl::impl>)->Name("BM_TakePush8T/" name)->Arg(size)->Threads(8)->UseRealTime();

TARNWELL_SIZED(Pool, "pool", 256)
TARNWELL_SIZED(Zeroed, "zeroed", 256)
TARNWELL_SIZED(NewDelete, "newdelete", 256)
TARNWELL_SIZED(Pool, "pool", 65536)
TARNWELL_SIZED(Zeroed, "zeroed", 65536)
TARNWELL_SIZED(NewDelete, "newdelete", 65536)
BENCHMARK(BM_Mixed<Impl::Pool>)->Name("BM_Mixed/pool");
BENCHMARK(BM_Mixed<Impl::Zeroed>)->Name("BM_Mixed/zeroed");
BENCHMARK(BM_Mixed<Impl::NewDelete>)->Name("BM_Mixed/newdelete");
BENCHMARK(BM_Mixed<Impl::Pool>)->Name("BM_Mixed8T/pool")->Threads(8)->UseRealTime();
BENCHMARK(BM_Mixed<Impl::Zeroed>)->Name("BM_Mixed8T/zeroed")->Threads(8)->UseRealTime();
BENCHMARK(BM_Mixed<Impl::NewDelete>)->Name("BM_Mixed8T/newdelete")->Threads(8)->UseRealTime();
BENCHMARK(BM_MissPool)->Name("BM_Miss/pool")->Arg(65536);
BENCHMARK(BM_MissCalloc)->Name("BM_Miss/calloc")->Arg(65536);
BENCHMARK(BM_IdleCheckLockHold)->Name("BM_IdleCheck/pool/1000");

}  // namespace

BENCHMARK_MAIN();
