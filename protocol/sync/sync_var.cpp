/*
 * Connects synchronised members to their handlers and moves their values to and from payloads.
 * Accessor templates go into one process-wide cache behind a mutex, and must be there before an
 * attributed member is initialised, since a missing one throws. Initialisation completes a
 * template and hands it to the collector. From then on sending and receiving work on the
 * dictionary passed in, and meet only in each handler's mute window and disposed flag.
 */
#include "protocol/sync/sync_var.h"

#include <algorithm>

#include "containers/exception.h"
#include "engine/clock.h"
#include "protocol/rpc/method_text.h"

namespace Net::Share {

namespace detail {

std::string TargetTypeName(const Object* target) {
    if (target == nullptr) return std::string();
    try {
        return target->GetType().name;
    } catch (const std::exception&) {
        return std::string();  // a class the registry does not know
    }
}

}  // namespace detail

namespace {

// The outer key is the address of the type descriptor, so a lookup succeeds only with the same
// TypeInfo object that was used to register.
struct CacheState {
    std::mutex mutex;
    std::unordered_map<const Reflection::TypeInfo*, SyncVarGetSetHelper::MemberTable> types;
};

CacheState& Cache() {
    static CacheState* state = new CacheState();  // never destroyed: readers may run at exit
    return *state;
}

}  // namespace

void SyncVarGetSetHelper::Register(const Reflection::TypeInfo& type, const std::string& member, SyncVarRef handler) {
    CacheState& c = Cache();
    std::lock_guard lock(c.mutex);
    c.types[&type][member] = std::move(handler);
}

// Returns the shared template itself, not a copy: what a caller changes in it is seen by later
// lookups. The returned reference keeps it alive even if Clear runs meanwhile.
SyncVarRef SyncVarGetSetHelper::Find(const Reflection::TypeInfo& type, const std::string& member) {
    CacheState& c = Cache();
    std::lock_guard lock(c.mutex);
    auto t = c.types.find(&type);
    if (t == c.types.end()) return nullptr;
    auto m = t->second.find(member);
    return m == t->second.end() ? nullptr : m->second;
}

void SyncVarGetSetHelper::Clear() {
    CacheState& c = Cache();
    std::lock_guard lock(c.mutex);
    c.types.clear();
}

void SyncVarGetSetHelper::Init(std::span<ISyncVarHandler* const> providers) {
    ISyncVarHandler* best = nullptr;
    for (ISyncVarHandler* p : providers) {
        // The strict comparison keeps the earlier provider on a tie: orders 5, 9, 9 select the
        // second entry.
        if (p != nullptr && (best == nullptr || p->SortingOrder() > best->SortingOrder())) best = p;
    }
    if (best != nullptr) best->Init();
}

void SyncVarHelper::InitSyncVar(const SyncVariableMember& member, const SyncVarCollect& onSyncVarCollect) {
    if (member.make == nullptr) return;
    SyncVarRef handler = member.make();
    if (!handler) return;
    // Clone reaches the variable inside a target through this member record and returns null
    // without it.
    handler->SetMemberInfo(&member);
    if (onSyncVarCollect) onSyncVarCollect(handler);
}

void SyncVarHelper::InitSyncVar(const Reflection::MemberInfo& member, const Reflection::TypeInfo& type,
                                const SyncVarCollect& onSyncVarCollect) {
    const SyncVar* attribute = member.GetAttribute<SyncVar>();
    if (attribute == nullptr) return;
    SyncVarRef entry = SyncVarGetSetHelper::Find(type, member.name);
    if (!entry) throw Exception("请使用Engine菜单Tarnwell/Network/InvokeHelper工具生成字段，属性同步辅助类!");
    // The template is shared, so a hook found once is kept and the search is skipped next time.
    // The first instance method with the name wins, and a name that matches nothing leaves the
    // variable without a hook.
    if (entry->onValueChanged == nullptr && !attribute->hook.empty()) {
        const Reflection::MethodInfo* hook = nullptr;
        for (const Reflection::MethodInfo& m : type.methods) {
            if (!m.is_static && m.name == attribute->hook) {
                hook = &m;
                break;
            }
        }
        if (hook != nullptr) {
            if (hook->parameters.size() != 2) {
                throw Exception(fmt::format("{0}.{1} 方法必须有两个参数, 第一个是oldValue, 第二个是newValue!",
                                            type.full_name, MethodText(hook)));
            }
            entry->onValueChanged = hook;
        }
    }
    entry->id = attribute->id;
    entry->authorize = attribute->authorize;
    if (onSyncVarCollect) onSyncVarCollect(entry);
}

System::Bytes SyncVarHelper::CheckSyncVar(bool isLocal, const SyncVarDict& syncVarInfos) {
    return CheckSyncVar(isLocal, syncVarInfos, Engine::Clock::TickCount());
}

System::Bytes SyncVarHelper::CheckSyncVar(bool isLocal, const SyncVarDict& syncVarInfos, uint32_t now) {
    System::SegmentRef segment;
    try {
        for (const auto& pair : syncVarInfos) {
            const SyncVarRef& v = pair.Value;
            if (!v || v->IsDispose()) continue;
            if (!isLocal && !v->authorize) continue;
            // Skipping before the handler is called leaves a SyncVariable's change flag set, so a
            // change made while muted goes out with the first check after the window.
            if (v->IsMuted(now)) continue;
            v->CheckHandlerValue(segment, true);
        }
    } catch (...) {
        if (segment) System::BufferPool::Push(segment);
        throw;
    }
    if (!segment) return System::Bytes();
    return segment->ToArray(true);
}

void SyncVarHelper::SyncVarHandler(const SyncVarDict& syncVarDic, const System::Bytes& buffer) {
    SyncVarHandler(syncVarDic, buffer, Engine::Clock::TickCount());
}

void SyncVarHelper::SyncVarHandler(const SyncVarDict& syncVarDic, const System::Bytes& buffer, uint32_t now) {
    if (buffer.IsNull() || buffer.Length() == 0) return;
    System::SegmentRef segment = System::BufferPool::NewSegment(buffer, 0, buffer.Length(), false);
    const int32_t end = segment->Offset + segment->Count;
    while (segment->Position < end) {
        const uint16_t id = segment->ReadUInt16();
        SyncVarRef v;
        if (!syncVarDic.TryGetValue(id, v) || !v) return;
        // Muting comes before applying, because applying may run a callback that sets the variable
        // again. With now = 1000 the variable is held back through 1499 and may be sent at 1500;
        // the signed difference in IsMuted keeps this right when the tick wraps.
        v->MuteUntil(now + MuteMilliseconds);
        v->CheckHandlerValue(segment, false);
    }
}

void SyncVarHelper::RemoveSyncVar(const SyncVarDict& syncVarList, const Object* target) {
    for (const auto& pair : syncVarList) {
        if (pair.Value && pair.Value->EqualsTarget(target))
            pair.Value->isDispose.store(true, std::memory_order_release);
    }
}

}  // namespace Net::Share
