#pragma once
// Synchronised variables: members of a registered target whose value is sent to the peer whenever it changes.
//
// A handler (SyncVarInfo) exists per member and target. SyncVarHelper::CheckSyncVar collects the changed ones into
// a payload; SyncVarHelper::SyncVarHandler applies a received payload and mutes each applied variable's own sending
// for 500 ms, so that the value is not echoed back.
//
// Payload: zero or more entries back to back, each the variable's id (ushort as an unsigned LEB128 varint) and the
// value as its handler writes it. For SyncVariable<T> the value is the reflection serializer's object body
// without type record (recordType false, ignore true). There is no count and no length per value: an id that the
// receiver does not know stops the rest of the payload.
//
// A member becomes synchronised in one of two ways:
//   - it is a SyncVariable<T> declared in the class and named with TARNWELL_SYNC_VARIABLE in its registration;
//   - it is a registered field or property carrying the SyncVar attribute, whose handler template comes from a
//     provider of generated accessors (ISyncVarHandler) through SyncVarGetSetHelper::Cache.
//
// Threads: CheckSyncVar runs on the thread that sends for the connection, SyncVarHandler on the thread that
// dispatches received records. Application code may change a SyncVariable<T> from any thread: the value is held
// under a small lock and the change flag is taken with an atomic exchange, so a change made while a check runs
// goes out with the next check.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "buffers/buffer_pool.h"
#include "buffers/bytes.h"
#include "buffers/pooled_segment.h"
#include "buffers/segment.h"
#include "containers/my_dictionary.h"
#include "runtime/reflection/reflection.h"
#include "serialization/net_convert_binary.h"

namespace Net::Share {

class SyncVarInfo;

// The attribute of a synchronised field or property served by generated accessors. `id` is the variable's number,
// unique within one registry holder; `hook` names an instance method of the target taking (old value, new value),
// called after a received value was applied; with `authorize` the variable may also be sent by an object that is
// not the local owner.
class SyncVar : public Reflection::Attribute {
public:
    SyncVar() = default;
    explicit SyncVar(std::string hook_) : hook(std::move(hook_)) {}
    SyncVar(uint16_t id_, std::string hook_ = {}, bool authorize_ = true)
        : id(id_), hook(std::move(hook_)), authorize(authorize_) {}

    uint16_t id = 0;
    std::string hook;
    bool authorize = true;
};

// A SyncVariable<T> member of a registered class, as TARNWELL_SYNC_VARIABLE records it on the class: its name,
// how to reach it inside an instance and how to make the template handler.
struct SyncVariableMember : Reflection::Attribute {
    SyncVariableMember(std::string name_, SyncVarInfo* (*get_)(Object&), std::shared_ptr<SyncVarInfo> (*make_)())
        : name(std::move(name_)), get(get_), make(make_) {}

    std::string name;
    SyncVarInfo* (*get)(Object& target) = nullptr;
    std::shared_ptr<SyncVarInfo> (*make)() = nullptr;
};

using SyncVarRef = std::shared_ptr<SyncVarInfo>;
using SyncVarDict = System::MyDictionary<uint16_t, SyncVarRef>;
using SyncVarCollect = std::function<void(const SyncVarRef&)>;

// Base of every handler.
class SyncVarInfo {
public:
    virtual ~SyncVarInfo() = default;

    // The variable's number; 0 = not addressed by number (handed to the owner's collector instead).
    uint16_t id = 0;
    bool authorize = true;
    // The hook found by name, or null.
    const Reflection::MethodInfo* onValueChanged = nullptr;
    std::atomic<bool> isDispose{false};
    // Statistics shown in the text of generated handlers; the accessors may update them.
    int32_t writeCount = 0, readCount = 0, writeBytes = 0, readBytes = 0;

    bool IsDispose() const { return isDispose.load(std::memory_order_acquire); }

