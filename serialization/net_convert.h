#pragma once
// NetConvert: the default call serializer. Each parameter is marked by its run-time type's full name:
//
//   call head (serialization/call_header.h)
//   per parameter   the full name as a segment string ("System.Int32", "MyGame.Player",
//                   "System.Collections.Generic.List`1[System.Int32]"), then its NetConvertBinary object body
//                   written without the registration requirement; a null parameter is the string "System.DBNull"
//
// No registration is needed with NetConvertBinary; a receiver resolves only names of data types registered in its
// own process. A call that fails in any parameter is logged and gives an empty payload, never a partial one.

#include <cstdint>

#include "buffers/bytes.h"
#include "serialization/model/func_data.h"
#include "serialization/model/net_convert_base.h"
#include "serialization/model/rpc_model.h"

namespace Net::Serialize {

class NetConvert : public NetConvertBase {
public:
    NetConvert() = default;

    // The call payload of model's func, methodHash and pars. A non-null flag array is written raw in front.
    // recordType makes nested values carry registry indices (every such type registered with NetConvertBinary);
    // the parameter's own entry is always name and body.
    static System::Bytes Serialize(const Share::RPCModel& model, const System::Bytes& flag = nullptr,
                                   bool recordType = false);
    static Share::FuncData Deserialize(const System::Bytes& buffer, bool recordType = false);
    // Reads the payload occupying count bytes of buffer from index. A name that resolves to no data type sets
    // error and ends the list, keeping the parameters before it; any other failure is logged as "反序列化:..."
    // and gives pars null with error set.
    static Share::FuncData Deserialize(const System::Bytes& buffer, int32_t index, int32_t count,
                                       bool recordType = false);
};

}  // namespace Net::Serialize
