/*
 * Reads the process's CPU time and resident memory from the system; CpuMeter turns two CPU
 * readings into a percentage over the wall time between them.
 */
#include "tools/server_host/process_figures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace Tools {

std::chrono::microseconds ProcessCpuTime() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return {};
    auto us = [](const timeval& t) { return std::int64_t(t.tv_sec) * 1000000 + std::int64_t(t.tv_usec); };
    return std::chrono::microseconds(us(usage.ru_utime) + us(usage.ru_stime));
}

std::uint64_t ResidentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    // The first two fields are total and resident size, both in pages: 2560 resident pages of 4096
    // bytes give 10 MiB.
    const int got = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    if (got != 2) return 0;
    const long page = sysconf(_SC_PAGESIZE);
    return std::uint64_t(resident) * std::uint64_t(page > 0 ? page : 4096);
}

CpuMeter::CpuMeter() : wall_(std::chrono::steady_clock::now()), cpu_(ProcessCpuTime()) {}

// Threads add up, so 1.5 s of CPU in 1 s of wall time gives 150.
double CpuMeter::Percent() {
    const auto wall = std::chrono::steady_clock::now();
    const auto cpu = ProcessCpuTime();
    const double wallUs = double(std::chrono::duration_cast<std::chrono::microseconds>(wall - wall_).count());
    const double cpuUs = double((cpu - cpu_).count());
    wall_ = wall;
    cpu_ = cpu;
    return wallUs > 0 ? cpuUs * 100.0 / wallUs : 0.0;
}

}  // namespace Tools