    // Mute window: the variable is not sent before `tick`. Never muted until a received value sets it (a tick of 0
    // is a real tick here, not "unset").
    void MuteUntil(uint32_t tick) { mute_.store((uint64_t{1} << 32) | tick, std::memory_order_release); }
    bool IsMuted(uint32_t now) const {
        uint64_t m = mute_.load(std::memory_order_acquire);
        if ((m >> 32) == 0) return false;
        return static_cast<int32_t>(now - static_cast<uint32_t>(m)) < 0;
    }

    virtual void SetTarget(const Ref<Object>& /*target*/) {}
    virtual void SetDefaultValue() {}
    // Write mode: appends id and value when there is something to send, taking a pooled segment when `segment` is
    // empty. Read mode: reads one value from `segment` and applies it.
    virtual void CheckHandlerValue(System::SegmentRef& /*segment*/, bool /*isWrite*/) {}
    // The handler bound to `target`: the target's own instance, or a new handler for it; null when none.
    virtual SyncVarRef Clone(const Ref<Object>& /*target*/) { return nullptr; }
    virtual bool EqualsTarget(const Object* /*target*/) const { return false; }
    virtual void SetMemberInfo(const SyncVariableMember* /*member*/) {}
    virtual void Set() {}
    virtual std::string ToString() const { return "Net.Share.SyncVarInfo"; }
    virtual std::string ToColorString(const std::string& colorName) const {
        return "<color=" + colorName + ">" + ToString() + "</color>";
    }

private:
    std::atomic<uint64_t> mute_{0};
};

namespace detail {
std::string TargetTypeName(const Object* target);
inline const char* BoolText(bool b) {
    return b ? "True" : "False";
}
}  // namespace detail

// A value with change tracking that application code declares as a member of a registered class. The object is
// part of its target; the registry's entry shares the target's ownership, so the variable lives as long as
// either.
template <class T>
class SyncVariable : public SyncVarInfo {
public:
    using Callback = std::function<void(const T& oldValue, const T& newValue)>;

    SyncVariable() = default;
    explicit SyncVariable(T v) : value_(std::move(v)) {}
    explicit SyncVariable(Callback onChanged) : OnValueChanged(std::move(onChanged)) {}
    SyncVariable(T v, Callback onChanged) : value_(std::move(v)), OnValueChanged(std::move(onChanged)) {}
    SyncVariable(const SyncVariable&) = delete;
    SyncVariable& operator=(const SyncVariable&) = delete;

    // Called with (old, new) on every Set and every applied received value. Set it before the variable is shared
    // with other threads.
    Callback OnValueChanged;

    T Value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void SetValue(T v) { Set(std::move(v)); }
    bool IsChanged() const { return isChanged_.load(std::memory_order_acquire); }

    // Stores the value and marks it changed, also when it equals the current one, then calls OnValueChanged.
    void Set(T v) {
        T old;
        {
            std::lock_guard lock(mutex_);
            old = std::exchange(value_, v);
        }
        isChanged_.store(true, std::memory_order_release);
        if (OnValueChanged) OnValueChanged(old, v);
    }
    void Set() override {
        isChanged_.store(true, std::memory_order_release);
        if (OnValueChanged) {
            T v = Value();
            OnValueChanged(v, v);
        }
    }

    void SetTarget(const Ref<Object>& target) override { target_ = target.get(); }
    void SetMemberInfo(const SyncVariableMember* member) override { memberInfo_ = member; }
    bool EqualsTarget(const Object* target) const override { return target_ != nullptr && target_ == target; }

    SyncVarRef Clone(const Ref<Object>& target) override {
        if (memberInfo_ == nullptr || memberInfo_->get == nullptr || !target) return nullptr;
        SyncVarInfo* own = memberInfo_->get(*target);
        if (own == nullptr) return nullptr;
        own->SetTarget(target);
        own->SetMemberInfo(memberInfo_);
        return SyncVarRef(target, own);  // shares the target's ownership
    }

