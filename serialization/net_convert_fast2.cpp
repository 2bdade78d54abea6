/*
 * Writes and reads values and whole calls through binder objects found by the value's type. Init
 * builds the registry in a fixed sequence: base types first, then the binder registries of the
 * modules, then the ready flag. Registration works on Raw() and needs no finished registry, while
 * serializing and deserializing pass through Ready(), which runs Init on first use and throws if
 * it failed. Since Init clears all maps, application types have to be registered after it, not
 * before. Calls carry a binder id before each parameter; single values carry none, so their reader
 * must already know the type.
 */
#include "serialization/net_convert_fast2.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "runtime/assembly_helper.h"
#include "serialization/binding/binding_type.h"
#include "serialization/binding/enum_binders.h"
#include "serialization/binding/primitive_binders.h"
#include "serialization/call_header.h"

namespace Net::Serialize {

using Reflection::TypeInfo;
using System::BufferPool;
using System::Bytes;
using System::ISegment;
using System::SegmentRef;

// Enter fills the first three maps together, so a type found in one has its entry in the others.
// bindTypes is different: it only names the binder type for a data type, and AddSerializeType
// consults it to create the binder.
struct NetConvertFast2::State {
    System::MyDictionary<uint16_t, const TypeInfo*> hashToType;
    detail::TypeMap<uint16_t> typeToHash;
    detail::TypeMap<Ref<ISerialize>> typeToSerialize;
    detail::TypeMap<const TypeInfo*> bindTypes;
    // Set by a failed Init: every later use fails with it.
    std::string failure;
    // A plain bool is enough because Init writes it before the release store to `attempted`, and
    // Ready() reads it after the acquire load.
    bool ready = false;
    // An Init has run (or is running): first use does not run another one.
    std::atomic<bool> attempted{false};
};

NetConvertFast2::State& NetConvertFast2::Raw() {
    static State* const state = new State();  // never destroyed: serializing threads may outlive static destructors
    return *state;
}

NetConvertFast2::State& NetConvertFast2::Ready() {
    State& s = Raw();
    if (!s.attempted.load(std::memory_order_acquire)) {
        static std::once_flag once;
        std::call_once(once, [&s] {
            // An explicit Init may have completed between the first check and this point. Running
            // another would clear the types registered since then.
            if (s.attempted.load(std::memory_order_relaxed)) return;
            try {
                Init();
            } catch (...) {
                // Recorded in the state by Init.
            }
        });
    }
    // Reached after a failed Init too, since its exception was swallowed above. The stored text is
    // repeated on each use: a failure "x" gives "NetConvertFast2 failed to initialise: x".
    if (!s.ready) {
        throw InvalidOperationException(fmt::format("NetConvertFast2 failed to initialise: {0}",
                                                    s.failure.empty() ? "not initialised" : s.failure));
    }
    return s;
}

bool NetConvertFast2::Init() {
    State& s = Raw();
    // Cleared before the maps are touched, so an Init that fails halfway leaves the serializer
    // refusing use rather than working from a partial registry.
    s.ready = false;
    s.failure.clear();
    s.hashToType.Clear();
    s.typeToHash.Clear();
    s.typeToSerialize.Clear();
    s.bindTypes.Clear();
    try {
        Reflection::TypeRegistry& registry = Reflection::TypeRegistry::Instance();
        if (!registry.IsFrozen()) RegisterBinders(registry);
        // Base types go first because they skip a type that already has a binder, while
        // AddSerializeType throws on one. A module that lists a base type thus causes an error
        // instead of quietly replacing its binder.
        AddBaseType();
        InitBindInterfaces();
    } catch (const std::exception& e) {
        s.failure = e.what();
        // A failure counts as an attempt as well, so first use reports it instead of running Init
        // again.
        s.attempted.store(true, std::memory_order_release);
        throw;
    }
    s.ready = true;
    // Published last: a first use on another thread that sees it sees the whole registry.
    s.attempted.store(true, std::memory_order_release);
    return true;
}

// Each id comes from the binder's own HashCode(), not from its position here, so reordering these
// calls does not renumber the wire format.
void NetConvertFast2::AddBaseType() {
    AddBaseType3<uint8_t>();
    AddBaseType3<int8_t>();
    AddBaseType3<bool>();
    AddBaseType3<int16_t>();
    AddBaseType3<uint16_t>();
    AddBaseType3<char16_t>();
    AddBaseType3<int32_t>();
    AddBaseType3<uint32_t>();
    AddBaseType3<float>();
    AddBaseType3<int64_t>();
    AddBaseType3<uint64_t>();
    AddBaseType3<double>();
    AddBaseType3<String>();
    AddBaseType3<Decimal>();
    AddBaseType3<DateTime>();
    AddBaseType3<TimeSpan>();
    AddBaseType3<DateTimeOffset>();
    AddBaseType3<DBNull>();
}

namespace {

// Removes every character of `drop` wherever it occurs: "A.B[]" with ".[]" becomes "AB".
std::string WithoutChars(std::string_view text, std::string_view drop) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (drop.find(c) == std::string_view::npos) out.push_back(c);
    }
    return out;
}

}  // namespace

