#include "serialization/net_convert_binary.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <mutex>

#include "buffers/segment_typed.h"
#include "containers/exception.h"
#include "engine/math_types.h"
#include "runtime/logging/n_debug.h"
#include "serialization/call_header.h"
#include "serialization/model/color.h"
#include "serialization/model/color32.h"
#include "serialization/model/model_types.h"
#include "serialization/model/operation.h"
#include "serialization/model/quaternion.h"
#include "serialization/model/rect.h"
#include "serialization/model/vector2.h"
#include "serialization/model/vector3.h"
#include "serialization/model/vector4.h"
#include "serialization/pooled_segment.h"

namespace Net::Serialize {

using Reflection::CollectionKind;
using Reflection::TypeCode;
using Reflection::TypeFlag;
using Reflection::TypeInfo;
using Reflection::TypeOf;
using System::BufferPool;
using System::Bytes;
using System::ISegment;
using System::SegmentRef;
using Kind = NetConvertBinary::Kind;
using Member = NetConvertBinary::Member;
using MemberList = NetConvertBinary::MemberList;

namespace {

// The scalar collections of the base types are composed while the program starts, before an application can
// freeze the registry.
template <class... T>
void ComposeSequences() {
    (TypeOf<Array<T>>(), ...);
    (TypeOf<List<T>>(), ...);
    (TypeOf<List<Array<T>>>(), ...);
}

#define TARNWELL_BASE_SCALARS                                                                                        \
    int16_t, int32_t, int64_t, uint16_t, uint32_t, uint64_t, float, double, bool, char16_t, String, uint8_t, int8_t, \
        DateTime, Decimal

[[maybe_unused]] const bool baseSequencesComposed = [] {
    ComposeSequences<TARNWELL_BASE_SCALARS>();
    return true;
}();

template <class... T>
void AppendScalars(std::vector<const TypeInfo*>& out) {
    (out.push_back(&TypeOf<T>()), ...);
}
template <class... T>
void AppendArrays(std::vector<const TypeInfo*>& out) {
    (out.push_back(&TypeOf<Array<T>>()), ...);
}
template <class... T>
void AppendLists(std::vector<const TypeInfo*>& out) {
    (out.push_back(&TypeOf<List<T>>()), ...);
}
template <class... T>
void AppendListsOfArrays(std::vector<const TypeInfo*>& out) {
    (out.push_back(&TypeOf<List<Array<T>>>()), ...);
}

bool IsTimeSpan(const TypeInfo& t) {
    return &t == &TypeOf<TimeSpan>();
}
bool IsDateTimeOffset(const TypeInfo& t) {
    return &t == &TypeOf<DateTimeOffset>();
}
// A type written in the value form: a type code other than Object, and the two time kinds whose code is Object.
bool IsValueForm(const TypeInfo& t) {
    return t.code != TypeCode::Object || IsTimeSpan(t) || IsDateTimeOffset(t);
}

Kind KindOf(const TypeInfo& t) {
    if (t.IsEnum()) return Kind::Enum;
    if (IsTimeSpan(t)) return Kind::TimeSpan;
    if (IsDateTimeOffset(t)) return Kind::DateTimeOffset;
    if (t.code != TypeCode::Object) return Kind::Primitive;
    const Reflection::CollectionOps* ops = t.collection;
    if (ops == nullptr || ops->item == nullptr) return Kind::Object;
    const bool primitive = ops->item->code != TypeCode::Object;
    if (t.IsArray()) return primitive ? Kind::PrimitiveArray : Kind::ObjectArray;
    if (!t.IsGenericType()) return Kind::Object;
    if (ops->kind == CollectionKind::Dictionary) return t.generic_args.size() == 2 ? Kind::Dictionary : Kind::Object;
    if (ops->kind == CollectionKind::List) return primitive ? Kind::PrimitiveList : Kind::ObjectList;
    return primitive ? Kind::PrimitiveCollection : Kind::ObjectCollection;
}

bool IsScalarKind(Kind k) {
    return k == Kind::Primitive || k == Kind::Enum || k == Kind::TimeSpan || k == Kind::DateTimeOffset;
}
bool IsPrimitiveSequenceKind(Kind k) {
    return k == Kind::PrimitiveArray || k == Kind::PrimitiveList || k == Kind::PrimitiveCollection;
}

[[noreturn]] void NotMarked(const TypeInfo& type) {
    throw Exception(fmt::format(
        "你没有标记此类[{0}]为可序列化! 请使用NetConvertBinary.AddNetworkType<T>()方法进行添加此类为可序列化类型!",
        type.full_name));
}
[[noreturn]] void KeyNotPrimitive() {
    throw Exception("字典Key必须是基础类型！");
}
[[noreturn]] void Truncated() {
    throw IndexOutOfRangeException("The payload ends inside a value.");
}
[[noreturn]] void TooDeep(int32_t max) {
    throw InvalidOperationException(fmt::format("The object nests deeper than {0} levels.", max));
}
[[noreturn]] void CountTooLarge(int64_t count, int64_t left) {
    throw IndexOutOfRangeException(fmt::format("A count of {0} does not fit in the {1} bytes left.", count, left));
}

template <class K>
Value ReadAsValue(ISegment& s) {
    return Value::From(s.ReadAs<K>());
}

template <class K>
bool WriteAsValue(ISegment& s, const Value& v) {
    const K* p = v.TryGet<K>();
    if (p == nullptr) return false;
    s.Write(*p);
    return true;
}

template <class K>
Value ReadListAsValue(ISegment& s) {
    return Value::From(s.ReadListOf<K>());
}

struct ScalarCodec {
    Value (*read)(ISegment&) = nullptr;
    bool (*write)(ISegment&, const Value&) = nullptr;
    Value (*readList)(ISegment&) = nullptr;
};

template <class K>
constexpr ScalarCodec CodecOf() {
    return {&ReadAsValue<K>, &WriteAsValue<K>, &ReadListAsValue<K>};
}

// The value form of a type code, by exact type; none for codes without one.
ScalarCodec CodecFor(TypeCode code) {
    switch (code) {
        case TypeCode::Boolean:
            return CodecOf<bool>();
        case TypeCode::Char:
            return CodecOf<char16_t>();
        case TypeCode::SByte:
            return CodecOf<int8_t>();
        case TypeCode::Byte:
            return CodecOf<uint8_t>();
        case TypeCode::Int16:
            return CodecOf<int16_t>();
        case TypeCode::UInt16:
            return CodecOf<uint16_t>();
        case TypeCode::Int32:
            return CodecOf<int32_t>();
        case TypeCode::UInt32:
            return CodecOf<uint32_t>();
        case TypeCode::Int64:
            return CodecOf<int64_t>();
        case TypeCode::UInt64:
            return CodecOf<uint64_t>();
        case TypeCode::Single:
            return CodecOf<float>();
        case TypeCode::Double:
            return CodecOf<double>();
        case TypeCode::Decimal:
            return CodecOf<Decimal>();
        case TypeCode::DateTime:
            return CodecOf<DateTime>();
        case TypeCode::String:
            return CodecOf<std::string>();
        default:
            return {};
    }
}

int32_t BitmapBytes(int32_t n) {
    return (n - 1) / 8 + 1;  // signed: 1 byte for n = 0
}

}  // namespace

// ---- state --------------------------------------------------------------------------------------------------------

struct NetConvertBinary::State {
    System::MyDictionary<uint16_t, const TypeInfo*> HashToTypeDict;
    System::MyDictionary<const TypeInfo*, uint16_t> TypeToHashDict;
    std::unordered_map<const TypeInfo*, std::vector<std::string>> serializeOnly;
    std::unordered_map<const TypeInfo*, std::vector<std::string>> serializeIgnore;
    std::type_index nonSerialized = typeid(NonSerialized);