    void CheckHandlerValue(System::SegmentRef& segment, bool isWrite) override {
        const Reflection::TypeInfo& type = Reflection::TypeOf<T>();
        if (isWrite) {
            if (!isChanged_.exchange(false, std::memory_order_acq_rel)) return;
            Net::Value v = Net::Value::From(Value());
            if (!segment) segment = System::BufferPool::Take();
            segment->Write(id);
            Serialize::NetConvertBinary::WriteObject(*segment, type, v, false, true);
            return;
        }
        T received = Serialize::NetConvertBinary::ReadObject(*segment, type, false, true).template To<T>();
        T old;
        {
            std::lock_guard lock(mutex_);
            old = std::exchange(value_, received);
        }
        if (OnValueChanged) OnValueChanged(old, received);
    }

    std::string ToString() const override {
        return fmt::format("ID: {0} authorize: {1} target: {2}.{3}", id, detail::BoolText(authorize),
                           detail::TargetTypeName(target_), memberInfo_ ? memberInfo_->name : std::string());
    }

private:
    mutable std::mutex mutex_;
    T value_{};
    std::atomic<bool> isChanged_{false};
    const Object* target_ = nullptr;  // the owner; the registry's entry keeps it alive
    const SyncVariableMember* memberInfo_ = nullptr;
};

// The generated accessor of one SyncVar member. Write mode: when the member of `t` differs from `v`, store it in
// `v`, take a pooled segment when `segment` is empty, append id (varint) and value. Read mode: read one value from
// `segment`, store it in the member and in `v`, then call `onValueChanged(old, new)` when set.
template <class T, class V>
using SyncVarInfoDelegate = void (*)(T& t, V& v, uint16_t id, System::SegmentRef& segment, SyncVarInfo& syncVar,
                                     bool isWrite, const std::function<void(const V&, const V&)>& onValueChanged);

// The handler of a SyncVar member: T the target class, V the member type.
template <class T, class V>
class SyncVarInfoPtr : public SyncVarInfo {
public:
    explicit SyncVarInfoPtr(SyncVarInfoDelegate<T, V> action_) : action(action_) {}

    Ref<T> target;
    V value{};  // the last value seen
    SyncVarInfoDelegate<T, V> action = nullptr;
    std::function<void(const V&, const V&)> action1;  // the hook bound to the target
    std::string memberName;

    void SetTarget(const Ref<Object>& t) override { target = std::dynamic_pointer_cast<T>(t); }
    void SetDefaultValue() override { value = V{}; }
    bool EqualsTarget(const Object* t) const override { return target && target.get() == t; }
    void CheckHandlerValue(System::SegmentRef& segment, bool isWrite) override {
        if (!target) return;
        action(*target, value, id, segment, *this, isWrite, action1);
    }

    SyncVarRef Clone(const Ref<Object>& t) override {
        auto copy = std::make_shared<SyncVarInfoPtr<T, V>>(action);
        copy->id = id;
        copy->authorize = authorize;
        copy->onValueChanged = onValueChanged;
        copy->memberName = memberName;
        copy->SetTarget(t);
        if (!copy->target) return nullptr;
        if (onValueChanged != nullptr) {
            const Reflection::MethodInfo* hook = onValueChanged;
            Object* self = copy->target.get();
            copy->action1 = [hook, self](const V& oldValue, const V& newValue) {
                Net::Value args[2] = {Net::Value::From(oldValue), Net::Value::From(newValue)};
                hook->invoke(self, std::span<const Net::Value>(args, 2));
            };
        }
        // Capture the member's current value: one write-mode pass into a scratch segment.
        System::SegmentRef scratch = System::BufferPool::Take();
        {
            System::PooledSegment guard(scratch);
            V seen{};
            std::function<void(const V&, const V&)> none;
            action(*copy->target, seen, id, scratch, *copy, true, none);
            copy->value = std::move(seen);
        }
        return copy;
    }

