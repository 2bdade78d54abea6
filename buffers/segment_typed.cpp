// The segment's forms that need the reflection layer: the array and list readers of each kind, which make the
// framework's handles, and the forms chosen by run-time type (values, arrays, lists and collections over Net::Value
// and TypeInfo). Every run-time-typed form dispatches once, by one table of kinds (TARNWELL_SEGMENT_KINDS), to the
// static forms of segment_core.h, so both write and read identical bytes.

#include "buffers/segment_typed.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>
#include <type_traits>

#include "containers/exception.h"
#include "runtime/reflection/type_registry.h"

// The instances that segment_typed.h declares.
#define TARNWELL_SEGMENT_SEQUENCES(Name, Type, Min)                                      \
    template class ::Net::Handle<::Net::ArrayObject<::Net::System::SequenceItem<Type>>>; \
    template class ::Net::ArrayObject<::Net::System::SequenceItem<Type>>;                \
    template class ::Net::Array<::Net::System::SequenceItem<Type>>;                      \
    template class ::Net::Handle<::Net::ListObject<::Net::System::SequenceItem<Type>>>;  \
    template class ::Net::ListObject<::Net::System::SequenceItem<Type>>;                 \
    template class ::Net::List<::Net::System::SequenceItem<Type>>;
// An explicit instantiation definition may appear only once per class in a program, so no two rows
// of the table may lead to the same SequenceItem.
TARNWELL_SEGMENT_KINDS(TARNWELL_SEGMENT_SEQUENCES)
#undef TARNWELL_SEGMENT_SEQUENCES

namespace Net::System {

namespace SegmentError {

// Callers count on this not returning: WriteValue, for one, goes on to dereference the type
// straight after its null check.
void CannotSerialize(const std::string& valueText) {
    throw Exception(fmt::format("错误!基类不能序列化这个类:{0}", valueText));
}

// Must not return, because ReadArray dereferences the missing kind right after calling it.
void NotPrimitive() {
    throw Exception("错误!");
}

// Must not return either: ReadGeneric visits the kind directly after this call.
void NotBaseType() {
    throw Exception("不是基础类型! 请联系作者解决!");
}

}  // namespace SegmentError

namespace {

using Reflection::CollectionKind;
using Reflection::TypeCode;
using Reflection::TypeInfo;

// Each table row gives one enumerator, numbered from 0 in table order. KindOf uses these numbers
// as array indexes and sizes its array by String, so String has to stay the last row.
enum class Kind : std::uint8_t {
#define TARNWELL_KIND_ID(Name, Type, Min) Name,
    TARNWELL_SEGMENT_KINDS(TARNWELL_KIND_ID)
#undef TARNWELL_KIND_ID
};

// The run-time readers hand out arrays and lists of every kind, and the registry refuses to compose a record once
// it is frozen: compose them while the program starts, before any application can freeze it.
[[maybe_unused]] const bool sequenceRecordsComposed = [] {
#define TARNWELL_KIND_SEQUENCES(Name, Type, Min)            \
    Reflection::TypeOf<::Net::Array<SequenceItem<Type>>>(); \
    Reflection::TypeOf<::Net::List<SequenceItem<Type>>>();
    TARNWELL_SEGMENT_KINDS(TARNWELL_KIND_SEQUENCES)
#undef TARNWELL_KIND_SEQUENCES
    return true;
}();

// Calls f(std::type_identity<K>{}) for the kind type K of `kind`.
template <class F>
decltype(auto) Visit(Kind kind, F&& f) {
    // The compiler instantiates f for every row, whichever kind arrives at run time. So f must
    // compile for each kind type and return the same type for all of them, which is why some
    // callers guard their body with `if constexpr` or spell out the return type.
    switch (kind) {
#define TARNWELL_KIND_CASE(Name, Type, Min) \
    case Kind::Name:                        \
        return f(std::type_identity<Type>{});
        TARNWELL_SEGMENT_KINDS(TARNWELL_KIND_CASE)
#undef TARNWELL_KIND_CASE
    }
    // Reaching this point is undefined behaviour, so a Kind must come from the table, as those
    // returned by KindOf and KindOfCode do, and never from a cast of an unchecked number.
    __builtin_unreachable();
}

// The kind whose record is exactly `type` (System.String for text); none for every other type, enumerations
// included.
std::optional<Kind> KindOf(const TypeInfo& type) {
    // Built once, on the first call; the language makes that initialization thread-safe. Later
    // calls only compare addresses.
    static const auto records = [] {
        std::array<const TypeInfo*, std::size_t(Kind::String) + 1> r{};
#define TARNWELL_KIND_RECORD(Name, Type, Min) r[std::size_t(Kind::Name)] = &Reflection::TypeOf<Type>();
        TARNWELL_SEGMENT_KINDS(TARNWELL_KIND_RECORD)
#undef TARNWELL_KIND_RECORD
        return r;
    }();
    // Comparing addresses is enough because a record is matched by identity, not by name. The slot
    // was filled under the enumerator's own number, so a hit at index i converts straight back to
    // Kind(i).
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i] == &type) return Kind(i);
    }
    return std::nullopt;
}

