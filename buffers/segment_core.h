#pragma once
// SegmentCore: the fields, the cursor and the byte encoding shared by Segment (the pooled heap segment) and
// ArraySegment (its value-type twin).
//
// Encoding (no tags, no alignment, no byte-order marks; the reader must know what comes next):
//   varint16/32/64   unsigned LEB128 of the value's bit pattern, shortest form, no zig-zag: a negative int16 takes
//                    3 bytes, a negative int32 5 and a negative int64 10. Only Write(uint16_t/uint32_t/uint64_t) and
//                    ReadUInt16/32/64 produce and consume it; every other form goes through them.
//   byte, sbyte      one raw byte; bool is 1 or 0 and reads true only for the byte 1
//   int16, uint16, char16_t               varint16 (read through ReadUInt32: up to 5 bytes, low 16 bits kept)
//   int32, uint32, float (bit pattern)    varint32
//   int64, uint64, double (bit pattern)   varint64
//   WriteFixed(uint16_t/uint32_t/uint64_t) 2, 4 or 8 bytes little-endian
//   DateTime         varint64 of the ticks (the kind is not written; read back as Unspecified)
//   TimeSpan         varint64 of the signed ticks
//   DateTimeOffset   varint64 of the clock ticks (read back with offset 0)
//   Decimal          16 bytes: flags, hi, lo, mid, each 4 bytes little-endian
//   enumeration      varint32 of EnumHash(value)
//   string           00 for an empty (or null) string, else varint32 of the UTF-8 byte count and the bytes;
//                    ill-formed UTF-8 is written, and read, with U+FFFD in its place
//   byte array       varint32 of the length (when recorded), then the bytes
//
// Bounds. Position is an absolute index into Buffer. Every access is checked against the end of Buffer (never
// against Offset + Count: callers bound their read loops themselves). Errors:
//   NullReferenceException      the segment has no buffer (closed), or a null array was given
//   IndexOutOfRangeException    a byte, varint, fixed-width value or raw block past the end of Buffer, or an array
//                               count larger than the bytes left
//   ArgumentException           an array copy that does not fit, a bad source range, a negative count
//   FormatException             a malformed varint (bit 0x80 on the 5th byte of a 32-bit or 10th of a 64-bit one)
//   ArgumentOutOfRangeException a DateTime tick count outside 0 .. DateTime::MaxTicks
// Where Position stands after an error: a one-byte write (each byte of a varint write, the 00 of an empty string)
// has moved Position past the failing byte, and the bytes before it stay written; a failed read leaves Position where
// it was, except a malformed varint (Position past the bytes examined) and the count that an array or string read
// consumed before failing; raw blocks and array copies are checked whole, before anything is written.

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "buffers/bytes.h"
#include "buffers/enum_hash.h"
#include "buffers/varint.h"
#include "runtime/values/builtin_types.h"

// Named here, defined by the reflection layer, which this header does not include: the framework's array and list
// handles that the sequence readers return (runtime/reflection/collections.h), and the value of any type, the type
// records and the type codes that the run-time-typed forms take (runtime/reflection/value.h, type_info.h). Code that
// holds such a handle has included its definition; the run-time-typed forms are defined in segment_typed.h.
namespace Net {
template <class T>
class Array;
template <class T>
class List;
class Value;
namespace Reflection {
struct TypeInfo;
enum class TypeCode : std::uint8_t;
}  // namespace Reflection
}  // namespace Net

