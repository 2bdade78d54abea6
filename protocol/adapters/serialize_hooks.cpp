#include "protocol/adapters/serialize_hooks.h"

#include <utility>

#include "containers/exception.h"
#include "protocol/adapters/operation_list_codec.h"
#include "serialization/net_convert.h"

namespace Net::Share {

SerializeHooks SerializeHooks::Defaults() {
    SerializeHooks hooks;
    hooks.OnSerializeRPC = [](const RPCModel& model) { return Serialize::NetConvert::Serialize(model); };
    hooks.OnDeserializeRPC = [](const System::Bytes& buffer, int32_t index, int32_t count) {
        return Serialize::NetConvert::Deserialize(buffer, index, count);
    };
    hooks.OnSerializeOPT = &SerializeOperationList;
    hooks.OnDeserializeOPT = &DeserializeOperationList;
    return hooks;
}

SerializeHooks SerializeHooks::Of(std::shared_ptr<ISerializeAdapter> adapter) {
    if (!adapter) throw ArgumentNullException("Value cannot be null.", "adapter");
    SerializeHooks hooks;
    hooks.OnSerializeRPC = [adapter](const RPCModel& model) { return adapter->OnSerializeRpc(model); };
    hooks.OnDeserializeRPC = [adapter](const System::Bytes& buffer, int32_t index, int32_t count) {
        return adapter->OnDeserializeRpc(buffer, index, count);
    };
    hooks.OnSerializeOPT = [adapter](const OperationList& list) { return adapter->OnSerializeOpt(list); };
    hooks.OnDeserializeOPT = [adapter](const System::Bytes& buffer, int32_t index, int32_t count) {
        return adapter->OnDeserializeOpt(buffer, index, count);
    };
    hooks.SerializeAdapter = std::move(adapter);
    return hooks;
}

SerializeHookSlot::SerializeHookSlot() : SerializeHookSlot(SerializeHooks::Defaults()) {}

SerializeHookSlot::SerializeHookSlot(SerializeHooks defaults) {
    SerializeHooks builtIn = SerializeHooks::Defaults();
    if (!defaults.OnSerializeRPC) defaults.OnSerializeRPC = std::move(builtIn.OnSerializeRPC);
    if (!defaults.OnDeserializeRPC) defaults.OnDeserializeRPC = std::move(builtIn.OnDeserializeRPC);
    if (!defaults.OnSerializeOPT) defaults.OnSerializeOPT = std::move(builtIn.OnSerializeOPT);
    if (!defaults.OnDeserializeOPT) defaults.OnDeserializeOPT = std::move(builtIn.OnDeserializeOPT);
    defaults.SerializeAdapter = nullptr;
    defaults_ = std::make_shared<const SerializeHooks>(std::move(defaults));
    current_.store(defaults_, std::memory_order_release);
}

std::shared_ptr<const SerializeHooks> SerializeHookSlot::Complete(SerializeHooks hooks) const {
    if (!hooks.OnSerializeRPC) hooks.OnSerializeRPC = defaults_->OnSerializeRPC;
    if (!hooks.OnDeserializeRPC) hooks.OnDeserializeRPC = defaults_->OnDeserializeRPC;
    if (!hooks.OnSerializeOPT) hooks.OnSerializeOPT = defaults_->OnSerializeOPT;
    if (!hooks.OnDeserializeOPT) hooks.OnDeserializeOPT = defaults_->OnDeserializeOPT;
    return std::make_shared<const SerializeHooks>(std::move(hooks));
}

template <class Modify>
void SerializeHookSlot::Update(Modify&& modify) {
    std::shared_ptr<const SerializeHooks> current = current_.load(std::memory_order_acquire);
    for (;;) {
        SerializeHooks next = *current;
        modify(next);
        std::shared_ptr<const SerializeHooks> desired = Complete(std::move(next));
        if (current_.compare_exchange_weak(current, desired, std::memory_order_acq_rel)) return;
    }
}

void SerializeHookSlot::Install(std::shared_ptr<ISerializeAdapter> adapter) {
    Store(SerializeHooks::Of(std::move(adapter)));
}

void SerializeHookSlot::Store(SerializeHooks hooks) {
    current_.store(Complete(std::move(hooks)), std::memory_order_release);
}

void SerializeHookSlot::SetOnSerializeRPC(SerializeHooks::SerializeRpc hook) {
    Update([&](SerializeHooks& h) { h.OnSerializeRPC = hook; });
}
void SerializeHookSlot::SetOnDeserializeRPC(SerializeHooks::DeserializeRpc hook) {
    Update([&](SerializeHooks& h) { h.OnDeserializeRPC = hook; });
}
void SerializeHookSlot::SetOnSerializeOPT(SerializeHooks::SerializeOpt hook) {
    Update([&](SerializeHooks& h) { h.OnSerializeOPT = hook; });
}
void SerializeHookSlot::SetOnDeserializeOPT(SerializeHooks::DeserializeOpt hook) {
    Update([&](SerializeHooks& h) { h.OnDeserializeOPT = hook; });
}

void SerializeHookSlot::Reset() {
    current_.store(defaults_, std::memory_order_release);
}

}  // namespace Net::Share
