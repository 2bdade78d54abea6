#pragma once
// A scripted datagram server on loopback for the datagram client suites. It owns one raw QdpKernel and no server
// code: every datagram it reads is checked to be one frame holding exactly one raw ReliableTransport (15) record, the
// record's payload goes into its kernel, and each message the kernel delivers is split into records. What it sends
// travels the same way (Send: a frame as one kernel message), or as raw bytes (SendDatagram) for hostile input.
// Everything runs on the test's thread; every wait is bounded by Patience.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "buffers/buffer_pool.h"
#include "buffers/pooled_segment.h"
#include "buffers/varint.h"
#include "net/socket.h"
#include "protocol/frame_format.h"
#include "protocol/qdp_kernel.h"
#include "serialization/model/net_cmd.h"
#include "tests/client/scripted_server.h"

namespace ClientTesting {

// One record as the peer read it.
struct PeerRecord {
    std::uint8_t lead = 0;
    std::uint8_t cmd = 0;
    Bytes payload;
};

// The fields of a kernel datagram (type, package, index, total); nullopt when they do not decode.
struct KernelHead {
    std::uint8_t type = 0;
    std::uint32_t package = 0;
    std::int32_t index = 0;
    std::int32_t total = 0;
};
inline std::optional<KernelHead> ReadKernelHead(std::span<const std::uint8_t> d) {
    if (d.empty()) return std::nullopt;
    KernelHead h;
    h.type = d[0];
    std::size_t at = 1;
    std::uint32_t fields[3] = {};
    for (int i = 0; i < (h.type == Net::Plugins::Cmd::DAck ? 1 : 3); ++i) {
        const auto v = Net::System::Varint::Decode32(d.subspan(at));
        if (!v.Ok()) return std::nullopt;
        fields[i] = v.value;
        at += std::size_t(v.size);
    }
    h.package = fields[0];
    h.index = std::int32_t(fields[1]);
    h.total = std::int32_t(fields[2]);
    return h;
}

// The records of one frame without an adapter head; nullopt when it is not exactly that.
inline std::optional<std::vector<PeerRecord>> ParseFrame(std::span<const std::uint8_t> f) {
    std::int32_t L = 0;
    if (f.size() < 5 || !Net::Protocol::ReadFrameHead(f.data(), &L) || std::size_t(L) + 5 != f.size())
        return std::nullopt;
    std::vector<PeerRecord> out;
    std::size_t at = 5;
    while (at < f.size()) {
        if (f.size() - at < 3) return std::nullopt;
        PeerRecord r;
        r.lead = f[at];
        r.cmd = f[at + 1];
        const auto n = Net::System::Varint::Decode32(f.subspan(at + 2));
        if (!n.Ok() || at + 2 + std::size_t(n.size) + n.value > f.size()) return std::nullopt;
        at += 2 + std::size_t(n.size);
        r.payload.assign(f.begin() + std::ptrdiff_t(at), f.begin() + std::ptrdiff_t(at + n.value));
        at += n.value;
        out.push_back(std::move(r));
    }
    return out;
}

class UdpScriptedPeer {
public:
    explicit UdpScriptedPeer(std::uint16_t port = 0) { Open(port); }

    std::uint16_t Port() const { return socket_.LocalEndpoint().port; }

    // Closes the socket and forgets the kernel state; Open binds the same port again with a fresh kernel.
    void Shut() {
        socket_.Dispose();
        socket_ = Socket();
        kernel_.reset();
    }
    void Open(std::uint16_t port) {
        socket_ = Socket::Udp();
        socket_.Bind(Endpoint::Loopback(port));
        kernel_ = std::make_unique<Net::Plugins::QdpKernel>();
        kernel_->MTU = mtu_;
        kernel_->OnSender = [this](std::span<const std::uint8_t> d) {
            SendDatagram(Frame({Raw(Net::Share::NetCmd::ReliableTransport, d)}));
        };
    }
    // A fresh socket on a new port, a fresh kernel, and nothing read yet.
    void Reset() {
        Shut();
        Open(0);
        Forget();
    }
    // Forgets what was read, and the client's end point.
    void Forget() {
        datagrams.clear();
        kernelDatagrams.clear();
        records.clear();
        malformed = 0;
        client_.reset();
    }
    void SetMTU(std::uint16_t mtu) {
        mtu_ = mtu;
        if (kernel_) kernel_->MTU = mtu;
    }
    Net::Plugins::QdpKernel& Kernel() { return *kernel_; }

