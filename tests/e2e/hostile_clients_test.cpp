// Hostile clients over real sockets against a running server, with honest clients beside them: silent and
// half-open connections, oversize and forged records, a spray of transfers with huge declared sizes, hostile
// file names and ping floods. Afterwards the server is up, the honest players are still served and every queue,
// list and transfer map the hostile clients could fill is within its bound (read from the server's own state).

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "protocol/connection_records.h"
#include "protocol/frame_format.h"
#include "protocol/transfer.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/raw_peer.h"
#include "tests/support/temp_folder.h"

namespace E2E {
namespace {

namespace fs = std::filesystem;
using Net::Protocol::LeadCall;
using Net::Protocol::LeadRaw;
using Net::Protocol::TransferKindData;
using Net::Protocol::TransferKindFile;
using ServerTest::AppendRecord;
using ServerTest::Frame;
using ServerTest::RawFrame;

// Joins byte lists so that several frames, or a head and its loose bytes, can go out in one Send.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// One frame holding one upload chunk. The total is only declared and never compared with the chunk
// here, so a case can announce INT32_MAX bytes and send one.
Bytes Upload(std::uint8_t kind, std::int32_t id, std::int64_t total, const std::string& name, const Bytes& chunk) {
    const Net::System::Bytes payload = Net::Protocol::WriteUploadData(NetCmd::OtherCmd, kind, id, total, name, chunk);
    return RawFrame(NetCmd::UploadData, std::span(payload.Data(), std::size_t(payload.Length())));
}
// The frame around the record is built the ordinary way; only the lead, command or payload inside
// it is bad. That takes the forgery past the framing to the record handling.
Bytes RecordFrame(std::uint8_t lead, std::uint8_t cmd, const Bytes& payload) {
    Bytes body;
    AppendRecord(body, lead, cmd, payload);
    return Frame(body);
}

// Small bounds, so that a hostile client reaches them quickly.
constexpr std::int32_t LineUp = 8;
// The ping flood puts 1000 pings in each frame, so a single frame already carries nearly four
// times this limit.
constexpr std::int32_t LimitQueueCount = 256;
constexpr std::int32_t SilentConnections = 3 * LineUp;

// The handlers run on server and client threads while the test body reads what they collect, so
// serverGot, clientGot and files are touched only under the mutex.
template <class Transport>
class HostileClients : public EndToEnd<Transport> {
protected:
    // The order matters: the working directory moves to the temp folder and the handlers are added
    // before Start, so no connection is served without them. The download path is never passed to
    // the server; the cases count on received files landing in "download" under the working
    // directory.
    void SetUp() override {
        EndToEnd<Transport>::SetUp();
        folder = TestSupport::MakeTempFolder("tarnwell-e2e-hostile");
        previous = fs::current_path();
        fs::current_path(folder);
        download = folder / "download";
        auto& server = this->server;
        server.LineUp = LineUp;
        server.LimitQueueCount = LimitQueueCount;
        server.ReconnectionTimeout = 200;
        server.OnRevdBufferHandle.Add([this](const PlayerRef& player, const RPCModel& model) {
            std::lock_guard lock(mutex);
            serverGot.emplace_back(player->UserID, Text(model));
        });
        // Records where each received file was written. A stream of another type adds nothing to
        // the list, so a case waiting for a path would run into its deadline.
        server.OnReceiveFileHandle = [this](const PlayerRef&, const Net::Share::BigData& data) {
            std::lock_guard lock(mutex);
            if (auto* file = dynamic_cast<Net::Protocol::FileByteStream*>(data.Stream.get()))
                files.push_back(file->Path());
            return true;
        };
        this->Start();
        // NewClient appends to clients and the player is appended to honest in the same pass, so
        // index i names the same client in both lists. HonestServed relies on that pairing.
        for (int i = 0; i < 2; ++i) {
            auto& client = this->NewClient();
            client.OnReceiveDataHandle.Add([this](const RPCModel& model) {
                std::lock_guard lock(mutex);
                clientGot.push_back(Text(model));
            });
            honest.push_back(this->Login(client));
            ASSERT_TRUE(honest.back());
        }
    }
    // The base TearDown must close the clients and the server before the working directory is
    // restored and the folder removed, or a late file could be written elsewhere. It also has to
    // run before destruction: this class's mutex and lists are destroyed ahead of the base's
    // server and clients, whose handlers use them.
    void TearDown() override {
        hostile.clear();
        EndToEnd<Transport>::TearDown();
        fs::current_path(previous);
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Sends the hello and returns the player it made. The Identify reply can arrive before the player is listed by
    // its id.
    PlayerRef PlayerAfterHello(RawPeer& peer) {
        const std::int32_t uid = peer.Hello();
        EXPECT_NE(uid, 0);
        PlayerRef p;
        // The assignment inside the condition keeps the player once found; if the deadline passes,
        // null is returned and the caller has to check it.
        WaitFor([&] { return (p = this->PlayerOf(uid)) != nullptr; });
        return p;
    }
    // A raw peer with a logged-in player.
    RawPeer& LoggedInPeer(PlayerRef* player = nullptr) {
        // The peer is owned by hostile, so its connection outlives this call. The returned
        // reference survives later growth of the vector, because only the unique_ptr moves.
        hostile.push_back(std::make_unique<RawPeer>(this->port));
        RawPeer& peer = *hostile.back();
        PlayerRef p = PlayerAfterHello(peer);
        EXPECT_TRUE(p);
        if (p) {
            // This first ordinary request is used up by the login, so "hi" is not expected among
            // the messages in serverGot.
            EXPECT_TRUE(peer.Send(RawFrame(NetCmd::OtherCmd, Bytes{'h', 'i'})));
            EXPECT_TRUE(WaitFor([&] { return p->Login.load(); }));
        }
        // The peer is returned even when no player was found, with the failure already recorded;
        // callers assert on the player before using it.
        if (player) *player = p;
        return peer;
    }
    bool ServerGot(std::int32_t uid, const std::string& text) {
        std::lock_guard lock(mutex);
        for (const auto& [u, t] : serverGot)
            if (u == uid && t == text) return true;
        return false;
    }
    // Both honest clients write into the same list, so only the text tells them apart.
    bool ClientGot(const std::string& text) {
        std::lock_guard lock(mutex);
        return std::find(clientGot.begin(), clientGot.end(), text) != clientGot.end();
    }
    // Every honest client is still served both ways.
    void HonestServed(const std::string& tag) {
        // Nothing clears the collected texts, so every call within a case needs its own tag; a
        // repeated one would be satisfied by the earlier call's messages. With the tag "during",
        // client 0 sends "during up 0" and must receive "during down 0".
        for (std::size_t i = 0; i < honest.size(); ++i) {
            auto& client = *this->clients[i];
            const std::string up = tag + " up " + std::to_string(i), down = tag + " down " + std::to_string(i);
            client.Send(BytesOf(up));
            EXPECT_TRUE(WaitFor([&] { return ServerGot(honest[i]->UserID, up); })) << up;
            this->server.Send(honest[i], BytesOf(down));
            EXPECT_TRUE(WaitFor([&] { return ClientGot(down); })) << down;
        }
    }

    fs::path folder, previous, download;
    std::vector<PlayerRef> honest;
    std::vector<std::unique_ptr<RawPeer>> hostile;
    std::mutex mutex;
    std::vector<std::pair<std::int32_t, std::string>> serverGot;
    std::vector<std::string> clientGot;
    std::vector<fs::path> files;
};

TYPED_TEST_SUITE(HostileClients, StreamTransports);

// All acts run before any check, so the attacks overlap and the honest clients are tested while
// the hostile connections are still held open. An ASSERT inside a row's lambda leaves only that
// lambda; the remaining rows still run.
TYPED_TEST(HostileClients, TheServerStaysUpBoundedAndServesTheHonest) {
    Net::Testing::LogCapture log;
    auto& server = this->server;
    struct Hostile {
        const char* name;
        std::function<void()> act;
        std::function<void()> check;  // the bound it must keep, once all hostile clients have acted
    };
    // These references keep the player objects alive, so a check can read their counters even if
    // the server has dropped the player by then.
    PlayerRef halfOpen, oversize, forged, spray, flood;
    RawPeer* longHello = nullptr;
    RawPeer* forger = nullptr;
    RawPeer* sprayer = nullptr;
    std::vector<std::size_t> queueSamples;
    const std::vector<Hostile> table = {
        {"silent connections that never send a hello",
         [&] {
             // With LineUp at 8 this opens 24 connections, three times what may be pending. The
             // rows below connect after them and must still get their hello answered.
             for (int i = 0; i < SilentConnections; ++i)
                 this->hostile.push_back(std::make_unique<RawPeer>(this->port));
         },
         [&] { EXPECT_LE(server.PendingCount(), std::size_t(LineUp)); }},
        {"a half-open connection: hello, then silence",
         [&] {
             this->hostile.push_back(std::make_unique<RawPeer>(this->port));
             // No ordinary request follows the hello, so the player exists but its login never
             // starts.
             halfOpen = this->PlayerAfterHello(*this->hostile.back());
         },
         [&] {
             ASSERT_TRUE(halfOpen);
             EXPECT_FALSE(halfOpen->Login.load());
         }},
        {"a hello longer than any id",
         [&] {
             this->hostile.push_back(std::make_unique<RawPeer>(this->port));
             longHello = this->hostile.back().get();
             longHello->Send(Bytes(5000, 0xFF));
         },
         [&] { EXPECT_TRUE(longHello->Closed()); }},
        {"a frame head announcing a gigabyte",
         [&] {
             RawPeer& peer = this->LoggedInPeer(&oversize);
             Bytes head(5);
             // The head announces 1,073,741,824 bytes and only 4096 follow.
             Net::Protocol::WriteFrameHead(head.data(), 1 << 30);
             peer.Send(Cat({head, Bytes(4096, 0x33)}));
         },
         [&] {
             ASSERT_TRUE(oversize);
             // Either the player's error counter or the log line ("the amount of data is too
             // large") is accepted as proof of the refusal.
             EXPECT_TRUE(WaitFor([&] { return oversize->DataSizeError.load() > 0 || Logged(log, "数据量太大"); }));
         }},
        {"forged records, one a frame",
         [&] {
             RawPeer& peer = this->LoggedInPeer(&forged);
             forger = &peer;
             const Bytes garbage{0xFF, 0xFE, 0x80, 0x80, 0x80, 0x80, 0x0F, 0x01};
             Bytes lying;  // a record whose length runs past its frame
             lying.push_back(LeadRaw);
             lying.push_back(NetCmd::OtherCmd);
             // These three bytes stand where the record's length belongs, and only the eight bytes
             // added next follow them.
             lying.insert(lying.end(), {0xFF, 0xFF, 0x03});
             lying.insert(lying.end(), 8, 0x11);
             const std::vector<Bytes> frames = {
                 Frame(lying),
                 RecordFrame(LeadCall, NetCmd::CallRpc, garbage),
                 RecordFrame(LeadCall, NetCmd::SafeCall, garbage),
                 RecordFrame(LeadCall, NetCmd::EntityRpc, garbage),
                 RecordFrame(LeadRaw, NetCmd::UploadData, garbage),
                 RecordFrame(LeadRaw, NetCmd::Download, garbage),
                 RecordFrame(LeadRaw, NetCmd::Identify, garbage),
                 RecordFrame(LeadRaw, NetCmd::SyncVarP2P, garbage),
                 RecordFrame(LeadRaw, NetCmd::OperationSync, garbage),
                 RecordFrame(LeadRaw, NetCmd::P2P, garbage),
                 RecordFrame(LeadRaw, NetCmd::Ping, garbage),
                 RecordFrame(LeadRaw, Net::Protocol::ReconnectTokenCmd, garbage),
                 RecordFrame(0x00, NetCmd::OtherCmd, garbage),
             };
             for (const Bytes& f : frames)
                 peer.Send(f);
         },
         [&] {
             ASSERT_TRUE(forged);
             EXPECT_TRUE(server.AllClients.ContainsKey(forged->RemotePoint));
             // A record that fails loses the rest of its read, never the connection.
             EXPECT_TRUE(forger->Answered());
         }},
        {"a spray of transfers with huge declared sizes",
         [&] {
             RawPeer& peer = this->LoggedInPeer(&spray);
             sprayer = &peer;
             Bytes all;
             // Each transfer declares 1000 bytes and sends one, so none can complete and free its
             // place; four times the permitted number are attempted.
             for (std::int32_t id = 1; id <= 4 * Net::Protocol::MaxIncomingTransfers; ++id)
                 all = Cat({all, Upload(TransferKindData, id, 1000, "", Bytes{1})});
             for (std::int32_t id = 1000; id < 1008; ++id)
                 all = Cat({all, Upload(TransferKindFile, id, INT32_MAX, "huge.bin", Bytes{2})});
             // A chunk of an open transfer announcing another total, and one past its total.
             all = Cat({all, Upload(TransferKindData, 1, 2000, "", Bytes{3}),
                        Upload(TransferKindData, 2, 1000, "", Bytes(1000, 4))});
             // Transfer 2 was opened with one byte of its 1000, so the second chunk of 1000 would
             // bring it to 1001.
             peer.Send(all);
         },
         [&] {
             ASSERT_TRUE(spray);
             // Waiting for equality shows that the spray really reached the limit; a count that
             // merely stayed low would prove nothing.
             EXPECT_TRUE(
                 WaitFor([&] { return spray->Transfers.IncomingCount() == Net::Protocol::MaxIncomingTransfers; }));
             EXPECT_LE(spray->Transfers.IncomingCount(), Net::Protocol::MaxIncomingTransfers);
             EXPECT_TRUE(WaitFor([&] { return Logged(log, "大数据缓存超出限制"); }));
             EXPECT_TRUE(sprayer->Answered());
         }},
        {"a ping flood from a client that never reads",
         [&] {
             RawPeer& peer = this->LoggedInPeer(&flood);
             Bytes body;
             const Net::System::Bytes ping = Net::Protocol::WritePing(7);
             // Forty frames of 1000 pings make 40,000 in all, and this peer never reads a reply
             // while sending them.
             for (int i = 0; i < 1000; ++i)
                 AppendRecord(body, LeadRaw, NetCmd::Ping, std::span(ping.Data(), std::size_t(ping.Length())));
             const Bytes frame = Frame(body);
             for (int i = 0; i < 40; ++i) {
                 // A failed send just ends the flood and is not a test failure. The queue is
                 // sampled after each successful send, since its final length alone would not show
                 // a peak in between.
                 if (!peer.Send(frame)) break;
                 queueSamples.push_back(std::size_t(flood->RpcModels.Count()));
             }
         },
         [&] {
             ASSERT_TRUE(flood);
             // The per-second line, then the listing of what piled up.
             EXPECT_TRUE(WaitFor([&] { return Logged(log, "数据缓存列表超出限制!"); }));
             EXPECT_TRUE(WaitFor([&] { return Logged(log, "以下是堆积了哪些数据:"); }));
             for (std::size_t n : queueSamples)
                 EXPECT_LE(n, std::size_t(LimitQueueCount));
             EXPECT_LE(flood->RpcModels.Count(), LimitQueueCount);
         }},
    };
    for (const Hostile& h : table) {
        SCOPED_TRACE(h.name);
        h.act();
    }
    this->HonestServed("during");
    for (const Hostile& h : table) {
        SCOPED_TRACE(h.name);
        h.check();
    }

    // Every held player's queues are within their bounds.
    for (const PlayerRef& p : server.AllClients.SnapshotValues()) {
        SCOPED_TRACE(p->ToString());
        EXPECT_LE(p->RpcModels.Count(), LimitQueueCount);
        EXPECT_LE(p->RevdQueueCount.load(), server.RevdQueueLimit);
        EXPECT_LE(p->Transfers.IncomingCount(), Net::Protocol::MaxIncomingTransfers);
        EXPECT_LE(p->AsyncCalls.load(), server.MaxAsyncCallsPerPlayer);
    }
    EXPECT_TRUE(server.IsRunServer.load());
    this->HonestServed("after");
    // A newcomer is still let in.
    auto& newcomer = this->NewClient();
    EXPECT_TRUE(this->Login(newcomer));

    // The hostile clients go; their players go with them, and the honest ones stay.
    this->hostile.clear();
    // Three remain: the two honest players and the newcomer. The clear above destroyed the peers
    // that longHello, forger and sprayer point to, so none of the table's checks may run after it.
    ASSERT_TRUE(WaitFor([&] { return server.AllClients.Count() == 3; }));
    // Comparing the references proves that each id still leads to the same player object, not to a
    // replacement.
    for (const PlayerRef& p : this->honest)
        EXPECT_EQ(this->PlayerOf(p->UserID), p);
    this->HonestServed("last");
}

// Received file names never leave the download folder.
TYPED_TEST(HostileClients, HostileFileNamesLandInsideTheDownloadFolder) {
    PlayerRef player;
    RawPeer& peer = this->LoggedInPeer(&player);
    ASSERT_TRUE(player);
    struct Case {
        std::string name;
        std::string file;
    };
    // Expected results: only the part after the last slash or backslash is kept, an empty or
    // dots-only name becomes "file", a zero byte becomes an underscore and a long name is cut to
    // 200 characters. The suffix stays 1 while the transfer ids run from 1 to 9, so it does not
    // come from the id. The name with a zero byte needs its explicit length, or the string would
    // end at "a".
    const Case cases[] = {
        {"../x", "x1.temp"},
        {"..\\x", "x1.temp"},
        {"", "file1.temp"},
        {"..", "file1.temp"},
        {".", "file1.temp"},
        {std::string("a\0b", 3), "a_b1.temp"},
        {"/etc/passwd", "passwd1.temp"},
        {"C:\\Windows\\y", "y1.temp"},
        {std::string(300, 'n'), std::string(200, 'n') + "1.temp"},
    };
    std::int32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The lambda releases the lock as soon as the size is read. Holding it into the wait below
        // would block the file handler and lock the same mutex twice.
        const std::size_t before = [&] {
            std::lock_guard lock(this->mutex);
            return this->files.size();
        }();
        // A declared total of 1 with a one-byte chunk completes the transfer at once, so each name
        // yields exactly one recorded path.
        ASSERT_TRUE(peer.Send(Upload(TransferKindFile, id++, 1, c.name, Bytes{7})));
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(this->mutex);
            return this->files.size() == before + 1;
        }));
        // Held to the end of the pass because path refers into the vector, which the handler could
        // reallocate.
        std::lock_guard lock(this->mutex);
        const fs::path& path = this->files.back();
        // Both sides are resolved first, so a relative path or a symbolic link in the temp
        // folder's path does not make equal folders look different.
        EXPECT_EQ(fs::weakly_canonical(path.parent_path()), fs::weakly_canonical(this->download));
        EXPECT_EQ(path.filename().string(), c.file);
    }
    // Nothing was written beside the download folder, and the completed files are gone.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(this->folder))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"download"});
    // Polled, because a file is still there while the handler reports its path and is removed only
    // some time later.
    EXPECT_TRUE(WaitFor([&] { return fs::is_empty(this->download); }));
    EXPECT_TRUE(this->server.AllClients.ContainsKey(player->RemotePoint));
    this->HonestServed("after names");
}

}  // namespace
}  // namespace E2E
