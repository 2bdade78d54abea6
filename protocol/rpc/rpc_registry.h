#pragma once
// The RPC registry: for every method name and every 16-bit method hash, an entry (RPCMethodBody) listing the
// targets that own such a method, with the queue of awaited calls waiting for that method to be called.
//
// A registry holder (the client, the server, each server player) derives from IRpcHandler. Its tables are
// copy-on-write: registration and removal build a new table set under SyncRoot() and publish it atomically;
// dispatch takes one snapshot (a short lock around copying the handle) and reads it with no lock, so a ThreadRpc method
// may register targets while it runs and the server's processing threads never wait for one another. Awaited-call
// queues are shared between successive table sets, so a task waiting on an entry survives any registration.
//
// Targets are Net::Object instances held by Ref; identity is the address (unless the class overrides Equals and
// GetHashCode). The tables share ownership of their targets: a call queued before RemoveRpc still runs on a live
// object, and a holder that registers itself must remove itself before it is dropped.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "containers/my_dictionary.h"
#include "containers/queue_safe.h"
#include "containers/shared_snapshot.h"
#include "protocol/rpc/rpc_invokers.h"
#include "protocol/sync/sync_var.h"
#include "runtime/reflection/reflection.h"
#include "serialization/model/rpc_model.h"

namespace Net::Share {

// One method of one registered target.
class IRPCMethod {
public:
    virtual ~IRPCMethod() = default;

    uint8_t cmd = 0;
    Ref<Object> target;
    const Reflection::MethodInfo* method = nullptr;

    virtual void Invoke(std::span<const Value> pars) const = 0;
    void Invoke() const { Invoke(std::span<const Value>()); }
    std::string Name() const { return MethodText(method); }
    std::string ToString() const { return method ? MethodText(method) : std::string(); }
};

// Through the reflection layer: the parameter count must match exactly.
class RPCMethod final : public IRPCMethod {
public:
    RPCMethod() = default;
    RPCMethod(Ref<Object> target_, const Reflection::MethodInfo* method_, uint8_t cmd_ = 0) {
        target = std::move(target_);
        method = method_;
        cmd = cmd_;
    }
    void Invoke(std::span<const Value> pars) const override;
};

// Through the type's typed invoker.
class RPCMethodPtr final : public IRPCMethod {
public:
    RPCMethodPtr() = default;
    RPCMethodPtr(uint8_t cmd_, Ref<Object> target_, const Reflection::MethodInfo* method_,
                 std::shared_ptr<const RPCPTR> ptr_)
        : ptr(std::move(ptr_)) {
        cmd = cmd_;
        target = std::move(target_);
        method = method_;
    }
    std::shared_ptr<const RPCPTR> ptr;
    void Invoke(std::span<const Value> pars) const override {
        if (ptr && target) ptr->Invoke(*target, pars);
    }
};

using RPCMethodRef = std::shared_ptr<const IRPCMethod>;
using RpcMethodDict = System::MyDictionary<Ref<Object>, RPCMethodRef>;

// One awaited call: completed by the first received call of its method while not stale.
class RPCModelTask {
public:
    // Set after `model` holds the reply (release); read it with acquire before reading `model`.
    std::atomic<bool> IsCompleted{false};
    // The reply, detached from its received frame.
    RPCModel model;
    // A reply that completes this task is not dispatched to the registered targets.
    bool intercept = false;
    // The tick (ms) after which the task is stale.
    uint32_t timeout = 0;

    std::string ToString() const;
};
using RPCModelTaskRef = std::shared_ptr<RPCModelTask>;

class RPCMethodBody {
public:
    RPCMethodBody() : CallWaitQueue(std::make_shared<System::QueueSafe<RPCModelTaskRef>>()) {}

    // Shared with the copies that later table sets make of this entry.
    std::shared_ptr<System::QueueSafe<RPCModelTaskRef>> CallWaitQueue;
    RpcMethodDict RpcDict;

    int32_t Count() const { return RpcDict.Count(); }
    // Throws the duplicate-key exception when the target is present.
    void Add(const Ref<Object>& target, RPCMethodRef method) { RpcDict.Add(target, std::move(method)); }
    void Remove(const Ref<Object>& target) { RpcDict.Remove(target); }
    // A copy with the same targets and the same wait queue.
    std::shared_ptr<RPCMethodBody> Copy() const;
};
using RPCMethodBodyRef = std::shared_ptr<RPCMethodBody>;

// One marked member of a registered type.
struct MemberData {
    const Reflection::MethodInfo* method = nullptr;  // a marked method
    const Reflection::MemberInfo* member = nullptr;  // a field or property with SyncVar
    const SyncVariableMember* variable = nullptr;    // a SyncVariable member
    const RPC* rpc = nullptr;
    SyncVarRef syncVar;                 // the template, bound per target at registration
    std::shared_ptr<const RPCPTR> ptr;  // filled by the typed adapter