// The kind of a type code that has a value and an array form; none for Empty, Object and DBNull.
std::optional<Kind> KindOfCode(TypeCode code) {
    // No case leads to TimeSpan or DateTimeOffset, so ReadValue and ReadArray, which choose by
    // code, cannot produce them; their named readers do.
    switch (code) {
        case TypeCode::Boolean:
            return Kind::Boolean;
        case TypeCode::Char:
            return Kind::Char;
        case TypeCode::SByte:
            return Kind::SByte;
        case TypeCode::Byte:
            return Kind::Byte;
        case TypeCode::Int16:
            return Kind::Int16;
        case TypeCode::UInt16:
            return Kind::UInt16;
        case TypeCode::Int32:
            return Kind::Int32;
        case TypeCode::UInt32:
            return Kind::UInt32;
        case TypeCode::Int64:
            return Kind::Int64;
        case TypeCode::UInt64:
            return Kind::UInt64;
        case TypeCode::Single:
            return Kind::Single;
        case TypeCode::Double:
            return Kind::Double;
        case TypeCode::Decimal:
            return Kind::Decimal;
        case TypeCode::DateTime:
            return Kind::DateTime;
        case TypeCode::String:
            return Kind::String;
        // The callers treat this result differently: ReadValue returns an empty Value, while
        // ReadArray throws.
        default:
            return std::nullopt;
    }
}

// Supplies a C++ enumeration over U for EnumHash when the real enumeration is known only by its
// run-time record.
template <class U>
struct AsEnum {
    // No enumerators are needed: with a fixed underlying type, every value of U is a valid value
    // of the enumeration.
    enum class type : U {};
};

// The underlying integer of an enumeration value held at `data`, as U's bits widened to 64.
template <class U>
constexpr bool IsEnumUnderlying = std::is_integral_v<U> && !std::is_same_v<U, bool> && !std::is_same_v<U, char16_t>;

// The underlying kind of an enumeration record; InvalidCastException for a record without an integer underlying.
Kind UnderlyingKind(const TypeInfo& enumType) {
    // A record without an underlying type gives no kind, and the && in the next line then keeps
    // Visit from being called with an empty optional.
    const std::optional<Kind> k = enumType.enum_underlying ? KindOf(*enumType.enum_underlying) : std::nullopt;
    // Having a kind is not enough: text, floating-point, bool and char16_t are kinds too, and
    // IsEnumUnderlying turns them down. Callers rely on this when they mark their non-integer
    // branches unreachable.
    const bool integral = k && Visit(*k, []<class U>(std::type_identity<U>) { return IsEnumUnderlying<U>; });
    if (!integral) {
        throw InvalidCastException(
            fmt::format("The enumeration {0} has no integer underlying type.", enumType.full_name));
    }
    return *k;
}

// The 32-bit hash of the enumeration value of `enumType` held at `data`.
std::uint32_t EnumHashAt(const TypeInfo& enumType, const void* data) {
    // The return type is written out because the branch for non-integer kinds returns nothing;
    // deduction would make it void there and clash with the integer kinds inside Visit.
    return Visit(UnderlyingKind(enumType), [&]<class U>(std::type_identity<U>) -> std::uint32_t {
        if constexpr (IsEnumUnderlying<U>) {
            U v;
            // `data` is untyped, so the value is copied out by its underlying width, which avoids
            // any alignment or aliasing assumption. It must point to at least sizeof(U) bytes.
            std::memcpy(&v, data, sizeof(U));
            return EnumHash(static_cast<typename AsEnum<U>::type>(v));
        } else {
            __builtin_unreachable();
        }
    });
}