namespace Net::System {

// The scalar element kinds, X(Name, Type, MinSize), in the order of the collection families: Name is the kind's
// reader (Read##Name), MinSize the fewest bytes one element takes on the wire (what bounds a count before
// allocating). TARNWELL_SEGMENT_ARRAY_KINDS are the kinds that have an array reader of the sequence family (the two
// byte kinds have theirs among the byte-array forms). The tables make no member names: SegmentKind<Type> below and
// the run-time-typed forms dispatch by them, while every reader of SegmentCore is written out by its name.
#define TARNWELL_SEGMENT_KINDS(X) \
    X(Byte, std::uint8_t, 1)      \
    X(SByte, std::int8_t, 1)      \
    TARNWELL_SEGMENT_ARRAY_KINDS(X)

#define TARNWELL_SEGMENT_ARRAY_KINDS(X)         \
    X(Boolean, bool, 1)                         \
    X(Int16, std::int16_t, 1)                   \
    X(UInt16, std::uint16_t, 1)                 \
    X(Char, char16_t, 1)                        \
    X(Int32, std::int32_t, 1)                   \
    X(UInt32, std::uint32_t, 1)                 \
    X(Single, float, 1)                         \
    X(Int64, std::int64_t, 1)                   \
    X(UInt64, std::uint64_t, 1)                 \
    X(Double, double, 1)                        \
    X(DateTime, ::Net::DateTime, 1)             \
    X(TimeSpan, ::Net::TimeSpan, 1)             \
    X(DateTimeOffset, ::Net::DateTimeOffset, 1) \
    X(Decimal, ::Net::Decimal, 16)              \
    X(String, std::string, 1)

// The item type that arrays and lists of kind K hold: the kind itself, and Net::String for text (whose kind is
// std::string).
template <class K>
using SequenceItem = std::conditional_t<std::is_same_v<K, std::string>, ::Net::String, K>;
// The kind of an item type: the inverse of SequenceItem.
template <class T>
using SequenceKindOf = std::conditional_t<std::is_same_v<T, ::Net::String>, std::string, T>;

// An item type of Net::Array that the array form writes (Write(const Net::Array<T>&)): every scalar kind, with text
// as Net::String.
template <class T>
concept SequenceArrayItem = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t> ||
    std::is_same_v<T, bool> || std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t> ||
    std::is_same_v<T, float> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
    std::is_same_v<T, double> || std::is_same_v<T, ::Net::DateTime> || std::is_same_v<T, ::Net::TimeSpan> ||
    std::is_same_v<T, ::Net::DateTimeOffset> || std::is_same_v<T, ::Net::Decimal> || std::is_same_v<T, ::Net::String>;

// An element that the collection writer takes: a scalar kind, text (std::string, std::string_view, Net::String), or an
// enumeration (written as its 32-bit hash).
template <class V>
concept SequenceElement =
    SequenceArrayItem<V> || std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view> || WireEnum<V>;

// What Write(collection) takes: anything that reports its element count (a sized range, or a Count() member as the
// framework's containers have) and enumerates sequence elements.
template <class C>
concept SequenceRange = std::ranges::input_range<const C> && SequenceElement<std::ranges::range_value_t<const C>> &&
    (std::ranges::sized_range<const C> || requires(const C& c) {
        { c.Count() } -> std::integral;
    });

// The cold error paths of the segment, out of line.
namespace SegmentError {
[[noreturn, gnu::cold]] void Closed();
[[noreturn, gnu::cold]] void NullArray(const char* paramName);
[[noreturn, gnu::cold]] void Index();
[[noreturn, gnu::cold]] void Argument(const char* message, const char* paramName);
[[noreturn, gnu::cold]] void NegativeCount();
[[noreturn, gnu::cold]] void MalformedVarint(int maxBytes);
[[noreturn, gnu::cold]] void TicksOutOfRange();
// A collection larger than a count prefix can say (2^31 - 1 items): ArgumentException.
[[noreturn, gnu::cold]] void TooManyItems();
}  // namespace SegmentError

class SegmentCore {
public:
    Bytes Buffer;                     // the backing storage; null after Close
    std::int32_t Offset = 0;          // where the data starts in Buffer; 0 for every pooled segment
    std::int32_t Count = 0;           // the amount of data, from Offset
    std::int32_t Position = 0;        // the cursor, an absolute index into Buffer
    std::int32_t Length = 0;          // Buffer's length when the segment was made; never changed afterwards
    bool IsDespose = false;           // lies in the pool, or may never enter it
    bool IsRecovery = false;          // may go back to the pool
    std::int32_t ReferenceCount = 0;  // takes from the pool since the pool's last idle check

    // ---- cursor -------------------------------------------------------------------------------------------------

    // The byte at an absolute index of Buffer, bounds-checked.
    std::uint8_t& operator[](std::int32_t index) {
        if (!Buffer) SegmentError::Closed();
        return Buffer[index];
    }
    std::uint8_t operator[](std::int32_t index) const {
        if (!Buffer) SegmentError::Closed();
        return Buffer[index];
    }

    // Offset = Count = Position = 0; Length, the flags and ReferenceCount stay.
    void Init() noexcept { Offset = Count = Position = 0; }
    void SetPosition(std::int32_t position) noexcept { Position = position; }
    // Clamps Position to `length`, then sets Count.
    void SetLength(std::int32_t length) noexcept {
        if (Position > length) Position = length;
        Count = length;
    }
    void SetPositionLength(std::int32_t length) noexcept { Count = Position = length; }
    // Raises Count to cover what was written (Count = max(Count, Position - Offset)); then, with resetPos, moves
    // Position back to Offset.
    void Flush(bool resetPos = true) noexcept {
        const std::int64_t written = std::int64_t(Position) - Offset;
        if (written > Count) Count = std::int32_t(written);
        if (resetPos) Position = Offset;
    }
    // Drops the storage: the segment can never enter the pool again and every later access fails.
    void Close() noexcept {
        IsDespose = true;
        IsRecovery = false;
        Buffer = nullptr;
    }
    // "byte[{length of Buffer}] index:{Offset} count:{Count} size:{Count - Offset}"
    std::string ToString() const;

    // A new array with the `count` bytes at Position; Position += count. ArgumentException for a negative count or a
    // range past the end of Buffer.
    Bytes Read(std::int32_t count);
    // Copies `count` raw bytes from `pointer` to Position; Position += count.
    void Write(const void* pointer, std::int32_t count);

