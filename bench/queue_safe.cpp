// QueueSafe against moodycamel's ConcurrentQueue (no tokens, no bulk operations) and a mutex-guarded deque:
// P producers into one consumer, items per second.

#include <benchmark/benchmark.h>
#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "containers/queue_safe.h"

namespace {

constexpr int64_t kItemsPerProducer = 200000;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

struct SafeQueue {
    Net::System::QueueSafe<uint64_t> q;
    void Push(uint64_t v) { q.Enqueue(v); }
    bool Pop(uint64_t& v) { return q.TryDequeue(v); }
};

struct MoodycamelQueue {
    moodycamel::ConcurrentQueue<uint64_t> q;
    void Push(uint64_t v) { q.enqueue(v); }
    bool Pop(uint64_t& v) { return q.try_dequeue(v); }
};

struct MutexQueue {
    std::mutex m;
    std::deque<uint64_t> q;
    void Push(uint64_t v) {
        std::lock_guard<std::mutex> lock(m);
        q.push_back(v);
    }
    bool Pop(uint64_t& v) {
        std::lock_guard<std::mutex> lock(m);
        if (q.empty()) return false;
        v = q.front();
        q.pop_front();
        return true;
    }
};

template <class Queue>
void ProducersToOneConsumer(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    const int64_t total = kItemsPerProducer * producers;
    for (auto _ : state) {
        Queue queue;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                while (!go.load(std::memory_order_acquire)) {
                }
                const uint64_t base = static_cast<uint64_t>(p) << 32;
                for (int64_t i = 0; i < kItemsPerProducer; ++i)
                    queue.Push(base + static_cast<uint64_t>(i));
            });
        }
        uint64_t sum = 0;
        go.store(true, std::memory_order_release);
        for (int64_t taken = 0; taken < total;) {
            uint64_t v;
            if (queue.Pop(v)) {
                sum += v;
                ++taken;
            } else {
                Pause();  // an empty poll backs off a little, for every queue alike
            }
        }
        for (auto& t : threads)
            t.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * total);
}

BENCHMARK(ProducersToOneConsumer<SafeQueue>)
    ->Name("QueueSafe")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ProducersToOneConsumer<MoodycamelQueue>)
    ->Name("moodycamel")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ProducersToOneConsumer<MutexQueue>)
    ->Name("MutexDeque")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
