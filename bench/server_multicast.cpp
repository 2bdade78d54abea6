// The server's send road without sockets: one operation list of 500 operations multicast to 20, 200 and 1000
// players of an in-process server (each player's send pass writes its frame; the transport step only counts),
// and 500 calls by name sent to one player. Beside each, the floor: one serialization and a memcpy of the bytes per
// receiver.
//
//   bench_server_multicast --benchmark_counters_tabular=true
//
// Counters: per_op = CPU time per delivered operation (per delivered call for the send benchmarks), per_byte = per
// delivered payload byte, in seconds with SI prefixes (n = nanoseconds).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "protocol/adapters/serialize_hooks.h"
#include "serialization/model/net_cmd.h"
#include "serialization/model/operation.h"
#include "server/server_base.h"

namespace {

using Net::Quaternion;
using Net::Vector3;
using Net::Server::NetPlayer;
using Net::Server::PlayerRef;
using Net::Share::NetCmd;
using Net::Share::Operation;
using Net::Share::OperationList;
using Net::Share::RPCModel;

constexpr int kOperations = 500;
constexpr int kCalls = 500;

OperationList MakeList() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-500.0f, 500.0f);
    Net::Array<Operation> ops = Net::Array<Operation>::New(kOperations);
    for (int i = 0; i < kOperations; ++i)
        ops[i] = Operation(109, 10000 + i, Vector3(coord(rng), coord(rng), coord(rng)), Quaternion(0, 0, 0, 1));
    return OperationList(1, ops);
}

// A server whose transport step only counts the bytes of each frame.
class BenchServer : public Net::Server::ServerBase<NetPlayer> {
public:
    explicit BenchServer(int players) {
        MaxThread = 1;
        Start(9543);
        for (int i = 0; i < players; ++i)
            list.push_back(AcceptHander(nullptr, Net::Sockets::Endpoint::Loopback(std::uint16_t(20000 + i))));
        Flush();
    }
    ~BenchServer() override { Close(); }
    void Flush() {
        for (const PlayerRef& p : list)
            SendDirect(p);
    }
    void SendByteData(const PlayerRef&, std::span<const std::uint8_t> frame) override { sent += frame.size(); }

    std::vector<PlayerRef> list;
    std::size_t sent = 0;

protected:
    void StartProcessThread(Net::Server::ThreadGroup&, std::int32_t) override {}
};

void Counters(benchmark::State& state, double ops, double bytes) {
    state.counters["per_op"] =
        benchmark::Counter(ops, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["per_byte"] =
        benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MulticastOperationList(benchmark::State& state) {
    const int players = int(state.range(0));
    BenchServer server(players);
    const OperationList list = MakeList();
    std::size_t length = 0;
    for (auto _ : state) {
        Net::System::Bytes bytes = server.OnSerializeOpt(list);
        length = std::size_t(bytes.Length());
        server.Multicast(server.list, NetCmd::OperationSync, std::move(bytes), false, false);
        server.Flush();
    }
    benchmark::DoNotOptimize(server.sent);
    Counters(state, double(kOperations) * players, double(length) * players);
}

// The floor: one serialization, then a memcpy per receiver. Arg 1 selects the destination: 0 one buffer reused for
// every receiver (cache-hot, as the send pass reuses its pooled segment), 1 a buffer of its own per receiver (as
// each receiver's frame ends in its own transport buffer).
void BM_MulticastFloor(benchmark::State& state) {
    const int players = int(state.range(0));
    const bool own = state.range(1) != 0;
    const OperationList list = MakeList();
    const Net::Share::SerializeHooks hooks = Net::Share::SerializeHooks::Defaults();
    const std::size_t capacity = std::size_t(hooks.OnSerializeOPT(list).Length());
    std::vector<std::vector<std::uint8_t>> out(own ? std::size_t(players) : 1, std::vector<std::uint8_t>(capacity));
    std::size_t length = 0;
    for (auto _ : state) {
        Net::System::Bytes bytes = hooks.OnSerializeOPT(list);
        length = std::size_t(bytes.Length());
        for (int i = 0; i < players; ++i) {
            std::memcpy(out[own ? std::size_t(i) : 0].data(), bytes.Data(), length);
            benchmark::ClobberMemory();
        }
    }
    Counters(state, double(kOperations) * players, double(length) * players);
}

Net::ObjectArray CallPars() {
    return Net::ObjectArray{Net::Value(std::int32_t{10001}), Net::Value(1.5f), Net::Value(Net::String("walk"))};
}

void BM_SendCalls(benchmark::State& state) {
    BenchServer server(1);
    const PlayerRef& player = server.list[0];
    const Net::ObjectArray pars = CallPars();
    const std::string name = "Move";
    const std::size_t before = server.sent;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i)
            server.Send(player, name, pars);
        server.Flush();
    }
    const double perCall = double(server.sent - before) / double(state.iterations()) / kCalls;
    Counters(state, kCalls, kCalls * perCall);
}

void BM_SendCallsFloor(benchmark::State& state) {
    const Net::Share::SerializeHooks hooks = Net::Share::SerializeHooks::Defaults();
    const Net::ObjectArray pars = CallPars();
    std::vector<std::uint8_t> out(65536);
    std::size_t length = 0;
    for (auto _ : state) {
        std::size_t at = 0;
        for (int i = 0; i < kCalls; ++i) {
            Net::System::Bytes bytes = hooks.OnSerializeRPC(RPCModel::Call(NetCmd::CallRpc, Net::String("Move"), pars));
            length = std::size_t(bytes.Length());
            std::memcpy(out.data() + at, bytes.Data(), length);
            at += length;
        }
        benchmark::ClobberMemory();
    }
    Counters(state, kCalls, double(kCalls) * double(length));
}

BENCHMARK(BM_MulticastOperationList)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MulticastFloor)
    ->ArgsProduct({{20, 200, 1000}, {0, 1}})
    ->ArgNames({"players", "own"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendCalls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendCallsFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
