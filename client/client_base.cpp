/*
 * Runs one client connection from connect to close. A connect thread opens the socket and repeats
 * ticks until the server has given a user id; then a network thread, or a step on the shared
 * timer, runs the timed events for traffic, statistics and heartbeat. Outgoing models wait in
 * RpcModels until SendDirect turns them into frames for the datagram kernel, whose Update sends
 * them. Incoming datagrams pass through the frame reader to CommandHandler, which handles protocol
 * commands and queues application work for NetworkUpdate. stateMutex_ guards replaceable members
 * such as socket and token, sendMutex_ serialises send passes, and lifecycle_ orders closing
 * against the start of threads.
 */
#include "client/client_base.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "buffers/buffer_pool.h"
#include "buffers/pooled_segment.h"
#include "engine/clock.h"
#include "net/icmp_echo.h"
#include "net/resolver.h"
#include "protocol/adapters/serialize_adapter_registry.h"
#include "protocol/data_adapter.h"
#include "protocol/sync/sync_var.h"
#include "runtime/logging/n_debug.h"
#include "runtime/storage/config.h"
#include "runtime/threading/thread_manager.h"
#include "runtime/threading/thread_name.h"

namespace Net::Client {

using Event::NDebug;
using Share::NetCmd;
using Share::RPCModel;

namespace {

// Largest number of operations in one list. SendOperations splits a longer queue, so 1200 waiting
// operations leave as lists of 500, 500 and 200.
constexpr std::int32_t OperationsPerList = 500;
// The default segment size of the pool, and so the largest raw buffer that still goes into a frame.
constexpr std::int32_t SegmentSize = 65536;

// Tick source for the deadlines in this code. Deadlines are tested with Clock::Reached and not by
// comparing two tick values directly.
std::uint32_t Now() {
    return Engine::Clock::TickCount();
}

// The client whose network or connect thread this is: such a thread never waits for another client thread that
// may be waiting for it.
thread_local const void* tl_clientThread = nullptr;
// The client whose shared-timer step runs on this thread now.
thread_local const void* tl_singleStep = nullptr;
// The client whose kernel messages this thread is processing now (DrainQdp).
thread_local const void* tl_qdpDrain = nullptr;
// Kernel messages one drain processes at most; the rest wait for the next drain (the next read or tick).
constexpr std::int32_t MaxMessagesPerDrain = 4096;
// How long the datagram handshake waits for the Identify reply, and how often it asks again, in ms.
constexpr std::uint32_t IdentifyTimeout = 8000;
constexpr std::uint32_t IdentifyInterval = 1000;

// One queued call of a registered method with its received parameters.
class QueuedCall final : public Share::IRPCData {
public:
    // The body must read method_ and not m, because m has been moved from by then. target and
    // method are copied into the base so that code holding only the IRPCData can read them.
    QueuedCall(Share::RPCMethodRef m, ObjectArray p) : method_(std::move(m)), pars_(std::move(p)) {
        target = method_->target;
        method = method_->method;
    }
    void Invoke() const override { method_->Invoke(Share::ParsOf(pars_)); }

private:
    Share::RPCMethodRef method_;
    ObjectArray pars_;
};

// Null bytes give an empty array: the span is then built from a null pointer with length 0.
ByteArray ToByteArray(const System::Bytes& bytes) {
    const std::int32_t n = bytes ? bytes.Length() : 0;
    return ByteArray::From(std::span<const std::uint8_t>(bytes ? bytes.Data() : nullptr, std::size_t(n)));
}

}  // namespace

// ---- CallAwaiter ------------------------------------------------------------------------------------------------

bool CallAwaiter::Ready() const {
    // An awaiter without a task counts as ready, so awaiting it does not suspend.
    if (!task_) return true;
    if (task_->IsCompleted.load(std::memory_order_acquire)) return true;
    // A passed deadline also counts as ready. A coroutine therefore resumes on completion or on
    // time-out, and its code has to look at the task to tell the two apart.
    return Engine::Clock::Reached(Now(), task_->timeout);
}

// Suspends the coroutine on a condition that asks Ready again. The lambda holds its own reference
// to the task, so the condition does not depend on the lifetime of this awaiter.
void CallAwaiter::await_suspend(std::coroutine_handle<Engine::Routine::promise_type> h) const {
    auto task = task_;
    Engine::detail::Suspend(h.promise().state, Engine::detail::WaitKind::Condition, 0,
                            [task] { return CallAwaiter(task).Ready(); });
}

// ---- construction -----------------------------------------------------------------------------------------------

ClientBase::ClientBase() : packageAdapter_(std::make_shared<Adapter::DataAdapter>()) {}

ClientBase::ClientBase(bool useEngineThread) : ClientBase() {
    UseEngineThread = useEngineThread;
}

ClientBase::~ClientBase() {
    // The transport's destructor has closed; this only makes sure no thread outlives the object.
    EndDiscoveries();
    // Must come before retired_ is collected: when the destructor runs on the network thread
    // itself, StopThreads moves that thread into retired_ instead of joining it.
    StopThreads();
    // The threads are taken out under the lock but joined without it, since a thread that is
    // finishing may need stateMutex_ itself.
    std::vector<std::jthread> retired;
    {
        std::lock_guard lock(stateMutex_);
        retired.swap(retired_);
    }
    // A thread cannot join itself. If the destructor runs on a retired thread, that one is
    // detached, because the destructor of a joinable jthread would try to join it.
    for (auto& t : retired)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
        else if (t.joinable())
            t.detach();
    // Clears the shared instance only if it still names this client; another client registered
    // there stays.
    ClientBase* self = this;
    instance_.compare_exchange_strong(self, nullptr);
}

// Returns a copy made under the lock, so the caller can run the handler without holding
// stateMutex_ while another thread replaces it.
ClientBase::RTProgressHandler ClientBase::OnRevdRTProgress() const {
    std::lock_guard lock(stateMutex_);
    return onRevdRTProgress_;
}

void ClientBase::SetOnRevdRTProgress(RTProgressHandler handler) {
    std::lock_guard lock(stateMutex_);
    onRevdRTProgress_ = std::move(handler);
}

ClientBase::RTProgressHandler ClientBase::OnSendRTProgress() const {
    std::lock_guard lock(stateMutex_);
    return onSendRTProgress_;
}

void ClientBase::SetOnSendRTProgress(RTProgressHandler handler) {
    std::lock_guard lock(stateMutex_);
    onSendRTProgress_ = std::move(handler);
}

std::string ClientBase::Identify() const {
    std::lock_guard lock(stateMutex_);
    return identify_;
}

bool ClientBase::HasReconnectToken() const {
    std::lock_guard lock(stateMutex_);
    return token_.has_value();
}

std::optional<Protocol::ReconnectToken> ClientBase::Token() const {
    std::lock_guard lock(stateMutex_);
    return token_;
}

void ClientBase::ClearToken() {
    std::lock_guard lock(stateMutex_);
    token_.reset();
}

// The caller gets a share in the socket, so the object outlives a SetSocket on another thread,
// although it may be disposed by then.
std::shared_ptr<Sockets::Socket> ClientBase::Socket() const {
    std::lock_guard lock(stateMutex_);
    return socket_;
}

// Replaces the socket and takes over the disposal of the old one; null just drops it. The exchange
// happens under the lock, the reactor and disposal work after it, so stateMutex_ is held only
// briefly.
void ClientBase::SetSocket(std::shared_ptr<Sockets::Socket> socket) {
    std::shared_ptr<Sockets::Socket> old;
    {
        std::lock_guard lock(stateMutex_);
        old = std::move(socket_);
        socket_ = std::move(socket);
    }
    if (old) {
        // Removed from the reactor before it is disposed, so that the reactor is not left watching
        // a dead socket.
        reactor_.Remove(*old);
        old->Dispose();
    }
}

// Built anew for each read or send pass, so a change to PackageLength or PackageSize takes effect
// with the next pass.
Protocol::FrameSettings ClientBase::Settings() const {
    Protocol::FrameSettings s;
    s.frame = frame();
    s.PackageLength = PackageLength;
    s.PackageSize = PackageSize;
    return s;
}

// ---- adapters ---------------------------------------------------------------------------------------------------

void ClientBase::SetPackageAdapter(std::shared_ptr<Share::IPackageAdapter> adapter) {
    std::lock_guard lock(stateMutex_);
    // A pass on the network thread may still use the adapter it read: the replaced one lives as long as the client.
    if (packageAdapter_) replacedAdapters_.push_back(std::move(packageAdapter_));
    // A null argument brings back the default adapter, so the getters can count on an adapter
    // being present.
    packageAdapter_ = adapter ? std::move(adapter) : std::make_shared<Adapter::DataAdapter>();
}

std::shared_ptr<Share::IPackageAdapter> ClientBase::GetPackageAdapter() const {
    std::lock_guard lock(stateMutex_);
    return packageAdapter_;
}

// The raw pointer is used after the lock is gone. It stays valid only because SetPackageAdapter
// keeps replaced adapters instead of releasing them.
Share::IPackageAdapter* ClientBase::PackageAdapter() {
    std::lock_guard lock(stateMutex_);
    return packageAdapter_.get();
}

void ClientBase::AddAdapter(const std::shared_ptr<Share::IAdapter>& adapter) {
    AddAdapter(Share::ClassifyAdapter<Share::IRPCAdapter<>>(adapter.get(), true), adapter);
}

void ClientBase::AddAdapter(Share::AdapterType type, const std::shared_ptr<Share::IAdapter>& adapter) {
    switch (type) {
        case Share::AdapterType::Serialize:
            hooks_.Install(Share::AdapterCast<Share::ISerializeAdapter>(adapter));
            break;
        case Share::AdapterType::RPC: {
            auto rpc = Share::AdapterCast<Share::IRPCAdapter<>>(adapter);
            // rpcAdapter_ is the owner; the hooks below capture only the raw pointer and would
            // dangle if the adapter were released while they are still set.
            rpcAdapter_ = rpc;
            Share::IRPCAdapter<>* a = rpc.get();
            // Once these hooks are set, InstallDefaultHooks and AddRpc leave them alone, since
            // they fill only empty ones. This works before and after Connect alike.
            OnAddRpcHandle = [a](const Ref<Object>& t, bool append, const Share::SyncVarCollect& c) {
                a->AddRpcHandle(t, append, c);
            };
            OnRPCExecute = [a](const RPCModel& m) { a->OnRpcExecute(m); };
            OnRemoveRpc = [a](const Ref<Object>& t) { a->RemoveRpc(t); };
            OnRpcTaskRegister = [a](std::uint16_t hash, const String& name) {
                return a->OnRpcTaskRegister(hash, name);
            };
            break;
        }
        case Share::AdapterType::NetworkEvt: {
            auto evt = Share::AdapterCast<Share::INetworkEvtAdapter>(adapter);
            BindNetworkHandle(std::static_pointer_cast<Share::INetworkHandle>(evt));
            break;
        }
        case Share::AdapterType::Package:
            SetPackageAdapter(Share::AdapterCast<Share::IPackageAdapter>(adapter));
            break;
    }
}

// The events are passed by position, so their order has to match the fields of the aggregate.
// RemoveNetworkHandle must list the same events in the same order, or a handler would stay bound
// after its removal.
void ClientBase::BindNetworkHandle(const std::shared_ptr<Share::INetworkHandle>& handle) {
    Share::BindNetworkHandle(
        {OnConnectedHandle, OnConnectFailedHandle, OnConnectLostHandle, OnDisconnectHandle, OnTryToConnectHandle,
         OnReconnectHandle, OnCloseConnectHandle, OnWhenQueuing, OnQueueCancellation, OnServerFull},
        handle);
}

void ClientBase::RemoveNetworkHandle(const Share::INetworkHandle* handle) {
    Share::RemoveNetworkHandle(
        {OnConnectedHandle, OnConnectFailedHandle, OnConnectLostHandle, OnDisconnectHandle, OnTryToConnectHandle,
         OnReconnectHandle, OnCloseConnectHandle, OnWhenQueuing, OnQueueCancellation, OnServerFull},
        handle);
}

void ClientBase::AddStateHandler(NetworkState listen, std::function<void()> action) {
    switch (listen) {
        case NetworkState::Connected:
            OnConnectedHandle.Add(std::move(action));
            break;
        case NetworkState::ConnectFailed:
            OnConnectFailedHandle.Add(std::move(action));
            break;
        case NetworkState::TryToConnect:
            OnTryToConnectHandle.Add(std::move(action));
            break;
        case NetworkState::Disconnect:
            OnDisconnectHandle.Add(std::move(action));
            break;
        case NetworkState::ConnectLost:
            OnConnectLostHandle.Add(std::move(action));
            break;
        case NetworkState::ConnectClosed:
            OnCloseConnectHandle.Add(std::move(action));
            break;
        case NetworkState::Reconnect:
            OnReconnectHandle.Add(std::move(action));
            break;
        case NetworkState::OnQueueCancellation:
            OnQueueCancellation.Add(std::move(action));
            break;
        // States without an event here, such as Connection or TryToConnectFailed, are ignored and
        // the action is dropped without a message.
        default:
            break;
    }
}

// Fills only the hooks that are still empty, so whatever the application or an RPC adapter has set
// before Connect wins.
void ClientBase::InstallDefaultHooks() {
    if (!OnAddRpcHandle)
        OnAddRpcHandle = [this](const Ref<Object>& t, bool append, const Share::SyncVarCollect& c) {
            Share::RpcHelper::AddRpc(*this, t, append, c);
        };
    if (!OnRemoveRpc) OnRemoveRpc = [this](const Ref<Object>& t) { Share::RpcHelper::RemoveRpc(*this, t); };
    if (!OnRPCExecute) OnRPCExecute = [this](const RPCModel& m) { PushRpcData(m); };
    if (!OnDataQueueOverflow) OnDataQueueOverflow = [] { NDebug::LogError("数据缓存列表超出限制!"); };
    // Connect stores the new address in host and port, so later reconnections also go to the new
    // server.
    if (!OnSwitchPortHandle)
        OnSwitchPortHandle = [this](const std::string& h, std::uint16_t p) {
            Close();
            Connect(h, p);
        };
}

// ---- registry ---------------------------------------------------------------------------------------------------

void ClientBase::AddRpc(const Ref<Object>& target, bool append, const Share::SyncVarCollect& onSyncVarCollect) {
    // The default is installed here as well because targets may be registered before the first
    // Connect, which is where InstallDefaultHooks runs.
    if (!OnAddRpcHandle)
        OnAddRpcHandle = [this](const Ref<Object>& t, bool a, const Share::SyncVarCollect& c) {
            Share::RpcHelper::AddRpc(*this, t, a, c);
        };
    OnAddRpcHandle(target, append, onSyncVarCollect);
}

void ClientBase::RemoveRpc(const Ref<Object>& target) {
    if (!OnRemoveRpc) OnRemoveRpc = [this](const Ref<Object>& t) { Share::RpcHelper::RemoveRpc(*this, t); };
    OnRemoveRpc(target);
}

void ClientBase::PushRpcData(const RPCModel& model) {
    // The first callback gets the methods found for the model and runs or queues them; the second
    // turns a log code into a warning.
    Share::RpcHelper::Invoke(
        *this, this, model,
        [this](const Share::RpcMethodDict& methods, ClientBase*, const RPCModel& m) { AddRpcWorkQueue(methods, m); },
        [](int log, ClientBase*, const RPCModel& m) { NDebug::LogWarning(Share::ClientRpcLogText(log, m)); }, Now());
}

void ClientBase::AddRpcWorkQueue(const Share::RpcMethodDict& methods, const RPCModel& model) {
    // Copy the methods first: a ThreadRpc method may register targets while it runs.
    std::vector<Share::RPCMethodRef> list;
    for (const auto& pair : methods)
        list.push_back(pair.Value);
    for (const auto& method : list) {
        // A ThreadRpc method runs at once on the calling thread, the network thread for received
        // calls. Other methods wait in RpcWorkQueue for NetworkUpdate. The choice is made per
        // method, so one model can do both.
        if (method->cmd == NetCmd::ThreadRpc)
            method->Invoke(Share::ParsOf(model.pars));
        else
            RpcWorkQueue.Enqueue(std::make_shared<QueuedCall>(method, model.pars));
    }
}

// Runs a registered method locally: the model goes straight to PushRpcData and not into the send
// queue, so no connection is needed.
void ClientBase::DispatchRpc(const std::string& func, ObjectArray pars) {
    PushRpcData(RPCModel::Call(NetCmd::EntityRpc, String(func), std::move(pars)));
}

void ClientBase::DispatchRpc(std::uint16_t hash, ObjectArray pars) {
    PushRpcData(RPCModel::CallHash(NetCmd::EntityRpc, hash, std::move(pars)));
}

// ---- main thread --------------------------------------------------------------------------------------------------

void ClientBase::Post(Action& event) {
    // The event is captured by reference and must outlive the queued call, which holds for the
    // members of this client. Since it is read only when the call runs, handlers added after Post
    // but before that moment are invoked too.
    WorkerQueue.Call([&event] { event.Invoke(); });
}

// Runs the queued callbacks first and the received calls second. The thread that calls this is the
// one on which application handlers run: the engine thread with UseEngineThread, otherwise a
// thread of this client.
void ClientBase::NetworkUpdate() {
    WorkerQueue.Execute();
    // The count is taken once. Calls that a running method adds wait for the next update, so
    // methods that keep queuing calls cannot hold this loop forever.
    const std::int32_t n = RpcWorkQueue.Count();
    if (n <= 0) return;
    if (!LogRpc) {
        Share::RpcHelper::RunWorkQueue(*this, n);
        return;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        Share::RPCDataRef call;
        // The count is only a snapshot, so the queue may have become shorter; a missing or empty
        // entry is skipped.
        if (!RpcWorkQueue.TryDequeue(call) || !call) continue;
        // The source position of a method is not known to this build: no file, line 0.
        NDebug::Log(fmt::format("RPC:{0} () (at {1}:{2}) \n", call->name(), "", 0));
        // Each call has its own try block, so one failing method does not take the rest of the
        // queue with it. Cast and index errors are reported as mismatched parameters and must be
        // caught before the general std::exception.
        try {
            call->Invoke();
        } catch (const InvalidCastException& e) {
            NDebug::LogError("参数不匹配! 请检查服务器Send或SendRT时的参数是否与" + call->name() +
                             "方法的参数类型一致? 参数类型必须一致性! 详细信息:" + e.what());
        } catch (const IndexOutOfRangeException& e) {
            NDebug::LogError("参数不匹配! 请检查服务器Send或SendRT时的参数是否与" + call->name() +
                             "方法的参数类型一致? 参数类型必须一致性! 详细信息:" + e.what());
        } catch (const std::exception& e) {
            NDebug::LogError(call->name() + "方法内部发生错误! 详细信息:" + e.what());
        }
    }
}

// ---- send path ----------------------------------------------------------------------------------------------------

void ClientBase::QueueModel(const RPCModel& model) {
    // Without a connection the model is dropped silently. Messages that must leave earlier, such
    // as the Identify request of the handshake, are put into RpcModels directly.
    if (!Connected.load()) return;
    // At the limit the new model is the one that is lost; those already waiting stay, and the
    // overflow hook is told.
    if (RpcModels.Count() >= LimitQueueCount) {
        if (OnDataQueueOverflow) OnDataQueueOverflow();
        return;
    }
    RpcModels.Enqueue(model);
    // Ends the reactor wait in NetworkProcessing, so the model does not have to wait for its
    // time-out.
    reactor_.Wake();
}

void ClientBase::Send(const RPCModel& model) {
    QueueModel(model);
}

void ClientBase::Send(std::uint8_t cmd, const std::string& func, ObjectArray pars) {
    QueueModel(RPCModel::Call(cmd, String(func), std::move(pars)));
}

void ClientBase::Send(std::uint8_t cmd, std::uint16_t methodHash, ObjectArray pars) {
    Send(RPCModel::CallHash(cmd, methodHash, std::move(pars)));
}

void ClientBase::SendRT(std::uint8_t cmd, const std::string& func, ObjectArray pars) {
    SendRT(RPCModel::Call(cmd, String(func), std::move(pars)));
}

void ClientBase::SendRT(std::uint8_t cmd, std::uint16_t methodHash, ObjectArray pars) {
    SendRT(RPCModel::CallHash(cmd, methodHash, std::move(pars)));
}

// Takes the same queue as Send, with the same connection check and the same limit.
void ClientBase::SendRT(const RPCModel& model) {
    QueueModel(model);
}

void ClientBase::SendRT(std::uint8_t cmd, const System::Bytes& buffer) {
    if (!Connected.load()) return;
    if (RpcModels.Count() >= LimitQueueCount) {
        if (OnDataQueueOverflow) OnDataQueueOverflow();
        return;
    }
    const std::int32_t length = buffer ? buffer.Length() : 0;
    // Held as a shared pointer for the rest of the call, so a replacement by another thread does
    // not matter here.
    auto adapter = GetPackageAdapter();
    if (length >= SegmentSize + frame() + (adapter ? adapter->HeadCount() : 0)) {
        SendBigData(cmd, buffer);
        return;
    }
    // A null buffer is sent as a record with an empty payload and not skipped.
    RPCModel model = RPCModel::Raw(cmd, buffer ? buffer : System::Bytes::Allocate(0));
    // A payload of 32767 bytes leaves the flag clear, one of 32768 sets it.
    model.bigData = length > 32767;
    RpcModels.Enqueue(std::move(model));
    reactor_.Wake();
}

// Sends a buffer in chunks through the same transfer code as a file. The bytes are copied into the
// stream because later chunks are read only when the receiver asks for them, long after this call
// has returned.
void ClientBase::SendBigData(std::uint8_t cmd, const System::Bytes& buffer) {
    std::vector<std::uint8_t> bytes;
    if (buffer) bytes.assign(buffer.Data(), buffer.Data() + buffer.Length());
    SendFile(cmd, std::make_shared<Protocol::MemoryByteStream>(std::move(bytes)), std::string());
}

// ---- file and big-data transfers ----------------------------------------------------------------------------------

namespace {
constexpr const char* kMissingFolderText =
    "文件不存在! 或者文件路径字符串编码错误! 提示:可以使用Notepad++查看, 编码是ANSI,不是UTF8";
}

bool ClientBase::SendFile(const std::string& filePath) {
    const std::filesystem::path path(filePath);
    std::error_code ec;
    // A bare name such as a.txt has no parent path, so the current folder is checked instead. Only
    // the folder is checked here; opening the file is left to the stream.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder, ec)) {
        NDebug::LogError(kMissingFolderText);
        return false;
    }
    auto stream = std::make_shared<Protocol::FileByteStream>(path, Protocol::FileByteStream::Mode::Read);
    // Only the last part of the path goes to the receiver: /data/a.txt is announced as a.txt.
    SendFile(NetCmd::UploadData, stream, path.filename().string());
    return true;
}

