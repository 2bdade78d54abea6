// libFuzzer target over the datagram server's receive path: datagram -> frame check -> ReliableTransport record ->
// the player's kernel -> every delivered message as a frame -> command dispatch -> send pass -> kernel, on an
// in-process UdpServer without a socket (its kernel datagrams go nowhere) and without threads.
//   fuzz_server_datagram fuzz/corpus/server_datagram -max_total_time=60 -malloc_limit_mb=512 -rss_limit_mb=2048
//
// Input: one mode byte (bit 0: the player logs in first; bit 1: each piece is a kernel datagram, wrapped as one
// frame with one raw record 15, instead of a whole datagram; bit 2: pieces are dispatched at once, as the completion
// form does, instead of through the receive queue), then pieces, each a 16-bit little-endian length and that many
// bytes (a short last piece takes what is left).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "buffers/buffer_pool.h"
#include "fuzz/pieces.h"
#include "protocol/frame_format.h"
#include "serialization/model/net_cmd.h"
#include "server/udp_server.h"

namespace {

using Net::Server::PlayerRef;

class FuzzServer : public Net::Server::UdpServer<> {
public:
    FuzzServer() {
        MaxThread = 1;
        LimitQueueCount = 2000;
        RevdQueueLimit = 64;
        LogLinesPerSecond = 0;
        // Every input starts from the same end point: no quarantine, no accept limit.
        EndpointQuarantine = 0;
        MaxAcceptsPerSecond = 1 << 30;
        Executors.pool = [](std::function<void()> work) { work(); };
        Executors.timer = [](std::function<void()> work) { work(); };
        Start(9543);
    }
    void Pass() {
        for (const auto& group : ThreadGroups)
            NetworkPass(*group);
    }

protected:
    void CreateServerSocket(std::uint16_t) override {}
    void CreateSceneTickThread() override {}
    void StartProcessThread(Net::Server::ThreadGroup&, std::int32_t) override {}
};

FuzzServer& Server() {
    static FuzzServer* server = new FuzzServer();
    return *server;
}

void PutVarint(std::vector<std::uint8_t>& out, std::uint32_t v) {
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v != 0) b |= 0x80;
        out.push_back(b);
    } while (v != 0);
}

// One frame holding one raw record.
std::vector<std::uint8_t> RawFrame(std::uint8_t cmd, const std::uint8_t* data, std::size_t n) {
    std::vector<std::uint8_t> f(5);
    f.push_back(Net::Protocol::LeadRaw);
    f.push_back(cmd);
    PutVarint(f, std::uint32_t(n));
    f.insert(f.end(), data, data + n);
    Net::Protocol::WriteFrameHead(f.data(), std::int32_t(f.size() - 5));
    return f;
}

void Feed(FuzzServer& server, const Net::Sockets::Endpoint& from, const std::vector<std::uint8_t>& d, bool direct) {
    Net::System::SegmentRef s = Net::System::BufferPool::Take(std::int32_t(d.empty() ? 1 : d.size()));
    if (!d.empty()) s->Write(d.data(), std::int32_t(d.size()));
    s->Position = s->Offset;
    s->Count = std::int32_t(d.size());
    if (direct) {
        try {
            server.ReceiveProcessedDirect(from, *s, false);
        } catch (const std::exception&) {
            // A failing handler ends the datagram, as on the completion thread.
        }
        s->Dispose();
    } else {
        server.ReceiveProcessed(from, std::move(s), false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    FuzzServer& server = Server();
    const bool login = (data[0] & 1) != 0;
    const bool wrap = (data[0] & 2) != 0;
    const bool direct = (data[0] & 4) != 0;
    const Net::Sockets::Endpoint from = Net::Sockets::Endpoint::Loopback(5000);
    if (login) {
        // Package 0: one message holding one raw request, which logs the player in.
        const std::uint8_t request = 0;
        const std::vector<std::uint8_t> message = RawFrame(Net::Share::NetCmd::OtherCmd, &request, 1);
        std::vector<std::uint8_t> fragment{Net::Plugins::Cmd::Frame, 0, 0};
        PutVarint(fragment, std::uint32_t(message.size()));
        fragment.insert(fragment.end(), message.begin(), message.end());
        Feed(server, from, RawFrame(Net::Share::NetCmd::ReliableTransport, fragment.data(), fragment.size()), direct);
        server.Pass();
    }
    FuzzSupport::ForEachPiece(data, size, 1, [&](const std::uint8_t* piece, std::size_t n) {
        if (wrap) {
            Feed(server, from, RawFrame(Net::Share::NetCmd::ReliableTransport, piece, n), direct);
        } else {
            Feed(server, from, std::vector<std::uint8_t>(piece, piece + n), direct);
        }
        server.Pass();
    });
    server.Pass();
    for (const PlayerRef& player : server.AllClients.SnapshotValues()) {
        // What one player's kernel holds for undelivered messages stays within its bound.
        if (std::shared_ptr<Net::Plugins::QdpKernel> kernel = player->Qdp())
            if (kernel->BufferedBytes() > 17 * 1024 * 1024 || kernel->ReassemblingPackages() > 1025) __builtin_trap();
        server.RemoveClient(player);
    }
    // Whatever the input, nothing of it stays behind.
    if (server.AllClients.Count() != 0 || server.Players.Count() != 0) __builtin_trap();
    return 0;
}
