// One UdpClient to one UdpServer through a lossy loopback relay, beside ENet's reliable channel through the same
// relay with the same workloads, at 0, 5 and 20% datagram loss (each direction). Run by hand, not in CI:
//
//   scenario_datagram_loss [--bulk 1024] [--stream 300] [--rate 100] [--limit 20] [--losses 0,5,20] [--rto 100]
//                          [--sets default,game] [--server-threads 1]
//
// Workloads, the same for both (every message carries its sequence number and its send time):
//   bulk    N messages of 1 KiB queued at once through the sender's public API; goodput = message bytes / time from
//           the first send to the last arrival at the server
//   stream  M messages of 256 bytes at a fixed rate; latency = arrival at the server - send, per message: p50, p99
// The relay (TestSupport::LossyRelay, seeded, the same seed for both libraries at the same loss) drops the given
// share of datagrams and, at a loss p > 0, duplicates and reorders p / 5 of the forwarded ones. A run that is not
// done within --limit seconds (the stream: its sending time plus --limit) is reported as incomplete with what it
// delivered.
//
// Two settings sets, each through public settings only:
//   default  Tarnwell: Normal flow control, RTO 1000 ms, MTPS 1 MiB/s, MTU 1300; ENet: its defaults
//   game     Tarnwell: Quick flow control, RTO --rto ms (100), MTPS 8 MiB/s (both ends); ENet: ping interval
//            100 ms and a 1 s throttle interval on the sending peer (its round trip and window adapt faster)
// Both ends of both libraries run in this process: the Tarnwell client's network thread and the server's
// --server-threads processing threads (1 by default; each reads one datagram from the shared socket per pass), or
// one thread servicing each ENet host (each waits at most 1 ms on its socket). "os drops" counts the datagrams the
// operating system dropped for a full receive buffer at the server's and the relay's sockets: a loss the relay did not
// decide.

#include <enet/enet.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "bench/scenario_support.h"
#include "client/udp_client.h"
#include "server/udp_server.h"
#include "tests/support/lossy_relay.h"

namespace {

using namespace Scenario;
using TestSupport::LossyRelay;

constexpr int BulkSize = 1024;
constexpr int StreamSize = 256;
constexpr std::uint32_t RelaySeed = 20261228;

struct Workload {
    const char* name;
    int count;
    int size;
    std::int64_t intervalNs;  // 0: all queued at once
};

struct SettingsSet {
    const char* name;
    bool game;
    std::int32_t rto;      // the game set's RTO in ms
    std::int32_t threads;  // the server's processing threads
};

// The message head: sequence number (int32, -1 for a probe) and send time (int64 ns), both in host order.
std::vector<std::uint8_t> Message(int size, std::int32_t seq, std::int64_t sentNs) {
    std::vector<std::uint8_t> m(static_cast<std::size_t>(size));
    for (int k = 12; k < size; ++k)
        m[std::size_t(k)] = std::uint8_t(k * 7 + seq);
    std::memcpy(m.data(), &seq, 4);
    std::memcpy(m.data() + 4, &sentNs, 8);
    return m;
}

// What reached the server, by sequence number. Written by the receiving thread, read by the driver.
class Arrivals {
public:
    void Reset(int count) {
        std::lock_guard lock(mutex_);
        latencyNs_.assign(std::size_t(count), -1);
        received_ = 0;
        duplicates_ = 0;
        probes_ = 0;
        bytes_ = 0;
        lastNs_ = 0;
    }
    void Add(const std::uint8_t* data, std::size_t size) {
        const std::int64_t now = NowNs();
        if (size < 12) return;
        std::int32_t seq = 0;
        std::int64_t sent = 0;
        std::memcpy(&seq, data, 4);
        std::memcpy(&sent, data + 4, 8);
        std::lock_guard lock(mutex_);
        if (seq < 0) {
            ++probes_;
            return;
        }
        if (std::size_t(seq) >= latencyNs_.size()) return;
        if (latencyNs_[std::size_t(seq)] >= 0) {
            ++duplicates_;
            return;
        }
        latencyNs_[std::size_t(seq)] = now - sent;
        ++received_;
        bytes_ += size;
        lastNs_ = now;
    }
    int Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    int Probes() const {
        std::lock_guard lock(mutex_);
        return probes_;
    }
    struct Snapshot {
        int received = 0;
        int duplicates = 0;
        std::uint64_t bytes = 0;
        std::int64_t lastNs = 0;
        Histogram latency;
    };
    void Read(Snapshot& s) const {
        std::lock_guard lock(mutex_);
        s.received = received_;
        s.duplicates = duplicates_;
        s.bytes = bytes_;
        s.lastNs = lastNs_;
        for (const std::int64_t ns : latencyNs_)
            if (ns >= 0) s.latency.Add(ns);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::int64_t> latencyNs_;
    int received_ = 0;
    int duplicates_ = 0;
    int probes_ = 0;
    std::uint64_t bytes_ = 0;
    std::int64_t lastNs_ = 0;
};

struct Result {
    bool connected = false;
    bool complete = false;
    int expected = 0;
    int received = 0;
    int duplicates = 0;
    double seconds = 0;  // first send to last arrival
    double goodputKiBps = 0;
    double p50 = 0, p99 = 0;
    LossyRelay::Counts relay;
    std::uint64_t bufferDrops = 0;  // SocketDrops of the server's and the relay's sockets
};

// Waits until every message arrived or the deadline passed, then reads the figures.
Result Collect(const Arrivals& arrivals, const Workload& w, std::int64_t startNs, SteadyClock::time_point deadline,
               const std::function<void()>& step = {}) {
    while (arrivals.Received() < w.count && SteadyClock::now() < deadline) {
        if (step)
            step();
        else
            std::this_thread::sleep_for(1ms);
    }
    Arrivals::Snapshot s;
    arrivals.Read(s);
    Result r;
    r.connected = true;
    r.expected = w.count;
    r.received = s.received;
    r.duplicates = s.duplicates;
    r.complete = s.received == w.count;
    r.seconds = s.lastNs > startNs ? double(s.lastNs - startNs) / 1e9 : 0;
    r.goodputKiBps = r.seconds > 0 ? double(s.bytes) / 1024.0 / r.seconds : 0;
    r.p50 = s.latency.QuantileMs(0.5);
    r.p99 = s.latency.QuantileMs(0.99);
    return r;
}

// Datagrams the operating system dropped (a full receive buffer) on the open UDP sockets bound at these ports, since
// each socket was opened: a loss the relay did not decide.
std::uint64_t SocketDrops(std::initializer_list<std::uint16_t> ports) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    std::uint64_t drops = 0;
    for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
        std::istringstream fields(line);
        std::string slot, local, field, last;
        if (!(fields >> slot >> local)) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        const auto port = std::uint16_t(std::strtoul(local.c_str() + colon + 1, nullptr, 16));
        while (fields >> field)
            last = field;
        if (std::find(ports.begin(), ports.end(), port) != ports.end())
            drops += std::strtoull(last.c_str(), nullptr, 10);
    }
    return drops;
}

