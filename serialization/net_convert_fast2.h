#pragma once
// NetConvertFast2: the binder serializer. Values go through binders (serialization/binding/), one stateless
// instance per registered data type, looked up by type; operation lists, calls of the binder adapter and the
// animator mirrors' arguments travel this way.
//
// Formats:
//   value   exactly its binder's output: no id, no length
//   call    the call head (serialization/call_header.h), then per parameter the binder id of its run-time type as
//           varint16 and the binder's output; a null parameter is id 19 with nothing after it
//
// Registry. Built on first use by Init(): the 54 base binders (eighteen built-in types, each with its array and
// list; found by name among the registered factory types), then every binder registry "Binding.BindingType" of the
// loaded modules, in ascending SortingOrder (modules in load order where orders are equal), each entry in its
// registry's order. Applications register further types (enumerations above all) with AddSerializeType before they
// send them; both ends hold the same binders for the same types. Registration belongs to start-up, on one thread:
// serializing and deserializing only read the registry and may run on any thread at once.
//
// Failures:
//   registering a type twice                  Net::Exception "已经添加{0}键，不需要添加了!"
//   no binder for a type                      Net::Exception "类型{0}尚未实现绑定类型,请使用工具生成绑定类型!"
//   two data types with one id (a second      the id map's duplicate-key error "已经有{0}键存在!, 添加失败!"
//   enumeration), one data type in two
//   registries
//   an initialisation that failed             every later use: InvalidOperationException naming the first failure
//   TypeToIndex of an unregistered type       KeyNotFoundException (caught and logged inside SerializeModel)
//   serializing a value without a binder      logged; an empty result
//   deserializing a type without a binder     Net::Exception "请注册或绑定:{0}类型后才能反序列化!" to the caller
//   a payload that does not decode            DeserializeModel: logged, `error` set
//
// Reading is bounded by the segment's data (Offset + Count), never by the size of its buffer: a count that the bytes
// left cannot hold is refused before anything is allocated. Segments that a call takes, or is handed with isPush,
// go back to the pool on every path, errors included; a caller's own segment is left alone.

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "buffers/buffer_pool.h"
#include "buffers/pooled_segment.h"
#include "containers/my_dictionary.h"
#include "runtime/logging/n_debug.h"
#include "runtime/reflection/reflection.h"
#include "serialization/binding/enum_binders.h"
#include "serialization/binding/i_serialize.h"
#include "serialization/model/func_data.h"
#include "serialization/model/net_convert_base.h"
#include "serialization/model/rpc_model.h"

namespace Net::Serialize {

namespace detail {

// Type records as dictionary keys: by identity, printed by full name.
struct TypeKeyTraits {
    static bool IsNull(const Reflection::TypeInfo* t) noexcept { return t == nullptr; }
    static int32_t Hash(const Reflection::TypeInfo* t) noexcept { return int32_t(t->id); }
    static bool Equal(const Reflection::TypeInfo* a, const Reflection::TypeInfo* b) noexcept { return a == b; }
    static std::string ToText(const Reflection::TypeInfo* t) { return t->full_name; }
};

template <class V>
using TypeMap = System::BasicDictionary<const Reflection::TypeInfo*, V, TypeKeyTraits, System::NoLock>;

// The run-time type of a value about to be written.
template <class T>
const Reflection::TypeInfo* RuntimeType(const T& value) {
    if constexpr (Reflection::detail::IsSharedPtr<T>::value) {
        return value ? &value->GetType() : nullptr;
    } else {
        return &Reflection::TypeOf<T>();
    }
}

// The text of a value for the failure log.
template <class T>
std::string ValueText(const T& value) {
    try {
        return Value::From(value).ToString();
    } catch (...) {
        return std::string();
    }
}

}  // namespace detail

class NetConvertFast2 : public NetConvertBase {
public:
    using TypeInfo = Reflection::TypeInfo;

    // The registry, rebuilt from scratch: clears the four maps, registers the framework's binders with the reflection
    // layer while it is open (RegisterBinders), then AddBaseType() and InitBindInterfaces(). Always true; a failure
    // is thrown and leaves the serializer failed until an Init() succeeds.
    static bool Init();

