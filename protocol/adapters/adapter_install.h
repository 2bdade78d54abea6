#pragma once
// What an endpoint's AddAdapter needs that does not depend on its RPC adapter interface: the kinds of adapter, the
// classification of an adapter object by the first adapter interface it implements, and the checked cast for an
// explicitly named kind. The endpoint supplies its own RPC adapter interface and installs what the kind selects:
//
//   void AddAdapter(std::shared_ptr<IAdapter> adapter) {
//       AddAdapter(ClassifyAdapter<IRPCAdapter>(adapter.get(), true), adapter);   // the server passes false
//   }
//   void AddAdapter(AdapterType type, const std::shared_ptr<IAdapter>& adapter) {
//       if (type == AdapterType::Serialize) hooks.Install(AdapterCast<ISerializeAdapter>(adapter));  ...
//   }
//
// AdapterCast throws before anything is installed, so a wrong object for a kind changes nothing.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <typeinfo>

#include "containers/exception.h"
#include "protocol/adapters/i_serialize_adapter.h"
#include "protocol/adapters/network_handle.h"
#include "protocol/i_adapter.h"
#include "protocol/i_package_adapter.h"
#include "runtime/reflection/type_registry.h"

namespace Net::Share {

enum class AdapterType : uint8_t { Serialize = 0, RPC = 1, NetworkEvt = 2, Package = 3 };

// The message of the exception for an object that is no adapter an endpoint takes.
inline constexpr std::string_view UnrecognizedAdapterMessage =
    "无法识别的适配器!， 注意: IRPCAdapter<Player>是服务器的RPC适配器，IRPCAdapter是客户端适配器！";

// The kind of the first interface the adapter implements, tried in this order: ISerializeAdapter, RpcAdapter,
// INetworkEvtAdapter (only where acceptsNetworkEvt: the client takes it, the server does not), IPackageAdapter.
// None of them, or a null adapter: Net::Exception with UnrecognizedAdapterMessage.
template <class RpcAdapter>
AdapterType ClassifyAdapter(const IAdapter* adapter, bool acceptsNetworkEvt) {
    if (dynamic_cast<const ISerializeAdapter*>(adapter) != nullptr) return AdapterType::Serialize;
    if (dynamic_cast<const RpcAdapter*>(adapter) != nullptr) return AdapterType::RPC;
    if (acceptsNetworkEvt && dynamic_cast<const INetworkEvtAdapter*>(adapter) != nullptr) {
        return AdapterType::NetworkEvt;
    }
    if (dynamic_cast<const IPackageAdapter*>(adapter) != nullptr) return AdapterType::Package;
    throw Exception(std::string(UnrecognizedAdapterMessage));
}

// The adapter as the interface T that its kind requires; null stays null. An object that does not implement T:
// InvalidCastException.
template <class T>
std::shared_ptr<T> AdapterCast(const std::shared_ptr<IAdapter>& adapter) {
    if (!adapter) return nullptr;
    std::shared_ptr<T> cast = std::dynamic_pointer_cast<T>(adapter);
    if (!cast) {
        const IAdapter& object = *adapter;
        throw InvalidCastException(fmt::format("Unable to cast object of type '{0}' to type '{1}'.",
                                               Reflection::CppTypeName(typeid(object)),
                                               Reflection::CppTypeName(typeid(T))));
    }
    return cast;
}

}  // namespace Net::Share
