#pragma once
// Net::Value: the runtime's "object". It is null, a value of a built-in scalar type held inline, a boxed copy of a
// string or struct, or a reference to a Net::Object, and it keeps the run-time type: a derived instance boxed
// through a base handle reports the derived type.
//
//   Net::Value a = 5;                       // System.Int32
//   Net::Value b = Net::Value::From(1.0f);  // System.Single
//   Net::Value c = "text";                  // System.String; a null Net::String gives a null Value
//   Net::Value d = player;                  // Net::Ref<Player>: the record of the object's own class
//   int32_t n = a.To<int32_t>();            // exact: a.To<int64_t>() is invalid-cast
//
// Copies share the box. Unboxing is exact, except that an enumeration and its underlying
// integer convert both ways. Unboxing null into a value type is null-reference; into a reference, a string or a
// collection handle it gives null.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "containers/exception.h"
#include "runtime/reflection/builtin_types.h"
#include "runtime/reflection/object.h"
#include "runtime/reflection/type_info.h"
#include "runtime/reflection/type_of.h"

namespace Net {

namespace Reflection::detail {

template <class T>
concept ScalarValue = std::is_same_v<T, bool> || std::is_same_v<T, char16_t> || std::is_same_v<T, int8_t> ||
    std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> || std::is_same_v<T, uint16_t> ||
    std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, int64_t> ||
    std::is_same_v<T, uint64_t> || std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_enum_v<T> ||
    std::is_same_v<T, Decimal> || std::is_same_v<T, DateTime> || std::is_same_v<T, TimeSpan> ||
    std::is_same_v<T, DateTimeOffset> || std::is_same_v<T, DBNull>;

template <class T>
concept TextValue = std::is_same_v<T, String> || std::is_same_v<T, std::string> ||
    std::is_same_v<T, std::string_view> || std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

template <class T>
concept ObjectHandle = IsSharedPtr<T>::value &&(std::is_base_of_v<Object, typename IsSharedPtr<T>::Element> ||
                                                std::is_polymorphic_v<typename IsSharedPtr<T>::Element>);

// Collection and other handles that wrap a Net::Object: `ToObject()` gives the object (null for a null handle),
// `FromObject(obj)` rebuilds the handle, null when obj is not of its kind.
template <class T>
concept WrappingHandle = requires(const T& t, const Ref<Object>& o) {
    { t.ToObject() } -> std::convertible_to<Ref<Object>>;
    { T::FromObject(o) } -> std::same_as<T>;
};

bool EnumCompatible(const TypeInfo& held, const TypeInfo& wanted);
[[noreturn]] void ThrowInvalidCast(const TypeInfo* held, const TypeInfo& wanted);
[[noreturn]] void ThrowInvalidCast(const TypeInfo* held, const char* wanted);
[[noreturn]] void ThrowNullUnbox(const TypeInfo& wanted);

}  // namespace Reflection::detail

// Base of the heap boxes that hold strings and structs inside a Value.
class BoxBase : public Object {
public:
    virtual void* ValueAddress() = 0;
};

template <class T>
class Boxed final : public BoxBase {
public:
    template <class... A>
    explicit Boxed(A&&... args) : value(std::forward<A>(args)...) {}

    T value;

    const Reflection::TypeInfo& GetType() const override { return Reflection::TypeOf<T>(); }
    void* ValueAddress() override { return &value; }
    bool Equals(const Object& other) const override;
    int32_t GetHashCode() const override;
    std::string ToString() const override;
};

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    // Boxes any supported value; see From.
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value>) Value(T&& v) : Value(From(std::forward<T>(v))) {}

    template <class T>
    static Value From(T&& v);
    // A reference with the object's own run-time type; null for a null handle.
    static Value FromObject(Ref<Object> obj);
    // A scalar of a built-in or enumeration record from its bytes (at most 16, the record's size); any other record:
    // argument error.
    static Value FromScalar(const Reflection::TypeInfo& type, const void* bytes, size_t size);

    // The run-time type; nullptr when null.
    const Reflection::TypeInfo* Type() const { return type_; }
    bool IsNull() const { return type_ == nullptr; }
    explicit operator bool() const { return type_ != nullptr; }

    template <class T>
    T To() const;
    // Exact unboxing without throwing: nullptr on a mismatch or null.
    template <class T>
    const T* TryGet() const;
    // A reference of the object's class or a base: null on a mismatch or null.
    template <class T>
    Ref<T> As() const {
        return std::dynamic_pointer_cast<T>(ref_);
    }

    // The held value's address: the scalar, the boxed string or struct, or the Net::Object; nullptr when null.
    // Member functions of the registry take this as `self`.
    void* Data();
    const void* Data() const;
    // The box or the referenced object; null for inline scalars and for null.
    const Ref<Object>& ObjectRef() const { return ref_; }
    Object* GetObject() const { return ref_.get(); }
    bool IsBoxed() const { return storage_ == Storage::Box; }
    bool IsReference() const { return storage_ == Storage::Object; }

    // The value's text form; "" for null.
    std::string ToString() const;
    // The runtime's Equals: null equals null; values of different types are unequal; floating-point NaN equals
    // NaN; references compare by Object::Equals (identity unless overridden).
    bool Equals(const Value& other) const { return Equals(*this, other); }
    static bool Equals(const Value& a, const Value& b);
    int32_t GetHashCode() const;

    friend bool operator==(const Value& a, const Value& b) { return Equals(a, b); }

