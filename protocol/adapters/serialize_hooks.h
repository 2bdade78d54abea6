#pragma once
// SerializeHooks: the four serializer hooks of an endpoint, OnSerializeRPC, OnDeserializeRPC, OnSerializeOPT and
// OnDeserializeOPT, as one immutable bundle; SerializeHookSlot: the endpoint's current bundle.
//
// The frame writer and reader load the bundle once per record and call through that one snapshot, so a record never
// pairs a serializer of one bundle with a deserializer of another, and a hook replaced meanwhile applies from the
// next record on. Installing a serializer adapter swaps in a bundle of its four members and the adapter itself in
// one store; replacing a single hook copies the bundle with that hook changed. Every hook of a bundle is callable:
// an empty function stands for the slot's default of that hook.
//
// The current bundle is a SharedSnapshot (containers/shared_snapshot.h): a load copies one handle.
//
// Built-in defaults: calls through the type-name serializer (serialization/net_convert.h: no flag bytes, types not
// recorded), operation lists through operation_list_codec.h. An endpoint whose own defaults differ passes them to
// the constructor.
//
// Every member of the slot may be called from any thread at once.

#include <cstdint>
#include <functional>
#include <memory>
#include "containers/shared_snapshot.h"
#include "protocol/adapters/i_serialize_adapter.h"

namespace Net::Share {

struct SerializeHooks {
    using SerializeRpc = std::function<System::Bytes(const RPCModel& model)>;
    using DeserializeRpc = std::function<FuncData(const System::Bytes& buffer, int32_t index, int32_t count)>;
    using SerializeOpt = std::function<System::Bytes(const OperationList& list)>;
    using DeserializeOpt = std::function<OperationList(const System::Bytes& buffer, int32_t index, int32_t count)>;

    SerializeRpc OnSerializeRPC;
    DeserializeRpc OnDeserializeRPC;
    SerializeOpt OnSerializeOPT;
    DeserializeOpt OnDeserializeOPT;
    // The serializer adapter that was installed last (the endpoint's SerializeAdapter); null while none was. A hook
    // replaced on its own leaves it as it is.
    std::shared_ptr<ISerializeAdapter> SerializeAdapter;

    // The built-in defaults, with no adapter.
    static SerializeHooks Defaults();
    // The adapter's four members, holding the adapter. A null adapter: ArgumentNullException.
    static SerializeHooks Of(std::shared_ptr<ISerializeAdapter> adapter);
};

class SerializeHookSlot {
public:
    // Starts with the built-in defaults.
    SerializeHookSlot();
    // Starts with `defaults`, which are also what an empty hook stands for; an empty member of `defaults` takes the
    // built-in default and its SerializeAdapter is ignored.
    explicit SerializeHookSlot(SerializeHooks defaults);
    SerializeHookSlot(const SerializeHookSlot&) = delete;
    SerializeHookSlot& operator=(const SerializeHookSlot&) = delete;

    // The current bundle: load it once per record and call through it. Never null; every hook callable.
    std::shared_ptr<const SerializeHooks> Load() const { return current_.Load(); }
    // The adapter installed last, or null.
    std::shared_ptr<ISerializeAdapter> SerializeAdapter() const { return Load()->SerializeAdapter; }

    // Installs the adapter: SerializeAdapter and all four hooks in one swap. A null adapter: ArgumentNullException,
    // nothing changes.
    void Install(std::shared_ptr<ISerializeAdapter> adapter);
    // Replaces the whole bundle; empty hooks in it take the defaults.
    void Store(SerializeHooks hooks);
    // Replace one hook and keep the rest; an empty function puts that hook's default back.
    void SetOnSerializeRPC(SerializeHooks::SerializeRpc hook);
    void SetOnDeserializeRPC(SerializeHooks::DeserializeRpc hook);
    void SetOnSerializeOPT(SerializeHooks::SerializeOpt hook);
    void SetOnDeserializeOPT(SerializeHooks::DeserializeOpt hook);
    // Back to the defaults, with no adapter.
    void Reset();

    // The defaults of this slot.
    const SerializeHooks& Defaults() const noexcept { return *defaults_; }

private:
    std::shared_ptr<const SerializeHooks> Complete(SerializeHooks hooks) const;
    // Changes one copy of the current bundle; one change at a time, so that a single-hook change loses no other.
    template <class Modify>
    void Update(Modify&& modify);

    std::shared_ptr<const SerializeHooks> defaults_;
    System::SharedSnapshot<const SerializeHooks> current_;
};

}  // namespace Net::Share