const TypeInfo& ListDefinition() {
    // The lookup runs once and its result is kept for the life of the process, so the list
    // definition has to be registered before the first call.
    static const TypeInfo* const definition =
        Reflection::TypeRegistry::Instance().Find("System.Collections.Generic.List`1");
    return *definition;
}

// True only for a closed form of the list definition itself, compared by address. Other types
// whose collection kind is List fail here and can still reach the enumeration branch of WriteList.
bool IsList(const TypeInfo& type) {
    return type.generic_definition == &ListDefinition() && type.generic_args.size() == 1;
}

}  // namespace

// ---- the array and list readers of each kind ------------------------------------------------------------------

::Net::Array<bool> SegmentCore::ReadBooleanArray() {
    // bool is not a byte kind for ReadArrayOf, so each item goes through ReadAs instead of a block
    // copy of wire bytes, which could put something other than 0 or 1 into a bool.
    return ReadArrayOf<bool>();
}
::Net::Array<std::int16_t> SegmentCore::ReadInt16Array() {
    return ReadArrayOf<std::int16_t>();
}
::Net::Array<std::uint16_t> SegmentCore::ReadUInt16Array() {
    return ReadArrayOf<std::uint16_t>();
}
::Net::Array<char16_t> SegmentCore::ReadCharArray() {
    return ReadArrayOf<char16_t>();
}
::Net::Array<std::int32_t> SegmentCore::ReadInt32Array() {
    return ReadArrayOf<std::int32_t>();
}
::Net::Array<std::uint32_t> SegmentCore::ReadUInt32Array() {
    return ReadArrayOf<std::uint32_t>();
}
::Net::Array<float> SegmentCore::ReadFloatArray() {
    return ReadSingleArray();
}
::Net::Array<float> SegmentCore::ReadSingleArray() {
    return ReadArrayOf<float>();
}
::Net::Array<std::int64_t> SegmentCore::ReadInt64Array() {
    return ReadArrayOf<std::int64_t>();
}
::Net::Array<std::uint64_t> SegmentCore::ReadUInt64Array() {
    return ReadArrayOf<std::uint64_t>();
}
::Net::Array<double> SegmentCore::ReadDoubleArray() {
    return ReadArrayOf<double>();
}
::Net::Array<DateTime> SegmentCore::ReadDateTimeArray() {
    return ReadArrayOf<DateTime>();
}
::Net::Array<TimeSpan> SegmentCore::ReadTimeSpanArray() {
    return ReadArrayOf<TimeSpan>();
}
::Net::Array<DateTimeOffset> SegmentCore::ReadDateTimeOffsetArray() {
    return ReadArrayOf<DateTimeOffset>();
}
::Net::Array<Decimal> SegmentCore::ReadDecimalArray() {
    return ReadArrayOf<Decimal>();
}
::Net::Array<String> SegmentCore::ReadStringArray() {
    // The kind read from the wire is std::string; ReadArrayOf converts each item to the
    // framework's String as it stores it.
    return ReadArrayOf<std::string>();
}

::Net::List<std::uint8_t> SegmentCore::ReadByteList() {
    // ReadListOf has no block-copy branch as ReadArrayOf does: even bytes are read and appended
    // one at a time, after the count is checked and the storage reserved.
    return ReadListOf<std::uint8_t>();
}
::Net::List<std::int8_t> SegmentCore::ReadSByteList() {
    return ReadListOf<std::int8_t>();
}
::Net::List<bool> SegmentCore::ReadBooleanList() {
    return ReadListOf<bool>();
}
::Net::List<std::int16_t> SegmentCore::ReadInt16List() {
    return ReadListOf<std::int16_t>();
}
::Net::List<std::uint16_t> SegmentCore::ReadUInt16List() {
    return ReadListOf<std::uint16_t>();
}
::Net::List<char16_t> SegmentCore::ReadCharList() {
    return ReadListOf<char16_t>();
}
::Net::List<std::int32_t> SegmentCore::ReadInt32List() {
    return ReadListOf<std::int32_t>();
}
::Net::List<std::uint32_t> SegmentCore::ReadUInt32List() {
    return ReadListOf<std::uint32_t>();
}
::Net::List<float> SegmentCore::ReadFloatList() {
    return ReadSingleList();
}
::Net::List<float> SegmentCore::ReadSingleList() {
    return ReadListOf<float>();
}
::Net::List<std::int64_t> SegmentCore::ReadInt64List() {
    return ReadListOf<std::int64_t>();
}
::Net::List<std::uint64_t> SegmentCore::ReadUInt64List() {
    return ReadListOf<std::uint64_t>();
}
::Net::List<double> SegmentCore::ReadDoubleList() {
    return ReadListOf<double>();
}
::Net::List<DateTime> SegmentCore::ReadDateTimeList() {
    return ReadListOf<DateTime>();
}
::Net::List<TimeSpan> SegmentCore::ReadTimeSpanList() {
    return ReadListOf<TimeSpan>();
}
::Net::List<DateTimeOffset> SegmentCore::ReadDateTimeOffsetList() {
    return ReadListOf<DateTimeOffset>();
}
::Net::List<Decimal> SegmentCore::ReadDecimalList() {
    return ReadListOf<Decimal>();
}
::Net::List<String> SegmentCore::ReadStringList() {
    return ReadListOf<std::string>();
}

