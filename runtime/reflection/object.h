#pragma once
// The root of the framework's reference types. A class whose instances travel as "object", sit in a base-typed
// member, or are created by name derives from Net::Object and is registered with the type registry
// (runtime/reflection/type_registry.h). Instances are held through Net::Ref<T>, a shared handle that may be null.

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

namespace Net {

namespace Reflection {
struct TypeInfo;
}  // namespace Reflection

template <class T>
using Ref = std::shared_ptr<T>;

class Object {
public:
    virtual ~Object() = default;

    // The registered record of the instance's run-time (most derived) type. The default looks the dynamic C++
    // type up in the registry, so a class needs no override; NET_OBJECT(T) adds a faster one. An instance of an
    // unregistered class: invalid-operation naming the C++ type.
    virtual const Reflection::TypeInfo& GetType() const;
    // Identity by default, as for any reference type.
    virtual bool Equals(const Object& other) const { return this == &other; }
    virtual int32_t GetHashCode() const;
    // The type's full name by default.
    virtual std::string ToString() const;

protected:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
};

}  // namespace Net

namespace Net::Reflection {
// The record of a C++ type: registered, built in, or composed from registered arguments (arrays, lists,
// dictionaries ...). Defined in type_registry.h.
template <class T>
const TypeInfo& TypeOf();
}  // namespace Net::Reflection

// Optional fast path for Object::GetType in a class body. It stays correct for subclasses that do not repeat it.
#define NET_OBJECT(T)                                                          \
    const ::Net::Reflection::TypeInfo& GetType() const override {              \
        if (typeid(*this) == typeid(T)) return ::Net::Reflection::TypeOf<T>(); \
        return ::Net::Object::GetType();                                       \
    }