    // The member's text.
    std::string ToString() const;
};
using MemberList = std::vector<MemberData>;
struct MemberDataList {
    std::shared_ptr<const MemberList> members;
};

struct RpcTables {
    System::MyDictionary<std::string, RPCMethodBodyRef> RpcDic;
    System::MyDictionary<uint16_t, RPCMethodBodyRef> RpcHashDic;
    System::MyDictionary<const Reflection::TypeInfo*, std::shared_ptr<const MemberList>> MemberInfos;
    System::MyDictionary<Ref<Object>, MemberDataList> RpcTargetHash;
    SyncVarDict SyncVarDic;

    // A copy whose entries can be changed without touching this one.
    std::shared_ptr<RpcTables> Copy() const;
};

// One call waiting in a holder's RpcWorkQueue to run on the application's thread.
class IRPCData {
public:
    virtual ~IRPCData() = default;
    Ref<Object> target;
    const Reflection::MethodInfo* method = nullptr;
    virtual void Invoke() const = 0;
    std::string name() const { return MethodText(method); }
    std::string ToString() const;
};

class RPCData final : public IRPCData {
public:
    RPCData(Ref<Object> target_, const Reflection::MethodInfo* method_, ObjectArray pars_) : pars(std::move(pars_)) {
        target = std::move(target_);
        method = method_;
    }
    ObjectArray pars;
    void Invoke() const override;
};

class RPCDataPtr final : public IRPCData {
public:
    RPCDataPtr(Ref<Object> target_, const Reflection::MethodInfo* method_, std::shared_ptr<const RPCPTR> ptr_,
               ObjectArray pars_)
        : ptr(std::move(ptr_)), pars(std::move(pars_)) {
        target = std::move(target_);
        method = method_;
    }
    std::shared_ptr<const RPCPTR> ptr;
    ObjectArray pars;
    void Invoke() const override;
};
using RPCDataRef = std::shared_ptr<const IRPCData>;

// The parameters of a model as a span (empty for a null array).
inline std::span<const Value> ParsOf(const ObjectArray& pars) {
    if (pars.IsNull()) return {};
    return pars->Span();
}

class IRpcHandler {
public:
    IRpcHandler() : tables_(std::make_shared<const RpcTables>()) {}
    virtual ~IRpcHandler() = default;
    IRpcHandler(const IRpcHandler&) = delete;
    IRpcHandler& operator=(const IRpcHandler&) = delete;

    // The current table set: it never changes while held.
    std::shared_ptr<const RpcTables> Tables() const { return tables_.Load(); }
    // Whether the current table set has synchronised members: one load, for a check that runs very often and
    // mostly finds none. Set after each publication, so a reader that sees true finds them in Tables().
    bool HasSyncVars() const noexcept { return hasSyncVars_.load(std::memory_order_acquire); }
    // Held by registration and removal; endpoints hold it around their own registry work too.
    std::recursive_mutex& SyncRoot() const { return syncRoot_; }
    // Calls waiting to run on the application's thread.
    System::QueueSafe<RPCDataRef> RpcWorkQueue;

    // Unregisters a target (RpcHelper::RemoveRpc by default).
    virtual void RemoveRpc(const Ref<Object>& target);

    // Runs `change` on a copy of the tables under SyncRoot and publishes the copy, also when `change` throws (what
    // was stored before the failure stays, as with the dictionaries themselves).
    template <class F>
    void Update(F&& change) {
        std::lock_guard lock(syncRoot_);
        std::shared_ptr<RpcTables> next = Tables()->Copy();
        try {
            change(*next);
        } catch (...) {
            Publish(std::move(next));
            throw;
        }
        Publish(std::move(next));
    }

private:
    void Publish(std::shared_ptr<RpcTables> next) {
        const bool syncVars = next->SyncVarDic.Count() != 0;
        tables_.Store(std::move(next));
        hasSyncVars_.store(syncVars, std::memory_order_release);
    }