// Registers the transfer and sends its first chunk. Each further chunk is pulled by a Download
// command from the receiver, which reaches SendFile(id) through UploadDataHandler, so a transfer
// does not fill the send queue at once.
std::int32_t ClientBase::SendFile(std::uint8_t cmd, std::shared_ptr<ByteStream> stream, const std::string& name) {
    const std::int32_t id = transfers_.StartOutgoing(std::move(stream), name, cmd);
    SendFile(id);
    return id;
}

bool ClientBase::SendFile(std::int32_t id) {
    std::optional<Protocol::OutgoingChunk> chunk = transfers_.NextChunk(id);
    // No chunk means there is nothing to send for this id, so a request for an unknown transfer
    // ends here.
    if (!chunk) return false;
    // The chunk payload has to stay below the size limit in SendRT, otherwise it would itself be
    // started as a new transfer.
    SendRT(NetCmd::UploadData, chunk->payload);
    // The last chunk is reported regardless of the timer; the reports for other chunks are thinned
    // out by sendFileTick.
    const bool report = chunk->last || sendFileTick.Pass(Now());
    if (report && chunk->file && OnSendFileProgress) {
        Share::RTProgress progress(String(chunk->name), chunk->progress,
                                   chunk->last ? Share::RTState::Complete : Share::RTState::Sending);
        WorkerQueue.Call([this, progress] {
            // Tested a second time because the handler may have been cleared between queuing and
            // running.
            if (OnSendFileProgress) OnSendFileProgress(progress);
        });
    }
    return true;
}

