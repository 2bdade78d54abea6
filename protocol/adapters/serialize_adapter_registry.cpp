/*
 * Keeps the serializer adapters that can be created by name, and finds the name that belongs to an
 * adapter object. Both tables live in one immutable generation behind a shared snapshot. A
 * registration copies the current generation, extends the copy and publishes it, while a lookup
 * loads one generation and works on that alone, so it never sees a half-made change.
 */
#include "protocol/adapters/serialize_adapter_registry.h"

#include <fmt/format.h>

#include <map>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "containers/exception.h"
#include "containers/shared_snapshot.h"
#include "protocol/adapters/serialize_adapters.h"
#include "runtime/logging/n_debug.h"
#include "runtime/reflection/type_registry.h"

namespace Net::Adapter {

namespace {

struct Entry {
    std::type_index type;
    SerializeAdapterRegistry::Factory factory;
};

// One immutable generation of the tables; a registration publishes the next one.
struct Generation {
    // The transparent comparison lets find take a string_view without building a std::string.
    std::map<std::string, Entry, std::less<>> byName;
    std::unordered_map<std::type_index, std::string> byType;
};

}  // namespace

struct SerializeAdapterRegistry::Tables {
    System::SharedSnapshot<const Generation> current{std::make_shared<const Generation>()};

    std::shared_ptr<const Generation> Load() const { return current.Load(); }

    void Add(std::string fullName, const std::type_info& type, Factory factory) {
        if (fullName.empty()) throw ArgumentException("An adapter's name cannot be empty.", "fullName");
        if (!factory) throw ArgumentNullException("Value cannot be null.", "factory");
        // The duplicate checks run inside the update, against the very generation the copy is made
        // from. The callback moves fullName and factory away, so it relies on being run once per
        // update.
        current.Update([&](const std::shared_ptr<const Generation>& now) {
            if (now->byName.find(fullName) != now->byName.end()) {
                throw ArgumentException(fmt::format("The serializer adapter {0} is registered already.", fullName),
                                        "fullName");
            }
            // A class may have only one name, which keeps the answer of NameOf unambiguous.
            if (auto found = now->byType.find(std::type_index(type)); found != now->byType.end()) {
                throw ArgumentException(
                    fmt::format("The class {0} is registered already as the serializer adapter {1}.",
                                Reflection::CppTypeName(type), found->second),
                    "type");
            }
            auto next = std::make_shared<Generation>(*now);
            // This must come before the next line: it copies fullName, which the next line moves
            // from.
            next->byType.emplace(std::type_index(type), fullName);
            next->byName.emplace(std::move(fullName), Entry{std::type_index(type), std::move(factory)});
            return std::shared_ptr<const Generation>(std::move(next));
        });
    }
};

SerializeAdapterRegistry::Tables& SerializeAdapterRegistry::Instance() {
    // Built on first use with the framework's four adapters and never destroyed, so that threads still running at
    // exit find it intact.
    static Tables* const tables = [] {
        // The pointer is handed out only after all four are added, so a later Register under one
        // of these names or classes throws.
        auto* t = new Tables();
        t->Add("Net.Adapter.SerializeAdapter", typeid(SerializeAdapter),
               [] { return std::make_shared<SerializeAdapter>(); });
        // The leading :: selects the classes at global scope, whose registered names likewise
        // carry no namespace.
        t->Add("SerializeAdapter2", typeid(::SerializeAdapter2),
               [] { return std::make_shared<::SerializeAdapter2>(); });
        t->Add("SerializeFastAdapter", typeid(::SerializeFastAdapter),
               [] { return std::make_shared<::SerializeFastAdapter>(); });
        t->Add("SerializeAdapter3", typeid(::SerializeAdapter3),
               [] { return std::make_shared<::SerializeAdapter3>(); });
        return t;
    }();
    return *tables;
}

void SerializeAdapterRegistry::Register(std::string fullName, const std::type_info& type, Factory factory) {
    Instance().Add(std::move(fullName), type, std::move(factory));
}

std::shared_ptr<Share::ISerializeAdapter> SerializeAdapterRegistry::Create(std::string_view fullName) {
    // Holding the generation keeps the found entry and its factory alive during the call below,
    // even if a registration replaces the generation meanwhile.
    const std::shared_ptr<const Generation> tables = Instance().Load();
    const auto found = tables->byName.find(fullName);
    // An unknown name is logged and yields null instead of an exception, so the caller has to test
    // the result.
    if (found == tables->byName.end()) {
        std::string line = "找不到类型:";
        line += fullName;
        line += ", 类型太复杂时需要使用 AssemblyHelper.AddFindType(type) 标记后面要查找的类";
        Event::NDebug::LogError(line);
        return nullptr;
    }
    return found->second.factory();
}

bool SerializeAdapterRegistry::Contains(std::string_view fullName) {
    const std::shared_ptr<const Generation> tables = Instance().Load();
    return tables->byName.find(fullName) != tables->byName.end();
}

std::string SerializeAdapterRegistry::NameOf(const Share::ISerializeAdapter& adapter) {
    const std::shared_ptr<const Generation> tables = Instance().Load();
    // typeid on the reference gives the object's dynamic class, matched exactly: an object of an
    // unregistered subclass of SerializeAdapter gets the empty string, not its base's name.
    const auto found = tables->byType.find(std::type_index(typeid(adapter)));
    return found == tables->byType.end() ? std::string() : found->second;
}

}  // namespace Net::Adapter
