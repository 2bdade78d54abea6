#pragma once
// The binders of the eighteen built-in types, each as T, T[] and List<T> (ids: T, T + 20, T + 40).
//
//   id  type            T binder                   wire form of T (the segment's encoding)
//    1  byte            SystemByteBind             one raw byte
//    2  sbyte           SystemSByteBind            one raw byte
//    3  bool            SystemBooleanBind          one byte, 1 or 0
//    4  short           SystemInt16Bind            varint16
//    5  ushort          SystemUInt16Bind           varint16
//    6  char            SystemCharBind             varint16
//    7  int             SystemInt32Bind            varint32 of the bit pattern
//    8  uint            SystemUInt32Bind           varint32
//    9  float           SystemSingleBind           varint32 of the bit pattern
//   10  long            SystemInt64Bind            varint64 of the bit pattern
//   11  ulong           SystemUInt64Bind           varint64
//   12  double          SystemDoubleBind           varint64 of the bit pattern
//   13  string          SystemStringBind           varint32 byte count and UTF-8 bytes; null is written as ""
//   14  decimal         SystemDecimalBind          16 bytes
//   15  DateTime        SystemDateTimeBind         varint64 of the ticks
//   16  TimeSpan        SystemTimeSpanBind         varint64 of the ticks
//   17  (not assigned)
//   18  DateTimeOffset  SystemDateTimeOffsetBind   varint64 of the clock ticks
//   19  DBNull          SystemDBNullBind           nothing; reads null
//
// Arrays (System<Name>ArrayBind) are the segment's array form: varint32 count, then the items (bytes as one block).
// Lists (SystemCollectionsGenericListSystem<Name>Bind) are its collection form, the same bytes. Neither has a null
// marker: a null array or list fails before anything is written. The DBNull array and list binders (39, 59) write
// nothing and read null.

#include <cstdint>

#include "buffers/segment_typed.h"
#include "serialization/binding/binder.h"

namespace Binding {

namespace detail {

// One value of a built-in kind, as the segment writes it.
template <class T>
struct ScalarImpl {
    using Type = T;
    using Kind = Net::System::SequenceKindOf<T>;
    static void WriteS(const T& value, ISegment& stream) { stream.Write(value); }
    static T ReadS(ISegment& stream) { return T(stream.ReadAs<Kind>()); }
};

template <class T>
struct ScalarArrayImpl {
    using Type = Net::Array<T>;
    using Kind = Net::System::SequenceKindOf<T>;
    static void WriteS(const Type& value, ISegment& stream) { stream.Write(value); }
    static Type ReadS(ISegment& stream) { return stream.ReadArrayOf<Kind, T>(); }
};

template <class T>
struct ScalarListImpl {
    using Type = Net::List<T>;
    using Kind = Net::System::SequenceKindOf<T>;
    static void WriteS(const Type& value, ISegment& stream) { stream.Write(value); }
    static Type ReadS(ISegment& stream) { return stream.ReadListOf<Kind, T>(); }
};

// The null marker and its array and list: nothing on the wire, whatever the value.
template <class T>
struct NothingImpl {
    using Type = T;
    static void WriteS(const T&, ISegment&) {}
    static T ReadS(ISegment&) { return T(); }
};

template <class T, uint16_t Id>
class NothingBinder : public Binder<NothingImpl<T>, Id> {
public:
    // Accepts any value, null included, and writes nothing.
    void WriteValue(const Net::Value&, ISegment&) const override {}
    // The null value.
    Net::Value ReadValue(ISegment&) const override { return Net::Value(); }
};

}  // namespace detail

#define TARNWELL_PRIMITIVE_BINDERS(Name, Type, Id)                                                  \
    class System##Name##Bind final : public Binder<detail::ScalarImpl<Type>, Id> {};                \
    class System##Name##ArrayBind final : public Binder<detail::ScalarArrayImpl<Type>, Id + 20> {}; \
    class SystemCollectionsGenericListSystem##Name##Bind final                                      \
        : public Binder<detail::ScalarListImpl<Type>, Id + 40> {};

TARNWELL_PRIMITIVE_BINDERS(Byte, uint8_t, 1)
TARNWELL_PRIMITIVE_BINDERS(SByte, int8_t, 2)
TARNWELL_PRIMITIVE_BINDERS(Boolean, bool, 3)
TARNWELL_PRIMITIVE_BINDERS(Int16, int16_t, 4)
TARNWELL_PRIMITIVE_BINDERS(UInt16, uint16_t, 5)
TARNWELL_PRIMITIVE_BINDERS(Char, char16_t, 6)
TARNWELL_PRIMITIVE_BINDERS(Int32, int32_t, 7)
TARNWELL_PRIMITIVE_BINDERS(UInt32, uint32_t, 8)
TARNWELL_PRIMITIVE_BINDERS(Single, float, 9)
TARNWELL_PRIMITIVE_BINDERS(Int64, int64_t, 10)
TARNWELL_PRIMITIVE_BINDERS(UInt64, uint64_t, 11)
TARNWELL_PRIMITIVE_BINDERS(Double, double, 12)
TARNWELL_PRIMITIVE_BINDERS(String, Net::String, 13)
TARNWELL_PRIMITIVE_BINDERS(Decimal, Net::Decimal, 14)
TARNWELL_PRIMITIVE_BINDERS(DateTime, Net::DateTime, 15)
TARNWELL_PRIMITIVE_BINDERS(TimeSpan, Net::TimeSpan, 16)
TARNWELL_PRIMITIVE_BINDERS(DateTimeOffset, Net::DateTimeOffset, 18)

#undef TARNWELL_PRIMITIVE_BINDERS

class SystemDBNullBind final : public detail::NothingBinder<Net::DBNull, 19> {};
class SystemDBNullArrayBind final : public detail::NothingBinder<Net::Array<Net::DBNull>, 39> {};
class SystemCollectionsGenericListSystemDBNullBind final : public detail::NothingBinder<Net::List<Net::DBNull>, 59> {};

}  // namespace Binding
