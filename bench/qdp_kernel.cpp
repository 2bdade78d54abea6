// The reliable-datagram kernel against ENet's reliable channel, at 0, 5 and 20% datagram loss in each direction.
//
// Two workloads, the same for both:
//   bulk    1024 messages of 1024 bytes queued at once; goodput = message bytes / time until the last one arrives
//   stream  200 messages of 512 bytes, one every 10 ms; latency = arrival - send, per message
// QdpKernel runs as two kernels over the seeded link simulator on a virtual clock, ticked every millisecond (the
// network tick of the datagram transports) with no link delay; its figures are in virtual time, and the benchmark's
// own wall time is the CPU cost of simulating the run. ENet runs as two hosts over a real loopback UDP pair in this
// thread, serviced in a busy loop; its loss is applied at the sender, by interposing enet_socket_send (libenet is a
// shared library whose internal calls go through the PLT). Both use their defaults (the kernel: Normal flow control,
// RTO 1000 ms, MTU 1300, MTPS 1 MiB/s); the kernel's Quick mode is measured as well.
//
// Every repetition (--benchmark_repetitions) starts from the same state: a new pair, the same link and loss seeds.
// A run that does not finish is a figure, not an error: it reports complete=0 and the label "incomplete". (The
// library drops the counters of a run that reports an error, and aggregating the repetitions of a case whose first
// run had none crashes.) The run ends with a summary table, one row per repetition and, when there are several, one
// over all of them (bytes and seconds summed, latencies pooled), and the kernel/ENet ratios of those totals.

#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numeric>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "protocol/qdp_kernel.h"
#include "tests/protocol/support/link_simulator.h"
#include "tests/protocol/support/qdp_pair.h"