    // ---- writers ------------------------------------------------------------------------------------------------

    void WriteByte(std::uint8_t value) { PutByte(value); }
    void WriteSByte(std::int8_t value) { PutByte(std::uint8_t(value)); }
    void Write(std::uint8_t value) { PutByte(value); }
    void Write(std::int8_t value) { PutByte(std::uint8_t(value)); }
    void Write(bool value) { PutByte(value ? 1 : 0); }

    void Write(std::uint16_t value) { PutVarint(value); }
    void Write(std::uint32_t value) { PutVarint(value); }
    void Write(std::uint64_t value) { PutVarint(value); }
    void Write(std::int16_t value) { Write(std::uint16_t(value)); }
    void Write(char16_t value) { Write(std::uint16_t(value)); }
    void Write(std::int32_t value) { Write(std::uint32_t(value)); }
    void Write(std::int64_t value) { Write(std::uint64_t(value)); }
    void Write(float value) { Write(std::bit_cast<std::uint32_t>(value)); }
    void Write(double value) { Write(std::bit_cast<std::uint64_t>(value)); }

    void WriteFixed(std::uint16_t value) { PutFixed(value); }
    void WriteFixed(std::uint32_t value) { PutFixed(value); }
    void WriteFixed(std::uint64_t value) { PutFixed(value); }

    void Write(DateTime value) { Write(std::uint64_t(value.dateData & DateTime::TicksMask)); }
    void Write(TimeSpan value) { Write(std::uint64_t(value.Ticks)); }
    void Write(DateTimeOffset value) { Write(std::uint64_t(value.ClockTicks())); }
    void Write(const Decimal& value);

    template <class E>
    requires WireEnum<E>
    void Write(const E& value) { Write(EnumHash(value)); }

    // Strings. Empty is the single byte 00; so is a null const char*.
    void Write(std::string_view value);
    void Write(const std::string& value) { Write(std::string_view(value)); }
    void Write(const char* value) { value ? Write(std::string_view(value)) : PutByte(0); }
    // Text is UTF-8: a u16string would otherwise go out as something else. Convert with Net::Text::ToUtf8.
    void Write(const std::u16string&) = delete;

    // Byte arrays: the length (when recorded) and the bytes. A null array is a NullReferenceException; a copy that
    // does not fit is an ArgumentException raised before any byte of the block is written (a recorded length
    // stays).
    void Write(const Bytes& value, bool recordLength = true);
    void Write(std::span<const std::uint8_t> value, bool recordLength = true);
    void Write(std::span<const std::int8_t> value, bool recordLength = true);
    // value[index, index + count) with no length.
    void Write(const Bytes& value, std::int32_t index, std::int32_t count);

    // Every other argument type is refused at compile time: plain char, long long, pointers (which would become
    // bool) and types without a wire form. Cast to the fixed-width type the value is meant as.
    template <class T>
    void Write(const T&) = delete;

    // ---- readers ------------------------------------------------------------------------------------------------

    std::uint8_t ReadByte() { return TakeByte(); }
    std::int8_t ReadSByte() { return std::int8_t(TakeByte()); }
    bool ReadBoolean() { return TakeByte() == 1; }

    std::uint16_t ReadUInt16() { return std::uint16_t(TakeVarint32()); }
    std::uint32_t ReadUInt32() { return TakeVarint32(); }
    std::uint64_t ReadUInt64() { return TakeVarint64(); }
    std::int16_t ReadInt16() { return std::int16_t(ReadUInt16()); }
    char16_t ReadChar() { return char16_t(ReadUInt16()); }
    std::int32_t ReadInt32() { return std::int32_t(ReadUInt32()); }
    std::int64_t ReadInt64() { return std::int64_t(ReadUInt64()); }
    float ReadFloat() { return std::bit_cast<float>(ReadUInt32()); }
    float ReadSingle() { return ReadFloat(); }
    double ReadDouble() { return std::bit_cast<double>(ReadUInt64()); }

    std::uint16_t ReadUInt16Fixed() { return TakeFixed<std::uint16_t>(); }
    std::uint32_t ReadUInt32Fixed() { return TakeFixed<std::uint32_t>(); }
    std::uint64_t ReadUInt64Fixed() { return TakeFixed<std::uint64_t>(); }

    DateTime ReadDateTime() { return DateTime::FromTicks(CheckedTicks(ReadUInt64())); }
    TimeSpan ReadTimeSpan() { return TimeSpan{std::int64_t(ReadUInt64())}; }
    DateTimeOffset ReadDateTimeOffset() { return DateTimeOffset::FromClockTicks(CheckedTicks(ReadUInt64()), 0); }
    Decimal ReadDecimal();

    template <class E>
    requires WireEnum<E> E ReadEnum() { return EnumFromHash<E>(ReadUInt32()); }

    // The count is signed: 0 gives "", a negative count or one past the end of Buffer is an ArgumentException
    // (after the count was consumed). Ill-formed UTF-8 reads as U+FFFD.
    std::string ReadString();

