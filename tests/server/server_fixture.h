#pragma once
// The in-process server of the server tests: a core whose SendByteData captures the frames per player and whose
// input is fed by direct calls, with the processing passes stepped by the test (no processing threads unless a
// test asks for them). Also a client-side frame builder and a parser of the captured frames.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "buffers/buffer_pool.h"
#include "protocol/adapters/serialize_hooks.h"
#include "protocol/connection_records.h"
#include "protocol/frame_format.h"
#include "runtime/reflection/reflection.h"
#include "serialization/model/net_cmd.h"
#include "server/server_base.h"

namespace ServerTest {

using Net::ObjectArray;
using Net::Ref;
using Net::Value;
using Net::Server::NetPlayer;
using Net::Server::PlayerRef;
using Net::Share::NetCmd;
using Net::Share::RPCModel;
using Bytes = std::vector<std::uint8_t>;

inline std::string ThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// One call as a method saw it.
struct Seen {
    std::string call;
    std::thread::id thread;
    std::string threadName;
    Ref<NetPlayer> player;
};

class TestPlayer : public NetPlayer {
public:
    std::mutex mutex;
    std::vector<RPCModel> buffers;  // OnRevdBufferHandle, copied
    std::vector<std::string> entityCalls;
    std::atomic<std::int32_t> signOuts{0};

    void OnRevdBufferHandle(const RPCModel& model) override {
        std::lock_guard lock(mutex);
        RPCModel copy = model;
        copy.Flush();
        buffers.push_back(copy);
    }
    void OnSignOut() override { signOuts.fetch_add(1); }
    void Hello(std::int32_t a) { entityCalls.push_back("Hello:" + std::to_string(a)); }

    static void Reflect(Net::Reflection::TypeBuilder<TestPlayer>& t) { TARNWELL_RPC(t, TestPlayer, Hello); }
};

// Server-side RPC targets, one method per run mode.
class Service : public Net::Object {
public:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Seen> seen;

    void Record(std::string call, Ref<NetPlayer> player = nullptr) {
        std::lock_guard lock(mutex);
        seen.push_back({std::move(call), std::this_thread::get_id(), ThreadName(), std::move(player)});
        changed.notify_all();
    }
    // Waits (bounded) until `n` calls have been seen.
    bool WaitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    }
    std::vector<Seen> Seen_() {
        std::lock_guard lock(mutex);
        return seen;
    }

    void Safe(Ref<TestPlayer> p, std::int32_t a) { Record("Safe:" + std::to_string(a), p); }
    void Plain(std::int32_t a) { Record("Plain:" + std::to_string(a)); }
    void Async(Ref<TestPlayer> p, std::int32_t a) { Record("Async:" + std::to_string(a), p); }
    void Single(Ref<TestPlayer> p, std::int32_t a) { Record("Single:" + std::to_string(a), p); }
    void Boom(std::int32_t) { throw Net::InvalidOperationException("boom"); }
    void AsyncBoom(Ref<TestPlayer>, std::int32_t) { throw Net::InvalidOperationException("pool boom"); }

    static void Reflect(Net::Reflection::TypeBuilder<Service>& t) {
        TARNWELL_RPC(t, Service, Safe, NetCmd::SafeCall);
        TARNWELL_RPC(t, Service, Plain, NetCmd::CallRpc, std::uint16_t{7});
        TARNWELL_RPC(t, Service, Async, NetCmd::SafeCallAsync);
        TARNWELL_RPC(t, Service, Single, NetCmd::SingleCall);
        TARNWELL_RPC(t, Service, Boom);
        TARNWELL_RPC(t, Service, AsyncBoom, NetCmd::SafeCallAsync);
    }
};

inline void RegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto m = Net::Reflection::TypeRegistry::Instance().Module("ServerTest");
        m.Factory<TestPlayer>("ServerTest.TestPlayer");
        m.Factory<Service>("ServerTest.Service");
    });
}

// A record as a peer reads it from a frame.
struct Record {
    bool kernel = false;
    std::uint8_t cmd = 0;
    Bytes payload;
    bool operator==(const Record&) const = default;
};

// The records of frames written with DataAdapter (no adapter head).
inline std::vector<Record> ParseFrames(const std::vector<Bytes>& frames) {
    std::vector<Record> out;
    for (const Bytes& f : frames) {
        std::size_t pos = 5;
        while (pos + 2 <= f.size()) {
            Record r;
            r.kernel = f[pos] == Net::Protocol::LeadCall;
            r.cmd = f[pos + 1];
            pos += 2;
            std::uint32_t n = 0;
            for (int shift = 0; pos < f.size(); shift += 7) {
                const std::uint8_t b = f[pos++];
                n |= std::uint32_t(b & 0x7F) << shift;
                if ((b & 0x80) == 0) break;
            }
            r.payload.assign(f.begin() + std::ptrdiff_t(pos), f.begin() + std::ptrdiff_t(pos + n));
            pos += n;
            out.push_back(std::move(r));
        }
    }
    return out;
}

