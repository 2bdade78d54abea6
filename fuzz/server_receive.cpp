// libFuzzer target over the server's receive path: bytes -> datagram queue or TCP stream reader -> frame reader ->
// command dispatch -> send pass, on an in-process server whose transport step only counts.
//   fuzz_server_receive fuzz/corpus/server_receive -max_total_time=60 -malloc_limit_mb=256 -rss_limit_mb=1024
//
// Input: one mode byte (bit 0: the player logs in first; bit 1: the pieces are TCP reads instead of datagrams),
// then pieces, each a 16-bit little-endian length and that many bytes (a short last piece takes what is left).

#include <cstddef>
#include <cstdint>
#include <exception>

#include "buffers/buffer_pool.h"
#include "fuzz/pieces.h"
#include "serialization/model/net_cmd.h"
#include "server/server_base.h"
#include "tests/support/temp_folder.h"

namespace {

using Net::Server::PlayerRef;

class FuzzServer : public Net::Server::ServerBase<Net::Server::NetPlayer> {
public:
    FuzzServer() {
        MaxThread = 1;
        LimitQueueCount = 2000;
        RevdQueueLimit = 64;
        LogLinesPerSecond = 0;
        Executors.pool = [](std::function<void()> work) { work(); };
        Executors.timer = [](std::function<void()> work) { work(); };
        OnDownloadFileHandle = [](const PlayerRef&, const std::string& name) {
            return (TestSupport::ProcessTempFolder("tarnwell-fuzz") / name).string();
        };
        Start(9543);
    }
    void SendByteData(const PlayerRef& client, std::span<const std::uint8_t> frame) override {
        ServerCore::SendByteData(client, frame);
        sent += frame.size();
    }
    void Pass() {
        for (const auto& group : ThreadGroups)
            NetworkPass(*group);
    }
    std::size_t sent = 0;

protected:
    void StartProcessThread(Net::Server::ThreadGroup&, std::int32_t) override {}
};

FuzzServer& Server() {
    static FuzzServer* server = new FuzzServer();
    return *server;
}

Net::System::SegmentRef Piece(const std::uint8_t* data, std::size_t n) {
    Net::System::SegmentRef s = Net::System::BufferPool::Take(std::int32_t(n == 0 ? 1 : n));
    if (n > 0) s->Write(data, std::int32_t(n));
    s->Position = s->Offset;
    s->Count = std::int32_t(n);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    FuzzServer& server = Server();
    const bool login = (data[0] & 1) != 0;
    const bool stream = (data[0] & 2) != 0;
    PlayerRef player = server.AcceptHander(nullptr, Net::Sockets::Endpoint::Loopback(5000));
    if (!player) return 0;
    if (login) {
        const std::uint8_t frame[] = {3, 0, 0, 0, 0, 0x4A, Net::Share::NetCmd::OtherCmd, 0};
        std::uint8_t head[5];
        Net::Protocol::WriteFrameHead(head, 3);
        std::vector<std::uint8_t> f(frame, frame + sizeof frame);
        std::copy(head, head + 5, f.begin());
        server.ReceiveProcessed(player->RemotePoint, Piece(f.data(), f.size()), false);
        server.Pass();
    }
    FuzzSupport::ForEachPiece(data, size, 1, [&](const std::uint8_t* piece, std::size_t n) {
        if (stream) {
            Net::System::SegmentRef read = Piece(piece, n);
            try {
                server.ResolveBuffer(player, *read);
            } catch (const std::exception&) {
                // A failing handler ends the read, as on a transport thread.
            }
            read->Dispose();
        } else {
            server.ReceiveProcessed(player->RemotePoint, Piece(piece, n), false);
        }
        server.Pass();
    });
    server.Pass();
    // A datagram after a removal makes a new player for the same end point: remove whatever the input left.
    server.RemoveClient(player);
    for (const PlayerRef& left : server.AllClients.SnapshotValues())
        server.RemoveClient(left);
    // Whatever the input, nothing of it stays behind.
    if (server.AllClients.Count() != 0 || server.Players.Count() != 0) __builtin_trap();
    return 0;
}
