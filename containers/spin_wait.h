#pragma once
// Progressive spin wait for the lock-free code paths: a few rounds of busy spinning with the processor's pause
// hint, then yielding the processor, with an occasional 1 ms sleep so that a waiter never starves the thread it
// waits for. A wait never times out; the caller loops on its own condition and calls SpinOnce between tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace Net::System {

class SpinWait {
public:
    // Spins below this count are busy spins (on a machine with more than one processor).
    static constexpr int32_t YieldThreshold = 10;
    // From YieldThreshold on, every SleepEvery-th spin sleeps 1 ms instead of yielding.
    static constexpr int32_t SleepEvery = 20;

    SpinWait() noexcept = default;

    // Number of SpinOnce calls since construction or the last Reset.
    int32_t Count() const noexcept { return m_count; }

    // True when the next SpinOnce gives up the processor instead of busy spinning.
    bool NextSpinWillYield() const noexcept { return m_count >= YieldThreshold || SingleProcessor(); }

    void SpinOnce() noexcept {
        if (NextSpinWillYield()) {
            int32_t yields = m_count >= YieldThreshold ? m_count - YieldThreshold : m_count;
            if (yields % SleepEvery == SleepEvery - 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                std::this_thread::yield();
            }
        } else {
            // 2^count pause hints: 1, 2, 4, ... 512.
            int32_t rounds = 1 << m_count;
            for (int32_t i = 0; i < rounds; ++i)
                Pause();
        }
        // Saturate so that a very long wait keeps yielding and sleeping instead of wrapping to busy spins.
        if (m_count == INT32_MAX) {
            m_count = YieldThreshold;
        } else {
            ++m_count;
        }
    }

    void Reset() noexcept { m_count = 0; }

    // Spins until condition() holds.
    template <class Condition>
    static void SpinUntil(Condition&& condition) {
        SpinWait spinner;
        while (!condition())
            spinner.SpinOnce();
    }

private:
    static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        asm volatile("yield" ::: "memory");
#else
        std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
    }

    static bool SingleProcessor() noexcept {
        static const bool single = std::thread::hardware_concurrency() == 1;
        return single;
    }

    int32_t m_count = 0;
};

}  // namespace Net::System
