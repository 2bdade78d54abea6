#pragma once
// The room relay scenario, shared by scenario_room_relay and scenario_rooms: N clients in rooms of 20, each
// sending one operation of 100 bytes every 33 ms; every room member receives the operations of the others.
//   - Over TCP: a TcpServer with one scene per room (the scene tick multicasts what a room gathered every 33 ms),
//     N stepped TcpClients sending the operation with AddOperation.
//   - Over ENet's reliable channel: a relay that gathers per room and sends each member one packet every 33 ms,
//     on T hosts of their own thread each (one ENet host is served by one thread), the rooms spread over them.
// The server runs in a child process: its CPU time and memory are its own. Latency is the time from the sender's
// AddOperation (or enet_peer_send) to the receiving client's handler, both clients in this process.
//
// Payload layout (100 bytes): send time in ns (int64, little-endian host order), sender index (int32), filler.

#include <enet/enet.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/scenario_support.h"
#include "server/tcp_server.h"

namespace Scenario::Rooms {

constexpr int RoomSize = 20;
constexpr int PayloadBytes = 100;
constexpr std::int64_t PeriodNs = 33'000'000;
constexpr std::uint8_t OperationCmd = 100;

struct Result {
    std::string transport;
    int clients = 0;
    int connected = 0;
    int drivers = 0;
    double sentPerSecond = 0;
    double deliveredPerSecond = 0;
    double p50 = 0, p99 = 0, max = 0;
    double serverCores = 0;
    double cpuPerDeliveredUs = 0;
    double upBytesPerPlayer = 0, downBytesPerPlayer = 0;  // per second
    std::int64_t serverDrops = 0, clientDrops = 0;
    double serverRssMb = 0;
    double clientCores = 0;
};

inline void WritePayload(std::uint8_t* out, std::int64_t stamp, std::int32_t sender) {
    std::memset(out, 0x5a, PayloadBytes);
    std::memcpy(out, &stamp, 8);
    std::memcpy(out + 8, &sender, 4);
}
inline void ReadPayload(const std::uint8_t* in, std::int64_t& stamp, std::int32_t& sender) {
    std::memcpy(&stamp, in, 8);
    std::memcpy(&sender, in + 8, 4);
}

// The window of a run: operations sent in [start, end) are measured.
struct Window {
    std::int64_t start = 0, end = 0;
    bool In(std::int64_t stamp) const { return stamp >= start && stamp < end; }
};

// Per driver thread: no sharing while the run lasts.
struct DriverTally {
    Histogram latency;
    std::uint64_t delivered = 0;
    std::uint64_t sent = 0;
};

// ---- the TCP server child ---------------------------------------------------------------------------------------

// Puts players into rooms of `roomSize` in login order.
class RoomServer : public Net::Server::TcpServer<> {
public:
    int roomSize = RoomSize;

protected:
    void OnAddPlayerToScene(const Net::Server::PlayerRef& client) override {
        const int room = logins_.fetch_add(1) / roomSize;
        const std::string name = "room" + std::to_string(room);
        std::lock_guard lock(roomsMutex_);
        Net::Ref<Net::Server::DefaultScene> scene;
        if (IsHasScene(name))
            scene = (*this)[name];
        else
            scene = CreateScene(name);
        if (scene) SwitchScene(AsPlayer(client), scene);
    }

private:
    std::atomic<int> logins_{0};
    std::mutex roomsMutex_;
};

// Child "room-server --threads T --room-size S": serves until told "quit". "stats" answers players, scenes and drops.
inline int RoomServerChild(const Args& args) {
    ParentLink link(std::chrono::seconds(args.Int("lifetime", 600)));
    WindowFullCounter drops;
    RaiseFileLimit();
    RoomServer server;
    server.MaxThread = std::int32_t(args.Int("threads", 8));
    server.roomSize = int(std::max(1L, args.Int("room-size", RoomSize)));
    server.OnlineLimit = 100000;
    server.Start(0);
    link.Reply("ready " + std::to_string(server.Server->LocalEndpoint().port));
    bool closed = false;
    while (!closed) {
        const std::string cmd = link.Next(100ms, closed);
        if (cmd == "stats") {
            link.Reply("players=" + std::to_string(server.UIDClients.Count()) + " scenes=" +
                       std::to_string(server.Scenes().Count()) + " drops=" + std::to_string(drops.Count()));
        } else if (cmd == "quit") {
            break;
        }
    }
    server.Close();
    link.Reply("closed=1");
    return 0;
}

// ---- the ENet relay child ---------------------------------------------------------------------------------------

// One relay host on its own thread: gathers each room's packets (rooms of 20 in join order) and sends every
// member one packet a period, until `stop`.
inline void EnetRelayLoop(ENetHost* host, const std::atomic<bool>& stop, std::atomic<int>& joinedAll) {
    struct Room {
        std::vector<ENetPeer*> members;
        std::vector<std::uint8_t> gathered;
    };
    std::vector<Room> rooms;
    int joined = 0;
    std::int64_t nextFlush = NowNs() + PeriodNs;
    while (!stop.load(std::memory_order_relaxed)) {
        ENetEvent event;
        // One service call (receive and send), then the queued events drained without another pass over every
        // peer; at most 100000 events per pass, then the flush gets its turn.
        int got = enet_host_service(host, &event, 1);
        for (int n = 0; n < 100000 && got > 0; ++n, got = enet_host_check_events(host, &event)) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                const std::size_t room = std::size_t(joined++ / RoomSize);
                joinedAll.fetch_add(1);
                if (rooms.size() <= room) rooms.resize(room + 1);
                rooms[room].members.push_back(event.peer);
                event.peer->data = reinterpret_cast<void*>(room);
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                Room& r = rooms[reinterpret_cast<std::size_t>(event.peer->data)];
                r.gathered.insert(r.gathered.end(), event.packet->data, event.packet->data + event.packet->dataLength);
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                Room& r = rooms[reinterpret_cast<std::size_t>(event.peer->data)];
                std::erase(r.members, event.peer);
            }
            if (NowNs() >= nextFlush) break;
        }
        if (NowNs() < nextFlush) continue;
        for (Room& r : rooms) {
            if (r.gathered.empty() || r.members.empty()) {
                r.gathered.clear();
                continue;
            }
            ENetPacket* packet = enet_packet_create(r.gathered.data(), r.gathered.size(), ENET_PACKET_FLAG_RELIABLE);
            for (ENetPeer* p : r.members)
                enet_peer_send(p, 0, packet);
            if (packet->referenceCount == 0) enet_packet_destroy(packet);
            r.gathered.clear();
        }
        enet_host_flush(host);
        nextFlush += PeriodNs;
        if (nextFlush < NowNs()) nextFlush = NowNs() + PeriodNs;
    }
}

