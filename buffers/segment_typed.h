#pragma once
// The segment's forms chosen by run-time type: values, arrays, lists and collections over Net::Value, TypeInfo and
// type codes (declared, with their contracts, in segment_core.h). They need the reflection layer, which the scalar
// codec does not include: a caller of these forms, or of the array and list readers that make the framework's
// handles, includes this header. The templates are defined here, the other forms in segment_typed.cpp.

#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "buffers/segment_core.h"
#include "runtime/reflection/collections.h"
#include "runtime/reflection/type_info.h"
#include "runtime/reflection/type_of.h"
#include "runtime/reflection/value.h"

namespace Net::System {

// The item types whose arrays the type-code readers make (ReadArray<T>): the array items without TimeSpan and
// DateTimeOffset, whose type code is Object.
template <class T>
concept TypeCodeArrayItem =
    SequenceArrayItem<T> && !std::is_same_v<T, ::Net::TimeSpan> && !std::is_same_v<T, ::Net::DateTimeOffset>;

namespace SegmentError {
// The framework's own errors of the run-time-typed forms (the plain Net::Exception):
//   "错误!基类不能序列化这个类:{0}" with the value's text, for a value or array that has no form;
//   "错误!" for a type code that has no array form;
//   "不是基础类型! 请联系作者解决!" for a collection whose element kind has no form.
[[noreturn, gnu::cold]] void CannotSerialize(const std::string& valueText);
[[noreturn, gnu::cold]] void NotPrimitive();
[[noreturn, gnu::cold]] void NotBaseType();
}  // namespace SegmentError

// ---- the type-parameterised forms -----------------------------------------------------------------------------

template <class T>
void SegmentCore::WriteValue(const T& value) {
    if constexpr (std::is_same_v<T, ::Net::Value>) {
        WriteValue(static_cast<const ::Net::Value&>(value));
    } else if constexpr (WireEnum<T>) {
        Write(EnumHash(value));
    } else if constexpr (SegmentScalar<T>) {
        Write(value);
    } else if constexpr (std::is_same_v<T, ::Net::String>) {
        if (value.IsNull()) SegmentError::CannotSerialize(std::string());
        Write(value.view());
    } else if constexpr (std::is_same_v<T, std::string_view>) {
        Write(value);
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        if (value == nullptr) SegmentError::CannotSerialize(std::string());
        Write(std::string_view(value));
    } else {
        WriteValue(::Net::Value::From(value));
    }
}

template <class T>
T SegmentCore::ReadValue() {
    if constexpr (WireEnum<T>) {
        return static_cast<T>(ReadAs<std::underlying_type_t<T>>());
    } else if constexpr (std::is_same_v<T, std::string> || TypeCodeArrayItem<T>) {
        return T(ReadAs<SequenceKindOf<T>>());
    } else {
        return ReadValue(Reflection::TypeOf<T>()).template To<T>();
    }
}

template <class T>
void SegmentCore::WriteArray(const ::Net::Array<T>& array) {
    if (array.IsNull()) SegmentError::CannotSerialize(std::string());
    if constexpr (SequenceArrayItem<T>) {
        Write(array);
    } else if constexpr (WireEnum<T>) {
        // An array of an enumeration is an array of its underlying integers.
        using U = std::underlying_type_t<T>;
        const std::span<const T> items = std::as_const(*array).Span();
        if constexpr (sizeof(U) == 1) {
            Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(items.data()), items.size()),
                  true);
        } else {
            WriteCount(items.size());
            for (const T& x : items)
                Write(static_cast<U>(x));
        }
    } else {
        WriteArray(::Net::Value::From(array));
    }
}

template <class T>
::Net::Array<T> SegmentCore::ReadArray() {
    if constexpr (WireEnum<T>) {
        return ReadArrayOf<std::underlying_type_t<T>, T>();
    } else if constexpr (TypeCodeArrayItem<T>) {
        return ReadArrayOf<SequenceKindOf<T>, T>();
    } else {
        SegmentError::NotPrimitive();
    }
}

template <class T>
::Net::List<T> SegmentCore::ReadList() {
    const ::Net::Array<T> array = ReadArray<T>();
    const std::span<const T> items = std::as_const(*array).Span();
    return ::Net::List<T>(std::make_shared<::Net::ListObject<T>>(std::vector<T>(items.begin(), items.end())));
}

}  // namespace Net::System

// The arrays and lists of the scalar kinds (their handles, their objects and the composition of their records) are
// instantiated once, in segment_typed.cpp, which makes every one of them, rather than again in each file that
// includes this header: all seventeen kinds of both add about ten seconds to a file's sanitizer build.
#define TARNWELL_SEGMENT_EXTERN_SEQUENCES(Name, Type, Min)                                      \
    extern template class ::Net::Handle<::Net::ArrayObject<::Net::System::SequenceItem<Type>>>; \
    extern template class ::Net::ArrayObject<::Net::System::SequenceItem<Type>>;                \
    extern template class ::Net::Array<::Net::System::SequenceItem<Type>>;                      \
    extern template class ::Net::Handle<::Net::ListObject<::Net::System::SequenceItem<Type>>>;  \
    extern template class ::Net::ListObject<::Net::System::SequenceItem<Type>>;                 \
    extern template class ::Net::List<::Net::System::SequenceItem<Type>>;
TARNWELL_SEGMENT_KINDS(TARNWELL_SEGMENT_EXTERN_SEQUENCES)
#undef TARNWELL_SEGMENT_EXTERN_SEQUENCES
