/*
 * Turns a runtime type description into the list of members a serializer has to visit, and keeps
 * the two-way table between types and their 16-bit indexes. KindOf and MakeMember work out once
 * per type how each member is read and written, so the codec can switch on a stored kind or call a
 * stored function pointer. Build filters and orders the members, Store and GetMembersShared
 * publish the finished list under cacheMutex, and GetMembers serves it from a per-thread table.
 * Filters must be in the state before a list is built from them, and a replaced list must bump the
 * generation so that threads drop their own copies.
 */
#pragma once
// The registry, the member cache and the member-list builder of NetConvertBinary, shared by its registry and call
// code (net_convert_binary.cpp) and its body codec (object_body.cpp). Not for use outside those two files.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "buffers/segment_typed.h"
#include "containers/exception.h"
#include "containers/my_dictionary.h"
#include "serialization/net_convert_binary.h"

namespace Net::Serialize {

namespace BinaryDetail {

using Reflection::CollectionKind;
using Reflection::TypeCode;
using Reflection::TypeFlag;
using Reflection::TypeInfo;
using Reflection::TypeOf;
using System::ISegment;
using Kind = NetConvertBinary::Kind;
using Member = NetConvertBinary::Member;
using MemberList = NetConvertBinary::MemberList;

// Identity is the address of the TypeInfo: TypeOf must hand out one object per type. The maps
// below are keyed by the same addresses.
inline bool IsTimeSpan(const TypeInfo& t) {
    return &t == &TypeOf<TimeSpan>();
}
inline bool IsDateTimeOffset(const TypeInfo& t) {
    return &t == &TypeOf<DateTimeOffset>();
}
// A type written in the value form: a type code other than Object, and the two time kinds whose code is Object.
inline bool IsValueForm(const TypeInfo& t) {
    return t.code != TypeCode::Object || IsTimeSpan(t) || IsDateTimeOffset(t);
}

// The order of the tests matters. An enum can carry a type code other than Object, so it is caught
// before the code test, and the time kinds must be caught before the collection tests. Items are
// judged by code alone: a list of int32 is a PrimitiveList, but a list of TimeSpan is an
// ObjectList, because the code of TimeSpan is Object although TimeSpan itself is a scalar. A type
// without collection operations or an item type falls back to Object.
inline Kind KindOf(const TypeInfo& t) {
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

// Kinds that hold a single value. MakeMember gives only these a default value.
inline bool IsScalarKind(Kind k) {
    return k == Kind::Primitive || k == Kind::Enum || k == Kind::TimeSpan || k == Kind::DateTimeOffset;
}
inline bool IsPrimitiveSequenceKind(Kind k) {
    return k == Kind::PrimitiveArray || k == Kind::PrimitiveList || k == Kind::PrimitiveCollection;
}

// The message says that the type is not marked as serializable and has to be added with
// AddNetworkType<T>().
[[noreturn]] inline void NotMarked(const TypeInfo& type) {
    throw Exception(fmt::format(
        "你没有标记此类[{0}]为可序列化! 请使用NetConvertBinary.AddNetworkType<T>()方法进行添加此类为可序列化类型!",
        type.full_name));
}
// The message says that a dictionary key must be a basic type.
[[noreturn]] inline void KeyNotPrimitive() {
    throw Exception("字典Key必须是基础类型！");
}
[[noreturn]] inline void Truncated() {
    throw IndexOutOfRangeException("The payload ends inside a value.");
}
[[noreturn]] inline void TooDeep(int32_t max) {
    throw InvalidOperationException(fmt::format("The object nests deeper than {0} levels.", max));
}
[[noreturn]] inline void CountTooLarge(int64_t count, int64_t left) {
    throw IndexOutOfRangeException(fmt::format("A count of {0} does not fit in the {1} bytes left.", count, left));
}

template <class K>
Value ReadAsValue(ISegment& s) {
    return Value::From(s.ReadAs<K>());
}

// Writes only if the value holds a K. On false nothing has been written, so the caller can still
// choose another form.
template <class K>
inline bool WriteAsValue(ISegment& s, const Value& v) {
    const K* p = v.TryGet<K>();
    if (p == nullptr) return false;
    s.Write(*p);
    return true;
}

template <class K>
Value ReadListAsValue(ISegment& s) {
    return Value::From(s.ReadListOf<K>());
}

// Function pointers for one type code, copied into a Member so that reading and writing need no
// switch per value. All three are null for a code without a value form, so test before calling.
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
inline ScalarCodec CodecFor(TypeCode code) {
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

// One bit for each of n entries, rounded up to whole bytes: 8 entries take (8 - 1) / 8 + 1 = 1
// byte, 9 take 2.
inline int32_t BitmapBytes(int32_t n) {
    return (n - 1) / 8 + 1;  // signed: 1 byte for n = 0
}

// Runs after a read, not before it. A position equal to `end` is accepted, since the last value
// may finish exactly there.
inline void CheckEnd(const ISegment& s, int32_t end) {
    if (s.Position > end) Truncated();
}

// The end as a position in the underlying buffer, not a length: Offset 10 and Count 5 give 15.
inline int32_t EndOf(const ISegment& s) {
    return s.Offset + s.Count;
}

}  // namespace BinaryDetail

using namespace BinaryDetail;

// ---- state --------------------------------------------------------------------------------------------------------

struct NetConvertBinary::State {
    // These two dictionaries are inverses of each other: whatever is added to or cleared from one
    // must be added to or cleared from the other.
    System::MyDictionary<uint16_t, const TypeInfo*> HashToTypeDict;
    System::MyDictionary<const TypeInfo*, uint16_t> TypeToHashDict;
    // Member names by type. An empty list means no restriction, the same as no entry; when both
    // lists name a member, it is left out.
    std::unordered_map<const TypeInfo*, std::vector<std::string>> serializeOnly;
    std::unordered_map<const TypeInfo*, std::vector<std::string>> serializeIgnore;
    // The attribute that excludes a member. DoInit sets it back to NonSerialized.
    std::type_index nonSerialized = typeid(NonSerialized);

    // The member cache. Lists are never freed (a reader may hold one while another thread replaces it), only
    // dropped from the map.
    mutable std::shared_mutex cacheMutex;
    // Points into `lists`, which owns the objects. They are held by unique_ptr so that their
    // addresses stay the same when the vector grows.
    std::unordered_map<const TypeInfo*, const MemberList*> map;
    std::vector<std::unique_ptr<MemberList>> lists;
    // Bumped whenever a list is replaced or the cache cleared: the threads' own caches start over.
    std::atomic<uint64_t> generation{1};

    std::once_flag once;
};

// Internal operations over the state, shared by the public entry points once the state is initialised.
struct BinaryImpl {
    using Kind = NetConvertBinary::Kind;
    using Member = NetConvertBinary::Member;
    using MemberList = NetConvertBinary::MemberList;
    using TypeInfo = Reflection::TypeInfo;
    using State = NetConvertBinary::State;

    static State& Raw() {
        static State* const s = new State();  // never destroyed: serializers may run at exit
        return *s;
    }

    // Looks one level down: for List<List<T>> it asks about List<T>, not T. A generic type with no
    // arguments or more than two is accepted without a check.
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

    // Works out everything the codec needs to know about a declared type. `fp` is null when the
    // entry stands for the whole value rather than a member of an object; such an entry gets no
    // default.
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
            // Describes the values of a dictionary. ItemTypes0 is the element of an array, the
            // argument of a one-argument generic, or otherwise the value type itself: for
            // Dictionary<int, List<int>> it is int and valueKind is PrimitiveList. Values that are
            // neither scalars nor primitive sequences, such as List<T> of objects, get the kind
            // Object.
            m.ItemTypes0 = v.IsArray()                                         ? v.element
                           : (v.IsGenericType() && v.generic_args.size() == 1) ? v.generic_args[0]
                                                                               : &v;
            m.IsPrimitive2 = m.ItemTypes0 != nullptr && m.ItemTypes0->code != TypeCode::Object;
            const Kind vk = KindOf(v);
            m.valueKind = IsScalarKind(vk) || IsPrimitiveSequenceKind(vk) ? vk : Kind::Object;
        }
        // Enums and the two time kinds have kinds of their own and so get no codec here. A list of
        // enums likewise keeps a null readList, since the codec for its code would produce a list
        // of plain numbers.
        if (m.kind == Kind::Primitive) {
            const ScalarCodec codec = CodecFor(declared.code);
            m.read = codec.read;
            m.write = codec.write;
        } else if (m.kind == Kind::PrimitiveList && !m.ItemType->IsEnum()) {
            m.readList = CodecFor(m.ItemType->code).readList;
        }
        // A string member has a default too, but defaultV stays an empty Value.
        if (fp != nullptr && m.IsPrimitive) {
            m.hasDefault = true;
            if (declared.code != TypeCode::String && declared.create != nullptr) m.defaultV = declared.create();
        }
        return m;
    }