// Child "enet-relay --peers N --threads T": T relay hosts, each on its own port and thread (an ENet host is served
// by one thread); answers "ready <first port> ports=<p0,p1,...>".
inline int EnetRelayChild(const Args& args) {
    ParentLink link(std::chrono::seconds(args.Int("lifetime", 600)));
    if (enet_initialize() != 0) return 1;
    const int threads = int(std::max(1L, args.Int("threads", 4)));
    const std::size_t peers = std::size_t(std::min<long>(4000, args.Int("peers", 1000) / threads + 64));
    std::vector<ENetHost*> hosts;
    std::string ports;
    for (int t = 0; t < threads; ++t) {
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = 0;
        ENetHost* host = enet_host_create(&address, peers, 1, 0, 0);
        if (!host) return 1;
        enet_socket_get_address(host->socket, &address);
        hosts.push_back(host);
        ports += (ports.empty() ? "" : ",") + std::to_string(address.port);
    }
    link.Reply("ready " + ports.substr(0, ports.find(',')) + " ports=" + ports);
    std::atomic<bool> stop{false};
    std::atomic<int> joined{0};
    std::vector<std::thread> loops;
    for (ENetHost* host : hosts)
        loops.emplace_back([host, &stop, &joined] { EnetRelayLoop(host, stop, joined); });
    bool closed = false;
    while (!closed) {
        const std::string cmd = link.Next(100ms, closed);
        if (cmd == "stats") {
            link.Reply("players=" + std::to_string(joined.load()) + " drops=0");
        } else if (cmd == "quit") {
            break;
        }
    }
    stop.store(true);
    for (auto& loop : loops)
        loop.join();
    for (ENetHost* host : hosts)
        enet_host_destroy(host);
    enet_deinitialize();
    link.Reply("closed=1");
    return 0;
}

// ---- the client side --------------------------------------------------------------------------------------------