    // The member cache. Lists are never freed (a reader may hold one while another thread replaces it), only
    // dropped from the map.
    mutable std::shared_mutex cacheMutex;
    std::unordered_map<const TypeInfo*, const MemberList*> map;
    std::vector<std::unique_ptr<MemberList>> lists;
    // Bumped whenever a list is replaced or the cache cleared: the threads' own caches start over.
    std::atomic<uint64_t> generation{1};

    std::once_flag once;
};

// Internal operations over a State, shared by the public entry points once the state is initialised.
struct BinaryImpl {
    using State = NetConvertBinary::State;

    static State& Raw() {
        static State* const s = new State();  // never destroyed: serializers may run at exit
        return *s;
    }

    static bool MemberTypeOk(const TypeInfo& t) {
        if (t.IsArray()) return t.element != nullptr && NetConvertBinary::CanSerialized(*t.element);
        if (!t.IsGenericType()) return NetConvertBinary::CanSerialized(t);
        if (t.generic_args.size() == 1) return NetConvertBinary::CanSerialized(*t.generic_args[0]);
        if (t.generic_args.size() == 2) {
            return NetConvertBinary::CanSerialized(*t.generic_args[0]) &&
                   NetConvertBinary::CanSerialized(*t.generic_args[1]);
        }
        return true;
    }

    static Member MakeMember(const TypeInfo& declared, std::string name, const Reflection::MemberInfo* fp) {
        Member m;
        m.name = std::move(name);
        m.Type = &declared;
        m.TypeCode = declared.code;
        m.fp = fp;
        m.kind = KindOf(declared);
        m.IsEnum = declared.IsEnum();
        m.IsArray = declared.IsArray();
        m.IsGenericType = declared.IsGenericType();
        m.IsPrimitive = IsScalarKind(m.kind);
        m.Intricate = m.kind == Kind::PrimitiveCollection || m.kind == Kind::ObjectCollection;
        if (m.IsArray) {
            m.ItemType = declared.element;
        } else if (m.IsGenericType && !declared.generic_args.empty()) {
            m.ItemType = declared.generic_args[0];
            if (declared.generic_args.size() == 2) m.ItemType1 = declared.generic_args[1];
        }
        m.IsPrimitive1 = m.ItemType != nullptr && m.ItemType->code != TypeCode::Object;
        if (m.ItemType1 != nullptr) {
            const TypeInfo& v = *m.ItemType1;
            m.ItemTypes0 = v.IsArray()                                         ? v.element
                           : (v.IsGenericType() && v.generic_args.size() == 1) ? v.generic_args[0]
                                                                               : &v;
            m.IsPrimitive2 = m.ItemTypes0 != nullptr && m.ItemTypes0->code != TypeCode::Object;
            const Kind vk = KindOf(v);
            m.valueKind = IsScalarKind(vk) || IsPrimitiveSequenceKind(vk) ? vk : Kind::Object;
        }
        if (m.kind == Kind::Primitive) {
            const ScalarCodec codec = CodecFor(declared.code);
            m.read = codec.read;
            m.write = codec.write;
        } else if (m.kind == Kind::PrimitiveList && !m.ItemType->IsEnum()) {
            m.readList = CodecFor(m.ItemType->code).readList;
        }
        if (fp != nullptr && m.IsPrimitive) {
            m.hasDefault = true;
            if (declared.code != TypeCode::String && declared.create != nullptr) m.defaultV = declared.create();
        }
        return m;
    }

    static bool Listed(const std::unordered_map<const TypeInfo*, std::vector<std::string>>& filters,
                       const TypeInfo& type, const std::string& name, bool& hasList) {
        auto it = filters.find(&type);
        hasList = it != filters.end() && !it->second.empty();
        return hasList && std::find(it->second.begin(), it->second.end(), name) != it->second.end();
    }

