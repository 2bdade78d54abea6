#pragma once
// The TCP transports of the server. TcpServer<Player, Scene> puts a listening stream socket under the server core:
//   - the accept thread "ProcessAcceptConnect" accepts connections and keeps each one on a pending list until its
//     hello arrives (closed 10000 ms after the accept when it stays silent; the list holds at most LineUp sockets,
//     the oldest closed first). The hello is one varint, the client's previous user id; bytes after it are frames
//     and are kept for the player.
//   - a reconnecting client takes over its lost player only with the reconnect token the server gave it (record 16,
//     16 random bytes, sent after each Identify). The token frame is the first frame after the hello; the server
//     waits for it at most 1000 ms after the hello. A bare id, a wrong token, or the id of a connected player makes a
//     new player. The re-attach itself runs on the player's processing thread (posted through its group's inbox):
//     the socket is swapped, the maps re-keyed, the reactor re-armed, Identify, a new token and the hooks queued.
//   - TcpServer receives on the processing threads, which wait on their group's readiness (at most 1 ms) when a
//     pass found nothing to do, and take it without waiting after a pass that did; a pass reads only the sockets
//     that readiness reported (a hang-up or an error is read too, and the read reports the loss), so an idle player
//     costs no system call. A new player's bytes that came with its hello are fed by its processing thread before
//     its socket is armed. TcpServerIocp receives on completion threads over one one-shot readiness set, so one
//     receive is outstanding per player.
//   - a finished frame is written whole or not at all; a short send's tail goes first on the next write, and a frame
//     that meets a pending tail or a full window is dropped and counted (logged once a second).
//   - its own heartbeat: HeartInterval 120000 ms, HeartLimit 2; a silent client is asked from the third check and
//     removed (marked Redundant) at the twelfth.
//   - a player whose connection broke is held for ReconnectionTimeout ms, then removed.
// The TCP logic lives in the type-erased TcpTransport (tcp_server.cpp); the templates forward their steps to it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <thread>

#include "runtime/logging/n_debug.h"
#include "server/scene_server.h"

namespace Net::Server {

// The server the TCP transports derive from: the scene server.
template <class Player, class Scene>
using TcpServerBase = ServerBase<Player, Scene>;

// What the transport asks of the typed server that holds it.
class TcpHost {
public:
    virtual ~TcpHost() = default;
    // A TCP send failed (the frame that was not sent).
    std::function<void(const PlayerRef&, std::span<const std::uint8_t>)> OnSendErrorHandle;
    // Logs "[{0}]连接中断!" / "[{0}]断线重连成功" with the player.
    virtual void OnConnectLost(const PlayerRef& client);
    virtual void OnReconnecting(const PlayerRef& client);
};

class TcpTransport {
public:
    TcpTransport(ServerCore& core, TcpHost& host, bool completion);
    ~TcpTransport();
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    void CreateServerSocket(std::uint16_t port);
    // The accept thread, and the completion threads of the completion-based server.
    std::vector<std::pair<std::string, std::jthread>> CreateThreads();
    std::jthread ProcessThread(ThreadGroup& group);
    void AcceptHander(const PlayerRef& client);
    void IssueReconnectToken(const PlayerRef& client);
    bool CheckIsConnected(const PlayerRef& client, std::uint32_t tick);
    void ResolveDataQueue(const PlayerRef& client, bool& isSleep, std::uint32_t tick);
    void CheckHeart(const PlayerRef& client, std::uint32_t tick);
    void SendByteData(const PlayerRef& client, std::span<const std::uint8_t> buffer);
    void OnCheckPerSecond(const PlayerRef& client);
    void ConnectLost(const PlayerRef& client, std::uint32_t tick);
    // After RemoveClient: the player's transport state goes.
    void Forget(const PlayerRef& client);
    // After the core's Close: every pending socket and state goes.
    void Clear();
    // Sockets waiting for their hello now (for tests and diagnostics).
    std::size_t PendingCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// TcpServer<> is the non-generic server over NetPlayer and DefaultScene.
template <class Player = NetPlayer, class Scene = DefaultScene>
class TcpServer : public TcpServerBase<Player, Scene>, public TcpHost {
    using Base = TcpServerBase<Player, Scene>;

public:
    TcpServer() : TcpServer(false) {}
    ~TcpServer() override {
        if (this->IsRunServer.load()) TcpServer::Close();
    }

    void Close() override {
        Base::Close();
        transport_.Clear();
    }
    void RemoveClient(const PlayerRef& client) override {
        Base::RemoveClient(client);
        transport_.Forget(client);
    }
    bool IsInternalCommand(const PlayerRef& client, const Share::RPCModel& model) override {
        (void)client;
        return model.cmd == Share::NetCmd::Broadcast || model.cmd == Share::NetCmd::Connect;
    }
    void SendByteData(const PlayerRef& client, std::span<const std::uint8_t> buffer) override {
        transport_.SendByteData(client, buffer);
    }
    bool CheckIsConnected(const PlayerRef& client, std::uint32_t tick) override {
        return transport_.CheckIsConnected(client, tick);
    }
    void ResolveDataQueue(const PlayerRef& client, bool& isSleep, std::uint32_t tick) override {
        transport_.ResolveDataQueue(client, isSleep, tick);
    }
    void ReceiveProcessed(bool& isSleep) override { (void)isSleep; }
    void CheckHeart(const PlayerRef& client, std::uint32_t tick) override { transport_.CheckHeart(client, tick); }
    void OnCheckPerSecond(const PlayerRef& client) override {
        Base::OnCheckPerSecond(client);
        transport_.OnCheckPerSecond(client);
    }
    void AcceptHander(const PlayerRef& client) override { transport_.AcceptHander(client); }
    using Base::AcceptHander;
    void IssueReconnectToken(const PlayerRef& client) override { transport_.IssueReconnectToken(client); }
    void ConnectLost(const PlayerRef& client, std::uint32_t tick) { transport_.ConnectLost(client, tick); }
    std::size_t PendingCount() const { return transport_.PendingCount(); }

protected:
    explicit TcpServer(bool completion) : transport_(*this, *this, completion) {
        this->HeartInterval = 120000;
        this->HeartLimit = 2;
    }
    void CreateServerSocket(std::uint16_t port) override { transport_.CreateServerSocket(port); }
    void StartSocketHandler() override {}
    void CreateOtherThread() override {
        for (auto& [name, thread] : transport_.CreateThreads())
            this->AddServerThread(name, std::move(thread));
    }
    void StartProcessThread(ThreadGroup& group, std::int32_t index) override {
        (void)index;
        this->AddServerThread(group.ThreadName, transport_.ProcessThread(group));
    }

private:
    TcpTransport transport_;
};

// Receives on completion threads instead of the processing threads. TcpServerIocp<> is the non-generic one.
template <class Player = NetPlayer, class Scene = DefaultScene>
class TcpServerIocp : public TcpServer<Player, Scene> {
public:
    TcpServerIocp() : TcpServer<Player, Scene>(true) {}
};

}  // namespace Net::Server
