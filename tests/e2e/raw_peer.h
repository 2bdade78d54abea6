#pragma once
// A raw TCP peer for the end-to-end cases: it speaks the stream by hand (hello, frames) so that a case can be a
// silent, forged or hostile client next to the real ones. Every read is bounded.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/connection_records.h"
#include "tests/net/loopback.h"
#include "tests/server/server_fixture.h"

namespace E2E {

using ServerTest::Record;

class RawPeer {
public:
    explicit RawPeer(std::uint16_t port) {
        socket.Connect(Net::Sockets::Endpoint::Loopback(port), NetTesting::Patience);
    }

    bool Send(const std::vector<std::uint8_t>& bytes) { return NetTesting::SendAll(socket, bytes); }

    // The records of one frame; nullopt when none came within `wait` or the stream ended.
    std::optional<std::vector<Record>> ReadFrame(std::chrono::milliseconds wait) {
        if (!socket.PollRead(wait)) return std::nullopt;
        std::vector<std::uint8_t> frame = NetTesting::ReceiveExactly(socket, 5);
        if (frame.size() != 5) return std::nullopt;
        const std::uint32_t n = frame[0] | frame[1] << 8 | frame[2] << 16 | std::uint32_t(frame[3]) << 24;
        const std::vector<std::uint8_t> body = NetTesting::ReceiveExactly(socket, n);
        if (body.size() != n) return std::nullopt;
        frame.insert(frame.end(), body.begin(), body.end());
        return ServerTest::ParseFrames({frame});
    }
    // The first send of a connection (by default hello 0, a new player), then the user id from the Identify reply;
    // 0 when none came.
    std::int32_t Hello(const std::vector<std::uint8_t>& hello = {0},
                       std::chrono::milliseconds wait = NetTesting::Patience) {
        if (!Send(hello)) return 0;
        for (int i = 0; i < 20; ++i) {
            auto frame = ReadFrame(wait);
            if (!frame) return 0;
            for (const Record& r : *frame) {
                if (r.cmd == NetCmd::Identify) return Net::Protocol::ReadIdentifyReply(r.payload).userId;
            }
        }
        return 0;
    }
    // Whether the server still serves the connection: a heartbeat is answered (frames before the answer are read
    // and dropped). A heartbeat that shares a read with a failing frame may be lost with it, so a few are sent.
    bool Answered(int attempts = 20) {
        for (int attempt = 0; attempt < attempts; ++attempt) {
            if (!Send(ServerTest::RawFrame(NetCmd::SendHeartbeat))) return false;
            for (int i = 0; i < 100000; ++i) {
                auto frame = ReadFrame(250ms);
                if (!frame) break;
                for (const Record& r : *frame)
                    if (r.cmd == NetCmd::RevdHeartbeat) return true;
            }
        }
        return false;
    }
    // Reads and drops whatever has arrived, up to `limit` bytes; false once the server has closed the stream.
    bool Drain(std::size_t limit = 1 << 20) {
        std::uint8_t buffer[16384];
        for (std::size_t got = 0; got < limit && socket.PollRead(0ms);) {
            const auto r = socket.Receive(buffer);
            if (r.Failed() || r.bytes == 0) return false;
            got += std::size_t(r.bytes);
        }
        return true;
    }
    // True once the server closed the connection (reading and dropping what comes before the end).
    bool Closed(std::chrono::milliseconds wait = NetTesting::Patience) {
        std::uint8_t buffer[16384];
        for (int i = 0; i < 10000 && socket.PollRead(wait); ++i) {
            const auto r = socket.Receive(buffer);
            if (r.Failed() || r.bytes == 0) return true;
        }
        return false;
    }

    Net::Sockets::Socket socket = Net::Sockets::Socket::Tcp();
};

}  // namespace E2E