LossyRelay::Rates RatesFor(int lossPercent) {
    const double p = lossPercent / 100.0;
    return {p, p / 5, p / 5};
}

// ---- Tarnwell -------------------------------------------------------------------------------------------------------

Result RunTarnwell(const SettingsSet& set, int lossPercent, const Workload& w, std::chrono::seconds limit) {
    Arrivals arrivals;
    arrivals.Reset(w.count);
    Net::Server::UdpServer<> server;
    server.MaxThread = set.threads;
    if (set.game) {
        server.FlowControl = Net::Plugins::FlowControlMode::Quick;
        server.RTO = set.rto;
        server.MTPS = 8 << 20;
    }
    server.OnRevdBufferHandle.Add([&](const Net::Server::PlayerRef&, const Net::Share::RPCModel& model) {
        if (model.cmd != Net::Share::NetCmd::OtherCmd || !model.buffer) return;
        if (model.index < 0 || model.count < 0 || model.index + model.count > model.buffer.Length()) return;
        arrivals.Add(model.buffer.Data() + model.index, std::size_t(model.count));
    });
    server.Start(0);
    const std::uint16_t port = server.Server->LocalEndpoint().port;
    const auto lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(limit * 2 + 60s);
    LossyRelay relay(Net::Sockets::Endpoint::Loopback(port), RatesFor(lossPercent), RelaySeed, lifetime);

    Result r;
    {
        Net::Client::UdpClient client;
        client.AutoReconnecting = false;
        if (set.game) {
            client.SetFlowControl(Net::Plugins::FlowControlMode::Quick);
            client.SetRTO(set.rto);
            client.SetMTPS(8 << 20);
        }
        auto up = client.Connect("127.0.0.1", relay.Port());
        const bool connected = up.wait_for(limit) == std::future_status::ready && up.get();
        // The first request logs the player in and is not dispatched; probes go until one is.
        const auto probeEnd = SteadyClock::now() + limit;
        while (connected && arrivals.Probes() == 0 && SteadyClock::now() < probeEnd) {
            client.Send(Net::System::Bytes::CopyOf(Message(16, -1, NowNs())));
            for (int i = 0; i < 200 && arrivals.Probes() == 0; ++i)
                std::this_thread::sleep_for(1ms);
        }
        if (connected && arrivals.Probes() > 0) {
            const std::int64_t start = NowNs();
            const auto begin = SteadyClock::now();
            for (int i = 0; i < w.count; ++i) {
                if (w.intervalNs > 0) std::this_thread::sleep_until(begin + std::chrono::nanoseconds(i * w.intervalNs));
                client.Send(Net::System::Bytes::CopyOf(Message(w.size, i, NowNs())));
            }
            r = Collect(arrivals, w, start, SteadyClock::now() + limit);
        } else {
            r.expected = w.count;
        }
        client.Close();
    }
    r.relay = relay.Stats();
    r.bufferDrops = SocketDrops({port, relay.Port()});
    server.Close();
    relay.Stop();
    return r;
}

