#pragma once
// The server core. ServerCore is the type-erased server: it works on NetPlayer and makes players through a
// factory; ServerBase<Player> is the thin typed layer over it (the application's player type, Instance, typed
// look-ups). The scene server derives from ServerBase<Player>, and every transport from the scene server; the
// transports fill the socket steps (CreateServerSocket, StartSocketHandler, CreateOtherThread, the receive of a
// pass, SendByteData).
//
// Life of a server: the host sets the settings and hooks, then Start(port); Close() stops it. Close asks every
// thread the server started to stop and joins it before it disposes players or closes the socket, so that no
// thread ever touches a closed descriptor or a disposed player. A closed server can be started again.
//
// Threads:
//   - MaxThread processing threads, kept under "NetworkProcessing" and their index from 0; each owns the players
//     of its ThreadGroup (Id from 1) and runs NetworkPass over them: receive, dispatch, send pass, sync variables.
//   - The shared timer thread runs the traffic report (every second), the sweep of the logged-in map (every ten
//     minutes) and SingleCall methods; the shared thread pool runs SafeCallAsync methods.
//   - Start and Close run on the host's thread; sends and multicasts may come from any thread: they only append to
//     the players' lock-free send queues.
// The registry of the server's own targets is copy-on-write (IRpcHandler): targets may be added and removed while
// the server runs.
//
// Limits against hostile clients (each a setting with a generous default): RevdQueueLimit received datagrams
// waiting per player, MaxAsyncCallsPerPlayer outstanding pool and timer calls per player, LimitQueueCount models
// in a send queue (echoes included), LogLinesPerSecond log lines per player and kind; for the datagram servers also
// MaxAcceptsPerSecond, MaxKernelQueuedBytes and EndpointQuarantine (server/udp_server.h). A client over a limit is
// counted (and logged once a second), the others are unharmed.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "buffers/segment.h"
#include "containers/exception.h"
#include "net/endpoint.h"
#include "net/socket.h"
#include "protocol/adapters/serialize_hooks.h"
#include "protocol/frame_format.h"
#include "protocol/i_package_adapter.h"
#include "protocol/qdp_kernel.h"
#include "protocol/rpc/rpc_adapter.h"
#include "protocol/rpc/rpc_registry.h"
#include "protocol/transfer.h"
#include "runtime/handler_list.h"
#include "runtime/logging/n_debug.h"
#include "serialization/model/big_data.h"
#include "serialization/model/dataflow.h"
#include "serialization/model/operation.h"
#include "serialization/model/rpc_model.h"
#include "serialization/model/rt_progress.h"
#include "server/concurrent_map.h"
#include "server/net_player.h"
#include "server/thread_group.h"

namespace Net::Server {

using PlayerFactory = std::function<PlayerRef()>;

class ServerCore : public Object, public Share::IRpcHandler {
public:
    explicit ServerCore(PlayerFactory factory);
    ~ServerCore() override;
    ServerCore(const ServerCore&) = delete;
    ServerCore& operator=(const ServerCore&) = delete;