// The command is not needed here: StartOutgoing stored it with the transfer, and the id alone
// finds it.
void ClientBase::UploadDataHandler(std::uint8_t cmd, std::int32_t id) {
    (void)cmd;
    SendFile(id);
}

// Takes in one chunk of a transfer. Receive stores it and its status decides what follows: an
// error message, a request for the next chunk, or delivery of the complete data.
void ClientBase::DownloadDataHandler(const RPCModel& model) {
    std::span<const std::uint8_t> payload;
    // Only a view into the buffer of the model; a null buffer or a count of zero gives an empty
    // span.
    if (model.buffer && model.count > 0) payload = {model.buffer.Data() + model.index, std::size_t(model.count)};
    const Protocol::UploadChunk chunk = Protocol::ReadUploadData(payload);
    Protocol::IncomingPlaces places;
    if (OnDownloadFileHandle)
        places.hookPath = [this](const std::string& name) -> std::optional<std::string> {
            std::string path = OnDownloadFileHandle(name);
            // An empty answer of the hook becomes nullopt, which leaves the choice of the place to
            // the transfer code.
            if (path.empty()) return std::nullopt;
            return path;
        };
    places.downloadFolder = [] { return std::filesystem::path(Config::Config::BasePath()) / "download"; };
    Protocol::ReceiveResult r = transfers_.Receive(chunk, places);
    switch (r.status) {
        case Protocol::ReceiveStatus::TooMany:
            NDebug::LogError(fmt::format("[{0}]同时接收的大数据过多, 丢弃了传输{1}的数据!", UID.load(), r.id));
            return;
        case Protocol::ReceiveStatus::MissingFolder:
            NDebug::LogError(kMissingFolderText);
            return;
        case Protocol::ReceiveStatus::Acknowledge:
            // This reply is what makes the sender produce its next chunk. Without it the transfer
            // would stand still.
            SendRT(NetCmd::Download, Protocol::WriteDownload(r.cmd, r.id));
            if (recvFileTick.Pass(Now()) && OnRevdFileProgress) {
                Share::RTProgress progress(String(r.name), r.Progress(), Share::RTState::Download);
                WorkerQueue.Call([this, progress] {
                    if (OnRevdFileProgress) OnRevdFileProgress(progress);
                });
            }
            return;
        case Protocol::ReceiveStatus::Complete:
            break;
    }
    // Completion runs on the main thread.
    WorkerQueue.Call([this, r] {
        // Data that did not come as a file is handed over as one raw model, just like a small
        // message that was never split.
        if (!r.file) {
            // The unchecked cast relies on transfers that are not files being collected in a
            // MemoryByteStream.
            const auto& memory = static_cast<const Protocol::MemoryByteStream&>(*r.stream);
            RPCModel whole = RPCModel::Raw(r.cmd, System::Bytes::CopyOf(memory.Bytes()));
            r.stream->Close();
            OnReceiveDataHandle.Invoke(whole);
            return;
        }
        // A received file is temporary by default. It is removed after the handler has run, or
        // when there is no handler, unless the handler returns false to keep it.
        bool release = true;
        try {
            if (OnRevdFileProgress)
                OnRevdFileProgress(Share::RTProgress(String(r.name), r.Progress(), Share::RTState::Complete));
            if (OnReceiveFileHandle) release = OnReceiveFileHandle(r.ToBigData());
        } catch (...) {
            // A throwing handler must not leave the stream open or the file behind. The error is
            // then passed on to whoever runs the queue.
            r.stream->Close();
            std::error_code ec;
            std::filesystem::remove(r.path, ec);
            throw;
        }
        // Closed before the removal below, since some systems refuse to remove a file that is
        // still open.
        r.stream->Close();
        if (release) {
            std::error_code ec;
            std::filesystem::remove(r.path, ec);
        }
    });
}