    // `hasList` tells "not named in the list" from "no list at all": only the first excludes a
    // member under serializeOnly.
    static bool Listed(const std::unordered_map<const TypeInfo*, std::vector<std::string>>& filters,
                       const TypeInfo& type, const std::string& name, bool& hasList) {
        auto it = filters.find(&type);
        hasList = it != filters.end() && !it->second.empty();
        return hasList && std::find(it->second.begin(), it->second.end(), name) != it->second.end();
    }

    // Reads the filters, so the caller must hold cacheMutex at least shared. The list is not
    // published here.
    static std::unique_ptr<MemberList> Build(const State& st, const TypeInfo& type) {
        auto list = std::make_unique<MemberList>();
        // Collections and value-form types are handled as one unit: a single entry named after the
        // type, with no filters and no member limit applied.
        const bool whole =
            ((type.IsArray() || type.IsGenericType()) && type.collection != nullptr) || IsValueForm(type);
        if (whole) {
            list->push_back(MakeMember(type, type.full_name, nullptr));
            return list;
        }
        // Fields come first, then properties, each group in the order of type.members. This order
        // fixes each member's position in the list.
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
                // A member of a type that cannot be serialized is dropped without an error.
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
            // A sample instance shows what the constructor leaves in each member. If an int member
            // is constructed as 5 and its default is 0, a body that leaves it out must set it to
            // 0, so resetWhenAbsent is set and resetValue is 0. Members of reference types are
            // compared with an empty Value.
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

    // Replaces the list of a type even if one is cached. The old list stays in `lists`, so
    // references to it remain valid. The map changes and the generation rises under one exclusive
    // lock, so a thread that sees the new number also finds the new list.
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
        // Starts below State::generation, which begins at 1, so a new thread's first lookup sets
        // up its table.
        uint64_t generation = 0;
        const TypeInfo* types[Size] = {};
        const MemberList* lists[Size] = {};
    };