// ---- ENet -----------------------------------------------------------------------------------------------------------

Result RunEnet(const SettingsSet& set, int lossPercent, const Workload& w, std::chrono::seconds limit) {
    static const bool initialized = enet_initialize() == 0;
    Result r;
    r.expected = w.count;
    if (!initialized) return r;
    Arrivals arrivals;
    arrivals.Reset(w.count);
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    ENetHost* server = enet_host_create(&address, 1, 1, 0, 0);
    ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!server || !client) {
        if (server) enet_host_destroy(server);
        if (client) enet_host_destroy(client);
        return r;
    }
    enet_socket_get_address(server->socket, &address);
    const auto lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(limit * 2 + 60s);
    LossyRelay relay(Net::Sockets::Endpoint::Loopback(address.port), RatesFor(lossPercent), RelaySeed, lifetime);

    // The server host's own thread: it only receives (and acknowledges), until told to stop or at its deadline.
    std::atomic<bool> stop{false};
    std::atomic<bool> serverUp{false};
    const auto serverEnd = SteadyClock::now() + limit * 2 + 30s;
    std::thread serverThread([&] {
        while (!stop.load() && SteadyClock::now() < serverEnd) {
            ENetEvent event;
            if (enet_host_service(server, &event, 1) <= 0) continue;
            do {
                if (event.type == ENET_EVENT_TYPE_CONNECT) serverUp.store(true);
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    arrivals.Add(event.packet->data, event.packet->dataLength);
                    enet_packet_destroy(event.packet);
                }
            } while (enet_host_check_events(server, &event) > 0);
        }
    });

    // The client host is serviced by this thread only: connect, then the workload, then the wait.
    ENetAddress relayAddress{};
    enet_address_set_host_ip(&relayAddress, "127.0.0.1");
    relayAddress.port = relay.Port();
    ENetPeer* peer = enet_host_connect(client, &relayAddress, 1, 0);
    bool clientUp = false;
    const auto connectEnd = SteadyClock::now() + limit;
    auto service = [&](std::uint32_t waitMs) {
        ENetEvent event;
        if (enet_host_service(client, &event, waitMs) <= 0) return;
        do {
            if (event.type == ENET_EVENT_TYPE_CONNECT) clientUp = true;
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        } while (enet_host_check_events(client, &event) > 0);
    };
    while (peer && !(clientUp && serverUp.load()) && SteadyClock::now() < connectEnd)
        service(1);
    if (peer && clientUp && serverUp.load()) {
        if (set.game) {
            enet_peer_ping_interval(peer, 100);
            enet_peer_throttle_configure(peer, 1000, ENET_PEER_PACKET_THROTTLE_ACCELERATION,
                                         ENET_PEER_PACKET_THROTTLE_DECELERATION);
        }
        auto send = [&](int size, std::int32_t seq) {
            const std::vector<std::uint8_t> m = Message(size, seq, NowNs());
            enet_peer_send(peer, 0, enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE));
        };
        const std::int64_t start = NowNs();
        const auto begin = SteadyClock::now();
        int next = 0;
        // Sends what is due, then services the host until the next message is due (at most 1 ms).
        auto step = [&] {
            const auto now = SteadyClock::now();
            while (next < w.count &&
                   (w.intervalNs == 0 || now >= begin + std::chrono::nanoseconds(next * w.intervalNs)))
                send(w.size, next++);
            std::uint32_t waitMs = 1;
            if (next < w.count && w.intervalNs > 0) {
                const auto due = begin + std::chrono::nanoseconds(next * w.intervalNs);
                waitMs = due - SteadyClock::now() >= 1ms ? 1 : 0;
            }
            service(waitMs);
        };
        const auto sendingEnd = begin + std::chrono::nanoseconds(w.count * w.intervalNs) + 1s;
        while (next < w.count && SteadyClock::now() < sendingEnd)
            step();
        r = Collect(arrivals, w, start, SteadyClock::now() + limit, step);
        r.connected = true;
    }
    if (peer) enet_peer_reset(peer);
    stop.store(true);
    serverThread.join();
    r.relay = relay.Stats();
    r.bufferDrops = SocketDrops({address.port, relay.Port()});
    enet_host_destroy(client);
    enet_host_destroy(server);
    relay.Stop();
    return r;
}

