#pragma once
// NetConvertBinary: the reflection serializer. It gives every registered type a 16-bit index, caches the member
// list of every type it meets, and writes and reads object bodies:
//
//   presence bitmap   (n - 1) / 8 + 1 bytes for n members (1 byte when n is 0); member i is bit 0x80 >> (i % 8)
//                     of byte i / 8
//   members           each present member in member-list order:
//     primitive           the segment's untagged value form (an enumeration as the varint32 of its hash, read back
//                         by its underlying type); TimeSpan and DateTimeOffset as their ticks
//     class or struct     [recordType: varint16 index of the run-time type] + the body of that type (else of the
//                         declared type)
//     primitive sequence  the segment's array or list form: varint32 count, then the items
//     other sequence      varint32 count; when above 0 an item bitmap of (count - 1) / 8 + 1 bytes (null items
//                         absent); each present item [recordType: index] + its body
//     dictionary          varint32 count, then per entry the key in the value form and the value: the value form,
//                         the sequence form for a sequence of primitives, else [recordType: index] + its body
//
// A member is absent when its value is null or, for a primitive, equal to its type's zero (an empty string is
// present, a null one absent); a top-level primitive is always present. Members that a body leaves out are set
// to their default when read, whatever the type's constructor put there.
//
// Indices 0 to 78 are fixed (BaseTypes()); application types follow in the order of their AddSerializeType calls,
// the same on both ends. Registration belongs to start-up, before any thread serializes; the member cache is
// filled lazily for unregistered types and is guarded.
//
// Call payloads (SerializeModel): the call head (serialization/call_header.h), then per parameter the varint16
// index of its run-time type and its body (index 15, DBNull, and nothing else for null). A call that fails in any
// parameter is logged and gives an empty payload, which the frame writer drops.
//
// Reading outside bytes is bounded: by the payload's end, by MaxNestingDepth levels of bodies, and by
// MaxEmptyElementCount null items per sequence; every count is checked against the bytes left before anything is
// allocated for it. Errors are exceptions of the framework's kinds; the call readers turn them into FuncData.error.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "buffers/buffer_pool.h"
#include "buffers/segment.h"
#include "containers/my_dictionary.h"
#include "runtime/reflection/reflection.h"
#include "serialization/model/func_data.h"
#include "serialization/model/net_convert_base.h"
#include "serialization/model/rpc_model.h"

namespace Net::Serialize {

// Put on a field or property, removes it from every member list of NetConvertBinary (MakeNonSerializedAttribute
// chooses another attribute type).
class NonSerialized : public Reflection::Attribute {};

class NetConvertBinary : public NetConvertBase {
public:
    using TypeInfo = Reflection::TypeInfo;
    using ISegment = System::ISegment;

    // Deepest nesting of object bodies that a write or a read follows (a cyclic graph ends here with an error).
    static inline std::atomic<int32_t> MaxNestingDepth{64};
    // Most null items that one sequence of a read may hold: they cost no bytes but a slot each.
    static inline std::atomic<int32_t> MaxEmptyElementCount{65536};
    // The most members a body can carry: the writer counts them in 8 bits.
    static constexpr size_t MaxMembers = 255;

    // How a member is written, from its declared type.
    enum class Kind : uint8_t {
        Primitive,            // the value form, read by type code
        Enum,                 // the value form, read as the enumeration
        TimeSpan,             // ticks
        DateTimeOffset,       // clock ticks
        Object,               // a class or struct body
        PrimitiveArray,       // the segment's array form
        PrimitiveList,        // the segment's list form
        PrimitiveCollection,  // count and items of a set, queue or stack of primitives
        ObjectArray,          // item block
        ObjectList,           // item block
        ObjectCollection,     // item block of a set, queue or stack
        Dictionary,
    };

    // One serialisable member, or the whole value (fp null) of a primitive, array or collection type.
    struct Member {
        std::string name;
        const TypeInfo* Type = nullptr;
        Reflection::TypeCode TypeCode = Reflection::TypeCode::Object;
        Kind kind = Kind::Object;
        bool IsPrimitive = false;
        bool IsEnum = false;
        bool IsArray = false;
        bool IsGenericType = false;
        bool Intricate = false;
        bool IsPrimitive1 = false;
        bool IsPrimitive2 = false;
        const TypeInfo* ItemType = nullptr;    // element, or the key of a dictionary
        const TypeInfo* ItemType1 = nullptr;   // value of a dictionary
        const TypeInfo* ItemTypes0 = nullptr;  // the dictionary value's item type
        Kind valueKind = Kind::Object;         // how a dictionary value is written
        bool hasDefault = false;               // primitives of a field or property: absent when equal to defaultV
        Value defaultV;
        // What an absent member is set to when read, when the constructor leaves it elsewhere.
        bool resetWhenAbsent = false;
        Value resetValue;
        const Reflection::MemberInfo* fp = nullptr;
        // The value form of a non-enumeration primitive, by its exact type (null: through the segment's
        // run-time-typed forms).
        Value (*read)(ISegment&) = nullptr;
        bool (*write)(ISegment&, const Value&) = nullptr;  // false: the value is of another type
        Value (*readList)(ISegment&) = nullptr;            // a list of such primitives

        Value GetValue(const Value& obj) const { return fp ? fp->get(obj.Data()) : obj; }
        void SetValue(Value& obj, Value v) const {
            if (fp) {
                fp->set(obj.Data(), v);
            } else {
                obj = std::move(v);
            }
        }
        std::string ToString() const;
    };
    using MemberList = std::vector<Member>;

    NetConvertBinary() = default;

    // ---- registry ----------------------------------------------------------------------------------------------