// Queues without the connection check and the limit that Send applies.
void ClientBase::TestRPCQueue(const RPCModel& model) {
    RpcModels.Enqueue(model);
    reactor_.Wake();
}

void ClientBase::AddOperations(std::span<const Share::Operation> opts) {
    for (const auto& o : opts)
        AddOperation(o);
}

void ClientBase::AddOperation(std::uint8_t cmd, const std::string& func, ObjectArray pars) {
    Share::Operation opt;
    opt.cmd = cmd;
    // The call is serialised right here on the caller's thread; only the finished bytes wait in
    // the operation queue.
    opt.buffer = ToByteArray(SerializeRpc(RPCModel::Call(cmd, String(func), std::move(pars))));
    AddOperation(opt);
}

void ClientBase::AddOperation(std::uint8_t cmd, std::uint16_t func, ObjectArray pars) {
    Share::Operation opt;
    opt.cmd = cmd;
    opt.buffer = ToByteArray(SerializeRpc(RPCModel::CallHash(cmd, func, std::move(pars))));
    AddOperation(opt);
}

void ClientBase::SendOperations() {
    std::int32_t n = operations.Count();
    // Strictly greater: a queue of exactly 500 skips the loop and is sent by the last call, so no
    // empty list follows it.
    while (n > OperationsPerList) {
        OnOptPacket(OperationsPerList);
        n -= OperationsPerList;
    }
    if (n > 0) OnOptPacket(n);
}

void ClientBase::OnOptPacket(std::int32_t count) {
    auto taken = operations.GetRemoveRange(0, count);
    if (!taken || taken->empty()) return;
    // Sized by what was really taken, which can be less than the requested count if the queue has
    // shrunk meanwhile.
    auto array = Array<Share::Operation>::New(std::int32_t(taken->size()));
    for (std::size_t i = 0; i < taken->size(); ++i)
        array[std::int32_t(i)] = std::move((*taken)[i]);
    Share::OperationList list(0, std::move(array));
    System::Bytes bytes = hooks_.Load()->OnSerializeOPT(list);
    // A list the serializer could not write (it has logged why, e.g. a buffer larger than a segment) goes nowhere:
    // an empty record would reach the server as a list of no operations.
    if (bytes.Length() == 0) return;
    // Goes in without a Wake, because SendDirect, which leads here, runs the send pass right
    // afterwards.
    RpcModels.Enqueue(RPCModel::Raw(NetCmd::OperationSync, std::move(bytes)));
}

System::Bytes ClientBase::SerializeRpc(const RPCModel& model) {
    // The hooks are loaded anew for each call, so a serializer installed by the Identify reply
    // applies to the next call.
    return hooks_.Load()->OnSerializeRPC(model);
}

Share::FuncData ClientBase::DeserializeRpc(const System::Bytes& buffer, std::int32_t index, std::int32_t count) {
    return hooks_.Load()->OnDeserializeRPC(buffer, index, count);
}

void ClientBase::SendDirect() {
    // The network thread sends in its tick while Disconnect or Close may send from an application
    // thread. The lock keeps their passes apart, and queuing the operations inside it lets them
    // leave with this pass.
    std::lock_guard lock(sendMutex_);
    SendOperations();
    Protocol::FrameWriter::SendPass(RpcModels, *this, Settings());
}

void ClientBase::SendByteData(std::span<const std::uint8_t> frameBytes) {
    // A frame that holds no more than its header carries nothing and is not sent.
    if (std::int32_t(frameBytes.size()) <= frame()) return;
    // sendCount counts bytes and sendAmount counts frames. NetworkFlowHandler reports both and
    // sets them back to zero.
    sendCount += std::int32_t(frameBytes.size());
    sendAmount += 1;
    // The whole frame is one kernel message; the kernel cuts it on its next Update. Called under sendMutex_, so the
    // lock order is sendMutex_, then the kernel's.
    if (auto* kernel = Qdp()) kernel->Send(System::Bytes::CopyOf(frameBytes));
}

// Runs in the tick before SendDirect, so the values CheckSyncVar reports leave in the same tick. A
// null or empty result means there is nothing to send.
void ClientBase::SyncVarHandler() {
    auto tables = Tables();
    if (tables->SyncVarDic.Count() == 0) return;
    System::Bytes bytes = Share::SyncVarHelper::CheckSyncVar(true, tables->SyncVarDic, Now());
    if (bytes && bytes.Length() > 0) SendRT(NetCmd::SyncVarP2P, bytes);
}

CallAwaiter ClientBase::Call(const std::string& funcAndCb, ObjectArray pars, std::int32_t timeoutMilliseconds,
                             bool intercept) {
    // One name serves as both the remote method and the key under which the reply is awaited.
    return Call(NetCmd::CallRpc, funcAndCb, funcAndCb, 0, 0, timeoutMilliseconds, intercept, {}, std::move(pars));
}

CallAwaiter ClientBase::Call(std::uint16_t funcAndCb, ObjectArray pars, std::int32_t timeoutMilliseconds,
                             bool intercept) {
    return Call(NetCmd::CallRpc, "", "", funcAndCb, funcAndCb, timeoutMilliseconds, intercept, {}, std::move(pars));
}

CallAwaiter ClientBase::Call(std::uint8_t cmd, const std::string& func, const std::string& callbackFunc,
                             std::uint16_t methodHash, std::uint16_t callbackFunc1, std::int32_t timeoutMilliseconds,
                             bool intercept, const System::Bytes& buffer, ObjectArray pars) {
    Share::RPCMethodBodyRef entry;
    // An RPC adapter keeps its own table of entries. Only without its hook is the client's own
    // registry used.
    if (OnRpcTaskRegister)
        entry = OnRpcTaskRegister(callbackFunc1, String(callbackFunc));
    else
        entry = Share::RpcHelper::GetOrAddEntry(*this, callbackFunc1, String(callbackFunc));
    // A nonzero hash wins, then a buffer, then the name; hash 0 therefore means that no hash is
    // given. If the client is not connected, SendRT drops the request and the awaiter ends by its
    // time-out.
    if (methodHash != 0)
        SendRT(RPCModel::CallHash(cmd, methodHash, std::move(pars)));
    else if (buffer)
        SendRT(RPCModel::Raw(cmd, buffer));
    else
        SendRT(RPCModel::Call(cmd, String(func), std::move(pars)));
    // 0 selects 5000 ms and -1 a limit of 2147483647 ms, about 24.8 days. Another value such as
    // 200 is taken as it is.
    std::uint32_t limit = timeoutMilliseconds == 0    ? 5000u
                          : timeoutMilliseconds == -1 ? 2147483647u
                                                      : std::uint32_t(timeoutMilliseconds);
    if (!entry) {
        // Without an entry no reply can be matched, so this task is known only to the awaiter and
        // just runs into its time-out.
        auto task = std::make_shared<Share::RPCModelTask>();
        task->timeout = Now() + limit;
        return CallAwaiter(task);
    }
    std::lock_guard lock(SyncRoot());
    return CallAwaiter(Share::RpcHelper::AddTask(*entry, Now(), limit, intercept));
}

// ---- receive path -------------------------------------------------------------------------------------------------

void ClientBase::ReceiveHandler() {
    auto socket = Socket();
    if (!socket) return;
    // At most one datagram is read per tick; further ones wait in the socket for the next tick.
    if (socket->PollRead()) {
        System::PooledSegment segment(System::BufferPool::Take(SegmentSize));
        auto& seg = *segment;
        const Sockets::IoResult r = socket->Receive(std::span(seg.Buffer.Data(), std::size_t(seg.Buffer.Length())));
        if (!r.WouldBlock()) {
            // A failed or empty read ends the connection only if the client is connected and open:
            // the exception reaches NetworkException through NetworkTick. During the handshake it
            // is passed over, and the next tick tries again until the time-out.
            if (r.Failed() || r.bytes == 0) {
                // The kernel step is skipped too.
                if (Connected.load() && openClient_.load()) throw SocketFailure(11004, "socket read failed (11004)");
                return;
            }
            receiveAmount += 1;
            receiveCount += r.bytes;
            // Received data of whatever kind proves that the server is alive, so the heartbeat
            // count starts again.
            heart.store(0);
            seg.Offset = 0;
            seg.Position = 0;
            seg.Count = r.bytes;
            OnReceived(seg);
        }
    }
    // The kernel runs once per tick, after the read: it cuts queued messages, resends what is due and sends.
    if (auto* kernel = Qdp()) {
        kernel->Update();
        DrainQdp();
    }
}

