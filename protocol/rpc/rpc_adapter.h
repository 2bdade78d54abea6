#pragma once
// RPC adapters: replaceable registration and execution hooks that an endpoint installs with AddAdapter.
//
//   IRPCAdapter<>        the client's: AddRpcHandle, OnRpcExecute(model), RemoveRpc, OnRpcTaskRegister
//   IRPCAdapter<Player>  the server's: AddRpcHandle, OnRpcExecute(player, model), RemoveRpc
//
// CallSiteRpcAdapter<> and CallSiteRpcAdapter<Player> implement them over one registry holder with the typed
// invokers, made once per registered type and method.
//
// Client run modes: a method whose cmd is ThreadRpc (10) runs at once on the dispatching thread (the network
// thread); every other becomes an RPCDataPtr on the holder's RpcWorkQueue, which the client runs on its
// application thread (RpcHelper::RunWorkQueue).
//
// Server run modes, per method of the entry:
//   SafeCall (2)        at once, with the player prepended to the parameters
//   SafeCallAsync (13)  on the thread pool, with the player prepended
//   SingleCall (32)     as a one-shot zero-delay event on the shared timer, with the player prepended
//   any other           at once, with the sent parameters only
// A failure of one method, on whichever thread it runs, is logged as "方法:{0} {1} 详细信息:{2}" (the method, the
// model, the error) and the others still run. A method queued to the pool or the timer gets a copy of the model
// detached from the received frame.
//
// The Player type derives from Net::Object and is registered with the type registry, so that it can stand as the
// first parameter (Net::Ref<Player>) of a SafeCall method. Its ToString() is the player's text in the logs.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "protocol/i_adapter.h"
#include "protocol/rpc/rpc_registry.h"
#include "runtime/logging/n_debug.h"
#include "serialization/model/net_cmd.h"

namespace Net::Share {

template <class Player = void>
class IRPCAdapter;

template <>
class IRPCAdapter<void> : public virtual IAdapter {
public:
    virtual void AddRpcHandle(const Ref<Object>& target, bool append, const SyncVarCollect& onSyncVarCollect) = 0;
    virtual void OnRpcExecute(const RPCModel& model) = 0;
    virtual void RemoveRpc(const Ref<Object>& target) = 0;
    virtual RPCMethodBodyRef OnRpcTaskRegister(uint16_t methodHash, const String& callbackFunc) = 0;
};

template <class Player>
class IRPCAdapter : public virtual IAdapter {
public:
    virtual void AddRpcHandle(const Ref<Object>& target, bool append, const SyncVarCollect& onSyncVarCollect) = 0;
    virtual void OnRpcExecute(const Ref<Player>& client, const RPCModel& model) = 0;
    virtual void RemoveRpc(const Ref<Object>& target) = 0;
};

// Where the server's deferred modes run. The defaults are the shared thread pool and the shared timer list; tests
// and hosts with their own loops install others.
struct RpcExecutors {
    std::function<void(std::function<void()>)> pool;
    std::function<void(std::function<void()>)> timer;
    static RpcExecutors Shared();
};

// The client's warning texts of RpcHelper::Invoke's failure codes.
std::string ClientRpcLogText(int log, const RPCModel& model);
// The server's, with the player's text.
std::string ServerRpcLogText(int log, const std::string& player, const RPCModel& model);

template <class Player = void>
class CallSiteRpcAdapter;

template <>
class CallSiteRpcAdapter<void> : public virtual IRPCAdapter<void> {
public:
    explicit CallSiteRpcAdapter(IRpcHandler& handle_) : handle(&handle_) {}

    IRpcHandler* handle;

    void AddRpcHandle(const Ref<Object>& target, bool append, const SyncVarCollect& onSyncVarCollect) override;
    void OnRpcExecute(const RPCModel& model) override;
    void RemoveRpc(const Ref<Object>& target) override;
    RPCMethodBodyRef OnRpcTaskRegister(uint16_t methodHash, const String& callbackFunc) override;

    void AddRpcWorkQueue(const RpcMethodDict& methods, const RPCModel& model);
    static void RpcLog(int log, const RPCModel& model);