// Schedule of one client: a phase in [0, period) so that sends spread over the period.
inline std::int64_t Phase(int index) {
    return (std::int64_t(index) * 7919 * 1000) % PeriodNs;
}

struct Timing {
    std::chrono::milliseconds warmup{3000};
    std::chrono::milliseconds window{10000};
    std::chrono::milliseconds tail{1000};
};

inline Result Finish(Result r, const Timing& t, std::vector<DriverTally>& tallies, const ProcUsage& before,
                     const ProcUsage& after, const ProcUsage& selfBefore, const ProcUsage& selfAfter) {
    Histogram all;
    std::uint64_t delivered = 0, sent = 0;
    for (auto& d : tallies) {
        all.Merge(d.latency);
        delivered += d.delivered;
        sent += d.sent;
    }
    const double seconds = double(t.window.count()) / 1000.0;
    r.sentPerSecond = double(sent) / seconds;
    r.deliveredPerSecond = double(delivered) / seconds;
    r.p50 = all.QuantileMs(0.50);
    r.p99 = all.QuantileMs(0.99);
    r.max = all.MaxMs();
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    r.serverCores = cpu / seconds;
    r.cpuPerDeliveredUs = delivered ? cpu * 1e6 / double(delivered) : 0;
    r.serverRssMb = double(after.rssKb) / 1024.0;
    r.clientCores = (selfAfter.cpuSeconds - selfBefore.cpuSeconds) / seconds;
    return r;
}

// Samples the processes at the window's edges while `run` drives the clients.
template <class Run>
void Measure(const Timing& t, pid_t server, Run&& run, ProcUsage& before, ProcUsage& after, ProcUsage& selfBefore,
             ProcUsage& selfAfter, Window& window) {
    const std::int64_t begin = NowNs();
    window.start = begin + std::chrono::nanoseconds(t.warmup).count();
    window.end = window.start + std::chrono::nanoseconds(t.window).count();
    std::thread driver([&] { run(t.warmup + t.window + t.tail); });
    std::this_thread::sleep_until(SteadyClock::time_point(std::chrono::nanoseconds(window.start)));
    before = ReadProc(server);
    selfBefore = ReadProc(getpid());
    std::this_thread::sleep_until(SteadyClock::time_point(std::chrono::nanoseconds(window.end)));
    after = ReadProc(server);
    selfAfter = ReadProc(getpid());
    driver.join();
}

// One TCP run of N clients. Drivers: the client-side stepping threads.
inline Result RunTcp(int clients, int drivers, int serverThreads, const Timing& t, int roomSize = RoomSize) {
    Result r;
    r.transport = "tcp scenes";
    r.clients = clients;
    Child server({"room-server", "--threads", std::to_string(serverThreads), "--room-size", std::to_string(roomSize)});
    const std::uint16_t port = server.WaitReady();
    if (port == 0) return r;
    WindowFullCounter clientDrops;
    Fleet fleet(clients, drivers);
    r.drivers = fleet.Drivers();
    std::vector<DriverTally> tallies(std::size_t(fleet.Drivers()));
    Window window;
    std::vector<std::int64_t> nextSend(std::size_t(clients), 0);
    std::vector<std::int64_t> upStart(std::size_t(clients), -1), upEnd(std::size_t(clients), -1);
    std::vector<std::int64_t> downStart(std::size_t(clients), -1), downEnd(std::size_t(clients), -1);
    r.connected = fleet.ConnectAll(port, 50, [&](FleetClient& c) {
        DriverTally* tally = &tallies[std::size_t(fleet.DriverOf(c.index))];
        const std::int32_t self = c.index;
        c.OnOperationSync.Add([tally, self, &window](const Net::Share::OperationList& list) {
            const std::int64_t now = NowNs();
            for (const Net::Share::Operation& op : list.operations) {
                if (op.cmd != OperationCmd || op.buffer.Length() < PayloadBytes) continue;
                std::int64_t stamp;
                std::int32_t sender;
                ReadPayload(op.buffer.begin(), stamp, sender);
                if (sender == self || !window.In(stamp)) continue;
                tally->latency.Add(now - stamp);
                ++tally->delivered;
            }
        });
    });
    const auto step = [&](FleetClient& c, int d, std::int64_t now) {
        const std::size_t i = std::size_t(c.index);
        const std::int64_t total = c.outflowTotal.load() + c.sendCount.load();
        const std::int64_t in = c.inflowTotal.load() + c.receiveCount.load();
        if (upStart[i] < 0 && now >= window.start) upStart[i] = total, downStart[i] = in;
        if (upEnd[i] < 0 && now >= window.end) upEnd[i] = total, downEnd[i] = in;
        if (nextSend[i] == 0) nextSend[i] = now + Phase(c.index);
        if (now < nextSend[i] || now >= window.end) return;
        nextSend[i] += PeriodNs;
        if (nextSend[i] < now) nextSend[i] = now + PeriodNs;
        Net::ByteArray payload = Net::ByteArray::New(PayloadBytes);
        WritePayload(payload.begin(), now, c.index);
        c.AddOperation(Net::Share::Operation(OperationCmd, std::move(payload)));
        if (window.In(now)) ++tallies[std::size_t(d)].sent;
    };
    ProcUsage before, after, selfBefore, selfAfter;
    Measure(
        t, server.Pid(), [&](std::chrono::milliseconds length) { fleet.Run(length, step); }, before, after, selfBefore,
        selfAfter, window);
    const auto stats = server.Ask("stats");
    r.serverDrops = std::int64_t(Number(stats, "drops"));
    r.clientDrops = clientDrops.Count();
    double up = 0, down = 0;
    int measured = 0;
    for (std::size_t i = 0; i < std::size_t(clients); ++i) {
        if (upStart[i] < 0 || upEnd[i] < 0) continue;
        up += double(upEnd[i] - upStart[i]);
        down += double(downEnd[i] - downStart[i]);
        ++measured;
    }
    const double seconds = double(t.window.count()) / 1000.0;
    if (measured) {
        r.upBytesPerPlayer = up / measured / seconds;
        r.downBytesPerPlayer = down / measured / seconds;
    }
    fleet.CloseAll();
    server.Ask("quit", 10s);
    return Finish(r, t, tallies, before, after, selfBefore, selfAfter);
}

