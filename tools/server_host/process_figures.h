#pragma once
// The process's own CPU time and resident memory, for the per-second report.

#include <chrono>
#include <cstdint>

namespace Tools {

// User + system CPU time of the process so far (getrusage).
std::chrono::microseconds ProcessCpuTime();
// Resident memory in bytes (/proc/self/statm); 0 when it cannot be read.
std::uint64_t ResidentBytes();

// CPU use between calls, as percent of one core.
class CpuMeter {
public:
    CpuMeter();
    double Percent();

private:
    std::chrono::steady_clock::time_point wall_;
    std::chrono::microseconds cpu_;
};

}  // namespace Tools
