/*
 * Connects the RPC registry to an endpoint: registration stores a callable per target and method,
 * and an incoming model is looked up and its methods run at once or queued. MakePtr builds the
 * typed invoker while a type's member list is made, and MakeMethod then binds that shared invoker
 * to each registered target. OnRpcExecute hands the methods found to AddRpcWorkQueue, or a failure
 * code to RpcLog. The tables and the queue live in the holder behind `handle`, a plain pointer, so
 * the holder must outlive the adapter.
 */
#include "protocol/rpc/rpc_adapter.h"

#include "runtime/threading/thread_manager.h"
#include "runtime/threading/thread_pool.h"

namespace Net::Share {

RpcExecutors RpcExecutors::Shared() {
    RpcExecutors e;
    e.pool = [](std::function<void()> work) { System::ThreadPool::Shared().QueueUserWorkItem(std::move(work)); };
    e.timer = [](std::function<void()> work) { System::ThreadManager::Invoke([work = std::move(work)]() { work(); }); };
    return e;
}

std::string ClientRpcLogText(int log, const RPCModel& model) {
    switch (log) {
        case RpcHelper::HashNotFound:
            return fmt::format(
                "[mask:{0}]的远程方法未被收集!请定义[Rpc(hash = {1})] void xx方法和参数, "
                "并使用client.AddRpc方法收集rpc方法!",
                model.methodHash, model.methodHash);
        case RpcHelper::NameNotFound:
            return model.func.str() + "的远程方法未被收集!请定义[Rpc]void " + model.func.str() +
                   "方法和参数, 并使用client.AddRpc方法收集rpc方法!";
        // Other codes have no single key to name, so the whole model is printed.
        default:
            return fmt::format(
                "{0}的远程方法未被收集!请定义[Rpc]void xx方法和参数, 并使用client.AddRpc方法收集rpc方法!",
                model.ToString());
    }
}

std::string ServerRpcLogText(int log, const std::string& player, const RPCModel& model) {
    switch (log) {
        case RpcHelper::HashNotFound:
            return fmt::format(
                "{0} [mask:{1}]的远程方法未被收集!请定义[Rpc(hash = {2})] void xx方法和参数, "
                "并使用server.AddRpc方法收集rpc方法!",
                player, model.methodHash, model.methodHash);
        case RpcHelper::NameNotFound:
            return fmt::format(
                "{0} {1}的远程方法未被收集!请定义[Rpc]void {2}方法和参数, 并使用server.AddRpc方法收集rpc方法!", player,
                model.func.str(), model.func.str());
        default:
            return fmt::format(
                "{0} {1}的远程方法未被收集!请定义[Rpc]void xx方法和参数, 并使用server.AddRpc方法收集rpc方法!", player,
                model.ToString());
    }
}

void CallSiteRpcAdapter<void>::MakePtr(const Reflection::TypeInfo& type, MemberData& data) {
    // The registry calls this after it has set data.method and data.rpc, so both can be
    // dereferenced here.
    data.ptr = MakeInvoker(type, *data.method, data.rpc->cmd);
}

RPCMethodRef CallSiteRpcAdapter<void>::MakeMethod(const MemberData& data, const Ref<Object>& target) {
    // The holder cached this type through the reflection registration first: no typed invoker to share.
    if (!data.ptr) return std::make_shared<RPCMethod>(target, data.method, data.rpc->cmd);
    return std::make_shared<RPCMethodPtr>(data.rpc->cmd, target, data.method, data.ptr);
}

void CallSiteRpcAdapter<void>::AddRpcHandle(const Ref<Object>& target, bool append,
                                            const SyncVarCollect& onSyncVarCollect) {
    // Checked here because target->GetType() below is evaluated before RpcHelper::AddRpc can make
    // its own check.
    if (!target) throw ArgumentNullException("Value cannot be null.", "target");
    RpcHelper::AddRpc(*handle, target, target->GetType(), append, onSyncVarCollect, &MakePtr, &MakeMethod);
}

void CallSiteRpcAdapter<void>::OnRpcExecute(const RPCModel& model) {
    // The client side has no player, so nullptr fills that argument of the shared Invoke template
    // and both callbacks ignore it.
    RpcHelper::Invoke(
        *handle, nullptr, model,
        [this](const RpcMethodDict& methods, std::nullptr_t, const RPCModel& m) { AddRpcWorkQueue(methods, m); },
        [](int log, std::nullptr_t, const RPCModel& m) { RpcLog(log, m); });
}

void CallSiteRpcAdapter<void>::RemoveRpc(const Ref<Object>& target) {
    handle->RemoveRpc(target);
}

RPCMethodBodyRef CallSiteRpcAdapter<void>::OnRpcTaskRegister(uint16_t methodHash, const String& callbackFunc) {
    // The lookup reads the current tables and adds nothing, so a key without an entry gives null.
    return RpcHelper::FindEntry(*handle->Tables(), methodHash, callbackFunc);
}

void CallSiteRpcAdapter<void>::AddRpcWorkQueue(const RpcMethodDict& methods, const RPCModel& model) {
    for (const auto& pair : methods) {
        const RPCMethodRef& method = pair.Value;
        // Covers the immediate call and the queueing. A queued method throws later, inside
        // RpcHelper::RunWorkQueue, which has its own handlers.
        try {
            if (method->cmd == NetCmd::ThreadRpc) {
                method->Invoke(ParsOf(model.pars));
            } else {
                // MakeMethod produces either kind of entry. A typed one passes its invoker on to
                // the queue item, so the later call needs no lookup; a plain one is queued for a
                // call through reflection.
                const auto* typed = dynamic_cast<const RPCMethodPtr*>(method.get());
                if (typed != nullptr) {
                    handle->RpcWorkQueue.Enqueue(
                        std::make_shared<RPCDataPtr>(method->target, method->method, typed->ptr, model.pars));
                } else {
                    handle->RpcWorkQueue.Enqueue(std::make_shared<RPCData>(method->target, method->method, model.pars));
                }
            }
        } catch (const std::exception& e) {
            Event::NDebug::LogError(RpcHelper::MethodErrorText(method->method, model, e));
        } catch (...) {
            Event::NDebug::LogError(RpcHelper::MethodErrorText(method->method, model));
        }
    }
}

void CallSiteRpcAdapter<void>::RpcLog(int log, const RPCModel& model) {
    Event::NDebug::LogWarning(ClientRpcLogText(log, model));
}

}  // namespace Net::Share