    static const MemberList& GetMembers(State& st, const TypeInfo& type) {
        thread_local LocalCache local;
        // Loaded before the lookup on purpose. If a list is replaced in between, the entry is
        // filed under the old number and thrown away on the next call; loading afterwards could
        // keep an old list under the new number.
        const uint64_t generation = st.generation.load(std::memory_order_acquire);
        if (local.generation != generation) {
            local = LocalCache();
            local.generation = generation;
        }
        // Ids 5 and 69 share slot 5 and evict each other, which is why the type is compared before
        // the entry is used.
        const size_t slot = type.id % LocalCache::Size;
        if (local.types[slot] == &type) return *local.lists[slot];
        const MemberList& list = GetMembersShared(st, type);
        local.types[slot] = &type;
        local.lists[slot] = &list;
        return list;
    }

    // Looks up, builds and inserts under three separate locks, because a shared lock cannot be
    // upgraded to an exclusive one. The map is therefore searched again before inserting, and the
    // loser of a race discards its own list. The generation stays as it is: a list is added for a
    // type that had none, so no thread holds an outdated one.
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

    // Null for an index that is not registered, whereas TypeToIndex throws for an unknown type.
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

    // Registers a type under an index chosen by the caller. A type already registered throws,
    // unlike in AddBaseType, which skips it.
    static void AddSerializeType(State& st, const TypeInfo& type, uint16_t typeHash, std::vector<std::string> only,
                                 std::vector<std::string> ignore) {
        if (st.TypeToHashDict.ContainsKey(&type)) {
            throw Exception(fmt::format("已经添加{0}键，不需要添加了!", type.full_name));
        }
        st.HashToTypeDict.Add(typeHash, &type);  // an index in use throws here, before anything changed
        st.TypeToHashDict.Add(&type, typeHash);
        {
            // The filters go in before Build runs, as it reads them from the state.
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
        // The next free number while indexes are given out in sequence: with 10 types registered,
        // the new one gets 10. A skipped duplicate uses up no number, so the order of BaseTypes()
        // decides the indexes.
        const auto index = static_cast<uint16_t>(st.TypeToHashDict.Count());
        st.HashToTypeDict.Add(index, &type);
        st.TypeToHashDict.Add(&type, index);
    }

    // Returns the registry to the base types alone: types and filters added by callers are gone
    // afterwards. `lists` is kept, because references to its entries may still be in use.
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
        // The first 62 types get an index only; their member lists are built when first asked for.
        // The later ones go through AddSerializeType, which builds each list at once.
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
        // One row for each base type from position 62 on, so row 3 filters base[65] and row 4
        // base[66]. BaseTypes() may hold at most 62 + 17 = 79 entries, and adding or moving one
        // there means changing this table too. Rows 10 to 13 repeat rows 3 to 6.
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

}  // namespace Net::Serialize
