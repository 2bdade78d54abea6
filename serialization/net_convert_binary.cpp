/*
 * Turns values and remote calls into bytes and back through a registry that maps types to 16-bit
 * indices. A writer takes a pooled segment, puts down a type index where the format has one, and
 * then the body; a reader resolves the index to a type and decodes the body against it. The
 * registry functions and both directions share one State, which S() sets up on first use and
 * Init() can rebuild. Both ends need the same registrations and must pass the same recordType.
 * Write failures and call-read failures are logged and become an empty, partial, null or error
 * result, while failures in reading a single object propagate.
 */
#include "serialization/net_convert_binary.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <mutex>

#include "buffers/pooled_segment.h"
#include "containers/exception.h"
#include "engine/math_types.h"
#include "runtime/logging/n_debug.h"
#include "serialization/binary_registry.h"
#include "serialization/call_header.h"
#include "serialization/call_parameters.h"
#include "serialization/model/color.h"
#include "serialization/model/color32.h"
#include "serialization/model/model_types.h"
#include "serialization/model/operation.h"
#include "serialization/model/quaternion.h"
#include "serialization/model/rect.h"
#include "serialization/model/vector2.h"
#include "serialization/model/vector3.h"
#include "serialization/model/vector4.h"

namespace Net::Serialize {

using Reflection::CollectionKind;
using Reflection::TypeCode;
using Reflection::TypeFlag;
using Reflection::TypeInfo;
using Reflection::TypeOf;
using System::BufferPool;
using System::Bytes;
using System::ISegment;
using System::PooledSegment;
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

// The order is part of the wire format, because BaseTypes() expands this list three times and a
// type's place in it decides three indices. The scalar line there repeats the same order by hand,
// so the two must change together.
#define TARNWELL_BASE_SCALARS                                                                                        \
    int16_t, int32_t, int64_t, uint16_t, uint32_t, uint64_t, float, double, bool, char16_t, String, uint8_t, int8_t, \
        DateTime, Decimal

// The variable exists only so that its initializer runs during static initialization; its value is
// not read.
[[maybe_unused]] const bool baseSequencesComposed = [] {
    ComposeSequences<TARNWELL_BASE_SCALARS>();
    return true;
}();

// A comma fold runs left to right, so types are appended in the order of the template arguments,
// which BaseTypes() needs for its indices.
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

}  // namespace

// If DoInit throws, the once flag stays unset and the next call tries again. DoInit must not call
// S() itself, since that would re-enter the same flag.
NetConvertBinary::State& NetConvertBinary::S() {
    State& st = BinaryImpl::Raw();
    std::call_once(st.once, [] { BinaryImpl::DoInit(); });
    return st;
}

// ---- registry -------------------------------------------------------------------------------------------------------

