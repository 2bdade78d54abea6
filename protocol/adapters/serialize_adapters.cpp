/*
 * Each adapter forwards its calls to one of three call serializers, while the operation-list pairs
 * of all four go to the same two codec functions. Outgoing data enters as a model or a list and
 * leaves as Bytes; incoming data is a buffer with the index and count of the slice to decode. The
 * two halves of a pair share one wire format, so a change to one needs its match in the other.
 */
#include "protocol/adapters/serialize_adapters.h"

#include <exception>
#include <string>

#include "buffers/buffer_pool.h"
#include "protocol/adapters/operation_list_codec.h"
#include "runtime/logging/n_debug.h"
#include "serialization/net_convert_binary.h"
#include "serialization/net_convert_fast.h"
#include "serialization/net_convert_fast2.h"

using Net::Serialize::NetConvertBinary;
using Net::Serialize::NetConvertFast;
using Net::Serialize::NetConvertFast2;
using Net::Share::FuncData;
using Net::Share::OperationList;
using Net::Share::RPCModel;
using Net::System::Bytes;

namespace Net::Adapter {

Bytes SerializeAdapter::OnSerializeRpc(const RPCModel& model) {
    return NetConvertBinary::SerializeModel(model, false);
}
FuncData SerializeAdapter::OnDeserializeRpc(const Bytes& buffer, int32_t index, int32_t count) {
    return NetConvertBinary::DeserializeModel(buffer, index, count, false, false);
}
Bytes SerializeAdapter::OnSerializeOpt(const OperationList& list) {
    return Share::SerializeOperationList(list);
}
OperationList SerializeAdapter::OnDeserializeOpt(const Bytes& buffer, int32_t index, int32_t count) {
    return Share::DeserializeOperationList(buffer, index, count);
}

}  // namespace Net::Adapter

// Makes the same calls as Net::Adapter::SerializeAdapter, argument for argument. A change to the
// call format of one has to be made in the other too, or the two names stop being interchangeable.
Bytes SerializeAdapter2::OnSerializeRpc(const RPCModel& model) {
    return NetConvertBinary::SerializeModel(model, false);
}
FuncData SerializeAdapter2::OnDeserializeRpc(const Bytes& buffer, int32_t index, int32_t count) {
    return NetConvertBinary::DeserializeModel(buffer, index, count, false, false);
}
Bytes SerializeAdapter2::OnSerializeOpt(const OperationList& list) {
    return Net::Share::SerializeOperationList(list);
}
OperationList SerializeAdapter2::OnDeserializeOpt(const Bytes& buffer, int32_t index, int32_t count) {
    return Net::Share::DeserializeOperationList(buffer, index, count);
}

Bytes SerializeFastAdapter::OnSerializeRpc(const RPCModel& model) {
    return NetConvertFast::Serialize(model, false);
}
FuncData SerializeFastAdapter::OnDeserializeRpc(const Bytes& buffer, int32_t index, int32_t count) {
    return NetConvertFast::Deserialize(buffer, index, count, false);
}
Bytes SerializeFastAdapter::OnSerializeOpt(const OperationList& list) {
    return Net::Share::SerializeOperationList(list);
}
OperationList SerializeFastAdapter::OnDeserializeOpt(const Bytes& buffer, int32_t index, int32_t count) {
    return Net::Share::DeserializeOperationList(buffer, index, count);
}

Bytes SerializeAdapter3::OnSerializeRpc(const RPCModel& model) {
    return NetConvertFast2::SerializeModel(model);
}
FuncData SerializeAdapter3::OnDeserializeRpc(const Bytes& buffer, int32_t index, int32_t count) {
    // The binder serializer reads a segment as far as its buffer goes when the segment claims more than the buffer
    // holds, so the range is checked here, before the segment is made.
    try {
        // The try covers this check alone: a bad range becomes a result with `error` set, while an
        // exception from DeserializeModel below would reach the caller.
        Net::Share::CheckPayloadRange(buffer, index, count);
    } catch (const std::exception& e) {
        // The func and hash fields of the message stay empty because nothing has been decoded yet
        // that could fill them.
        Net::Event::NDebug::LogError(std::string("解析func:[]hash:[0]出错 详细信息:") + e.what());
        // Apart from `error` the result keeps its initial values, so callers have to test `error`
        // before they use it.
        FuncData fd;
        fd.error = true;
        return fd;
    }
    return NetConvertFast2::DeserializeModel(Net::System::BufferPool::NewSegment(buffer, index, count, false), true);
}
Bytes SerializeAdapter3::OnSerializeOpt(const OperationList& list) {
    return Net::Share::SerializeOperationList(list);
}
OperationList SerializeAdapter3::OnDeserializeOpt(const Bytes& buffer, int32_t index, int32_t count) {
    return Net::Share::DeserializeOperationList(buffer, index, count);
}