    // ---- settings (set before Start) --------------------------------------------------------------------------
    std::string Name = "TarnNet";
    std::string AreaName = "电信1区";
    // The server socket, made by the transport in CreateServerSocket; Close closes it.
    std::shared_ptr<Sockets::Socket> Server;
    std::uint16_t Port = 0;
    // Milliseconds between scene updates (scene server).
    std::int32_t SyncSceneTime = 33;
    // Newcomers are refused once OnlineLimit + LineUp players are held.
    std::int32_t LineUp = 5000;
    // Players served before newcomers wait in the login queue.
    std::int32_t OnlineLimit = 2000;
    std::string MainSceneName = "MainScene";
    // Frame head length, most records in one frame, largest frame body read from a stream.
    std::int32_t frame = 5;
    std::int32_t PackageSize = 5242880;
    std::int32_t PackageLength = 1000;
    // Milliseconds between heartbeat checks of a player, and the heartbeat limit.
    std::int32_t HeartInterval = 2000;
    std::uint8_t HeartLimit = 5;
    // The first user id after Start.
    std::int32_t BeginUserID = 10000;
    // Handed to each player's reliable-datagram kernel by the datagram servers; MTU also bounds a queued payload
    // (a payload over MTU x LimitQueueCount bytes is refused).
    std::int32_t MTU = 1300;
    std::int32_t RTO = 1000;
    std::int32_t MTPS = 1048576;
    Plugins::FlowControlMode FlowControl = Plugins::FlowControlMode::Normal;
    // Processing threads started by Start (the processor count, at least 1).
    std::int32_t MaxThread;
    // Most models waiting in one player's send queue.
    std::int32_t LimitQueueCount = 65535;
    // Milliseconds a player whose TCP connection broke is held for reconnection.
    std::uint32_t ReconnectionTimeout = 10000;
    std::shared_ptr<Share::IPackageAdapter> PackageAdapter;
    // Sent in the identity record.
    std::int32_t Version = 1;
    // Largest total accepted for an incoming big-data transfer.
    std::int32_t BigDataCacheLength = 10485760;
    // Received datagrams waiting for one player's processing thread; more are dropped and counted.
    std::int32_t RevdQueueLimit = 4096;
    // SafeCallAsync and SingleCall methods of one player queued and not yet finished; more are dropped, counted.
    std::int32_t MaxAsyncCallsPerPlayer = 1024;
    // New datagram end points accepted per second; datagrams from further new end points are dropped.
    std::int32_t MaxAcceptsPerSecond = 1000;
    // Bytes a datagram player's kernel may hold (messages not yet cut plus fragments not yet acknowledged) before
    // the player's send pass waits; its models then wait in the send queue, where LimitQueueCount applies.
    std::int64_t MaxKernelQueuedBytes = 8 * 1024 * 1024;
    // Milliseconds during which datagrams from a removed or refused datagram end point are dropped without an
    // accept, so that a peer's retries do not make a new player each time.
    std::int32_t EndpointQuarantine = 5000;
    // Log lines per player, message kind and second; the rest are folded into one count.
    std::int32_t LogLinesPerSecond = 20;
    // Where SafeCallAsync and SingleCall methods run: the shared pool and the shared timer thread by default.
    Share::RpcExecutors Executors = Share::RpcExecutors::Shared();

    // ---- counters (raised by the processing threads, read and reset once a second) --------------------------
    std::atomic<std::int32_t> sendCount{0};      // bytes of frames sent
    std::atomic<std::int32_t> sendAmount{0};     // frames sent
    std::atomic<std::int32_t> resolveAmount{0};  // records dispatched to logged-in players
    std::atomic<std::int32_t> receiveAmount{0};  // receive operations
    std::atomic<std::int32_t> receiveCount{0};   // bytes received
    std::atomic<std::int64_t> outflowTotal{0};
    std::atomic<std::int64_t> inflowTotal{0};

    // ---- state ------------------------------------------------------------------------------------------------
    // True from Start until Close; every loop and timer of the server ends when it turns false.
    std::atomic<bool> IsRunServer{false};
    // The next user id never given out yet.
    std::atomic<std::int32_t> CurrUserID{0};
    // The ids given back by removed players, the next one to reuse last; a removal gives its id back as its
    // last step but one (before it admits a waiting player).
    std::vector<std::int32_t> UserIDStack() const {
        std::lock_guard lock(userIdMutex_);
        return userIDStack_;
    }
    // Spreads new players over the groups.
    std::atomic<std::int32_t> threadNum{0};
    // Logged-in players by PlayerID, every held player by UserID and by remote end point.
    ConcurrentMap<std::string, PlayerRef> Players;
    ConcurrentMap<std::int32_t, PlayerRef> UIDClients;
    ConcurrentMap<Sockets::Endpoint, PlayerRef> AllClients;
    // One group per processing thread; changed only by Start and Close.
    std::vector<std::unique_ptr<ThreadGroup>> ThreadGroups;
    // The names of the threads the server runs now, in name order.
    std::vector<std::string> ServerThreadNames() const;