// Records and frames as a client writes them.
inline void AppendRecord(Bytes& body, std::uint8_t lead, std::uint8_t cmd, std::span<const std::uint8_t> payload) {
    body.push_back(lead);
    body.push_back(cmd);
    std::uint32_t n = std::uint32_t(payload.size());
    do {
        std::uint8_t b = n & 0x7F;
        n >>= 7;
        if (n != 0) b |= 0x80;
        body.push_back(b);
    } while (n != 0);
    body.insert(body.end(), payload.begin(), payload.end());
}
inline Bytes Frame(const Bytes& body) {
    Bytes frame(5);
    Net::Protocol::WriteFrameHead(frame.data(), std::int32_t(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}
inline Bytes RawFrame(std::uint8_t cmd, std::span<const std::uint8_t> payload = {}) {
    Bytes body;
    AppendRecord(body, Net::Protocol::LeadRaw, cmd, payload);
    return Frame(body);
}
inline Bytes Span(const Net::System::Bytes& b) {
    return b ? Bytes(b.Data(), b.Data() + b.Length()) : Bytes();
}
// A call by name or by hash, serialized as a client's default hook does.
inline Bytes CallPayload(const std::string& func, ObjectArray pars = {}, std::uint16_t hash = 0) {
    RPCModel model = hash != 0 ? RPCModel::CallHash(NetCmd::CallRpc, hash, pars)
                               : RPCModel::Call(NetCmd::CallRpc, Net::String(func), pars);
    return Span(Net::Share::SerializeHooks::Defaults().OnSerializeRPC(model));
}
inline Bytes CallFrame(std::uint8_t cmd, const std::string& func, ObjectArray pars = {}, std::uint16_t hash = 0) {
    Bytes body;
    const Bytes payload = CallPayload(func, pars, hash);
    AppendRecord(body, Net::Protocol::LeadCall, cmd, payload);
    return Frame(body);
}

class TestServer : public Net::Server::ServerBase<TestPlayer> {
public:
    TestServer() {
        RegisterTypes();
        MaxThread = 1;
    }
    ~TestServer() override {
        if (IsRunServer.load()) Close();
    }

    // Processing threads run only when a test asks for them; otherwise the test steps Pass().
    bool threaded = false;

    std::vector<Bytes> Frames(const PlayerRef& p) {
        std::lock_guard lock(framesMutex_);
        return frames_[p.get()];
    }
    std::vector<Record> Records(const PlayerRef& p) { return ParseFrames(Frames(p)); }
    // The records sent since the last call.
    std::vector<Record> Take(const PlayerRef& p) {
        std::lock_guard lock(framesMutex_);
        std::vector<Record> r = ParseFrames(frames_[p.get()]);
        frames_[p.get()].clear();
        return r;
    }
    std::vector<std::uint8_t> Cmds(const std::vector<Record>& records) {
        std::vector<std::uint8_t> cmds;
        for (const Record& r : records)
            cmds.push_back(r.cmd);
        return cmds;
    }

    // A new datagram peer on loopback; its accept runs now.
    PlayerRef Connect() {
        const Net::Sockets::Endpoint ep = Net::Sockets::Endpoint::Loopback(nextPort_++);
        return AcceptHander(nullptr, ep);
    }
    // One datagram from the player's end point into its receive queue.
    void Feed(const PlayerRef& p, const Bytes& datagram) { Feed(p->RemotePoint, datagram); }
    void Feed(const Net::Sockets::Endpoint& from, const Bytes& datagram) {
        Net::System::SegmentRef s =
            Net::System::BufferPool::Take(std::int32_t(std::max<std::size_t>(datagram.size(), 1)));
        if (!datagram.empty()) s->Write(datagram.data(), std::int32_t(datagram.size()));
        s->Position = s->Offset;
        s->Count = std::int32_t(datagram.size());
        ReceiveProcessed(from, std::move(s), false);
    }
    // One pass of every group.
    void Pass() {
        for (const auto& g : ThreadGroups)
            NetworkPass(*g);
    }
    // Feed, then enough passes to process it and send the replies.
    void Deliver(const PlayerRef& p, const Bytes& datagram) {
        Feed(p, datagram);
        Pass();
    }
    // Accepts, logs in with one ordinary request, and forgets what was sent so far.
    PlayerRef LoggedIn() {
        PlayerRef p = Connect();
        Deliver(p, RawFrame(NetCmd::OtherCmd, std::vector<std::uint8_t>{0}));
        Take(p);
        return p;
    }

    std::atomic<std::int32_t> serializeCalls{0};

    void SendByteData(const PlayerRef& client, std::span<const std::uint8_t> buffer) override {
        ServerCore::SendByteData(client, buffer);
        if (std::int32_t(buffer.size()) <= frame) return;
        std::lock_guard lock(framesMutex_);
        frames_[client.get()].emplace_back(buffer.begin(), buffer.end());
    }

protected:
    void StartProcessThread(Net::Server::ThreadGroup& group, std::int32_t index) override {
        if (threaded) ServerCore::StartProcessThread(group, index);
    }

private:
    std::mutex framesMutex_;
    std::map<const NetPlayer*, std::vector<Bytes>> frames_;
    std::uint16_t nextPort_ = 40000;
};

}  // namespace ServerTest