// ---- table ----------------------------------------------------------------------------------------------------------

std::string Status(const Result& r) {
    if (!r.connected) return "no connect";
    if (!r.complete) return "incomplete";
    return r.duplicates ? "dup " + std::to_string(r.duplicates) : "ok";
}

std::string Ratio(double a, double b, int digits = 2) {
    return b > 0 && a > 0 ? Fixed(a / b, digits) : "-";
}

void AddRows(Table& table, const SettingsSet& set, int loss, const Workload& w, const Result& t, const Result& e) {
    const bool bulk = w.intervalNs == 0;
    auto cells = [&](const Result& r) {
        return std::vector<std::string>{std::to_string(r.received) + "/" + std::to_string(r.expected),
                                        Status(r),
                                        bulk ? Fixed(r.goodputKiBps, 0) : "-",
                                        Fixed(r.seconds, 2),
                                        bulk ? "-" : Fixed(r.p50, 2),
                                        bulk ? "-" : Fixed(r.p99, 2),
                                        std::to_string(r.relay.received),
                                        std::to_string(r.bufferDrops)};
    };
    std::vector<std::string> row{set.name, std::to_string(loss) + "%", w.name};
    for (auto& c : cells(t))
        row.push_back(c);
    for (auto& c : cells(e))
        row.push_back(c);
    if (bulk) {
        row.push_back(Ratio(t.goodputKiBps, e.goodputKiBps));
        row.push_back("-");
    } else {
        row.push_back("-");
        row.push_back(Ratio(t.p99, e.p99));
    }
    table.Row(std::move(row));
}

}  // namespace

int main(int argc, char** argv) {
    Quiet();
    const Args args(argc, argv);
    const int bulk = int(args.Int("bulk", 1024));
    const int stream = int(args.Int("stream", 300));
    const int rate = std::max(1, int(args.Int("rate", 100)));
    const auto limit = std::chrono::seconds(std::clamp<long>(args.Int("limit", 20), 1, 300));
    const std::vector<int> losses = args.Ints("losses", {0, 5, 20});
    const std::vector<Workload> workloads{{"bulk", bulk, BulkSize, 0},
                                          {"stream", stream, StreamSize, 1'000'000'000 / rate}};
    const auto rto = std::int32_t(std::clamp<long>(args.Int("rto", 100), 1, 60000));
    const std::string wanted = "," + args.Text("sets", "default,game") + ",";
    std::vector<SettingsSet> sets;
    const auto threads = std::int32_t(std::clamp<long>(args.Int("server-threads", 1), 1, 64));
    for (const SettingsSet set :
         {SettingsSet{"default", false, 1000, threads}, SettingsSet{"game", true, rto, threads}})
        if (wanted.find(std::string(",") + set.name + ",") != std::string::npos) sets.push_back(set);

    Table table({"settings", "loss",     "workload", "T delivered", "T status",    "T KiB/s",     "T s",
                 "T p50 ms", "T p99 ms", "T dgrams", "T os drops",  "E delivered", "E status",    "E KiB/s",
                 "E s",      "E p50 ms", "E p99 ms", "E dgrams",    "E os drops",  "goodput T/E", "p99 T/E"});
    for (const SettingsSet& set : sets)
        for (const int loss : losses)
            for (const Workload& w : workloads) {
                const Result t = RunTarnwell(set, std::clamp(loss, 0, 100), w, limit);
                const Result e = RunEnet(set, std::clamp(loss, 0, 100), w, limit);
                std::fprintf(stderr, "%s %d%% %s: Tarnwell %d/%d in %.2f s, ENet %d/%d in %.2f s\n", set.name, loss,
                             w.name, t.received, t.expected, t.seconds, e.received, e.expected, e.seconds);
                AddRows(table, set, loss, w, t, e);
            }
    table.Print(
        "Reliable client -> server over a lossy loopback relay: Tarnwell UdpClient/UdpServer (T) and ENet's "
        "reliable channel (E); bulk " +
        std::to_string(bulk) + " x 1 KiB, stream " + std::to_string(stream) + " x 256 B at " + std::to_string(rate) +
        "/s; limit " + std::to_string(limit.count()) +
        " s; dgrams = datagrams into the relay, both directions; os drops = receive-buffer drops at the server's and "
        "the relay's sockets");
    return 0;
}
