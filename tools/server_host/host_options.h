#pragma once
// The options of tarn_server_host and its usage text.

#include <cstdint>
#include <span>
#include <string>

namespace Tools {

struct HostOptions {
    std::string transport = "tcp";
    std::int32_t port = 9543;    // 0: a free port, printed at start
    std::int32_t threads = 0;    // processing threads; 0: the processor count
    std::int32_t roomSize = 10;  // players per room
    std::int32_t duration = 0;   // seconds; 0: until SIGINT or SIGTERM
    bool help = false;
};

// Parses the arguments; UsageError on a bad one.
HostOptions ParseHostOptions(std::span<const std::string> args);
std::string HostUsage();

}  // namespace Tools
