/*
 * Turns a remote call into bytes and back, marking each parameter with a 16-bit index held in two
 * mirrored maps, type to index and index to type. S() fills them with the base types on first use,
 * and later registrations go through Add, which keeps both in step. Serialize writes the call
 * head, then an index and a body per parameter; Deserialize gives CallParameters::ReadCall a
 * resolver that maps each index back to its type. The maps have no lock, so registration has to be
 * finished before several threads use them.
 */
#include "serialization/net_convert_fast.h"

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "buffers/buffer_pool.h"
#include "buffers/pooled_segment.h"
#include "containers/exception.h"
#include "runtime/logging/n_debug.h"
#include "serialization/call_header.h"
#include "serialization/call_parameters.h"
#include "serialization/net_convert_binary.h"

namespace Net::Serialize {

using Reflection::TypeFlag;
using System::BufferPool;
using System::Bytes;
using System::PooledSegment;

// Types are keyed by the address of their record, not by name. Add puts a pair into both maps, so
// their sizes stay equal and either size can serve as the next free index.
struct NetConvertFast::State {
    std::unordered_map<uint16_t, const TypeInfo*> HashToTypeDict;
    std::unordered_map<const TypeInfo*, uint16_t> TypeToHashDict;
    std::once_flag once;
};

namespace {

NetConvertFast::State& Raw() {
    static NetConvertFast::State* const s = new NetConvertFast::State();  // never destroyed
    return *s;
}

// Both checks come before either insertion, so a throw leaves the two maps unchanged and still
// matching.
void Add(NetConvertFast::State& st, const Reflection::TypeInfo& type, uint16_t typeHash) {
    if (st.TypeToHashDict.contains(&type)) {
        throw Exception(fmt::format("已经添加{0}键，不需要添加了!", type.full_name));
    }
    if (st.HashToTypeDict.contains(typeHash)) {
        throw ArgumentException(fmt::format("An item with the same key has already been added. Key: {0}", typeHash),
                                "key");
    }
    st.HashToTypeDict.emplace(typeHash, &type);
    st.TypeToHashDict.emplace(&type, typeHash);
}

void Fill(NetConvertFast::State& st) {
    st.HashToTypeDict.clear();
    st.TypeToHashDict.clear();
    // The size before the insertion is the index: the first base type gets 0, the second 1. The
    // order of BaseTypes() therefore fixes the numbers on the wire.
    for (const Reflection::TypeInfo* t : NetConvertBinary::BaseTypes())
        Add(st, *t, static_cast<uint16_t>(st.TypeToHashDict.size()));
}

}  // namespace

NetConvertFast::State& NetConvertFast::S() {
    State& st = Raw();
    // If Fill throws, the flag stays unset and the next call tries again; Fill clears both maps
    // first, so a half-filled registry is not built upon.
    std::call_once(st.once, [&] { Fill(st); });
    return st;
}

void NetConvertFast::Init() {
    State& st = Raw();
    bool ran = false;
    // Filling under the flag keeps S() from filling a second time. When the flag was already
    // spent, `ran` stays false and the refill happens below.
    std::call_once(st.once, [&] {
        Fill(st);
        ran = true;
    });
    if (!ran) Fill(st);
}

void NetConvertFast::AddNetworkBaseType() {
    State& st = S();
    for (const TypeInfo* t : NetConvertBinary::BaseTypes()) {
        if (!st.TypeToHashDict.contains(t)) Add(st, *t, static_cast<uint16_t>(st.TypeToHashDict.size()));
    }
}

void NetConvertFast::AddSerializeType(const TypeInfo& type) {
    State& st = S();
    Add(st, type, static_cast<uint16_t>(st.TypeToHashDict.size()));
}

// Explicit and automatic indexes share one space. With 79 types registered, an explicit 80 raises
// the size to 80, so the next automatic registration also asks for 80 and is refused as a
// duplicate.
void NetConvertFast::AddSerializeType(const TypeInfo& type, uint16_t typeHash) {
    Add(S(), type, typeHash);
}

uint16_t NetConvertFast::GetTypeHash(const TypeInfo& type) {
    const State& st = S();
    auto it = st.TypeToHashDict.find(&type);
    if (it == st.TypeToHashDict.end()) {
        throw Exception(fmt::format(
            "参数类型:[{0}]没有被注册! 请使用NetConvertFast.AddSerializeType<{1}>()添加序列化类型! 双端都要添加",
            type.full_name, type.full_name));
    }
    return it->second;
}

const Reflection::TypeInfo* NetConvertFast::GetTypeHash(uint16_t hashCode) {
    const State& st = S();
    auto it = st.HashToTypeDict.find(hashCode);
    if (it == st.HashToTypeDict.end()) {
        Event::NDebug::LogError(fmt::format(
            "找不到哈希代码类型:{0}, 类型太复杂时需要使用 NetConvertOld.AddSerializeType(type) 添加类型后再进行系列化!",
            hashCode));
        return nullptr;
    }
    return it->second;
}

int32_t NetConvertFast::Count() {
    return static_cast<int32_t>(S().TypeToHashDict.size());
}

Bytes NetConvertFast::Serialize(const Share::RPCModel& model, bool recordType) {
    // Outside the try block, so a failure to fill the registry reaches the caller instead of
    // becoming an empty payload.
    S();
    PooledSegment segment(BufferPool::Take());
    System::ISegment& s = *segment;
    try {
        CallHeader::Write(s, model.func, model.methodHash);
        if (!model.pars.IsNull()) {
            const uint16_t dbNull = GetTypeHash(Reflection::TypeOf<DBNull>());
            for (const Value& p : model.pars) {
                if (p.IsNull()) {
                    s.Write(dbNull);
                    continue;
                }
                const TypeInfo& type = *p.Type();
                s.Write(GetTypeHash(type));
                NetConvertBinary::WriteBody(s, type, p, recordType, true);
            }
        }
        // The false argument leaves the segment with its PooledSegment owner, which gives it back
        // when the scope ends.
        return s.ToArray(false);
    } catch (const std::exception& e) {
        Event::NDebug::LogError(e.what());
        return NetConvertBinary::EmptyPayload();
    }
}

Share::FuncData NetConvertFast::Deserialize(const Bytes& buffer, int32_t index, int32_t count, bool recordType) {
    Share::FuncData fd;
    try {
        S();
        CallParameters::ReadCall(
            fd, buffer, index, count, [](System::ISegment& in) { return GetTypeHash(in.ReadUInt16()); }, recordType,
            true);
    } catch (const std::exception& e) {
        Event::NDebug::LogError(fmt::format("反序列化:{0}", e.what()));
        // Only the parameters are reset: whatever ReadCall had already stored in fd, such as the
        // head, stays for the caller.
        fd.pars = ObjectArray();
        fd.error = true;
    }
    return fd;
}

}  // namespace Net::Serialize
