#pragma once
// SerializeAdapterRegistry: the serializer adapters that can be created by name, which is how a client installs the
// adapter that the server names in its identify record. A name from outside resolves only here: to one of the
// framework's four adapters (serialize_adapters.h) or to an adapter that the application registered at start-up,
// never to any other type. A name that is not registered is logged as
// "找不到类型:" + name + ", 类型太复杂时需要使用 AssemblyHelper.AddFindType(type) 标记后面要查找的类" and gives null;
// misses are not remembered, so names from the wire cannot grow anything.
//
// Names are exact full names: namespace, a dot, the class name ("Net.Adapter.SerializeAdapter", "SerializeAdapter2"
// for a class at global scope). Each name and each adapter class is registered once.
//
// Register at start-up; Create and NameOf may run on any thread at once, beside a registration too.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "protocol/adapters/i_serialize_adapter.h"

namespace Net::Adapter {

class SerializeAdapterRegistry {
public:
    using Factory = std::function<std::shared_ptr<Share::ISerializeAdapter>()>;

    // Registers the class T under fullName, created with its parameterless constructor.
    template <class T>
    requires std::is_base_of_v<Share::ISerializeAdapter, T> && std::is_default_constructible_v<T>
    static void Register(std::string fullName) {
        Register(std::move(fullName), typeid(T), [] { return std::make_shared<T>(); });
    }
    // Registers `factory`, which makes instances of the class `type`, under fullName. An empty name or factory:
    // ArgumentException (ArgumentNullException for the factory); a name or a class that is registered already:
    // ArgumentException. Nothing changes on failure.
    static void Register(std::string fullName, const std::type_info& type, Factory factory);

    // A new instance of the adapter registered under exactly this name; null (logged) for any other name. An
    // exception from an application's factory reaches the caller.
    static std::shared_ptr<Share::ISerializeAdapter> Create(std::string_view fullName);
    // Whether the name is registered; nothing is logged.
    static bool Contains(std::string_view fullName);
    // The name the adapter's class is registered under; empty when it is not registered.
    static std::string NameOf(const Share::ISerializeAdapter& adapter);

private:
    struct Tables;
    static Tables& Instance();
};

}  // namespace Net::Adapter