    // The typed registration's two functions.
    static void MakePtr(const Reflection::TypeInfo& type, MemberData& data);
    static RPCMethodRef MakeMethod(const MemberData& data, const Ref<Object>& target);
};

template <class Player>
class CallSiteRpcAdapter : public CallSiteRpcAdapter<void>, public virtual IRPCAdapter<Player> {
public:
    explicit CallSiteRpcAdapter(IRpcHandler& handle_, RpcExecutors executors = RpcExecutors::Shared())
        : CallSiteRpcAdapter<void>(handle_), executors_(std::move(executors)) {}

    void AddRpcHandle(const Ref<Object>& target, bool append, const SyncVarCollect& onSyncVarCollect) override {
        CallSiteRpcAdapter<void>::AddRpcHandle(target, append, onSyncVarCollect);
    }
    void RemoveRpc(const Ref<Object>& target) override { CallSiteRpcAdapter<void>::RemoveRpc(target); }
    using CallSiteRpcAdapter<void>::OnRpcExecute;

    void OnRpcExecute(const Ref<Player>& client, const RPCModel& model) override {
        RpcHelper::Invoke(
            *handle, client, model,
            [this](const RpcMethodDict& methods, const Ref<Player>& c, const RPCModel& m) {
                AddRpcWorkQueue(methods, c, m);
            },
            [](int log, const Ref<Player>& c, const RPCModel& m) { RpcLog(log, c, m); });
    }

    void AddRpcWorkQueue(const RpcMethodDict& methods, const Ref<Player>& client, const RPCModel& model) {
        for (const auto& pair : methods) {
            const RPCMethodRef& method = pair.Value;
            try {
                switch (method->cmd) {
                    case NetCmd::SafeCall:
                        InvokeSafeMethod(client, *method, ParsOf(model.pars));
                        break;
                    case NetCmd::SafeCallAsync:
                        executors_.pool(Deferred(client, method, model));
                        break;
                    case NetCmd::SingleCall:
                        executors_.timer(Deferred(client, method, model));
                        break;
                    default:
                        method->Invoke(ParsOf(model.pars));
                        break;
                }
            } catch (const std::exception& e) {
                Event::NDebug::LogError(RpcHelper::MethodErrorText(method->method, model, e));
            } catch (...) {
                Event::NDebug::LogError(RpcHelper::MethodErrorText(method->method, model));
            }
        }
    }

    static void RpcLog(int log, const Ref<Player>& client, const RPCModel& model) {
        Event::NDebug::LogWarning(ServerRpcLogText(log, client ? client->ToString() : std::string(), model));
    }

    // Calls the method with the player first and the parameters after it.
    static void InvokeSafeMethod(const Ref<Player>& client, const IRPCMethod& method, std::span<const Value> pars) {
        constexpr size_t Inline = MaxRpcParameters + 1;
        if (pars.size() < Inline) {
            Value args[Inline];
            args[0] = Value::FromObject(client);
            for (size_t i = 0; i < pars.size(); ++i)
                args[i + 1] = pars[i];
            method.Invoke(std::span<const Value>(args, pars.size() + 1));
            return;
        }
        std::vector<Value> args;
        args.reserve(pars.size() + 1);
        args.push_back(Value::FromObject(client));
        args.insert(args.end(), pars.begin(), pars.end());
        method.Invoke(args);
    }

private:
    // The work of a pool or timer mode: the player first; a failure is logged there.
    static std::function<void()> Deferred(const Ref<Player>& client, const RPCMethodRef& method,
                                          const RPCModel& model) {
        RPCModel copy = model;
        copy.Flush();
        return [client, method, copy = std::move(copy)]() {
            try {
                InvokeSafeMethod(client, *method, ParsOf(copy.pars));
            } catch (const std::exception& e) {
                Event::NDebug::LogError(RpcHelper::MethodErrorText(method->method, copy, e));
            } catch (...) {
                Event::NDebug::LogError(RpcHelper::MethodErrorText(method->method, copy));
            }
        };
    }

    RpcExecutors executors_;
};

}  // namespace Net::Share
