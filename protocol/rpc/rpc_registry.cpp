/*
 * Keeps the tables that map a method hash or name to the callables of the registered targets, and
 * runs the calls queued from them. AddRpc builds a type's member list once, then binds each member
 * to the target; RemoveRpc walks the same list to undo it. Changes go through the holder's Update,
 * while lookups read the snapshot from Tables(), which is why checks made on a snapshot are
 * repeated inside Update. Callers waiting for a reply put a task in an entry with AddTask, and
 * CompleteTask later fills it from the received model.
 */
#include "protocol/rpc/rpc_registry.h"

#include <fmt/format.h>

#include "engine/clock.h"
#include "runtime/logging/n_debug.h"

namespace Net::Share {

namespace detail {

std::shared_ptr<RPCPTR> MakeReflectionInvoker(const Reflection::TypeInfo& /*type*/,
                                              const Reflection::MethodInfo& method) {
    auto p = std::make_shared<RPCPTRMethod>();
    p->method = &method;
    return p;
}

}  // namespace detail

std::shared_ptr<RPCPTR> MakeInvoker(const Reflection::TypeInfo& type, const Reflection::MethodInfo& method,
                                    uint8_t cmd) {
    const RpcInvoker* recipe = method.GetAttribute<RpcInvoker>();
    std::shared_ptr<RPCPTR> p;
    if (recipe != nullptr && recipe->make != nullptr) {
        p = recipe->make(type, method);
    } else {
        // A method registered without its recipe: the reflection call, with the same limit.
        if (method.return_type == nullptr && method.parameters.size() > MaxRpcParameters) {
            throw NotSupportedException(
                fmt::format("{0}.{1}: 远程方法最多支持{2}个参数!", type.full_name, method.name, MaxRpcParameters));
        }
        p = detail::MakeReflectionInvoker(type, method);
    }
    // The recipes leave cmd at 0, so it is set here for both routes.
    p->cmd = cmd;
    return p;
}

void RPCMethod::Invoke(std::span<const Value> pars) const {
    // An entry without a method or target does nothing, rather than throw into the loop that runs
    // it.
    if (method == nullptr || !target) return;
    method->invoke(static_cast<void*>(target.get()), pars);
}

std::string RPCModelTask::ToString() const {
    return fmt::format("IsCompleted:{0} intercept:{1} model:{2}",
                       IsCompleted.load(std::memory_order_acquire) ? "True" : "False", intercept ? "True" : "False",
                       model.ToString());
}

std::shared_ptr<RPCMethodBody> RPCMethodBody::Copy() const {
    auto copy = std::make_shared<RPCMethodBody>();
    // The wait queue is shared, not copied: a task added through an entry of an older snapshot can
    // still be completed through the entry of a newer one. The dictionary below is new, so adding
    // or removing targets in the copy leaves readers of the original undisturbed.
    copy->CallWaitQueue = CallWaitQueue;
    for (const auto& pair : RpcDict)
        copy->RpcDict.Add(pair.Key, pair.Value);
    return copy;
}

std::string MemberData::ToString() const {
    // BuildMembers sets one of the three pointers per element, and the first that is set decides
    // the text.
    if (method != nullptr) return MethodText(method);
    if (member != nullptr) return (member->declared ? member->declared->name + " " : std::string()) + member->name;
    if (variable != nullptr) return variable->name;
    return std::string();
}

// Entries are copied because registration changes them in place. The other tables get new
// dictionaries holding the same values; the member lists can be shared since they are const once
// built.
std::shared_ptr<RpcTables> RpcTables::Copy() const {
    auto copy = std::make_shared<RpcTables>();
    for (const auto& pair : RpcDic)
        copy->RpcDic.Add(pair.Key, pair.Value->Copy());
    // A body reachable by hash and by name is two entries of its own already; copy each once.
    for (const auto& pair : RpcHashDic)
        copy->RpcHashDic.Add(pair.Key, pair.Value->Copy());
    for (const auto& pair : MemberInfos)
        copy->MemberInfos.Add(pair.Key, pair.Value);
    for (const auto& pair : RpcTargetHash)
        copy->RpcTargetHash.Add(pair.Key, pair.Value);
    for (const auto& pair : SyncVarDic)
        copy->SyncVarDic.Add(pair.Key, pair.Value);
    return copy;
}

std::string IRPCData::ToString() const {
    return fmt::format("{0}->{1}", target ? target->ToString() : std::string(), MethodText(method));
}

void RPCData::Invoke() const {
    if (method == nullptr || !target) return;
    method->invoke(static_cast<void*>(target.get()), ParsOf(pars));
}

void RPCDataPtr::Invoke() const {
    // Both are tested first because the invoker takes the target by reference.
    if (ptr && target) ptr->Invoke(*target, ParsOf(pars));
}

void IRpcHandler::RemoveRpc(const Ref<Object>& target) {
    RpcHelper::RemoveRpc(*this, target);
}

// ---------------------------------------------------------------------------------------------------------------

namespace {

// Makes the list that is cached for a type and reused for its later targets. Its elements point
// into the type's own method, member and attribute storage, so the type information must stay
// alive and in place as long as the list.
std::shared_ptr<const MemberList> BuildMembers(const Ref<Object>& target, const Reflection::TypeInfo& type,
                                               const RpcHelper::MemberAction& action) {
    auto list = std::make_shared<MemberList>();
    for (const Reflection::MethodInfo& m : type.methods) {
        if (m.is_static) continue;
        const RPC* rpc = m.GetAttribute<RPC>();
        if (rpc == nullptr) continue;
        MemberData data;
        data.method = &m;
        data.rpc = rpc;
        // Runs after the static and unmarked methods are skipped, so an action can rely on
        // data.method and data.rpc. If it throws, as MakeInvoker does for 12 parameters without a
        // return value, no list is cached.
        if (action) action(type, data);
        list->push_back(std::move(data));
    }
    for (const Reflection::MemberInfo& m : type.members) {
        MemberData data;
        data.member = &m;
        // The callback may not be called; syncVar then stays empty and the member is left out of
        // the list.
        SyncVarHelper::InitSyncVar(m, type, [&](const SyncVarRef& v) { data.syncVar = v; });
        if (data.syncVar) list->push_back(std::move(data));
    }
    // SyncVariable members are recorded on the class and on each of its bases.
    for (const Reflection::TypeInfo* t = &type; t != nullptr; t = t->base) {
        for (const Reflection::AttributePtr& a : t->attributes) {
            const auto* v = dynamic_cast<const SyncVariableMember*>(a.get());
            if (v == nullptr) continue;
            MemberData data;
            data.variable = v;
            SyncVarHelper::InitSyncVar(*v, [&](const SyncVarRef& s) { data.syncVar = s; });
            if (data.syncVar) list->push_back(std::move(data));
        }
    }
    (void)target;
    return list;
}

template <class Dict, class Key>
RPCMethodBodyRef TakeEntry(Dict& dict, const Key& key) {
    RPCMethodBodyRef body;
    if (!dict.TryGetValue(key, body) || !body) {
        body = std::make_shared<RPCMethodBody>();
        // SetItem rather than Add, because the key may already be present with a null body.
        dict.SetItem(key, body);
    }
    return body;
}

}  // namespace

void RpcHelper::AddRpc(IRpcHandler& handle, const Ref<Object>& target, bool append,
                       const SyncVarCollect& onSyncVarCollect) {
    if (!target) throw ArgumentNullException("Value cannot be null.", "target");
    AddRpc(handle, target, target->GetType(), append, onSyncVarCollect);
}

void RpcHelper::AddRpc(IRpcHandler& handle, const Ref<Object>& target, const Reflection::TypeInfo& type, bool append,
                       const SyncVarCollect& onSyncVarCollect) {
    // With no action the cached list holds no typed invokers. If this call is the first for the
    // type, a later registration through CallSiteRpcAdapter finds data.ptr empty and falls back to
    // RPCMethod.
    AddRpc(handle, target, type, append, onSyncVarCollect, nullptr,
           [](const MemberData& data, const Ref<Object>& t) -> RPCMethodRef {
               return std::make_shared<RPCMethod>(t, data.method, data.rpc->cmd);
           });
}

void RpcHelper::AddRpc(IRpcHandler& handle, const Ref<Object>& target, const Reflection::TypeInfo& type, bool append,
                       const SyncVarCollect& onSyncVarCollect, const MemberAction& action, const MethodFactory& func) {
    if (!target) throw ArgumentNullException("Value cannot be null.", "target");
    // Returns early without an Update for a target already registered. The same test inside Update
    // covers a registration made between the two.
    if (!append && handle.Tables()->RpcTargetHash.ContainsKey(target)) return;
    // Variables without an id go to the collector once the tables are published, so that a collector may
    // register with this holder itself.
    std::vector<SyncVarRef> collected;
    auto handOver = [&] {
        if (!onSyncVarCollect) return;
        for (const SyncVarRef& v : collected)
            onSyncVarCollect(v);
    };
    try {
        handle.Update([&](RpcTables& t) {
            if (!append && t.RpcTargetHash.ContainsKey(target)) return;
            std::shared_ptr<const MemberList> members;
            // The key is the address of the type information, so one list serves all targets of
            // the type in this holder.
            if (!t.MemberInfos.TryGetValue(&type, members)) {
                members = BuildMembers(target, type, action);
                t.MemberInfos.Add(&type, members);
            }
            for (const MemberData& data : *members) {
                if (data.rpc != nullptr) {
                    RPCMethodRef method = func(data, target);
                    // A method with a hash goes into two separate entries that share one callable:
                    // Hit with hash 7 is added under 7 in RpcHashDic and under "Hit" in RpcDic.
                    if (data.rpc->hash != 0) TakeEntry(t.RpcHashDic, data.rpc->hash)->Add(target, method);
                    TakeEntry(t.RpcDic, data.method->name)->Add(target, method);
                }
                if (data.syncVar) {
                    // The list holds a prototype; each target gets its own clone, and a null clone
                    // is skipped.
                    SyncVarRef v = data.syncVar->Clone(target);
                    if (!v) continue;
                    if (v->id != 0) {
                        // TryAdd leaves a variable already stored under this id in place.
                        t.SyncVarDic.TryAdd(v->id, v);
                    } else {
                        collected.push_back(std::move(v));
                    }
                }
            }
            // A target whose type has no RPC methods or synchronised variables is not recorded, so
            // RemoveRpc returns at once for it.
            if (!members->empty()) t.RpcTargetHash.Add(target, MemberDataList{members});
        });
    } catch (...) {
        // If a later member fails, the variables collected before it are still handed over, and
        // then the error goes on to the caller.
        handOver();
        throw;
    }
    handOver();
}

void RpcHelper::RemoveRpc(IRpcHandler& handle, const Ref<Object>& target) {
    if (!target || !handle.Tables()->RpcTargetHash.ContainsKey(target)) return;
    handle.Update([&](RpcTables& t) {
        MemberDataList list;
        // Tested again inside the update, since another thread may have removed the target after
        // the check above.
        if (!t.RpcTargetHash.TryRemove(target, list)) return;
        for (const MemberData& data : *list.members) {
            if (data.rpc == nullptr) continue;
            RPCMethodBodyRef body;
            // The target leaves the entry, but the entry itself stays in the table even when
            // empty, so tasks waiting in its queue are kept.
            if (data.rpc->hash != 0 && t.RpcHashDic.TryGetValue(data.rpc->hash, body)) body->Remove(target);
            if (t.RpcDic.TryGetValue(data.method->name, body)) body->Remove(target);
        }
        // The target's own synchronised variables, whatever their ids.
        std::vector<uint16_t> ids;
        // The ids are gathered first because removing from the dictionary while iterating over it
        // would disturb the loop.
        for (const auto& pair : t.SyncVarDic)
            if (pair.Value && pair.Value->EqualsTarget(target.get())) ids.push_back(pair.Key);
        for (uint16_t id : ids)
            t.SyncVarDic.Remove(id);
    });
}

// A nonzero hash decides alone, with no fallback to the name: hash 7 with name "Hit" gives null
// when 7 is not registered, even if "Hit" is. With hash 0 and an empty name the result is also
// null.
RPCMethodBodyRef RpcHelper::FindEntry(const RpcTables& tables, uint16_t methodHash, const String& name) {
    RPCMethodBodyRef body;
    if (methodHash != 0) {
        tables.RpcHashDic.TryGetValue(methodHash, body);
    } else if (!name.IsNullOrEmpty()) {
        tables.RpcDic.TryGetValue(name.str(), body);
    }
    return body;
}

RPCMethodBodyRef RpcHelper::GetOrAddEntry(IRpcHandler& handle, uint16_t methodHash, const String& name) {
    if (methodHash == 0 && name.IsNullOrEmpty()) return nullptr;
    if (RPCMethodBodyRef found = FindEntry(*handle.Tables(), methodHash, name)) return found;
    // Creates an entry with no targets, so that a caller can wait under a key before any method is
    // registered for it. TakeEntry keeps an entry that another thread added in the meantime.
    handle.Update([&](RpcTables& t) {
        if (methodHash != 0) {
            TakeEntry(t.RpcHashDic, methodHash);
        } else {
            TakeEntry(t.RpcDic, name.str());
        }
    });
    // Looked up again so that the entry returned comes from the holder's current tables.
    return FindEntry(*handle.Tables(), methodHash, name);
}

RPCModelTaskRef RpcHelper::AddTask(RPCMethodBody& entry, uint32_t now, uint32_t waitMs, bool intercept) {
    auto task = std::make_shared<RPCModelTask>();
    // The sum may wrap at 2^32: now 4294967000 plus 1000 gives 704. CompleteTask allows for this
    // by comparing through a difference.
    task->timeout = now + waitMs;
    task->intercept = intercept;
    entry.CallWaitQueue->Enqueue(task);
    return task;
}

// One reply completes one task, the oldest that has not expired; expired and null ones met on the
// way are discarded. The result is that task's intercept flag, or false when no task was left to
// complete.
bool RpcHelper::CompleteTask(RPCMethodBody& entry, const RPCModel& model, uint32_t now) {
    RPCModelTaskRef task;
    while (entry.CallWaitQueue->TryDequeue(task)) {
        if (!task) continue;
        // The signed difference keeps the order across the wrap: with timeout 704, now 4294967200
        // gives 800 and now 704 gives 0, both in time, while now 705 gives -1. This holds for
        // waits below 2^31 ms.
        if (static_cast<int32_t>(task->timeout - now) < 0) continue;  // stale: dropped
        task->model = model;
        task->model.Flush();  // owns its bytes: the received frame goes back to the pool after dispatch
        // Stored last, with release order: a waiter that reads true with acquire order also sees
        // the finished model.
        task->IsCompleted.store(true, std::memory_order_release);
        return task->intercept;
    }
    return false;
}

// Runs at most `budget` queued calls in order and leaves the rest for the next call; a budget of 0
// or less runs nothing. Null items and calls that throw count towards the returned number.
int32_t RpcHelper::RunWorkQueue(IRpcHandler& handle, int32_t budget) {
    int32_t run = 0;
    RPCDataRef call;
    while (run < budget && handle.RpcWorkQueue.TryDequeue(call)) {
        ++run;
        if (!call) continue;
        try {
            call->Invoke();
        } catch (const InvalidCastException& e) {
            Event::NDebug::LogError("参数不匹配! 请检查服务器Send或SendRT时的参数是否与" + call->name() +
                                    "方法的参数类型一致? 参数类型必须一致性! 详细信息:" + e.what());
        } catch (const IndexOutOfRangeException& e) {
            Event::NDebug::LogError("参数不匹配! 请检查服务器Send或SendRT时的参数是否与" + call->name() +
                                    "方法的参数类型一致? 参数类型必须一致性! 详细信息:" + e.what());
        } catch (const std::exception& e) {
            Event::NDebug::LogError(call->name() + "方法内部发生错误! 详细信息:" + e.what());
        } catch (...) {
            Event::NDebug::LogError(call->name() + "方法内部发生错误! 详细信息:");
        }
    }
    return run;
}

std::string RpcHelper::MethodErrorText(const Reflection::MethodInfo* method, const RPCModel& model,
                                       const std::exception& e) {
    return fmt::format("方法:{0} {1} 详细信息:{2}", MethodText(method), model.ToString(), e.what());
}

// For a thrown object that is not a std::exception, which has no what() to print.
std::string RpcHelper::MethodErrorText(const Reflection::MethodInfo* method, const RPCModel& model) {
    return fmt::format("方法:{0} {1} 详细信息:{2}", MethodText(method), model.ToString(), "unknown exception");
}

// AddTask and CompleteTask compare their `now` values, so both must be given times from the same
// clock.
uint32_t RpcHelper::TickNow() {
    return Engine::Clock::TickCount();
}

}  // namespace Net::Share