    // The eighteen built-in types in id order, each with its array and list.
    static void AddBaseType();
    template <class T>
    static void AddBaseType3() {
        AddBaseType(Reflection::TypeOf<T>());
        AddBaseArrayType(Reflection::TypeOf<Array<T>>(), Reflection::TypeOf<T>());
        AddBaseListType(Reflection::TypeOf<List<T>>(), Reflection::TypeOf<T>());
    }
    // A type that already holds a binder is left alone; else its binder is found ("Binding." + the full name without
    // dots + "Bind", "...ArrayBind" for arrays, the list's code name for lists; the generic enumeration binders for an
    // enumeration, its array and its list) and entered under its id.
    static void AddBaseType(const TypeInfo& type);
    static void AddBaseArrayType(const TypeInfo& type, const TypeInfo& itemType);
    static void AddBaseListType(const TypeInfo& type, const TypeInfo& itemType);
    // Applies every module's "Binding.BindingType" registry.
    static void InitBindInterfaces();

    // Registers one data type: an enumeration, its array or its list through the base rules, any other type by the
    // binder that a registry named for it.
    static void AddSerializeType(const TypeInfo& type);
    template <class T>
    static void AddSerializeType();
    // T, T[] and List<T>, in this order. The run-time form needs T[] and List<T> composed in this process.
    static void AddSerializeType3(const TypeInfo& type);
    template <class T>
    static void AddSerializeType3() {
        AddSerializeType<T>();
        AddSerializeType<Array<T>>();
        AddSerializeType<List<T>>();
    }
    static void AddSerializeType(std::span<const TypeInfo* const> types);
    // A generic type alone, any other with its array and list.
    static void AddSerializeType3s(std::span<const TypeInfo* const> types);

    // The data type of an id, or nullptr.
    static const TypeInfo* IndexToType(uint16_t typeIndex);
    // The id of a type; KeyNotFoundException
    // "没有注册[{0}]类为序列化对象, 请使用序列化生成工具生成{1}绑定类! (如果是基类,请联系作者修复!谢谢)".
    static uint16_t TypeToIndex(const TypeInfo& type);
    // The binder of a type, or nullptr.
    static const ISerialize* GetBinder(const TypeInfo& type);

    // A pooled segment (BufferPool::Take()) holding the value, Count = the bytes written and Position 0; the caller
    // copies it out and gives it back (ToArray(true)). A failure (no binder, or the binder's own error) is logged
    // as "序列化:" + the value's text + "出错 详细信息:" + the failure's text and gives an empty segment.
    template <class T>
    static System::SegmentRef SerializeObject(const T& value);
    static System::SegmentRef SerializeObject(const Value& value);
    // Appends the value to the stream. A failure is logged as above and puts the stream's position back where the
    // value started; Count is not touched.
    template <class T>
    static void SerializeObject(const T& value, System::ISegment& stream);
    static void SerializeObject(const Value& value, System::ISegment& stream);

    // One value of T (or of `type`) read from the segment's position; with isPush the segment goes back to the pool,
    // also when the read fails. Errors reach the caller: no binder, the binder not being one of T, a record that is
    // cut short or holds impossible counts.
    template <class T>
    static T DeserializeObject(const System::SegmentRef& segment, bool isPush = true);
    static Value DeserializeObject(const TypeInfo& type, const System::SegmentRef& segment, bool isPush = true);

    // The call payload of the model; an empty array (logged as "序列化func:[{0}]hash:[{1}]出错 详细信息:" + the
    // failure's text) when a parameter cannot be written.
    static System::Bytes SerializeModel(const Share::RPCModel& model);
    // The call read from the segment's position to Offset + Count. An id that no binder has sets `error` and ends
    // the list (the parameters before it kept); any other failure is logged as
    // "解析func:[{0}]hash:[{1}]出错 详细信息:" + the failure's text and gives `pars` null and `error` set. With isPush
    // the segment goes back to the pool on every path.
    static Share::FuncData DeserializeModel(const System::SegmentRef& segment, bool isPush = true);

