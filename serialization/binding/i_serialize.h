#pragma once
// The binder contract. A binder writes one data type to a segment and reads it back without reflection; it holds no
// state, so every instance is interchangeable and any thread may use any instance. A binder writes no id of its
// own: the caller writes the id where its format needs one.
//
//   ISerialize      HashCode (the binder's fixed type id), WriteValue / ReadValue over boxed values
//   ISerializeT<T>  the typed Write / Read of data type T
//   IBindingType    a registry of binders: which binder class serves which data type, applied in ascending
//                   SortingOrder
//
// Every binder class also carries static WriteS / ReadS (and, for record types, ReadInto) and a constant kId, so
// that binders calling binders, and callers that know the type, make direct calls that the compiler inlines.

#include <cstdint>
#include <utility>
#include <vector>

#include "buffers/segment.h"
#include "runtime/reflection/reflection.h"

namespace Net::Serialize {

class ISerialize : public Object {
public:
    // The binder's fixed type id, the same on every instance and on both ends.
    virtual uint16_t HashCode() const = 0;
    // Writes a boxed value of the binder's type at the stream's position. A value of another type (or null, for a
    // type that cannot be null) fails before anything is written.
    virtual void WriteValue(const Value& value, System::ISegment& stream) const = 0;
    // Reads one value from the stream's position, boxed.
    virtual Value ReadValue(System::ISegment& stream) const = 0;
};

// ISerialize<T>: a class template cannot share the name of a class.
template <class T>
class ISerializeT : public ISerialize {
public:
    using DataType = T;
    virtual void Write(const T& value, System::ISegment& stream) const = 0;
    virtual T Read(System::ISegment& stream) const = 0;
};

class IBindingType {
public:
    using Entry = std::pair<const Reflection::TypeInfo*, const Reflection::TypeInfo*>;

    virtual ~IBindingType() = default;
    // Registries are applied in ascending order of this number.
    virtual int32_t SortingOrder() const = 0;
    // (data type, binder type) pairs in the order they are registered; the binder type is a registered factory
    // class implementing ISerializeT of the data type.
    virtual const std::vector<Entry>& BindTypes() const = 0;
};

}  // namespace Net::Serialize
