#pragma once
// ClientBase: one connection to one server. It owns the socket, the send queue, the client's RPC registry, its own
// timer list (LoopEvent) and its own network thread, and raises connection events for the application.
//
// Threads:
//   - the owner (normally the engine's main thread): Connect up to ConnectResult, the senders, Call's wait,
//     registration, adapters, Close, and NetworkUpdate when UseEngineThread is set;
//   - one connect thread per connect or reconnection attempt: the socket connect, the hello and the handshake ticks
//     until the server's Identify reply has set UID, then StartupThread;
//   - the network thread "NetworkProcessing": LoopEvent with "NetworkTick" (every step), "NetworkFlowHandler"
//     (every second) and "HeartHandler" (every HeartInterval ms);
//   - two pool tasks per LAN discovery (Broadcast), which Close cancels and waits for.
// The network thread waits for readiness of its socket (or a Wake when a message is queued) for at most one 1 ms
// step, so neither a call nor its reply waits out a polling step. Events for the application are posted on
// WorkerQueue and run by the next NetworkUpdate, in the order they were posted.
//
// One writer per connection: every send pass holds sendMutex_ for the whole pass (the network thread's, the connect
// thread's and Close's final flush). Threads are stopped cooperatively and joined, never by themselves: a Close
// reached from a client thread (a ThreadRpc method, a posted job run inside the tick, a result callback) retires
// that thread, which leaves its loop as soon as the call returns; the next StartupThread or the destructor joins it.
//
// The datagram forms live here: ConnectResult (a connected UDP socket, identify requests until the Identify reply),
// the read step (one datagram is one frame; ReliableTransport records feed the kernel, each delivered message is one
// frame) and the kernel's Update once per tick after the read. A datagram client installs its kernel (SetQdp).
//
// Transport classes derive from this and call Close() in their own destructor, before their parts are destroyed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "client/lan_discovery.h"
#include "containers/list_safe.h"
#include "containers/queue_safe.h"
#include "engine/routine.h"
#include "net/reactor.h"
#include "net/socket.h"
#include "protocol/adapters/adapter_install.h"
#include "protocol/adapters/network_handle.h"
#include "protocol/adapters/serialize_hooks.h"
#include "protocol/connection_records.h"
#include "protocol/frame_reader.h"
#include "protocol/frame_writer.h"
#include "protocol/i_package_adapter.h"
#include "protocol/qdp_kernel.h"
#include "protocol/rpc/rpc_adapter.h"
#include "protocol/rpc/rpc_registry.h"
#include "protocol/transfer.h"
#include "runtime/handler_list.h"
#include "runtime/threading/job_queue_helper.h"
#include "runtime/threading/timer_event.h"
#include "serialization/model/big_data.h"
#include "serialization/model/dataflow.h"
#include "serialization/model/net_cmd.h"
#include "serialization/model/operation.h"
#include "serialization/model/rpc_model.h"
#include "serialization/model/rt_progress.h"