    // The registry's maps (start-up only writes them).
    static const System::MyDictionary<uint16_t, const TypeInfo*>& HashToTypeDict();
    static const detail::TypeMap<uint16_t>& TypeToHashDict();
    static const detail::TypeMap<Ref<ISerialize>>& TypeToSerializeDict();
    static const detail::TypeMap<const TypeInfo*>& BindTypes();

private:
    struct State;
    static State& Ready();
    static State& Raw();
    static void Enter(State& s, const TypeInfo& type, Ref<ISerialize> binder);
    static void AddSerializeType(const TypeInfo& type, const Binding::EnumBinders* enumBinders);
    static void AddEnumType(const TypeInfo& type, const TypeInfo& enumType, int which,
                            const Binding::EnumBinders* enumBinders);
    static Ref<ISerialize> MakeBinder(const TypeInfo& binderType);
    [[noreturn]] static void NoSerializer(const TypeInfo* type);
    static void LogFailure(const std::string& valueText, const std::exception& e);
    template <class T>
    static void WriteTyped(const T& value, System::ISegment& stream);
    // Reads with `read` from a view of the segment that ends at its Offset + Count, then moves the segment's
    // position past what was read.
    template <class F>
    static decltype(auto) ReadBounded(System::ISegment& segment, F&& read);
    static System::SegmentRef BoundedView(System::ISegment& segment);
};

// ---- templates ------------------------------------------------------------------------------------------------

namespace detail {

template <class T>
struct EnumOf {
    using type = void;
};
template <class E>
requires std::is_enum_v<E>
struct EnumOf<E> {
    using type = E;
};
template <class E>
requires std::is_enum_v<E>
struct EnumOf<Array<E>> {
    using type = E;
};
template <class E>
requires std::is_enum_v<E>
struct EnumOf<List<E>> {
    using type = E;
};

}  // namespace detail

template <class T>
void NetConvertFast2::AddSerializeType() {
    using E = typename detail::EnumOf<T>::type;
    if constexpr (std::is_void_v<E>) {
        AddSerializeType(Reflection::TypeOf<T>());
    } else {
        // An enumeration, its array or its list: the binders are made here when its registration did not attach them.
        AddSerializeType(Reflection::TypeOf<T>(), &Binding::EnumBindersOf<E>());
    }
}

template <class T>
void NetConvertFast2::WriteTyped(const T& value, System::ISegment& stream) {
    const TypeInfo* type = detail::RuntimeType(value);
    const ISerialize* binder = type ? GetBinder(*type) : nullptr;
    if (binder == nullptr) NoSerializer(type);
    if (auto* typed = dynamic_cast<const ISerializeT<T>*>(binder)) {
        typed->Write(value, stream);
    } else if constexpr (Reflection::detail::IsSharedPtr<T>::value) {
        binder->WriteValue(Value::From(value), stream);
    } else {
        Reflection::detail::ThrowInvalidCast(type, typeid(ISerializeT<T>).name());
    }
}

template <class T>
System::SegmentRef NetConvertFast2::SerializeObject(const T& value) {
    if constexpr (std::is_same_v<T, Value>) {
        return SerializeObject(static_cast<const Value&>(value));
    } else {
        Ready();
        System::SegmentRef segment = System::BufferPool::Take();
        try {
            WriteTyped(value, *segment);
        } catch (const std::exception& e) {
            segment->Position = 0;
            LogFailure(detail::ValueText(value), e);
        }
        segment->Count = segment->Position;
        segment->Position = 0;
        return segment;
    }
}

template <class T>
void NetConvertFast2::SerializeObject(const T& value, System::ISegment& stream) {
    if constexpr (std::is_same_v<T, Value>) {
        SerializeObject(static_cast<const Value&>(value), stream);
    } else {
        Ready();
        const int32_t start = stream.Position;
        try {
            WriteTyped(value, stream);
        } catch (const std::exception& e) {
            stream.Position = start;
            LogFailure(detail::ValueText(value), e);
        }
    }
}

template <class T>
T NetConvertFast2::DeserializeObject(const System::SegmentRef& segment, bool isPush) {
    const System::PooledSegment owned(segment, isPush);
    Ready();
    const TypeInfo& type = Reflection::TypeOf<T>();
    const ISerialize* binder = GetBinder(type);
    if (binder == nullptr) throw Exception(fmt::format("请注册或绑定:{0}类型后才能反序列化!", type.full_name));
    auto* typed = dynamic_cast<const ISerializeT<T>*>(binder);
    if (typed == nullptr) Reflection::detail::ThrowInvalidCast(&type, typeid(ISerializeT<T>).name());
    return ReadBounded(*segment, [typed](System::ISegment& s) { return typed->Read(s); });
}

template <class F>
decltype(auto) NetConvertFast2::ReadBounded(System::ISegment& segment, F&& read) {
    const int64_t end = int64_t(segment.Offset) + segment.Count;
    if (end >= segment.Buffer.Length()) return read(segment);
    System::SegmentRef view = BoundedView(segment);
    auto result = read(*view);
    segment.Position = view->Position;
    return result;
}

}  // namespace Net::Serialize