    // ---- events and hooks -------------------------------------------------------------------------------------
    // Start appends the server's own virtual hook to each of these after the application's handlers, and Close
    // takes it off again.
    Event::HandlerList<> OnStartingHandle;
    Event::HandlerList<> OnStartupCompletedHandle;
    Event::HandlerList<const PlayerRef&> OnHasConnectHandle;
    Event::HandlerList<const PlayerRef&> OnAddClientHandle;  // not combined
    Event::HandlerList<const PlayerRef&, const Share::RPCModel&> OnRevdBufferHandle;
    Event::HandlerList<const PlayerRef&> OnRemoveClientHandle;
    Event::HandlerList<const PlayerRef&, const Share::OperationList&> OnOperationSyncHandle;
    // A TCP frame held incomplete grew (raised by the stream reader); nothing raises the send side here.
    Event::HandlerList<const PlayerRef&, const Share::RTProgress&> OnRevdRTProgressHandle;
    Event::HandlerList<const PlayerRef&, const Share::RTProgress&> OnSendRTProgressHandle;
    // Raised with the round trip in ms for every ping reply of every player.
    Event::HandlerList<const PlayerRef&, std::uint32_t> OnPingCallback;
    // ---- transfers and traffic ----------------------------------------------------------------------------------
    // Once a second on the timer thread: the traffic of the last second. The server writes no report of its own.
    std::function<void(const Share::Dataflow&)> OnNetworkDataTraffic;
    // The path for an incoming file (player, reduced name); unset or "": the working directory's download folder.
    std::function<std::string(const PlayerRef&, const std::string&)> OnDownloadFileHandle;
    // An incoming file is complete (its stream at 0). Combined with OnReceiveFile while the server runs: the
    // application's handler runs first and the result is the hook's. False keeps the file open and on disk for
    // the application; true (or no handler) closes and deletes it after the call.
    std::function<bool(const PlayerRef&, const Share::BigData&)> OnReceiveFileHandle;
    // File progress: receive (Download, Complete) and send (Sending, Complete); at most one of each kind a second
    // for the whole server, Complete always.
    std::function<void(const PlayerRef&, const Share::RTProgress&)> OnRevdFileProgress;
    std::function<void(const PlayerRef&, const Share::RTProgress&)> OnSendFileProgress;
    // The once-a-second limits of the file progress events, shared by all transfers.
    Protocol::ProgressGate sendFileTick;
    Protocol::ProgressGate recvFileTick;
    // Bound to the three log outputs from Start until Close.
    Event::NDebug::LineHandler Log;
    // Replaceable single hooks; an empty one takes the default when Start runs.
    std::function<void(const Ref<Object>&, bool, const Share::SyncVarCollect&)> OnAddRpcHandle;
    std::function<void(const Ref<Object>&)> OnRemoveRpc;
    std::function<void(const PlayerRef&, const Share::RPCModel&)> OnRPCExecute;
    // The serializer hooks (OnSerializeRPC, OnDeserializeRPC, OnSerializeOPT, OnDeserializeOPT) and the
    // installed serializer adapter.
    Share::SerializeHookSlot SerializeHooks;

    // ---- start and stop ---------------------------------------------------------------------------------------
    // Throws "服务器已经运行，不可重新启动，请先关闭后在重启服务器" while running or while Server is set.
    virtual void Start(std::uint16_t port = 9543);
    void Run(std::uint16_t port = 9543) { Start(port); }
    virtual void Close();

    // ---- registry ---------------------------------------------------------------------------------------------
    void AddRpc(const Ref<Object>& target, bool append = false, const Share::SyncVarCollect& onSyncVarCollect = {});
    void AddRpcHandle(const Ref<Object>& target, bool append = false,
                      const Share::SyncVarCollect& onSyncVarCollect = {});
    void RemoveRpc(const Ref<Object>& target) override;
    void AddAdapter(std::shared_ptr<Share::IAdapter> adapter);

    // ---- look-ups ---------------------------------------------------------------------------------------------
    std::vector<PlayerRef> Clients() const;    // held and logged in
    std::vector<PlayerRef> UnClients() const;  // held, not logged in
    std::vector<PlayerRef> GetClients() const { return Clients(); }
    std::int32_t OnlinePlayers() const { return Players.Count(); }
    std::int32_t UnClientNumber() const { return AllClients.Count() - Players.Count(); }
    bool IsOnline(const std::string& playerID) const { return Players.ContainsKey(playerID); }
    bool IsOnline(const std::string& playerID, PlayerRef& client) const {
        return Players.TryGetValue(playerID, client);
    }
    // Players waiting in the login queue now.
    std::int32_t QueueUpCount() const;
    void SetHeartTime(std::uint8_t timeoutLimit, std::int32_t interval) {
        HeartLimit = timeoutLimit;
        HeartInterval = interval;
    }

