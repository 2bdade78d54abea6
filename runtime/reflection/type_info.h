#pragma once
// The records of the reflection layer: what the registry knows about one type, its members, methods,
// constructors and collection behaviour, and the modules (assemblies) that group them.
//
// Records are made by the registry and its builders during start-up and are immutable after
// TypeRegistry::Freeze(). Records live for the whole process, so `const TypeInfo*` is a stable identity: two
// records are the same type exactly when their addresses are equal.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "runtime/reflection/function_ref.h"
#include "runtime/reflection/object.h"

namespace Net {
class Value;
}  // namespace Net

namespace Net::Reflection {

// The runtime's type code. The numbering never reaches the bytes. An enumeration has the code of its underlying
// integer; TimeSpan and DateTimeOffset have Object.
enum class TypeCode : uint8_t {
    Empty = 0,
    Object = 1,
    DBNull = 2,
    Boolean = 3,
    Char = 4,
    SByte = 5,
    Byte = 6,
    Int16 = 7,
    UInt16 = 8,
    Int32 = 9,
    UInt32 = 10,
    Int64 = 11,
    UInt64 = 12,
    Single = 13,
    Double = 14,
    Decimal = 15,
    DateTime = 16,
    String = 18,
};

// Kind flags of TypeInfo::flags. The enumerators stay inside TypeFlag, so that `Array`, `Enum` and `Class` never
// clash with the collection handles or builder names.
struct TypeFlag {
    enum : uint32_t {
        ValueType = 1,
        Class = 2,
        Interface = 4,
        Abstract = 8,
        Enum = 16,
        Array = 32,
        Generic = 64,        // a constructed generic type or a generic definition
        DefaultCtor = 128,   // can be made without arguments (`create` is set)
        DataType = 256,      // may be created from a name or index that arrives from outside
        EngineObject = 512,  // the engine's object base or derived from it; never serialized
        GenericDefinition = 1024,
    };
};

enum class CollectionKind : uint8_t {
    None,
    Array,           // fixed length, index get and set
    List,            // index get and set, Add
    Collection,      // Add and enumeration (sets)
    EnumerableOnly,  // enumeration; `add` appends so that adding the enumerated items rebuilds it (queues, stacks)
    Dictionary,      // key and value pairs
};

// Base of the attributes placed on types, members and methods. An attribute is a plain value object; a subclass
// counts as its base (an `Rpc` found where an `RPC` is asked for).
class Attribute {
public:
    virtual ~Attribute() = default;
};
using AttributePtr = std::shared_ptr<const Attribute>;

template <class A>
const A* FindAttribute(const std::vector<AttributePtr>& attributes) {
    for (const AttributePtr& a : attributes) {
        if (auto* found = dynamic_cast<const A*>(a.get())) return found;
    }
    return nullptr;
}

// Exact C++ type of an attribute (no subclass match).
bool HasAttributeOfType(const std::vector<AttributePtr>& attributes, std::type_index type);

struct TypeInfo;

// Collection behaviour, written once per collection type. Every function takes the collection object itself
// (the Object inside the Value). A function left null is not supported by that collection.
struct CollectionOps {
    CollectionKind kind = CollectionKind::None;
    const TypeInfo* item = nullptr;   // element type; the key type of a dictionary
    const TypeInfo* value = nullptr;  // value type of a dictionary

    int32_t (*count)(const Object&) = nullptr;
    // An array of n default items, a list of n default items, or (other kinds) an empty collection.
    Value (*create)(int32_t n) = nullptr;
    Value (*get)(const Object&, int32_t index) = nullptr;           // index-out-of-range when outside
    void (*set)(Object&, int32_t index, const Value& v) = nullptr;  // invalid-cast for a value of another type
    void (*add)(Object&, const Value& v) = nullptr;
    void (*add_pair)(Object&, const Value& key, const Value& v) = nullptr;  // argument error on a duplicate key
    void (*clear)(Object&) = nullptr;
    void (*for_each)(const Object&, FunctionRef<void(const Value&)>) = nullptr;  // in enumeration order
    void (*for_each_pair)(const Object&, FunctionRef<void(const Value&, const Value&)>) = nullptr;
};

// A field or property. `self` is the address that Value::Data() gives: the struct itself for a value type, the
// Net::Object for a class.
struct MemberInfo {
    std::string name;
    const TypeInfo* declared = nullptr;   // the member's type
    const TypeInfo* declaring = nullptr;  // the type that declares it (a base class for inherited members)
    bool is_field = true;
    bool is_public = true;
    bool can_read = true;
    bool can_write = true;
    bool has_index_params = false;  // never set by the builders; kept for readers that filter on it
    std::vector<AttributePtr> attributes;
    std::function<Value(const void* self)> get;
    std::function<void(void* self, const Value& v)> set;  // invalid-cast for a value of another type
    // How generated code spells the access: "hp" for a field, "Hp()" and "SetHp" for a property.
    std::string cpp_get;
    std::string cpp_set;

    template <class A>
    const A* GetAttribute() const {
        return FindAttribute<A>(attributes);
    }
    template <class A>
    bool HasAttribute() const {
        return GetAttribute<A>() != nullptr;
    }
    bool HasAttribute(std::type_index exact) const { return HasAttributeOfType(attributes, exact); }