    static std::unique_ptr<MemberList> Build(const State& st, const TypeInfo& type) {
        auto list = std::make_unique<MemberList>();
        const bool whole =
            ((type.IsArray() || type.IsGenericType()) && type.collection != nullptr) || IsValueForm(type);
        if (whole) {
            list->push_back(MakeMember(type, type.full_name, nullptr));
            return list;
        }
        for (int pass = 0; pass < 2; ++pass) {
            const bool fields = pass == 0;
            for (const Reflection::MemberInfo& mi : type.members) {
                if (mi.is_field != fields || !mi.is_public || mi.declared == nullptr) continue;
                if (!mi.get || !mi.set || !mi.can_read || !mi.can_write || mi.has_index_params) continue;
                if (mi.HasAttribute(st.nonSerialized)) continue;
                bool hasOnly = false, hasIgnore = false;
                const bool inOnly = Listed(st.serializeOnly, type, mi.name, hasOnly);
                if (hasOnly && !inOnly) continue;
                if (Listed(st.serializeIgnore, type, mi.name, hasIgnore)) continue;
                if (!MemberTypeOk(*mi.declared)) continue;
                list->push_back(MakeMember(*mi.declared, mi.name, &mi));
            }
        }
        if (list->size() > NetConvertBinary::MaxMembers) {
            throw ArgumentException(fmt::format("{0} has {1} serialisable members; a body carries at most {2}.",
                                                type.full_name, list->size(), NetConvertBinary::MaxMembers),
                                    "type");
        }
        // Members that a body leaves out are reset when read: only those whose constructed value differs from
        // their default need it.
        if (type.create != nullptr) {
            const Value instance = type.create();
            for (Member& m : *list) {
                Value def;
                if (m.IsPrimitive) {
                    def = m.defaultV;
                } else if (m.Type->IsValueType() && m.Type->create != nullptr) {
                    def = m.Type->create();
                }
                const Value current = m.GetValue(instance);
                if (!Value::Equals(current, def)) {
                    m.resetWhenAbsent = true;
                    m.resetValue = def;
                }
            }
        }
        return list;
    }

    static const MemberList& Store(State& st, const TypeInfo& type, std::unique_ptr<MemberList> list) {
        std::unique_lock lock(st.cacheMutex);
        const MemberList* p = list.get();
        st.lists.push_back(std::move(list));
        st.map[&type] = p;
        st.generation.fetch_add(1, std::memory_order_acq_rel);
        return *p;
    }

    // Each thread keeps the lists it used last, so that a body costs no lock: a direct-mapped table by type id,
    // emptied when the shared cache changes.
    struct LocalCache {
        static constexpr size_t Size = 64;
        uint64_t generation = 0;
        const TypeInfo* types[Size] = {};
        const MemberList* lists[Size] = {};
    };

    static const MemberList& GetMembers(State& st, const TypeInfo& type) {
        thread_local LocalCache local;
        const uint64_t generation = st.generation.load(std::memory_order_acquire);
        if (local.generation != generation) {
            local = LocalCache();
            local.generation = generation;
        }
        const size_t slot = type.id % LocalCache::Size;
        if (local.types[slot] == &type) return *local.lists[slot];
        const MemberList& list = GetMembersShared(st, type);
        local.types[slot] = &type;
        local.lists[slot] = &list;
        return list;
    }

    static const MemberList& GetMembersShared(State& st, const TypeInfo& type) {
        {
            std::shared_lock lock(st.cacheMutex);
            auto it = st.map.find(&type);
            if (it != st.map.end()) return *it->second;
        }
        std::unique_ptr<MemberList> built;
        {
            std::shared_lock lock(st.cacheMutex);  // the filters are written under the same lock
            built = Build(st, type);
        }
        std::unique_lock lock(st.cacheMutex);
        auto it = st.map.find(&type);
        if (it != st.map.end()) return *it->second;  // another thread was first
        const MemberList* p = built.get();
        st.lists.push_back(std::move(built));
        st.map.emplace(&type, p);
        return *p;
    }

    static const TypeInfo* IndexToType(const State& st, uint16_t index) {
        const TypeInfo* t = nullptr;
        st.HashToTypeDict.TryGetValue(index, t);
        return t;
    }

    static uint16_t TypeToIndex(const State& st, const TypeInfo& type) {
        uint16_t index = 0;
        if (!st.TypeToHashDict.TryGetValue(&type, index)) {
            throw KeyNotFoundException(
                fmt::format("没有注册[{0}]类为序列化对象, 请使用NetConvertBinary.AddSerializeType<{1}>()进行注册类型!",
                            type.full_name, type.full_name));
        }
        return index;
    }

    static bool IsRegistered(const State& st, const TypeInfo& type) { return st.TypeToHashDict.ContainsKey(&type); }

    static void AddSerializeType(State& st, const TypeInfo& type, uint16_t typeHash, std::vector<std::string> only,
                                 std::vector<std::string> ignore) {
        if (st.TypeToHashDict.ContainsKey(&type)) {
            throw Exception(fmt::format("已经添加{0}键，不需要添加了!", type.full_name));
        }
        st.HashToTypeDict.Add(typeHash, &type);  // an index in use throws here, before anything changed
        st.TypeToHashDict.Add(&type, typeHash);
        {
            std::unique_lock lock(st.cacheMutex);
            st.serializeOnly[&type] = std::move(only);
            st.serializeIgnore[&type] = std::move(ignore);
        }
        std::unique_ptr<MemberList> built;
        {
            std::shared_lock lock(st.cacheMutex);
            built = Build(st, type);
        }
        Store(st, type, std::move(built));  // always a fresh list: filters given now apply
    }

    static void AddBaseType(State& st, const TypeInfo& type) {
        if (st.TypeToHashDict.ContainsKey(&type)) return;
        const auto index = static_cast<uint16_t>(st.TypeToHashDict.Count());
        st.HashToTypeDict.Add(index, &type);
        st.TypeToHashDict.Add(&type, index);
    }

