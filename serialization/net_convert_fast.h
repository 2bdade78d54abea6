#pragma once
// NetConvertFast: the registry call serializer. Each parameter is marked by a 16-bit index of its own registry:
//
//   call head (serialization/call_header.h)
//   per parameter   varint16 index of the run-time type, then its NetConvertBinary object body written without
//                   the registration requirement; a null parameter is index 15 (DBNull) and nothing else
//
// The registry starts with the same 79 base types as NetConvertBinary's; application types follow from 79 in the
// order of their AddSerializeType calls, the same on both ends. Member lists and their filters come from
// NetConvertBinary. Registration belongs to start-up, before any thread serializes. A call that fails in any
// parameter is logged and gives an empty payload.

#include <cstdint>
#include <unordered_map>

#include "buffers/bytes.h"
#include "runtime/reflection/reflection.h"
#include "serialization/model/func_data.h"
#include "serialization/model/net_convert_base.h"
#include "serialization/model/rpc_model.h"

namespace Net::Serialize {

class NetConvertFast : public NetConvertBase {
public:
    using TypeInfo = Reflection::TypeInfo;

    NetConvertFast() = default;

    // Clears the registry and registers the base types again (dropping application types).
    static void Init();
    static void AddNetworkBaseType();
    template <class T>
    static void AddSerializeType() {
        AddSerializeType(Reflection::TypeOf<T>());
    }
    static void AddSerializeType(const TypeInfo& type);
    // A registered type: "已经添加{0}键，不需要添加了!"; an index in use: argument error. Nothing changes then.
    static void AddSerializeType(const TypeInfo& type, uint16_t typeHash);

    // The index; an unregistered type: "参数类型:[{0}]没有被注册! ..." (the plain Net::Exception).
    static uint16_t GetTypeHash(const TypeInfo& type);
    // The type; an unregistered index is logged ("找不到哈希代码类型:{0}, ...") and gives nullptr.
    static const TypeInfo* GetTypeHash(uint16_t hashCode);
    static int32_t Count();

    static System::Bytes Serialize(const Share::RPCModel& model, bool recordType = false);
    // An unregistered index sets error and ends the list, keeping the parameters before it; any other failure is
    // logged as "反序列化:..." and gives pars null with error set.
    static Share::FuncData Deserialize(const System::Bytes& buffer, int32_t index, int32_t count,
                                       bool recordType = false);

    struct State;

private:
    static State& S();
};

}  // namespace Net::Serialize