private:
    enum class Storage : uint8_t { Null, Scalar, Box, Object };

    template <class T>
    T ScalarAs() const {
        T out;
        std::memcpy(&out, scalar_, sizeof(T));
        return out;
    }

    const Reflection::TypeInfo* type_ = nullptr;
    alignas(8) unsigned char scalar_[16] = {};
    Storage storage_ = Storage::Null;
    Ref<Object> ref_;
};

template <class T>
Value Value::From(T&& v) {
    using U = std::remove_cvref_t<T>;
    using namespace Reflection::detail;
    if constexpr (std::is_same_v<U, Value>) {
        return v;
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        return Value();
    } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_extent_t<U>, char>) {
        return From(std::string_view(v));
    } else if constexpr (ScalarValue<U>) {
        static_assert(std::is_trivially_copyable_v<U> && sizeof(U) <= 16);
        Value out;
        out.type_ = &Reflection::TypeOf<U>();
        out.storage_ = Storage::Scalar;
        std::memcpy(out.scalar_, &v, sizeof(U));
        return out;
    } else if constexpr (TextValue<U>) {
        Value out;
        if constexpr (std::is_same_v<U, String>) {
            if (v.IsNull()) return out;
            out.ref_ = std::make_shared<Boxed<std::string>>(v.str());
        } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
            if (v == nullptr) return out;
            out.ref_ = std::make_shared<Boxed<std::string>>(v);
        } else {
            out.ref_ = std::make_shared<Boxed<std::string>>(std::forward<T>(v));
        }
        out.type_ = &Reflection::TypeOf<std::string>();
        out.storage_ = Storage::Box;
        return out;
    } else if constexpr (ObjectHandle<U>) {
        if (!v) return Value();
        return FromObject(std::static_pointer_cast<Object>(std::dynamic_pointer_cast<Object>(v)));
    } else if constexpr (WrappingHandle<U>) {
        return FromObject(v.ToObject());
    } else {
        static_assert(std::is_class_v<U> && !std::is_base_of_v<Object, U>,
                      "box class instances through Net::Ref<T>; pointers are not values");
        Value out;
        out.type_ = &Reflection::TypeOf<U>();
        out.ref_ = std::make_shared<Boxed<U>>(std::forward<T>(v));
        out.storage_ = Storage::Box;
        return out;
    }
}

template <class T>
T Value::To() const {
    using U = std::remove_cvref_t<T>;
    using namespace Reflection::detail;
    if constexpr (std::is_same_v<U, Value>) {
        return *this;
    } else if constexpr (ScalarValue<U>) {
        const Reflection::TypeInfo& wanted = Reflection::TypeOf<U>();
        if (type_ == nullptr) ThrowNullUnbox(wanted);
        if (type_ != &wanted && !EnumCompatible(*type_, wanted)) ThrowInvalidCast(type_, wanted);
        return ScalarAs<U>();
    } else if constexpr (std::is_same_v<U, String> || std::is_same_v<U, std::string>) {
        const Reflection::TypeInfo& wanted = Reflection::TypeOf<std::string>();
        if (type_ == nullptr) {
            if constexpr (std::is_same_v<U, String>) {
                return String();
            } else {
                ThrowNullUnbox(wanted);
            }
        }
        if (type_ != &wanted) ThrowInvalidCast(type_, wanted);
        return U(static_cast<const Boxed<std::string>&>(*ref_).value);
    } else if constexpr (ObjectHandle<U>) {
        using C = typename IsSharedPtr<U>::Element;
        if (!ref_) {
            if (type_ != nullptr) ThrowInvalidCast(type_, typeid(C).name());
            return nullptr;
        }
        auto p = std::dynamic_pointer_cast<C>(ref_);
        if (!p) ThrowInvalidCast(type_, typeid(C).name());
        return p;
    } else if constexpr (WrappingHandle<U>) {
        if (type_ == nullptr) return U();
        U handle = U::FromObject(ref_);
        if (!handle.ToObject()) ThrowInvalidCast(type_, Reflection::TypeOf<U>());
        return handle;
    } else {
        static_assert(std::is_class_v<U> && !std::is_base_of_v<Object, U>,
                      "unbox class instances as Net::Ref<T>; pointers are not values");
        const Reflection::TypeInfo& wanted = Reflection::TypeOf<U>();
        if (type_ == nullptr) ThrowNullUnbox(wanted);
        if (type_ != &wanted || storage_ != Storage::Box) ThrowInvalidCast(type_, wanted);
        return static_cast<const Boxed<U>&>(*ref_).value;
    }
}