// ---- values ---------------------------------------------------------------------------------------------------

void SegmentCore::WriteValue(const Value& value) {
    const TypeInfo* type = value.Type();
    // An empty value has no type to describe, so the error carries empty text.
    if (type == nullptr) SegmentError::CannotSerialize(std::string());
    // Enumerations are tested first because KindOf does not match them. They go out as a 32-bit
    // hash whatever their underlying width, and ReadEnum accordingly takes one 32-bit word.
    if (type->IsEnum()) {
        Write(EnumHashAt(*type, value.Data()));
        return;
    }
    if (const std::optional<Kind> kind = KindOf(*type)) {
        // KindOf matched the record of exactly K, which is why the result of TryGet is
        // dereferenced without a test.
        Visit(*kind, [&]<class K>(std::type_identity<K>) { Write(*value.TryGet<K>()); });
        return;
    }
    SegmentError::CannotSerialize(value.ToString());
}

Value SegmentCore::ReadValue(TypeCode code) {
    const std::optional<Kind> kind = KindOfCode(code);
    // Nothing is read for a code without a kind, so the position stays where it was and the caller
    // gets an empty Value.
    if (!kind) return Value();
    return Visit(*kind, [&]<class K>(std::type_identity<K>) { return Value::From(ReadAs<K>()); });
}

Value SegmentCore::ReadValue(const TypeInfo& type) {
    // Only the type code counts here; a type whose code has no kind yields an empty Value rather
    // than an error.
    return ReadValue(type.code);
}

Value SegmentCore::ReadEnum(const TypeInfo& type) {
    if (!type.IsEnum()) throw ArgumentException("Type provided must be an Enum.", "enumType");
    // Resolved before the read, so a record that is refused leaves the position unchanged.
    const Kind underlying = UnderlyingKind(type);
    // The word is taken as signed and then widened, so the sign fills the upper half. For example,
    // 0xFFFFFFFF becomes -1, which the cast below turns into 255 for a byte enumeration and into
    // -1 for a 64-bit signed one.
    const std::int64_t wide = std::int32_t(ReadUInt32());
    return Visit(underlying, [&]<class U>(std::type_identity<U>) -> Value {
        if constexpr (IsEnumUnderlying<U>) {
            const U v = static_cast<U>(wide);
            // The bytes are those of the underlying integer, but the Value carries the
            // enumeration's own record, so its type is not lost.
            return Value::FromScalar(type, &v, sizeof(U));
        } else {
            __builtin_unreachable();
        }
    });
}

// ---- arrays ---------------------------------------------------------------------------------------------------

void SegmentCore::WriteArray(const Value& value) {
    const TypeInfo* type = value.Type();
    if (type != nullptr && type->IsArray() && type->element != nullptr) {
        const TypeInfo& element = *type->element;
        if (const std::optional<Kind> kind = KindOf(element)) {
            const bool written = Visit(*kind, [&]<class K>(std::type_identity<K>) {
                const auto array = ::Net::Array<SequenceItem<K>>::FromObject(value.ObjectRef());
                // Returning false before any write lets control fall through to CannotSerialize
                // with the segment untouched.
                if (array.IsNull()) return false;
                Write(array);
                return true;
            });
            if (written) return;
        } else if (element.IsEnum() && type->collection != nullptr && type->collection->count != nullptr &&
                   type->collection->for_each != nullptr) {
            // An array of an enumeration is an array of its underlying integers.
            const Kind underlying = UnderlyingKind(element);
            // The enumeration's items have no static array type here, so they are reached through
            // the record's count and for_each operations, both checked above.
            const Object& items = *value.GetObject();
            WriteCount(std::size_t(type->collection->count(items)));
            Visit(underlying, [&]<class U>(std::type_identity<U>) {
                if constexpr (IsEnumUnderlying<U>) {
                    type->collection->for_each(items, [&](const Value& item) {
                        U v;
                        std::memcpy(&v, item.Data(), sizeof(U));
                        // Each item takes U's own width, unlike WriteList, which writes a 32-bit
                        // hash per item. Three items of a byte enumeration are written here as the
                        // count and three bytes.
                        Write(v);
                    });
                }
            });
            return;
        }
    }
    SegmentError::CannotSerialize(value.ToString());
}