// Creates the one instance that then serves every value of its data type, so a binder must not
// keep state between calls. The cast yields null when the factory made something other than an
// ISerialize.
Ref<ISerialize> NetConvertFast2::MakeBinder(const TypeInfo& binderType) {
    if (binderType.factory == nullptr) {
        throw InvalidOperationException(fmt::format("{0} cannot be created.", binderType.full_name));
    }
    auto binder = std::dynamic_pointer_cast<ISerialize>(binderType.factory());
    if (!binder) Reflection::detail::ThrowInvalidCast(&binderType, "Net.Serialize.ISerialize");
    return binder;
}

// Callers have already checked that the type has no binder, which leaves a taken id as the
// duplicate to expect. The binder is moved in last because both earlier lines still need its
// HashCode().
void NetConvertFast2::Enter(State& s, const TypeInfo& type, Ref<ISerialize> binder) {
    // The id map first: a taken id changes nothing.
    s.hashToType.Add(binder->HashCode(), &type);
    s.typeToHash.Add(&type, binder->HashCode());
    s.typeToSerialize.Add(&type, std::move(binder));
}

// which: 0 the enumeration itself, 1 its array, 2 its list. The binders come from the enumeration's record, else from
// the caller that knows the type.
void NetConvertFast2::AddEnumType(const TypeInfo& type, const TypeInfo& enumType, int which,
                                  const Binding::EnumBinders* enumBinders) {
    State& s = Raw();
    // Silent here because the base registration may meet the same type again; AddSerializeType
    // makes its own check first and throws.
    if (s.typeToSerialize.ContainsKey(&type)) return;
    const auto* binders =
        static_cast<const Binding::EnumBinders*>(enumType.Extension(Binding::EnumBinders::EnumBindersKey));
    if (binders == nullptr) binders = enumBinders;
    if (binders == nullptr) {
        throw Exception(fmt::format("类型{0}尚未实现绑定类型,请使用工具生成绑定类型!", type.full_name));
    }
    // The entry is made under `type`, not `enumType`: for a list of E, the binders come from E but
    // the list record becomes the key.
    Enter(s, type, which == 0 ? binders->value() : which == 1 ? binders->array() : binders->list());
}

namespace {

// Unlike MakeBinder, this starts from a name, so the binder type has to be registered under
// exactly the name that the callers build.
Ref<ISerialize> BinderByName(const std::string& name) {
    const TypeInfo* binderType = Helper::AssemblyHelper::GetTypeNotOptimized(name);
    if (binderType == nullptr) throw InvalidOperationException(fmt::format("No binder named {0}.", name));
    if (binderType->factory == nullptr) {
        throw InvalidOperationException(fmt::format("{0} cannot be created.", binderType->full_name));
    }
    auto binder = std::dynamic_pointer_cast<ISerialize>(binderType->factory());
    if (!binder) Reflection::detail::ThrowInvalidCast(binderType, "Net.Serialize.ISerialize");
    return binder;
}

}  // namespace

void NetConvertFast2::AddBaseType(const TypeInfo& type) {
    State& s = Raw();
    if (s.typeToSerialize.ContainsKey(&type)) return;
    if (type.IsEnum()) return AddEnumType(type, type, 0, nullptr);
    // "System.Int32" loses its dot and becomes "Binding.SystemInt32Bind".
    Enter(s, type, BinderByName("Binding." + WithoutChars(type.full_name, ".") + "Bind"));
}

void NetConvertFast2::AddBaseArrayType(const TypeInfo& type, const TypeInfo& itemType) {
    State& s = Raw();
    if (s.typeToSerialize.ContainsKey(&type)) return;
    if (itemType.IsEnum()) return AddEnumType(type, itemType, 1, nullptr);
    // "System.Int32[]" loses the dot and brackets and becomes "Binding.SystemInt32ArrayBind"; the
    // "Array" part keeps it apart from the binder of the item type.
    Enter(s, type, BinderByName("Binding." + WithoutChars(type.full_name, ".[]") + "ArrayBind"));
}