    // The count is signed: a negative count is an ArgumentException, one larger than the bytes left an
    // IndexOutOfRangeException, both after the count was consumed and before anything is allocated.
    Bytes ReadByteArray();
    std::vector<std::int8_t> ReadSByteArray();

    // ---- sequences: arrays, lists and collections (segment_sequences.h) ------------------------------------------
    //
    // The sequence form: varint32 of the element count, then the elements in their scalar forms, in array or
    // enumeration order. An empty sequence is the single byte 00; there is no form for an absent sequence and no
    // element tag. Text elements are the string form (00 for null or empty). Enumerations have two forms: WriteArray
    // writes an array of an enumeration as an array of its underlying integers (each in that integer's form), while
    // the collection forms (Write(collection), WriteList, and so Write of a Net::Array of an enumeration) write the
    // varint32 of each value's 32-bit hash; the two differ, for example, for 8-bit values of 128 and above.
    //
    // Reading: the count is signed. The array readers refuse a negative count (ArgumentException); the list and
    // collection readers give an empty collection for a count of 0 or less. A positive count that the bytes left in
    // Buffer cannot hold is an IndexOutOfRangeException, raised before anything is allocated for it. Element errors
    // are those of the scalar readers and leave the elements read so far consumed.

    // A null String is the single byte 00, like an empty one.
    void Write(const ::Net::String& value) { Write(value.view()); }

    // The array form of each kind. A truth-value array is its count and one raw block of 0/1 bytes, checked whole
    // (IndexOutOfRangeException when it does not fit, the count staying written); the others go element by element.
    void Write(std::span<const bool> value) { WriteArraySpan(value); }
    void Write(std::span<const std::int16_t> value) { WriteArraySpan(value); }
    void Write(std::span<const std::uint16_t> value) { WriteArraySpan(value); }
    void Write(std::span<const char16_t> value) { WriteArraySpan(value); }
    void Write(std::span<const std::int32_t> value) { WriteArraySpan(value); }
    void Write(std::span<const std::uint32_t> value) { WriteArraySpan(value); }
    void Write(std::span<const float> value) { WriteArraySpan(value); }
    void Write(std::span<const std::int64_t> value) { WriteArraySpan(value); }
    void Write(std::span<const std::uint64_t> value) { WriteArraySpan(value); }
    void Write(std::span<const ::Net::DateTime> value) { WriteArraySpan(value); }
    void Write(std::span<const ::Net::TimeSpan> value) { WriteArraySpan(value); }
    void Write(std::span<const ::Net::DateTimeOffset> value) { WriteArraySpan(value); }
    void Write(std::span<const double> value) { WriteArraySpan(value); }
    void Write(std::span<const ::Net::Decimal> value) { WriteArraySpan(value); }
    void Write(std::span<const std::string> value) { WriteArraySpan(value); }
    void Write(std::span<const ::Net::String> value) { WriteArraySpan(value); }

    // The array form of the framework's array; a byte or signed-byte array is one block copy, as Write(bytes, true).
    // A null array is a NullReferenceException.
    template <class T>
    requires SequenceArrayItem<T>
    void Write(const ::Net::Array<T>& value);

    // The collection form: the reported count, then every element of the enumeration, enumerations as their 32-bit
    // hash. A null collection handle is a NullReferenceException; the collection must not change meanwhile.
    template <class C>
    requires SequenceRange<C>
    void Write(const C& value);

    // Array readers: a new array of the count read. They make the framework's arrays and are defined with the
    // reflection layer, in segment_typed.cpp; the caller includes the arrays' definition (segment_typed.h or
    // runtime/reflection/collections.h). ReadFloatArray is ReadSingleArray.
    ::Net::Array<bool> ReadBooleanArray();
    ::Net::Array<std::int16_t> ReadInt16Array();
    ::Net::Array<std::uint16_t> ReadUInt16Array();
    ::Net::Array<char16_t> ReadCharArray();
    ::Net::Array<std::int32_t> ReadInt32Array();
    ::Net::Array<std::uint32_t> ReadUInt32Array();
    ::Net::Array<float> ReadFloatArray();
    ::Net::Array<float> ReadSingleArray();
    ::Net::Array<std::int64_t> ReadInt64Array();
    ::Net::Array<std::uint64_t> ReadUInt64Array();
    ::Net::Array<double> ReadDoubleArray();
    ::Net::Array<::Net::DateTime> ReadDateTimeArray();
    ::Net::Array<::Net::TimeSpan> ReadTimeSpanArray();
    ::Net::Array<::Net::DateTimeOffset> ReadDateTimeOffsetArray();
    ::Net::Array<::Net::Decimal> ReadDecimalArray();
    ::Net::Array<::Net::String> ReadStringArray();