    // Through the Value that holds the instance. A null instance: null-reference.
    Value GetValue(const Value& instance) const;
    void SetValue(const Value& instance, const Value& v) const;
};

struct MethodInfo {
    std::string name;
    const TypeInfo* declaring = nullptr;
    const TypeInfo* return_type = nullptr;  // nullptr for void
    std::vector<const TypeInfo*> parameters;
    bool is_static = false;
    bool is_public = true;
    std::vector<AttributePtr> attributes;
    // `self` as for MemberInfo (ignored for static methods). Arguments are unboxed exactly: invalid-cast on a
    // mismatch; the builders check the count.
    std::function<Value(void* self, std::span<const Value> args)> invoke;

    template <class A>
    const A* GetAttribute() const {
        return FindAttribute<A>(attributes);
    }
    template <class A>
    bool HasAttribute() const {
        return GetAttribute<A>() != nullptr;
    }

    // Calls the method on the instance held by `target` (null for a static method). A wrong number of
    // arguments: argument error "Parameter count mismatch.".
    Value Invoke(const Value& target, std::span<const Value> args) const;
};

struct ConstructorInfo {
    std::vector<const TypeInfo*> parameters;
    std::function<Value(std::span<const Value> args)> invoke;
};

struct EnumMember {
    std::string name;
    int64_t value = 0;  // the underlying value; unsigned values keep their bit pattern
};

struct ModuleInfo;
class Library;

struct TypeInfo {
    uint32_t id = 0;        // dense, in registration order; a stable hash code
    std::string full_name;  // "System.Collections.Generic.List`1[System.Int32]"
    std::string name;       // "List`1", "Int32[]", "Inner" for "Outer+Inner"
    std::string ns;         // "System.Collections.Generic"
    const ModuleInfo* module = nullptr;
    std::string cpp_name;                      // "::Net::List<int32_t>"
    std::string cpp_header;                    // "runtime/reflection/collections.h"
    const std::type_info* cpp_type = nullptr;  // nullptr for a generic definition

    TypeCode code = TypeCode::Object;
    uint32_t flags = 0;

    const TypeInfo* base = nullptr;
    std::vector<const TypeInfo*> interfaces;       // every implemented interface, inherited ones included, in order
    const TypeInfo* element = nullptr;             // arrays
    const TypeInfo* generic_definition = nullptr;  // constructed generics
    std::vector<const TypeInfo*> generic_args;
    int32_t generic_arity = 0;  // generic definitions and constructed generics
    const TypeInfo* enum_underlying = nullptr;
    std::vector<EnumMember> enum_members;  // in registration order
    const CollectionOps* collection = nullptr;

    // Own fields and properties in declaration order, followed by the base's members.
    std::vector<MemberInfo> members;
    // Own methods in declaration order, followed by the base's methods.
    std::vector<MethodInfo> methods;
    std::vector<ConstructorInfo> constructors;
    std::vector<AttributePtr> attributes;

    Value (*create)() = nullptr;                           // a default value / new instance; null: none
    bool (*equals)(const Value&, const Value&) = nullptr;  // both values non-null and of this type
    int32_t (*hash)(const Value&) = nullptr;
    std::string (*to_string)(const Value&) = nullptr;
    Ref<Object> (*factory)() = nullptr;  // classes created by name (clients, adapters, binders, registries)

    // Named extension records that higher layers attach at registration (binder factories, for one).
    std::vector<std::pair<std::string, std::shared_ptr<const void>>> extensions;

    bool Is(uint32_t f) const { return (flags & f) != 0; }
    bool IsValueType() const { return Is(TypeFlag::ValueType); }
    bool IsClass() const { return Is(TypeFlag::Class); }
    bool IsInterface() const { return Is(TypeFlag::Interface); }
    bool IsAbstract() const { return Is(TypeFlag::Abstract); }
    bool IsEnum() const { return Is(TypeFlag::Enum); }
    bool IsArray() const { return Is(TypeFlag::Array); }
    bool IsGenericType() const { return Is(TypeFlag::Generic); }
    bool IsGenericTypeDefinition() const { return Is(TypeFlag::GenericDefinition); }
    // Any type code other than Object: numbers, booleans, characters, text, decimals, dates, enumerations.
    bool IsPrimitive() const { return code != TypeCode::Object; }

    // Strictly derived from `other` through the base chain.
    bool IsSubclassOf(const TypeInfo& other) const;
    bool Implements(const TypeInfo& iface) const;
    // This type, a base of `other`, or an interface that `other` implements.
    bool IsAssignableFrom(const TypeInfo& other) const;

    const MemberInfo* FindMember(std::string_view member_name) const;
    const MethodInfo* FindMethod(std::string_view method_name) const;
    const void* Extension(std::string_view key) const;
    template <class A>
    const A* GetAttribute() const {
        return FindAttribute<A>(attributes);
    }

    // A new default value or instance; not-supported when the type has none.
    Value CreateInstance() const;
};

// A module is one assembly: a named group of registered types in registration order.
// Modules keep their load order.
struct ModuleInfo {
    std::string name;
    int32_t index = 0;
    std::vector<const TypeInfo*> types;
    const Library* library = nullptr;  // the shared library that registered it; null for built-in modules

    const TypeInfo* Find(std::string_view full_name) const;
};

}  // namespace Net::Reflection