    // The 79 types that every registry starts with, in index order.
    static const std::vector<const TypeInfo*>& BaseTypes();
    // Clears the registry, the filters and the member cache, registers the base types and the default
    // not-serialized attribute. Runs on first use; run again, it drops application registrations.
    static bool Init();
    static void AddSerializeBaseType();
    template <class T>
    static void AddBaseType() {
        AddBaseType(Reflection::TypeOf<T>());
    }
    static void AddBaseType(const TypeInfo& type);
    template <class T>
    static void AddSerializeType(std::vector<std::string> onlyFields = {}, std::vector<std::string> ignoreFields = {}) {
        AddSerializeType(Reflection::TypeOf<T>(), std::move(onlyFields), std::move(ignoreFields));
    }
    static void AddSerializeType(const TypeInfo& type, std::vector<std::string> onlyFields = {},
                                 std::vector<std::string> ignoreFields = {});
    // A registered type: "已经添加{0}键，不需要添加了!". An index in use: the dictionary's duplicate-key error.
    // Either way nothing changes. The member list is built anew with the filters given.
    static void AddSerializeType(const TypeInfo& type, uint16_t typeHash, std::vector<std::string> onlyFields = {},
                                 std::vector<std::string> ignoreFields = {});
    template <class A>
    static void MakeNonSerializedAttribute() {
        MakeNonSerializedAttribute(typeid(A));
    }
    static void MakeNonSerializedAttribute(std::type_index attribute);

    static const TypeInfo* IndexToType(uint16_t typeIndex);
    // KeyNotFoundException "没有注册[{0}]类为序列化对象, ..." for an unregistered type.
    static uint16_t TypeToIndex(const TypeInfo& type);
    static bool IsRegistered(const TypeInfo& type);
    static int32_t RegisteredCount();

    // The member list, built on first request (F12: more than MaxMembers members is an argument error).
    static const MemberList& GetMembers(const TypeInfo& type);
    static bool CanSerialized(const TypeInfo& type);

    // ---- bodies ------------------------------------------------------------------------------------------------

    static void WriteObject(ISegment& segment, const TypeInfo& type, const Value& target, bool recordType, bool ignore);
    // Reads one body, bounded by the segment's Offset + Count.
    static Value ReadObject(ISegment& segment, const TypeInfo& type, bool recordType, bool ignore);

    // ---- calls -------------------------------------------------------------------------------------------------

    static System::Bytes SerializeModel(const Share::RPCModel& model, bool recordType = false);
    static Share::FuncData DeserializeModel(const System::Bytes& buffer, int32_t index, int32_t count,
                                            bool recordType = false, bool ignore = false);
    // The call format without the flag byte: the name as a string, then index and body of each non-null
    // parameter (null parameters are left out).
    static System::Bytes Serialize(const String& func, const ObjectArray& pars);
    static Share::FuncData Deserialize(const System::Bytes& buffer, int32_t index, int32_t count,
                                       bool recordType = false, bool ignore = false);

    // ---- objects -----------------------------------------------------------------------------------------------

    // Appends [recordType: index of obj's run-time type] + its body; null writes nothing. A failure is logged as
    // "序列化:{obj}出错 详细信息:{text}" and the bytes before it stay. Count is set to Position either way.
    static void SerializeObject(ISegment& stream, const Value& obj, bool recordType = false, bool ignore = false);
    // The same into a pooled segment, Position set back to its start; the caller gives the segment back.
    static System::SegmentRef SerializeObject(const Value& obj, bool recordType = false, bool ignore = false);
    // Null gives null; else a pooled segment holding the index of obj's run-time type and its body, Count and
    // Position at the end.
    static System::SegmentRef Serialize(const Value& obj, bool recordType = false, bool ignore = false);
    // [recordType: the type of the index read first] + one body. With isPush the segment goes back to the pool,
    // on failure too.
    static Value DeserializeObject(const System::SegmentRef& segment, const TypeInfo& type, bool isPush = true,
                                   bool recordType = false, bool ignore = false);
    template <class T>
    static T DeserializeObject(const System::SegmentRef& segment, bool isPush = true, bool recordType = false,
                               bool ignore = false) {
        return DeserializeObject(segment, Reflection::TypeOf<T>(), isPush, recordType, ignore).template To<T>();
    }
    template <class T>
    static T DeserializeObject(const System::Bytes& buffer, int32_t index, int32_t count, bool recordType = false,
                               bool ignore = false) {
        return DeserializeObject<T>(System::BufferPool::NewSegment(buffer, index, count), false, recordType, ignore);
    }
    // The reverse of Serialize(obj): nothing left gives null, an unregistered index null (the segment is then
    // kept); else the index's type and its body.
    static Value Deserialize(const System::SegmentRef& segment, bool isPush = true, bool recordType = false,
                             bool ignore = false);

    // ---- for the other serializers of this layer -----------------------------------------------------------------

    // Writes one body with failures propagating (no log).
    static void WriteBody(ISegment& segment, const TypeInfo& type, const Value& target, bool recordType, bool ignore);
    // Reads one body that must end at or before `end` (an absolute position).
    static Value ReadBody(ISegment& segment, int32_t end, const TypeInfo& type, bool recordType, bool ignore);
    // "[a][null][b]": the parameters' texts for the call failure logs.
    static std::string ParameterTexts(const ObjectArray& pars);
    // An empty payload: what a failed call serializes to.
    static System::Bytes EmptyPayload();
    // The parameters read, moved into the call's object array.
    static ObjectArray ToParameters(std::vector<Value>& values);

    // The registry and the member cache (opaque outside net_convert_binary.cpp).
    struct State;

private:
    static State& S();
};

}  // namespace Net::Serialize
