#pragma once
// The process-wide registry of type records, keyed by full name and by C++ type.
//
// Life cycle: built on first use with the built-in types of module "mscorlib"; applications register their own
// types in modules at start-up on one thread (runtime/reflection/type_builder.h), then call Freeze(). After
// Freeze() the records are immutable, registration is refused with invalid-operation, and lookups take no lock.
// Registration before Freeze() may run beside lookups on other threads; each map access is locked, but a record
// being built must not be read elsewhere until its registration call returns.
//
// Full names are the runtime's text form, exact, because they travel on the wire: "System.Int32",
// "MyGame.Outer+Inner", "System.Int32[]", "System.Collections.Generic.List`1[System.Int32]",
// "System.Collections.Generic.Dictionary`2[System.String,System.Int32]". Find answers with the first module in
// load order that has the name, so a later module never replaces an earlier type.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "runtime/reflection/type_info.h"
#include "runtime/reflection/type_of.h"

namespace Net::Reflection {

class ModuleBuilder;

// The name under which a type is registered: a plain full name, or a generic definition with its arguments
// (GenericName<int32_t>("MyGame.Box`1") is "MyGame.Box`1[System.Int32]").
struct TypeName {
    TypeName(const char* full) : full_name(full) {}
    TypeName(std::string_view full) : full_name(full) {}
    TypeName(std::string full) : full_name(std::move(full)) {}
    TypeName(std::string definition_name, std::vector<const TypeInfo*> arguments)
        : definition(std::move(definition_name)), args(std::move(arguments)) {}

    std::string full_name;   // empty for the generic form until composed
    std::string definition;  // generic form only
    std::vector<const TypeInfo*> args;
};

template <class... A>
TypeName GenericName(std::string_view definition) {
    return TypeName(std::string(definition), std::vector<const TypeInfo*>{&TypeOf<A>()...});
}

class TypeRegistry {
public:
    // The core module of the built-in types and generic definitions.
    static constexpr std::string_view CoreModule = "mscorlib";

    static TypeRegistry& Instance();

    TypeRegistry(const TypeRegistry&) = delete;
    TypeRegistry& operator=(const TypeRegistry&) = delete;

    // Opens a module for registration, creating it at the end of the load order when it is new.
    // Defined in type_builder.h.
    ModuleBuilder Module(std::string_view name);

    const TypeInfo* Find(std::string_view full_name) const;
    const TypeInfo* Find(std::string_view module, std::string_view full_name) const;
    // Only records flagged DataType: what a name or an index from outside may create.
    const TypeInfo* FindDataType(std::string_view full_name) const;
    const TypeInfo* Find(std::type_index type) const;
    const ModuleInfo* FindModule(std::string_view name) const;
    std::vector<const ModuleInfo*> Modules() const;
    // Every type of every module, in load order and registration order, that implements `iface`.
    std::vector<const TypeInfo*> Implementing(const TypeInfo& iface) const;

    // The registered or composed instance of a generic definition; nullptr when this process never composed it.
    // Not a generic definition, or a wrong number of arguments: argument error.
    const TypeInfo* MakeGenericType(const TypeInfo& definition, std::span<const TypeInfo* const> args) const;
    // "Def`n[A,B]" from the definition's name and the arguments' full names.
    static std::string ComposeName(std::string_view definition, std::span<const TypeInfo* const> args);

    void Freeze();
    bool IsFrozen() const { return frozen_.load(std::memory_order_acquire); }

    // ---- for the builders, composed handles and the library loader ----

    // Registers a new record in `module`. Frozen: invalid-operation. A name already in that module or a C++ type
    // already registered: argument error.
    TypeInfo& AddType(ModuleInfo& module, std::unique_ptr<TypeInfo> type);
    // The record of a composed type (array, list, ... of registered arguments): made by `init` on first request,
    // kept in no module's type list. Frozen and not yet composed: invalid-operation naming the type.
    const TypeInfo& Compose(const std::type_info& cpp_type, std::string full_name, FunctionRef<void(TypeInfo&)> init);
    // A generic definition record ("System.Collections.Generic.List`1"); the arity comes from the name.
    const TypeInfo& AddGenericDefinition(ModuleInfo& module, std::string full_name);
    ModuleInfo& OpenModule(std::string_view name);
    // Modules created after the first `first` ones are marked as registered by `library`.
    void AttachModules(size_t first, const Library* library);
    size_t ModuleCount() const;
    // Throws invalid-operation when frozen.
    void CheckWritable() const;

    // Splits a full name into the namespace and the simple name.
    static void SplitName(std::string_view full_name, std::string& ns, std::string& name);

private:
    TypeRegistry();
    void RegisterBuiltins();
    template <class T>
    TypeInfo& AddBuiltin(ModuleInfo& module, std::string full_name, TypeCode code, uint32_t flags, std::string cpp_name,
                         const TypeInfo* base);
    TypeInfo& InsertLocked(ModuleInfo* module, std::unique_ptr<TypeInfo> type);
    TypeInfo& AddUnchecked(ModuleInfo* module, std::unique_ptr<TypeInfo> type);

    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    template <class V>
    using NameMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

    mutable std::shared_mutex mutex_;
    std::atomic<bool> frozen_{false};
    std::deque<std::unique_ptr<TypeInfo>> types_;
    std::deque<std::unique_ptr<ModuleInfo>> modules_;
    NameMap<const TypeInfo*> by_name_;
    NameMap<ModuleInfo*> modules_by_name_;
    std::unordered_map<std::type_index, TypeInfo*> by_cpp_;
};

// Readable C++ name of a type, for messages and the generated-code spelling ("::MyGame::Player").
std::string CppTypeName(const std::type_info& type);

}  // namespace Net::Reflection
