#pragma once
// The datagram transports of the server. UdpServer<Player, Scene> puts one IPv4 UDP socket, bound at the port and
// shared by all players, under the scene server, and gives every player its own reliable-datagram kernel:
//   - accept: the first datagram from a new end point (one that passes the core's frame check and accept rate)
//     makes a player; its kernel takes the server's MTU, RTO, MTPS, FlowControl and the player's RemotePoint, and
//     the reassembly bounds below;
//   - sending: every frame the core's send pass builds for a player is handed whole to its kernel; every datagram
//     the kernel emits (fragment or acknowledgement) leaves at once, outside the send queue, as one UDP datagram
//     holding one frame with one raw ReliableTransport (15) record whose payload is the kernel datagram;
//   - receiving: a ReliableTransport record goes to the kernel's Input, and every message the kernel then delivers
//     is checked and dispatched as one frame. A ReliableTransport record inside a delivered message is dropped:
//     kernel datagrams travel only as datagrams, never nested;
//   - the LAN probe (a raw Broadcast record) is answered by the core with the bare address datagram;
//   - there is no reconnection: the core's heartbeat removes a player that stops sending.
// UdpServer receives on the processing threads (each polls the socket once per pass and queues the datagram for
// the owning thread); UdpServerIocp receives on one completion thread with one receive outstanding, dispatching
// each datagram at once, and its processing threads never read the socket. QdpServer adds nothing to UdpServer.
//
// Bounds against hostile peers (settings of the core):
//   - RevdQueueLimit datagrams waiting per player (UdpServer), MaxAcceptsPerSecond new end points;
//   - MaxKernelQueuedBytes: a player's send pass waits while its kernel holds more (messages not yet cut plus
//     fragments not yet acknowledged), so a peer that stops acknowledging cannot grow the kernel without bound;
//   - every kernel refuses messages longer than frame + PackageSize, accepts at most 1024 packages past the next one
//     to deliver and holds at most 16 MiB for messages not yet delivered;
//   - EndpointQuarantine: for that many ms after a player is removed or refused, datagrams from its end point are
//     dropped without an accept, so a refused client's retries, or a late retransmission after a removal, do not
//     make a stream of new players. A client that reconnects opens a new socket, so a new end point.
// A refused player (the server is full) is sent its Identify and ServerFull at once: no other thread sends for a
// player while its accept runs, so the refusal's flush writes both into one frame, and its kernel's Update runs
// right after that flush, so that the first fragment leaves before the player is removed (best effort: a lost
// fragment is not resent).
//
// Datagram players are known by their source address and port alone. A peer that forges a player's source address
// can inject datagrams into that player's kernel (and a forged source makes the server send its Identify to a
// third party). This cannot be closed without a change of the wire form; applications that need more
// authenticate in OnUnClientRequest and install an authenticating package adapter.
//
// The transport logic lives in the type-erased UdpTransport (udp_server.cpp); the templates forward to it.

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/scene_server.h"

namespace Net::Server {

// The server the datagram transports derive from: the scene server.
template <class Player, class Scene>
using UdpServerBase = ServerBase<Player, Scene>;

class UdpTransport {
public:
    UdpTransport(ServerCore& core, bool completion);
    ~UdpTransport();
    UdpTransport(const UdpTransport&) = delete;
    UdpTransport& operator=(const UdpTransport&) = delete;

