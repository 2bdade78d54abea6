// tarn_server_host: a sample server host with rooms and a per-second report (see --help).

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "serialization/model/dataflow.h"
#include "tools/cli/cli.h"
#include "tools/server_host/host_options.h"
#include "tools/server_host/process_figures.h"
#include "tools/server_host/room_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Flushes every line, because stdout to a pipe or file is block buffered and the per-second lines
// would otherwise arrive late and in bursts.
void PrintLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs one server from start to close on the calling thread; the template lets both transports
// share the loop. Exceptions pass through to main, which turns them into ExitFailed.
template <class Server>
int Run(const Tools::HostOptions& o, Tools::StopSignals& signals) {
    Tools::ErrorLinesToStderr errors;
    Tools::RaiseDescriptorLimit();
    Server server(o.roomSize);
    // Without --threads the server keeps its own MaxThread, which the start line then prints.
    if (o.threads > 0) server.MaxThread = o.threads;
    std::mutex mutex;
    Net::Share::Dataflow last;
    // Set before Start so that no traffic report is missed. The handler only stores the newest
    // figures; the mutex keeps the loop from reading them half written.
    server.OnNetworkDataTraffic = [&](const Net::Share::Dataflow& flow) {
        std::lock_guard lock(mutex);
        last = flow;
    };
    server.Start(std::uint16_t(o.port));
    // The port is read back from the listening endpoint because with --port 0 the real number
    // exists only after Start.
    PrintLine(fmt::format("tarn_server_host: {} on port {} with {} threads, rooms of {}", o.transport,
                          server.Server->LocalEndpoint().port, server.MaxThread, server.RoomSize()));

    Tools::CpuMeter cpu;
    const auto start = Clock::now();
    // With duration 0 the end is the largest time point, so the minimum below always picks the
    // next second.
    const auto end = o.duration > 0 ? start + std::chrono::seconds(o.duration) : Clock::time_point::max();
    // One line a second until the duration or a signal.
    for (std::int64_t second = 1; !signals.Signalled(); ++second) {
        // Counted from the start, not from the last wake-up, so time spent printing does not add
        // up to drift.
        const auto next = start + std::chrono::seconds(second);
        if (signals.WaitUntil(std::min(next, end))) break;
        // The second that reaches the end prints no line: --duration 5 gives t=1 to t=4, then the
        // closing line.
        if (Clock::now() >= end) break;
        Net::Share::Dataflow flow;
        {
            // Copied under the lock and formatted outside it, so slow output does not hold up the
            // traffic handler.
            std::lock_guard lock(mutex);
            flow = last;
        }
        std::int32_t rooms = 0;
        for (const std::int32_t n : server.RoomOccupancy())
            if (n > 0) ++rooms;
        // Percent() restarts its interval on each call, so it may be called only once per line.
        PrintLine(fmt::format(
            "t={}s players={} held={} rooms={} cpu={:.1f}% rss={:.1f}MiB sent={} frames/{} B recv={} reads/{} B "
            "resolved={}",
            second, server.OnlinePlayers(), server.AllClients.Count(), rooms, cpu.Percent(),
            double(Tools::ResidentBytes()) / (1024.0 * 1024.0), flow.sendNumber, flow.sendCount, flow.receiveNumber,
            flow.receiveCount, flow.resolveNumber));
    }
    server.Close();
    PrintLine(fmt::format("tarn_server_host: closed after {:.1f}s{}",
                          std::chrono::duration<double>(Clock::now() - start).count(),
                          signals.Signalled() ? " (signal)" : ""));
    return Tools::ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Tools::StopSignals signals;  // first: every thread started later leaves the stop signals to main
    Tools::HostOptions options;
    try {
        options = Tools::ParseHostOptions(Tools::Arguments(argc, argv));
    } catch (const Tools::UsageError& e) {
        std::fprintf(stderr, "tarn_server_host: %s\n\n%s", e.what(), Tools::HostUsage().c_str());
        return Tools::ExitUsage;
    }
    if (options.help) {
        std::fputs(Tools::HostUsage().c_str(), stdout);
        return Tools::ExitOk;
    }
    try {
        return options.transport == "udp" ? Run<Tools::UdpRoomServer>(options, signals)
                                          : Run<Tools::RoomServer>(options, signals);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarn_server_host: %s\n", e.what());
        return Tools::ExitFailed;
    }
}