    static void DoInit() {
        State& st = Raw();
        st.HashToTypeDict.Clear();
        st.TypeToHashDict.Clear();
        {
            std::unique_lock lock(st.cacheMutex);
            st.serializeOnly.clear();
            st.serializeIgnore.clear();
            st.map.clear();
            st.generation.fetch_add(1, std::memory_order_acq_rel);
        }
        AddSerializeBaseType(st);
        st.nonSerialized = typeid(NonSerialized);
    }

    static void AddSerializeBaseType(State& st) {
        const std::vector<const TypeInfo*>& base = NetConvertBinary::BaseTypes();
        for (size_t i = 0; i < 62; ++i)
            AddBaseType(st, *base[i]);
        {
            std::unique_lock lock(st.cacheMutex);
            st.map.clear();
            st.generation.fetch_add(1, std::memory_order_acq_rel);
        }
        struct Filter {
            std::vector<std::string> only, ignore;
        };
        const std::vector<std::string> rect = {"x", "y", "width", "height"};
        const Filter filters[17] = {
            {}, {}, {}, {{}, {"eulerAngles"}}, {rect, {}}, {{}, {"hex"}}, {{}, {"hex"}},
            {}, {}, {}, {{}, {"eulerAngles"}}, {rect, {}}, {{}, {"hex"}}, {{}, {"hex"}},
            {}, {}, {},
        };
        for (size_t i = 62; i < base.size(); ++i) {
            const Filter& f = filters[i - 62];
            AddSerializeType(st, *base[i], static_cast<uint16_t>(st.TypeToHashDict.Count()), f.only, f.ignore);
        }
    }
};

NetConvertBinary::State& NetConvertBinary::S() {
    State& st = BinaryImpl::Raw();
    std::call_once(st.once, [] { BinaryImpl::DoInit(); });
    return st;
}

// ---- registry -------------------------------------------------------------------------------------------------------

const std::vector<const TypeInfo*>& NetConvertBinary::BaseTypes() {
    static const std::vector<const TypeInfo*> types = [] {
        RegisterModelTypes();
        std::vector<const TypeInfo*> t;
        AppendScalars<int16_t, int32_t, int64_t, uint16_t, uint32_t, uint64_t, float, double, bool, char16_t, String,
                      uint8_t, int8_t, DateTime, Decimal, DBNull, Reflection::TypeInfo>(t);
        AppendArrays<TARNWELL_BASE_SCALARS>(t);
        AppendLists<TARNWELL_BASE_SCALARS>(t);
        AppendListsOfArrays<TARNWELL_BASE_SCALARS>(t);
        AppendScalars<Vector2, Vector3, Vector4, Quaternion, Rect, Color, Color32, Engine::Vector2, Engine::Vector3,
                      Engine::Vector4, Engine::Quaternion, Engine::Rect, Engine::Color, Engine::Color32,
                      Share::Operation>(t);
        t.push_back(&TypeOf<Array<Share::Operation>>());
        t.push_back(&TypeOf<Share::OperationList>());
        return t;
    }();
    return types;
}

bool NetConvertBinary::Init() {
    State& st = BinaryImpl::Raw();
    bool ran = false;
    std::call_once(st.once, [&] {
        BinaryImpl::DoInit();
        ran = true;
    });
    if (!ran) BinaryImpl::DoInit();
    return true;
}

void NetConvertBinary::AddSerializeBaseType() {
    BinaryImpl::AddSerializeBaseType(S());
}

void NetConvertBinary::AddBaseType(const TypeInfo& type) {
    BinaryImpl::AddBaseType(S(), type);
}

void NetConvertBinary::AddSerializeType(const TypeInfo& type, std::vector<std::string> onlyFields,
                                        std::vector<std::string> ignoreFields) {
    State& st = S();
    BinaryImpl::AddSerializeType(st, type, static_cast<uint16_t>(st.TypeToHashDict.Count()), std::move(onlyFields),
                                 std::move(ignoreFields));
}

void NetConvertBinary::AddSerializeType(const TypeInfo& type, uint16_t typeHash, std::vector<std::string> onlyFields,
                                        std::vector<std::string> ignoreFields) {
    BinaryImpl::AddSerializeType(S(), type, typeHash, std::move(onlyFields), std::move(ignoreFields));
}

void NetConvertBinary::MakeNonSerializedAttribute(std::type_index attribute) {
    State& st = S();
    std::unique_lock lock(st.cacheMutex);
    st.nonSerialized = attribute;
    st.generation.fetch_add(1, std::memory_order_acq_rel);
}

const TypeInfo* NetConvertBinary::IndexToType(uint16_t typeIndex) {
    return BinaryImpl::IndexToType(S(), typeIndex);
}

uint16_t NetConvertBinary::TypeToIndex(const TypeInfo& type) {
    return BinaryImpl::TypeToIndex(S(), type);
}

bool NetConvertBinary::IsRegistered(const TypeInfo& type) {
    return BinaryImpl::IsRegistered(S(), type);
}

int32_t NetConvertBinary::RegisteredCount() {
    return S().TypeToHashDict.Count();
}

const MemberList& NetConvertBinary::GetMembers(const TypeInfo& type) {
    return BinaryImpl::GetMembers(S(), type);
}

bool NetConvertBinary::CanSerialized(const TypeInfo& type) {
    if (&type == &TypeOf<Reflection::TypeInfo>() || &type == &TypeOf<Value>()) return false;
    if (type.IsClass() && type.code != TypeCode::String) {
        if (type.IsArray()) {
            if (type.element == nullptr || !CanSerialized(*type.element)) return false;
        } else if (type.IsGenericType() && type.generic_args.size() == 1) {
            if (!CanSerialized(*type.generic_args[0])) return false;
        } else {
            if (type.IsGenericType() && type.generic_args.size() == 2 &&
                !(CanSerialized(*type.generic_args[0]) && CanSerialized(*type.generic_args[1]))) {
                return false;
            }
            if (type.create == nullptr) return false;
        }
    }
    return !type.Is(TypeFlag::EngineObject);
}

std::string NetConvertBinary::Member::ToString() const {
    return fmt::format("{0} {1}", name, Type ? Type->full_name : std::string());
}

// ---- writing
// ----------------------------------------------------------------------------------------------------------

namespace {

class DepthGuard {
public:
    DepthGuard(int32_t& depth, int32_t max) : depth_(depth) {
        if (++depth_ > max) {
            --depth_;
            TooDeep(max);
        }
    }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int32_t& depth_;
};

struct Writer {
    NetConvertBinary::State& st;
    ISegment& s;
    bool recordType;
    bool ignore;
    int32_t maxDepth = NetConvertBinary::MaxNestingDepth.load(std::memory_order_relaxed);
    int32_t depth = 0;