    // Each kind's list reader, then its collection reader. The list readers make the framework's lists and are
    // defined in segment_typed.cpp, as the array readers; ReadFloatList is ReadSingleList (there is no
    // ReadFloatGeneric). A collection reader fills a collection C of the kind that can be made empty without
    // arguments (the framework's collection handles are made with New()) and has Add, push_back or insert.
    ::Net::List<std::uint8_t> ReadByteList();
    template <class C>
    C ReadByteGeneric() {
        return ReadCollectionOf<std::uint8_t, C>();
    }
    ::Net::List<std::int8_t> ReadSByteList();
    template <class C>
    C ReadSByteGeneric() {
        return ReadCollectionOf<std::int8_t, C>();
    }
    ::Net::List<bool> ReadBooleanList();
    template <class C>
    C ReadBooleanGeneric() {
        return ReadCollectionOf<bool, C>();
    }
    ::Net::List<std::int16_t> ReadInt16List();
    template <class C>
    C ReadInt16Generic() {
        return ReadCollectionOf<std::int16_t, C>();
    }
    ::Net::List<std::uint16_t> ReadUInt16List();
    template <class C>
    C ReadUInt16Generic() {
        return ReadCollectionOf<std::uint16_t, C>();
    }
    ::Net::List<char16_t> ReadCharList();
    template <class C>
    C ReadCharGeneric() {
        return ReadCollectionOf<char16_t, C>();
    }
    ::Net::List<std::int32_t> ReadInt32List();
    template <class C>
    C ReadInt32Generic() {
        return ReadCollectionOf<std::int32_t, C>();
    }
    ::Net::List<std::uint32_t> ReadUInt32List();
    template <class C>
    C ReadUInt32Generic() {
        return ReadCollectionOf<std::uint32_t, C>();
    }
    ::Net::List<float> ReadFloatList();
    ::Net::List<float> ReadSingleList();
    template <class C>
    C ReadSingleGeneric() {
        return ReadCollectionOf<float, C>();
    }
    ::Net::List<std::int64_t> ReadInt64List();
    template <class C>
    C ReadInt64Generic() {
        return ReadCollectionOf<std::int64_t, C>();
    }
    ::Net::List<std::uint64_t> ReadUInt64List();
    template <class C>
    C ReadUInt64Generic() {
        return ReadCollectionOf<std::uint64_t, C>();
    }
    ::Net::List<double> ReadDoubleList();
    template <class C>
    C ReadDoubleGeneric() {
        return ReadCollectionOf<double, C>();
    }
    ::Net::List<::Net::DateTime> ReadDateTimeList();
    template <class C>
    C ReadDateTimeGeneric() {
        return ReadCollectionOf<::Net::DateTime, C>();
    }
    ::Net::List<::Net::TimeSpan> ReadTimeSpanList();
    template <class C>
    C ReadTimeSpanGeneric() {
        return ReadCollectionOf<::Net::TimeSpan, C>();
    }
    ::Net::List<::Net::DateTimeOffset> ReadDateTimeOffsetList();
    template <class C>
    C ReadDateTimeOffsetGeneric() {
        return ReadCollectionOf<::Net::DateTimeOffset, C>();
    }
    ::Net::List<::Net::Decimal> ReadDecimalList();
    template <class C>
    C ReadDecimalGeneric() {
        return ReadCollectionOf<::Net::Decimal, C>();
    }
    ::Net::List<::Net::String> ReadStringList();
    template <class C>
    C ReadStringGeneric() {
        return ReadCollectionOf<std::string, C>();
    }

    // The templates behind the named readers: K is the kind (std::string for text), Out the item type stored.
    // ReadArrayOf and ReadListOf make the framework's arrays and lists: they are instantiated where those are
    // defined.
    template <class K, class Out = SequenceItem<K>>
    ::Net::Array<Out> ReadArrayOf();
    template <class K, class Out = SequenceItem<K>>
    ::Net::List<Out> ReadListOf();
    template <class K, class C>
    C ReadCollectionOf();

    // ---- values chosen by run-time type (segment_typed.h, segment_typed.cpp) ------------------------------------
    //
    // These choose the form by the run-time type of a Net::Value, by a TypeInfo or by a type code, and write exactly
    // the bytes of the static forms above. The arrays, lists and values they return are the framework's collection
    // handles inside a Value, whose records are composed on first use (so, as every composed type, they must have
    // been used before the type registry is frozen). They need the reflection layer: include segment_typed.h to
    // call them (the templates are defined there, the others in segment_typed.cpp).