namespace {

using Net::Plugins::FlowControlMode;
using Net::Plugins::QdpKernel;
using Net::System::Bytes;
using Net::Testing::LinkProfile;
using Net::Testing::QdpPair;
using Net::Testing::SimRandom;

constexpr int kBulkMessages = 1024;
constexpr int kBulkSize = 1024;
constexpr int kStreamMessages = 200;
constexpr int kStreamSize = 512;
constexpr int kStreamIntervalMs = 10;
constexpr std::uint64_t kVirtualLimitMs = 3'600'000;
constexpr double kRealLimitS = 120;

struct Figures {
    double seconds = 0;       // until the last message arrived
    std::uint64_t bytes = 0;  // message bytes delivered
    std::vector<double> latencyMs;
    bool complete = false;
    const char* incomplete = "did not finish within the time limit";  // why, when not complete
};

// The figures of every repetition, by run name, in the order they ran.
std::map<std::string, std::vector<Figures>>& Results() {
    static std::map<std::string, std::vector<Figures>> results;
    return results;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t k = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[k];
}
double Mean(const std::vector<double>& v) {
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}
double GoodputKiBps(const Figures& f) {
    return f.seconds > 0 ? double(f.bytes) / 1024.0 / f.seconds : 0;
}

void Report(benchmark::State& state, const std::string& name, const Figures& f) {
    Results()[name].push_back(f);
    if (!f.complete) state.SetLabel(std::string("incomplete: ") + f.incomplete);
    state.counters["complete"] = f.complete ? 1 : 0;
    state.counters["goodput_KiBps"] = GoodputKiBps(f);
    state.counters["seconds"] = f.seconds;
    state.counters["lat_mean_ms"] = Mean(f.latencyMs);
    state.counters["lat_p50_ms"] = Percentile(f.latencyMs, 0.5);
    state.counters["lat_p99_ms"] = Percentile(f.latencyMs, 0.99);
}

std::vector<std::uint8_t> Payload(int size, int seed) {
    std::vector<std::uint8_t> m(static_cast<std::size_t>(size));
    for (int k = 0; k < size; ++k)
        m[std::size_t(k)] = std::uint8_t(k * 7 + seed);
    return m;
}

// ---- QdpKernel over the simulator ----------------------------------------------------------------------------------

void Configure(QdpPair& pair, FlowControlMode mode) {
    pair.a.kernel.FlowControl = mode;
    pair.b.kernel.FlowControl = mode;
}

Figures KernelBulk(double loss, FlowControlMode mode) {
    QdpPair pair(LinkProfile{loss, 0, 0, 0, 0, 0}, 20240601);
    Configure(pair, mode);
    for (int n = 0; n < kBulkMessages; ++n)
        pair.a.kernel.Send(Bytes::CopyOf(Payload(kBulkSize, n)));
    Figures f;
    f.complete = pair.RunUntil([&] { return pair.b.received.size() >= std::size_t(kBulkMessages); }, kVirtualLimitMs);
    f.seconds = double(pair.Now()) / 1000.0;
    f.bytes = pair.b.received.size() * std::uint64_t(kBulkSize);
    for (const std::uint64_t at : pair.b.receivedAt)
        f.latencyMs.push_back(double(at));
    return f;
}

Figures KernelStream(double loss, FlowControlMode mode) {
    QdpPair pair(LinkProfile{loss, 0, 0, 0, 0, 0}, 20240602);
    Configure(pair, mode);
    std::vector<std::uint64_t> sentAt;
    Figures f;
    for (std::uint64_t ms = 0; ms < kVirtualLimitMs; ++ms) {
        if (sentAt.size() < std::size_t(kStreamMessages) && pair.Now() % kStreamIntervalMs == 0) {
            pair.a.kernel.Send(Bytes::CopyOf(Payload(kStreamSize, int(sentAt.size()))));
            sentAt.push_back(pair.Now());
        }
        if (pair.b.received.size() >= std::size_t(kStreamMessages)) break;
        pair.Step();
    }
    f.complete = pair.b.received.size() >= std::size_t(kStreamMessages);
    f.seconds = double(pair.Now()) / 1000.0;
    f.bytes = pair.b.received.size() * std::uint64_t(kStreamSize);
    for (std::size_t k = 0; k < pair.b.receivedAt.size(); ++k)
        f.latencyMs.push_back(double(pair.b.receivedAt[k] - sentAt[k]));
    return f;
}

// CPU cost of the kernel itself: two kernels joined by in-memory queues, no loss, no pacing limits.
void BM_QdpKernelCpu(benchmark::State& state) {
    const int size = int(state.range(0));
    QdpKernel a, b;
    std::uint32_t now = 1;
    std::vector<std::vector<std::uint8_t>> toB, toA;
    for (QdpKernel* k : {&a, &b}) {
        k->FlowControl = FlowControlMode::Quick;
        k->MTPS = 1 << 30;
        k->RTO = 1 << 20;
        k->TickSource = [&] { return now; };
    }
    a.OnSender = [&](std::span<const std::uint8_t> d) { toB.emplace_back(d.begin(), d.end()); };
    b.OnSender = [&](std::span<const std::uint8_t> d) { toA.emplace_back(d.begin(), d.end()); };
    const Bytes message = Bytes::CopyOf(Payload(size, 1));
    std::int64_t delivered = 0;
    for (auto _ : state) {
        a.Send(message);
        Net::System::SegmentRef s;
        while (b.Receive(s) == 0) {
            ++now;
            a.Update();
            for (auto& d : std::exchange(toB, {}))
                b.Input(d);
            for (auto& d : std::exchange(toA, {}))
                a.Input(d);
        }
        delivered += s->Count;
        s->Dispose();
    }
    state.SetBytesProcessed(delivered);
}
BENCHMARK(BM_QdpKernelCpu)->Arg(64)->Arg(1024)->Arg(16 * 1024)->Arg(256 * 1024);

// ---- ENet over loopback --------------------------------------------------------------------------------------------

struct EnetLoss {
    static constexpr std::uint64_t kSeed = 20240603;
    double loss = 0;
    SimRandom random{kSeed};
    std::uint64_t calls = 0;  // over the whole program, for the summary
    std::uint64_t dropped = 0;

