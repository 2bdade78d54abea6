#pragma once
// The send pass: drains a connection's send queue into frames (see frame_format.h), one pooled segment per pass,
// records written in place. Client and server both run it on the one thread that owns the connection's queue; the
// endpoint supplies its adapter, its serialize hook and its transport through IFrameWriterHost.
//
// Rules of one pass:
//   - count = the models queued at its start; exactly count takes are tried (a failed take uses one up).
//   - Payload: the serialize hook's bytes when the model's kernel and serialize flags are both set (an empty result
//     writes no record and does not count); else the model's whole buffer (index and count are ignored; a null
//     buffer is an empty payload).
//   - Early flush: when a record of n payload bytes finds position + frame + n >= the segment's capacity, the frame
//     so far is packed and sent and a new frame begins in the same segment, its record counter at 0.
//   - The pass ends after PackageLength records in one frame, or after a record whose model has bigData set; the
//     rest of the queue waits for the next pass.
//   - A record that cannot fit into an empty frame of the pass's segment gets a frame of its own in a segment taken
//     at its size, when the frame's body length stays within PackageSize; a larger one is dropped and reported
//     through OnRecordTooLarge. Nothing is ever written past a segment.
//   - Packing: the adapter's Pack, then L = the frame's length - frame and its check value. A frame of no more than
//     `frame` bytes is not sent unless SendsBareFrames() is true (the TCP client sends every frame).
//   - A pass whose frames all stayed empty still packs its one bare frame (sent under the rule above); an empty
//     frame is never flushed early.
// An exception from a hook or an adapter ends the pass and reaches the caller; the segment goes back to the pool and
// the models taken so far are lost.

#include <cstdint>
#include <span>
#include <string>

#include "buffers/segment.h"
#include "protocol/frame_format.h"
#include "protocol/i_package_adapter.h"
#include "serialization/model/rpc_model.h"

namespace Net::Protocol {

class IFrameWriterHost {
public:
    virtual ~IFrameWriterHost() = default;

    // The installed package adapter; nullptr acts as DataAdapter. Read once per pass.
    virtual Share::IPackageAdapter* PackageAdapter() = 0;
    // The serialize hook: the payload of a call record.
    virtual System::Bytes SerializeRpc(const Share::RPCModel& model) = 0;
    // One finished frame, to be counted and handed to the transport. The bytes are valid during the call only.
    virtual void SendFrame(std::span<const std::uint8_t> frame) = 0;
    // True for a transport that sends every frame, a bare head included.
    virtual bool SendsBareFrames() const { return false; }
    // A model whose record would make a frame body of `bodyLength` bytes, more than PackageSize, was dropped.
    // By default logs the error "[{0}]数据太大，请分块发送!" with LogName().
    virtual void OnRecordTooLarge(const Share::RPCModel& model, std::int64_t bodyLength);
    // The connection's name in messages: the client's UID, the server's player text.
    virtual std::string LogName() const = 0;
};

class FrameWriter {
public:
    // One send pass over any queue with Count() and TryDequeue(RPCModel&). Returns the frames handed to SendFrame.
    // `segmentSize` 0 takes the pool's default size (BufferPool::Size).
    template <class Queue>
    static std::int32_t SendPass(Queue& queue, IFrameWriterHost& host, const FrameSettings& settings,
                                 std::int32_t segmentSize = 0) {
        const std::int32_t count = std::int32_t(queue.Count());
        if (count <= 0) return 0;
        Pass pass(host, settings, segmentSize);
        for (std::int32_t i = 0; i < count; ++i) {
            Share::RPCModel model;
            if (!queue.TryDequeue(model)) continue;
            if (!pass.Add(model)) break;
        }
        return pass.Finish();
    }

    // Packs the frame that `segment` holds from Offset to its Position: records from frame + headCount (-1: the
    // adapter's HeadCount). Runs the adapter's Pack, writes L and the check value, and leaves Position and Count at
    // the frame's end.
    static void PackFrame(System::ISegment& segment, Share::IPackageAdapter* adapter, std::int32_t frame,
                          std::int32_t headCount = -1);

    // The records of one pass, written into one pooled segment.
    class Pass {
    public:
        Pass(IFrameWriterHost& host, const FrameSettings& settings, std::int32_t segmentSize = 0);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        // Writes one model's record; false when the pass must end after it.
        bool Add(const Share::RPCModel& model);
        // Packs and sends the last frame and gives the segment back. Returns the frames sent in the pass.
        std::int32_t Finish();

    private:
        void Flush();
        void Send(System::ISegment& segment);
        void WriteRecord(System::ISegment& segment, const Share::RPCModel& model, const std::uint8_t* data,
                         std::int32_t n);
        void WriteAlone(const Share::RPCModel& model, const std::uint8_t* data, std::int32_t n);

        IFrameWriterHost& host_;
        FrameSettings settings_;
        Share::IPackageAdapter* adapter_;
        std::int32_t reserve_;  // frame + HeadCount
        System::SegmentRef segment_;
        std::int32_t records_ = 0;  // records in the current frame
        std::int32_t framesSent_ = 0;
        bool framePacked_ = false;  // a frame of this pass has been packed (sent or not)
    };
};

}  // namespace Net::Protocol