void NetConvertFast2::AddBaseListType(const TypeInfo& type, const TypeInfo& itemType) {
    State& s = Raw();
    if (s.typeToSerialize.ContainsKey(&type)) return;
    if (itemType.IsEnum()) return AddEnumType(type, itemType, 2, nullptr);
    // The full name of a generic type is first turned into its code form. A code name such as
    // "A.B<C.D>" then gives "Binding.ABCDBind".
    const std::string code = Helper::AssemblyHelper::GetCodeTypeName(type.full_name);
    Enter(s, type, BinderByName("Binding." + WithoutChars(code, ".+<>") + "Bind"));
}

void NetConvertFast2::InitBindInterfaces() {
    // `registry` is a bare pointer into the object that `holder` owns, so the two have to stay
    // together for as long as the pointer is used.
    struct Found {
        Ref<Object> holder;
        const IBindingType* registry;
    };
    // All registries are gathered before any is applied, because the order is only known once
    // every module has been asked.
    std::vector<Found> found;
    for (const Reflection::ModuleInfo* module : Reflection::TypeRegistry::Instance().Modules()) {
        const TypeInfo* t = module->Find("Binding.BindingType");
        if (t == nullptr) continue;
        if (t->factory == nullptr) throw InvalidOperationException(fmt::format("{0} cannot be created.", t->full_name));
        Ref<Object> instance = t->factory();
        const auto* registry = dynamic_cast<const IBindingType*>(instance.get());
        if (registry == nullptr) Reflection::detail::ThrowInvalidCast(t, "Net.Serialize.IBindingType");
        found.push_back(Found{std::move(instance), registry});
    }
    // Module order where the orders are equal.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.registry->SortingOrder() < b.registry->SortingOrder();
    });
    State& s = Raw();
    for (const Found& f : found) {
        for (const auto& [dataType, binderType] : f.registry->BindTypes()) {
            // This entry must exist before the next call, which looks the binder type up in
            // bindTypes. For enumerations, their arrays and lists the named binder type is not
            // used: they take the enumeration binders instead.
            s.bindTypes.Add(dataType, binderType);
            AddSerializeType(*dataType);
        }
    }
}

void NetConvertFast2::AddSerializeType(const TypeInfo& type) {
    AddSerializeType(type, nullptr);
}

void NetConvertFast2::AddSerializeType(const TypeInfo& type, const Binding::EnumBinders* enumBinders) {
    State& s = Raw();
    if (s.typeToSerialize.ContainsKey(&type)) {
        throw Exception(fmt::format("已经添加{0}键，不需要添加了!", type.full_name));
    }
    // The enumeration cases are tested before bindTypes, so these types can be registered without
    // a module registry naming them.
    if (type.IsArray() && type.element != nullptr && type.element->IsEnum()) {
        return AddEnumType(type, *type.element, 1, enumBinders);
    }
    if (type.IsGenericType() && type.generic_args.size() == 1 && type.generic_args[0]->IsEnum()) {
        return AddEnumType(type, *type.generic_args[0], 2, enumBinders);
    }
    if (type.IsEnum()) return AddEnumType(type, type, 0, enumBinders);
    const TypeInfo* binderType = nullptr;
    if (!s.bindTypes.TryGetValue(&type, binderType)) {
        throw Exception(fmt::format("类型{0}尚未实现绑定类型,请使用工具生成绑定类型!", type.full_name));
    }
    Enter(s, type, MakeBinder(*binderType));
}

void NetConvertFast2::AddSerializeType3(const TypeInfo& type) {
    Reflection::TypeRegistry& registry = Reflection::TypeRegistry::Instance();
    // Both companions are looked up before anything is registered, so a missing array or list
    // leaves the registry unchanged.
    const TypeInfo* array = registry.Find(type.full_name + "[]");
    const TypeInfo* definition = registry.Find("System.Collections.Generic.List`1");
    const TypeInfo* const args[] = {&type};
    const TypeInfo* list = definition ? registry.MakeGenericType(*definition, args) : nullptr;
    if (array == nullptr || list == nullptr) {
        throw InvalidOperationException(
            fmt::format("The array and list of {0} were not composed in this process.", type.full_name));
    }
    // Each call enters its type on its own: if the array or list is refused, the types before it
    // stay registered.
    AddSerializeType(type);
    AddSerializeType(*array);
    AddSerializeType(*list);
}

