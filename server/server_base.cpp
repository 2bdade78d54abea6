/*
 * Runs a server from Start to Close: it accepts players, dispatches their records and sends what
 * is queued for them. A datagram goes from ReceiveProcessed into the player's RevdQueue, is taken
 * out by ResolveDataQueue on the thread of the player's group, and comes back record by record
 * through ReaderHost into DataHandler. Outgoing calls wait as models in RpcModels until SendDirect
 * frames them through WriterHost. Players are filed by end point, player id and user id, and
 * RemoveClient undoes the three. Start builds groups, socket and run state before the threads, and
 * Close joins the threads before disposing.
 */
#include "server/server_base.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <filesystem>

#include <fmt/format.h>

#include "buffers/buffer_pool.h"
#include "containers/my_dictionary.h"
#include "engine/clock.h"
#include "net/resolver.h"
#include "protocol/adapters/serialize_adapter_registry.h"
#include "protocol/connection_records.h"
#include "protocol/data_adapter.h"
#include "protocol/frame_reader.h"
#include "protocol/frame_writer.h"
#include "protocol/sync/sync_var.h"
#include "runtime/reflection/type_registry.h"
#include "runtime/storage/config.h"
#include "runtime/threading/thread_manager.h"
#include "runtime/threading/thread_name.h"

namespace Net::Server {

using Event::NDebug;
using Share::NetCmd;
using Share::RPCModel;

namespace {

// A 32-bit millisecond count, which wraps after about 49.7 days of uptime. Deadlines below are
// therefore tested with Clock::Reached and not with a plain comparison.
std::uint32_t Now() {
    return Engine::Clock::TickCount();
}

using Engine::Clock;

// A view into the model's buffer, not a copy, so it must not be used after that buffer is gone. A
// missing buffer or a count of zero or less gives an empty span; without that test a negative
// count would turn into a huge size_t.
std::span<const std::uint8_t> Payload(const RPCModel& model) {
    if (!model.buffer || model.count <= 0) return {};
    return {model.buffer.Data() + model.index, std::size_t(model.count)};
}

// A payload longer than this is flagged big data: it ends its frame.
constexpr std::int32_t BigDataLength = 32767;

// The player of the call being dispatched on this thread, for the per-player limit of asynchronous calls.
thread_local const PlayerRef* t_dispatching = nullptr;

// typeid looks through the reference at the run-time class, so a derived server or player class
// needs a registration of its own to be found here.
bool TypeRegistered(const Object& object) {
    return Reflection::TypeRegistry::Instance().Find(std::type_index(typeid(object))) != nullptr;
}

}  // namespace

// ---- reader and writer hosts -------------------------------------------------------------------------------------

struct ServerCore::ReaderHost final : Protocol::IFrameReaderHost {
    // Both members are references, so a host is made on the stack for one read and must not be
    // kept after it.
    ReaderHost(ServerCore& s, const PlayerRef& p) : server(s), player(p) {}
    ServerCore& server;
    const PlayerRef& player;

    Share::IPackageAdapter* PackageAdapter() override { return server.PackageAdapter.get(); }
    std::int32_t UserId() const override { return player->UserID; }
    // Commands that IsRelayCommand names are not decoded, so their payload stays the bytes that
    // arrived and can be passed on without being serialized again.
    bool DecodesCall(std::uint8_t cmd) const override { return !Protocol::IsRelayCommand(cmd); }
    Share::FuncData DeserializeRpc(const System::Bytes& buffer, std::int32_t index, std::int32_t count) override {
        return server.OnDeserializeRpc(buffer, index, count);
    }
    // Dispatch happens inside the read, on the reading thread. A handler can therefore remove the
    // player while later records of the same frame are still to come, which is why DataHandler
    // tests isDispose first.
    void OnRecord(RPCModel& model, System::ISegment& segment) override { server.DataHandler(player, model, segment); }
    // Counted; the per-second report logs them.
    void OnCheckFailed() override { player->CRCError.fetch_add(1, std::memory_order_relaxed); }
    void OnSizeRefused(std::int32_t) override { player->DataSizeError.fetch_add(1, std::memory_order_relaxed); }
    void OnReceiveProgress(std::int32_t received, std::int32_t total) override {
        server.InvokeRevdRTProgress(player, received, total);
    }
    // The base class's report is reached while the player's ProtocolError budget lasts, so a run
    // of bad records costs a bounded number of log lines a second.
    void OnBadLead() override {
        if (server.AllowLog(*player, LogKind::ProtocolError)) IFrameReaderHost::OnBadLead();
    }
    std::string LogName() const override { return player->ToString(); }
};

// The sending counterpart of ReaderHost, made for one SendPass under the player's send lock. Calls
// queued with their parameters become bytes through SerializeRpc, and finished frames leave
// through SendByteData.
struct ServerCore::WriterHost final : Protocol::IFrameWriterHost {
    WriterHost(ServerCore& s, const PlayerRef& p) : server(s), player(p) {}
    ServerCore& server;
    const PlayerRef& player;