Value SegmentCore::ReadArray(TypeCode code) {
    const std::optional<Kind> kind = KindOfCode(code);
    // Refused before the count is read, so the position has not moved when this throws.
    if (!kind) SegmentError::NotPrimitive();
    return Visit(*kind, [&]<class K>(std::type_identity<K>) { return Value::From(ReadArrayOf<K>()); });
}

Value SegmentCore::ReadArray(const TypeInfo& type) {
    // `type` describes the element, not the array: its code selects the kind that ReadArrayOf
    // reads.
    return ReadArray(type.code);
}

// ---- lists ----------------------------------------------------------------------------------------------------

void SegmentCore::WriteList(const Value& value) {
    const TypeInfo* type = value.Type();
    // A value without a type is reported differently here than in WriteArray, which passes it to
    // CannotSerialize.
    if (type == nullptr) throw NullReferenceException("Object reference not set to an instance of an object.");
    if (IsList(*type)) {
        if (const std::optional<Kind> kind = KindOf(*type->generic_args[0])) {
            const bool written = Visit(*kind, [&]<class K>(std::type_identity<K>) {
                const auto list = ::Net::List<SequenceItem<K>>::FromObject(value.ObjectRef());
                if (list.IsNull()) return false;
                Write(list);
                return true;
            });
            if (written) return;
        }
    }
    // A list of an enumeration: its count, then the hash of each item by index.
    const Reflection::CollectionOps* ops = type->collection;
    // Any generic type whose collection kind is List is accepted, not just the framework's list,
    // provided that its first argument is an enumeration and its items can be counted and fetched
    // by index.
    if (!type->generic_args.empty() && type->generic_args[0]->IsEnum() && ops != nullptr &&
        ops->kind == CollectionKind::List && ops->count != nullptr && ops->get != nullptr) {
        const TypeInfo& element = *type->generic_args[0];
        UnderlyingKind(element);  // refused before anything is written
        const Object& items = *value.GetObject();
        const std::int32_t n = ops->count(items);
        WriteCount(std::size_t(n));
        for (std::int32_t i = 0; i < n; ++i) {
            // Held in a local so that the item outlives the use of its Data() pointer in the next
            // line.
            const Value item = ops->get(items, i);
            Write(EnumHashAt(element, item.Data()));
        }
        return;
    }
    SegmentError::CannotSerialize(value.ToString());
}

Value SegmentCore::ReadList(const TypeInfo& type) {
    // `type` is the element type. The items are read in full before the target list is looked up,
    // so the errors thrown below come after the position has advanced.
    const Value array = ReadArray(type);
    if (type.IsEnum()) {
        // Only an array of 32-bit words converts; its words are the enumeration values' bit patterns.
        const auto words = ::Net::Array<std::uint32_t>::FromObject(array.ObjectRef());
        const auto ints = ::Net::Array<std::int32_t>::FromObject(array.ObjectRef());
        if (words.IsNull() && ints.IsNull()) {
            throw InvalidCastException(
                fmt::format("Unable to cast object of type '{0}' to type 'System.Int32[]'.", array.Type()->full_name));
        }
        const TypeInfo* args[] = {&type};
        const TypeInfo* listType = Reflection::TypeRegistry::Instance().MakeGenericType(ListDefinition(), args);
        // The list type of this enumeration can be found only if it was composed earlier. Without
        // its record or its add operation there is no way to build the list from a run-time type.
        if (listType == nullptr || listType->collection == nullptr || listType->collection->add == nullptr) {
            throw InvalidOperationException(
                fmt::format("The type {0} was never composed in this process; use it during start-up "
                            "(ModuleBuilder::Use).",
                            Reflection::TypeRegistry::ComposeName(ListDefinition().full_name, args)));
        }
        const Reflection::CollectionOps& ops = *listType->collection;
        const Value list = ops.create(0);
        const std::int32_t n = words.IsNull() ? ints.Length() : words.Length();
        for (std::int32_t i = 0; i < n; ++i) {
            // Signed and unsigned words end up as the same bits: -1 from the signed array and
            // 0xFFFFFFFF from the unsigned one give the same enumeration value.
            const std::uint32_t w = words.IsNull() ? std::uint32_t(ints[i]) : words[i];
            ops.add(*list.GetObject(), Value::FromScalar(type, &w, sizeof(w)));
        }
        return list;
    }
    const std::optional<Kind> kind = KindOfCode(type.code);  // ReadArray succeeded, so there is one
    return Visit(*kind, [&]<class K>(std::type_identity<K>) {
        using Item = SequenceItem<K>;
        // The items are copied into a vector that the new list owns, so the list does not depend
        // on the temporary array.
        const auto items = std::as_const(*::Net::Array<Item>::FromObject(array.ObjectRef())).Span();
        return Value::From(::Net::List<Item>(
            std::make_shared<::Net::ListObject<Item>>(std::vector<Item>(items.begin(), items.end()))));
    });
}