    // One value by its exact run-time type: the one-byte kinds as a raw byte; 16-bit kinds as varint16; 32-bit kinds
    // and float as varint32; 64-bit kinds, double and the three time kinds as varint64; Decimal as 16 bytes; text
    // as the string form; an enumeration as the varint32 of its hash. Null (a null string included) and every other
    // type: "错误!基类不能序列化这个类:{0}", nothing written.
    void WriteValue(const ::Net::Value& value);
    template <class T>
    void WriteValue(const T& value);
    // One value of the kind of a type code (Boolean, Char, SByte, Byte, Int16, UInt16, Int32, UInt32, Int64, UInt64,
    // Single, Double, Decimal, DateTime, String); any other code gives null and reads nothing.
    ::Net::Value ReadValue(Reflection::TypeCode code);
    // By the type's code: an enumeration yields its underlying integer, TimeSpan and DateTimeOffset give null.
    ::Net::Value ReadValue(const Reflection::TypeInfo& type);
    // ReadValue(T) unboxed as T: an enumeration converts from its underlying integer; null into a value type is a
    // NullReferenceException, a value of another type an InvalidCastException.
    template <class T>
    T ReadValue();
    // The enumeration form read as a value of the enumeration `type` (varint32, sign-extended and cut to the
    // underlying width). ArgumentException, before reading, when `type` is not an enumeration.
    ::Net::Value ReadEnum(const Reflection::TypeInfo& type);

    // An array by its run-time element type, in the array form; an array of an enumeration as its underlying
    // integers. Null or another element type: "错误!基类不能序列化这个类:{0}", nothing written.
    void WriteArray(const ::Net::Value& value);
    template <class T>
    void WriteArray(const ::Net::Array<T>& array);
    // An array of the kind of a type code (those of ReadValue); any other code: "错误!", nothing read.
    ::Net::Value ReadArray(Reflection::TypeCode code);
    // By the code of the element type: an enumeration type gives an array of its underlying integers.
    ::Net::Value ReadArray(const Reflection::TypeInfo& type);
    // An array of T. For an enumeration T, its underlying integers' array form read as T values (an array of an
    // enumeration is an array of its integers); for a T without an array form (TimeSpan, DateTimeOffset, structs),
    // "错误!", nothing read.
    template <class T>
    ::Net::Array<T> ReadArray();

    // A list (List`1) of a scalar kind, in the collection form; a list of an enumeration as its hashes. Null:
    // NullReferenceException; anything else: "错误!基类不能序列化这个类:{0}"; nothing written on failure.
    void WriteList(const ::Net::Value& value);
    // A list of the element `type`, read through ReadArray(type). For an enumeration the array must be one of
    // 32-bit integers (InvalidCastException otherwise, after the array was read) and the list type must have been
    // composed in this process (InvalidOperationException otherwise).
    ::Net::Value ReadList(const Reflection::TypeInfo& type);
    template <class T>
    ::Net::List<T> ReadList();

    // Any collection that offers a collection interface of a scalar kind (arrays, lists and sets; not queues,
    // stacks or dictionaries), in the collection form. Anything else, null included, writes nothing.
    void WriteGeneric(const ::Net::Value& value);
    // A new collection of `type` filled with the count elements read. The count is consumed before every error: a
    // type that cannot be made without arguments (NotSupportedException), one that is no collection
    // (InvalidCastException), or one whose element kind has no form ("不是基础类型! 请联系作者解决!").
    ::Net::Value ReadGeneric(const Reflection::TypeInfo& type);

    // ---- element kinds --------------------------------------------------------------------------------------------

    // Reads one value of the scalar kind T (see TARNWELL_SEGMENT_KINDS).
    template <class T>
    T ReadAs();

    // Refuses a count that the bytes left in Buffer cannot hold at `minSize` bytes per element, before anything is
    // allocated for it: ArgumentException when negative, IndexOutOfRangeException when too large.
    void CheckElementCount(std::int32_t count, std::int32_t minSize) const {
        if (count < 0) SegmentError::NegativeCount();
        if (std::int64_t(count) * minSize > Remaining()) SegmentError::Index();
    }

    // Bytes from Position to the end of Buffer (0 when Position lies outside it).
    std::int64_t Remaining() const noexcept {
        const std::int64_t left = std::int64_t(Buffer.Length()) - Position;
        return Position < 0 || left < 0 ? 0 : left;
    }

protected:
    SegmentCore() = default;
    // Throws NullReferenceException for a null buffer.
    SegmentCore(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery);

    // ToArray's copy: the Count bytes from Offset, checked against Buffer (ArgumentException).
    Bytes CopyData() const;

private:
    // True when [pos, pos + n) lies inside a buffer of len bytes (never for a closed segment, whose len is 0); n >= 0.
    static bool Fits(std::int32_t pos, std::int32_t len, std::int32_t n) noexcept {
        return std::uint64_t(std::uint32_t(pos)) + std::uint32_t(n) <= std::uint32_t(len);
    }

    // The fast paths below compute the new cursor on every path and store it once, so that a run of inlined calls
    // keeps the cursor in a register.

    void PutByte(std::uint8_t b) {
        const std::int32_t pos = Position;
        if (std::uint32_t(pos) >= std::uint32_t(Buffer.Length())) [[unlikely]]
            PutByteSlow();
        Buffer.Data()[std::uint32_t(pos)] = b;
        Position = pos + 1;
    }

    std::uint8_t TakeByte() {
        const std::int32_t pos = Position;
        if (std::uint32_t(pos) >= std::uint32_t(Buffer.Length())) [[unlikely]]
            TakeByteSlow();
        Position = pos + 1;
        return Buffer.Data()[std::uint32_t(pos)];
    }

