#pragma once
// The typed parameter readers shared by RPCModel and FuncData: each reads pars[parsIndex] and then moves
// parsIndex on by one. A read past the last parameter (IndexOutOfRangeException), on a null array
// (NullReferenceException) or of the wrong type (InvalidCastException; NullReferenceException for a null element
// read as a value type) leaves parsIndex where it was.

#include <cstdint>
#include <type_traits>

#include "runtime/reflection/reflection.h"

namespace Net::Share {

template <class Derived>
class ParameterCursor {
public:
    // The element unboxed or cast to T: exact for value types; a null element stays null for references, text and
    // collection handles.
    template <class T>
    T To() {
        Derived& self = static_cast<Derived&>(*this);
        T out = self.pars[self.parsIndex].template To<T>();
        ++self.parsIndex;
        return out;
    }

    // The element when it is a T, else null; never fails on the element's type. T is a reference (Net::Ref<C>),
    // Net::String, a collection handle or Net::Value.
    template <class T>
    T As() {
        Derived& self = static_cast<Derived&>(*this);
        const Value& v = self.pars[self.parsIndex];
        T out = AsType<T>(v);
        ++self.parsIndex;
        return out;
    }

    uint8_t AsByte() { return To<uint8_t>(); }
    int8_t AsSbyte() { return To<int8_t>(); }
    bool AsBoolen() { return To<bool>(); }
    int16_t AsShort() { return To<int16_t>(); }
    uint16_t AsUshort() { return To<uint16_t>(); }
    char16_t AsChar() { return To<char16_t>(); }
    int32_t AsInt() { return To<int32_t>(); }
    uint32_t AsUint() { return To<uint32_t>(); }
    float AsFloat() { return To<float>(); }
    int64_t AsLong() { return To<int64_t>(); }
    uint64_t AsUlong() { return To<uint64_t>(); }
    double AsDouble() { return To<double>(); }
    String AsString() { return As<String>(); }
    // The element itself, unconverted.
    Value Obj() { return As<Value>(); }

private:
    template <class T>
    static T AsType(const Value& v) {
        if constexpr (std::is_same_v<T, Value>) {
            return v;
        } else if constexpr (std::is_same_v<T, String>) {
            const std::string* text = v.TryGet<std::string>();
            return text != nullptr ? String(*text) : String();
        } else if constexpr (Reflection::detail::ObjectHandle<T>) {
            return v.As<typename Reflection::detail::IsSharedPtr<T>::Element>();
        } else {
            static_assert(Reflection::detail::WrappingHandle<T>, "As<T> reads references, text and collections");
            return T::FromObject(v.ObjectRef());
        }
    }
};

}  // namespace Net::Share
