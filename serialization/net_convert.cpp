#include "serialization/net_convert.h"

#include <fmt/format.h>

#include <vector>

#include "buffers/buffer_pool.h"
#include "buffers/pooled_segment.h"
#include "containers/exception.h"
#include "runtime/assembly_helper.h"
#include "runtime/logging/n_debug.h"
#include "serialization/call_header.h"
#include "serialization/call_parameters.h"
#include "serialization/net_convert_binary.h"

namespace Net::Serialize {

using Reflection::TypeFlag;
using Reflection::TypeInfo;
using System::BufferPool;
using System::Bytes;
using System::PooledSegment;

namespace {

constexpr std::string_view DBNullName = "System.DBNull";

// A name that resolves to a type that may not travel is logged like one that resolves to nothing.
void LogRefused(std::string_view name) {
    Event::NDebug::LogError(
        fmt::format("找不到类型:{0}, 类型太复杂时需要使用 AssemblyHelper.AddFindType(type) 标记后面要查找的类", name));
}

// The data type that a name from the wire stands for, or nullptr (logged as an unknown name). Only types that a
// deserializer may create and that may travel qualify.
const TypeInfo* ResolveDataType(std::string_view name) {
    const TypeInfo* t = Reflection::TypeRegistry::Instance().FindDataType(name);
    if (t == nullptr) {
        t = Helper::AssemblyHelper::GetType(name);  // generic and qualified spellings; logs a miss
        if (t != nullptr && !t->Is(TypeFlag::DataType)) {
            LogRefused(name);
            return nullptr;
        }
    }
    if (t != nullptr && !NetConvertBinary::CanSerialized(*t)) {
        LogRefused(name);
        return nullptr;
    }
    return t;
}

// Reads the segment string that names a parameter's type and resolves it: nullptr when it names no data type
// (logged). A name resolves to the same type for the life of the process, so each thread keeps the names it met
// last and compares their bytes in place, before making a string of them.
const TypeInfo* ReadTypeName(System::ISegment& s, int32_t end) {
    struct Entry {
        std::string name;
        const TypeInfo* type = nullptr;
    };
    constexpr size_t CacheSize = 16;
    thread_local Entry cache[CacheSize];
    const int32_t start = s.Position;
    const int32_t n = s.ReadInt32();
    Entry* entry = nullptr;
    if (n > 0 && int64_t(n) <= int64_t(end) - s.Position) {
        const std::string_view raw(reinterpret_cast<const char*>(s.Buffer.Data()) + s.Position, size_t(n));
        entry = &cache[(size_t(n) * 31 + uint8_t(raw[size_t(n) / 2]) * 7 + uint8_t(raw.back())) % CacheSize];
        if (entry->type != nullptr && entry->name == raw) {
            s.Position += n;
            return entry->type;
        }
    }
    s.Position = start;
    std::string name = s.ReadString();
    CallParameters::CheckEnd(s, end);
    const TypeInfo* type = ResolveDataType(name);
    if (type != nullptr && entry != nullptr) {
        entry->name = std::move(name);
        entry->type = type;
    }
    return type;
}

}  // namespace

Bytes NetConvert::Serialize(const Share::RPCModel& model, const Bytes& flag, bool recordType) {
    PooledSegment segment(BufferPool::Take());
    System::ISegment& s = *segment;
    Value current;
    try {
        if (!flag.IsNull()) s.Write(flag, 0, flag.Length());
        CallHeader::Write(s, model.func, model.methodHash);
        if (!model.pars.IsNull()) {
            for (const Value& p : model.pars) {
                current = p;
                if (p.IsNull()) {
                    s.Write(DBNullName);
                    continue;
                }
                const TypeInfo& type = *p.Type();
                s.Write(type.full_name);
                NetConvertBinary::WriteBody(s, type, p, recordType, true);
            }
        }
        return s.ToArray(false);
    } catch (const std::exception& e) {
        Event::NDebug::LogError(fmt::format("序列化:{0}出错 详细信息:{1}", current.ToString(), e.what()));
        return NetConvertBinary::EmptyPayload();
    }
}

Share::FuncData NetConvert::Deserialize(const Bytes& buffer, bool recordType) {
    return Deserialize(buffer, 0, buffer.IsNull() ? 0 : buffer.Length(), recordType);
}

Share::FuncData NetConvert::Deserialize(const Bytes& buffer, int32_t index, int32_t count, bool recordType) {
    Share::FuncData fd;
    try {
        CallParameters::ReadCall(
            fd, buffer, index, count, [index, count](System::ISegment& in) { return ReadTypeName(in, index + count); },
            recordType, true);
    } catch (const std::exception& e) {
        Event::NDebug::LogError(fmt::format("反序列化:{0}", e.what()));
        fd.pars = ObjectArray();
        fd.error = true;
    }
    return fd;
}

}  // namespace Net::Serialize
