#pragma once
// The frame reader: checks a frame, lets the package adapter unpack it and splits its records (see
// frame_format.h), for client and server alike. The endpoint supplies its adapter, its deserialize hook, its command
// handler and its reactions to bad input through IFrameReaderHost. TcpStreamReader (tcp_stream_reader.h)
// reassembles frames from a byte stream and hands each to ProcessFrame.
//
// Processing one frame:
//   1. The adapter's Unpack; false drops the frame.
//   2. Records while the position is below the frame's end:
//      - a lead other than 'D' or 'J' calls OnBadLead and drops the rest of the frame;
//      - a command byte or length varint cut off by the frame's end, a malformed or negative length, or a length
//        past the frame's end drops the rest of the frame without a message;
//      - a 'D' record under a command for which DecodesCall is true goes through DeserializeRpc; a result with
//        error set skips that record; otherwise the model takes its name, hash and parameters;
//      - OnRecord gets the model (a view into the frame) and the segment positioned at the payload, then the
//        reader goes on after the payload whatever the handler did to the position.
// An exception from a hook, the adapter or the handler is not caught: it ends the frame and reaches the caller.
// Records dispatched before a bad one stay dispatched; the connection goes on.

#include <cstdint>
#include <string>

#include "buffers/segment.h"
#include "protocol/frame_format.h"
#include "protocol/i_package_adapter.h"
#include "serialization/model/func_data.h"
#include "serialization/model/rpc_model.h"

namespace Net::Protocol {

class IFrameReaderHost {
public:
    virtual ~IFrameReaderHost() = default;

    // The installed package adapter; nullptr acts as DataAdapter.
    virtual Share::IPackageAdapter* PackageAdapter() = 0;
    // The connection's user id, passed to Unpack.
    virtual std::int32_t UserId() const = 0;
    // Whether a 'D' record under `cmd` is decoded before dispatch. Client: every one; server: all but the relay
    // commands (IsRelayCommand), whose payload is passed on undecoded.
    virtual bool DecodesCall(std::uint8_t cmd) const {
        (void)cmd;
        return true;
    }
    // The deserialize hook over a call payload.
    virtual Share::FuncData DeserializeRpc(const System::Bytes& buffer, std::int32_t index, std::int32_t count) = 0;
    // The command handler. The model and the segment are valid only during the call; a model that must outlive it
    // is Flush()ed or copied.
    virtual void OnRecord(Share::RPCModel& model, System::ISegment& segment) = 0;

    // A check byte did not match (or a datagram is shorter than a frame head). By default logs the error
    // "[{0}]CRC校验失败!" with LogName(); the server counts instead.
    virtual void OnCheckFailed();
    // A TCP frame's body length was negative or above PackageSize. By default logs the error
    // "[{0}]数据被拦截修改或数据量太大: size:{1}，如果想传输大数据，请设置PackageSize属性"; the server counts instead.
    virtual void OnSizeRefused(std::int32_t bodyLength);
    // A record's lead was neither 'D' nor 'J'. Logs the error "[{0}][可忽略]协议出错!" with LogName().
    virtual void OnBadLead();
    // A TCP frame is held incomplete: `received` of its `total` bytes (head included) are there.
    virtual void OnReceiveProgress(std::int32_t received, std::int32_t total) {
        (void)received;
        (void)total;
    }
    // The connection's name in messages: by default the user id; the server gives its player text.
    virtual std::string LogName() const { return std::to_string(UserId()); }
};

class FrameReader {
public:
    // Processes one frame whose head has been checked: segment.Position stands just after the frame head and the
    // frame ends at segment.Offset + segment.Count. Position is left at the frame's end.
    static void ProcessFrame(System::ISegment& segment, IFrameReaderHost& host, const FrameSettings& settings);

    // One datagram, or one message delivered by the reliable-datagram kernel: the bytes from segment.Position to
    // segment.Offset + segment.Count are exactly one frame. Its check byte is verified (fewer bytes than a frame
    // head fail the check too); L is not compared with the bytes present.
    static void ReadDatagram(System::ISegment& segment, IFrameReaderHost& host, const FrameSettings& settings);
};

}  // namespace Net::Protocol