    void Body(const TypeInfo& type, const Value& value);

    void Nested(const TypeInfo& declared, const Value& v) {
        if (recordType) {
            const TypeInfo& runtime = *v.Type();
            s.Write(BinaryImpl::TypeToIndex(st, runtime));
            Body(runtime, v);
        } else {
            Body(declared, v);
        }
    }

    // Reserves n zero bytes at Position (room checked) and returns where they start.
    int32_t Reserve(int32_t n) {
        const int32_t pos = s.Position;
        for (int32_t i = 0; i < n; ++i)
            s.Write(uint8_t(0));
        return pos;
    }

    void Scalar(const TypeInfo& type, const Value& v) {
        if (v.IsNull() && type.code == TypeCode::String) {
            s.Write(std::string_view());  // a null text inside a collection of texts
            return;
        }
        s.WriteValue(v);
    }

    void PrimitiveSequence(Kind kind, const TypeInfo& type, const Value& v) {
        switch (kind) {
            case Kind::PrimitiveArray:
                s.WriteArray(v);
                return;
            case Kind::PrimitiveList:
                s.WriteList(v);
                return;
            default:
                break;
        }
        // A set, queue or stack: the list form of its enumeration.
        const Reflection::CollectionOps& ops = *type.collection;
        const Object& items = *v.GetObject();
        s.Write(ops.count(items));
        ops.for_each(items, [&](const Value& item) { Scalar(*ops.item, item); });
    }

    void Items(const TypeInfo& type, const Value& v) {
        const Reflection::CollectionOps& ops = *type.collection;
        const Object& items = *v.GetObject();
        const int32_t n = ops.count(items);
        s.Write(n);
        if (n <= 0) return;
        const int32_t pos = Reserve(BitmapBytes(n));
        int32_t i = 0;
        auto one = [&](const Value& item) {
            if (!item.IsNull()) {
                s[pos + i / 8] |= uint8_t(0x80 >> (i % 8));
                Nested(*ops.item, item);
            }
            ++i;
        };
        if (ops.get != nullptr) {
            for (int32_t k = 0; k < n; ++k)
                one(ops.get(items, k));
        } else {
            ops.for_each(items, one);
        }
    }

    void DictionaryValue(const Member& m, const Value& v) {
        if (IsScalarKind(m.valueKind)) {
            s.WriteValue(v);
        } else if (IsPrimitiveSequenceKind(m.valueKind)) {
            if (v.IsNull()) throw ArgumentNullException("A dictionary value is null.", "value");
            PrimitiveSequence(m.valueKind, *m.ItemType1, v);
        } else {
            if (v.IsNull()) throw ArgumentNullException("A dictionary value is null.", "value");
            Nested(*m.ItemType1, v);
        }
    }

    void Dictionary(const Member& m, const Value& v) {
        if (!m.IsPrimitive1) KeyNotPrimitive();
        const Reflection::CollectionOps& ops = *m.Type->collection;
        const Object& items = *v.GetObject();
        s.Write(ops.count(items));
        ops.for_each_pair(items, [&](const Value& key, const Value& value) {
            s.WriteValue(key);
            DictionaryValue(m, value);
        });
    }
};

void Writer::Body(const TypeInfo& type, const Value& value) {
    DepthGuard guard(depth, maxDepth);
    const MemberList& members = BinaryImpl::GetMembers(st, type);
    const int32_t n = static_cast<int32_t>(members.size());
    const int32_t pos = Reserve(BitmapBytes(n));
    for (int32_t i = 0; i < n; ++i) {
        const Member& m = members[size_t(i)];
        const Value v = m.GetValue(value);
        if (v.IsNull()) continue;
        const uint8_t bit = uint8_t(0x80 >> (i % 8));
        switch (m.kind) {
            case Kind::Primitive:
            case Kind::Enum:
            case Kind::TimeSpan:
            case Kind::DateTimeOffset:
                if (m.hasDefault && Value::Equals(v, m.defaultV)) continue;
                s[pos + i / 8] |= bit;
                if (m.write == nullptr || !m.write(s, v)) s.WriteValue(v);
                break;
            case Kind::Object:
                if (!ignore && !BinaryImpl::IsRegistered(st, *m.Type)) NotMarked(*m.Type);
                s[pos + i / 8] |= bit;
                Nested(*m.Type, v);
                break;
            case Kind::PrimitiveArray:
            case Kind::PrimitiveList:
            case Kind::PrimitiveCollection:
                s[pos + i / 8] |= bit;
                PrimitiveSequence(m.kind, *v.Type(), v);
                break;
            case Kind::ObjectArray:
            case Kind::ObjectList:
            case Kind::ObjectCollection:
                s[pos + i / 8] |= bit;
                Items(*v.Type(), v);
                break;
            case Kind::Dictionary:
                s[pos + i / 8] |= bit;
                Dictionary(m, v);
                break;
        }
    }
}

// ---- reading
// ------------------------------------------------------------------------------------------------------------

struct Reader {
    NetConvertBinary::State& st;
    ISegment& s;
    int32_t end;
    bool recordType;
    bool ignore;
    int32_t maxDepth = NetConvertBinary::MaxNestingDepth.load(std::memory_order_relaxed);
    int32_t maxEmpty = NetConvertBinary::MaxEmptyElementCount.load(std::memory_order_relaxed);
    int32_t depth = 0;