template <class T>
const T* Value::TryGet() const {
    using U = std::remove_cvref_t<T>;
    using namespace Reflection::detail;
    if (type_ == nullptr) return nullptr;
    if constexpr (ScalarValue<U>) {
        const Reflection::TypeInfo& wanted = Reflection::TypeOf<U>();
        if (type_ != &wanted && !EnumCompatible(*type_, wanted)) return nullptr;
        return reinterpret_cast<const U*>(scalar_);
    } else if constexpr (std::is_same_v<U, std::string>) {
        if (type_ != &Reflection::TypeOf<std::string>()) return nullptr;
        return &static_cast<const Boxed<std::string>&>(*ref_).value;
    } else {
        static_assert(std::is_class_v<U> && !std::is_base_of_v<Object, U> && !IsSharedPtr<U>::value,
                      "TryGet reads scalars, text and structs; use As<T>() for references");
        if (type_ != &Reflection::TypeOf<U>() || storage_ != Storage::Box) return nullptr;
        return &static_cast<const Boxed<U>&>(*ref_).value;
    }
}

namespace Reflection::detail {

// Equality of two values of one C++ type by the runtime's rules: floating point NaN equals NaN and +0 equals -0;
// a type with an `Equals(const T&)` member uses it (it may be stricter than a tolerant operator==), else its
// operator==; a struct with neither compares its registered members. Hashes follow the same order with
// `GetHashCode()`.
bool MemberwiseEquals(const TypeInfo& type, const void* a, const void* b);
int32_t MemberwiseHash(const TypeInfo& type, const void* a);
std::string DefaultText(const TypeInfo& type);

template <class T>
bool ValueEquals(const T& a, const T& b) {
    if constexpr (std::is_floating_point_v<T>) {
        return a == b || (a != a && b != b);
    } else if constexpr (requires {
                             { a.Equals(b) } -> std::convertible_to<bool>;
                         }) {
        return static_cast<bool>(a.Equals(b));
    } else if constexpr (requires { a == b; }) {
        return static_cast<bool>(a == b);
    } else {
        return MemberwiseEquals(TypeOf<T>(), &a, &b);
    }
}

template <class T>
int32_t ValueHash(const T& a) {
    if constexpr (std::is_floating_point_v<T>) {
        if (a == 0) return 0;  // +0 and -0 are equal
        if (a != a) return 0x7FC00000;
        if constexpr (sizeof(T) == 4) {
            int32_t bits;
            std::memcpy(&bits, &a, 4);
            return bits;
        } else {
            int64_t bits;
            std::memcpy(&bits, &a, 8);
            return static_cast<int32_t>(bits) ^ static_cast<int32_t>(bits >> 32);
        }
    } else if constexpr (std::is_enum_v<T>) {
        return ValueHash(static_cast<std::underlying_type_t<T>>(a));
    } else if constexpr (requires {
                             { a.GetHashCode() } -> std::convertible_to<int32_t>;
                         }) {
        return static_cast<int32_t>(a.GetHashCode());
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (sizeof(T) <= 4) {
            return static_cast<int32_t>(a);
        } else {
            return static_cast<int32_t>(a) ^ static_cast<int32_t>(static_cast<uint64_t>(a) >> 32);
        }
    } else if constexpr (requires { std::hash<T>()(a); }) {
        const size_t h = std::hash<T>()(a);
        return static_cast<int32_t>(h ^ (h >> 32));
    } else {
        return MemberwiseHash(TypeOf<T>(), &a);
    }
}

template <class T>
std::string ValueText(const T& v) {
    if constexpr (requires {
                      { v.ToString() } -> std::convertible_to<std::string>;
                  }) {
        return v.ToString();
    } else {
        return DefaultText(TypeOf<T>());
    }
}

}  // namespace Reflection::detail

template <class T>
bool Boxed<T>::Equals(const Object& other) const {
    auto* o = dynamic_cast<const Boxed<T>*>(&other);
    return o != nullptr && Reflection::detail::ValueEquals(value, o->value);
}

template <class T>
int32_t Boxed<T>::GetHashCode() const {
    return Reflection::detail::ValueHash(value);
}

template <class T>
std::string Boxed<T>::ToString() const {
    if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else {
        return Reflection::detail::ValueText(value);
    }
}

}  // namespace Net
