#pragma once
// The options of tarn_loadtest and its usage text.

#include <cstdint>
#include <span>
#include <string>

namespace Tools {

struct LoadTestOptions {
    std::int32_t clients = 100;
    std::string transport = "tcp";
    std::string host = "127.0.0.1";
    std::int32_t port = 9543;
    std::int32_t payload = 64;    // bytes per operation
    std::int32_t interval = 100;  // ms between a client's operations
    std::int32_t duration = 10;   // seconds
    bool json = false;            // per-second lines and summary as JSON lines
    std::int32_t maxConnectFailures = 0;
    std::int32_t maxP99 = 500;  // ms; 0: no p99 gate
    bool allowRemote = false;
    bool help = false;
};

// Parses the arguments; UsageError on a bad one.
LoadTestOptions ParseLoadTestOptions(std::span<const std::string> args);
std::string LoadTestUsage();

}  // namespace Tools