void ClientBase::FlushQdp() {
    // A record queued for the kernel leaves only with its Update: the last records before the socket goes away
    // (Disconnect) are cut and sent now, within the kernel's allowance. One Update cuts one message, and its walk
    // passes at most one acknowledged package number below the oldest unacknowledged one, so it runs as often as
    // there are messages and numbers to pass (bounded by the package window). Extra Updates only send what is due.
    if (!qdp_) return;
    qdp_->Update();
    // With 3 messages pending, PushPackage at 12 and SenderPackage at 10, this gives 3 + 2 = 5
    // further Updates after the one above, if the window allows as many.
    std::uint32_t more = std::uint32_t(qdp_->PendingSend()) + (qdp_->PushPackage() - qdp_->SenderPackage());
    more = std::min(more, qdp_->ReceiveWindow);
    for (std::uint32_t i = 0; i < more; ++i)
        qdp_->Update();
}

// Reads the frames of a raw datagram. A ReliableTransport frame goes into the kernel, and the
// messages the kernel puts together come through the same reader again in DrainQdp.
void ClientBase::OnReceived(System::ISegment& segment) {
    Protocol::FrameReader::ReadDatagram(segment, *this, Settings());
}

void ClientBase::DrainQdp() {
    auto* kernel = Qdp();
    // A kernel message can itself be a ReliableTransport command, whose handler calls this method
    // again. The inner call returns at once and the loop already running picks up what was added.
    if (!kernel || tl_qdpDrain == this) return;
    // Restores the previous mark on every way out, exceptions included, so a drain of one client
    // within that of another leaves the outer mark intact.
    struct Scope {
        const void* previous;
        explicit Scope(const void* self) : previous(tl_qdpDrain) { tl_qdpDrain = self; }
        ~Scope() { tl_qdpDrain = previous; }
    } scope(this);
    for (std::int32_t i = 0; i < MaxMessagesPerDrain; ++i) {
        System::SegmentRef message;
        if (kernel->Receive(message) <= 0 || !message) return;
        System::PooledSegment owned(std::move(message));
        // The reader starts at Position, so it is set to the beginning of the message.
        owned->Position = owned->Offset;
        Protocol::FrameReader::ReadDatagram(*owned, *this, Settings());
    }
}

void ClientBase::InvokeInMainThread(RPCModel model) {
    // Flushed before it is queued: the segment the model was read from is released when the read
    // ends, while the queued call runs later.
    model.Flush();
    WorkerQueue.Call([this, model] { OnReceiveDataHandle.Invoke(model); });
}

// Handles one received model on the thread that reads, which is the connect thread during the
// handshake. The payload is valid only during the call, so work for WorkerQueue is parsed or
// flushed first.
void ClientBase::CommandHandler(RPCModel& model, System::ISegment& segment) {
    (void)segment;
    resolveAmount += 1;
    const auto payload = [&model]() -> std::span<const std::uint8_t> {
        if (!model.buffer || model.count <= 0) return {};
        return {model.buffer.Data() + model.index, std::size_t(model.count)};
    };
    switch (model.cmd) {
        case NetCmd::CallRpc:
        case NetCmd::Local:
        case NetCmd::Scene:
        case NetCmd::SceneRT:
        case NetCmd::Notice:
        case NetCmd::NoticeRT:
        case NetCmd::LocalRT:
            // A model with the kernel flag is a call of a registered method. One without it is
            // application data and goes to OnReceiveDataHandle on the main thread.
            if (model.kernel) {
                if (OnRPCExecute)
                    OnRPCExecute(model);
                else
                    PushRpcData(model);
            } else {
                InvokeInMainThread(model);
            }
            break;
        case NetCmd::SendHeartbeat:
            Send(NetCmd::RevdHeartbeat, Protocol::EmptyPayload());
            break;
        case NetCmd::RevdHeartbeat:
            heart.store(0);
            break;
        case NetCmd::ThreadRpc:
            if (model.kernel) {
                if (OnRPCExecute)
                    OnRPCExecute(model);
                else
                    PushRpcData(model);
            } else {
                // Unlike the commands above, this one is not queued: the handler runs right here
                // on the receiving thread and holds up the tick until it returns.
                OnReceiveDataHandle.Invoke(model);
            }
            break;
        case NetCmd::SyncPropertyData: {
            RPCModel copy = model;
            copy.Flush();
            WorkerQueue.Call([this, copy] { OnSyncPropertyHandle.Invoke(copy); });
            break;
        }
        case Protocol::ReconnectTokenCmd: {
            // The secret for a later reconnection: kept, never handed to the application or logged. A payload that
            // is not exactly a token is refused by the reader and takes the handler-failure path.
            Protocol::ReconnectToken token = Protocol::ReadReconnectToken(payload());
            // Locked only after the payload has been parsed, so a refused payload leaves an
            // earlier token in place.
            std::lock_guard lock(stateMutex_);
            token_ = token;
            break;
        }
        case NetCmd::SwitchPort: {
            // The host and the port are the first two parameters; a call with fewer is ignored.
            if (!model.kernel || model.pars.IsNull() || model.pars.Length() < 2) break;
            std::string h;
            std::uint16_t p = 0;
            try {
                h = model.pars[0].To<std::string>();
                p = model.pars[1].To<std::uint16_t>();
            } catch (const Exception&) {
                NDebug::LogError(fmt::format("[{0}][可忽略]协议出错!", UID.load()));
                break;
            }
            // Queued rather than called here, because the default hook closes the client and with
            // it the connection this message is being read from.
            WorkerQueue.Call([this, h, p] {
                if (OnSwitchPortHandle) OnSwitchPortHandle(h, p);
            });
            break;
        }
        case NetCmd::Identify: {
            Protocol::IdentifyReply reply = Protocol::ReadIdentifyReply(payload());
            // A nonzero user id is what ends the loop in Handshake. PreUserId keeps the id through
            // a reconnection, which clears UID, so that the next Identify request can name it.
            UID.store(reply.userId);
            PreUserId.store(reply.userId);
            {
                std::lock_guard lock(stateMutex_);
                identify_ = reply.playerId;
            }
            if (reply.serializer) {
                // A reply without a version counts as version 0 and raises the update event if the
                // local version differs from that.
                const std::int32_t version = reply.version.value_or(0);
                if (version != Version) WorkerQueue.Call([this, version] { OnUpdateVersion.Invoke(version); });
                // An empty name keeps the serializer in use; a name the registry does not know is
                // an error.
                if (!reply.serializer->empty()) {
                    auto adapter = Adapter::SerializeAdapterRegistry::Create(*reply.serializer);
                    if (!adapter) throw ArgumentException("unknown serializer adapter");
                    hooks_.Install(std::move(adapter));
                }
            }
            break;
        }
        case NetCmd::ReliableTransport: {
            auto* kernel = Qdp();
            if (!kernel) {
                InvokeInMainThread(model);
                break;
            }
            // The kernel copies what it keeps; every message it delivers now is processed as one frame.
            kernel->Input(payload());
            DrainQdp();
            break;
        }
        case NetCmd::OperationSync: {
            // Deserialised at once while the receive buffer is still valid; only the finished list
            // waits for the main thread.
            Share::OperationList list = hooks_.Load()->OnDeserializeOPT(model.buffer, model.index, model.count);
            WorkerQueue.Call([this, list] { OnOperationSync.Invoke(list); });
            break;
        }
        case NetCmd::Connect:
            Connected.store(true);
            break;
        case NetCmd::Ping: {
            // Answered before the connection is up too, but never past the queue's limit: a ping flood must not
            // grow the queue without bound.
            if (RpcModels.Count() >= LimitQueueCount) break;
            RPCModel echo(NetCmd::PingCallback, Protocol::PingCallbackPayload(payload()), model.kernel, false);
            // No Wake is needed: the tick that received the ping runs SendDirect afterwards and
            // takes the echo along.
            RpcModels.Enqueue(std::move(echo));
            break;
        }
        case NetCmd::PingCallback: {
            // Measured on arrival, so the time the result waits in WorkerQueue does not count as
            // delay.
            const std::uint32_t delay = Protocol::PingRoundTrip(Now(), payload());
            WorkerQueue.Call([this, delay] { OnPingCallback.Invoke(delay); });
            break;
        }
        case NetCmd::P2P: {
            Protocol::ReadP2PReply(payload());
            RPCModel copy = model;
            copy.Flush();
            System::Bytes bytes = copy.buffer;
            WorkerQueue.Call([this, bytes] { OnP2PCallback.Invoke(bytes); });
            break;
        }
        case NetCmd::SyncVarP2P: {
            auto tables = Tables();
            // Applied directly on the receiving thread and not queued for the main thread.
            Share::SyncVarHelper::SyncVarHandler(tables->SyncVarDic, System::Bytes::CopyOf(payload()), Now());
            break;
        }
        case NetCmd::QueueUp: {
            Protocol::QueueUp q = Protocol::ReadQueueUp(payload());
            WorkerQueue.Call([this, q] { OnWhenQueuing.Invoke(q.totalCount, q.count); });
            break;
        }
        case NetCmd::QueueCancellation:
            Post(OnQueueCancellation);
            break;
        case NetCmd::ServerFull:
            Post(OnServerFull);
            break;
        case NetCmd::UploadData:
            DownloadDataHandler(model);
            break;
        case NetCmd::Download: {
            const Protocol::DownloadRequest request = Protocol::ReadDownload(payload());
            // The receiver has stored a chunk and asks for the next one of this transfer.
            UploadDataHandler(request.cmd, request.id);
            break;
        }
        default:
            // Commands without a case of their own belong to the application and reach it
            // unchanged.
            InvokeInMainThread(model);
            break;
    }
}

