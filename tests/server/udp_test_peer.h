#pragma once
// A datagram test peer: a raw QdpKernel over a UDP socket on loopback, wrapping every kernel datagram as the
// datagram servers expect it (one frame, one raw ReliableTransport record) and unwrapping what comes back. It runs
// on the test's thread only: Pump() reads what is waiting, feeds the kernel, runs its Update and collects the
// records of every delivered message. Also the kernel datagram layouts, for tests that forge them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "protocol/connection_records.h"
#include "protocol/frame_format.h"
#include "protocol/qdp_kernel.h"
#include "tests/server/server_fixture.h"

namespace UdpTest {

using Bytes = std::vector<std::uint8_t>;
using Net::Sockets::Endpoint;
using ServerTest::Record;

inline void PutVarint(Bytes& out, std::uint32_t v) {
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v != 0) b |= 0x80;
        out.push_back(b);
    } while (v != 0);
}
inline bool GetVarint(std::span<const std::uint8_t> in, std::size_t& pos, std::uint32_t& v) {
    v = 0;
    for (int shift = 0; shift < 35 && pos < in.size(); shift += 7) {
        const std::uint8_t b = in[pos++];
        v |= std::uint32_t(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

// A kernel fragment: 02 package index total payload.
inline Bytes Fragment(std::uint32_t package, std::int32_t index, std::int32_t total,
                      std::span<const std::uint8_t> payload) {
    Bytes d{Net::Plugins::Cmd::Frame};
    PutVarint(d, package);
    PutVarint(d, std::uint32_t(index));
    PutVarint(d, std::uint32_t(total));
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}
// A kernel datagram as it travels: one frame holding one raw ReliableTransport record.
inline Bytes Wrap(std::span<const std::uint8_t> kernelDatagram) {
    return ServerTest::RawFrame(ServerTest::NetCmd::ReliableTransport, kernelDatagram);
}
// A message of raw records, as one frame.
inline Bytes Message(std::initializer_list<std::pair<std::uint8_t, std::string>> records) {
    Bytes body;
    for (const auto& [cmd, text] : records)
        ServerTest::AppendRecord(body, Net::Protocol::LeadRaw, cmd,
                                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return ServerTest::Frame(body);
}
inline std::string Text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The kernel datagram a received datagram carries: exactly one frame with exactly one raw record 15.
inline std::optional<Bytes> Unwrap(const Bytes& datagram) {
    std::int32_t body = 0;
    if (datagram.size() < 5 || !Net::Protocol::ReadFrameHead(datagram.data(), &body)) return std::nullopt;
    if (std::size_t(body) + 5 != datagram.size()) return std::nullopt;
    const std::vector<Record> records = ServerTest::ParseFrames({datagram});
    if (records.size() != 1 || records[0].kernel || records[0].cmd != ServerTest::NetCmd::ReliableTransport)
        return std::nullopt;
    return records[0].payload;
}

// The fields of a fragment or acknowledgement.
struct KernelHead {
    std::uint8_t kind = 0;
    std::uint32_t package = 0;
    std::uint32_t index = 0;
    std::uint32_t total = 0;
};
inline std::optional<KernelHead> ReadKernelHead(const Bytes& d) {
    if (d.empty()) return std::nullopt;
    KernelHead h;
    h.kind = d[0];
    std::size_t pos = 1;
    if (h.kind == Net::Plugins::Cmd::DAck) return GetVarint(d, pos, h.package) ? std::optional(h) : std::nullopt;
    if (!GetVarint(d, pos, h.package) || !GetVarint(d, pos, h.index) || !GetVarint(d, pos, h.total))
        return std::nullopt;
    return h;
}

class Peer {
public:
    explicit Peer(Endpoint target, std::int32_t rto = 1000,
                  Net::Plugins::FlowControlMode flow = Net::Plugins::FlowControlMode::Normal)
        : target_(target), socket_(Net::Sockets::Socket::Udp()) {
        socket_.Bind(Endpoint::Loopback(0));
        kernel.RTO = rto;
        kernel.FlowControl = flow;
        kernel.OnSender = [this](std::span<const std::uint8_t> d) {
            const Bytes wrapped = Wrap(d);
            sent.push_back(wrapped);
            socket_.SendTo(wrapped, target_);
        };
    }

    Endpoint Local() const { return Endpoint::Loopback(socket_.LocalEndpoint().port); }
    // One message through the kernel; it leaves at the next Pump.
    void Send(const Bytes& message) { kernel.Send(Net::System::Bytes::CopyOf(message)); }
    // One datagram as is, outside the kernel.
    void SendRaw(const Bytes& datagram) { socket_.SendTo(datagram, target_); }

    // Reads every waiting datagram (at most 4096), feeds the kernel, updates it and collects delivered records.
    void Pump() {
        std::vector<std::uint8_t> buffer(65536);
        for (int i = 0; i < 4096; ++i) {
            Endpoint from;
            const Net::Sockets::IoResult r = socket_.ReceiveFrom(buffer, from);
            if (!r.Done()) break;
            Bytes d(buffer.begin(), buffer.begin() + r.bytes);
            datagrams.push_back(d);
            if (std::optional<Bytes> inner = Unwrap(d)) {
                kernelIn.push_back(*inner);
                kernel.Input(std::span<const std::uint8_t>(*inner));
            } else {
                bare.push_back(std::move(d));
            }
        }
        kernel.Update();
        Net::System::SegmentRef message;
        for (int i = 0; i < 100000 && kernel.Receive(message) > 0; ++i) {
            Bytes m(message->Buffer.Data() + message->Offset,
                    message->Buffer.Data() + message->Offset + message->Count);
            message->Dispose();
            message.reset();
            for (Record& r : ServerTest::ParseFrames({m}))
                records.push_back(std::move(r));
        }
    }
    // Pumps until `done` holds (true) or `limit` passes (false).
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            Pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool Got(std::uint8_t cmd) const {
        for (const Record& r : records)
            if (r.cmd == cmd) return true;
        return false;
    }
    std::vector<std::string> Texts(std::uint8_t cmd) const {
        std::vector<std::string> out;
        for (const Record& r : records)
            if (r.cmd == cmd) out.push_back(Text(r.payload));
        return out;
    }

    Net::Plugins::QdpKernel kernel;
    std::vector<Bytes> sent;       // every wrapped kernel datagram sent
    std::vector<Bytes> datagrams;  // every datagram received, as is
    std::vector<Bytes> kernelIn;   // the kernel datagrams received
    std::vector<Bytes> bare;       // received datagrams of any other form
    std::vector<Record> records;   // records of the delivered messages, in order

private:
    Endpoint target_;
    Net::Sockets::Socket socket_;
};

}  // namespace UdpTest