    // Each measured run drops from the same sequence; the handshake before it draws nothing (no loss yet).
    void Start(double p) {
        loss = p;
        random = SimRandom(kSeed);
    }
};
EnetLoss& Loss() {
    static EnetLoss loss;
    return loss;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class EnetPair {
public:
    EnetPair() {
        static const bool initialized = enet_initialize() == 0;
        if (!initialized) return;
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = 0;
        server_ = enet_host_create(&address, 1, 1, 0, 0);
        client_ = enet_host_create(nullptr, 1, 1, 0, 0);
        if (!server_ || !client_) return;
        enet_socket_get_address(server_->socket, &address);
        enet_address_set_host_ip(&address, "127.0.0.1");
        peer_ = enet_host_connect(client_, &address, 1, 0);
        const auto start = std::chrono::steady_clock::now();
        bool clientUp = false, serverUp = false;
        while (!(clientUp && serverUp) && Seconds(start) < 5) {
            ENetEvent event;
            while (enet_host_service(client_, &event, 1) > 0)
                clientUp |= event.type == ENET_EVENT_TYPE_CONNECT;
            while (enet_host_service(server_, &event, 1) > 0)
                serverUp |= event.type == ENET_EVENT_TYPE_CONNECT;
        }
        connected_ = clientUp && serverUp;
    }
    ~EnetPair() {
        Loss().loss = 0;
        if (client_) enet_host_destroy(client_);
        if (server_) enet_host_destroy(server_);
    }
    EnetPair(const EnetPair&) = delete;
    EnetPair& operator=(const EnetPair&) = delete;

    bool Connected() const { return connected_; }
    void Send(const std::vector<std::uint8_t>& m) {
        enet_peer_send(peer_, 0, enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE));
    }
    // Services both hosts once; onReceive(size) for each message that reaches the server.
    template <class F>
    void Pump(F&& onReceive) {
        ENetEvent event;
        while (enet_host_service(client_, &event, 0) > 0)
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        while (enet_host_service(server_, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                onReceive(event.packet->dataLength);
                enet_packet_destroy(event.packet);
            }
        }
    }

private:
    ENetHost* server_ = nullptr;
    ENetHost* client_ = nullptr;
    ENetPeer* peer_ = nullptr;
    bool connected_ = false;
};

Figures EnetBulk(double loss) {
    Figures f;
    EnetPair pair;
    if (!pair.Connected()) {
        f.incomplete = "no ENet connection over loopback";
        return f;
    }
    Loss().Start(loss);
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kBulkMessages; ++n)
        pair.Send(Payload(kBulkSize, n));
    int received = 0;
    while (received < kBulkMessages && Seconds(start) < kRealLimitS)
        pair.Pump([&](std::size_t size) {
            ++received;
            f.bytes += size;
            f.latencyMs.push_back(Seconds(start) * 1000);
        });
    f.seconds = Seconds(start);
    f.complete = received == kBulkMessages;
    return f;
}

Figures EnetStream(double loss) {
    Figures f;
    EnetPair pair;
    if (!pair.Connected()) {
        f.incomplete = "no ENet connection over loopback";
        return f;
    }
    Loss().Start(loss);
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> sentAt;
    std::size_t received = 0;
    while (received < std::size_t(kStreamMessages) && Seconds(start) < kRealLimitS) {
        const double ms = Seconds(start) * 1000;
        if (sentAt.size() < std::size_t(kStreamMessages) && ms >= double(sentAt.size()) * kStreamIntervalMs) {
            pair.Send(Payload(kStreamSize, int(sentAt.size())));
            sentAt.push_back(ms);
        }
        pair.Pump([&](std::size_t size) {
            f.bytes += size;
            f.latencyMs.push_back(Seconds(start) * 1000 - sentAt[received]);
            ++received;
        });
    }
    f.seconds = Seconds(start);
    f.complete = received == std::size_t(kStreamMessages);
    return f;
}

// ---- registration --------------------------------------------------------------------------------------------------

const char* ModeName(FlowControlMode mode) {
    return mode == FlowControlMode::Quick ? "quick" : "normal";
}

void BM_KernelBulk(benchmark::State& state, FlowControlMode mode) {
    const double loss = double(state.range(0)) / 100;
    Figures f;
    for (auto _ : state)
        f = KernelBulk(loss, mode);
    Report(state, std::string("qdp-") + ModeName(mode) + " bulk " + std::to_string(state.range(0)) + "%", f);
}
void BM_KernelStream(benchmark::State& state, FlowControlMode mode) {
    const double loss = double(state.range(0)) / 100;
    Figures f;
    for (auto _ : state)
        f = KernelStream(loss, mode);
    Report(state, std::string("qdp-") + ModeName(mode) + " stream " + std::to_string(state.range(0)) + "%", f);
}
void BM_EnetBulk(benchmark::State& state) {
    Figures f;
    for (auto _ : state)
        f = EnetBulk(double(state.range(0)) / 100);
    Report(state, "enet bulk " + std::to_string(state.range(0)) + "%", f);
}
void BM_EnetStream(benchmark::State& state) {
    Figures f;
    for (auto _ : state)
        f = EnetStream(double(state.range(0)) / 100);
    Report(state, "enet stream " + std::to_string(state.range(0)) + "%", f);
}

