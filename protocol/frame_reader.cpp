/*
 * Turns one frame at a time into calls on the host. ReadDatagram verifies the frame head and steps
 * over it, then ProcessFrame lets the adapter unpack the body in place and walks the records. The
 * segment's Position carries the state from one stage to the next, and it is set to the frame's
 * end on each normal return; an exception leaves it where it was.
 */
#include "protocol/frame_reader.h"

#include "buffers/varint.h"
#include "containers/exception.h"
#include "protocol/record_cursor.h"
#include "runtime/logging/n_debug.h"

namespace Net::Protocol {

using Share::RPCModel;
using System::ISegment;

void IFrameReaderHost::OnCheckFailed() {
    Event::NDebug::LogError("[{0}]CRC校验失败!", LogName());
}

void IFrameReaderHost::OnSizeRefused(std::int32_t bodyLength) {
    Event::NDebug::LogError("[{0}]数据被拦截修改或数据量太大: size:{1}，如果想传输大数据，请设置PackageSize属性",
                            LogName(), bodyLength);
}

void IFrameReaderHost::OnBadLead() {
    Event::NDebug::LogError("[{0}][可忽略]协议出错!", LogName());
}

namespace {

// The frame's end, checked against the buffer.
std::int32_t FrameEnd(const ISegment& segment) {
    if (!segment.Buffer) throw NullReferenceException("The segment has no buffer.");
    // The sum is taken in 64 bits, so a large Offset plus Count cannot wrap around and pass the
    // length test.
    const std::int64_t end = std::int64_t(segment.Offset) + segment.Count;
    if (segment.Offset < 0 || segment.Count < 0 || end > segment.Buffer.Length() || segment.Position < 0)
        throw IndexOutOfRangeException("The frame lies outside the segment.");
    return std::int32_t(end);
}

}  // namespace

void FrameReader::ProcessFrame(ISegment& segment, IFrameReaderHost& host, const FrameSettings& settings) {
    const std::int32_t end = FrameEnd(segment);
    if (Share::IPackageAdapter* adapter = host.PackageAdapter()) {
        // Unpacking comes before the first lead is read, because it moves Position past the
        // adapter's head and may rewrite the records.
        if (!adapter->Unpack(segment, settings.frame, host.UserId())) {
            segment.Position = end;
            return;
        }
    }
    const System::Bytes buffer = segment.Buffer;  // the records point into it while they are dispatched
    const std::uint8_t* data = buffer.Data();
    std::size_t pos = std::size_t(std::max(segment.Position, 0));
    while (pos < std::size_t(end)) {
        const std::uint8_t lead = data[pos++];
        if (lead != LeadCall && lead != LeadRaw) {
            host.OnBadLead();
            break;
        }
        if (pos >= std::size_t(end)) break;
        const std::uint8_t cmd = data[pos++];
        const auto length = System::Varint::Decode32({data + pos, std::size_t(end) - pos});
        if (!length.Ok()) break;
        pos += std::size_t(length.size);
        const std::int32_t n = std::int32_t(length.value);
        // A negative length (a five-byte varint) never remains: it would walk the reader backwards.
        if (n < 0 || std::size_t(n) > std::size_t(end) - pos) break;
        // With pos 5 at the start of a record, the lead is at 5, cmd at 6 and a one-byte length of
        // 2 at 7, so index is 8 and next is 10.
        const std::int32_t index = std::int32_t(pos);
        const std::size_t next = pos + std::size_t(n);
        const bool kernel = lead == LeadCall;
        RPCModel model = RPCModel::Slice(cmd, kernel, buffer, index, n);
        if (kernel && host.DecodesCall(cmd)) {
            Share::FuncData call = host.DeserializeRpc(buffer, index, n);
            // The length was already found valid, so the record can be skipped and the following
            // lead still be found at next.
            if (call.error) {
                pos = next;
                continue;
            }
            model.func = std::move(call.name);
            model.methodHash = call.hash;
            model.pars = std::move(call.pars);
        }
        segment.Position = index;
        host.OnRecord(model, segment);
        pos = next;
    }
    segment.Position = end;
}

void FrameReader::ReadDatagram(ISegment& segment, IFrameReaderHost& host, const FrameSettings& settings) {
    const std::int32_t end = FrameEnd(segment);
    const std::int32_t start = segment.Position;
    std::int32_t bodyLength = 0;
    // ReadFrameHead touches head[4], so 5 bytes are required even if settings.frame is smaller.
    // The tests run left to right, so the head is read only once enough bytes are known to be
    // there.
    if (start > end || end - start < settings.frame || end - start < 5 ||
        !ReadFrameHead(segment.Buffer.Data() + start, &bodyLength)) {
        host.OnCheckFailed();
        segment.Position = end;
        return;
    }
    segment.Position = start + settings.frame;
    ProcessFrame(segment, host, settings);
}

}  // namespace Net::Protocol