    // ---- accept, identity, login, removal ---------------------------------------------------------------------
    // The accept step: a new player for the connection, its user id, group, identity record and admission.
    virtual PlayerRef AcceptHander(std::shared_ptr<Sockets::Socket> clientSocket, const Sockets::Endpoint& remotePoint);
    virtual void OnThreadQueueSet(const PlayerRef& client);
    // The transport's part of the accept step; empty here.
    virtual void AcceptHander(const PlayerRef& client) { (void)client; }
    // Right after the accept-time identity record: the TCP servers issue the reconnect token here. Empty here.
    virtual void IssueReconnectToken(const PlayerRef& client) { (void)client; }
    void SetClientIdentity(const PlayerRef& client);
    bool CheckIsQueueUp(const PlayerRef& client);
    // Asked before a player that is not logged in is logged in; may set PlayerID. False drops the request.
    virtual bool OnUnClientRequest(const PlayerRef& unClient, const Share::RPCModel& model);
    void LoginHandler(const PlayerRef& client);
    virtual void SignOut(const PlayerRef& client);
    virtual void OnSignOut(const PlayerRef& client) { (void)client; }
    // Forced logout: the send queue written out now, then RemoveClient, then "[" + Name + "]被强制下线...!".
    virtual void OfflineHandle(const PlayerRef& client);
    virtual void RemoveClient(const PlayerRef& client);
    void DeletePlayer(const PlayerRef& client) { RemoveClient(client); }
    void RemovePlayer(const PlayerRef& client) { RemoveClient(client); }

    // ---- receive path -----------------------------------------------------------------------------------------
    // Hands one received datagram to its player's queue. A datagram from an end point that no player holds makes a
    // new player only when it passes the frame check (check byte, and a record lead after the adapter's head) and
    // fewer than MaxAcceptsPerSecond end points were accepted in the current second; otherwise it is dropped.
    virtual void ReceiveProcessed(const Sockets::Endpoint& remotePoint, System::SegmentRef buffer, bool tcp_udp);
    // The same, processed at once on the calling thread; the caller keeps the segment.
    virtual void ReceiveProcessedDirect(const Sockets::Endpoint& remotePoint, System::ISegment& segment, bool tcp_udp);
    // Asked first when a datagram comes from an end point that no player holds; false drops it without an accept
    // (and without using up the accept rate). True here; the datagram servers refuse quarantined end points.
    virtual bool MayAcceptFrom(const Sockets::Endpoint& remotePoint) {
        (void)remotePoint;
        return true;
    }
    // At most one queued datagram of the player, then its kernel's update.
    virtual void ResolveDataQueue(const PlayerRef& client, bool& isSleep, std::uint32_t tick);
    // Checks (for a datagram: the check byte) and unpacks one frame, then dispatches its records.
    virtual void DataCRCHandler(const PlayerRef& client, System::ISegment& buffer, bool isTcp);
    // The stream reader of a TCP connection: one read's bytes.
    virtual void ResolveBuffer(const PlayerRef& client, System::ISegment& buffer);
    // Dispatch of one record.
    virtual void DataHandler(const PlayerRef& client, Share::RPCModel& model, System::ISegment& segment);
    // Commands answered before any other handling (Broadcast and Connect here).
    virtual bool IsInternalCommand(const PlayerRef& client, const Share::RPCModel& model);
    // Built-in handling of a logged-in player's record.
    virtual void CommandHandler(const PlayerRef& client, Share::RPCModel& model, System::ISegment& segment);
    void OnRpcExecute(const PlayerRef& client, const Share::RPCModel& model);
    void OnRpcExecuteInternal(const PlayerRef& client, const Share::RPCModel& model);
    virtual void OnSceneRelay(const PlayerRef& client, const Share::RPCModel& model) { (void)client, (void)model; }
    virtual void OnNoticeRelay(const PlayerRef& client, const Share::RPCModel& model);
    // A ReliableTransport record: the datagram servers feed their kernel. Ignored here.
    virtual void OnReliableTransport(const PlayerRef& client, const Share::RPCModel& model) {
        (void)client, (void)model;
    }
    // One received UploadData (30) chunk of a logged-in player: stored, then acknowledged with Download (31) or
    // completed. A total over BigDataCacheLength, or a new transfer past MaxIncomingTransfers, is counted in
    // BigDataCacheLengthError and dropped unacknowledged; a hook path without a folder is logged and dropped.
    virtual void DownloadDataHandler(const PlayerRef& client, const Share::RPCModel& model);
    // A Download (31) acknowledgement: the next chunk of that outgoing transfer, when it is open.
    virtual void UploadDataHandler(const PlayerRef& client, std::uint8_t cmd, std::int32_t id);
    // Progress currValue / dataCount x 100, state Sending, no name.
    void InvokeRevdRTProgress(const PlayerRef& client, std::int32_t currValue, std::int32_t dataCount);
    void InvokeSendRTProgress(const PlayerRef& client, std::int32_t currValue, std::int32_t dataCount);
    virtual Share::FuncData OnDeserializeRpc(const System::Bytes& buffer, std::int32_t index, std::int32_t count);
    virtual Share::OperationList OnDeserializeOpt(const System::Bytes& buffer, std::int32_t index, std::int32_t count);