// One ENet run of N clients: each client its own host (one socket), the hosts shared out over the drivers.
inline Result RunEnet(int clients, int drivers, int relayThreads, const Timing& t) {
    Result r;
    r.transport = "enet relay x" + std::to_string(relayThreads);
    r.clients = clients;
    Child server({"enet-relay", "--peers", std::to_string(clients), "--threads", std::to_string(relayThreads)});
    if (server.WaitReady() == 0 || enet_initialize() != 0) return r;
    // Client i joins the relay host of its room's number modulo the hosts.
    std::vector<ENetAddress> relays;
    {
        std::istringstream in(ParsePairs(server.ReadyLine())["ports"]);
        std::string port;
        while (std::getline(in, port, ',')) {
            ENetAddress a{};
            enet_address_set_host_ip(&a, "127.0.0.1");
            a.port = std::uint16_t(std::atoi(port.c_str()));
            relays.push_back(a);
        }
    }
    if (relays.empty()) return r;
    struct Peer {
        ENetHost* host = nullptr;
        ENetPeer* peer = nullptr;
        bool up = false;
        std::int64_t nextSend = 0;
    };
    std::vector<Peer> peers(static_cast<std::size_t>(clients));
    // Connect in batches of 50 so that the relay's join order is the index order up to the batch.
    for (int at = 0; at < clients; at += 50) {
        const int end = std::min(clients, at + 50);
        for (int i = at; i < end; ++i) {
            Peer& p = peers[std::size_t(i)];
            p.host = enet_host_create(nullptr, 1, 1, 0, 0);
            if (p.host) p.peer = enet_host_connect(p.host, &relays[std::size_t(i / RoomSize) % relays.size()], 1, 0);
        }
        const auto limit = SteadyClock::now() + 10s;
        int up = 0;
        while (up < end - at && SteadyClock::now() < limit) {
            for (int i = at; i < end; ++i) {
                Peer& p = peers[std::size_t(i)];
                ENetEvent ev;
                while (p.host && enet_host_service(p.host, &ev, 0) > 0)
                    if (ev.type == ENET_EVENT_TYPE_CONNECT && !p.up) p.up = true, ++up;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    for (const Peer& p : peers)
        r.connected += p.up ? 1 : 0;
    std::vector<DriverTally> tallies(static_cast<std::size_t>(drivers));
    r.drivers = drivers;
    Window window;
    const auto run = [&](std::chrono::milliseconds length) {
        const auto end = SteadyClock::now() + length;
        std::vector<std::jthread> threads;
        for (int d = 0; d < drivers; ++d) {
            threads.emplace_back([&, d] {
                DriverTally& tally = tallies[std::size_t(d)];
                auto next = SteadyClock::now();
                std::uint8_t payload[PayloadBytes];
                while (SteadyClock::now() < end) {
                    for (std::size_t i = std::size_t(d); i < peers.size(); i += std::size_t(drivers)) {
                        Peer& p = peers[i];
                        if (!p.up) continue;
                        std::int64_t now = NowNs();
                        if (p.nextSend == 0) p.nextSend = now + Phase(int(i));
                        if (now >= p.nextSend && now < window.end) {
                            p.nextSend += PeriodNs;
                            if (p.nextSend < now) p.nextSend = now + PeriodNs;
                            WritePayload(payload, now, std::int32_t(i));
                            enet_peer_send(p.peer, 0,
                                           enet_packet_create(payload, PayloadBytes, ENET_PACKET_FLAG_RELIABLE));
                            if (window.In(now)) ++tally.sent;
                        }
                        ENetEvent ev;
                        for (int n = 0; n < 1000 && enet_host_service(p.host, &ev, 0) > 0; ++n) {
                            if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
                            now = NowNs();
                            for (std::size_t at = 0; at + PayloadBytes <= ev.packet->dataLength; at += PayloadBytes) {
                                std::int64_t stamp;
                                std::int32_t sender;
                                ReadPayload(ev.packet->data + at, stamp, sender);
                                if (sender == std::int32_t(i) || !window.In(stamp)) continue;
                                tally.latency.Add(now - stamp);
                                ++tally.delivered;
                            }
                            enet_packet_destroy(ev.packet);
                        }
                    }
                    next += 1ms;
                    const auto now = SteadyClock::now();
                    if (next < now) next = now;
                    std::this_thread::sleep_until(next);
                }
            });
        }
    };
    std::vector<std::uint64_t> sentStart(peers.size()), recvStart(peers.size());
    ProcUsage before, after, selfBefore, selfAfter;
    Measure(t, server.Pid(), run, before, after, selfBefore, selfAfter, window);
    // Bytes: ENet's own per-host totals over the whole run (warm-up and tail included), scaled to the run's length.
    double up = 0, down = 0;
    for (const Peer& p : peers) {
        if (!p.host) continue;
        up += double(p.host->totalSentData);
        down += double(p.host->totalReceivedData);
    }
    const double runSeconds = double((t.warmup + t.window + t.tail).count()) / 1000.0;
    if (r.connected) {
        r.upBytesPerPlayer = up / r.connected / runSeconds;
        r.downBytesPerPlayer = down / r.connected / runSeconds;
    }
    for (Peer& p : peers) {
        if (p.peer) enet_peer_disconnect_now(p.peer, 0);
        if (p.host) enet_host_destroy(p.host);
    }
    enet_deinitialize();
    server.Ask("quit", 10s);
    return Finish(r, t, tallies, before, after, selfBefore, selfAfter);
}

inline void AddRow(Table& table, const Result& r) {
    table.Row({r.transport, std::to_string(r.clients), std::to_string(r.connected), std::to_string(r.drivers),
               Fixed(r.sentPerSecond, 0), Fixed(r.deliveredPerSecond, 0), Fixed(r.p50, 2), Fixed(r.p99, 2),
               Fixed(r.max, 1), Fixed(r.serverCores, 2), Fixed(r.cpuPerDeliveredUs, 3), Fixed(r.upBytesPerPlayer, 0),
               Fixed(r.downBytesPerPlayer, 0), std::to_string(r.serverDrops), std::to_string(r.clientDrops),
               Fixed(r.serverRssMb, 1), Fixed(r.clientCores, 2)});
}

inline Table MakeTable() {
    return Table({"transport", "clients", "connected", "client drivers", "ops/s sent", "ops/s delivered", "p50 ms",
                  "p99 ms", "max ms", "server cores", "server us/delivered op", "up B/s/player", "down B/s/player",
                  "server drops", "client drops", "server RSS MB", "client cores"});
}

// The child kinds of both programs.
inline int ChildMain(const std::string& kind, int argc, char** argv) {
    const Args args(argc, argv, 3);
    if (kind == "room-server") return RoomServerChild(args);
    if (kind == "enet-relay") return EnetRelayChild(args);
    return 2;
}

}  // namespace Scenario::Rooms
