#pragma once
// TypeOf<T>(): the registry record of a C++ type.
//
// - Built-in types map to their runtime names: bool "System.Boolean", char16_t "System.Char", int8_t
//   "System.SByte", uint8_t "System.Byte", int16_t/uint16_t/int32_t/uint32_t/int64_t/uint64_t "System.Int16" ...
//   "System.UInt64", float "System.Single", double "System.Double", Net::Decimal, Net::DateTime, Net::TimeSpan,
//   Net::DateTimeOffset, Net::String and std::string "System.String", Net::DBNull "System.DBNull", Net::Value and
//   Net::Object "System.Object", Net::Reflection::TypeInfo "System.Type".
// - Ref<C> is the record of C.
// - A type with a static `ComposeType()` (Net::Array, Net::List, Net::Dictionary ...) composes its record from its
//   arguments on first use; composing needs the registry unfrozen, so every composed type that travels is used
//   (a member, a method parameter, ModuleBuilder::Use) during start-up.
// - Any other type must be registered; otherwise invalid-operation naming the C++ type.
// Plain `char`, `long long` and the other character types are refused at compile time: their wire type would be a
// surprise.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "runtime/reflection/object.h"

namespace Net::Reflection {

namespace detail {

const TypeInfo& RequireRegistered(const std::type_info& type);

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {
    using Element = T;
};

template <class T>
concept ComposedType = requires {
    { T::ComposeType() } -> std::same_as<const TypeInfo&>;
};

template <class T>
inline constexpr bool IsRefusedScalar = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                                        std::is_same_v<T, char8_t> || std::is_same_v<T, char32_t> ||
                                        (std::is_same_v<T, long long> && !std::is_same_v<T, int64_t>) ||
                                        (std::is_same_v<T, unsigned long long> && !std::is_same_v<T, uint64_t>);

template <class T>
const TypeInfo& Resolve() {
    static_assert(!std::is_void_v<T> && !std::is_pointer_v<T> && !std::is_reference_v<T>,
                  "TypeOf takes an object type; hold class instances through Net::Ref<T>");
    if constexpr (IsSharedPtr<T>::value) {
        return TypeOf<typename IsSharedPtr<T>::Element>();
    } else if constexpr (ComposedType<T>) {
        return T::ComposeType();
    } else {
        static_assert(!IsRefusedScalar<T>,
                      "use the fixed-width integer types and char16_t: this type's wire form is ambiguous");
        return RequireRegistered(typeid(T));
    }
}

}  // namespace detail

template <class T>
const TypeInfo& TypeOf() {
    using U = std::remove_cvref_t<T>;
    if constexpr (!std::is_same_v<T, U>) {
        return TypeOf<U>();
    } else {
        // Filled on the first success; a failed resolution is tried again at the next call.
        static const TypeInfo* const cached = &detail::Resolve<U>();
        return *cached;
    }
}

}  // namespace Net::Reflection