    int64_t Left() const { return int64_t(end) - s.Position; }

    // A count of items of at least `minSize` bytes each, checked against the bytes left.
    int32_t Count(int32_t minSize) {
        const int32_t n = s.ReadInt32();
        if (n < 0) throw ArgumentException(fmt::format("A negative count ({0}) was read.", n), "count");
        if (int64_t(n) * minSize > Left()) CountTooLarge(n, Left());
        return n;
    }

    Value Body(const TypeInfo& type);

    Value Nested(const TypeInfo& declared) {
        if (!recordType) return Body(declared);
        const uint16_t index = s.ReadUInt16();
        const TypeInfo* t = BinaryImpl::IndexToType(st, index);
        if (t == nullptr || !t->Is(TypeFlag::DataType)) {
            throw KeyNotFoundException(fmt::format("No data type is registered at index {0}.", index));
        }
        if (!declared.IsAssignableFrom(*t)) {
            throw InvalidCastException(fmt::format("A value of type {0} cannot stand in a member of type {1}.",
                                                   t->full_name, declared.full_name));
        }
        return Body(*t);
    }

    Value Scalar(const TypeInfo& t) {
        if (t.IsEnum()) return s.ReadEnum(t);
        if (IsTimeSpan(t)) return Value::From(s.ReadTimeSpan());
        if (IsDateTimeOffset(t)) return Value::From(s.ReadDateTimeOffset());
        return s.ReadValue(t.code);
    }

    Value PrimitiveSequence(Kind kind, const TypeInfo& type) {
        const Reflection::CollectionOps& ops = *type.collection;
        const TypeInfo& item = *ops.item;
        if (kind == Kind::PrimitiveArray && !item.IsEnum()) return s.ReadArray(item);
        if (kind == Kind::PrimitiveList && !item.IsEnum()) return s.ReadList(item);
        if (kind == Kind::PrimitiveArray) {
            // An array of an enumeration travels as its underlying integers.
            const int32_t n = Count(1);
            Value array = ops.create(n);
            const TypeCode underlying = item.enum_underlying->code;
            for (int32_t i = 0; i < n; ++i) {
                const Value raw = s.ReadValue(underlying);
                ops.set(*array.GetObject(), i, Value::FromScalar(item, raw.Data(), 8));
            }
            return array;
        }
        const int32_t n = Count(1);
        if (ops.add == nullptr) throw NotSupportedException(fmt::format("{0} cannot take items.", type.full_name));
        Value collection = kind == Kind::PrimitiveList ? ops.create(0) : type.CreateInstance();
        for (int32_t i = 0; i < n; ++i)
            ops.add(*collection.GetObject(), Scalar(item));
        return collection;
    }

    Value Items(const TypeInfo& type, Kind kind) {
        const Reflection::CollectionOps& ops = *type.collection;
        const int32_t n = s.ReadInt32();
        if (n < 0) throw ArgumentException(fmt::format("A negative count ({0}) was read.", n), "count");
        const bool indexed = kind != Kind::ObjectCollection;
        if (!indexed && ops.add == nullptr) {
            throw NotSupportedException(fmt::format("{0} cannot take items.", type.full_name));
        }
        if (n == 0) return indexed ? ops.create(0) : type.CreateInstance();
        const int32_t bitmapBytes = BitmapBytes(n);
        if (bitmapBytes > Left()) CountTooLarge(n, Left());
        std::vector<uint8_t> bits(static_cast<size_t>(bitmapBytes));
        int64_t present = 0;
        for (uint8_t& b : bits) {
            b = s.ReadByte();
            present += std::popcount(b);
        }
        // Bits past the count are ignored; count only those that name items.
        if (n % 8 != 0) present -= std::popcount(uint8_t(bits.back() & uint8_t(0xFF >> (n % 8))));
        const int64_t absent = int64_t(n) - present;
        if (absent > maxEmpty) {
            throw IndexOutOfRangeException(
                fmt::format("A sequence of {0} items holds {1} null items, more than MaxEmptyElementCount ({2}).", n,
                            absent, maxEmpty));
        }
        if (present > Left()) CountTooLarge(present, Left());  // every body takes at least its bitmap byte
        if (indexed) {
            Value collection = ops.create(n);
            for (int32_t i = 0; i < n; ++i) {
                if (bits[size_t(i / 8)] & (0x80 >> (i % 8))) ops.set(*collection.GetObject(), i, Nested(*ops.item));
            }
            return collection;
        }
        Value collection = type.CreateInstance();
        for (int32_t i = 0; i < n; ++i) {
            const bool has = bits[size_t(i / 8)] & (0x80 >> (i % 8));
            ops.add(*collection.GetObject(), has ? Nested(*ops.item) : Value());
        }
        return collection;
    }

    Value DictionaryValue(const Member& m) {
        if (IsScalarKind(m.valueKind)) return Scalar(*m.ItemType1);
        if (IsPrimitiveSequenceKind(m.valueKind)) return PrimitiveSequence(m.valueKind, *m.ItemType1);
        return Nested(*m.ItemType1);
    }

