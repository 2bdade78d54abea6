#pragma once
// The framework's four serializer adapters. They hold nothing, so one instance may serve every connection of an
// endpoint on any thread. Their names are the ones the server announces in its identify record and the adapter
// registry resolves (serialize_adapter_registry.h):
//
//   name                              calls                                              operation lists
//   "Net.Adapter.SerializeAdapter"    reflection serializer's call format (registry      binder serializer
//                                     indices, types not recorded)
//   "SerializeAdapter2"               the same as Net.Adapter.SerializeAdapter           binder serializer
//   "SerializeFastAdapter"            registry serializer (its own indices)               binder serializer
//   "SerializeAdapter3"               binder serializer (binder ids)                      binder serializer
//
// Each call encoding needs the parameter types registered with its serializer, alike on both ends; the encodings
// of different adapters do not read each other. Operation lists are written by operation_list_codec.h, so a list
// written by any adapter reads with any other and with the endpoints' own hooks.

#include "protocol/adapters/i_serialize_adapter.h"

namespace Net::Adapter {

class SerializeAdapter : public Share::ISerializeAdapter {
public:
    SerializeAdapter() = default;
    System::Bytes OnSerializeRpc(const Share::RPCModel& model) override;
    Share::FuncData OnDeserializeRpc(const System::Bytes& buffer, int32_t index, int32_t count) override;
    System::Bytes OnSerializeOpt(const Share::OperationList& list) override;
    Share::OperationList OnDeserializeOpt(const System::Bytes& buffer, int32_t index, int32_t count) override;
};

}  // namespace Net::Adapter

class SerializeAdapter2 : public Net::Share::ISerializeAdapter {
public:
    SerializeAdapter2() = default;
    Net::System::Bytes OnSerializeRpc(const Net::Share::RPCModel& model) override;
    Net::Share::FuncData OnDeserializeRpc(const Net::System::Bytes& buffer, int32_t index, int32_t count) override;
    Net::System::Bytes OnSerializeOpt(const Net::Share::OperationList& list) override;
    Net::Share::OperationList OnDeserializeOpt(const Net::System::Bytes& buffer, int32_t index, int32_t count) override;
};

class SerializeFastAdapter : public Net::Share::ISerializeAdapter {
public:
    SerializeFastAdapter() = default;
    Net::System::Bytes OnSerializeRpc(const Net::Share::RPCModel& model) override;
    Net::Share::FuncData OnDeserializeRpc(const Net::System::Bytes& buffer, int32_t index, int32_t count) override;
    Net::System::Bytes OnSerializeOpt(const Net::Share::OperationList& list) override;
    Net::Share::OperationList OnDeserializeOpt(const Net::System::Bytes& buffer, int32_t index, int32_t count) override;
};

class SerializeAdapter3 : public Net::Share::ISerializeAdapter {
public:
    SerializeAdapter3() = default;
    Net::System::Bytes OnSerializeRpc(const Net::Share::RPCModel& model) override;
    // The call read in place over the given bytes; a range outside the buffer is logged and sets `error`.
    Net::Share::FuncData OnDeserializeRpc(const Net::System::Bytes& buffer, int32_t index, int32_t count) override;
    Net::System::Bytes OnSerializeOpt(const Net::Share::OperationList& list) override;
    Net::Share::OperationList OnDeserializeOpt(const Net::System::Bytes& buffer, int32_t index, int32_t count) override;
};
