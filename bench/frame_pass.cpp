// The frame hot path: one send pass of 1000 small records, and the TCP stream reader over the bytes it produced,
// without a package adapter and with each MD5 adapter.
//
//   bench_frame_pass --benchmark_counters_tabular=true
//
// Counters: items_per_second = records per second; copied/record = bytes copied per record (the writer: record
// bytes laid into the segment; the reader: bytes copied into its hold buffer, 0 when frames arrive whole).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "buffers/buffer_pool.h"
#include "containers/queue_safe.h"
#include "protocol/frame_reader.h"
#include "protocol/frame_writer.h"
#include "protocol/md5_data_adapters.h"
#include "protocol/tcp_stream_reader.h"
#include "serialization/model/net_cmd.h"

namespace {

using Net::Protocol::FrameReader;
using Net::Protocol::FrameSettings;
using Net::Protocol::FrameWriter;
using Net::Protocol::TcpStreamReader;
using Net::Share::RPCModel;
using Net::System::Bytes;

constexpr int kRecords = 1000;
constexpr int kPayload = 16;

Net::Share::IPackageAdapter* AdapterOf(std::int64_t which) {
    static Net::Adapter::MD5EncryptDataHeadAdapter head(123456789);
    static Net::Adapter::MD5EncryptDataBodyAdapter body(123456789);
    return which == 1   ? static_cast<Net::Share::IPackageAdapter*>(&head)
           : which == 2 ? static_cast<Net::Share::IPackageAdapter*>(&body)
                        : nullptr;
}

const char* AdapterName(std::int64_t which) {
    return which == 1 ? "md5-head" : which == 2 ? "md5-body" : "none";
}

// The models of one pass, handed out again and again without a queue's own cost.
struct ArrayQueue {
    const std::vector<RPCModel>* models;
    std::size_t next = 0;
    std::int32_t Count() const { return std::int32_t(models->size() - next); }
    bool TryDequeue(RPCModel& model) {
        if (next >= models->size()) return false;
        model = (*models)[next++];
        return true;
    }
};

std::vector<RPCModel> SmallRecords() {
    std::vector<RPCModel> models;
    for (int i = 0; i < kRecords; ++i) {
        std::vector<std::uint8_t> payload(kPayload, std::uint8_t(i));
        models.push_back(RPCModel::Raw(Net::Share::NetCmd::OtherCmd, Bytes::CopyOf(payload)));
    }
    return models;
}

class Writer : public Net::Protocol::IFrameWriterHost {
public:
    Net::Share::IPackageAdapter* adapter = nullptr;
    std::vector<std::uint8_t> last;
    std::int64_t bytes = 0;
    bool keep = false;

    Net::Share::IPackageAdapter* PackageAdapter() override { return adapter; }
    Bytes SerializeRpc(const RPCModel&) override { return Bytes::Allocate(0); }
    void SendFrame(std::span<const std::uint8_t> frame) override {
        bytes += std::int64_t(frame.size());
        if (keep) last.assign(frame.begin(), frame.end());
    }
    std::string LogName() const override { return "bench"; }
};

class Reader : public Net::Protocol::IFrameReaderHost {
public:
    Net::Share::IPackageAdapter* adapter = nullptr;
    std::int64_t records = 0;

    Net::Share::IPackageAdapter* PackageAdapter() override { return adapter; }
    std::int32_t UserId() const override { return 10000; }
    Net::Share::FuncData DeserializeRpc(const Bytes&, std::int32_t, std::int32_t) override { return {}; }
    void OnRecord(RPCModel& model, Net::System::ISegment&) override {
        records += 1;
        benchmark::DoNotOptimize(model.count);
    }
};

void BM_SendPass(benchmark::State& state) {
    const std::vector<RPCModel> models = SmallRecords();
    Writer writer;
    writer.adapter = AdapterOf(state.range(0));
    const FrameSettings settings;
    for (auto _ : state) {
        ArrayQueue queue{&models};
        benchmark::DoNotOptimize(FrameWriter::SendPass(queue, writer, settings));
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(writer.bytes);
    state.counters["copied/record"] = double(writer.bytes) / double(state.iterations() * kRecords);
    state.SetLabel(AdapterName(state.range(0)));
}
BENCHMARK(BM_SendPass)->Arg(0)->Arg(1)->Arg(2);

// The same pass from the framework's lock-free send queue, the queue's enqueue included.
void BM_SendPassFromQueueSafe(benchmark::State& state) {
    const std::vector<RPCModel> models = SmallRecords();
    Writer writer;
    Net::System::QueueSafe<RPCModel> queue;
    const FrameSettings settings;
    for (auto _ : state) {
        for (const RPCModel& m : models)
            queue.Enqueue(m);
        benchmark::DoNotOptimize(FrameWriter::SendPass(queue, writer, settings));
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SendPassFromQueueSafe);

// Args: adapter, read size (0: the frame arrives in one read and is processed in place).
void BM_StreamReader(benchmark::State& state) {
    const std::vector<RPCModel> models = SmallRecords();
    Writer writer;
    writer.adapter = AdapterOf(state.range(0));
    writer.keep = true;
    ArrayQueue queue{&models};
    FrameWriter::SendPass(queue, writer, FrameSettings{});
    const std::vector<std::uint8_t> frame = writer.last;
    // Each read as its own received segment over a copy of the frame, refreshed every iteration because the MD5
    // body adapter deciphers in place.
    const std::size_t readSize = state.range(1) > 0 ? std::size_t(state.range(1)) : frame.size();
    Bytes stream = Bytes::Allocate(std::int32_t(frame.size()));
    std::vector<Net::System::SegmentRef> reads;
    for (std::size_t at = 0; at < frame.size(); at += readSize) {
        const std::size_t n = std::min(readSize, frame.size() - at);
        reads.push_back(Net::System::BufferPool::NewSegment(stream, std::int32_t(at), std::int32_t(n), false));
    }
    Reader reader;
    reader.adapter = writer.adapter;
    TcpStreamReader tcp;
    const FrameSettings settings;
    for (auto _ : state) {
        std::copy(frame.begin(), frame.end(), stream.begin());
        for (auto& read : reads) {
            read->Position = read->Offset;
            tcp.Feed(*read, reader, settings);
        }
    }
    if (reader.records != state.iterations() * kRecords) state.SkipWithError("records lost");
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * std::int64_t(frame.size()));
    state.counters["copied/record"] = double(tcp.CopiedBytes()) / double(state.iterations() * kRecords);
    state.SetLabel(std::string(AdapterName(state.range(0))) + (state.range(1) > 0 ? " split" : " whole"));
}
BENCHMARK(BM_StreamReader)->ArgsProduct({{0, 1, 2}, {0, 1460}});

}  // namespace

BENCHMARK_MAIN();
