// The TCP client over loopback against a minimal echo server written here:
//   - BM_CallRoundTrip: a call by name sent with Send, echoed by the server, decoded and dispatched by the client's
//     network thread to a registered ThreadRpc method; the time from Send to the method's run;
//   - BM_RawRoundTrip: the same frame bytes over a raw socket pair with the same echo server, sent and read back
//     with blocking waits: the floor the client's round trip is compared with;
//   - BM_SendPass: one send pass (SendDirect) of 1000 ten-byte raw records into a drained socket; items = records.
//
//   bench_client_round_trip --benchmark_counters_tabular=true --benchmark_repetitions=5
//     --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "client/tcp_client.h"
#include "protocol/connection_records.h"
#include "protocol/frame_format.h"
#include "protocol/rpc/rpc_registry.h"
#include "runtime/logging/n_debug.h"
#include "runtime/reflection/reflection.h"
#include "serialization/model/net_cmd.h"

namespace {

using Net::Share::NetCmd;
using Net::Sockets::Endpoint;
using Net::Sockets::Socket;
using namespace std::chrono_literals;

std::atomic<std::int64_t> g_calls{0};

class EchoTarget : public Net::Object {
public:
    void Echo(std::int32_t) { g_calls.fetch_add(1, std::memory_order_release); }
    static void Reflect(Net::Reflection::TypeBuilder<EchoTarget>& t) {
        TARNWELL_RPC(t, EchoTarget, Echo, NetCmd::ThreadRpc);
    }
};

void RegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        Net::Reflection::TypeRegistry::Instance().Module("ClientBench").Factory<EchoTarget>("ClientBench.EchoTarget");
    });
}

bool SendAll(Socket& s, std::span<const std::uint8_t> data) {
    for (int pass = 0; pass < 100000 && !data.empty(); ++pass) {
        auto r = s.Send(data);
        if (r.Failed()) return false;
        if (r.Done()) data = data.subspan(std::size_t(r.bytes));
        if (!data.empty()) s.PollWrite(100ms);
    }
    return data.empty();
}

std::vector<std::uint8_t> IdentifyFrame() {
    auto payload = Net::Protocol::WriteIdentifyReply(10000, "bench", "", 1);
    std::vector<std::uint8_t> body{Net::Protocol::LeadRaw, NetCmd::Identify, std::uint8_t(payload.Length())};
    body.insert(body.end(), payload.Data(), payload.Data() + payload.Length());
    std::vector<std::uint8_t> frame(5);
    Net::Protocol::WriteFrameHead(frame.data(), std::int32_t(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Accepts one connection; with `hello`, reads the client's hello and answers with the identify reply; then echoes
// (or, without echo, drains) until the connection ends or stop is set.
class EchoServer {
public:
    explicit EchoServer(bool hello, bool echo = true) {
        listener_.Bind(Endpoint::Loopback(0));
        listener_.Listen(4);
        thread_ = std::jthread([this, hello, echo](std::stop_token stop) { Run(stop, hello, echo); });
    }
    std::uint16_t Port() const { return listener_.LocalEndpoint().port; }

private:
    void Run(std::stop_token stop, bool hello, bool echo) {
        while (!stop.stop_requested() && !listener_.PollRead(10ms)) {
        }
        auto peer = listener_.Accept();
        if (!peer) return;
        peer->SetNoDelay(true);
        std::vector<std::uint8_t> buf(1 << 16);
        if (hello) {
            while (!stop.stop_requested() && !peer->PollRead(10ms)) {
            }
            peer->Receive(std::span(buf.data(), 1));
            auto id = IdentifyFrame();
            SendAll(*peer, id);
        }
        while (!stop.stop_requested()) {
            if (!peer->PollRead(10ms)) continue;
            auto r = peer->Receive(buf);
            if (r.Failed()) return;
            if (!r.Done()) continue;
            if (echo && !SendAll(*peer, std::span(buf.data(), std::size_t(r.bytes)))) return;
        }
    }

    Socket listener_ = Socket::Tcp();
    std::jthread thread_;
};

void BM_CallRoundTrip(benchmark::State& state) {
    RegisterTypes();
    Net::Event::NDebug::LogMax = 0;
    EchoServer server(true);
    Net::Client::TcpClient client;
    client.AddRpc(std::make_shared<EchoTarget>());
    if (!client.Connect("127.0.0.1", server.Port()).get()) {
        state.SkipWithError("connect failed");
        return;
    }
    auto pars = Net::ObjectArray::New(1);
    pars[0] = Net::Value::From(std::int32_t(7));
    for (auto _ : state) {
        const std::int64_t before = g_calls.load(std::memory_order_acquire);
        client.Send(std::string("Echo"), pars);
        for (std::int64_t spins = 0; g_calls.load(std::memory_order_acquire) == before; ++spins) {
            if (spins > 200000000) {
                state.SkipWithError("no reply");
                break;
            }
        }
    }
    client.Close(false, 0);
}
BENCHMARK(BM_CallRoundTrip)->UseRealTime();

void BM_RawRoundTrip(benchmark::State& state) {
    EchoServer server(false);
    Socket s = Socket::Tcp();
    s.SetNoDelay(true);
    s.Connect(Endpoint::Loopback(server.Port()), 5s);
    // The bytes of the call frame the client sends: a record of about the same size.
    std::vector<std::uint8_t> frame(5 + 12, 0x44);
    Net::Protocol::WriteFrameHead(frame.data(), 12);
    std::vector<std::uint8_t> back(frame.size());
    for (auto _ : state) {
        SendAll(s, frame);
        std::size_t got = 0;
        for (int pass = 0; pass < 100000 && got < back.size(); ++pass) {
            if (!s.PollRead(1000ms)) break;
            auto r = s.Receive(std::span(back).subspan(got));
            if (!r.Done()) break;
            got += std::size_t(r.bytes);
        }
        if (got != back.size()) {
            state.SkipWithError("raw echo failed");
            break;
        }
    }
}
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

// The client's network step left to the benchmark: SendDirect runs on the benchmark's thread.
class PassClient : public Net::Client::TcpClient {
protected:
    void StartNetworkThread() override {}
};

void BM_SendPass(benchmark::State& state) {
    Net::Event::NDebug::LogErrorMax = 0;
    EchoServer server(true, false);
    PassClient client;
    if (!client.Connect("127.0.0.1", server.Port()).get()) {
        state.SkipWithError("connect failed");
        return;
    }
    auto payload = Net::System::Bytes::Allocate(10);
    const Net::Share::RPCModel model = Net::Share::RPCModel::Raw(NetCmd::OtherCmd, payload);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 1000; ++i)
            client.TestRPCQueue(model);
        state.ResumeTiming();
        client.SendDirect();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    client.Close(false, 0);
}
BENCHMARK(BM_SendPass);

}  // namespace

BENCHMARK_MAIN();