const std::vector<const TypeInfo*>& NetConvertBinary::BaseTypes() {
    // Position in this vector is the type's index. Inserting or moving an entry shifts the ones
    // after it, and even an addition at the end moves the automatic indices of application types,
    // which start at the count.
    static const std::vector<const TypeInfo*> types = [] {
        RegisterModelTypes();
        std::vector<const TypeInfo*> t;
        // Fills indices 0 to 16, with DBNull at 15 and TypeInfo at 16.
        AppendScalars<int16_t, int32_t, int64_t, uint16_t, uint32_t, uint64_t, float, double, bool, char16_t, String,
                      uint8_t, int8_t, DateTime, Decimal, DBNull, Reflection::TypeInfo>(t);
        // Each of the next three calls adds 15 types, starting at 17, 32 and 47. For example,
        // int32_t is second in the list, so it is 1 as a scalar, 18 as an array, 33 as a list and
        // 48 as a list of arrays.
        AppendArrays<TARNWELL_BASE_SCALARS>(t);
        AppendLists<TARNWELL_BASE_SCALARS>(t);
        AppendListsOfArrays<TARNWELL_BASE_SCALARS>(t);
        // These take indices 62 to 76, and the two Operation collections after them take 77 and
        // 78.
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
    // Uses the same once flag as S(), so whichever comes first does the setup. The ran flag keeps
    // a first call from initializing twice.
    std::call_once(st.once, [&] {
        BinaryImpl::DoInit();
        ran = true;
    });
    // A repeat run happens outside the once flag, so it must not overlap with threads that are
    // using the registry.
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
    // The automatic index is the current number of registered types: 79 for the first application
    // type. Mixing in explicit indices can collide with it: registering 80 explicitly at a count
    // of 79 raises the count to 80, and the next automatic registration then asks for 80 and fails
    // as a duplicate.
    BinaryImpl::AddSerializeType(st, type, static_cast<uint16_t>(st.TypeToHashDict.Count()), std::move(onlyFields),
                                 std::move(ignoreFields));
}

void NetConvertBinary::AddSerializeType(const TypeInfo& type, uint16_t typeHash, std::vector<std::string> onlyFields,
                                        std::vector<std::string> ignoreFields) {
    BinaryImpl::AddSerializeType(S(), type, typeHash, std::move(onlyFields), std::move(ignoreFields));
}

void NetConvertBinary::MakeNonSerializedAttribute(std::type_index attribute) {
    State& st = S();
    // The attribute and the generation counter change under one exclusive lock, so a holder of
    // cacheMutex sees both old or both new.
    std::unique_lock lock(st.cacheMutex);
    st.nonSerialized = attribute;
    st.generation.fetch_add(1, std::memory_order_acq_rel);
}

// An index with no type gives null, which the object readers below test for because the index
// comes from the incoming bytes.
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

// Decides from the type's shape alone and does not look into its fields, so a class that refers to
// itself causes no endless recursion. A list of int arrays is checked as list, then array, then
// int32. TypeInfo is refused here although it holds a base index.
bool NetConvertBinary::CanSerialized(const TypeInfo& type) {
    if (&type == &TypeOf<Reflection::TypeInfo>() || &type == &TypeOf<Value>()) return false;
    if (type.IsClass() && type.code != TypeCode::String) {
        if (type.IsArray()) {
            if (type.element == nullptr || !CanSerialized(*type.element)) return false;
        } else if (type.IsGenericType() && type.generic_args.size() == 1) {
            // A generic type with one argument depends on that argument alone and skips the create
            // test below.
            if (!CanSerialized(*type.generic_args[0])) return false;
        } else {
            if (type.IsGenericType() && type.generic_args.size() == 2 &&
                !(CanSerialized(*type.generic_args[0]) && CanSerialized(*type.generic_args[1]))) {
                return false;
            }
            // Dictionaries and plain classes must have a create function; arrays, one-argument
            // generics and strings do not need one.
            if (type.create == nullptr) return false;
        }
    }
    return !type.Is(TypeFlag::EngineObject);
}

std::string NetConvertBinary::Member::ToString() const {
    return fmt::format("{0} {1}", name, Type ? Type->full_name : std::string());
}

namespace {

// The parameters of a call payload, each marked with a registry index.
bool ReadIndexedParameters(NetConvertBinary::State& st, ISegment& s, int32_t end, bool recordType, bool ignore,
                           std::vector<Value>& out) {
    // Only this lambda is specific to indexed payloads: it tells the shared reader how to turn a
    // parameter's mark into a type.
    return CallParameters::Read(
        s, end, [&st](ISegment& in) { return BinaryImpl::IndexToType(st, in.ReadUInt16()); }, recordType, ignore, out);
}

}  // namespace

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

// Leaves moved-from elements in values, so the caller should not use them afterwards.
ObjectArray NetConvertBinary::ToParameters(std::vector<Value>& values) {
    ObjectArray out = ObjectArray::New(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        out[static_cast<int32_t>(i)] = std::move(values[i]);
    return out;
}

// ---- calls ---------------------------------------------------------------------------------------------------

Bytes NetConvertBinary::SerializeModel(const Share::RPCModel& model, bool recordType) {
    State& st = S();
    PooledSegment segment(BufferPool::Take());
    try {
        ISegment& s = *segment;
        CallHeader::Write(s, model.func, model.methodHash);
        if (!model.pars.IsNull()) {
            for (const Value& p : model.pars) {
                if (p.IsNull()) {
                    // The index alone stands for null and keeps later parameters in their places:
                    // (1, null, 2) arrives as three parameters.
                    s.Write(BinaryImpl::TypeToIndex(st, TypeOf<DBNull>()));
                    continue;
                }
                // The run-time type is written, so the reader rebuilds that type whatever the
                // method declares.
                s.Write(BinaryImpl::TypeToIndex(st, *p.Type()));
                WriteBody(s, *p.Type(), p, recordType, false);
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
        // ReadCall fills fd in place, so a name read before a failure is still there for the log
        // message.
        CallParameters::ReadCall(
            fd, buffer, index, count, [&st](ISegment& in) { return BinaryImpl::IndexToType(st, in.ReadUInt16()); },
            recordType, ignore);
    } catch (const std::exception& e) {
        Event::NDebug::LogError(fmt::format("解析[{0}]出错 详细信息:{1}", fd.name.str(), e.what()));
        // Parameters read before the exception are dropped, so a failed call is not run with a
        // shortened list; the error flag tells it apart from a call without parameters.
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
        // The name is written directly, not through CallHeader, and methodHash has no place here,
        // so Deserialize is the matching reader rather than DeserializeModel.
        s.Write(func);
        if (!pars.IsNull()) {
            for (const Value& p : pars) {
                // Skipping null shifts what follows: (1, null, 2) arrives as two parameters.
                if (p.IsNull()) continue;
                s.Write(BinaryImpl::TypeToIndex(st, *p.Type()));
                // Nested values are written without type indices, so Deserialize must be called
                // with recordType false for this payload.
                WriteBody(s, *p.Type(), p, false, false);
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
        const SegmentRef segment = CallParameters::Slice(buffer, index, count);
        const int32_t end = EndOf(*segment);
        fd.name = String(segment->ReadString());
        // ReadString is not given the end, so the position is checked afterwards, before any
        // parameter is read.
        CheckEnd(*segment, end);
        std::vector<Value> pars;
        // A false result sets error but keeps the parameters read so far, whereas an exception
        // discards them.
        fd.error = !ReadIndexedParameters(st, *segment, end, recordType, ignore, pars);
        fd.pars = ToParameters(pars);
    } catch (const std::exception& e) {
        Event::NDebug::LogError(fmt::format("解析[{0}]出错 详细信息:{1}", fd.name.str(), e.what()));
        fd.pars = ObjectArray();
        fd.error = true;
    }
    return fd;
}

// ---- objects -------------------------------------------------------------------------------------------------

void NetConvertBinary::SerializeObject(ISegment& stream, const Value& obj, bool recordType, bool ignore) {
    State& st = S();
    try {
        if (!obj.IsNull()) {
            // Without recordType nothing in the bytes names the type, and the reader has to supply
            // it to DeserializeObject.
            if (recordType) stream.Write(BinaryImpl::TypeToIndex(st, *obj.Type()));
            WriteBody(stream, *obj.Type(), obj, recordType, ignore);
        }
    } catch (const std::exception& e) {
        Event::NDebug::LogError(fmt::format("序列化:{0}出错 详细信息:{1}", obj.ToString(), e.what()));
    }
    // Count is relative to Offset because a segment may start inside a larger buffer: Offset 100
    // and Position 112 give 12. It runs after a failure too, so Count covers the partial bytes.
    stream.Count = stream.Position - stream.Offset;
}

SegmentRef NetConvertBinary::SerializeObject(const Value& obj, bool recordType, bool ignore) {
    SegmentRef segment = BufferPool::Take();
    SerializeObject(*segment, obj, recordType, ignore);
    // Rewinding lets the segment go straight to DeserializeObject, while Count still marks where
    // the data ends.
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
        WriteBody(s, *obj.Type(), obj, recordType, ignore);
        s.Count = s.Position - s.Offset;
        // Release passes ownership to the caller. Position is still at the end, so it must be set
        // back to Offset before Deserialize reads this segment; otherwise that finds nothing left
        // and returns null.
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
    // Takes charge before the first read, so with isPush the segment returns to the pool even when
    // a read throws. With isPush false it stays with the caller.
    PooledSegment owned(segment, isPush);
    ISegment& s = *segment;
    const int32_t end = EndOf(s);
    const TypeInfo* t = &type;
    if (recordType) {
        const uint16_t index = s.ReadUInt16();
        // The index from the stream replaces the type argument, which is then ignored.
        t = BinaryImpl::IndexToType(st, index);
        if (t == nullptr || !t->Is(TypeFlag::DataType)) {
            throw KeyNotFoundException(fmt::format("No data type is registered at index {0}.", index));
        }
    }
    return ReadBody(s, end, *t, recordType, ignore);
}

Value NetConvertBinary::Deserialize(const SegmentRef& segment, bool isPush, bool recordType, bool ignore) {
    State& st = S();
    PooledSegment owned(segment, isPush);
    ISegment& s = *segment;
    const int32_t end = EndOf(s);
    // An empty segment means null here, matching the null that Serialize returns for a null
    // object.
    if (s.Position >= end) return Value();
    // The leading index is read whatever recordType says; that flag only affects values nested in
    // the body.
    const uint16_t index = s.ReadUInt16();
    const TypeInfo* t = BinaryImpl::IndexToType(st, index);
    // An unknown index gives null here, while DeserializeObject throws for it.
    if (t == nullptr || !t->Is(TypeFlag::DataType)) return Value();
    return ReadBody(s, end, *t, recordType, ignore);
}

}  // namespace Net::Serialize
