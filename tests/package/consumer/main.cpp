// A program built against the installed framework: a pooled segment, a varint round trip, and a frame written by
// the send pass and read back by the frame reader. Exits 0 when every step gives back what went in.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "buffers/buffer_pool.h"
#include "buffers/bytes.h"
#include "buffers/segment.h"
#include "containers/queue_safe.h"
#include "net/endpoint.h"
#include "protocol/frame_reader.h"
#include "protocol/frame_writer.h"
#include "serialization/model/rpc_model.h"

namespace {

using Net::Share::RPCModel;
using Net::System::Bytes;

// Failed checks so far. main turns any count above zero into exit code 1.
int failures = 0;

// Prints the failed step to stderr and counts it without stopping, so later steps still run and
// one run can name several failures.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

// Sends raw records and keeps every frame; reads frames back and keeps every record's command and payload.
class Endpoint final : public Net::Protocol::IFrameWriterHost, public Net::Protocol::IFrameReaderHost {
public:
    std::vector<std::vector<std::uint8_t>> frames;
    // Filled by OnRecord in the order of its calls, which the comparison in main relies on.
    std::vector<std::pair<std::uint8_t, std::string>> records;

    Net::Share::IPackageAdapter* PackageAdapter() override { return nullptr; }
    // Gives zero bytes: the only models queued here come from RPCModel::Raw, which is handed its
    // payload ready-made.
    Bytes SerializeRpc(const RPCModel&) override { return Bytes::Allocate(0); }
    // Copies the frame, because a span owns nothing and main reads the frames only after SendPass
    // has returned.
    void SendFrame(std::span<const std::uint8_t> frame) override { frames.emplace_back(frame.begin(), frame.end()); }
    std::string LogName() const override { return "consumer"; }

    std::int32_t UserId() const override { return 1; }
    Net::Share::FuncData DeserializeRpc(const Bytes&, std::int32_t, std::int32_t) override { return {}; }
    // The payload is the `count` bytes from `index` on, not the whole buffer. The string owns its
    // copy, so the record does not depend on the model afterwards.
    void OnRecord(RPCModel& model, Net::System::ISegment&) override {
        const char* data = reinterpret_cast<const char*>(model.buffer.Data()) + model.index;
        records.emplace_back(model.cmd, std::string(data, std::size_t(model.count)));
    }
};

Bytes Text(const std::string& text) {
    return Bytes::CopyOf(std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

int main() {
    {
        Net::System::SegmentRef segment = Net::System::BufferPool::Take(64);
        // 300 does not fit in one byte and -5 is negative, so the round trip covers a longer value
        // and a signed one. The reads below must name the same types in the same order as these
        // writes.
        segment->Write(std::uint32_t(300));
        segment->Write(std::int64_t(-5));
        segment->Write(std::string("tarnwell"));
        segment->Flush();
        Check(segment->ReadUInt32() == 300, "varint uint32 round trip");
        Check(segment->ReadInt64() == -5, "varint int64 round trip");
        Check(segment->ReadString() == "tarnwell", "string round trip");
        // Handed back only after the last read, since the pool may give the segment to another
        // taker from here on.
        Net::System::BufferPool::Push(segment);
    }
    {
        Endpoint endpoint;
        Net::System::QueueSafe<RPCModel> queue;
        queue.Enqueue(RPCModel::Raw(12, Text("hello")));
        queue.Enqueue(RPCModel::Raw(13, Text("world")));
        const Net::Protocol::FrameSettings settings;
        // Both queued records must share one frame: the pass has to report 1, not 2. The same
        // settings serve the writer here and the reader below.
        Check(Net::Protocol::FrameWriter::SendPass(queue, endpoint, settings) == 1, "one frame sent");
        for (const auto& frame : endpoint.frames) {
            auto segment = Net::System::Segment::Create(Bytes::CopyOf(frame), false);
            Net::Protocol::FrameReader::ReadDatagram(*segment, endpoint, settings);
        }
        // Compares commands, payloads and order at once, so a missing, extra or swapped record
        // fails too.
        const std::vector<std::pair<std::uint8_t, std::string>> expected = {{12, "hello"}, {13, "world"}};
        Check(endpoint.records == expected, "records read back from the frame");
    }
    Check(Net::Sockets::Endpoint::Loopback(7777).ToString() == "127.0.0.1:7777", "loopback endpoint text");
    if (failures == 0) std::puts("consumer: ok");
    return failures == 0 ? 0 : 1;
}