    // Varint writes, through the varint codec (buffers/varint.h). The bytes are stored through char8_t, which unlike
    // unsigned char is no aliasing type: the compiler knows such a store cannot change the segment's own fields, so a
    // caller's loop of writes keeps Buffer's pointer and length in registers instead of reloading both after every
    // byte. (Buffer's storage is calloc'd or an array of bytes, where C++20 creates the char8_t objects such stores
    // need implicitly; every reader reads the bytes as unsigned char, which may read any object.) For the same reason
    // no path makes a call that returns: the failures throw from out of line, the rare near-end form is inline.
    //
    // A single-byte value is the common case and is tested first, against one byte of room; it is a straight run
    // with nothing else in its way.
    template <class U>
    [[gnu::always_inline]] void PutVarint(U v) {
        const std::size_t pos = std::uint32_t(Position);
        const std::size_t len = std::uint32_t(Buffer.Length());
        char8_t* const data = reinterpret_cast<char8_t*>(Buffer.Data());
        if (Varint::IsSingleByte(v)) [[likely]] {
            if (pos < len) [[likely]] {
                data[pos] = char8_t(v);
                Position = std::int32_t(pos + 1);
                return;
            }
            PutByteSlow();
        }
        PutVarintLonger(v, data, pos, len);
    }

    // The rest of PutVarint. A longer value is checked once for the room of the longest form and then written by the
    // codec's kernel without further checks; each of its exits stores the cursor itself. Not forced inline (unlike
    // PutVarint): the compiler inlines it where it pays, a loop of writes for one; forced, it made every Write so
    // large that a run of different writes (a record) stopped inlining them.
    template <class U>
    void PutVarintLonger(U v, char8_t* data, std::size_t pos, std::size_t len) {
        if (pos + std::size_t(Varint::MaxSize<U>) > len) [[unlikely]] {
            PutVarintNearEnd(v, data, pos, len);
            return;
        }
        Varint::EncodeLong(data + pos, v, [this, pos](int n) { Position = std::int32_t(pos + std::size_t(n)); });
    }

    // Less room than the longest form (or Position outside Buffer, or no Buffer): byte by byte, each checked before it
    // is written. A byte outside Buffer fails with the bytes before it written (PutVarintFailure).
    template <class U>
    [[gnu::always_inline, gnu::cold]] void PutVarintNearEnd(U v, char8_t* data, std::size_t pos, std::size_t len) {
        if (pos < len) {
            if (char8_t* const end = Varint::EncodeBytewise(data + pos, data + len, v)) {
                Position = std::int32_t(end - data);
                return;
            }
            pos = len;
        }
        PutVarintFailure(std::uint32_t(pos));
    }

    // Varint reads. The single-byte case first; the longer forms are laid out away from it (cold as far as layout
    // goes, not rare), so that the single-byte path stays a straight run. No path makes a call that returns (the
    // failures throw, the rare near-end form is inline), so a caller's loop keeps Buffer's pointer and length in
    // registers across reads; the cursor is worked in 64 bits and stored once, at the end.
    template <class U>
    [[gnu::always_inline]] U TakeVarint() {
        const std::size_t pos = std::uint32_t(Position);
        const std::size_t len = std::uint32_t(Buffer.Length());
        const std::uint8_t* const data = Buffer.Data();
        std::size_t next;
        U r;
        if (pos < len && Varint::IsLast(data[pos])) [[likely]] {
            r = data[pos];
            next = pos + 1;
        } else {
            r = TakeVarintLong<U>(data, pos, len, next);
        }
        Position = std::int32_t(next);
        return r;
    }

    template <class U>
    [[gnu::always_inline, gnu::cold]] U TakeVarintLong(const std::uint8_t* data, std::size_t pos, std::size_t len,
                                                       std::size_t& next) {
        U r;
        if (pos + std::size_t(Varint::MaxSize<U>) <= len) [[likely]] {
            // The bytes after the first are addressed from pos + 1, so that the single-byte path keeps its plain
            // indexed load instead of sharing an address computed for these.
            const std::uint8_t* const q = data + (pos + 1);
            int n;
            if constexpr (Varint::MaxSize<U> == 5)
                n = Varint::DecodeTail32(data[pos], q, r);
            else
                n = Varint::DecodeTail64(data[pos], q, r);
            if (n == 0) [[unlikely]]
                Malformed(Varint::MaxSize<U>);
            next = pos + n;
        } else {
            r = TakeVarintNearEnd<U>(data, pos, len, next);
        }
        return r;
    }

