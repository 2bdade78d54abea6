/*
 * Turns a C++ type T into the plain function pointers stored in its TypeInfo record, choosing at
 * compile time between Object classes, which answer through their own virtual methods, and other
 * values, which go through the ValueEquals, ValueHash and ValueText helpers or a standard
 * conversion. SetValueFunctions is the entry point that fills the record. The functions read a
 * Value's data as a T without a check, so the caller must pass values of that record's type.
 */
#pragma once
// The per-type functions that a record carries (create, equals, hash, text form), made from templates. Used by
// the registry for the built-in types, by the builders and by the composed collection types.

#include <string>
#include <type_traits>

#include "runtime/reflection/value.h"

namespace Net::Reflection::detail {

std::string ScalarText(bool v);
std::string ScalarText(char16_t v);
std::string ScalarText(float v);
std::string ScalarText(double v);
std::string EnumText(const TypeInfo& type, int64_t value);

template <class T>
Value CreateDefault() {
    if constexpr (std::is_base_of_v<Object, T>) {
        return Value::FromObject(std::make_shared<T>());
    } else {
        return Value::From(T{});
    }
}

template <class T>
Ref<Object> CreateObject() {
    return std::make_shared<T>();
}

// The address of a T inside a Value's data (see Value::Data).
template <class T>
const T& DataAs(const Value& v) {
    if constexpr (std::is_base_of_v<Object, T>) {
        // Data() hands out the Object address as a void pointer, so it has to become an Object
        // pointer first. The dynamic_cast then finds the T, whose address may differ from that of
        // its Object base.
        return *dynamic_cast<const T*>(static_cast<const Object*>(v.Data()));
    } else {
        return *static_cast<const T*>(v.Data());
    }
}

template <class T>
bool EqualsOf(const Value& a, const Value& b) {
    if constexpr (std::is_base_of_v<Object, T>) {
        return a.GetObject()->Equals(*b.GetObject());
    } else {
        return ValueEquals(DataAs<T>(a), DataAs<T>(b));
    }
}

template <class T>
int32_t HashOf(const Value& v) {
    if constexpr (std::is_base_of_v<Object, T>) {
        return v.GetObject()->GetHashCode();
    } else {
        return ValueHash(DataAs<T>(v));
    }
}

template <class T>
std::string TextOf(const Value& v) {
    const T& x = DataAs<T>(v);
    // bool and char16_t are integral types too, so this test must stay ahead of is_integral_v;
    // otherwise true would print as "1".
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, char16_t> || std::is_floating_point_v<T>) {
        return ScalarText(x);
    } else if constexpr (std::is_enum_v<T>) {
        return EnumText(*v.Type(), static_cast<int64_t>(x));
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(x);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return x;
    } else if constexpr (std::is_same_v<T, DBNull>) {
        return std::string();
    } else if constexpr (std::is_base_of_v<Object, T>) {
        return x.ToString();
    } else {
        return ValueText(x);
    }
}

template <class T>
void SetValueFunctions(TypeInfo& t) {
    // For other types create stays as it was, normally null, which CreateInstance reports as not
    // supported.
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
        t.create = &CreateDefault<T>;
        t.flags |= TypeFlag::DefaultCtor;
    }
    t.equals = &EqualsOf<T>;
    t.hash = &HashOf<T>;
    t.to_string = &TextOf<T>;
}

}  // namespace Net::Reflection::detail
