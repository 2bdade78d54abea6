#pragma once
// NetPlayer: the server's object for one connection and, after login, for one player. The server core creates one
// per accepted connection (through the application's player factory), holds it in its maps from accept until
// RemoveClient, and drives it from the processing thread of the player's thread group. Applications derive their
// player class from it and override the hooks.
//
// Threads: the owning processing thread receives, dispatches and sends for the player. Other threads only append
// to RpcModels (the send queue) and RevdQueue (received datagrams), read the flags below, and run an immediate send
// pass under SendMutex(), which every pass holds from its first take to its last write, so that frames of two
// passes never interleave on one connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "buffers/segment.h"
#include "containers/queue_safe.h"
#include "net/endpoint.h"
#include "net/socket.h"
#include "protocol/qdp_kernel.h"
#include "protocol/rpc/rpc_registry.h"
#include "protocol/tcp_stream_reader.h"
#include "protocol/transfer.h"
#include "runtime/reflection/object.h"
#include "serialization/model/operation.h"
#include "serialization/model/rpc_model.h"

namespace Net::Server {

class ThreadGroup;

// The kinds of log line a client's input can cause, each limited per second (ServerCore::LogLinesPerSecond).
// Backlog: the lines of the per-second listing of piled-up models, one per distinct model.
enum class LogKind : std::int32_t { ProtocolError = 0, RpcMiss = 1, TooLarge = 2, Backlog = 3 };
inline constexpr std::int32_t LogKindCount = 4;

// The log lines written and held back for one player in the current second.
struct LogBudget {
    std::mutex mutex;
    bool started = false;
    std::uint32_t windowStart = 0;
    std::int32_t used[LogKindCount] = {};
    std::int32_t suppressed[LogKindCount] = {};
};

class NetPlayer : public Object, public Share::IRpcHandler, public std::enable_shared_from_this<NetPlayer> {
public:
    NetPlayer();
    explicit NetPlayer(std::shared_ptr<Sockets::Socket> client);
    explicit NetPlayer(const Sockets::Endpoint& remotePoint);
    ~NetPlayer() override;

    // ---- identity ---------------------------------------------------------------------------------------------
    // Display name: the user id as text from the accept on. Written by the accept step before the player is shared.
    std::string Name;
    // The TCP connection; null for datagram players, which share the server's socket.
    std::shared_ptr<Sockets::Socket> Client;
    // The reliable-datagram kernel of a datagram player (null for TCP players), set by the datagram server's accept
    // step and disposed with the player. Safe from any thread: a datagram may reach the player while its accept
    // still runs, and finds no kernel yet (its sender resends it).
    std::shared_ptr<Plugins::QdpKernel> Qdp() const {
        std::lock_guard lock(qdpMutex_);
        return qdp_;
    }
    void SetQdp(std::shared_ptr<Plugins::QdpKernel> kernel) {
        std::lock_guard lock(qdpMutex_);
        qdp_ = std::move(kernel);
    }
    // The remote address: the key of the server's map of all connections.
    Sockets::Endpoint RemotePoint;
    // Login identity: "" until login, then by default the user id as text. Guarded: read from any thread.
    std::string PlayerID() const;
    void SetPlayerID(std::string id);
    std::int32_t UserID = 0;
    // Identity number of the player's scene: 0 never in one, -1 left one. Written by the scene moves.
    std::atomic<std::int32_t> SceneHash{0};
    // Local time of the accept.
    std::chrono::system_clock::time_point ConnectTime{};

    // The scene the player is in: the scene object (held weakly: the scene holds the player) and its name ("" when
    // none). Written by the scene moves under the scene's lock; read from any thread.
    virtual Ref<Object> Scene() const;
    virtual void SetScene(Ref<Object> scene);
    std::string SceneName() const;
    void SetSceneName(std::string name);

    // ---- connection state -------------------------------------------------------------------------------------
    std::atomic<bool> Login{false};
    std::atomic<bool> Connected{false};
    std::atomic<bool> isDispose{false};
    // Set before a silent TCP player is removed: the removal line then names the connection "冗余".
    std::atomic<bool> Redundant{false};
    // Place in the login queue: 0 not waiting; 2147483647 refused because the server is full.
    std::atomic<std::int32_t> QueueUpNo{0};
    bool IsQueueUp() const noexcept { return QueueUpNo.load(std::memory_order_acquire) > 0; }
    // Tick until which a lost connection is held for reconnection (compared wrap-safely).
    std::atomic<std::uint32_t> ReconnectTimeout{0};
    // Silence counter: 0 after anything arrives, raised by the heartbeat checks. Kept wide so that it never wraps.
    std::atomic<std::int32_t> heart{0};
    std::atomic<std::int64_t> BytesReceived{0};