    // ---- sending ----------------------------------------------------------------------------------------------
    // Every Send and SendRT form forwards to the Call form with the same arguments, so a derived server that
    // replaces a Call form changes all three.
    virtual void Call(const PlayerRef& client, std::uint8_t cmd, System::Bytes buffer);
    virtual void Call(const PlayerRef& client, std::uint8_t cmd, const std::string& func, ObjectArray pars);
    virtual void Call(const PlayerRef& client, std::uint8_t cmd, std::uint16_t methodHash, ObjectArray pars);
    virtual void Call(const PlayerRef& client, std::uint8_t cmd, System::Bytes buffer, bool kernel, bool serialize);
    virtual void Call(const PlayerRef& client, const Share::RPCModel& model);
    void Call(const PlayerRef& client, System::Bytes buffer) {
        Call(client, Share::NetCmd::OtherCmd, std::move(buffer));
    }
    void Call(const PlayerRef& client, const std::string& func, ObjectArray pars) {
        Call(client, Share::NetCmd::CallRpc, func, std::move(pars));
    }
    void Call(const PlayerRef& client, std::uint16_t methodHash, ObjectArray pars) {
        Call(client, Share::NetCmd::CallRpc, methodHash, std::move(pars));
    }
    template <class... A>
    void SendRT(const PlayerRef& client, A&&... args) {
        Call(client, std::forward<A>(args)...);
    }
    template <class... A>
    void Send(const PlayerRef& client, A&&... args) {
        SendRT(client, std::forward<A>(args)...);
    }

    // Queue to each player of the list; nothing is flushed at once. A model over MTU x LimitQueueCount bytes
    // reaches no one ("Multocast数据太大，请分块发送!").
    virtual void Multicast(std::span<const PlayerRef> clients, const Share::RPCModel& model);
    void Multicast(std::span<const PlayerRef> clients, System::Bytes buffer) {
        Multicast(clients, Share::NetCmd::OtherCmd, std::move(buffer));
    }
    void Multicast(std::span<const PlayerRef> clients, std::uint8_t cmd, System::Bytes buffer);
    void Multicast(std::span<const PlayerRef> clients, std::uint8_t cmd, System::Bytes buffer, bool kernel,
                   bool serialize);
    // By name: serialized once for every receiver.
    void Multicast(std::span<const PlayerRef> clients, const std::string& func, ObjectArray pars) {
        Multicast(clients, Share::NetCmd::CallRpc, func, std::move(pars));
    }
    void Multicast(std::span<const PlayerRef> clients, std::uint8_t cmd, const std::string& func, ObjectArray pars);
    // By hash: each receiver's writer serializes it.
    void Multicast(std::span<const PlayerRef> clients, std::uint16_t methodHash, ObjectArray pars) {
        Multicast(clients, Share::NetCmd::CallRpc, methodHash, std::move(pars));
    }
    void Multicast(std::span<const PlayerRef> clients, std::uint8_t cmd, std::uint16_t methodHash, ObjectArray pars);