    // Fewer than the longest form's bytes left (or Position outside Buffer), so never malformed: a varint cut off by
    // the end of Buffer is an IndexOutOfRangeException (NullReferenceException when closed), Position unmoved. Sets
    // `next` to the new cursor.
    template <class U>
    [[gnu::always_inline]] U TakeVarintNearEnd(const std::uint8_t* data, std::size_t pos, std::size_t len,
                                               std::size_t& next) {
        const Varint::Decoded<U> r = Varint::DecodeBytewise<U>(data, pos, len);
        if (!r.Ok()) [[unlikely]]
            RawRangeFailure();
        // Never past len; the bound lets the compiler keep the cursor in 64 bits across the caller's loop.
        next = std::min(pos + std::size_t(r.size), len);
        return r.value;
    }

    [[gnu::always_inline]] std::uint32_t TakeVarint32() {
        return TakeVarint<std::uint32_t>();
    }
    [[gnu::always_inline]] std::uint64_t TakeVarint64() {
        return TakeVarint<std::uint64_t>();
    }

    template <class U>
    void PutFixed(U v) {
        const std::int32_t pos = Position;
        if (!Fits(pos, Buffer.Length(), sizeof(U))) [[unlikely]]
            RawRangeFailure();
        if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
        std::memcpy(Buffer.Data() + pos, &v, sizeof(U));
        Position = pos + std::int32_t(sizeof(U));
    }

    template <class U>
    U TakeFixed() {
        const std::int32_t pos = Position;
        if (!Fits(pos, Buffer.Length(), sizeof(U))) [[unlikely]]
            RawRangeFailure();
        U v;
        std::memcpy(&v, Buffer.Data() + pos, sizeof(U));
        Position = pos + std::int32_t(sizeof(U));
        if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
        return v;
    }

    template <class U>
    static U ByteSwap(U v) noexcept {
        if constexpr (sizeof(U) == 2) return U(__builtin_bswap16(v));
        if constexpr (sizeof(U) == 4) return U(__builtin_bswap32(v));
        if constexpr (sizeof(U) == 8) return U(__builtin_bswap64(v));
    }

    static std::int64_t CheckedTicks(std::uint64_t ticks) {
        if (ticks > std::uint64_t(DateTime::MaxTicks)) SegmentError::TicksOutOfRange();
        return std::int64_t(ticks);
    }

    // Copies a block in at Position after checking it fits (ArgumentException otherwise).
    void CopyIn(const std::uint8_t* data, std::int32_t n, const char* paramName);

    // The array form of a span of one kind.
    template <class T>
    void WriteArraySpan(std::span<const T> value);
    // Writes a count prefix; TooManyItems above 2^31 - 1.
    void WriteCount(std::size_t count) {
        if (count > std::size_t(0x7FFFFFFF)) SegmentError::TooManyItems();
        Write(std::uint32_t(count));
    }
    // Reads the count of a list or collection: 0 for a count of 0 or less; IndexOutOfRangeException for one that
    // the bytes left cannot hold at `minSize` bytes per element.
    std::int32_t ReadListCount(std::int32_t minSize) {
        const std::int32_t n = ReadInt32();
        if (n <= 0) return 0;
        CheckElementCount(n, minSize);
        return n;
    }

    // A one-byte write outside Buffer: moves the cursor past the byte, then throws.
    [[noreturn, gnu::cold, gnu::noinline]] void PutByteSlow();
    [[noreturn, gnu::cold, gnu::noinline]] void TakeByteSlow() const;
    // A varint byte at `pos`, outside Buffer: NullReferenceException when closed, else the cursor moves past the
    // byte (wrapping, never overflowing) and IndexOutOfRangeException.
    [[noreturn, gnu::cold, gnu::noinline]] void PutVarintFailure(std::uint32_t pos);
    // A malformed varint at Position: the cursor moves past the bytes examined, then FormatException.
    [[noreturn, gnu::cold, gnu::noinline]] void Malformed(int maxBytes);
    // A raw multi-byte access that does not fit: NullReferenceException when closed, else IndexOutOfRangeException.
    [[noreturn, gnu::cold, gnu::noinline]] void RawRangeFailure() const;
};

// SegmentKind<T>: how one element of kind T is written and read, and its fewest wire bytes.
template <class T>
struct SegmentKind;

#define TARNWELL_SEGMENT_KIND_TRAITS(Name, Type, Min)                    \
    template <>                                                          \
    struct SegmentKind<Type> {                                           \
        static constexpr std::int32_t MinSize = Min;                     \
        static constexpr const char* KindName = #Name;                   \
        static void Write(SegmentCore& s, const Type& v) { s.Write(v); } \
        static Type Read(SegmentCore& s) { return s.Read##Name(); }      \
    };
TARNWELL_SEGMENT_KINDS(TARNWELL_SEGMENT_KIND_TRAITS)
#undef TARNWELL_SEGMENT_KIND_TRAITS

template <class T>
concept SegmentScalar = requires {
    SegmentKind<T>::MinSize;
};

template <class T>
inline T SegmentCore::ReadAs() {
    static_assert(SegmentScalar<T>, "not a scalar kind of the segment encoding");
    return SegmentKind<T>::Read(*this);
}

}  // namespace Net::System

// The sequence templates.
#include "buffers/segment_sequences.h"
