// QueueSafe against moodycamel's ConcurrentQueue (no tokens, no bulk operations) and a mutex-guarded deque:
// P producers into one consumer, items per second.
//
// SharedCounterArray is no queue but the ceiling of QueueSafe's design: every producer reserves its slot with one
// atomic increment of a shared counter and stores the item there, the consumer reads the slots in order. It has
// no segments, no growth and no reclamation, and its slots are allocated and zeroed before the clock starts. With
// several producers, each item costs its producer two cache-line transfers that the increment's full fence keeps
// from overlapping (the counter's line and the slot's line); that, not the queue's own work, is what bounds
// QueueSafe at 4 and 8 producers. moodycamel keeps a sub-queue per producer, whose lines stay on its core.

#include <benchmark/benchmark.h>
#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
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

// An unbounded-array stand-in with QueueSafe's reservation: one shared counter, a stored flag per slot.
class SharedCounterArray {
public:
    explicit SharedCounterArray(int64_t capacity) : slots_(new Slot[static_cast<size_t>(capacity)]()) {}
    void Push(uint64_t v) {
        Slot& slot = slots_[reserved_.fetch_add(1)];
        slot.value = v;
        slot.stored.store(true, std::memory_order_release);
    }
    bool Pop(uint64_t& v) {
        Slot& slot = slots_[next_];
        if (!slot.stored.load(std::memory_order_acquire)) return false;
        v = slot.value;
        ++next_;
        return true;
    }

private:
    struct Slot {
        uint64_t value;
        std::atomic<bool> stored;
    };
    std::unique_ptr<Slot[]> slots_;
    alignas(64) std::atomic<int64_t> reserved_{0};
    alignas(64) int64_t next_ = 0;
};

template <class Queue>
std::unique_ptr<Queue> MakeQueue(int64_t total) {
    if constexpr (std::is_constructible_v<Queue, int64_t>) {
        return std::make_unique<Queue>(total);
    } else {
        (void)total;
        return std::make_unique<Queue>();
    }
}

template <class Queue>
void ProducersToOneConsumer(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    const int64_t total = kItemsPerProducer * producers;
    for (auto _ : state) {
        // Making and freeing a queue stay outside the clock: the array stand-in's are the costly ones.
        state.PauseTiming();
        std::unique_ptr<Queue> made = MakeQueue<Queue>(total);
        Queue& queue = *made;
        state.ResumeTiming();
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
        state.PauseTiming();
        made.reset();
        state.ResumeTiming();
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
BENCHMARK(ProducersToOneConsumer<SharedCounterArray>)
    ->Name("SharedCounterArray")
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