    // An IPv4 datagram socket bound to any address at `port`; it becomes the core's Server.
    void CreateServerSocket(std::uint16_t port);
    // The completion receive thread (completion form only; empty otherwise).
    std::vector<std::pair<std::string, std::jthread>> CreateThreads();
    // Held around the core's accept step on the accepting thread. Until it ends, the new player's frames are sent
    // only by this thread's immediate flush (the refusal's), and that flush runs the kernel's Update at once.
    class AcceptScope {
    public:
        AcceptScope();
        ~AcceptScope();
        AcceptScope(const AcceptScope&) = delete;
        AcceptScope& operator=(const AcceptScope&) = delete;
    };
    // The kernel of a new player (inside an AcceptScope).
    void AcceptHander(const PlayerRef& client);
    // After a send pass: the accept's immediate flush sends its first fragment now.
    void AfterSend(const PlayerRef& client);
    // A player is being removed (a refused one included): its end point is quarantined.
    void Forget(const PlayerRef& client);
    // Whether datagrams from this end point, which no player holds, are dropped without an accept.
    bool Quarantined(const Sockets::Endpoint& remote);
    // One frame of the send pass: counted by the core, then handed to the kernel.
    void SendByteData(const PlayerRef& client, std::span<const std::uint8_t> buffer);
    // False while the player's kernel holds more than MaxKernelQueuedBytes, and for another thread's pass while the
    // player's accept still runs.
    bool MaySend(const PlayerRef& client);
    // A ReliableTransport record: the kernel's Input, then every delivered message as a frame.
    void Input(const PlayerRef& client, const Share::RPCModel& model);
    void Update(const PlayerRef& client);
    // After the core's Close.
    void Clear();
    // End points quarantined now (expired ones included until the next sweep).
    std::size_t QuarantineCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// UdpServer<> is the non-generic server over NetPlayer and DefaultScene.
template <class Player = NetPlayer, class Scene = DefaultScene>
class UdpServer : public UdpServerBase<Player, Scene> {
    using Base = UdpServerBase<Player, Scene>;

public:
    UdpServer() : UdpServer(false) {}
    ~UdpServer() override {
        if (this->IsRunServer.load()) UdpServer::Close();
    }

    void Close() override {
        Base::Close();
        transport_.Clear();
    }
    PlayerRef AcceptHander(std::shared_ptr<Sockets::Socket> clientSocket,
                           const Sockets::Endpoint& remotePoint) override {
        PlayerRef player;
        {
            UdpTransport::AcceptScope accepting;
            player = Base::AcceptHander(std::move(clientSocket), remotePoint);
        }
        return player;
    }
    void AcceptHander(const PlayerRef& client) override { transport_.AcceptHander(client); }
    // The end point is quarantined before the player leaves the map of all connections, so that no datagram from
    // it can find the end point free and not yet quarantined.
    void RemoveClient(const PlayerRef& client) override {
        PlayerRef held;
        if (client && this->AllClients.TryGetValue(client->RemotePoint, held) && held == client)
            transport_.Forget(client);
        Base::RemoveClient(client);
    }
    bool MayAcceptFrom(const Sockets::Endpoint& remotePoint) override { return !transport_.Quarantined(remotePoint); }
    // Waits (skips the pass) while the player's kernel holds more than MaxKernelQueuedBytes.
    void SendDirect(const PlayerRef& client) override {
        if (client->RpcModels.IsEmpty() || !transport_.MaySend(client)) return;
        Base::SendDirect(client);
        transport_.AfterSend(client);
    }
    void SendByteData(const PlayerRef& client, std::span<const std::uint8_t> buffer) override {
        transport_.SendByteData(client, buffer);
    }
    void OnReliableTransport(const PlayerRef& client, const Share::RPCModel& model) override {
        transport_.Input(client, model);
    }
    void UpdateKernel(const PlayerRef& client, std::uint32_t tick) override {
        (void)tick;
        transport_.Update(client);
    }
    std::size_t QuarantineCount() const { return transport_.QuarantineCount(); }

protected:
    explicit UdpServer(bool completion) : transport_(*this, completion) {}
    void CreateServerSocket(std::uint16_t port) override { transport_.CreateServerSocket(port); }
    void StartSocketHandler() override {
        for (auto& [name, thread] : transport_.CreateThreads())
            this->AddServerThread(name, std::move(thread));
    }

    UdpTransport transport_;
};

// The same server under its reliable-datagram name. QdpServer<> is the non-generic one.
template <class Player = NetPlayer, class Scene = DefaultScene>
class QdpServer : public UdpServer<Player, Scene> {
public:
    QdpServer() = default;
};

// Receives on one completion thread ("UdpCompletion"): one receive is outstanding at a time, each datagram is
// checked and dispatched at once on that thread (ReceiveProcessedDirect), and the receive is re-armed after every
// completion whatever its outcome. The processing threads build frames, run the kernels' Update and the heartbeat,
// and never read the socket; the kernel's lock serialises them with the completion thread. UdpServerIocp<> is the
// non-generic one.
template <class Player = NetPlayer, class Scene = DefaultScene>
class UdpServerIocp : public UdpServer<Player, Scene> {
    using Base = UdpServer<Player, Scene>;

public:
    UdpServerIocp() : Base(true) {}
    using Base::ReceiveProcessed;
    // There is no polling receive.
    void ReceiveProcessed(bool& isSleep) override { (void)isSleep; }
};

}  // namespace Net::Server
