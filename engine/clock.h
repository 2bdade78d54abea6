#pragma once
// The engine's time sources: the millisecond tick count that timers step on, and the wall clock that stamps log
// lines and names log files. Both read the operating system by default; a headless host switches the tick count
// to a virtual clock that only moves when the host steps a frame, and tests may pin the wall clock.
// Every function here is safe to call from any thread.

#include <chrono>
#include <cstdint>

namespace Engine {

class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using WallSource = WallTime (*)();

    // Milliseconds since an arbitrary start, as an unsigned 32-bit value that wraps after 49.7 days. Compare two
    // ticks by their difference, never directly.
    static uint32_t TickCount();
    // Wrap-safe: true once `tick` has reached `deadline` (both TickCount values less than 24.8 days apart).
    static constexpr bool Reached(uint32_t tick, uint32_t deadline) {
        return static_cast<int32_t>(tick - deadline) >= 0;
    }

    // Switches TickCount to a virtual clock that starts at startTick and advances only through AdvanceVirtual.
    static void UseVirtualTicks(uint32_t startTick);
    // Switches TickCount back to the operating system's monotonic clock.
    static void UseSystemTicks();
    static bool IsVirtual();
    // Moves the virtual clock on by the given nanoseconds; the tick count is the elapsed whole milliseconds.
    static void AdvanceVirtual(std::chrono::nanoseconds by);

    // The local wall clock ("now"), read through the installed source.
    static WallTime Now();
    // Installs a wall-clock source; nullptr restores the system clock.
    static void SetWallSource(WallSource source);
};

}  // namespace Engine
