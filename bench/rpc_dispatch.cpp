// Dispatch of a received call record to a registered method of three parameters, by hash and by name, through the
// typed adapter with the binder serializer decoding the payload; beside it the floor: the same decode, then a
// direct call of the method. Also SyncVariable changes through CheckSyncVar and back through SyncVarHandler.
// The counters give calls per second and heap allocations per call (a counting global operator new), for the
// whole road and for the dispatch alone (lookup, walk and typed call, after the decode).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "buffers/buffer_pool.h"
#include "protocol/rpc/rpc_adapter.h"
#include "protocol/sync/sync_var.h"
#include "serialization/net_convert_binary.h"
#include "serialization/net_convert_fast2.h"

namespace {
std::atomic<uint64_t> g_allocs{0};
}

void* operator new(std::size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Net::ObjectArray;
using Net::Ref;
using Net::Value;
using Net::Share::RPCModel;

class BenchPlayer : public Net::Object {};

class Mover : public Net::Object {
public:
    int64_t sum = 0;
    Net::Share::SyncVariable<int32_t> hp;
    void Move(int32_t a, int32_t b, float c) { sum += a + b + static_cast<int64_t>(c); }
    static void Reflect(Net::Reflection::TypeBuilder<Mover>& t) {
        TARNWELL_RPC(t, Mover, Move, uint8_t{0}, uint16_t{7});
        TARNWELL_SYNC_VARIABLE(t, Mover, hp);
    }
};

class Holder : public Net::Share::IRpcHandler {};

struct World {
    Holder holder;
    Net::Share::CallSiteRpcAdapter<BenchPlayer> adapter{holder};
    Ref<Mover> mover = std::make_shared<Mover>();
    Ref<BenchPlayer> player = std::make_shared<BenchPlayer>();
    Net::System::Bytes byHash, byName;

    World() {
        auto m = Net::Reflection::TypeRegistry::Instance().Module("RpcBench");
        m.Factory<BenchPlayer>("RpcBench.BenchPlayer");
        m.Factory<Mover>("RpcBench.Mover");
        Net::Serialize::NetConvertBinary::Init();
        Net::Serialize::NetConvertFast2::Init();
        Net::Reflection::TypeRegistry::Instance().Freeze();
        mover->hp.id = 1;
        adapter.AddRpcHandle(mover, false, {});
        ObjectArray pars{Value(int32_t{1}), Value(int32_t{2}), Value(3.0f)};
        byHash = Net::Serialize::NetConvertFast2::SerializeModel(RPCModel::CallHash(1, 7, pars));
        byName = Net::Serialize::NetConvertFast2::SerializeModel(RPCModel::Call(1, "Move", pars));
    }
};

World& W() {
    static World* w = new World();
    return *w;
}

RPCModel Decode(const Net::System::Bytes& payload) {
    auto segment = Net::System::BufferPool::NewSegment(payload, 0, payload.Length(), false);
    Net::Share::FuncData f = Net::Serialize::NetConvertFast2::DeserializeModel(segment, false);
    RPCModel m;
    m.cmd = 1;
    m.kernel = true;
    m.func = std::move(f.name);
    m.methodHash = f.hash;
    m.pars = std::move(f.pars);
    return m;
}

void Report(benchmark::State& state, uint64_t allAllocs, uint64_t dispatchAllocs) {
    const double n = double(state.iterations());
    state.counters["calls_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["allocs_per_call"] = double(allAllocs) / n;
    state.counters["dispatch_allocs_per_call"] = double(dispatchAllocs) / n;
}

void Dispatch(benchmark::State& state, const Net::System::Bytes& payload) {
    World& w = W();
    uint64_t all = 0, dispatch = 0;
    for (auto _ : state) {
        const uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
        RPCModel m = Decode(payload);
        const uint64_t a1 = g_allocs.load(std::memory_order_relaxed);
        w.adapter.OnRpcExecute(w.player, m);
        const uint64_t a2 = g_allocs.load(std::memory_order_relaxed);
        all += a2 - a0;
        dispatch += a2 - a1;
    }
    benchmark::DoNotOptimize(w.mover->sum);
    Report(state, all, dispatch);
}

void BM_DispatchByHash(benchmark::State& state) {
    Dispatch(state, W().byHash);
}
void BM_DispatchByName(benchmark::State& state) {
    Dispatch(state, W().byName);
}

// The floor: the same decode, then the method called directly with the unboxed parameters.
void BM_Floor(benchmark::State& state) {
    World& w = W();
    uint64_t all = 0, dispatch = 0;
    for (auto _ : state) {
        const uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
        RPCModel m = Decode(w.byHash);
        const uint64_t a1 = g_allocs.load(std::memory_order_relaxed);
        w.mover->Move(m.pars[0].To<int32_t>(), m.pars[1].To<int32_t>(), m.pars[2].To<float>());
        const uint64_t a2 = g_allocs.load(std::memory_order_relaxed);
        all += a2 - a0;
        dispatch += a2 - a1;
    }
    benchmark::DoNotOptimize(w.mover->sum);
    Report(state, all, dispatch);
}

// One change sent and applied to a peer registry.
void BM_SyncVariableRoundTrip(benchmark::State& state) {
    World& w = W();
    static Holder peer;
    static Ref<Mover> mirror = [] {
        auto m = std::make_shared<Mover>();
        m->hp.id = 1;
        Net::Share::RpcHelper::AddRpc(peer, m);
        return m;
    }();
    auto sendTables = w.holder.Tables();
    auto peerTables = peer.Tables();
    int32_t v = 0;
    uint64_t all = 0;
    for (auto _ : state) {
        const uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
        w.mover->hp.Set(++v);
        auto bytes = Net::Share::SyncVarHelper::CheckSyncVar(true, sendTables->SyncVarDic, 0);
        Net::Share::SyncVarHelper::SyncVarHandler(peerTables->SyncVarDic, bytes, 0);
        all += g_allocs.load(std::memory_order_relaxed) - a0;
    }
    if (mirror->hp.Value() != v) state.SkipWithError("the value did not arrive");
    Report(state, all, 0);
}

BENCHMARK(BM_Floor);
BENCHMARK(BM_DispatchByHash);
BENCHMARK(BM_DispatchByName);
BENCHMARK(BM_SyncVariableRoundTrip);

}  // namespace

BENCHMARK_MAIN();
