/*
 * Packs queued models into frames inside a pooled segment and hands the finished frames to the
 * host. A Pass keeps the first reserve_ bytes of its segment free for the frame head and the
 * adapter head, and Add appends records behind them. Send fills in both heads afterwards, when the
 * body is complete, and Flush then rewinds the same segment for the next frame. Finish must come
 * last, since it gives the segment up and Add needs it.
 */
#include "protocol/frame_writer.h"

#include "buffers/buffer_pool.h"
#include "buffers/varint.h"
#include "containers/exception.h"
#include "runtime/logging/n_debug.h"

namespace Net::Protocol {

using Share::RPCModel;
using System::BufferPool;
using System::ISegment;

void IFrameWriterHost::OnRecordTooLarge(const RPCModel&, std::int64_t) {
    Event::NDebug::LogError("[{0}]数据太大，请分块发送!", LogName());
}

void FrameWriter::PackFrame(ISegment& segment, Share::IPackageAdapter* adapter, std::int32_t frame,
                            std::int32_t headCount) {
    segment.Flush(false);
    // The end is fixed before the adapter runs, so L describes the body as written here; an
    // adapter may change bytes but not the length.
    const std::int32_t end = segment.Offset + segment.Count;
    if (headCount < 0) headCount = adapter ? adapter->HeadCount() : 0;
    const std::int32_t head = segment.Offset + frame + headCount;
    if (frame < 5 || end < head || end > segment.Buffer.Length())
        throw InvalidOperationException("The segment does not hold a frame with its heads reserved.");
    // Pack expects the first record byte here and finds its own head in the headCount bytes just
    // before it.
    segment.Position = head;
    if (adapter) adapter->Pack(segment);
    WriteFrameHead(segment.Buffer.Data() + segment.Offset, end - segment.Offset - frame);
    segment.Position = end;
}

FrameWriter::Pass::Pass(IFrameWriterHost& host, const FrameSettings& settings, std::int32_t segmentSize)
    : host_(host), settings_(settings), adapter_(host.PackageAdapter()) {
    if (settings_.frame < 5) throw ArgumentOutOfRangeException("The frame head has at least 5 bytes.", "frame");
    reserve_ = settings_.frame + (adapter_ ? adapter_->HeadCount() : 0);
    if (adapter_ && adapter_->HeadCount() < 0)
        throw ArgumentOutOfRangeException("An adapter head cannot be negative.", "HeadCount");
    segment_ = segmentSize > 0 ? BufferPool::Take(segmentSize) : BufferPool::Take();
    // The segment is given back by hand, because the destructor does not run for an object whose
    // constructor throws.
    if (segment_->Length < reserve_) {
        segment_->Dispose();
        throw ArgumentOutOfRangeException("The send segment cannot hold the frame heads.", "segmentSize");
    }
    segment_->Count = reserve_;
    segment_->Position = reserve_;
}

FrameWriter::Pass::~Pass() {
    if (segment_) segment_->Dispose();
}

void FrameWriter::Pass::Send(ISegment& segment) {
    // The head size read at construction is passed on, so the records are found where this pass
    // placed them even if the adapter's HeadCount changes meanwhile.
    PackFrame(segment, adapter_, settings_.frame, reserve_ - settings_.frame);
    framePacked_ = true;
    const std::int32_t length = segment.Count;
    // The adapter head counts as content: with frame 5 and a 16-byte head, a frame without records
    // has 21 bytes and is sent.
    if (length <= settings_.frame && !host_.SendsBareFrames()) return;
    host_.SendFrame({segment.Buffer.Data() + segment.Offset, std::size_t(length)});
    ++framesSent_;
}

void FrameWriter::Pass::Flush() {
    Send(*segment_);
    segment_->Count = reserve_;
    segment_->Position = reserve_;
    records_ = 0;
}

void FrameWriter::Pass::WriteRecord(ISegment& segment, const RPCModel& model, const std::uint8_t* data,
                                    std::int32_t n) {
    segment.WriteByte(model.kernel ? LeadCall : LeadRaw);
    segment.WriteByte(model.cmd);
    segment.Write(n);
    if (n > 0) segment.Write(data, n);
}

void FrameWriter::Pass::WriteAlone(const RPCModel& model, const std::uint8_t* data, std::int32_t n) {
    // Summed in 64 bits, so a payload near the 32-bit limit cannot overflow. With no adapter head,
    // n = 300 gives 2 + 2 + 300 = 304, and a segment of 309 bytes is taken for frame 5.
    const std::int64_t body = std::int64_t(reserve_ - settings_.frame) + 2 + System::Varint::Size(std::uint32_t(n)) + n;
    if (body > settings_.PackageSize) {
        host_.OnRecordTooLarge(model, body);
        return;
    }
    System::SegmentRef alone = BufferPool::Take(std::int32_t(settings_.frame + body));
    // Returns the segment on every way out, including an exception from the adapter or from
    // SendFrame.
    struct Giveback {
        System::SegmentRef& s;
        ~Giveback() { s->Dispose(); }
    } giveback{alone};
    alone->Count = reserve_;
    alone->Position = reserve_;
    WriteRecord(*alone, model, data, n);
    Send(*alone);
}

bool FrameWriter::Pass::Add(const RPCModel& model) {
    // Declared outside the branch because data points into it until the record has been written.
    System::Bytes payload;
    const std::uint8_t* data;
    std::int32_t n;
    if (model.kernel && model.serialize) {
        payload = host_.SerializeRpc(model);
        if (payload.Length() == 0) return true;  // no record, and it does not count
        data = payload.Data();
        n = payload.Length();
    } else {
        data = model.buffer.Data();
        n = model.buffer.Length();
    }
    ISegment& segment = *segment_;
    const std::int64_t capacity = segment.Length;
    // At capacity 1024 and frame 5, position 1000 with n = 20 gives 1025 and flushes. When the
    // test fails, at least n + 6 bytes remain, which covers lead, cmd and a length of up to four
    // bytes.
    if (segment.Position > reserve_ && std::int64_t(segment.Position) + settings_.frame + n >= capacity) Flush();
    const std::int64_t record = 2 + System::Varint::Size(std::uint32_t(n)) + std::int64_t(n);
    if (segment.Position + record > capacity) {
        // Too large for what is left of a non-empty frame in rare cases (payloads of 2^28 bytes and more), or for
        // any frame of this segment: the frame so far goes first, then the record alone.
        if (segment.Position > reserve_) Flush();
        if (segment.Position + record > capacity) {
            // The earlier records have already gone out, so queue order is kept. A record sent
            // this way does not count towards PackageLength.
            WriteAlone(model, data, n);
            return !model.bigData;
        }
    }
    WriteRecord(segment, model, data, n);
    ++records_;
    return records_ < settings_.PackageLength && !model.bigData;
}

std::int32_t FrameWriter::Pass::Finish() {
    // An empty current frame is skipped once any frame was packed, for example after a record sent
    // alone. If nothing was packed, the bare frame is built here.
    if (records_ > 0 || !framePacked_) Send(*segment_);
    segment_->Dispose();
    // Clearing the reference keeps the destructor from disposing the segment a second time.
    segment_.reset();
    return framesSent_;
}

}  // namespace Net::Protocol