// A throw stops the loop, and the types already handled remain registered.
void NetConvertFast2::AddSerializeType(std::span<const TypeInfo* const> types) {
    for (const TypeInfo* t : types)
        AddSerializeType(*t);
}

void NetConvertFast2::AddSerializeType3s(std::span<const TypeInfo* const> types) {
    for (const TypeInfo* t : types) {
        if (t->IsGenericType()) {
            AddSerializeType(*t);
        } else {
            AddSerializeType3(*t);
        }
    }
}

// An unknown id is an ordinary result here, not an error: DeserializeModel uses the nullptr to end
// its parameter list.
const TypeInfo* NetConvertFast2::IndexToType(uint16_t typeIndex) {
    const TypeInfo* type = nullptr;
    Ready().hashToType.TryGetValue(typeIndex, type);
    return type;
}

uint16_t NetConvertFast2::TypeToIndex(const TypeInfo& type) {
    uint16_t id = 0;
    if (!Ready().typeToHash.TryGetValue(&type, id)) {
        throw KeyNotFoundException(fmt::format(
            "没有注册[{0}]类为序列化对象, 请使用序列化生成工具生成{1}绑定类! (如果是基类,请联系作者修复!谢谢)",
            type.full_name, type.full_name));
    }
    return id;
}

// Reads Raw() without checking readiness, so callers run Ready() first. The returned pointer is
// not an owner and is valid only until Init clears the map.
const ISerialize* NetConvertFast2::GetBinder(const TypeInfo& type) {
    Ref<ISerialize> binder;
    Raw().typeToSerialize.TryGetValue(&type, binder);
    return binder.get();  // the map keeps it alive
}

void NetConvertFast2::NoSerializer(const TypeInfo* type) {
    throw Exception(fmt::format("请注册或绑定:{0}类型后才能序列化!", type ? type->full_name : std::string("null")));
}

void NetConvertFast2::LogFailure(const std::string& valueText, const std::exception& e) {
    Event::NDebug::LogError("序列化:" + valueText + "出错 详细信息:" + e.what());
}

SegmentRef NetConvertFast2::SerializeObject(const Value& value) {
    // Placed before the try block and before a segment is taken, so a failed initialisation is
    // thrown to the caller and not hidden by the catch below.
    Ready();
    SegmentRef segment = BufferPool::Take();
    try {
        SerializeObject(value, *segment);
    } catch (...) {
        // SerializeObject(value, stream) logs and never throws.
    }
    // The write position becomes the length: after 12 bytes in a fresh segment, Count is 12 and
    // Position returns to 0 for reading. After a failure the position was already put back, so
    // Count is 0.
    segment->Count = segment->Position;
    segment->Position = 0;
    return segment;
}

void NetConvertFast2::SerializeObject(const Value& value, ISegment& stream) {
    Ready();
    const int32_t start = stream.Position;
    try {
        // A null value has no type and so no binder; it takes the same failure path as an
        // unregistered type.
        const ISerialize* binder = value.Type() ? GetBinder(*value.Type()) : nullptr;
        if (binder == nullptr) NoSerializer(value.Type());
        binder->WriteValue(value, stream);
    } catch (const std::exception& e) {
        // Drops a partly written value: if it started at 10 and failed at 17, the next write
        // begins at 10 again and overwrites the remains.
        stream.Position = start;
        LogFailure(value.ToString(), e);
    }
}

Value NetConvertFast2::DeserializeObject(const TypeInfo& type, const SegmentRef& segment, bool isPush) {
    // Constructed before anything that can throw, so a segment handed over with isPush also goes
    // back when Ready() or the binder lookup fails.
    const System::PooledSegment owned(segment, isPush);
    Ready();
    const ISerialize* binder = GetBinder(type);
    if (binder == nullptr) throw Exception(fmt::format("请注册或绑定:{0}类型后才能反序列化!", type.full_name));
    return ReadBounded(*segment, [binder](ISegment& s) { return binder->ReadValue(s); });
}

SegmentRef NetConvertFast2::BoundedView(ISegment& segment) {
    // The sum is made in 64 bits so that a large Offset plus Count cannot overflow, then limited
    // to the range from 0 to the buffer's length. Offset 4 and Count 10 in a buffer of 64 give an
    // end of 14.
    const int32_t end =
        std::max<int32_t>(0, std::min<int64_t>(int64_t(segment.Offset) + segment.Count, segment.Buffer.Length()));
    // The same storage, seen only up to the data's end.
    const std::shared_ptr<uint8_t[]>& storage = segment.Buffer.Storage();
    // The aliasing constructor shares ownership of the storage, so no bytes are copied and they
    // stay alive as long as the view does.
    Bytes view(std::shared_ptr<uint8_t[]>(storage, storage.get()), end);
    const int32_t offset = std::min(segment.Offset, end);
    SegmentRef out = BufferPool::NewSegment(std::move(view), offset, end - offset, false);
    // Positions count from the start of the buffer in both segments, so the value carries over
    // unchanged, and ReadBounded can copy it back after the read.
    out->Position = segment.Position;
    return out;
}