    // True while the player's send queue holds fewer than LimitQueueCount models.
    bool CheckSend(const PlayerRef& client) const;
    bool CheckSendRT(const PlayerRef& client) const { return CheckSend(client); }
    virtual void OnDataQueueOverflow(const PlayerRef& client);
    // A raw payload too large for one record: an in-memory transfer under cmd, delivered whole to the player.
    virtual void SendFile(const PlayerRef& client, std::uint8_t cmd, System::Bytes buffer);
    // Sends a file as UploadData (30) under its base name; false (and an error line) when its folder is missing.
    // A missing file in an existing folder throws. bufferSize <= 0 is ArgumentOutOfRangeException.
    bool SendFile(const PlayerRef& client, const std::string& filePath, std::int32_t bufferSize = 50000);
    // Sends a stream (from its position) as chunks of bufferSize; the receiver gets it under cmd. Returns the id.
    // The same stream twice at once is ArgumentException; bufferSize <= 0 is ArgumentOutOfRangeException.
    std::int32_t SendFile(const PlayerRef& client, std::uint8_t cmd, std::shared_ptr<ByteStream> stream,
                          const std::string& name, std::int32_t bufferSize = 50000);
    // Sends the next chunk of an open outgoing transfer; false when the player has no such transfer.
    bool SendFile(const PlayerRef& client, std::int32_t id);
    // One send pass over the player's queue, now, on the calling thread (under the player's send mutex).
    virtual void SendDirect(const PlayerRef& client);
    // One finished frame for the transport. Here (the datagram core): a frame of no more than `frame` bytes is
    // dropped, the others are counted.
    virtual void SendByteData(const PlayerRef& client, std::span<const std::uint8_t> buffer);
    virtual System::Bytes OnSerializeRpc(const Share::RPCModel& model);
    virtual System::Bytes OnSerializeOpt(const Share::OperationList& list);
    // Changed synchronised members of the player, as one SyncVarP2P record.
    virtual void SyncVarHandler(const PlayerRef& client);
    void Ping(const PlayerRef& client);
    // The callback stays on OnPingCallback for every later reply of every player.
    void Ping(const PlayerRef& client, Event::Callback<const PlayerRef&, std::uint32_t> callback);

    // ---- processing -------------------------------------------------------------------------------------------
    // One pass of a processing thread over its group; returns whether the pass found nothing to do.
    bool NetworkPass(ThreadGroup& group);
    // The receive of one pass. Here (the datagram core): one datagram from Server when one is waiting.
    virtual void ReceiveProcessed(bool& isSleep);
    // False skips the player this pass; a player that is not connected is removed once its ReconnectTimeout has
    // passed.
    virtual bool CheckIsConnected(const PlayerRef& client, std::uint32_t tick);
    // The heartbeat check, every HeartInterval: silent for more than HeartLimit checks, the player is sent a
    // SendHeartbeat at each check; at 2 x HeartLimit silent checks it is removed.
    virtual void CheckHeart(const PlayerRef& client, std::uint32_t tick);
    // The datagram servers' kernel step. Empty here.
    virtual void UpdateKernel(const PlayerRef& client, std::uint32_t tick) { (void)client, (void)tick; }
    virtual void OnClientTick(const PlayerRef& client, std::uint32_t tick) { (void)client, (void)tick; }
    // Once a second per player: logs and resets the limit counters of this core.
    virtual void OnCheckPerSecond(const PlayerRef& client);
    // Once a second on the timer thread; returns IsRunServer.
    virtual bool DataTrafficHandler();
    // Every ten minutes on the timer thread: drops Players entries of disposed or logged-out players.
    virtual bool CheckOnLinePlayers();

    // The frame settings of this server.
    Protocol::FrameSettings FrameSettings() const { return {frame, PackageLength, PackageSize}; }
    // Whether a log line of `kind` for the player may be written now (LogLinesPerSecond).
    bool AllowLog(NetPlayer& client, LogKind kind);

protected:
    // ---- the steps of Start that derived servers fill --------------------------------------------------------
    virtual void CheckInstance() {}
    virtual void FreeInstance() {}
    virtual void CreateServerSocket(std::uint16_t port) { (void)port; }
    virtual void StartSocketHandler() {}
    virtual void CreateSceneTickThread() {}
    virtual void CreateOtherThread() {}
    virtual void AddDefaultScene() {}
    virtual void AddLoopEvent();
    virtual void SetProcessThreads();
    // Starts the thread of one group; the in-process test servers step NetworkPass themselves instead.
    virtual void StartProcessThread(ThreadGroup& group, std::int32_t index);
    virtual void OnAddPlayerToScene(const PlayerRef& client) { (void)client; }
    virtual void ExitSceneHandler(const PlayerRef& client) { (void)client; }

