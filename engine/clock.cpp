/*
 * Serves ticks from the monotonic clock or from a virtual nanosecond counter, chosen by a flag on
 * each call. Wall time is independent of that choice and comes through a replaceable function
 * pointer. The shared state is atomic, so no call takes a lock.
 */
#include "engine/clock.h"

#include <time.h>
#include <atomic>

namespace Engine {
namespace {

std::atomic<bool> virtualMode{false};
// The virtual clock, in nanoseconds; the tick count is its whole milliseconds, truncated to 32 bits.
std::atomic<uint64_t> virtualNanos{0};
std::atomic<Clock::WallSource> wallSource{nullptr};

uint64_t SystemMillis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

uint32_t Clock::TickCount() {
    if (virtualMode.load(std::memory_order_acquire)) {
        return static_cast<uint32_t>(virtualNanos.load(std::memory_order_acquire) / 1000000u);
    }
    return static_cast<uint32_t>(SystemMillis());
}

void Clock::UseVirtualTicks(uint32_t startTick) {
    // Stored before the flag, so a thread that sees virtual mode switched on also sees this start
    // value.
    virtualNanos.store(static_cast<uint64_t>(startTick) * 1000000u, std::memory_order_release);
    virtualMode.store(true, std::memory_order_release);
}

void Clock::UseSystemTicks() {
    virtualMode.store(false, std::memory_order_release);
}

bool Clock::IsVirtual() {
    return virtualMode.load(std::memory_order_acquire);
}

void Clock::AdvanceVirtual(std::chrono::nanoseconds by) {
    if (by.count() <= 0) return;
    // Counting nanoseconds keeps the fractions: from tick 0, two steps of 16666667 ns give ticks
    // 16 and 33.
    virtualNanos.fetch_add(static_cast<uint64_t>(by.count()), std::memory_order_acq_rel);
}

Clock::WallTime Clock::Now() {
    WallSource source = wallSource.load(std::memory_order_acquire);
    return source ? source() : std::chrono::system_clock::now();
}

void Clock::SetWallSource(WallSource source) {
    wallSource.store(source, std::memory_order_release);
}

}  // namespace Engine