    std::string ToString() const override {
        return fmt::format(
            "ID: {0} authorize: {1} target: {2}.{3} writeCount: {4} writeBytes: {5} readCount: {6} readBytes: {7}", id,
            detail::BoolText(authorize), detail::TargetTypeName(target.get()), memberName, writeCount, writeBytes,
            readCount, readBytes);
    }
    std::string ToColorString(const std::string& colorName) const override {
        return fmt::format(
            "<color={0}>ID:{1} {2}.{3}</color> <color=#B78024>writeCount:{4} writeBytes:{5} readCount:{6} "
            "readBytes:{7}</color>",
            colorName, id, detail::TargetTypeName(target.get()), memberName, writeCount, writeBytes, readCount,
            readBytes);
    }
};

// A provider of generated accessors; Init fills SyncVarGetSetHelper::Cache.
class ISyncVarHandler {
public:
    virtual ~ISyncVarHandler() = default;
    virtual int32_t SortingOrder() const = 0;
    virtual void Init() = 0;
};

// The process-wide table of handler templates for SyncVar members: target type, then member name.
class SyncVarGetSetHelper {
public:
    using MemberTable = std::unordered_map<std::string, SyncVarRef>;

    // Registers a template (a provider's Init does this); replaces one of the same type and name.
    static void Register(const Reflection::TypeInfo& type, const std::string& member, SyncVarRef handler);
    // The template of a member, or null.
    static SyncVarRef Find(const Reflection::TypeInfo& type, const std::string& member);
    static void Clear();
    // Initialises the provider with the highest SortingOrder among `providers` (the first of equals); none: nothing.
    static void Init(std::span<ISyncVarHandler* const> providers);
};

class SyncVarHelper {
public:
    // The handler template of a SyncVariable member, handed to `onSyncVarCollect`.
    static void InitSyncVar(const SyncVariableMember& member, const SyncVarCollect& onSyncVarCollect);
    // The handler template of a registered field or property of `type`; nothing when it has no SyncVar attribute.
    // Throws when no generated accessor exists, or the hook does not take exactly two parameters.
    static void InitSyncVar(const Reflection::MemberInfo& member, const Reflection::TypeInfo& type,
                            const SyncVarCollect& onSyncVarCollect);

    // The changed variables' entries, or a null array when none changed (no segment is taken then). `now` is the
    // tick count in ms (the engine clock's by default).
    static System::Bytes CheckSyncVar(bool isLocal, const SyncVarDict& syncVarInfos);
    static System::Bytes CheckSyncVar(bool isLocal, const SyncVarDict& syncVarInfos, uint32_t now);

    // Applies a received payload; an unregistered id stops it. A value that does not decode throws to the caller.
    static void SyncVarHandler(const SyncVarDict& syncVarDic, const System::Bytes& buffer);
    static void SyncVarHandler(const SyncVarDict& syncVarDic, const System::Bytes& buffer, uint32_t now);

    // Marks the target's variables as gone: they stay in the dictionary and are never sent again.
    static void RemoveSyncVar(const SyncVarDict& syncVarList, const Object* target);

    // Element-wise list equality for generated accessors: a null `a` gives true, a null `b` false.
    template <class L>
    static bool ALEquals(const L* a, const L* b) {
        if (a == nullptr) return true;
        if (b == nullptr) return false;
        if (a->size() != b->size()) return false;
        auto i = a->begin();
        auto j = b->begin();
        for (; i != a->end(); ++i, ++j)
            if (!(*i == *j)) return false;
        return true;
    }

    // How long a received value mutes the variable's own sending, in ms.
    static constexpr uint32_t MuteMilliseconds = 500;
};

}  // namespace Net::Share

// Names a SyncVariable<T> member of the class registered by `builder`; the C++ identifier is the member's name.
#define TARNWELL_SYNC_VARIABLE(builder, Class, member)                                               \
    (builder).template TypeAttribute<::Net::Share::SyncVariableMember>(                              \
        #member,                                                                                     \
        [](::Net::Object& target) -> ::Net::Share::SyncVarInfo* {                                    \
            return &::Net::Reflection::detail::SelfAs<Class>(&target)->member;                       \
        },                                                                                           \
        []() -> ::Net::Share::SyncVarRef {                                                           \
            return std::make_shared<std::remove_cvref_t<decltype(std::declval<Class&>().member)>>(); \
        })