    Share::IPackageAdapter* PackageAdapter() override { return server.PackageAdapter.get(); }
    System::Bytes SerializeRpc(const RPCModel& model) override { return server.OnSerializeRpc(model); }
    void SendFrame(std::span<const std::uint8_t> frame) override { server.SendByteData(player, frame); }
    void OnRecordTooLarge(const RPCModel& model, std::int64_t bodyLength) override {
        if (server.AllowLog(*player, LogKind::TooLarge)) IFrameWriterHost::OnRecordTooLarge(model, bodyLength);
    }
    std::string LogName() const override { return player->ToString(); }
};

// ---- construction ------------------------------------------------------------------------------------------------

ServerCore::ServerCore(PlayerFactory factory)
    : MaxThread(std::max(1, std::int32_t(std::thread::hardware_concurrency()))),
      PackageAdapter(std::make_shared<Adapter::DataAdapter>()),
      factory_(std::move(factory)) {
    // Both executors lead to Defer and not straight to Executors. Defer applies the per-player
    // limit, and since it reads Executors at the time of the call, an executor replaced later is
    // picked up.
    Share::RpcExecutors deferred;
    deferred.pool = [this](std::function<void()> work) { Defer(std::move(work), false); };
    deferred.timer = [this](std::function<void()> work) { Defer(std::move(work), true); };
    rpcAdapter_ = std::make_unique<Share::CallSiteRpcAdapter<NetPlayer>>(*this, std::move(deferred));
}

// Close is named with its class because the derived parts are already destroyed here. Clearing
// retired_ destroys the jthreads in it, which requests their stop and joins them, so a thread that
// Close had to set aside is waited for before the members go.
ServerCore::~ServerCore() {
    if (IsRunServer.load()) ServerCore::Close();
    StopServerThreads();
    retired_.clear();
}

std::vector<std::string> ServerCore::ServerThreadNames() const {
    std::lock_guard lock(threadsMutex_);
    std::vector<std::string> names;
    for (const auto& pair : serverThreads_)
        names.push_back(pair.first);
    return names;
}

// ---- start and stop ----------------------------------------------------------------------------------------------

void ServerCore::Start(std::uint16_t port) {
    // A socket left in Server counts as running even when IsRunServer is false, so a restart needs
    // a finished Close first.
    if (Server || IsRunServer.load())
        throw InvalidOperationException("服务器已经运行，不可重新启动，请先关闭后在重启服务器");
    // Threads and groups left by a Close that ran on one of the server's own threads.
    retired_.clear();
    // Must follow the clearing of retired_: that joins the old threads, and until then one of them
    // may still be walking its group.
    retiredGroups_.clear();
    Port = port;
    RegisterEvent();
    {
        std::lock_guard lock(userIdMutex_);
        // The returned ids and the counter are reset together. If the stack were kept, an id given
        // back in the former run could be handed out from it and later a second time by the
        // counter.
        userIDStack_.clear();
        CurrUserID.store(BeginUserID);
    }
    if (Log) {
        // The bound handler is remembered apart from Log, so that Close unbinds the one bound here
        // even if Log has been changed in the meantime.
        boundLog_ = Log;
        NDebug::BindLogAll(boundLog_);
        logBound_ = true;
    }
    // Invoked after the log is bound, so that the line OnStarting writes reaches the bound log
    // too.
    OnStartingHandle.Invoke();
    CheckInstance();
    // The server's own methods, when its class is registered; a restart keeps the earlier registration.
    Ref<Object> self(Ref<Object>(), this);
    // self is made from an empty owner, so it neither keeps the server alive nor deletes it. It
    // serves as the key under which the server's own methods are looked up and registered.
    if (TypeRegistered(*this) && !Tables()->RpcTargetHash.ContainsKey(self)) AddRpc(self, true);
    // The groups exist before any accept can run; their threads start below.
    ThreadGroups.clear();
    // Players are spread from the first group again after a restart.
    threadNum.store(0);
    // At least one group is made even when MaxThread was set to zero or less. Ids count from 1 and
    // names from 0: the first group has Id 1 and the name NetworkProcessing0.
    for (std::int32_t i = 0; i < std::max(1, MaxThread); ++i) {
        auto group = std::make_unique<ThreadGroup>(i + 1);
        group->ThreadName = "NetworkProcessing" + std::to_string(i);
        ThreadGroups.push_back(std::move(group));
    }
    CreateServerSocket(port);
    // A new state object for this run. Timers of an earlier run hold the earlier object, which
    // Close marked as stopped, so a restart cannot bring them back to life.
    run_ = std::make_shared<RunState>();
    // Set before the threads are started, because NetworkProcessing and the scene tick test it at
    // the top of their loops and would end at once.
    IsRunServer.store(true);
    StartSocketHandler();
    CreateSceneTickThread();
    CreateOtherThread();
    AddLoopEvent();
    SetProcessThreads();
    AddDefaultScene();
    OnStartupCompletedHandle.Invoke();
}

void ServerCore::SetProcessThreads() {
    for (std::size_t i = 0; i < ThreadGroups.size(); ++i)
        StartProcessThread(*ThreadGroups[i], std::int32_t(i));
}

// The thread keeps a reference to the group, which stays valid because the groups are held by
// pointer and Close moves the pointers to retiredGroups_ instead of freeing the groups. Linux
// allows 15 characters in a thread name; NetworkProcessing0 has 18, hence the shorter NetProc0 for
// the system.
void ServerCore::StartProcessThread(ThreadGroup& group, std::int32_t index) {
    std::jthread thread([this, &group](std::stop_token stop) { NetworkProcessing(group, stop); });
    // Named here, so that the name is there once Start returns; the server's own map keeps the group's full name.
    System::NameThread(thread.native_handle(), "NetProc" + std::to_string(index));
    AddServerThread(group.ThreadName, std::move(thread));
}

void ServerCore::AddServerThread(const std::string& name, std::jthread thread) {
    std::lock_guard lock(threadsMutex_);
    // A name already present has its thread replaced: assigning to a joinable jthread requests its
    // stop and joins it, here with threadsMutex_ held. Threads of one run therefore need distinct
    // names.
    serverThreads_.insert_or_assign(name, std::move(thread));
}

void ServerCore::StopServerThreads() {
    std::map<std::string, std::jthread> threads;
    {
        std::lock_guard lock(threadsMutex_);
        // The map is emptied under the lock and the joins happen outside it, so a thread that is
        // finishing can still call ServerThreadNames or AddServerThread without blocking against
        // this one.
        threads.swap(serverThreads_);
    }
    // Stop is requested from the whole set before the first join, so the threads wind down side by
    // side and not one after another.
    for (auto& pair : threads)
        pair.second.request_stop();
    for (auto& pair : threads) {
        if (!pair.second.joinable()) continue;
        // A thread cannot join itself; the attempt would end in an exception or a deadlock.
        if (pair.second.get_id() == std::this_thread::get_id()) {
            // Close called from this server's own thread: it ends when the call returns.
            retired_.push_back(std::move(pair.second));
            continue;
        }
        pair.second.join();
    }
}

void ServerCore::AddLoopEvent() {
    // The ThreadManager is shared through static calls, so it is initialized here when nobody has
    // started it yet and otherwise left as it is.
    if (!System::ThreadManager::IsThreadRunning()) {
        System::ThreadManager::Init();
        System::ThreadManager::Start();
    }
    // The timers hold the run's state, not the server: after Close they find it stopped and end.
    std::shared_ptr<RunState> state = run_;
    // The handler runs with the state's mutex held. Close takes the same mutex to clear running,
    // so it waits for a handler in progress, and afterwards the test of running stops the call
    // before the captured server is touched. The result tells whether the timer goes on.
    System::ThreadManager::Invoke(std::string("DataTrafficHandler"), std::int32_t{1000}, [this, state]() -> bool {
        std::lock_guard lock(state->mutex);
        return state->running && DataTrafficHandler();
    });
    // The same guard around a slower sweep: 600000 ms is ten minutes.
    System::ThreadManager::Invoke(std::string("CheckOnLinePlayers"), std::int32_t{600000}, [this, state]() -> bool {
        std::lock_guard lock(state->mutex);
        return state->running && CheckOnLinePlayers();
    });
}

void ServerCore::Close() {
    // Cleared first, so that the thread loops and the timers see the end of the run before
    // anything is taken apart.
    IsRunServer.store(false);
    if (run_) {
        // Taking the mutex waits for a timer handler that is inside DataTrafficHandler or
        // CheckOnLinePlayers. Once it is released, neither can start again, and the groups and
        // tables may be cleared.
        std::lock_guard lock(run_->mutex);
        run_->running = false;
    }
    // Every thread of the server is out of the players and the socket before anything is disposed.
    StopServerThreads();
    for (const PlayerRef& player : AllClients.SnapshotValues())
        player->Dispose();
    // A group can still hold a player that is not in AllClients, so the groups are walked as well.
    // A player found in both places is disposed twice, which Dispose has to bear.
    for (const auto& group : ThreadGroups)
        for (const PlayerRef& player : group->Snapshot())
            player->Dispose();
    AllClients.Clear();
    Players.Clear();
    UIDClients.Clear();
    {
        std::lock_guard lock(queueMutex_);
        queueUp_.clear();
    }
    // A thread still finishing its pass (Close called from it) may hold its group: freed at the next Start.
    for (auto& group : ThreadGroups)
        retiredGroups_.push_back(std::move(group));
    ThreadGroups.clear();
    if (Server) {
        Server->Dispose();
        Server.reset();
    }
    FreeInstance();
    RemoveEvent();
    // Written before the log is unbound below, so that the bound log receives the closing line as
    // well.
    NDebug::Log("服务器已关闭！");
    if (logBound_) {
        NDebug::RemoveLogAll(boundLog_);
        logBound_ = false;
    }
}

void ServerCore::RegisterEvent() {
    // The flag keeps a second call from adding the server's own hooks twice. DownloadDataHandler
    // reads it too, to decide whose answer settles what happens to a received file.
    if (!eventsRegistered_) {
        OnStartingHandle.Add(Event::Callback<>(this, &ServerCore::OnStarting));
        OnStartupCompletedHandle.Add(Event::Callback<>(this, &ServerCore::OnStartupCompleted));
        OnHasConnectHandle.Add(Event::Callback<const PlayerRef&>(this, &ServerCore::OnHasConnect));
        OnRemoveClientHandle.Add(Event::Callback<const PlayerRef&>(this, &ServerCore::OnRemoveClient));
        OnOperationSyncHandle.Add(
            Event::Callback<const PlayerRef&, const Share::OperationList&>(this, &ServerCore::OnOperationSync));
        OnRevdBufferHandle.Add(Event::Callback<const PlayerRef&, const RPCModel&>(this, &ServerCore::OnReceiveBuffer));
        OnRevdRTProgressHandle.Add(
            Event::Callback<const PlayerRef&, const Share::RTProgress&>(this, &ServerCore::OnRevdRTProgress));
        OnSendRTProgressHandle.Add(
            Event::Callback<const PlayerRef&, const Share::RTProgress&>(this, &ServerCore::OnSendRTProgress));
        eventsRegistered_ = true;
    }
    // The three RPC handlers are filled in when they are empty, so an adapter installed by
    // AddAdapter before Start stays in place. RemoveEvent leaves them alone, and they survive a
    // restart.
    if (!OnAddRpcHandle)
        OnAddRpcHandle = [this](const Ref<Object>& target, bool append, const Share::SyncVarCollect& collect) {
            Share::RpcHelper::AddRpc(*this, target, append, collect);
        };
    if (!OnRemoveRpc) OnRemoveRpc = [this](const Ref<Object>& target) { Share::RpcHelper::RemoveRpc(*this, target); };
    if (!OnRPCExecute)
        OnRPCExecute = [this](const PlayerRef& client, const RPCModel& model) { OnRpcExecuteInternal(client, model); };
}

// Each callback is built again from the same object and method so that Remove can match the one
// that was added. A hook added in RegisterEvent needs its line here, or a restart would register
// it twice. Handlers added by the application are not touched.
void ServerCore::RemoveEvent() {
    if (!eventsRegistered_) return;
    OnStartingHandle.Remove(Event::Callback<>(this, &ServerCore::OnStarting));
    OnStartupCompletedHandle.Remove(Event::Callback<>(this, &ServerCore::OnStartupCompleted));
    OnHasConnectHandle.Remove(Event::Callback<const PlayerRef&>(this, &ServerCore::OnHasConnect));
    OnRemoveClientHandle.Remove(Event::Callback<const PlayerRef&>(this, &ServerCore::OnRemoveClient));
    OnOperationSyncHandle.Remove(
        Event::Callback<const PlayerRef&, const Share::OperationList&>(this, &ServerCore::OnOperationSync));
    OnRevdBufferHandle.Remove(Event::Callback<const PlayerRef&, const RPCModel&>(this, &ServerCore::OnReceiveBuffer));
    OnRevdRTProgressHandle.Remove(
        Event::Callback<const PlayerRef&, const Share::RTProgress&>(this, &ServerCore::OnRevdRTProgress));
    OnSendRTProgressHandle.Remove(
        Event::Callback<const PlayerRef&, const Share::RTProgress&>(this, &ServerCore::OnSendRTProgress));
    eventsRegistered_ = false;
}

void ServerCore::OnStarting() {
    NDebug::Log("服务器开始运行...");
}
void ServerCore::OnStartupCompleted() {
    NDebug::Log("服务器启动成功!");
}
void ServerCore::OnHasConnect(const PlayerRef& client) {
    NDebug::Log(fmt::format("[{0}]连接服务器!", client->ToString()));
}
void ServerCore::OnRemoveClient(const PlayerRef& client) {
    NDebug::Log(fmt::format("[{0}]断开{1}连接!", client->ToString(), client->Redundant.load() ? "冗余" : ""));
}

// ---- registry ----------------------------------------------------------------------------------------------------

void ServerCore::AddRpc(const Ref<Object>& target, bool append, const Share::SyncVarCollect& onSyncVarCollect) {
    AddRpcHandle(target, append, onSyncVarCollect);
}

// The default is installed on demand because targets may be registered before Start has run
// RegisterEvent. RemoveRpc does the same for its own handler.
void ServerCore::AddRpcHandle(const Ref<Object>& target, bool append, const Share::SyncVarCollect& onSyncVarCollect) {
    if (!OnAddRpcHandle)
        OnAddRpcHandle = [this](const Ref<Object>& t, bool a, const Share::SyncVarCollect& c) {
            Share::RpcHelper::AddRpc(*this, t, a, c);
        };
    OnAddRpcHandle(target, append, onSyncVarCollect);
}

void ServerCore::RemoveRpc(const Ref<Object>& target) {
    if (!OnRemoveRpc) OnRemoveRpc = [this](const Ref<Object>& t) { Share::RpcHelper::RemoveRpc(*this, t); };
    OnRemoveRpc(target);
}

void ServerCore::AddAdapter(std::shared_ptr<Share::IAdapter> adapter) {
    // The kinds are tried in this order and the first match wins, so an object that implements two
    // of the interfaces is installed as the earlier one alone.
    if (auto serialize = std::dynamic_pointer_cast<Share::ISerializeAdapter>(adapter)) {
        SerializeHooks.Install(std::move(serialize));
    } else if (auto rpc = std::dynamic_pointer_cast<Share::IRPCAdapter<NetPlayer>>(adapter)) {
        // Registering, executing and removing are switched together, so that they work on the same
        // adapter's tables; the captured pointers keep the adapter alive. Targets registered
        // earlier are not carried over, so the adapter belongs before the first AddRpc.
        OnAddRpcHandle = [rpc](const Ref<Object>& t, bool a, const Share::SyncVarCollect& c) {
            rpc->AddRpcHandle(t, a, c);
        };
        OnRPCExecute = [rpc](const PlayerRef& client, const RPCModel& model) { rpc->OnRpcExecute(client, model); };
        OnRemoveRpc = [rpc](const Ref<Object>& t) { rpc->RemoveRpc(t); };
    } else if (auto package = std::dynamic_pointer_cast<Share::IPackageAdapter>(adapter)) {
        PackageAdapter = std::move(package);
    } else {
        throw ArgumentException(
            "无法识别的适配器!， 注意: IRPCAdapter<Player>是服务器的RPC适配器，IRPCAdapter是客户端适配器！");
    }
}

// ---- look-ups ----------------------------------------------------------------------------------------------------

std::vector<PlayerRef> ServerCore::Clients() const {
    std::vector<PlayerRef> all = AllClients.SnapshotValues();
    // AllClients also holds players that are connected but not logged in. Filtering a snapshot
    // leaves the table unlocked during the walk, and a player may sign out after the list was
    // made.
    std::erase_if(all, [](const PlayerRef& p) { return !p->Login.load(); });
    return all;
}

std::vector<PlayerRef> ServerCore::UnClients() const {
    std::vector<PlayerRef> all = AllClients.SnapshotValues();
    std::erase_if(all, [](const PlayerRef& p) { return p->Login.load(); });
    return all;
}

std::int32_t ServerCore::QueueUpCount() const {
    std::lock_guard lock(queueMutex_);
    return std::int32_t(queueUp_.size());
}

// ---- accept, identity, login, removal ----------------------------------------------------------------------------

std::int32_t ServerCore::PopUserID() {
    {
        std::lock_guard lock(userIdMutex_);
        // Ids come back last in, first out: when 5 and then 7 were returned, the next players get
        // 7, then 5, and after that the counter goes on.
        if (!userIDStack_.empty()) {
            const std::int32_t uid = userIDStack_.back();
            userIDStack_.pop_back();
            return uid;
        }
    }
    return CurrUserID.fetch_add(1);
}

// The player is filled in completely before TryAdd, because other threads can find it in
// AllClients from that moment on. The result can be null: when another thread won the end point
// and its player was removed again before the look-up, so callers must test it.
PlayerRef ServerCore::AcceptHander(std::shared_ptr<Sockets::Socket> clientSocket,
                                   const Sockets::Endpoint& remotePoint) {
    PlayerRef player = factory_();
    player->Client = std::move(clientSocket);
    player->RemotePoint = remotePoint;
    const std::int32_t uid = PopUserID();
    player->UserID = uid;
    player->Name = std::to_string(uid);
    player->stackStream = std::make_unique<Protocol::TcpStreamReader>(Config::Config::BaseCapacity());
    player->ConnectTime = std::chrono::system_clock::now();
    player->Connected.store(true);
    if (!AllClients.TryAdd(remotePoint, player)) {
        // Another thread accepted this end point a moment ago: that player stands, this one never existed.
        {
            std::lock_guard lock(userIdMutex_);
            userIDStack_.push_back(uid);
        }
        player->Dispose();
        PlayerRef existing;
        AllClients.TryGetValue(remotePoint, existing);
        return existing;
    }
    // From here the group's thread may start serving the player, even while the rest of the
    // acceptance is still running.
    OnThreadQueueSet(player);
    AcceptHander(player);
    // Queued before the connect handlers run, so whatever such a handler sends to the player
    // follows the identity reply.
    SetClientIdentity(player);
    IssueReconnectToken(player);
    UIDClients.TryAdd(uid, player);
    // An application handler that throws must not leave the player without an admission decision.
    try {
        OnHasConnectHandle.Invoke(player);
    } catch (const std::exception& e) {
        NDebug::LogError(fmt::format("接受异常:{0}", e.what()));
    } catch (...) {
        NDebug::LogError("接受异常:unknown");
    }
    // The count includes the new player. With an OnlineLimit of 100 and a LineUp of 10, the 100th
    // is admitted, the 101st to the 109th wait in the queue, and from the 110th on the answer is
    // ServerFull.
    const std::int32_t n = AllClients.Count();
    if (n >= OnlineLimit + LineUp) {
        Call(player, NetCmd::ServerFull, Protocol::EmptyPayload());
        // Sent at once, because clearing Connected below makes CheckIsConnected skip the player's
        // turns, and with them the normal sending.
        SendDirect(player);
        player->Connected.store(false);
        // A positive number marks a player that holds no online place. RemoveClient then admits
        // nobody from the queue when this one goes.
        player->QueueUpNo.store(INT32_MAX);
        // Due now (a stored 0 would stop being due after 2^31 ms of uptime).
        player->ReconnectTimeout.store(Now());
    } else if (AllClients.Count() > OnlineLimit) {
        std::int32_t total;
        {
            std::lock_guard lock(queueMutex_);
            queueUp_.push_back(player);
            // Taken under the same lock as the append, so it is this player's own place: the third
            // to wait gets 3 and is told 3 of 3.
            total = std::int32_t(queueUp_.size());
        }
        player->QueueUpNo.store(total);
        Call(player, NetCmd::QueueUp, Protocol::WriteQueueUp(total, total));
    }
    return player;
}

void ServerCore::OnThreadQueueSet(const PlayerRef& client) {
    if (ThreadGroups.empty()) return;
    // Players go round the groups in turn. The cast to unsigned keeps the index valid after the
    // counter wraps: -1 becomes 4294967295, which with four groups gives index 3 instead of a
    // negative one.
    const std::int32_t i = threadNum.fetch_add(1);
    client->SetGroup(ThreadGroups[std::uint32_t(i) % ThreadGroups.size()].get());
}

// Sent on acceptance, on an Identify request and again after login, when the player id may have
// changed. The serializer name stays empty while no serialize adapter is installed.
void ServerCore::SetClientIdentity(const PlayerRef& client) {
    std::string serializer;
    if (auto adapter = SerializeHooks.SerializeAdapter())
        serializer = Adapter::SerializeAdapterRegistry::NameOf(*adapter);
    Call(client, NetCmd::Identify,
         Protocol::WriteIdentifyReply(client->UserID, client->PlayerID(), serializer, Version));
}

// True ends the login attempt in DataHandler, so a waiting player cannot log in; it gets its place
// in reply to each such record. Zero means that the player has an online place.
bool ServerCore::CheckIsQueueUp(const PlayerRef& client) {
    const std::int32_t no = client->QueueUpNo.load();
    if (no <= 0) return false;
    Call(client, NetCmd::QueueUp, Protocol::WriteQueueUp(QueueUpCount(), no));
    return true;
}

// The default lets the login go ahead. When an override returns false, the record is dropped and
// the player stays connected without being logged in, so a later record can try again.
bool ServerCore::OnUnClientRequest(const PlayerRef&, const RPCModel&) {
    return true;
}

void ServerCore::LoginHandler(const PlayerRef& client) {
    // The exchange lets one caller through when two threads bring the same player here, so that
    // LoginInternal runs once for a login.
    if (client->Login.exchange(true)) return;
    LoginInternal(client);
}

void ServerCore::LoginInternal(const PlayerRef& client) {
    PlayerRef former;
    // A different player logged in under the same id is signed out before the new one takes the
    // entry. The comparison keeps a player from signing itself out.
    if (Players.TryRemove(client->PlayerID(), former) && former != client) SignOutInternal(former);
    // Without an id of its own the player is filed under its user id: user 12 becomes "12".
    if (client->PlayerID().empty()) client->SetPlayerID(std::to_string(client->UserID));
    Players.Set(client->PlayerID(), client);
    client->OnStart();
    OnAddPlayerToScene(client);
    // A player class without a registered type has no methods of its own to register.
    if (TypeRegistered(*client)) client->AddRpc(false);
    // Raised after the scene entry and the method registration, so that a handler finds both done.
    OnAddClientHandle.Invoke(client);
    SetClientIdentity(client);
}

void ServerCore::SignOut(const PlayerRef& client) {
    if (client->Login.load()) SignOutInternal(client);
}

// What is still queued goes out first, while the player has its identity. The connection stays
// open, so the client can log in again. The entry in Players is not removed here: LoginInternal
// has already taken it out when it calls, and after a plain SignOut the CheckOnLinePlayers sweep
// drops it.
void ServerCore::SignOutInternal(const PlayerRef& client) {
    SendDirect(client);
    ExitSceneHandler(client);
    OnSignOut(client);
    client->OnSignOut();
    client->Login.store(false);
    client->SetPlayerID("");
    NDebug::Log("[" + client->Name + "]退出登录...!");
}

void ServerCore::OfflineHandle(const PlayerRef& client) {
    // Must come before the removal, which disposes the player and would lose what is still queued.
    SendDirect(client);
    RemoveClient(client);
    NDebug::Log("[" + client->Name + "]被强制下线...!");
}

void ServerCore::RemoveClient(const PlayerRef& client) {
    // The gate for concurrent callers: the one whose removal succeeds does the rest, the others
    // return. The comparison with client also protects a newer player that has the same end point
    // by now.
    if (!client || !AllClients.TryRemoveIf(client->RemotePoint, client)) return;
    // Removed on condition as well, because the player id may already belong to another player
    // that logged in with it.
    Players.TryRemoveIf(client->PlayerID(), client);
    UIDClients.TryRemoveIf(client->UserID, client);
    // The player is disposed and its id given back whatever an application handler does.
    try {
        OnRemoveClientHandle.Invoke(client);
        client->OnRemoveClient();
        ExitSceneHandler(client);
    } catch (const std::exception& e) {
        NDebug::LogError(e.what());
    } catch (...) {
        NDebug::LogError("RemoveClient: unknown exception");
    }
    client->Dispose();
    if (client->UserID > 0) {
        // The id is returned after its entry in UIDClients is gone. In the reverse order a new
        // player could receive it while the entry still stood, and its own TryAdd would fail.
        std::lock_guard lock(userIdMutex_);
        userIDStack_.push_back(client->UserID);
    }
    // A player that was waiting or had been refused held no online place, so its leaving makes no
    // room for anyone.
    if (client->QueueUpNo.load() > 0) return;
    // Admit the first waiting player that is still connected.
    while (true) {
        PlayerRef next;
        {
            std::lock_guard lock(queueMutex_);
            if (queueUp_.empty()) return;
            next = std::move(queueUp_.front());
            queueUp_.pop_front();
        }
        // A player that leaves while waiting stays in queueUp_ until it is popped here, so entries
        // that are gone are passed over until a live one turns up.
        if (next->isDispose.load() || !next->Connected.load()) continue;
        // Zero lets CheckIsQueueUp pass. The client is not logged in by this; its next request
        // does that.
        next->QueueUpNo.store(0);
        Call(next, NetCmd::QueueCancellation, Protocol::EmptyPayload());
        return;
    }
}

// ---- receive path ------------------------------------------------------------------------------------------------

void ServerCore::ReceiveProcessed(bool& isSleep) {
    if (!Server) return;
    // With nothing to read isSleep stays as the caller set it, which lets the processing thread
    // pause.
    if (!Server->PollRead()) return;
    // One datagram into a scratch buffer, then into a pooled segment of its own size: a queued datagram pins
    // only what it holds.
    thread_local std::vector<std::uint8_t> scratch(65536);
    Sockets::Endpoint from;
    const Sockets::IoResult result = Server->ReceiveFrom(scratch, from);
    if (!result.Done() || result.bytes <= 0) return;
    const std::int32_t n = std::int32_t(result.bytes);
    // receiveAmount counts datagrams and receiveCount counts bytes; DataTrafficHandler reports and
    // zeroes both.
    receiveAmount.fetch_add(1, std::memory_order_relaxed);
    receiveCount.fetch_add(n, std::memory_order_relaxed);
    System::SegmentRef segment = System::BufferPool::Take(n);
    segment->Write(scratch.data(), n);
    // Set back to the start of the segment, so that the reader begins at the first byte.
    segment->Position = segment->Offset;
    segment->Count = n;
    ReceiveProcessed(from, std::move(segment), false);
    isSleep = false;
}

// Takes over the buffer: it ends up in the player's queue or is disposed on the way out. Nothing
// is decoded here; that waits for ResolveDataQueue, so the receiving thread need not be the one
// that serves the player.
void ServerCore::ReceiveProcessed(const Sockets::Endpoint& remotePoint, System::SegmentRef buffer, bool) {
    PlayerRef player;
    if (!AllClients.TryGetValue(remotePoint, player)) {
        // MayAccept comes second because it uses up one of the second's accepts, which an end
        // point turned away by MayAcceptFrom should not cost.
        if (!MayAcceptFrom(remotePoint) || !MayAccept(*buffer)) {
            buffer->Dispose();
            return;
        }
        player = AcceptHander(nullptr, remotePoint);
    }
    if (!player) {
        buffer->Dispose();
        return;
    }
    player->heart.store(0, std::memory_order_relaxed);
    player->BytesReceived.fetch_add(buffer->Count, std::memory_order_relaxed);
    if (!player->Connected.load() || player->isDispose.load()) {
        buffer->Dispose();
        return;
    }
    // The place is reserved before the append, so that several receiving threads cannot pass the
    // limit together. With a limit of 1000, the datagram that finds 1000 waiting gives its place
    // back, is counted and is disposed.
    if (player->RevdQueueCount.fetch_add(1, std::memory_order_acq_rel) >= RevdQueueLimit) {
        player->RevdQueueCount.fetch_sub(1, std::memory_order_acq_rel);
        player->RevdQueueOverflowError.fetch_add(1, std::memory_order_relaxed);
        buffer->Dispose();
        return;
    }
    player->RevdQueue.Enqueue(std::move(buffer));
    // A Dispose that ran meanwhile drained the queue before this append: give the segment back now.
    if (player->isDispose.load()) {
        System::SegmentRef late;
        while (player->RevdQueue.TryDequeue(late)) {
            player->RevdQueueCount.fetch_sub(1, std::memory_order_acq_rel);
            if (late) late->Dispose();
        }
    }
}

// Decides whether a datagram from an unknown end point may create a player. The frame head and the
// first lead byte are checked before the rate, so a malformed datagram uses none of the second's
// accepts.
bool ServerCore::MayAccept(const System::ISegment& datagram) {
    const std::int32_t start = datagram.Position;
    const std::int32_t end = datagram.Offset + datagram.Count;
    if (end - start < 5 || !datagram.Buffer) return false;
    std::int32_t bodyLength = 0;
    if (!Protocol::ReadFrameHead(datagram.Buffer.Data() + start, &bodyLength)) return false;
    // The first record starts behind the frame head and the adapter's own head. A start of 0, a
    // frame of 5 and a HeadCount of 8, for example, put the lead at index 13.
    const std::int32_t lead = start + frame + (PackageAdapter ? PackageAdapter->HeadCount() : 0);
    // A frame with records starts them with a known lead; an empty body has none to check.
    if (lead < end) {
        const std::uint8_t b = datagram.Buffer.Data()[lead];
        if (b != Protocol::LeadCall && b != Protocol::LeadRaw) return false;
    }
    const std::uint32_t tick = Now();
    std::lock_guard lock(acceptMutex_);
    // The window is fixed, not sliding, and shared by the whole server. The flag marks the first
    // use, since 0 is a valid tick and cannot stand for "not started".
    if (!acceptWindowStarted_ || Clock::Reached(tick, acceptWindow_ + 1000)) {
        acceptWindow_ = tick;
        acceptsInWindow_ = 0;
        acceptWindowStarted_ = true;
    }
    if (acceptsInWindow_ >= MaxAcceptsPerSecond) return false;
    ++acceptsInWindow_;
    return true;
}

// The variant without a queue: the data is decoded on the calling thread. The segment stays the
// caller's, so unlike ReceiveProcessed it is not disposed here.
void ServerCore::ReceiveProcessedDirect(const Sockets::Endpoint& remotePoint, System::ISegment& segment, bool tcp_udp) {
    PlayerRef player;
    if (!AllClients.TryGetValue(remotePoint, player)) {
        if (!MayAcceptFrom(remotePoint) || !MayAccept(segment)) return;
        player = AcceptHander(nullptr, remotePoint);
    }
    if (!player) return;
    player->heart.store(0, std::memory_order_relaxed);
    if (player->Connected.load()) DataCRCHandler(player, segment, tcp_udp);
}

void ServerCore::ResolveDataQueue(const PlayerRef& client, bool& isSleep, std::uint32_t tick) {
    (void)isSleep;
    System::SegmentRef segment;
    // At most one datagram per player and pass, so that a player with a full queue does not hold
    // up the others in its group.
    if (client->RevdQueue.TryDequeue(segment)) {
        client->RevdQueueCount.fetch_sub(1, std::memory_order_acq_rel);
        // Gives the segment back when the scope ends, also when a handler throws. Whatever a
        // handler keeps for later must be copied out of the segment.
        struct GiveBack {
            System::SegmentRef& s;
            ~GiveBack() {
                if (s) s->Dispose();
            }
        } giveBack{segment};
        DataCRCHandler(client, *segment, false);
    }
    // Called in every pass, also when no datagram was waiting, because it works by the tick and
    // not by arrivals.
    UpdateKernel(client, tick);
}

void ServerCore::DataCRCHandler(const PlayerRef& client, System::ISegment& buffer, bool isTcp) {
    ReaderHost host(*this, client);
    // Two framings with the same way out: the records come back through the host to DataHandler on
    // this thread.
    if (isTcp) {
        Protocol::FrameReader::ProcessFrame(buffer, host, FrameSettings());
    } else {
        Protocol::FrameReader::ReadDatagram(buffer, host, FrameSettings());
    }
}

void ServerCore::ResolveBuffer(const PlayerRef& client, System::ISegment& buffer) {
    client->heart.store(0, std::memory_order_relaxed);
    // The stream reader belongs to the player and lasts from call to call, because one TCP read
    // can end in the middle of a frame.
    if (!client->stackStream) client->stackStream = std::make_unique<Protocol::TcpStreamReader>();
    ReaderHost host(*this, client);
    client->stackStream->Feed(buffer, host, FrameSettings());
}

// The first stop for each record. Commands for both states are handled first; a logged-in player's
// records go on to CommandHandler. Before login a short list is answered, and a record outside it
// counts as a login request: a client whose first record is CallRpc gets logged in, but that call
// does not run.
void ServerCore::DataHandler(const PlayerRef& client, RPCModel& model, System::ISegment& segment) {
    // Records after a Disconnect in the same frame find the player removed: they would log a ghost in.
    if (client->isDispose.load()) return;
    client->heart.store(0, std::memory_order_relaxed);
    // The reconnect token is taken out of the stream by the TCP hello reader; one that reaches dispatch is dropped.
    if (model.cmd == Protocol::ReconnectTokenCmd) return;
    if (IsInternalCommand(client, model)) return;
    if (client->Login.load()) {
        CommandHandler(client, model, segment);
        return;
    }
    switch (model.cmd) {
        case NetCmd::SendHeartbeat:
            Call(client, NetCmd::RevdHeartbeat, Protocol::EmptyPayload());
            return;
        // Listed so that they stay out of the login path: an answer to a heartbeat or a ping must
        // not log a client in.
        case NetCmd::RevdHeartbeat:
        case NetCmd::Ping:
        case NetCmd::PingCallback:
            return;
        case NetCmd::ReliableTransport:
            CommandHandler(client, model, segment);
            return;
        case NetCmd::Identify:
            SetClientIdentity(client);
            return;
        case NetCmd::Disconnect:
            RemoveClient(client);
            return;
        // Served before login too, so that a transfer started for a connected player can go on
        // without one.
        case NetCmd::Download: {
            const Protocol::DownloadRequest request = Protocol::ReadDownload(Payload(model));
            UploadDataHandler(client, request.cmd, request.id);
            return;
        }
        default:
            break;
    }
    // The login path: the request itself is not dispatched.
    if (CheckIsQueueUp(client)) return;
    if (!OnUnClientRequest(client, model)) return;
    LoginHandler(client);
}

// True means that the record is used up. These commands get the same answer before and after login
// and are not counted in resolveAmount.
bool ServerCore::IsInternalCommand(const PlayerRef& client, const RPCModel& model) {
    switch (model.cmd) {
        case NetCmd::Broadcast:
            if (Server) {
                const std::vector<std::uint8_t> reply =
                    Protocol::WriteLanReply(Sockets::AddressText(Sockets::HostAddress()));
                // Goes straight out of the socket, past the player's queue and without a frame
                // around it.
                Server->SendTo(reply, client->RemotePoint);
            }
            return true;
        case NetCmd::Connect:
            Call(client, NetCmd::Connect, Protocol::EmptyPayload());
            return true;
        default:
            return false;
    }
}

// The payload is copied with Buffer() because the reply waits in the queue until a later send
// pass, when the receive segment may have gone back to the pool.
void ServerCore::Echo(const PlayerRef& client, std::uint8_t cmd, const RPCModel& model) {
    // Through the queue checks: a flood of echoes cannot grow the queue past LimitQueueCount.
    Call(client, RPCModel(cmd, model.Buffer(), model.kernel, false, model.methodHash));
}

// Dispatches the records of logged-in players, and ReliableTransport from players that are not
// logged in yet. A command without a case of its own goes to the player's hook first and then to
// the server's event.
void ServerCore::CommandHandler(const PlayerRef& client, RPCModel& model, System::ISegment& segment) {
    (void)segment;
    resolveAmount.fetch_add(1, std::memory_order_relaxed);
    switch (model.cmd) {
        case NetCmd::EntityRpc:
            client->OnRpcExecute(model);
            break;
        case NetCmd::CallRpc:
        case NetCmd::SafeCall:
            OnRpcExecute(client, model);
            break;
        case NetCmd::Local:
        case NetCmd::LocalRT:
            Echo(client, model.cmd, model);
            break;
        case NetCmd::Scene:
        case NetCmd::SceneRT:
            OnSceneRelay(client, model);
            break;
        case NetCmd::Notice:
        case NetCmd::NoticeRT:
            OnNoticeRelay(client, model);
            break;
        case NetCmd::SendHeartbeat:
            Call(client, NetCmd::RevdHeartbeat, Protocol::EmptyPayload());
            break;
        case NetCmd::RevdHeartbeat:
            client->heart.store(0, std::memory_order_relaxed);
            break;
        case NetCmd::SyncPropertyData:
            client->OnSyncPropertyHandler(model);
            break;
        case NetCmd::ReliableTransport:
            OnReliableTransport(client, model);
            break;
        case NetCmd::Identify:
            SetClientIdentity(client);
            break;
        // The server's own OnOperationSync hangs on this event through RegisterEvent, next to
        // handlers of the application.
        case NetCmd::OperationSync: {
            const Share::OperationList list = OnDeserializeOpt(model.buffer, model.index, model.count);
            OnOperationSyncHandle.Invoke(client, list);
            break;
        }
        case NetCmd::Disconnect:
            RemoveClient(client);
            break;
        case NetCmd::Ping:
            Echo(client, NetCmd::PingCallback, model);
            break;
        // The sending time travels in the payload that the client echoes, so no record of open
        // pings is kept here.
        case NetCmd::PingCallback: {
            const std::uint32_t rtt = Protocol::PingRoundTrip(Now(), Payload(model));
            OnPingCallback.Invoke(client, rtt);
            break;
        }
        case NetCmd::P2P: {
            const std::int32_t uid = Protocol::ReadP2PRequest(Payload(model));
            PlayerRef other;
            // No reply goes out when nobody has the requested user id.
            if (UIDClients.TryGetValue(uid, other))
                Call(client, NetCmd::P2P,
                     Protocol::WriteP2PReply(Protocol::AddressToInt64(other->RemotePoint.address),
                                             other->RemotePoint.port));
            break;
        }
        case NetCmd::SyncVarP2P:
            Share::SyncVarHelper::SyncVarHandler(client->Tables()->SyncVarDic, model.Buffer());
            break;
        // The names change sides here: what the client uploads, the server downloads. The client's
        // Download below is the reverse, a request for the next chunk of something the server is
        // sending.
        case NetCmd::UploadData:
            DownloadDataHandler(client, model);
            break;
        case NetCmd::Download: {
            const Protocol::DownloadRequest request = Protocol::ReadDownload(Payload(model));
            UploadDataHandler(client, request.cmd, request.id);
            break;
        }
        default:
            client->OnRevdBufferHandle(model);
            OnRevdBufferHandle.Invoke(client, model);
            break;
    }
}

void ServerCore::OnRpcExecute(const PlayerRef& client, const RPCModel& model) {
    if (OnRPCExecute) {
        OnRPCExecute(client, model);
    } else {
        OnRpcExecuteInternal(client, model);
    }
}

void ServerCore::OnRpcExecuteInternal(const PlayerRef& client, const RPCModel& model) {
    // Marks the player for Defer while its call is dispatched on this thread. The former mark is
    // put back at the end, also after an exception, so that a nested dispatch does not lose the
    // outer player.
    struct Dispatching {
        const PlayerRef* previous;
        explicit Dispatching(const PlayerRef& p) : previous(t_dispatching) { t_dispatching = &p; }
        ~Dispatching() { t_dispatching = previous; }
    } dispatching(client);
    Share::RpcHelper::Invoke(
        *this, client, model,
        [this](const Share::RpcMethodDict& methods, const PlayerRef& c, const RPCModel& m) {
            rpcAdapter_->AddRpcWorkQueue(methods, c, m);
        },
        [this](int log, const PlayerRef& c, const RPCModel& m) {
            // Codes outside the range from HashNotFound to NoTargets are passed over; the rest
            // share the player's RpcMiss budget.
            if (log < Share::RpcHelper::HashNotFound || log > Share::RpcHelper::NoTargets) return;
            if (AllowLog(*c, LogKind::RpcMiss)) NDebug::LogWarning(Share::ServerRpcLogText(log, c->ToString(), m));
        });
}

// Hands work to the pool or the timer and limits how much one player can have outstanding. Work
// handed over while no player's call is being dispatched on the thread is passed on without a
// limit.
void ServerCore::Defer(std::function<void()> work, bool timer) {
    if (t_dispatching != nullptr && *t_dispatching) {
        PlayerRef player = *t_dispatching;
        // Counted before the test, so that concurrent calls cannot pass the limit together. Work
        // beyond it is dropped and appears in the per-second report.
        if (player->AsyncCalls.fetch_add(1, std::memory_order_acq_rel) >= MaxAsyncCallsPerPlayer) {
            player->AsyncCalls.fetch_sub(1, std::memory_order_acq_rel);
            player->AsyncCallOverflowError.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // The wrapper owns a reference to the player, because t_dispatching no longer points to it
        // when the work runs. Done lowers the count when the work ends, also by an exception;
        // otherwise the player would slowly lose its allowance.
        work = [player = std::move(player), work = std::move(work)]() {
            struct Done {
                NetPlayer& p;
                ~Done() { p.AsyncCalls.fetch_sub(1, std::memory_order_acq_rel); }
            } done{*player};
            work();
        };
    }
    if (timer) {
        Executors.timer(std::move(work));
    } else {
        Executors.pool(std::move(work));
    }
}

void ServerCore::OnNoticeRelay(const PlayerRef& client, const RPCModel& model) {
    (void)client;
    // The sender is logged in, so it is in this list and receives its own notice back.
    const std::vector<PlayerRef> clients = Clients();
    Multicast(clients, RPCModel(model.cmd, model.Buffer(), model.kernel, false, model.methodHash));
}

void ServerCore::InvokeRevdRTProgress(const PlayerRef& client, std::int32_t currValue, std::int32_t dataCount) {
    // Skips the work when nobody listens and guards the division below. 50 of 200 bytes are
    // reported as 25 percent; InvokeSendRTProgress works the same way.
    if (OnRevdRTProgressHandle.Empty() || dataCount == 0) return;
    OnRevdRTProgressHandle.Invoke(
        client, Share::RTProgress(float(currValue) / float(dataCount) * 100.0f, Share::RTState::Sending));
}

void ServerCore::InvokeSendRTProgress(const PlayerRef& client, std::int32_t currValue, std::int32_t dataCount) {
    if (OnSendRTProgressHandle.Empty() || dataCount == 0) return;
    OnSendRTProgressHandle.Invoke(
        client, Share::RTProgress(float(currValue) / float(dataCount) * 100.0f, Share::RTState::Sending));
}

Share::FuncData ServerCore::OnDeserializeRpc(const System::Bytes& buffer, std::int32_t index, std::int32_t count) {
    // The hooks are loaded for each call, so an adapter installed while the server runs applies
    // from the next record on.
    return SerializeHooks.Load()->OnDeserializeRPC(buffer, index, count);
}

Share::OperationList ServerCore::OnDeserializeOpt(const System::Bytes& buffer, std::int32_t index, std::int32_t count) {
    return SerializeHooks.Load()->OnDeserializeOPT(buffer, index, count);
}

// ---- sending -----------------------------------------------------------------------------------------------------

bool ServerCore::CheckSend(const PlayerRef& client) const {
    return client->RpcModels.Count() < LimitQueueCount;
}

void ServerCore::OnDataQueueOverflow(const PlayerRef& client) {
    client->DataQueueOverflowError.fetch_add(1, std::memory_order_relaxed);
}

// The gate before each single-player Call. A missing or disconnected player is refused silently; a
// full queue is counted, and OnCheckPerSecond reports the total.
bool ServerCore::CheckQueue(const PlayerRef& client) {
    if (!client || !client->Connected.load()) return false;
    if (client->RpcModels.Count() >= LimitQueueCount) {
        OnDataQueueOverflow(client);
        return false;
    }
    return true;
}

void ServerCore::Call(const PlayerRef& client, std::uint8_t cmd, System::Bytes buffer) {
    if (!CheckQueue(client)) return;
    const std::int32_t head = PackageAdapter ? PackageAdapter->HeadCount() : 0;
    const std::int32_t length = buffer ? buffer.Length() : 0;
    // A payload this long does not go out as one record but in chunks, as a transfer. If the
    // pool's Size were 65536, frame 5 and the head 16, 65556 bytes would be queued directly and
    // 65557 would become a transfer.
    if (length >= System::BufferPool::Size.load() + frame + head) {
        SendFile(client, cmd, std::move(buffer));
        return;
    }
    RPCModel model(cmd, std::move(buffer));
    // 32767 bytes are still a normal record; from 32768 on the record is flagged.
    model.bigData = length > BigDataLength;
    client->RpcModels.Enqueue(model);
}

void ServerCore::Call(const PlayerRef& client, std::uint8_t cmd, const std::string& func, ObjectArray pars) {
    if (!CheckQueue(client)) return;
    // Queued with its parameters, not as bytes: WriterHost serializes it in a later send pass. An
    // object changed in between may go out in its changed state.
    client->RpcModels.Enqueue(RPCModel(cmd, String(func), std::move(pars)));
}

void ServerCore::Call(const PlayerRef& client, std::uint8_t cmd, std::uint16_t methodHash, ObjectArray pars) {
    if (!CheckQueue(client)) return;
    client->RpcModels.Enqueue(RPCModel(cmd, methodHash, std::move(pars)));
}

void ServerCore::Call(const PlayerRef& client, std::uint8_t cmd, System::Bytes buffer, bool kernel, bool serialize) {
    if (!CheckQueue(client)) return;
    const std::int32_t length = buffer ? buffer.Length() : 0;
    // The test of MTU keeps the division from failing on zero. With an MTU of 1300 and a limit of
    // 1000, 1301299 bytes give 1000 and pass, while 1301300 give 1001 and are refused.
    if (MTU > 0 && length / MTU > LimitQueueCount) {
        NDebug::LogError(fmt::format("[{0}]数据太大，请分块发送!", client->ToString()));
        return;
    }
    RPCModel model(cmd, std::move(buffer), kernel, serialize);
    model.bigData = length > BigDataLength;
    client->RpcModels.Enqueue(model);
}

void ServerCore::Call(const PlayerRef& client, const RPCModel& model) {
    if (!CheckQueue(client)) return;
    // Queued as given: bigData is not worked out here, so a caller with a long payload sets it
    // beforehand, as the chunk sender does.
    client->RpcModels.Enqueue(model);
}

void ServerCore::Multicast(std::span<const PlayerRef> clients, const RPCModel& model) {
    // Tested once for the whole group, before anybody has received a copy. A model that carries
    // parameters has no buffer yet and passes.
    if (model.buffer && MTU > 0 && model.buffer.Length() / MTU > LimitQueueCount) {
        NDebug::LogError("Multocast数据太大，请分块发送!");
        return;
    }
    for (const PlayerRef& client : clients) {
        if (!client || !client->Connected.load()) continue;
        // A full queue costs that one client the message; the others still get it.
        if (client->RpcModels.Count() >= LimitQueueCount) {
            OnDataQueueOverflow(client);
            continue;
        }
        // The copy shares the model's bytes.
        client->RpcModels.Enqueue(model);
    }
}

void ServerCore::Multicast(std::span<const PlayerRef> clients, std::uint8_t cmd, System::Bytes buffer) {
    RPCModel model(cmd, std::move(buffer));
    model.bigData = model.count > BigDataLength;
    Multicast(clients, model);
}

void ServerCore::Multicast(std::span<const PlayerRef> clients, std::uint8_t cmd, System::Bytes buffer, bool kernel,
                           bool serialize) {
    const std::int32_t length = buffer ? buffer.Length() : 0;
    RPCModel model(cmd, std::move(buffer), kernel, serialize);
    model.bigData = length > BigDataLength;
    Multicast(clients, model);
}

void ServerCore::Multicast(std::span<const PlayerRef> clients, std::uint8_t cmd, const std::string& func,
                           ObjectArray pars) {
    // Serialized once here and then sent raw, so the cost does not grow with the number of
    // clients. The bytes are made as a CallRpc whatever command they are sent under.
    System::Bytes bytes = OnSerializeRpc(RPCModel(NetCmd::CallRpc, String(func), std::move(pars)));
    const std::int32_t length = bytes ? bytes.Length() : 0;
    RPCModel model(cmd, std::move(bytes), true, false);
    model.bigData = length > BigDataLength;
    Multicast(clients, model);
}

void ServerCore::Multicast(std::span<const PlayerRef> clients, std::uint8_t cmd, std::uint16_t methodHash,
                           ObjectArray pars) {
    // Unlike the overload with a function name, this queues the parameters themselves, and they
    // are serialized in the send passes.
    Multicast(clients, RPCModel(cmd, methodHash, std::move(pars)));
}

void ServerCore::SendFile(const PlayerRef& client, std::uint8_t cmd, System::Bytes buffer) {
    std::vector<std::uint8_t> bytes;
    // Copied, because the transfer goes on over many passes, long after the caller's buffer may be
    // gone.
    if (buffer) bytes.assign(buffer.Data(), buffer.Data() + buffer.Length());
    SendFile(client, cmd, std::make_shared<Protocol::MemoryByteStream>(std::move(bytes)), std::string());
}

bool ServerCore::SendFile(const PlayerRef& client, const std::string& filePath, std::int32_t bufferSize) {
    if (bufferSize <= 0) throw ArgumentOutOfRangeException("The chunk size is positive.", "bufferSize");
    const std::filesystem::path path(filePath);
    std::error_code ec;
    // A bare file name has an empty parent path, which is_directory would reject, so the current
    // folder stands in for it.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder, ec)) {
        NDebug::LogError(
            fmt::format("[{0}]文件不存在! 或者文件路径字符串编码错误! 提示:可以使用Notepad++查看, 编码是ANSI,不是UTF8",
                        client->ToString()));
        return false;
    }
    auto stream = std::make_shared<Protocol::FileByteStream>(path, Protocol::FileByteStream::Mode::Read);
    SendFile(client, NetCmd::UploadData, stream, path.filename().string(), bufferSize);
    return true;
}

// Registers the transfer with the player and sends its first chunk. The following ones go out one
// by one, as the client asks for them with Download. The returned id names the transfer in those
// requests.
std::int32_t ServerCore::SendFile(const PlayerRef& client, std::uint8_t cmd, std::shared_ptr<ByteStream> stream,
                                  const std::string& name, std::int32_t bufferSize) {
    if (bufferSize <= 0) throw ArgumentOutOfRangeException("The chunk size is positive.", "bufferSize");
    const std::int32_t id = client->Transfers.StartOutgoing(std::move(stream), name, cmd, bufferSize);
    SendFile(client, id);
    return id;
}

// Sends one chunk and returns; there is no loop over the stream. False means that the player has
// no chunk to send under this id.
bool ServerCore::SendFile(const PlayerRef& client, std::int32_t id) {
    std::optional<Protocol::OutgoingChunk> chunk = client->Transfers.NextChunk(id);
    if (!chunk) return false;
    // Queued as a model of its own, never through the raw-size check, so that a chunk can never turn into a
    // transfer of its own; a chunk over a short record's length ends its frame.
    const std::int32_t length = chunk->payload.Length();
    RPCModel model(NetCmd::UploadData, std::move(chunk->payload), false, false);
    model.bigData = length > BigDataLength;
    Call(client, model);
    // Progress is reported for files, not for payloads sent from memory. The reports in between
    // are thinned out by sendFileTick, while the last chunk is reported regardless.
    if (chunk->last) {
        if (chunk->file && OnSendFileProgress)
            OnSendFileProgress(client,
                               Share::RTProgress(String(chunk->name), chunk->progress, Share::RTState::Complete));
    } else if (sendFileTick.Pass(Now()) && chunk->file && OnSendFileProgress) {
        OnSendFileProgress(client, Share::RTProgress(String(chunk->name), chunk->progress, Share::RTState::Sending));
    }
    return true;
}

void ServerCore::UploadDataHandler(const PlayerRef& client, std::uint8_t cmd, std::int32_t id) {
    (void)cmd;
    // The id is enough: the command was stored with the transfer when it started.
    SendFile(client, id);
}

void ServerCore::DownloadDataHandler(const PlayerRef& client, const RPCModel& model) {
    const Protocol::UploadChunk chunk = Protocol::ReadUploadData(Payload(model));
    // Refused on the announced total, before memory or a file is set aside for the transfer.
    if (chunk.total > BigDataCacheLength) {
        client->BigDataCacheLengthError.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Protocol::IncomingPlaces places;
    // The handler may choose the path for a file, and an empty string is passed on as no choice.
    // Capturing client by reference is sound because places does not outlive this call.
    if (OnDownloadFileHandle)
        places.hookPath = [this, &client](const std::string& name) -> std::optional<std::string> {
            std::string path = OnDownloadFileHandle(client, name);
            if (path.empty()) return std::nullopt;
            return path;
        };
    places.downloadFolder = [] { return std::filesystem::current_path() / "download"; };
    Protocol::ReceiveResult r = client->Transfers.Receive(chunk, places);
    switch (r.status) {
        case Protocol::ReceiveStatus::TooMany:
            client->BigDataCacheLengthError.fetch_add(1, std::memory_order_relaxed);
            return;
        case Protocol::ReceiveStatus::MissingFolder:
            if (AllowLog(*client, LogKind::ProtocolError))
                NDebug::LogError(fmt::format(
                    "[{0}]文件不存在! 或者文件路径字符串编码错误! 提示:可以使用Notepad++查看, 编码是ANSI,不是UTF8",
                    client->ToString()));
            return;
        case Protocol::ReceiveStatus::Acknowledge:
            // The acknowledgement is also the request for the next chunk; without it the sending
            // side would wait.
            Call(client, RPCModel(NetCmd::Download, Protocol::WriteDownload(r.cmd, r.id), false, false));
            if (recvFileTick.Pass(Now()) && r.file && OnRevdFileProgress)
                OnRevdFileProgress(client, Share::RTProgress(String(r.name), r.Progress(), Share::RTState::Download));
            return;
        case Protocol::ReceiveStatus::Complete:
            break;
    }
    if (OnRevdFileProgress)
        OnRevdFileProgress(client, Share::RTProgress(String(r.name), r.Progress(), Share::RTState::Complete));
    // A transfer held in memory is an ordinary record that was too long for one frame. Its bytes
    // are put together and go to the same two handlers as CommandHandler's default case, under the
    // command it was sent with.
    if (!r.file) {
        const auto& memory = static_cast<Protocol::MemoryByteStream&>(*r.stream);
        RPCModel whole(r.cmd, System::Bytes::CopyOf(memory.Bytes()));
        r.stream->Close();
        client->OnRevdBufferHandle(whole);
        OnRevdBufferHandle.Invoke(client, whole);
        return;
    }
    const Share::BigData data = r.ToBigData();
    // True means that the file was temporary: the stream is closed and the file deleted below.
    // When the deciding handler returns false, the stream and the file are left to it. With no
    // handler at all the value stays true.
    bool release = true;
    try {
        if (eventsRegistered_) {
            // Combined: the application's handler first, the result is the server's own hook's.
            if (OnReceiveFileHandle) OnReceiveFileHandle(client, data);
            release = OnReceiveFile(client, data);
        } else if (OnReceiveFileHandle) {
            release = OnReceiveFileHandle(client, data);
        }
    } catch (...) {
        // A throwing handler cannot say whether it keeps the file, so it is cleaned up as if
        // released before the exception goes on.
        r.stream->Close();
        std::error_code ec;
        std::filesystem::remove(r.path, ec);
        throw;
    }
    if (!release) return;
    r.stream->Close();
    std::error_code ec;
    std::filesystem::remove(r.path, ec);
}

void ServerCore::SendDirect(const PlayerRef& client) {
    if (client->RpcModels.IsEmpty()) return;
    // Accepting, signing out and the processing threads can send for the same player at the same
    // time; the lock lets one pass drain the queue at a time, so that frames are not interleaved.
    // The test above spares an idle player the lock.
    std::lock_guard lock(client->SendMutex());
    WriterHost host(*this, client);
    Protocol::FrameWriter::SendPass(client->RpcModels, host, FrameSettings());
}

void ServerCore::SendByteData(const PlayerRef& client, std::span<const std::uint8_t> buffer) {
    (void)client;
    // A frame no longer than its head carries no records and is left out of the figures. This
    // version counts for the traffic report and writes to no socket itself.
    if (std::int32_t(buffer.size()) <= frame) return;
    sendCount.fetch_add(std::int32_t(buffer.size()), std::memory_order_relaxed);
    sendAmount.fetch_add(1, std::memory_order_relaxed);
}

System::Bytes ServerCore::OnSerializeRpc(const RPCModel& model) {
    return SerializeHooks.Load()->OnSerializeRPC(model);
}

System::Bytes ServerCore::OnSerializeOpt(const Share::OperationList& list) {
    return SerializeHooks.Load()->OnSerializeOPT(list);
}

// Queues the player's changed variables as one SyncVarP2P record. The first test spares players
// without such variables the look-up of their tables. NetworkPass calls this after SendDirect, so
// the record normally goes out in the next pass.
void ServerCore::SyncVarHandler(const PlayerRef& client) {
    if (!client->HasSyncVars()) return;
    std::shared_ptr<const Share::RpcTables> tables = client->Tables();
    if (tables->SyncVarDic.Count() == 0) return;
    System::Bytes bytes = Share::SyncVarHelper::CheckSyncVar(true, tables->SyncVarDic);
    if (bytes && bytes.Length() > 0) Call(client, NetCmd::SyncVarP2P, std::move(bytes));
}

void ServerCore::Ping(const PlayerRef& client) {
    Call(client, NetCmd::Ping, Protocol::WritePing(Now()));
}

void ServerCore::Ping(const PlayerRef& client, Event::Callback<const PlayerRef&, std::uint32_t> callback) {
    // Added before the ping is sent, so that a quick answer finds it. It stays on the shared event
    // and also hears later answers, including those of other clients; the player argument tells
    // them apart.
    OnPingCallback.Add(std::move(callback));
    Ping(client);
}

// ---- processing --------------------------------------------------------------------------------------------------

void ServerCore::NetworkProcessing(ThreadGroup& group, std::stop_token stop) {
    group.ThreadId.store(std::int64_t(::syscall(SYS_gettid)));
    // Local to the thread, so nobody notifies it: the condition variable is a pause of one
    // millisecond that a stop request cuts short, which a plain sleep would not allow.
    std::mutex mutex;
    std::condition_variable_any idle;
    while (IsRunServer.load() && !stop.stop_requested()) {
        // Starts as true, so that a pass that throws is followed by the pause and a lasting
        // failure does not spin the thread.
        bool sleep = true;
        try {
            sleep = NetworkPass(group);
        } catch (const std::exception& e) {
            NDebug::LogError(e.what());
        } catch (...) {
            NDebug::LogError("NetworkProcessing: unknown exception");
        }
        if (sleep) {
            std::unique_lock lock(mutex);
            idle.wait_for(lock, stop, std::chrono::milliseconds(1), [] { return false; });
        }
    }
}

// One round of a group's thread: read at most one datagram for whichever player it belongs to,
// then give each of the group's players its turn. The result is true when no datagram was read,
// and the caller then pauses.
bool ServerCore::NetworkPass(ThreadGroup& group) {
    bool sleep = true;
    ReceiveProcessed(sleep);
    const std::uint32_t tick = Now();
    // The deadlines start with the first pass, not when the group is made, so that start-up time
    // does not make them due at once.
    if (!group.timed) {
        group.nextHeart = tick + std::uint32_t(HeartInterval);
        group.nextSecond = tick + 1000;
        group.timed = true;
    }
    const bool heartDue = Clock::Reached(tick, group.nextHeart);
    // Counted from the present tick and not from the missed deadline, so a long pass is followed
    // by one heartbeat round and not by a burst to catch up.
    if (heartDue) group.nextHeart = tick + std::uint32_t(HeartInterval);
    const bool secondDue = Clock::Reached(tick, group.nextSecond);
    // Read before the snapshot is taken: a player added in between leaves the older number stored,
    // and the next pass takes the list again. Read afterwards, that change could be missed. While
    // the number stands still, the old list is reused without copying.
    const std::uint64_t generation = group.Generation();
    if (generation != group.walkGeneration) {
        group.walk = group.Snapshot();
        group.walkGeneration = generation;
    }
    for (const PlayerRef& player : group.walk) {
        if (player->isDispose.load()) continue;
        // One player's failure ends its own turn only: the players after it in the group are still served.
        try {
            if (!CheckIsConnected(player, tick)) continue;
            if (heartDue) CheckHeart(player, tick);
            ResolveDataQueue(player, sleep, tick);
            SendDirect(player);
            SyncVarHandler(player);
            OnClientTick(player, tick);
            if (secondDue) OnCheckPerSecond(player);
        } catch (const std::exception& e) {
            NDebug::LogError(e.what());
        } catch (...) {
            NDebug::LogError("NetworkProcessing: unknown exception");
        }
    }
    if (secondDue) group.nextSecond = tick + 1000;
    group.FPS.fetch_add(1, std::memory_order_relaxed);
    return sleep;
}

// A disconnected player gets no turn but keeps its entry until ReconnectTimeout, so that it can
// come back. A player refused with ServerFull has that time set to the moment of refusal and goes
// at its first turn.
bool ServerCore::CheckIsConnected(const PlayerRef& client, std::uint32_t tick) {
    if (client->Connected.load()) return true;
    if (Clock::Reached(tick, client->ReconnectTimeout.load())) RemoveClient(client);
    return false;
}

void ServerCore::CheckHeart(const PlayerRef& client, std::uint32_t tick) {
    (void)tick;
    // Received data sets heart back to zero, so this counts the silent intervals. With a
    // HeartLimit of 5, beats 1 to 5 pass quietly, 6 to 9 each send a heartbeat, and the 10th
    // removes the player.
    const std::int32_t heart = client->heart.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::int32_t limit = HeartLimit;
    if (heart <= limit) return;
    if (heart < 2 * limit) {
        Send(client, NetCmd::SendHeartbeat, Protocol::EmptyPayload());
        return;
    }
    RemoveClient(client);
}

// Each error counter is read and zeroed in one exchange, so an error counted at the same moment
// falls into the next report. A counter at zero writes nothing.
void ServerCore::OnCheckPerSecond(const PlayerRef& client) {
    const std::string who = client->ToString();
    if (const std::int32_t n = client->CRCError.exchange(0))
        NDebug::LogError(fmt::format("[{0}]CRC校验失败! {1}/秒", who, n));
    if (const std::int32_t n = client->DataQueueOverflowError.exchange(0)) {
        NDebug::LogError(fmt::format("[{0}]数据缓存列表超出限制! {1}/秒", who, n));
        // Groups the queued models by equality to show what is piling up: three equal models and a
        // different one give two lines, with the counts 3 and 1. It works on a copy of the queue,
        // so sending can go on.
        System::MyDictionary<RPCModel, std::int32_t> piled;
        for (const RPCModel& model : client->RpcModels.ToArray()) {
            std::int32_t count = 0;
            piled.TryGetValue(model, count);
            piled.SetItem(model, count + 1);
        }
        NDebug::LogError(fmt::format("[{0}] 以下是堆积了哪些数据:", who));
        // One line per distinct model, within the player's log budget: a queue of many distinct models must not
        // flood the log once a second.
        for (const auto& pair : piled)
            if (AllowLog(*client, LogKind::Backlog))
                NDebug::LogError(fmt::format("[{0}] {1} 相同数据量:{2}", who, pair.Key.ToString(), pair.Value));
    }
    if (const std::int32_t n = client->BigDataCacheLengthError.exchange(0))
        NDebug::LogError(fmt::format(
            "[{0}]大数据缓存超出限制,在服务器类属性BigDataCacheLength设置大数据缓存最大长度! {1}/秒", who, n));
    if (const std::int32_t n = client->RevdQueueOverflowError.exchange(0))
        NDebug::LogWarning(fmt::format("[{0}]接收队列已满, 丢弃了{1}个数据报!", client->ToString(), n));
    if (const std::int32_t n = client->AsyncCallOverflowError.exchange(0))
        NDebug::LogWarning(fmt::format("[{0}]异步调用过多, 丢弃了{1}个调用!", client->ToString(), n));
}

// Runs on the timer with the run state's mutex held, and Close needs that mutex before it clears
// the groups, so ThreadGroups stands still during the walk. The result false ends the timer.
bool ServerCore::DataTrafficHandler() {
    // Each counter is taken and zeroed in one step, so that nothing counted between the report and the reset is
    // lost.
    const std::int32_t sent = sendCount.exchange(0);
    const std::int32_t sentFrames = sendAmount.exchange(0);
    const std::int32_t resolved = resolveAmount.exchange(0);
    const std::int32_t receives = receiveAmount.exchange(0);
    const std::int32_t received = receiveCount.exchange(0);
    try {
        // fetch_add returns the total before the addition, so the amount is added once more to
        // report the total including this second.
        const std::int64_t outTotal = outflowTotal.fetch_add(sent) + sent;
        const std::int64_t inTotal = inflowTotal.fetch_add(received) + received;
        std::vector<Share::FPSEntity> fps;
        fps.reserve(ThreadGroups.size());
        for (const auto& group : ThreadGroups)
            fps.emplace_back(group->Id, group->FPS.load());
        if (OnNetworkDataTraffic) {
            Share::Dataflow flow;
            flow.sendNumber = sentFrames;
            flow.sendCount = sent;
            flow.receiveNumber = receives;
            flow.receiveCount = received;
            flow.resolveNumber = resolved;
            flow.outflowTotal = outTotal;
            flow.inflowTotal = inTotal;
            flow.FPS = 0;
            flow.FPSArray = Array<Share::FPSEntity>::From(fps);
            OnNetworkDataTraffic(flow);
        }
    } catch (const std::exception& e) {
        NDebug::LogError(std::string("流量统计异常:") + e.what());
    } catch (...) {
        NDebug::LogError("流量统计异常:unknown exception");
    }
    // Outside the try block, so that the pass counts start again from zero even when the traffic
    // handler threw.
    for (const auto& group : ThreadGroups)
        group->FPS.store(0);
    return IsRunServer.load();
}

// Sweeps out entries whose player was disposed or has signed out. The conditional removal matters
// because the snapshot may be old: a new player that has taken the id since then is kept.
bool ServerCore::CheckOnLinePlayers() {
    for (const auto& [id, player] : Players.SnapshotPairs())
        if (player->isDispose.load() || !player->Login.load()) Players.TryRemoveIf(id, player);
    return IsRunServer.load();
}

// Grants each kind of message its own number of lines per player and second, so that one noisy
// kind does not use up the others' lines. With a limit of 3, five RpcMiss lines in a second give
// three logged and two counted as suppressed.
bool ServerCore::AllowLog(NetPlayer& client, LogKind kind) {
    const std::uint32_t tick = Now();
    const auto k = std::size_t(kind);
    std::int32_t folded = 0;
    bool allow;
    {
        LogBudget& budget = client.logBudget;
        std::lock_guard lock(budget.mutex);
        if (!budget.started || Clock::Reached(tick, budget.windowStart + 1000)) {
            // A new window starts with the first request after the second is over, not on a timer,
            // so the note about omitted lines appears together with the next message. It sums up
            // the kinds.
            for (std::int32_t i = 0; i < LogKindCount; ++i) {
                folded += budget.suppressed[i];
                budget.suppressed[i] = 0;
                budget.used[i] = 0;
            }
            budget.windowStart = tick;
            budget.started = true;
        }
        allow = budget.used[k] < LogLinesPerSecond;
        if (allow) {
            ++budget.used[k];
        } else {
            ++budget.suppressed[k];
        }
    }
    // Written after the budget's lock is released, so that slow logging does not hold up other
    // threads asking for the same player.
    if (folded > 0) NDebug::LogWarning(fmt::format("[{0}]上一秒省略了{1}条日志", client.ToString(), folded));
    return allow;
}

}  // namespace Net::Server