    // ---- the server's own hooks, combined into the events by Start -------------------------------------------
    virtual void OnStarting();
    virtual void OnStartupCompleted();
    virtual void OnHasConnect(const PlayerRef& client);
    virtual void OnRemoveClient(const PlayerRef& client);
    virtual void OnReceiveBuffer(const PlayerRef& client, const Share::RPCModel& model) { (void)client, (void)model; }
    virtual bool OnReceiveFile(const PlayerRef& client, const Share::BigData& fileData) {
        (void)client, (void)fileData;
        return true;
    }
    virtual void OnOperationSync(const PlayerRef& client, const Share::OperationList& list) {
        (void)client, (void)list;
    }
    virtual void OnRevdRTProgress(const PlayerRef& client, const Share::RTProgress& progress) {
        (void)client, (void)progress;
    }
    virtual void OnSendRTProgress(const PlayerRef& client, const Share::RTProgress& progress) {
        (void)client, (void)progress;
    }

    // Registers a thread the server started (joined by Close).
    void AddServerThread(const std::string& name, std::jthread thread);
    // Asks every server thread to stop and joins it (a caller that is one of them is left to finish).
    void StopServerThreads();
    void LoginInternal(const PlayerRef& client);
    void SignOutInternal(const PlayerRef& client);
    // The queue checks of a send to one player; true when the model may be appended.
    bool CheckQueue(const PlayerRef& client);

private:
    struct ReaderHost;
    struct WriterHost;
    struct RunState {
        std::mutex mutex;
        bool running = true;
    };

    void NetworkProcessing(ThreadGroup& group, std::stop_token stop);
    std::int32_t PopUserID();
    void RegisterEvent();
    void RemoveEvent();
    void Echo(const PlayerRef& client, std::uint8_t cmd, const Share::RPCModel& model);
    void Defer(std::function<void()> work, bool timer);
    // Whether a datagram from an unknown end point may make a new player.
    bool MayAccept(const System::ISegment& datagram);

    PlayerFactory factory_;
    std::unique_ptr<Share::CallSiteRpcAdapter<NetPlayer>> rpcAdapter_;
    mutable std::mutex userIdMutex_;
    std::vector<std::int32_t> userIDStack_;
    mutable std::mutex queueMutex_;
    std::deque<PlayerRef> queueUp_;
    mutable std::mutex threadsMutex_;
    std::map<std::string, std::jthread> serverThreads_;
    std::vector<std::jthread> retired_;
    std::vector<std::unique_ptr<ThreadGroup>> retiredGroups_;
    std::shared_ptr<RunState> run_;
    std::mutex acceptMutex_;
    std::uint32_t acceptWindow_ = 0;
    std::int32_t acceptsInWindow_ = 0;
    bool acceptWindowStarted_ = false;
    bool eventsRegistered_ = false;
    bool logBound_ = false;
    Event::NDebug::LineHandler boundLog_;
};

// The typed servers: ServerBase<Player> over the application's player type (below), and the scene server
// ServerBase<Player, Scene> (server/scene_server.h), which derives from it.
template <class Player, class Scene = void>
class ServerBase;

template <class Player>
requires std::is_base_of_v<NetPlayer, Player> && std::is_default_constructible_v<Player>
class ServerBase<Player, void> : public ServerCore {
public:
    ServerBase() : ServerCore([] { return PlayerRef(std::make_shared<Player>()); }) {}
    // A derived server closes itself in its own destructor; this one still lets go of Instance.
    ~ServerBase() override {
        if (IsRunServer.load()) ServerCore::Close();
        FreeInstance();
    }

    // The server of this player type whose Start found none registered.
    static inline std::atomic<ServerBase*> Instance{nullptr};

    static Ref<Player> As(const PlayerRef& player) { return std::static_pointer_cast<Player>(player); }
    Ref<Player> operator[](const Sockets::Endpoint& remote) const { return Find(AllClients, remote); }
    Ref<Player> operator[](std::int32_t uid) const { return Find(UIDClients, uid); }

protected:
    void CheckInstance() override {
        ServerBase* expected = nullptr;
        Instance.compare_exchange_strong(expected, this);
    }
    void FreeInstance() override {
        ServerBase* expected = this;
        Instance.compare_exchange_strong(expected, nullptr);
    }

private:
    template <class Map, class Key>
    static Ref<Player> Find(const Map& map, const Key& key) {
        PlayerRef player;
        if (!map.TryGetValue(key, player))
            throw KeyNotFoundException("The given key was not present in the dictionary.");
        return As(player);
    }
};

}  // namespace Net::Server