// ---- ticks --------------------------------------------------------------------------------------------------------

bool ClientBase::NetworkProcessing(bool sleep) {
    try {
        if (sleep) {
            // The events themselves are not looked at. The wait only lets the thread rest for up
            // to 1 ms, until data arrives or a sender calls Wake.
            Sockets::Reactor::Event events[4];
            reactor_.Wait(events, std::chrono::milliseconds(1));
        }
        LoopEvent.UpdateEventFixed(Now(), 1, false);
    } catch (const std::exception& e) {
        NDebug::LogError(std::string("网络异常:") + e.what());
    }
    // The loop also goes on without a connection while the client is open or attempts are left,
    // because the heartbeat event that starts reconnections runs in it.
    return Connected.load() || openClient_.load() || CurrReconnect.load() < ReconnectCount;
}

// One round of traffic. Receiving comes first, so the answers it queues are sent by SendDirect in
// the same round.
bool ClientBase::NetworkTick() {
    try {
        ReceiveHandler();
        SyncVarHandler();
        SendDirect();
        OnNetworkTick();
        // Without an engine thread nobody else empties the queues, so application handlers run
        // here on the network side.
        if (!UseEngineThread) NetworkUpdate();
        FPS += 1;
    } catch (const std::exception& e) {
        NetworkException(e);
    }
    // The result tells the event loop whether to keep this event. After a lost connection it ends,
    // and StartupThread adds it again.
    return Connected.load();
}

bool ClientBase::NetworkFlowHandler() {
    // The totals are raised before the interval counters are cleared, so the report below already
    // includes this interval.
    outflowTotal += sendCount.load();
    inflowTotal += receiveCount.load();
    if (OnNetworkDataTraffic) {
        try {
            Share::Dataflow flow;
            flow.sendNumber = sendAmount.load();
            flow.sendCount = sendCount.load();
            flow.receiveNumber = receiveAmount.load();
            flow.receiveCount = receiveCount.load();
            flow.resolveNumber = resolveAmount.load();
            flow.outflowTotal = outflowTotal.load();
            flow.inflowTotal = inflowTotal.load();
            flow.FPS = FPS.load();
            OnNetworkDataTraffic(flow);
        } catch (const std::exception& e) {
            NDebug::LogError(e.what());
        }
    }
    sendCount = 0;
    sendAmount = 0;
    resolveAmount = 0;
    receiveAmount = 0;
    receiveCount = 0;
    FPS = 0;
    return Connected.load();
}

bool ClientBase::HeartHandler() {
    try {
        const std::int32_t h = ++heart;
        // With a limit of 5, beats 1 to 5 do nothing, beats 6 to 9 each send a heartbeat and beat
        // 10 reports the connection as lost. Received data sets the count back to 0 at any point.
        if (h <= HeartLimit()) return true;
        if (!Connected.load()) {
            // While the connection is down, each beat past the limit tries to start a
            // reconnection; Reconnection itself refuses if one is already under way.
            InternalReconnection();
            return openClient_.load() && CurrReconnect.load() < ReconnectCount;
        }
        if (h < HeartLimit() + 5)
            Send(NetCmd::SendHeartbeat, Protocol::EmptyPayload());
        else
            NetworkException(SocketFailure(10101, "heartbeat limit passed (10101)"));
    } catch (...) {
    }
    return openClient_.load() && CurrReconnect.load() < ReconnectCount;
}

// Chooses the reaction by the type of the exception: a SocketFailure means a lost connection, a
// ClientDisposedException closes the client, and other errors are only logged while the connection
// goes on.
void ClientBase::NetworkException(const std::exception& ex) {
    if (dynamic_cast<const SocketFailure*>(&ex) != nullptr) {
        SetState(NetworkState::ConnectLost);
        Connected.store(false);
        DrainQueue();
        // One past the limit, so the very next beat already starts a reconnection instead of
        // counting up from zero.
        heart.store(HeartLimit() + 1);
        if (auto s = Socket()) reactor_.Remove(*s);
        SetHeartInterval(ReconnectInterval);
        Post(OnConnectLostHandle);
        NDebug::LogError(std::string("连接中断!") + ex.what());
        // NetworkTick ends with the connection and no longer runs the queue, so the lost event has
        // to be delivered here.
        if (!UseEngineThread) NetworkUpdate();
        return;
    }
    if (dynamic_cast<const ClientDisposedException*>(&ex) != nullptr) {
        Close();
        NDebug::LogError(std::string("客户端已被释放!") + ex.what());
        return;
    }
    if (Connected.load()) NDebug::LogError(std::string("网络异常:") + ex.what());
}

void ClientBase::DrainQueue() {
    RPCModel model;
    // Takes out only as many models as were there at the start, so a thread that keeps sending
    // cannot hold the loop.
    for (std::int32_t n = RpcModels.Count(); n > 0 && RpcModels.TryDequeue(model); --n) {
    }
}

// ---- heartbeat and reconnection ---------------------------------------------------------------------------------

void ClientBase::SetHeartTime(std::uint8_t timeoutLimit, std::int32_t interval) {
    SetHeartLimit(timeoutLimit);
    // The stored value applies to heartbeat events created later, the next call to the one running
    // now.
    SetHeartIntervalValue(interval);
    SetHeartInterval(interval);
}

void ClientBase::SetHeartInterval(std::int32_t interval) {
    const std::int32_t id = heartHandlerID_.load();
    // An id of 0 means that no heartbeat event exists, as before the first connect or after
    // AbortedThread.
    if (id != 0 && LoopEvent.GetEvent(id)) LoopEvent.ResetTimeInterval(id, std::uint64_t(interval));
}

void ClientBase::InternalReconnection() {
    // With automatic reconnection off, a lost connection stays down until Reconnection is called
    // explicitly.
    if (AutoReconnecting) Reconnection();
}

void ClientBase::Reconnection() {
    // In these states an attempt is running, the client is connected again or it has been closed.
    // TryToConnectFailed is not among them, so the beat after a failed attempt starts the next
    // one.
    switch (GetNetworkState()) {
        case NetworkState::TryToConnect:
        case NetworkState::ConnectClosed:
        case NetworkState::Connection:
        case NetworkState::Reconnect:
            return;
        default:
            break;
    }
    // With a ReconnectCount of 3, attempts 1 to 3 are made. A failed third attempt normally closes
    // the client in OnReconnectConnected; this test stops a call that comes with no attempts left.
    if (CurrReconnect.load() >= ReconnectCount) {
        SetState(NetworkState::ConnectFailed);
        Post(OnConnectFailedHandle);
        Close();
        NDebug::LogError("连接失败!请检查网络是否异常(无重连次数)");
        return;
    }
    SetSocket(nullptr);
    const std::int32_t attempt = ++CurrReconnect;
    // Handshake waits for a nonzero id, so the old one has to go. PreUserId is kept, and the
    // request can still name the previous user.
    UID.store(0);
    SetState(NetworkState::TryToConnect);
    SetHeartInterval(ReconnectInterval);
    Post(OnTryToConnectHandle);
    NDebug::Log(fmt::format("尝试重连:{0}...", attempt));
    ConnectResult(host, port, localPort, [this](bool ok) { OnReconnectConnected(ok); });
}

void ClientBase::OnReconnectConnected(bool isConnect) {
    // The client was closed while the attempt ran, so its outcome is no longer reported.
    if (!openClient_.load()) return;
    if (isConnect) {
        CurrReconnect.store(0);
        heart.store(0);
        SetState(NetworkState::Reconnect);
        SetHeartInterval(HeartInterval());
        Post(OnReconnectHandle);
        NDebug::Log("重连成功...");
    } else if (CurrReconnect.load() < ReconnectCount) {
        SetState(NetworkState::TryToConnectFailed);
        Post(TryToConnectFailedHandle);
    } else {
        SetState(NetworkState::ConnectFailed);
        Post(OnConnectFailedHandle);
        // This runs on the connect thread, which cannot join itself; CloseConnection notices this
        // and retires the thread.
        Close();
        NDebug::LogError("连接失败!请检查网络是否异常");
    }
}

// ---- connect ------------------------------------------------------------------------------------------------------

std::shared_future<bool> ClientBase::Connect(std::function<void(bool)> result) {
    // A local port of -1 means that the socket is not bound to a chosen port.
    return Connect(host, port, -1, std::move(result));
}

std::shared_future<bool> ClientBase::Connect(const std::string& h, std::int32_t p, std::function<void(bool)> result) {
    return Connect(h, p, -1, std::move(result));
}

namespace {
// Gives a future that already has its value, for calls whose outcome is known without a connect
// thread.
std::shared_future<bool> Ready(bool value) {
    std::promise<bool> promise;
    promise.set_value(value);
    return promise.get_future().share();
}
}  // namespace