// ---- other collections ----------------------------------------------------------------------------------------

namespace {

// The element kind of a collection that offers a collection interface (index or add access: arrays, lists, sets).
std::optional<Kind> CollectionElementKind(const Reflection::CollectionOps* ops) {
    if (ops == nullptr || ops->item == nullptr) return std::nullopt;
    // Collections of another kind are left out even when they have an item type.
    if (ops->kind != CollectionKind::Array && ops->kind != CollectionKind::List &&
        ops->kind != CollectionKind::Collection)
        return std::nullopt;
    // The match is exact, so a collection of enumerations has no kind: WriteGeneric writes nothing
    // for it and ReadGeneric throws.
    return KindOf(*ops->item);
}

}  // namespace

void SegmentCore::WriteGeneric(const Value& value) {
    const TypeInfo* type = value.Type();
    // Returns quietly, without even a zero count, both here and for the unsupported collections
    // below. A caller cannot tell from this method that nothing was written.
    if (type == nullptr || value.GetObject() == nullptr) return;
    const Reflection::CollectionOps* ops = type->collection;
    const std::optional<Kind> kind = CollectionElementKind(ops);
    if (!kind || ops->count == nullptr || ops->for_each == nullptr) return;
    const Object& items = *value.GetObject();
    Visit(*kind, [&]<class K>(std::type_identity<K>) {
        using Item = SequenceItem<K>;
        // The count goes first and for_each supplies the items in its own order, so the two
        // operations must agree on the number of items for the data to be read back.
        WriteCount(std::size_t(ops->count(items)));
        ops->for_each(items, [&](const Value& item) { Write(item.To<Item>()); });
    });
}

Value SegmentCore::ReadGeneric(const TypeInfo& type) {
    // A negative count skips both size checks and the loop, so the result is the new instance with
    // nothing added, just as for zero.
    const std::int32_t n = ReadInt32();
    // The element kind is not known yet, so this assumes the least, one byte per item; the check
    // inside Visit repeats it with the kind's real minimum. With 12 bytes left, a count of 10
    // passes here but fails there if the minimum is 4.
    if (n > 0) CheckElementCount(n, 1);  // a hostile count fails before anything is made
    Value collection = type.CreateInstance();
    const Reflection::CollectionOps* ops = type.collection;
    if (ops == nullptr || collection.GetObject() == nullptr) {
        throw InvalidCastException(fmt::format(
            "Unable to cast object of type '{0}' to type 'System.Collections.ICollection'.", type.full_name));
    }
    // A collection that cannot be added to is treated like one with an unsupported element kind,
    // because there would be no way to fill it.
    const std::optional<Kind> kind = ops->add != nullptr ? CollectionElementKind(ops) : std::nullopt;
    if (!kind) SegmentError::NotBaseType();
    Visit(*kind, [&]<class K>(std::type_identity<K>) {
        if (n > 0) CheckElementCount(n, SegmentKind<K>::MinSize);
        for (std::int32_t i = 0; i < n; ++i)
            ops->add(*collection.GetObject(), Value::From(SequenceItem<K>(ReadAs<K>())));
    });
    return collection;
}

}  // namespace Net::System