#define LOSS_LEVELS ->Arg(0)->Arg(5)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK_CAPTURE(BM_KernelBulk, normal, FlowControlMode::Normal) LOSS_LEVELS;
BENCHMARK_CAPTURE(BM_KernelBulk, quick, FlowControlMode::Quick) LOSS_LEVELS;
BENCHMARK(BM_EnetBulk) LOSS_LEVELS;
BENCHMARK_CAPTURE(BM_KernelStream, normal, FlowControlMode::Normal) LOSS_LEVELS;
BENCHMARK_CAPTURE(BM_KernelStream, quick, FlowControlMode::Quick) LOSS_LEVELS;
BENCHMARK(BM_EnetStream) LOSS_LEVELS;
#undef LOSS_LEVELS

// All repetitions of one run as one: bytes and seconds summed, latencies pooled, complete when every one was.
Figures Total(const std::vector<Figures>& runs) {
    Figures total;
    total.complete = true;
    for (const Figures& f : runs) {
        total.seconds += f.seconds;
        total.bytes += f.bytes;
        total.latencyMs.insert(total.latencyMs.end(), f.latencyMs.begin(), f.latencyMs.end());
        total.complete = total.complete && f.complete;
    }
    return total;
}

void PrintRow(const std::string& name, const Figures& f) {
    std::printf("%-28s %14.1f %10.3f %12.2f %12.2f %12.2f%s\n", name.c_str(), GoodputKiBps(f), f.seconds,
                Mean(f.latencyMs), Percentile(f.latencyMs, 0.5), Percentile(f.latencyMs, 0.99),
                f.complete ? "" : "  (incomplete)");
}

void PrintSummary() {
    const auto& r = Results();
    if (r.empty()) return;
    std::printf("\n%-28s %14s %10s %12s %12s %12s\n", "run", "goodput KiB/s", "seconds", "lat mean ms", "lat p50 ms",
                "lat p99 ms");
    std::map<std::string, Figures> totals;
    for (const auto& [name, runs] : r) {
        totals[name] = Total(runs);
        if (runs.size() == 1) {
            PrintRow(name, runs.front());
            continue;
        }
        for (std::size_t k = 0; k < runs.size(); ++k)
            PrintRow(name + " #" + std::to_string(k + 1), runs[k]);
        PrintRow(name + " all", totals[name]);
    }
    std::printf("\n%-28s %16s %20s\n", "ratio qdp/enet", "bulk goodput", "stream mean latency");
    for (const char* mode : {"normal", "quick"})
        for (const char* loss : {"0%", "5%", "20%"}) {
            const std::string k = std::string("qdp-") + mode;
            const auto kb = totals.find(k + " bulk " + loss), eb = totals.find(std::string("enet bulk ") + loss);
            const auto ks = totals.find(k + " stream " + loss), es = totals.find(std::string("enet stream ") + loss);
            if (kb == totals.end() || eb == totals.end() || ks == totals.end() || es == totals.end()) continue;
            const double eg = GoodputKiBps(eb->second);
            std::printf("%-28s %16.4f %20.1f\n", (k + " " + loss).c_str(), eg > 0 ? GoodputKiBps(kb->second) / eg : 0.0,
                        Mean(ks->second.latencyMs) / std::max(Mean(es->second.latencyMs), 1e-6));
        }
    std::printf("enet datagrams sent %llu, dropped %llu\n", (unsigned long long)Loss().calls,
                (unsigned long long)Loss().dropped);
}

}  // namespace

// Loss at ENet's sender: a dropped datagram is reported as sent.
extern "C" int enet_socket_send(ENetSocket socket, const ENetAddress* address, const ENetBuffer* buffers,
                                std::size_t bufferCount) {
    EnetLoss& loss = Loss();
    ++loss.calls;
    std::size_t total = 0;
    for (std::size_t k = 0; k < bufferCount; ++k)
        total += buffers[k].dataLength;
    if (loss.random.Chance(loss.loss)) {
        ++loss.dropped;
        return int(total);
    }
    sockaddr_in sin{};
    msghdr msg{};
    if (address) {
        sin.sin_family = AF_INET;
        sin.sin_port = htons(address->port);
        sin.sin_addr.s_addr = address->host;
        msg.msg_name = &sin;
        msg.msg_namelen = sizeof sin;
    }
    // ENetBuffer is laid out as struct iovec on Unix.
    msg.msg_iov = reinterpret_cast<iovec*>(const_cast<ENetBuffer*>(buffers));
    msg.msg_iovlen = bufferCount;
    const ssize_t sent = sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (sent == -1) return errno == EWOULDBLOCK ? 0 : -1;
    return int(sent);
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    if (Loss().calls == 0 && Results().count("enet bulk 0%"))
        std::printf("warning: enet_socket_send was not interposed; the ENet runs had no loss\n");
    return 0;
}