std::shared_future<bool> ClientBase::Connect(const std::string& h, std::int32_t p, std::int32_t local,
                                             std::function<void(bool)> result) {
    // An attempt already under way is left alone. The new call gets false and its callback is not
    // invoked.
    if (GetNetworkState() == NetworkState::Connection) {
        NDebug::Log("连接服务器中,请稍等...");
        return Ready(false);
    }
    // An open client is closed first, so that no thread, socket or user id of the old connection
    // reaches the new one.
    if (openClient_.load()) {
        Close();
        NDebug::Log("连接服务器中,请稍等...");
    }
    openClient_.store(true);
    SetState(NetworkState::Connection);
    ClientBase* empty = nullptr;
    // Only the first open client becomes the shared instance; later ones leave it as it is.
    instance_.compare_exchange_strong(empty, this);
    InstallDefaultHooks();
    if (Socket()) {
        if (!Connected.load()) {
            SetSocket(nullptr);
            SetState(NetworkState::ConnectLost);
            Post(OnConnectLostHandle);
            NDebug::LogError("服务器连接中断!");
            AbortedThread();
            if (result) result(false);
        } else if (result) {
            result(true);
        }
        return Ready(Connected.load());
    }
    // Remembered for Reconnection, which connects to the same address.
    host = h;
    port = p;
    return ConnectResult(h, p, local, [this, result](bool ok) { OnConnected(ok, result); });
}

void ClientBase::OnConnected(bool isConnect, const std::function<void(bool)>& action) {
    if (isConnect) {
        SetState(NetworkState::Connected);
        // Queued so that the callback runs where NetworkUpdate runs and not on the connect thread.
        // It is queued before the event, so the callback comes first.
        if (action) WorkerQueue.Call([action] { action(true); });
        Post(OnConnectedHandle);
        NDebug::Log("成功连接服务器...");
    } else {
        SetState(NetworkState::ConnectFailed);
        if (action) WorkerQueue.Call([action] { action(false); });
        Post(OnConnectFailedHandle);
        NDebug::LogError("服务器尚未开启或连接IP端口错误!");
        // After a failed connect no network thread may be running to empty the queue, so the
        // failure is delivered here.
        if (!UseEngineThread) NetworkUpdate();
    }
}

void ClientBase::Handshake(std::uint32_t start, const char* timeoutText, bool identifyRequests) {
    // Due immediately, so the first request leaves in the first round. Without an answer it is
    // repeated at about 1000, 2000 and so on up to 7000 ms, until the time-out at 8000.
    std::uint32_t next = Now();
    // Bounded: by the time-out, by Close and by a stop request.
    while (UID.load() == 0) {
        if (!openClient_.load() || ConnectStopRequested()) throw InvalidOperationException("客户端调用Close!");
        if (Engine::Clock::Reached(Now(), start + IdentifyTimeout)) throw Exception(timeoutText);
        if (identifyRequests && Engine::Clock::Reached(Now(), next)) {
            // Straight into the queue: the client is not connected yet, and the request travels in the kernel.
            RpcModels.Enqueue(RPCModel::Raw(NetCmd::Identify, Protocol::WriteIdentifyRequest(PreUserId.load())));
            next = Now() + IdentifyInterval;
        }
        // Waits up to 1 ms for data, which keeps the loop from spinning.
        if (auto s = Socket()) s->PollRead(std::chrono::milliseconds(1));
        // The network events are not set up yet, so the connect thread ticks itself. The tick
        // sends the request and reads the reply, which sets UID and ends the loop.
        NetworkTick();
    }
}

std::shared_future<bool> ClientBase::ConnectResult(const std::string& h, std::int32_t p, std::int32_t local,
                                                   std::function<void(bool)> result) {
    std::shared_ptr<Sockets::Socket> socket;
    try {
        // Created and bound on the caller's thread, so a local port that cannot be used is
        // reported before a connect thread is started.
        socket = std::make_shared<Sockets::Socket>(Sockets::Socket::Udp());
        localPort = local;
        if (local != -1) socket->Bind(Sockets::Endpoint::Any(std::uint16_t(local)));
    } catch (const std::exception& e) {
        NDebug::LogError(std::string("连接失败原因:") + e.what());
        if (result) result(false);
        return Ready(false);
    }
    return CheckIdentity(
        [this, socket, h, p] {
            // Resolving the name and connecting can block, so they are left to the connect thread.
            socket->Connect(Sockets::Resolve(h, std::uint16_t(p)), std::chrono::milliseconds(IdentifyTimeout));
            // A new socket starts a new kernel state: package numbers from 0, nothing of an earlier connection
            // queued or held; the kernel's settings and its sender stay.
            if (qdp_) {
                std::lock_guard lock(qdp_->SyncRoot());
                qdp_->Dispose();
                qdp_->RemotePoint = socket->RemoteEndpoint().ToString();
            }
            // Made visible only after the kernel has been reset, so no tick reads from the new
            // socket into the old kernel state.
            SetSocket(socket);
        },
        std::move(result));
}

// Starts the connect thread and returns a future for its outcome. The thread runs begin, the
// handshake and StartupThread in this order, and an exception in them turns the outcome into
// false.
std::shared_future<bool> ClientBase::CheckIdentity(std::function<void()> begin, std::function<void(bool)> result) {
    // Shared because the body is stored in a std::function, which needs copyable captures, and a
    // promise can only be moved.
    auto promise = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> future = promise->get_future().share();
    RunConnectThread([this, begin = std::move(begin), result = std::move(result), promise](std::stop_token) {
        try {
            begin();
            Handshake(Now(), "uid赋值失败!", true);
            StartupThread();
            // Called after StartupThread, so the client is already connected. The promise is set
            // last, so whoever waits on the future finds the callback finished.
            if (result) result(true);
            promise->set_value(true);
        } catch (const std::exception& e) {
            NDebug::LogError(std::string("连接失败原因:") + e.what());
            Connected.store(false);
            SetSocket(nullptr);
            if (result) result(false);
            promise->set_value(false);
        }
    });
    return future;
}

// Keeps to one connect thread at a time: the previous one is joined before the new one starts, or
// retired if it is the caller itself.
void ClientBase::RunConnectThread(std::function<void(std::stop_token)> body) {
    std::jthread previous;
    {
        std::lock_guard lock(stateMutex_);
        previous = std::move(connect_);
    }
    if (previous.joinable()) {
        if (previous.get_id() == std::this_thread::get_id()) {
            std::lock_guard lock(stateMutex_);
            retired_.push_back(std::move(previous));
        } else {
            previous.join();
        }
    }
    std::jthread t([this, body = std::move(body)](std::stop_token stop) {
        System::NameThisThread("ConnectThread");
        // Marks the thread as belonging to this client, which keeps CloseConnection from joining
        // threads that may be waiting for this one.
        tl_clientThread = this;
        try {
            body(stop);
        } catch (const std::exception& e) {
            NDebug::LogError(std::string("网络异常:") + e.what());
        }
    });
    std::lock_guard lock(stateMutex_);
    connect_ = std::move(t);
}

bool ClientBase::ConnectStopRequested() const {
    std::lock_guard lock(stateMutex_);
    // True only for the thread stored in connect_. A retired thread, or one not stored yet, gets
    // false and leaves the handshake through openClient_ instead.
    return connect_.get_id() == std::this_thread::get_id() && connect_.get_stop_token().stop_requested();
}

// ---- threads ------------------------------------------------------------------------------------------------------

bool ClientBase::OnClientThread() const {
    return tl_clientThread == this;
}

void ClientBase::JoinRetired() {
    // A retired thread has been asked to stop and leaves its loop once its current call returns; it never waits
    // for the caller, so the join ends.
    std::vector<std::jthread> retired;
    {
        std::lock_guard lock(stateMutex_);
        for (auto& t : retired_)
            if (t.get_id() != std::this_thread::get_id()) retired.push_back(std::move(t));
        // What was moved out above is no longer joinable and is erased; the calling thread, if it
        // is among them, stays for a later join.
        std::erase_if(retired_, [](const std::jthread& t) { return !t.joinable(); });
    }
    for (auto& t : retired)
        if (t.joinable()) t.join();
}

void ClientBase::StartupThread() {
    // Ends the network thread of the previous connection before its events are replaced. It is
    // done before lifecycle_ is taken, so a Close is not held up by the join.
    AbortedThread();
    // A Close that came meanwhile wins: no thread starts for a closed client.
    std::lock_guard life(lifecycle_);
    if (!openClient_.load()) throw InvalidOperationException("客户端调用Close!");
    // A reconnection drops what was queued while the connection was down, before anyone can see it connected:
    // emptying the queue afterwards would also drop what the application sends in the meantime.
    if (networkState.load() == NetworkState::TryToConnect) DrainQueue();
    Connected.store(true);
    if (auto s = Socket()) {
        try {
            reactor_.Add(*s, Sockets::Reactor::Read, 1);
        } catch (const std::exception&) {
            // Already in the set after a Disconnect's reuse: readiness still works.
        }
    }
    LoopEvent.AddEvent("NetworkTick", std::int32_t(0), [this] { return NetworkTick(); });
    LoopEvent.AddEvent("NetworkFlowHandler", std::int32_t(1000), [this] { return NetworkFlowHandler(); });
    // The id is kept so that SetHeartInterval can shorten the interval after a loss and bring it
    // back later.
    heartHandlerID_.store(LoopEvent.AddEvent("HeartHandler", HeartInterval(), [this] { return HeartHandler(); }));
    // Started last, when the events exist and Connected is set, so the first pass of the loop
    // finds everything in place.
    StartNetworkThread();
}

