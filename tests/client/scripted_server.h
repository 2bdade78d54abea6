#pragma once
// A scripted raw-socket server on loopback for the client suites: it accepts the client's connection, reads exact
// byte counts and sends the bytes a test builds with the record and frame helpers below. Every wait is bounded by
// Patience, so a broken client fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "buffers/varint.h"
#include "client/tcp_client.h"
#include "engine/clock.h"
#include "net/socket.h"
#include "protocol/connection_records.h"
#include "protocol/frame_format.h"
#include "tests/net/loopback.h"
#include "tests/protocol/log_capture.h"

namespace ClientTesting {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Net::Sockets::Endpoint;
using Net::Sockets::Socket;
using NetTesting::Patience;

// One record: lead, cmd, varint length, payload.
inline Bytes Record(std::uint8_t lead, std::uint8_t cmd, std::span<const std::uint8_t> payload) {
    Bytes out{lead, cmd};
    std::uint32_t n = std::uint32_t(payload.size());
    do {
        std::uint8_t b = n & 0x7F;
        n >>= 7;
        if (n) b |= 0x80;
        out.push_back(b);
    } while (n);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
inline Bytes Raw(std::uint8_t cmd, std::span<const std::uint8_t> payload = {}) {
    return Record(Net::Protocol::LeadRaw, cmd, payload);
}
inline Bytes Raw(std::uint8_t cmd, const Net::System::Bytes& payload) {
    return Raw(cmd, payload ? payload.Span() : std::span<std::uint8_t>());
}
// A frame of the given records (no package-adapter head).
inline Bytes Frame(std::initializer_list<Bytes> records) {
    Bytes body;
    for (const auto& r : records)
        body.insert(body.end(), r.begin(), r.end());
    Bytes out(5);
    Net::Protocol::WriteFrameHead(out.data(), std::int32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class ScriptedServer {
public:
    ScriptedServer() {
        listener.Bind(Endpoint::Loopback(0));
        listener.Listen(8);
    }
    std::uint16_t Port() const { return listener.LocalEndpoint().port; }

    // Accepts the next connection; false when none came within Patience.
    bool Accept() {
        if (!listener.PollRead(Patience)) return false;
        auto s = listener.Accept();
        if (!s) return false;
        peer = std::move(*s);
        return true;
    }
    Bytes Read(std::size_t n) { return NetTesting::ReceiveExactly(peer, n); }
    // Everything that arrives within `wait` of the last byte.
    Bytes ReadAvailable(std::chrono::milliseconds wait = 200ms) {
        Bytes out;
        std::uint8_t buf[65536];
        for (int pass = 0; pass < 10000 && peer.PollRead(wait); ++pass) {
            auto r = peer.Receive(buf);
            if (!r.Done() || r.bytes == 0) break;
            out.insert(out.end(), buf, buf + r.bytes);
        }
        return out;
    }
    bool Write(std::span<const std::uint8_t> bytes) { return NetTesting::SendAll(peer, bytes); }
    // The accept-time identify reply (and a token record when given).
    bool Identify(std::int32_t uid, const std::string& playerId = "p",
                  const std::optional<Net::Protocol::ReconnectToken>& token = {}) {
        auto reply = Raw(Net::Share::NetCmd::Identify, Net::Protocol::WriteIdentifyReply(uid, playerId, "", 1));
        if (!token) return Write(Frame({reply}));
        return Write(Frame({reply, Raw(Net::Protocol::ReconnectTokenCmd, Net::Protocol::WriteReconnectToken(*token))}));
    }

    Socket listener = Socket::Tcp();
    Socket peer;
};

// A TcpClient whose network step the test drives itself: no network thread is started, and the test calls
// Step() (one tick, or the timer list advanced by `ms`).
class SteppedTcpClient : public Net::Client::TcpClient {
public:
    using TcpClient::Socket;
    // Waits (bounded) until bytes or a hang-up are readable, then runs one timer step of `ms`.
    void Step(std::uint32_t ms = 0, bool waitReadable = true) {
        if (waitReadable)
            if (auto s = Socket()) s->PollRead(Patience);
        LoopEvent.UpdateEvent(ms);
    }
    void Tick() { LoopEvent.UpdateEvent(0); }

protected:
    void StartNetworkThread() override {}
};

// Waits (bounded, yielding) for a condition that another thread makes true.
template <class F>
bool WaitFor(F&& condition, std::chrono::milliseconds limit = Patience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Connects `client` to `server`, checks the first-connect hello (00) and completes the handshake with `uid`.
inline void Handshake(Net::Client::TcpClient& client, ScriptedServer& server, std::int32_t uid,
                      const std::optional<Net::Protocol::ReconnectToken>& token = {}) {
    auto done = client.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(server.Accept());
    ASSERT_EQ(server.Read(1), Bytes{0x00});
    ASSERT_TRUE(server.Identify(uid, "p", token));
    ASSERT_EQ(done.wait_for(Patience), std::future_status::ready);
    ASSERT_TRUE(done.get());
}

}  // namespace ClientTesting