Bytes NetConvertFast2::SerializeModel(const Share::RPCModel& model) {
    System::PooledSegment segment(BufferPool::Take());
    try {
        // Inside the try block, unlike in SerializeObject: here a failed initialisation is logged
        // and gives an empty payload.
        Ready();
        CallHeader::Write(*segment, model.func, model.methodHash);
        if (!model.pars.IsNull()) {
            for (const Value& p : model.pars) {
                if (p.IsNull()) {
                    // The cast selects the 16-bit form that DeserializeModel reads back. The
                    // number has to equal Binding::SystemDBNullBind::kId, which the reader tests
                    // for.
                    segment->Write(uint16_t(19));
                    continue;
                }
                const TypeInfo& type = *p.Type();
                // Throws for an unregistered type, so the binder lookup below cannot give null:
                // Enter records the id and the binder together.
                const uint16_t id = TypeToIndex(type);
                segment->Write(id);
                GetBinder(type)->WriteValue(p, *segment);
            }
        }
        return segment->ToArray(false);
    } catch (const std::exception& e) {
        Event::NDebug::LogError(
            fmt::format("序列化func:[{0}]hash:[{1}]出错 详细信息:", model.func.str(), model.methodHash) + e.what());
        return Bytes::Allocate(0);
    }
}

Share::FuncData NetConvertFast2::DeserializeModel(const SegmentRef& segment, bool isPush) {
    const System::PooledSegment owned(segment, isPush);
    // Declared outside the try block so that the catch can still report the name and hash when the
    // failure came after the head was read.
    Share::FuncData result;
    try {
        Ready();
        ReadBounded(*segment, [&](ISegment& s) {
            const CallHeader header = CallHeader::Read(s);
            result.name = header.name;
            result.hash = header.hash;
            // An absolute position, comparable with s.Position: Offset 4 and Count 10 end at 14.
            // No parameter count is stored, so reaching this end is what finishes the list.
            const int64_t end = int64_t(s.Offset) + s.Count;
            std::vector<Value> pars;
            while (s.Position < end) {
                const uint16_t id = s.ReadUInt16();
                const TypeInfo* type = IndexToType(id);
                if (type == nullptr) {
                    // Parameters carry no length, so the bytes of an unknown type cannot be
                    // skipped and nothing after them can be located.
                    result.error = true;
                    break;
                }
                // Null has no body, so the loop goes straight to the next id without calling a
                // binder.
                if (id == Binding::SystemDBNullBind::kId) {
                    pars.emplace_back();
                    continue;
                }
                pars.push_back(GetBinder(*type)->ReadValue(s));
            }
            // The number of parameters is known only now, hence the vector first and an array of
            // the exact size after it. A call without parameters gets an array of length 0, which
            // differs from the null set on failure.
            ObjectArray array = ObjectArray::New(int32_t(pars.size()));
            std::move(pars.begin(), pars.end(), array->begin());
            result.pars = std::move(array);
            // ReadBounded stores the result of the callback in a variable, so the callback has to
            // return something; the value is not used.
            return 0;
        });
    } catch (const std::exception& e) {
        Event::NDebug::LogError(fmt::format("解析func:[{0}]hash:[{1}]出错 详细信息:", result.name.str(), result.hash) +
                                e.what());
        result.pars = ObjectArray();
        result.error = true;
    }
    return result;
}

// This and the three accessors below return the live maps, not copies. The state is never
// destroyed, so the references stay valid, but a later Init empties and refills what they show.
const System::MyDictionary<uint16_t, const TypeInfo*>& NetConvertFast2::HashToTypeDict() {
    return Ready().hashToType;
}
const detail::TypeMap<uint16_t>& NetConvertFast2::TypeToHashDict() {
    return Ready().typeToHash;
}
const detail::TypeMap<Ref<ISerialize>>& NetConvertFast2::TypeToSerializeDict() {
    return Ready().typeToSerialize;
}
const detail::TypeMap<const TypeInfo*>& NetConvertFast2::BindTypes() {
    return Ready().bindTypes;
}

}  // namespace Net::Serialize