    // One frame of `records` as one kernel message, cut and sent at once.
    void Send(std::initializer_list<Bytes> records) { SendMessage(Frame(records)); }
    void SendMessage(const Bytes& message) {
        kernel_->Send(Net::System::Bytes::CopyOf(message));
        kernel_->Update();
    }
    // Bytes as one datagram to the client's last end point.
    void SendDatagram(std::span<const std::uint8_t> bytes) {
        if (client_) (void)socket_.SendTo(bytes, *client_);
    }
    void Identify(std::int32_t uid) {
        Send({Raw(Net::Share::NetCmd::Identify, Net::Protocol::WriteIdentifyReply(uid, "p", "", 1))});
    }

    // Reads and handles whatever arrives within `wait` of the last datagram (at most `limit` datagrams).
    void Pump(std::chrono::milliseconds wait = std::chrono::milliseconds(20), int limit = 10000) {
        for (int i = 0; i < limit && socket_.PollRead(wait); ++i)
            if (!ReadOne()) break;
        if (kernel_) kernel_->Update();
    }
    // Pumps until `condition` holds; false after Patience.
    bool PumpUntil(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + Patience;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Pump(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The delivered records under `cmd`.
    std::vector<PeerRecord> Records(std::uint8_t cmd) const {
        std::vector<PeerRecord> out;
        for (const auto& r : records)
            if (r.cmd == cmd) out.push_back(r);
        return out;
    }
    bool Has(std::uint8_t cmd) const { return !Records(cmd).empty(); }

    // Every datagram from the client, as read.
    std::vector<Bytes> datagrams;
    // The kernel datagram inside each of them, in arrival order.
    std::vector<Bytes> kernelDatagrams;
    // The records of the delivered messages, in delivery order.
    std::vector<PeerRecord> records;
    // Datagrams that were not one frame with exactly one raw record 15.
    int malformed = 0;
    std::optional<Endpoint> client_;

private:
    bool ReadOne() {
        std::vector<std::uint8_t> buffer(65536);
        Endpoint from;
        const auto r = socket_.ReceiveFrom(buffer, from);
        if (!r.Done()) return r.WouldBlock();
        client_ = from;
        buffer.resize(std::size_t(r.bytes));
        datagrams.push_back(buffer);
        const auto frame = ParseFrame(buffer);
        if (!frame || frame->size() != 1 || (*frame)[0].lead != Net::Protocol::LeadRaw ||
            (*frame)[0].cmd != Net::Share::NetCmd::ReliableTransport) {
            ++malformed;
            return true;
        }
        kernelDatagrams.push_back((*frame)[0].payload);
        kernel_->Input(std::span<const std::uint8_t>((*frame)[0].payload));
        Net::System::SegmentRef message;
        for (int i = 0; i < 10000 && kernel_->Receive(message) > 0; ++i) {
            Net::System::PooledSegment owned(std::move(message));
            const auto parsed = ParseFrame({owned->Buffer.Data() + owned->Offset, std::size_t(owned->Count)});
            if (!parsed) {
                ++malformed;
                continue;
            }
            records.insert(records.end(), parsed->begin(), parsed->end());
        }
        return true;
    }

    Socket socket_;
    std::unique_ptr<Net::Plugins::QdpKernel> kernel_;
    std::uint16_t mtu_ = 1300;
};

}  // namespace ClientTesting
