/*
 * Builds hook bundles and publishes them through one shared pointer. Defaults and Of make bundles,
 * Complete fills their empty hooks from defaults_, and the result goes into current_ either
 * directly (Install, Store, Reset) or as a changed copy of what is there (the single-hook setters,
 * through Update). defaults_ is set in the constructor and not changed afterwards, which lets
 * Complete and Reset read it without a lock.
 */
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
    // Checked before the lambdas are made; otherwise a null adapter would be captured and fail
    // only when the first record is handled.
    if (!adapter) throw ArgumentNullException("Value cannot be null.", "adapter");
    SerializeHooks hooks;
    // Each lambda holds its own reference to the adapter, so a thread still working through an old
    // snapshot keeps that adapter alive after it has been replaced.
    hooks.OnSerializeRPC = [adapter](const RPCModel& model) { return adapter->OnSerializeRpc(model); };
    hooks.OnDeserializeRPC = [adapter](const System::Bytes& buffer, int32_t index, int32_t count) {
        return adapter->OnDeserializeRpc(buffer, index, count);
    };
    hooks.OnSerializeOPT = [adapter](const OperationList& list) { return adapter->OnSerializeOpt(list); };
    hooks.OnDeserializeOPT = [adapter](const System::Bytes& buffer, int32_t index, int32_t count) {
        return adapter->OnDeserializeOpt(buffer, index, count);
    };
    // The move comes last because the lambdas above copy `adapter`; moved earlier, it would leave
    // them with null.
    hooks.SerializeAdapter = std::move(adapter);
    return hooks;
}

SerializeHookSlot::SerializeHookSlot() : SerializeHookSlot(SerializeHooks::Defaults()) {}

SerializeHookSlot::SerializeHookSlot(SerializeHooks defaults) {
    // Fills only the gaps: defaults that carry just OnSerializeRPC keep it and take the other
    // three hooks from the built-ins.
    SerializeHooks builtIn = SerializeHooks::Defaults();
    if (!defaults.OnSerializeRPC) defaults.OnSerializeRPC = std::move(builtIn.OnSerializeRPC);
    if (!defaults.OnDeserializeRPC) defaults.OnDeserializeRPC = std::move(builtIn.OnDeserializeRPC);
    if (!defaults.OnSerializeOPT) defaults.OnSerializeOPT = std::move(builtIn.OnSerializeOPT);
    if (!defaults.OnDeserializeOPT) defaults.OnDeserializeOPT = std::move(builtIn.OnDeserializeOPT);
    // Reset stores this same bundle, so an adapter left in it would reappear after every Reset.
    defaults.SerializeAdapter = nullptr;
    defaults_ = std::make_shared<const SerializeHooks>(std::move(defaults));
    current_.Store(defaults_);
}

// Relies on the constructor having made all four hooks of defaults_ callable. The bundle's
// SerializeAdapter passes through untouched.
std::shared_ptr<const SerializeHooks> SerializeHookSlot::Complete(SerializeHooks hooks) const {
    if (!hooks.OnSerializeRPC) hooks.OnSerializeRPC = defaults_->OnSerializeRPC;
    if (!hooks.OnDeserializeRPC) hooks.OnDeserializeRPC = defaults_->OnDeserializeRPC;
    if (!hooks.OnSerializeOPT) hooks.OnSerializeOPT = defaults_->OnSerializeOPT;
    if (!hooks.OnDeserializeOPT) hooks.OnDeserializeOPT = defaults_->OnDeserializeOPT;
    return std::make_shared<const SerializeHooks>(std::move(hooks));
}

template <class Modify>
void SerializeHookSlot::Update(Modify&& modify) {
    current_.Update([&](const std::shared_ptr<const SerializeHooks>& now) {
        // The change is made on a private copy, so threads that loaded `now` keep an unchanged
        // bundle.
        SerializeHooks next = *now;
        modify(next);
        return Complete(std::move(next));
    });
}

void SerializeHookSlot::Install(std::shared_ptr<ISerializeAdapter> adapter) {
    // Of throws on null before Store runs. Hooks that were set one by one earlier are replaced as
    // well.
    Store(SerializeHooks::Of(std::move(adapter)));
}

void SerializeHookSlot::Store(SerializeHooks hooks) {
    current_.Store(Complete(std::move(hooks)));
}

void SerializeHookSlot::SetOnSerializeRPC(SerializeHooks::SerializeRpc hook) {
    // An empty hook overwrites the present one first, and Complete then puts in the slot's
    // default, not the hook that was there before.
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
    current_.Store(defaults_);
}

}  // namespace Net::Share