    Value Dictionary(const Member& m) {
        if (!m.IsPrimitive1) KeyNotPrimitive();
        const Reflection::CollectionOps& ops = *m.Type->collection;
        const int32_t n = Count(1);  // a key takes at least one byte
        Value dictionary = m.Type->CreateInstance();
        for (int32_t i = 0; i < n; ++i) {
            const Value key = Scalar(*m.ItemType);
            const Value value = DictionaryValue(m);
            ops.add_pair(*dictionary.GetObject(), key, value);
        }
        return dictionary;
    }
};

Value Reader::Body(const TypeInfo& type) {
    DepthGuard guard(depth, maxDepth);
    Value result;
    if (type.code == TypeCode::String) {
        result = Value::From(std::string());
    } else if (!type.IsArray()) {
        if (type.create == nullptr) throw NotSupportedException(fmt::format("{0} cannot be created.", type.full_name));
        result = type.create();
    }
    const MemberList& members = BinaryImpl::GetMembers(st, type);
    const int32_t n = static_cast<int32_t>(members.size());
    const int32_t bitmapBytes = BitmapBytes(n);
    if (bitmapBytes > Left()) Truncated();
    uint8_t bits[32];
    for (int32_t b = 0; b < bitmapBytes; ++b)
        bits[b] = s.ReadByte();
    for (int32_t i = 0; i < n; ++i) {
        const Member& m = members[size_t(i)];
        if (!(bits[i / 8] & (0x80 >> (i % 8)))) {
            if (m.resetWhenAbsent) m.SetValue(result, m.resetValue);
            continue;
        }
        Value v;
        switch (m.kind) {
            case Kind::Primitive:
                v = m.read != nullptr ? m.read(s) : s.ReadValue(m.TypeCode);
                break;
            case Kind::Enum:
                v = s.ReadEnum(*m.Type);
                break;
            case Kind::TimeSpan:
                v = Value::From(s.ReadTimeSpan());
                break;
            case Kind::DateTimeOffset:
                v = Value::From(s.ReadDateTimeOffset());
                break;
            case Kind::Object:
                if (!ignore && !BinaryImpl::IsRegistered(st, *m.Type)) NotMarked(*m.Type);
                v = Nested(*m.Type);
                break;
            case Kind::PrimitiveList:
                v = m.readList != nullptr ? m.readList(s) : PrimitiveSequence(m.kind, *m.Type);
                break;
            case Kind::PrimitiveArray:
            case Kind::PrimitiveCollection:
                v = PrimitiveSequence(m.kind, *m.Type);
                break;
            case Kind::ObjectArray:
            case Kind::ObjectList:
            case Kind::ObjectCollection:
                v = Items(*m.Type, m.kind);
                break;
            case Kind::Dictionary:
                v = Dictionary(m);
                break;
        }
        m.SetValue(result, std::move(v));
    }
    return result;
}

void CheckEnd(const ISegment& s, int32_t end) {
    if (s.Position > end) Truncated();
}

int32_t EndOf(const ISegment& s) {
    return s.Offset + s.Count;
}

// The parameters of a call payload from the segment's position to `end`, each a registry index and a body.
// Returns false when an index names no registered data type (the parameters before it are in `out`).
bool ReadIndexedParameters(NetConvertBinary::State& st, ISegment& s, int32_t end, bool recordType, bool ignore,
                           std::vector<Value>& out) {
    const TypeInfo& dbNull = TypeOf<DBNull>();
    while (s.Position < end) {
        const uint16_t index = s.ReadUInt16();
        CheckEnd(s, end);
        const TypeInfo* t = BinaryImpl::IndexToType(st, index);
        if (t == nullptr || !t->Is(TypeFlag::DataType)) return false;
        if (t == &dbNull) {
            out.emplace_back();
            continue;
        }
        out.push_back(NetConvertBinary::ReadBody(s, end, *t, recordType, ignore));
    }
    return true;
}

// A slice of outside bytes as an unpooled segment; a range outside the array is an argument error.
SegmentRef SliceSegment(const Bytes& buffer, int32_t index, int32_t count) {
    if (buffer.IsNull()) throw ArgumentNullException("Value cannot be null.", "buffer");
    if (index < 0 || count < 0 || int64_t(index) + count > buffer.Length()) {
        throw ArgumentException("The range lies outside the buffer.", "count");
    }
    return BufferPool::NewSegment(buffer, index, count);
}

}  // namespace

// ---- bodies
// ----------------------------------------------------------------------------------------------------------

void NetConvertBinary::WriteBody(ISegment& segment, const TypeInfo& type, const Value& target, bool recordType,
                                 bool ignore) {
    Writer w{S(), segment, recordType, ignore};
    w.Body(type, target);
}

Value NetConvertBinary::ReadBody(ISegment& segment, int32_t end, const TypeInfo& type, bool recordType, bool ignore) {
    Reader r{S(), segment, end, recordType, ignore};
    Value v = r.Body(type);
    CheckEnd(segment, end);
    return v;
}

void NetConvertBinary::WriteObject(ISegment& segment, const TypeInfo& type, const Value& target, bool recordType,
                                   bool ignore) {
    WriteBody(segment, type, target, recordType, ignore);
}

Value NetConvertBinary::ReadObject(ISegment& segment, const TypeInfo& type, bool recordType, bool ignore) {
    return ReadBody(segment, EndOf(segment), type, recordType, ignore);
}

std::string NetConvertBinary::ParameterTexts(const ObjectArray& pars) {
    std::string out;
    if (pars.IsNull()) return out;
    for (const Value& p : pars)
        out += p.IsNull() ? std::string("[null]") : fmt::format("[{0}]", p.ToString());
    return out;
}

Bytes NetConvertBinary::EmptyPayload() {
    return Bytes::Allocate(0);
}

ObjectArray NetConvertBinary::ToParameters(std::vector<Value>& values) {
    ObjectArray out = ObjectArray::New(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        out[static_cast<int32_t>(i)] = std::move(values[i]);
    return out;
}

// ---- calls
// ------------------------------------------------------------------------------------------------------------

Bytes NetConvertBinary::SerializeModel(const Share::RPCModel& model, bool recordType) {
    State& st = S();
    PooledSegment segment(BufferPool::Take());
    try {
        ISegment& s = *segment;
        CallHeader::Write(s, model.func, model.methodHash);
        if (!model.pars.IsNull()) {
            Writer w{st, s, recordType, false};
            for (const Value& p : model.pars) {
                if (p.IsNull()) {
                    s.Write(BinaryImpl::TypeToIndex(st, TypeOf<DBNull>()));
                    continue;
                }
                s.Write(BinaryImpl::TypeToIndex(st, *p.Type()));
                w.Body(*p.Type(), p);
            }
        }
        return s.ToArray(false);
    } catch (const std::exception& e) {
        Event::NDebug::LogError(fmt::format("序列化:函数:{0} 参数:{1}方法出错 详细信息:{2}", model.func.str(),
                                            ParameterTexts(model.pars), e.what()));
        return EmptyPayload();
    }
}

Share::FuncData NetConvertBinary::DeserializeModel(const Bytes& buffer, int32_t index, int32_t count, bool recordType,
                                                   bool ignore) {
    State& st = S();
    Share::FuncData fd;
    try {
        const SegmentRef segment = SliceSegment(buffer, index, count);
        const int32_t end = EndOf(*segment);
        const CallHeader header = CallHeader::Read(*segment);
        fd.name = header.name;
        fd.hash = header.hash;
        CheckEnd(*segment, end);
        std::vector<Value> pars;
        fd.error = !ReadIndexedParameters(st, *segment, end, recordType, ignore, pars);
        fd.pars = ToParameters(pars);
    } catch (const std::exception& e) {
        Event::NDebug::LogError(fmt::format("解析[{0}]出错 详细信息:{1}", fd.name.str(), e.what()));
        fd.pars = ObjectArray();
        fd.error = true;
    }
    fd.parsIndex = 0;
    return fd;
}

Bytes NetConvertBinary::Serialize(const String& func, const ObjectArray& pars) {
    State& st = S();
    PooledSegment segment(BufferPool::Take());
    try {
        ISegment& s = *segment;
        s.Write(func);
        if (!pars.IsNull()) {
            Writer w{st, s, false, false};
            for (const Value& p : pars) {
                if (p.IsNull()) continue;
                s.Write(BinaryImpl::TypeToIndex(st, *p.Type()));
                w.Body(*p.Type(), p);
            }
        }
        return s.ToArray(false);
    } catch (const std::exception& e) {
        Event::NDebug::LogError(
            fmt::format("序列化:函数:{0} 参数:{1}方法出错 详细信息:{2}", func.str(), ParameterTexts(pars), e.what()));
        return EmptyPayload();
    }
}

Share::FuncData NetConvertBinary::Deserialize(const Bytes& buffer, int32_t index, int32_t count, bool recordType,
                                              bool ignore) {
    State& st = S();
    Share::FuncData fd;
    try {
        const SegmentRef segment = SliceSegment(buffer, index, count);
        const int32_t end = EndOf(*segment);
        fd.name = String(segment->ReadString());
        CheckEnd(*segment, end);
        std::vector<Value> pars;
        fd.error = !ReadIndexedParameters(st, *segment, end, recordType, ignore, pars);
        fd.pars = ToParameters(pars);
    } catch (const std::exception& e) {
        Event::NDebug::LogError(fmt::format("解析[{0}]出错 详细信息:{1}", fd.name.str(), e.what()));
        fd.pars = ObjectArray();
        fd.error = true;
    }
    return fd;
}

// ---- objects
// ------------------------------------------------------------------------------------------------------------

void NetConvertBinary::SerializeObject(ISegment& stream, const Value& obj, bool recordType, bool ignore) {
    State& st = S();
    try {
        if (!obj.IsNull()) {
            Writer w{st, stream, recordType, ignore};
            if (recordType) stream.Write(BinaryImpl::TypeToIndex(st, *obj.Type()));
            w.Body(*obj.Type(), obj);
        }
    } catch (const std::exception& e) {
        Event::NDebug::LogError(fmt::format("序列化:{0}出错 详细信息:{1}", obj.ToString(), e.what()));
    }
    stream.Count = stream.Position - stream.Offset;
}

SegmentRef NetConvertBinary::SerializeObject(const Value& obj, bool recordType, bool ignore) {
    SegmentRef segment = BufferPool::Take();
    SerializeObject(*segment, obj, recordType, ignore);
    segment->Position = segment->Offset;
    return segment;
}

SegmentRef NetConvertBinary::Serialize(const Value& obj, bool recordType, bool ignore) {
    if (obj.IsNull()) return nullptr;
    State& st = S();
    PooledSegment segment(BufferPool::Take());
    try {
        ISegment& s = *segment;
        s.Write(BinaryImpl::TypeToIndex(st, *obj.Type()));
        Writer w{st, s, recordType, ignore};
        w.Body(*obj.Type(), obj);
        s.Count = s.Position - s.Offset;
        return segment.Release();
    } catch (const std::exception& e) {
        // A partial value is never handed out: the segment goes back.
        Event::NDebug::LogError(fmt::format("序列化:{0}出错 详细信息:{1}", obj.ToString(), e.what()));
        return nullptr;
    }
}

Value NetConvertBinary::DeserializeObject(const SegmentRef& segment, const TypeInfo& type, bool isPush, bool recordType,
                                          bool ignore) {
    State& st = S();
    PooledSegment owned(isPush ? segment : SegmentRef());
    ISegment& s = *segment;
    const int32_t end = EndOf(s);
    const TypeInfo* t = &type;
    if (recordType) {
        const uint16_t index = s.ReadUInt16();
        t = BinaryImpl::IndexToType(st, index);
        if (t == nullptr || !t->Is(TypeFlag::DataType)) {
            throw KeyNotFoundException(fmt::format("No data type is registered at index {0}.", index));
        }
    }
    return ReadBody(s, end, *t, recordType, ignore);
}

Value NetConvertBinary::Deserialize(const SegmentRef& segment, bool isPush, bool recordType, bool ignore) {
    State& st = S();
    PooledSegment owned(isPush ? segment : SegmentRef());
    ISegment& s = *segment;
    const int32_t end = EndOf(s);
    if (s.Position >= end) return Value();
    const uint16_t index = s.ReadUInt16();
    const TypeInfo* t = BinaryImpl::IndexToType(st, index);
    if (t == nullptr || !t->Is(TypeFlag::DataType)) return Value();
    return ReadBody(s, end, *t, recordType, ignore);
}

}  // namespace Net::Serialize
