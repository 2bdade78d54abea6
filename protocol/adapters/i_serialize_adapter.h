#pragma once
// ISerializeAdapter: the four serializer operations of an endpoint as one object, so that installing it switches
// the call encoding of both directions and the operation-list codec at once (serialize_hooks.h).
//
//   OnSerializeRpc(model)               the payload of a 'D' record for the call's name, hash and parameters; an
//                                       empty array when a parameter cannot be written (the frame writer drops it)
//   OnDeserializeRpc(buffer, i, n)      the call held in the n bytes of buffer from i; `error` set means the
//                                       record is skipped. A range outside the buffer is such an error.
//   OnSerializeOpt(list)                the payload of an OperationSync (19) record
//   OnDeserializeOpt(buffer, i, n)      the list held in those bytes; a payload that does not decode, or a range
//                                       outside the buffer, throws one of the framework's exception kinds
//
// Both ends of a connection install the same adapter: the call encodings of the adapters differ from each other,
// while every adapter writes operation lists alike. Adapters hold no state and are called from several threads at
// once.

#include <cstdint>

#include "buffers/bytes.h"
#include "protocol/i_adapter.h"
#include "serialization/model/func_data.h"
#include "serialization/model/operation.h"
#include "serialization/model/rpc_model.h"

namespace Net::Share {

class ISerializeAdapter : public virtual IAdapter {
public:
    virtual System::Bytes OnSerializeRpc(const RPCModel& model) = 0;
    virtual FuncData OnDeserializeRpc(const System::Bytes& buffer, int32_t index, int32_t count) = 0;
    virtual System::Bytes OnSerializeOpt(const OperationList& list) = 0;
    virtual OperationList OnDeserializeOpt(const System::Bytes& buffer, int32_t index, int32_t count) = 0;
};

}  // namespace Net::Share