void ClientBase::StartNetworkThread() {
    if (!IsMultiThread) {
        // Ticked by the shared timer thread: one step per pass while the client runs. The run lock lets a stop
        // wait for a step in progress.
        auto run = std::make_shared<SingleRun>();
        const std::int32_t id =
            System::ThreadManager::Event().AddEvent("SingleNetworkProcessing", std::int32_t(0), [this, run] {
                // Held for the whole step. StopThreads takes the same lock, so once it has it no
                // step is running and the next one sees stopped.
                std::lock_guard guard(run->lock);
                if (run->stopped) return false;
                // The timer thread is shared with other work, so both marks are saved and put back
                // after the step.
                const void* previous = tl_clientThread;
                const void* previousStep = tl_singleStep;
                tl_clientThread = this;
                tl_singleStep = this;
                bool again = false;
                try {
                    again = NetworkProcessing(false);
                } catch (...) {
                }
                tl_clientThread = previous;
                tl_singleStep = previousStep;
                return again && !run->stopped;
            });
        std::lock_guard lock(stateMutex_);
        single_ = std::move(run);
        singleThreadHandlerID_.store(id);
        return;
    }
    std::jthread t([this](std::stop_token stop) {
        System::NameThisThread("NetworkProcessing");
        tl_clientThread = this;
        // Bounded by the stop request and by the loop condition of NetworkProcessing.
        while (!stop.stop_requested() && NetworkProcessing(true)) {
        }
    });
    std::lock_guard lock(stateMutex_);
    network_ = std::move(t);
}

// Ends whichever of the two ways of ticking is in use. The members are moved out under
// stateMutex_, so of two concurrent calls only one handles a given thread.
void ClientBase::StopThreads() {
    std::shared_ptr<SingleRun> single;
    {
        std::lock_guard lock(stateMutex_);
        single = std::move(single_);
    }
    if (const std::int32_t id = singleThreadHandlerID_.exchange(0); id != 0)
        System::ThreadManager::Event().RemoveEvent(id);
    if (single) {
        // A stop from within the step must not lock again: this thread already holds the run lock,
        // and waiting for it would never end.
        if (tl_singleStep == this) {
            single->stopped = true;  // inside the step, which holds the run lock
        } else {
            std::lock_guard guard(single->lock);
            single->stopped = true;
        }
    }
    std::jthread network;
    {
        std::lock_guard lock(stateMutex_);
        network = std::move(network_);
    }
    if (network.joinable()) {
        network.request_stop();
        // Lets the thread see the stop request at once instead of after its reactor wait.
        reactor_.Wake();
        // When the network thread stops itself it is only retired. It leaves its loop when the
        // current call returns and is joined later by JoinRetired or the destructor.
        if (network.get_id() == std::this_thread::get_id()) {
            std::lock_guard lock(stateMutex_);
            retired_.push_back(std::move(network));
        } else {
            network.join();
        }
    }
}

void ClientBase::AbortedThread() {
    // The threads stop first, so the events are not cleared while another thread is running them.
    StopThreads();
    LoopEvent.Clear();
    heartHandlerID_.store(0);
}

// ---- LAN discovery and ping ----------------------------------------------------------------------------------------

std::shared_future<void> ClientBase::Broadcast(std::function<void(bool, const std::string&)> result) {
    return Broadcast(port, std::move(result));
}

std::shared_future<void> ClientBase::Broadcast(std::int32_t p, std::function<void(bool, const std::string&)> result) {
    auto post = [this, result = std::move(result)](bool ok, const std::string& text) {
        // Results are handed over through WorkerQueue, so the callback runs in NetworkUpdate and
        // not on the discovery's thread.
        if (result) WorkerQueue.Call([result, ok, text] { result(ok, text); });
    };
    auto send = [this](Sockets::Socket& socket, const Sockets::Endpoint& target) { BroadcastSend(socket, target); };
    std::lock_guard lock(discoveryMutex_);
    // Finished searches are dropped at each new start, so the list does not grow. It holds weak
    // references and does not keep a search alive.
    std::erase_if(discoveries_, [](const std::weak_ptr<LanDiscovery>& d) { return d.expired(); });
    auto discovery = LanDiscovery::Start(lanDiscovery, p, std::move(send), std::move(post));
    discoveries_.push_back(discovery);
    return discovery->Finished();
}

void ClientBase::BroadcastSend(Sockets::Socket& client, const Sockets::Endpoint& ipEndPoint) {
    const std::vector<std::uint8_t> probe = Protocol::LanProbeFrame(GetPackageAdapter().get());
    const Sockets::IoResult r = client.SendTo(probe, ipEndPoint);
    // Only a real socket error is raised; other results that are not a success are passed over.
    if (r.status == Sockets::IoStatus::Error) Sockets::ThrowSocketError(r.error, "LAN discovery probe");
}

void ClientBase::EndDiscoveries() {
    std::vector<std::shared_ptr<LanDiscovery>> running;
    {
        std::lock_guard lock(discoveryMutex_);
        // Live searches are collected under the lock but cancelled after it, so Cancel does not
        // run while discoveryMutex_ is held.
        for (const auto& d : discoveries_)
            if (auto live = d.lock()) running.push_back(std::move(live));
        discoveries_.clear();
    }
    for (const auto& d : running)
        d->Cancel();
}

void ClientBase::Ping() {
    // The payload is the current tick, which comes back in the answer: sent at 1000 and received
    // at 1045, it gives a delay of 45 ms.
    Send(NetCmd::Ping, Protocol::WritePing(Now()));
}

void ClientBase::Ping(Event::Callback<std::uint32_t> callback) {
    // The callback joins the ones already registered and receives the answers to later pings too.
    OnPingCallback.Add(std::move(callback));
    Ping();
}

// Uses an ICMP echo and not the connection, so it also works on a client that is not connected. It
// blocks the caller for up to PingServerTimeout, and a name that cannot be resolved counts as
// unreachable.
bool ClientBase::PingServer(const std::string& ip) {
    static constexpr std::uint8_t data[] = {'T', 'e', 's', 't'};
    Sockets::Address address;
    try {
        address = Sockets::Resolve(ip, 0).address;
    } catch (const std::exception&) {
        return false;
    }
    return Sockets::IcmpEcho(address, data, std::chrono::milliseconds(PingServerTimeout)).Succeeded();
}

// ---- disconnect and close -----------------------------------------------------------------------------------------

void ClientBase::Disconnect(bool reuseSocket) {
    (void)reuseSocket;
    SetState(NetworkState::Disconnect);
    // Must come before Connected is cleared, since Send drops everything without a connection. The
    // two calls below then push the message out before the socket is disposed.
    Send(NetCmd::Disconnect, Protocol::EmptyPayload());
    SendDirect();
    FlushQdp();
    Connected.store(false);
    if (auto s = Socket()) {
        reactor_.Remove(*s);
        s->Dispose();
    }
    Post(OnDisconnectHandle);
}

// Shuts the client down in a fixed order: say goodbye, mark the client closed, stop the threads,
// and only then release the kernel and the socket they were using.
void ClientBase::CloseConnection(bool sendDisconnectAlways, bool isWait, std::int32_t millisecondsTimeout) {
    const bool sendIt = sendDisconnectAlways ||
                        (openClient_.load() && Connected.load() && GetNetworkState() == NetworkState::Connected);
    if (sendIt) {
        SendRT(NetCmd::Disconnect, Protocol::EmptyPayload());
        try {
            SendDirect();
            FlushQdp();
        } catch (const std::exception&) {
            // The connection may be gone already; the close goes on.
        }
    }
    {
        std::lock_guard life(lifecycle_);
        // Set under lifecycle_, so StartupThread either sees the client closed and starts nothing,
        // or has already started its threads, and those are stopped below.
        openClient_.store(false);
    }
    EndDiscoveries();
    SetState(NetworkState::ConnectClosed);
    Connected.store(false);
    Post(OnCloseConnectHandle);
    if (isWait && millisecondsTimeout > 0) std::this_thread::sleep_for(std::chrono::milliseconds(millisecondsTimeout));
    AbortedThread();
    std::jthread connect;
    {
        std::lock_guard lock(stateMutex_);
        connect = std::move(connect_);
    }
    if (connect.joinable()) {
        connect.request_stop();
        // On a client thread the connect thread may be waiting for this one (its StartupThread stops the network
        // thread): it is retired instead, and notices the close by itself.
        if (tl_clientThread == this) {
            std::lock_guard lock(stateMutex_);
            retired_.push_back(std::move(connect));
        } else {
            connect.join();
        }
    }
    // No thread of this client runs the kernel any more (a retired one only ends its current call).
    if (qdp_) qdp_->Dispose();
    SetSocket(nullptr);
    UID.store(0);
    // Cleared too, unlike in Reconnection: a later Connect asks for an id without naming the
    // previous user.
    PreUserId.store(0);
    CurrReconnect.store(0);
    ClearToken();
    // On a client thread the retired ones are left for a later Close or the destructor, because
    // one of them may be waiting for this thread.
    if (tl_clientThread != this) JoinRetired();
    ClientBase* self = this;
    instance_.compare_exchange_strong(self, nullptr);
}

void ClientBase::Close(bool isWait, std::int32_t millisecondsTimeout) {
    // Read before CloseConnection clears it, so closing an already closed client logs nothing.
    const bool wasOpen = openClient_.load();
    CloseConnection(false, isWait, millisecondsTimeout);
    DrainQueue();
    if (wasOpen) NDebug::Log("客户端关闭成功!");
}

}  // namespace Net::Client