namespace Net::Client {

enum class NetworkState : std::uint8_t {
    None = 0,
    Connected = 1,
    ConnectFailed = 2,
    TryToConnect = 3,
    TryToConnectFailed = 4,
    Disconnect = 5,
    ConnectLost = 6,
    ConnectClosed = 7,
    Connection = 8,
    Reconnect = 9,
    OnWhenQueuing = 10,       // never entered: names the queue notice
    OnQueueCancellation = 11  // never entered
};

// A socket failure inside a tick (a failed read 11004, a dead socket or a silent server 10101): a connection loss.
class SocketFailure : public Exception {
public:
    SocketFailure(int code, std::string message) : Exception(std::move(message)), code_(code) {}
    int Code() const noexcept { return code_; }

private:
    int code_;
};

// The client's object was disposed under a tick: the client closes.
class ClientDisposedException : public Exception {
public:
    using Exception::Exception;
};

class ClientBase;

// What co_await client.Call(...) gives: the task, completed or not (timed out).
class CallAwaiter {
public:
    CallAwaiter(Share::RPCModelTaskRef task) : task_(std::move(task)) {}
    // Completed, or the time ran out.
    bool Ready() const;
    bool await_ready() const { return Ready(); }
    void await_suspend(std::coroutine_handle<Engine::Routine::promise_type> h) const;
    Share::RPCModelTaskRef await_resume() const { return task_; }
    const Share::RPCModelTaskRef& Task() const { return task_; }

private:
    Share::RPCModelTaskRef task_;
};

class ClientBase : public Share::IRpcHandler,
                   protected Protocol::IFrameReaderHost,
                   protected Protocol::IFrameWriterHost {
public:
    using Action = Event::HandlerList<>;

    ClientBase();
    explicit ClientBase(bool useEngineThread);
    ~ClientBase() override;
    ClientBase(const ClientBase&) = delete;
    ClientBase& operator=(const ClientBase&) = delete;

    // ---- settings (defaults as given) ------------------------------------------------------------------------------
    std::string host = "127.0.0.1";
    std::int32_t port = 9543;
    std::int32_t localPort = 0;  // -1: no local bind; set by Connect
    bool UseEngineThread = false;
    bool LogRpc = false;
    std::int32_t PackageSize = 5242880;
    std::int32_t PackageLength = 1000;
    std::int32_t LimitQueueCount = 65535;
    bool AutoReconnecting = true;
    std::int32_t ReconnectCount = 10;
    std::int32_t ReconnectInterval = 2000;
    std::int32_t sendInterval = 1;  // stored only
    bool IsMultiThread = true;
    std::int32_t Version = 1;

    virtual std::int32_t frame() const { return frame_; }
    virtual void SetFrame(std::int32_t value) { frame_ = value; }
    virtual std::int32_t HeartInterval() const { return heartInterval_; }
    virtual void SetHeartIntervalValue(std::int32_t value) { heartInterval_ = value; }
    virtual std::uint8_t HeartLimit() const { return heartLimit_; }
    virtual void SetHeartLimit(std::uint8_t value) { heartLimit_ = value; }

    // ---- reliable-datagram settings: stored here, forwarded to its kernel by a datagram client ----------------------
    // MTU: fragment payload bytes (1300); RTO: resend delay in ms (1000); MTPS: bytes a second (1048576).
    virtual std::int32_t MTU() const { return mtu_.load(); }
    virtual void SetMTU(std::int32_t value) { mtu_.store(value); }
    virtual std::int32_t RTO() const { return rto_.load(); }
    virtual void SetRTO(std::int32_t value) { rto_.store(value); }
    virtual std::int32_t MTPS() const { return mtps_.load(); }
    virtual void SetMTPS(std::int32_t value) { mtps_.store(value); }
    virtual Plugins::FlowControlMode FlowControl() const { return flowControl_.load(); }
    virtual void SetFlowControl(Plugins::FlowControlMode value) { flowControl_.store(value); }
    // Progress of long transfers. Receive: the TCP client posts the progress of a long frame on WorkerQueue; a
    // datagram client's kernel raises receive and send progress of long messages on the network thread.
    using RTProgressHandler = Plugins::IQdp::ProgressHandler;
    virtual RTProgressHandler OnRevdRTProgress() const;
    virtual void SetOnRevdRTProgress(RTProgressHandler handler);
    virtual RTProgressHandler OnSendRTProgress() const;
    virtual void SetOnSendRTProgress(RTProgressHandler handler);
    // The reliable-datagram kernel of a datagram client, made by its constructor; nullptr for other transports.
    Plugins::IQdp* Qdp() const { return qdp_.get(); }

    // ---- state (atomic: written on one thread, read on others) ------------------------------------------------------
    std::atomic<NetworkState> networkState{NetworkState::None};
    std::atomic<bool> Connected{false};
    std::atomic<std::int32_t> heart{0};
    std::atomic<std::int32_t> UID{0};
    std::atomic<std::int32_t> PreUserId{0};
    std::atomic<std::int32_t> CurrReconnect{0};
    NetworkState GetNetworkState() const { return networkState.load(); }
    bool IsOpenClient() const { return openClient_.load(); }
    std::string Identify() const;
    static ClientBase* Instance() { return instance_.load(); }
    // Whether a reconnect token is held (the token itself never leaves the client).
    bool HasReconnectToken() const;

    // ---- per-second traffic (the network thread resets them) --------------------------------------------------------
    std::atomic<std::int32_t> sendCount{0}, sendAmount{0}, resolveAmount{0}, receiveAmount{0}, receiveCount{0}, FPS{0};
    std::atomic<std::int64_t> outflowTotal{0}, inflowTotal{0};

    // ---- queues ---------------------------------------------------------------------------------------------------
    System::QueueSafe<Share::RPCModel> RpcModels;
    System::ListSafe<Share::Operation> operations;
    Helper::JobQueueHelper WorkerQueue;
    Event::TimerEvent LoopEvent;

    // ---- events: posted on WorkerQueue unless noted -----------------------------------------------------------------
    Action OnConnectedHandle, OnConnectFailedHandle, OnTryToConnectHandle, TryToConnectFailedHandle,
        OnConnectLostHandle, OnDisconnectHandle, OnReconnectHandle, OnCloseConnectHandle;
    // Records without built-in handling. A raw ThreadRpc (10) record runs this at once on the network thread with a
    // view over the received bytes: a handler that keeps the model calls Flush() first.
    Event::HandlerList<const Share::RPCModel&> OnReceiveDataHandle;
    // Once a second on the network thread.
    std::function<void(const Share::Dataflow&)> OnNetworkDataTraffic;
    Event::HandlerList<const Share::OperationList&> OnOperationSync;
    Event::HandlerList<const Share::RPCModel&> OnSyncPropertyHandle;
    Event::HandlerList<std::int32_t, std::int32_t> OnWhenQueuing;
    Action OnQueueCancellation, OnServerFull;
    Event::HandlerList<std::int32_t> OnUpdateVersion;
    Event::HandlerList<std::uint32_t> OnPingCallback;
    Event::HandlerList<const System::Bytes&> OnP2PCallback;  // the reply payload (address, port)
    // A TCP send that sent nothing; network thread.
    std::function<void(std::span<const std::uint8_t> frame)> OnSendErrorHandle;
    std::function<void(const std::string& host, std::uint16_t port)> OnSwitchPortHandle;
    // The send queue is full; caller's thread. Default: log "数据缓存列表超出限制!".
    std::function<void()> OnDataQueueOverflow;
    // Replaceable RPC hooks (an RPC adapter binds them).
    std::function<void(const Ref<Object>&, bool, const Share::SyncVarCollect&)> OnAddRpcHandle;
    std::function<void(const Ref<Object>&)> OnRemoveRpc;
    std::function<void(const Share::RPCModel&)> OnRPCExecute;
    std::function<Share::RPCMethodBodyRef(std::uint16_t, const String&)> OnRpcTaskRegister;

    // ---- file and big-data transfers --------------------------------------------------------------------------------
    // The path for a received file (given its reduced name); network thread. Unset or "":
    // "<persistent data>/download/<name><k>.temp".
    std::function<std::string(const std::string& name)> OnDownloadFileHandle;
    // A received file is complete (stream at 0); main thread. False keeps it on disk (closed); true or unset deletes
    // it after the call.
    std::function<bool(const Share::BigData&)> OnReceiveFileHandle;
    // Progress, main thread: receive (Download for files and data, Complete for files), send (files only: Sending,
    // Complete). At most one report of each kind a second; Complete always.
    std::function<void(const Share::RTProgress&)> OnRevdFileProgress;
    std::function<void(const Share::RTProgress&)> OnSendFileProgress;
    Protocol::ProgressGate sendFileTick;
    Protocol::ProgressGate recvFileTick;
    // The open transfers, outgoing and incoming.
    Protocol::Transfers& Transfers() { return transfers_; }

    // Sends a file as UploadData (30) under its base name; false (and an error line) when its folder is missing.
    // A missing file in an existing folder throws.
    bool SendFile(const std::string& filePath);
    // Sends the stream (from its position) under cmd in chunks of 50000 / (open transfers + 1); returns the id. The
    // first chunk leaves now, each further one on the server's Download (31). The same stream twice at once is
    // ArgumentException.
    std::int32_t SendFile(std::uint8_t cmd, std::shared_ptr<ByteStream> stream, const std::string& name);
    // Sends the next chunk of an open outgoing transfer; false when there is none with this id.
    bool SendFile(std::int32_t id);
    // A received Download (31): the next chunk of that outgoing transfer, when it is open.
    virtual void UploadDataHandler(std::uint8_t cmd, std::int32_t id);
    // A received UploadData (30) chunk (the segment's record payload): stored, then acknowledged or completed.
    virtual void DownloadDataHandler(const Share::RPCModel& model);

    // ---- adapters and hooks -----------------------------------------------------------------------------------------
    Share::SerializeHookSlot& SerializeHooks() { return hooks_; }
    std::shared_ptr<Share::ISerializeAdapter> SerializeAdapter() const { return hooks_.SerializeAdapter(); }
    void SetPackageAdapter(std::shared_ptr<Share::IPackageAdapter> adapter);
    std::shared_ptr<Share::IPackageAdapter> GetPackageAdapter() const;
    void AddAdapter(const std::shared_ptr<Share::IAdapter>& adapter);
    void AddAdapter(Share::AdapterType type, const std::shared_ptr<Share::IAdapter>& adapter);
    void BindNetworkHandle(const std::shared_ptr<Share::INetworkHandle>& handle);
    void RemoveNetworkHandle(const Share::INetworkHandle* handle);
    // None, TryToConnectFailed, Connection and OnWhenQueuing add nothing.
    void AddStateHandler(NetworkState listen, std::function<void()> action);

    // ---- registry ---------------------------------------------------------------------------------------------------
    void AddRpc(const Ref<Object>& target, bool append = false, const Share::SyncVarCollect& onSyncVarCollect = {});
    void AddRpcHandle(const Ref<Object>& target, bool append = false, const Share::SyncVarCollect& collect = {}) {
        AddRpc(target, append, collect);
    }
    void BindRpc(const Ref<Object>& target) { AddRpc(target); }
    void RemoveRpc(const Ref<Object>& target) override;
    // Runs a call locally as if received (cmd EntityRpc), bypassing OnRPCExecute.
    void DispatchRpc(const std::string& func, ObjectArray pars);
    void DispatchRpc(std::uint16_t hash, ObjectArray pars);

    // ---- main thread ------------------------------------------------------------------------------------------------
    void InvokeInMainThread(std::function<void()> action) { WorkerQueue.Call(std::move(action)); }
    // The main-thread pump: the jobs present at entry (a job's exception leaves at once), then the RPC calls present
    // at entry.
    void NetworkUpdate();

    // ---- connect ----------------------------------------------------------------------------------------------------
    // Each form returns the outcome; result(ok) is posted (or called at once on the caller's thread when a stale
    // socket decides it, or not at all when a connect is already running).
    std::shared_future<bool> Connect(std::function<void(bool)> result = {});
    virtual std::shared_future<bool> Connect(const std::string& host, std::int32_t port,
                                             std::function<void(bool)> result = {});
    virtual std::shared_future<bool> Connect(const std::string& host, std::int32_t port, std::int32_t localPort,
                                             std::function<void(bool)> result);
    void SetHeartTime(std::uint8_t timeoutLimit, std::int32_t interval);
    void SetHeartInterval(std::int32_t interval);
    void Disconnect(bool reuseSocket = false);
    // Ends the connection. Safe from any thread, a client thread included.
    virtual void Close(bool isWait = true, std::int32_t millisecondsTimeout = 100);
    void Dispose() { Close(); }
    // Transport settings from the client managers (scheme, certificate, ...); no transport here uses them.
    virtual void OnSetConfigInfo(std::span<const Value> args) { (void)args; }

    // ---- sending ----------------------------------------------------------------------------------------------------
    virtual void Send(const System::Bytes& buffer) { Send(Share::NetCmd::OtherCmd, buffer); }
    virtual void Send(std::uint8_t cmd, const System::Bytes& buffer) { SendRT(cmd, buffer); }
    virtual void Send(const std::string& func, ObjectArray pars) { Send(Share::NetCmd::CallRpc, func, pars); }
    virtual void Send(std::uint8_t cmd, const std::string& func, ObjectArray pars);
    virtual void Send(std::uint16_t methodHash, ObjectArray pars) { Send(Share::NetCmd::CallRpc, methodHash, pars); }
    virtual void Send(std::uint8_t cmd, std::uint16_t methodHash, ObjectArray pars);
    void Send(const Share::RPCModel& model);
    virtual void SendRT(const std::string& func, ObjectArray pars) { SendRT(Share::NetCmd::CallRpc, func, pars); }
    virtual void SendRT(std::uint8_t cmd, const std::string& func, ObjectArray pars);
    virtual void SendRT(std::uint16_t methodHash, ObjectArray pars) {
        SendRT(Share::NetCmd::CallRpc, methodHash, pars);
    }
    virtual void SendRT(std::uint8_t cmd, std::uint16_t methodHash, ObjectArray pars);
    virtual void SendRT(const Share::RPCModel& model);
    virtual void SendRT(const System::Bytes& buffer) { SendRT(Share::NetCmd::OtherCmd, buffer); }
    virtual void SendRT(std::uint8_t cmd, const System::Bytes& buffer);
    bool CheckSend() const { return RpcModels.Count() < LimitQueueCount; }
    bool CheckSendRT() const { return CheckSend(); }
    // Queues with no check at all (tests).
    void TestRPCQueue(const Share::RPCModel& model);
    void AddOperation(const Share::Operation& opt) { operations.Add(opt); }
    void AddOperations(std::span<const Share::Operation> opts);
    void AddOperation(std::uint8_t cmd, const std::string& func, ObjectArray pars);
    void AddOperation(std::uint8_t cmd, std::uint16_t func, ObjectArray pars);

    // The awaitable call: queues the request, then waits (frame by frame on the main thread, inside an
    // Engine::Routine) for the reply that the receive path hands to the task. timeout 0 = 5000 ms, -1 = no limit.
    CallAwaiter Call(const std::string& funcAndCb, ObjectArray pars, std::int32_t timeoutMilliseconds = 5000,
                     bool intercept = true);
    CallAwaiter Call(std::uint16_t funcAndCb, ObjectArray pars, std::int32_t timeoutMilliseconds = 5000,
                     bool intercept = true);
    CallAwaiter Call(std::uint8_t cmd, const std::string& func, const std::string& callbackFunc,
                     std::uint16_t methodHash, std::uint16_t callbackFunc1, std::int32_t timeoutMilliseconds,
                     bool intercept, const System::Bytes& buffer, ObjectArray pars);

    // ---- the network step (the network thread runs these; a test may step them itself) ------------------------------
    // One fixed-rate step of LoopEvent; with sleep, first waits up to 1 ms for readiness or a Wake.
    bool NetworkProcessing(bool sleep);
    bool NetworkTick();
    bool NetworkFlowHandler();
    virtual bool HeartHandler();
    // One send pass: pending operations, then the send queue.
    virtual void SendDirect();

    // ---- LAN discovery and ping -------------------------------------------------------------------------------------
    // Where the probes go and how long a discovery waits for its reply.
    LanDiscoverySettings lanDiscovery;
    // Finds a server on the local network (see LanDiscovery): probes (lanDiscovery.target, port) and posts
    // result(true, the server's IPv4 address text) or result(false, the failure's text) on WorkerQueue, so the next
    // NetworkUpdate runs it. The client need not be connected. The future is ready once the discovery has ended;
    // Close ends a discovery in progress (result(false, ...)) without waiting out its time-out.
    std::shared_future<void> Broadcast(std::function<void(bool, const std::string&)> result = {});
    std::shared_future<void> Broadcast(std::int32_t port, std::function<void(bool, const std::string&)> result = {});
    // Sends one probe to ipEndPoint: the LAN probe frame packed with the client's package adapter. Runs on a pool
    // thread, so, as for the network thread, the most derived class calls Close in its destructor (or the owner
    // closes first): a virtual call must not meet a destructor that has begun. SocketException when the system
    // refuses the datagram.
    virtual void BroadcastSend(Sockets::Socket& client, const Sockets::Endpoint& ipEndPoint);
    // Queues a raw Ping (24) record holding the tick count; the server's answer raises OnPingCallback with the round
    // trip in ms on the main thread. Dropped while not connected, like every send.
    void Ping();
    // Adds callback to OnPingCallback (once more on every call, so a callback given twice runs twice), then Ping().
    void Ping(Event::Callback<std::uint32_t> callback);
    // One ICMP echo to ip (dotted text or a name) with the data "Test" and the don't-fragment flag; true when the
    // echo came back within PingServerTimeout ms. False when ip does not resolve or no ping socket can be made
    // (net.ipv4.ping_group_range). Blocks the caller up to the time-out.
    static bool PingServer(const std::string& ip);
    static constexpr std::int32_t PingServerTimeout = 1000;

protected:
    // ---- transport seams --------------------------------------------------------------------------------------------
    // Makes the socket and runs the handshake on a connect thread; calls result once. This form is the datagram
    // one: an IPv4 UDP socket (bound to localPort unless it is -1), then CheckIdentity, which connects it.
    virtual std::shared_future<bool> ConnectResult(const std::string& host, std::int32_t port, std::int32_t localPort,
                                                   std::function<void(bool)> result);
    // The datagram handshake on a connect thread: begin(), then the identify request (a raw Identify record of the
    // varint PreUserId, queued with no check) at once and every 1000 ms until the reply sets UID, at most 8000 ms;
    // then the processing starts and result(true). On failure: "连接失败原因:" + the reason, the socket closed,
    // result(false).
    virtual std::shared_future<bool> CheckIdentity(std::function<void()> begin, std::function<void(bool)> result);
    // Starts the network thread (a test's subclass may step NetworkProcessing itself instead).
    virtual void StartNetworkThread();
    virtual void OnNetworkTick() {}
    // One read of the socket. This form is the datagram one: the read is exactly one frame (head check, adapter
    // Unpack, records).
    virtual void OnReceived(System::ISegment& segment);
    // One finished frame for the transport. This form drops a frame of `frame` bytes or fewer, counts the rest and
    // hands each whole to the kernel when there is one.
    virtual void SendByteData(std::span<const std::uint8_t> frame);
    // A raw buffer too long for a frame segment: an in-memory transfer under cmd, delivered whole to the server.
    virtual void SendBigData(std::uint8_t cmd, const System::Bytes& buffer);
    virtual void CommandHandler(Share::RPCModel& model, System::ISegment& segment);
    virtual void InvokeInMainThread(Share::RPCModel model);
    void PushRpcData(const Share::RPCModel& model);

    // The connect thread's handshake: ticks until UID is set; throws on time-out or Close. With identifyRequests,
    // queues the datagram identify request at once and every 1000 ms.
    void Handshake(std::uint32_t start, const char* timeoutText, bool identifyRequests = false);
    // Installs the datagram client's kernel (its constructor, once, before any thread runs).
    void SetQdp(std::shared_ptr<Plugins::QdpKernel> kernel) { qdp_ = std::move(kernel); }
    // Processes, each as one frame, the messages that the kernel has delivered. A kernel message that itself holds
    // a ReliableTransport record feeds the kernel without draining again: the outer drain takes what it delivers.
    void DrainQdp();
    // Runs the kernel's Update once, so that what the last send pass gave it leaves now.
    void FlushQdp();
    // The shared part of every transport's connect outcome.
    void OnConnected(bool isConnect, const std::function<void(bool)>& action);
    void OnReconnectConnected(bool isConnect);
    void StartupThread();
    void AbortedThread();
    void NetworkException(const std::exception& ex);
    void InternalReconnection();
    void Reconnection();
    // Runs `body` on a new connect thread, tracked so that Close can stop and join it.
    void RunConnectThread(std::function<void(std::stop_token)> body);
    bool ConnectStopRequested() const;
    // True on this client's network or connect thread (or inside its shared-timer step).
    bool OnClientThread() const;

    void SetState(NetworkState state) { networkState.store(state); }
    void Post(Action& event);
    void DrainQueue();
    std::shared_ptr<Sockets::Socket> Socket() const;
    void SetSocket(std::shared_ptr<Sockets::Socket> socket);
    // Reads the socket once (zero-wait poll first). Failure while Connected and open: SocketFailure 11004.
    void ReceiveHandler();
    void SyncVarHandler();
    void SendOperations();
    void OnOptPacket(std::int32_t count);
    Protocol::FrameSettings Settings() const;
    void ClearToken();
    std::optional<Protocol::ReconnectToken> Token() const;
    // The common first steps of Close: flush, state, event.
    void CloseConnection(bool sendDisconnectAlways, bool isWait, std::int32_t millisecondsTimeout);

    // IFrameReaderHost / IFrameWriterHost
    Share::IPackageAdapter* PackageAdapter() override;
    std::int32_t UserId() const override { return UID.load(); }
    Share::FuncData DeserializeRpc(const System::Bytes& buffer, std::int32_t index, std::int32_t count) override;
    void OnRecord(Share::RPCModel& model, System::ISegment& segment) override { CommandHandler(model, segment); }
    System::Bytes SerializeRpc(const Share::RPCModel& model) override;
    void SendFrame(std::span<const std::uint8_t> frame) override { SendByteData(frame); }
    std::string LogName() const override { return std::to_string(UID.load()); }

    std::atomic<bool> openClient_{false};
    std::mutex sendMutex_;  // one send pass at a time
    Sockets::Reactor reactor_;

private:
    void InstallDefaultHooks();
    void QueueModel(const Share::RPCModel& model);
    void AddRpcWorkQueue(const Share::RpcMethodDict& methods, const Share::RPCModel& model);
    void StopThreads();
    // Joins the retired client threads other than the caller.
    void JoinRetired();
    // Cancels the discoveries in progress and waits until their tasks have ended.
    void EndDiscoveries();

    Protocol::Transfers transfers_;
    std::int32_t frame_ = 5;
    std::int32_t heartInterval_ = 1000;
    std::uint8_t heartLimit_ = 5;
    std::atomic<std::int32_t> mtu_{1300};
    std::atomic<std::int32_t> rto_{1000};
    std::atomic<std::int32_t> mtps_{1048576};
    std::atomic<Plugins::FlowControlMode> flowControl_{Plugins::FlowControlMode::Normal};
    RTProgressHandler onRevdRTProgress_;
    RTProgressHandler onSendRTProgress_;
    std::shared_ptr<Plugins::QdpKernel> qdp_;
    Share::SerializeHookSlot hooks_;
    std::shared_ptr<Share::IRPCAdapter<>> rpcAdapter_;
    // Orders StartupThread against Close: a closed client starts no thread.
    std::mutex lifecycle_;
    mutable std::mutex stateMutex_;  // socket, package adapter, identify text, token, threads
    std::shared_ptr<Sockets::Socket> socket_;
    std::shared_ptr<Share::IPackageAdapter> packageAdapter_;
    std::vector<std::shared_ptr<Share::IPackageAdapter>> replacedAdapters_;
    std::string identify_;
    std::optional<Protocol::ReconnectToken> token_;
    struct SingleRun {
        std::mutex lock;
        std::atomic<bool> stopped{false};
    };
    std::shared_ptr<SingleRun> single_;  // the shared-timer step while IsMultiThread is false
    std::jthread network_;
    std::jthread connect_;
    std::vector<std::jthread> retired_;
    std::atomic<std::int32_t> heartHandlerID_{0};
    std::atomic<std::int32_t> singleThreadHandlerID_{0};
    std::mutex discoveryMutex_;
    std::vector<std::weak_ptr<LanDiscovery>> discoveries_;
    static inline std::atomic<ClientBase*> instance_{nullptr};
};

}  // namespace Net::Client
