#include "server/net_player.h"

#include <fmt/format.h>

#include "protocol/rpc/rpc_adapter.h"
#include "runtime/logging/n_debug.h"
#include "server/thread_group.h"

namespace Net::Server {

using Event::NDebug;
using Share::RPCModel;

NetPlayer::NetPlayer() {
    Init();
}

NetPlayer::NetPlayer(std::shared_ptr<Sockets::Socket> client) : Client(std::move(client)) {
    Init();
    if (Client) RemotePoint = Client->RemoteEndpoint();
}

NetPlayer::NetPlayer(const Sockets::Endpoint& remotePoint) : RemotePoint(remotePoint) {
    Init();
}

void NetPlayer::Init() {}

std::string NetPlayer::PlayerID() const {
    std::lock_guard lock(idMutex_);
    return playerID_;
}

void NetPlayer::SetPlayerID(std::string id) {
    std::lock_guard lock(idMutex_);
    playerID_ = std::move(id);
}

Ref<Object> NetPlayer::Scene() const {
    std::lock_guard lock(idMutex_);
    return scene_.lock();
}

void NetPlayer::SetScene(Ref<Object> scene) {
    std::lock_guard lock(idMutex_);
    scene_ = scene;
}

std::string NetPlayer::SceneName() const {
    std::lock_guard lock(idMutex_);
    return sceneName_;
}

void NetPlayer::SetSceneName(std::string name) {
    std::lock_guard lock(idMutex_);
    sceneName_ = std::move(name);
}

NetPlayer::~NetPlayer() {
    NetPlayer::Dispose();
}

void NetPlayer::SetGroup(ThreadGroup* group) {
    ThreadGroup* former = group_.exchange(group, std::memory_order_acq_rel);
    if (former != nullptr) former->Remove(this);
    if (group != nullptr) group->Add(shared_from_this());
}

void NetPlayer::AddRpc(bool append) {
    // The player's own registry holds it without owning it: owning would keep the player alive through itself.
    AddRpc(Self(), append);
}

Ref<Object> NetPlayer::Self() {
    return Ref<Object>(Ref<Object>(), static_cast<Object*>(this));
}

void NetPlayer::AddRpc(const Ref<Object>& target, bool append) {
    Share::RpcHelper::AddRpc(*this, target, append);
}

bool NetPlayer::OnUnClientRequest(const RPCModel&) {
    return true;
}
void NetPlayer::OnRevdBufferHandle(const RPCModel&) {}
bool NetPlayer::OnOperationSync(const Share::OperationList&) {
    return false;
}
void NetPlayer::OnSyncPropertyHandler(const RPCModel&) {}

void NetPlayer::OnStart() {
    NDebug::Log("玩家[" + Name + "]登录了游戏...");
}

void NetPlayer::OnRpcExecute(const RPCModel& model) {
    RPCModel copy = model;
    Share::RpcHelper::Invoke(
        *this, this, copy,
        [](const Share::RpcMethodDict& methods, const NetPlayer*, const RPCModel& m) {
            for (const auto& pair : methods)
                pair.Value->Invoke(Share::ParsOf(m.pars));
        },
        [](int log, const NetPlayer* self, const RPCModel& m) { self->RpcLog(log, m); });
}

void NetPlayer::RpcLog(int log, const RPCModel& model) const {
    const std::string self = ToString();
    switch (log) {
        case Share::RpcHelper::HashNotFound:
            NDebug::LogWarning(
                fmt::format("{0} [mask:{1}]的远程方法未被收集!请定义[Rpc(hash = {2})] void xx方法和参数, "
                            "并使用client.AddRpc方法收集rpc方法!",
                            self, model.methodHash, model.methodHash));
            break;
        case Share::RpcHelper::NameNotFound:
            NDebug::LogWarning(fmt::format(
                "{0} {1}的远程方法未被收集!请定义[Rpc]void {2}方法和参数, 并使用client.AddRpc方法收集rpc方法!", self,
                model.func.str(), model.func.str()));
            break;
        case Share::RpcHelper::NoTargets:
            NDebug::LogWarning(fmt::format(
                "{0} {1}的远程方法未被收集!请定义[Rpc]void xx方法和参数, 并使用client.AddRpc方法收集rpc方法!", self,
                model.ToString()));
            break;
        default:
            break;
    }
}

void NetPlayer::Dispose() {
    if (isDispose.exchange(true, std::memory_order_acq_rel)) return;
    // Shut down only: the descriptor closes when its last owner lets go, so that a thread still in a receive on
    // it can never read another connection's bytes from a reused descriptor.
    if (Client) Client->Dispose();
    Connected.store(false, std::memory_order_release);
    // Kept, disposed: a thread that still holds it (a last Update) finds an empty kernel, never a freed one.
    if (std::shared_ptr<Plugins::QdpKernel> kernel = Qdp()) kernel->Dispose();
    heart.store(0, std::memory_order_relaxed);
    // Drain rather than swap: other threads may be appending right now.
    RPCModel model;
    while (RpcModels.TryDequeue(model)) {
    }
    System::SegmentRef segment;
    while (RevdQueue.TryDequeue(segment)) {
        if (segment) segment->Dispose();
        segment.reset();
        RevdQueueCount.fetch_sub(1, std::memory_order_relaxed);
    }
    Login.store(false, std::memory_order_release);
    Transfers.CloseAll();
    // The registry lets go of the player's own entry, which it would otherwise keep alive.
    Share::RpcHelper::RemoveRpc(*this, Self());
    SetGroup(nullptr);
}

std::string NetPlayer::ToString() const {
    return fmt::format("玩家ID:{0} 用户ID:{1} IP:{2} 场景ID:{3} 登录:{4}", PlayerID(), UserID, RemotePoint.ToString(),
                       SceneName(), Login.load(std::memory_order_acquire) ? "True" : "False");
}

}  // namespace Net::Server