    mutable std::recursive_mutex syncRoot_;
    // A reader copies the handle (a reference count step) and reads the set without a lock.
    System::SharedSnapshot<const RpcTables> tables_;
    std::atomic<bool> hasSyncVars_{false};
};

class RpcHelper {
public:
    // Called once per marked method when its type is first cached (the typed adapter builds `ptr` here).
    using MemberAction = std::function<void(const Reflection::TypeInfo& type, MemberData& data)>;
    // Makes the method stored for one target.
    using MethodFactory = std::function<RPCMethodRef(const MemberData& data, const Ref<Object>& target)>;

    // Registers `target` under its own run-time type, invoking through reflection.
    static void AddRpc(IRpcHandler& handle, const Ref<Object>& target, bool append = false,
                       const SyncVarCollect& onSyncVarCollect = {});
    static void AddRpc(IRpcHandler& handle, const Ref<Object>& target, const Reflection::TypeInfo& type, bool append,
                       const SyncVarCollect& onSyncVarCollect);
    // The core registration.
    static void AddRpc(IRpcHandler& handle, const Ref<Object>& target, const Reflection::TypeInfo& type, bool append,
                       const SyncVarCollect& onSyncVarCollect, const MemberAction& action, const MethodFactory& func);
    // Unregisters a target: it leaves every entry (entries stay) and its own synchronised variables leave
    // SyncVarDic. An unknown target: nothing.
    static void RemoveRpc(IRpcHandler& handle, const Ref<Object>& target);

    // The entry of `methodHash` when it is not 0, else the entry of `name`; null when none. Never creates one.
    static RPCMethodBodyRef FindEntry(const RpcTables& tables, uint16_t methodHash, const String& name);
    // The same, creating a missing entry (the waiting side of an awaited call, before the reply method is
    // registered). Null for hash 0 with an empty name.
    static RPCMethodBodyRef GetOrAddEntry(IRpcHandler& handle, uint16_t methodHash, const String& name);
    // Queues an awaited call on `entry`: stale once the tick passes now + waitMs.
    static RPCModelTaskRef AddTask(RPCMethodBody& entry, uint32_t now, uint32_t waitMs, bool intercept);

    // Failure codes handed to the logger of Invoke.
    static constexpr int HashNotFound = 0, NameNotFound = 1, NoTargets = 2;

    // Dispatch of a received call: the entry by hash (when not 0; a miss is code 0 and the name is not tried) or by
    // name (empty: nothing at all; a miss is code 1); then at most one awaited call, the oldest live one, is
    // completed (stale ones in front of it are dropped) and with its `intercept` the call ends there; then an entry
    // without targets is code 2, else `action(entry.RpcDict, client, model)`. `now` is the tick in ms.
    template <class Client, class Action, class Log>
    static void Invoke(const IRpcHandler& handle, const Client& client, const RPCModel& model, Action&& action,
                       Log&& log, uint32_t now) {
        std::shared_ptr<const RpcTables> tables = handle.Tables();
        RPCMethodBodyRef entry;
        if (model.methodHash != 0) {
            if (!tables->RpcHashDic.TryGetValue(model.methodHash, entry)) {
                log(HashNotFound, client, model);
                return;
            }
        } else {
            if (model.func.IsNullOrEmpty()) return;
            if (!tables->RpcDic.TryGetValue(model.func.str(), entry)) {
                log(NameNotFound, client, model);
                return;
            }
        }
        if (CompleteTask(*entry, model, now)) return;
        if (entry->Count() == 0) {
            log(NoTargets, client, model);
            return;
        }
        action(entry->RpcDict, client, model);
    }
    template <class Client, class Action, class Log>
    static void Invoke(const IRpcHandler& handle, const Client& client, const RPCModel& model, Action&& action,
                       Log&& log) {
        Invoke(handle, client, model, std::forward<Action>(action), std::forward<Log>(log), TickNow());
    }

    // Runs the calls waiting in the holder's work queue, at most `budget` of them; each failure is logged and the
    // next call runs. Returns the number run.
    static int32_t RunWorkQueue(IRpcHandler& handle, int32_t budget = 1 << 30);

    // The log line of a failure while running `method` for `model`.
    static std::string MethodErrorText(const Reflection::MethodInfo* method, const RPCModel& model,
                                       const std::exception& e);
    // The same for a failure that is not a std::exception.
    static std::string MethodErrorText(const Reflection::MethodInfo* method, const RPCModel& model);

    static uint32_t TickNow();

private:
    // Completes the oldest live task of the entry with a detached copy of `model`; true when that task intercepts.
    static bool CompleteTask(RPCMethodBody& entry, const RPCModel& model, uint32_t now);
};

}  // namespace Net::Share