    // The send queue: models waiting for the next send pass.
    System::QueueSafe<Share::RPCModel> RpcModels;
    // Received datagrams waiting for the owning thread, and how many there are (bounded by the server).
    System::QueueSafe<System::SegmentRef> RevdQueue;
    std::atomic<std::int32_t> RevdQueueCount{0};
    // The TCP reassembly state of the connection (made at accept).
    std::unique_ptr<Protocol::TcpStreamReader> stackStream;

    // ---- per-second error counters (logged and reset by the server's per-second check) -----------------------
    std::atomic<std::int32_t> CRCError{0};
    std::atomic<std::int32_t> WindowFullError{0};
    std::atomic<std::int32_t> DataSizeError{0};
    std::atomic<std::int32_t> DataQueueOverflowError{0};
    std::atomic<std::int32_t> BigDataCacheLengthError{0};
    // Datagrams dropped because RevdQueue was full.
    std::atomic<std::int32_t> RevdQueueOverflowError{0};
    // Asynchronous calls dropped because too many were outstanding.
    std::atomic<std::int32_t> AsyncCallOverflowError{0};
    // Asynchronous calls (pool or timer thread) queued and not yet finished.
    std::atomic<std::int32_t> AsyncCalls{0};

    // The player's file and big-data transfers in progress, outgoing and incoming. Dispose closes them all and
    // deletes the temporary files of incomplete uploads.
    Protocol::Transfers Transfers;

    // Log lines of this player in the current second.
    LogBudget logBudget;

    // ---- group ------------------------------------------------------------------------------------------------
    ThreadGroup* Group() const noexcept { return group_.load(std::memory_order_acquire); }
    // Leaves the former group and joins `group` (null: none).
    void SetGroup(ThreadGroup* group);

    // Held by every send pass over this player's queue.
    std::mutex& SendMutex() noexcept { return sendMutex_; }

    // ---- registry -------------------------------------------------------------------------------------------
    // Registers the player itself (append false: a registered player is skipped).
    void AddRpc(bool append = false);
    void AddRpc(const Ref<Object>& target, bool append = false);

    // ---- hooks, run on the owning processing thread unless the caller says otherwise -------------------------
    virtual bool OnUnClientRequest(const Share::RPCModel& model);
    // A record whose command the server does not handle itself.
    virtual void OnRevdBufferHandle(const Share::RPCModel& model);
    virtual void OnConnectLost() {}
    virtual void OnReconnecting() {}
    // RemoveClient, before the player leaves its scene and is disposed.
    virtual void OnRemoveClient() {}
    // An EntityRpc record: a call on the player's own registry. Every matched method runs at once with the call's
    // parameters; an exception ends the loop and reaches the caller.
    virtual void OnRpcExecute(const Share::RPCModel& model);
    // Login, after the player is stored under its PlayerID. Logs "玩家[" + Name + "]登录了游戏...".
    virtual void OnStart();
    // Scene hooks, run under the scene's lock: a scene move asked for from them runs right after the thread's
    // outermost scene lock is released (server/net_scene.h).
    virtual void OnUpdate() {}
    virtual void OnEnter() {}
    virtual void OnExit() {}
    virtual void OnSignOut() {}
    virtual void OnRemove() {}
    // True: the list is consumed; false: it goes on to the player's scene.
    virtual bool OnOperationSync(const Share::OperationList& list);
    virtual void OnSyncPropertyHandler(const Share::RPCModel& model);
    virtual void Close() {}

    // Idempotent: closes the socket (shut down; the descriptor closes with its last owner), disposes the kernel,
    // drops the queued models and received datagrams, clears Login and Connected and leaves the group.
    virtual void Dispose();

    // "玩家ID:{0} 用户ID:{1} IP:{2} 场景ID:{3} 登录:{4}".
    std::string ToString() const override;

    // The warning of a missed EntityRpc call (codes of RpcHelper::Invoke).
    void RpcLog(int log, const Share::RPCModel& model) const;

private:
    void Init();
    // The player as a registry target, not owned.
    Ref<Object> Self();

    mutable std::mutex idMutex_;
    std::string playerID_;
    std::weak_ptr<Object> scene_;
    std::string sceneName_;
    std::atomic<ThreadGroup*> group_{nullptr};
    std::mutex sendMutex_;
    mutable std::mutex qdpMutex_;
    std::shared_ptr<Plugins::QdpKernel> qdp_;
};

using PlayerRef = std::shared_ptr<NetPlayer>;

}  // namespace Net::Server
