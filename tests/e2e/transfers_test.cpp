// Transfers between the real client and the real servers: a file of two and a half chunks in each direction with
// its chunk plan, its temporary name and its progress; payloads too large for one record, delivered whole under
// their command; and an incoming transfer under the same id as an outgoing one, neither touching the other.
// The server's download folder is under its working directory and the client's under its persistent-data folder,
// both inside one private temporary folder.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/paths.h"
#include "protocol/connection_records.h"
#include "protocol/transfer.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/temp_folder.h"

namespace E2E {
namespace {

namespace fs = std::filesystem;
using Net::Protocol::MemoryByteStream;
using Net::Share::RTProgress;
using Net::Share::RTState;

const fs::path& Root() {
    static const fs::path root = [] {
        const fs::path folder = TestSupport::ProcessTempFolder("tarnwell-e2e-transfers");
        Engine::Paths::Publish({(folder / "persistent").string(), (folder / "assets").string(), folder.string()});
        return folder;
    }();
    return root;
}
// Published before any client reads the engine's folders.
const fs::path& kRoot = Root();

void WriteFile(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The chunk sizes of each transfer a peer received, by transfer id, in arrival order.
class ChunkLog {
public:
    void Add(const RPCModel& model) {
        if (model.cmd != NetCmd::UploadData) return;
        const Bytes payload = Payload(model);
        const auto chunk = Net::Protocol::ReadUploadData(payload);
        std::lock_guard lock(mutex_);
        sizes_[chunk.id].push_back(chunk.chunk.size());
    }
    std::vector<std::size_t> Of(std::int32_t id) const {
        std::lock_guard lock(mutex_);
        auto it = sizes_.find(id);
        return it == sizes_.end() ? std::vector<std::size_t>{} : it->second;
    }
    std::map<std::int32_t, std::vector<std::size_t>> All() const {
        std::lock_guard lock(mutex_);
        return sizes_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::int32_t, std::vector<std::size_t>> sizes_;
};

template <class Base>
class ChunkCountingServer : public Base {
public:
    ChunkLog chunks;
    // While held, a received chunk waits (bounded) before it is handled and acknowledged, so that the sender's
    // transfer is still open when the case opens another one.
    void Hold() {
        std::lock_guard lock(gateMutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard lock(gateMutex_);
            held_ = false;
        }
        gateChanged_.notify_all();
    }
    void DownloadDataHandler(const PlayerRef& client, const RPCModel& model) override {
        chunks.Add(model);
        {
            std::unique_lock lock(gateMutex_);
            gateChanged_.wait_for(lock, Patience, [&] { return !held_; });
        }
        Base::DownloadDataHandler(client, model);
    }

private:
    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool held_ = false;
};

template <class Base>
class ChunkCountingClient : public Base {
public:
    ChunkLog chunks;

protected:
    void CommandHandler(RPCModel& model, Net::System::ISegment& segment) override {
        chunks.Add(model);
        Base::CommandHandler(model, segment);
    }
};

// Progress events as they came, and the models of whole payloads.
struct Observed {
    std::mutex mutex;
    std::vector<RTProgress> progress;
    std::vector<RPCModel> payloads;
    // Completed files: the name sent, the file's name on disk and the bytes it held when complete.
    struct File {
        std::string name;
        std::string onDisk;
        Bytes bytes;
    };
    std::vector<File> files;
    void Progress(const RTProgress& p) {
        std::lock_guard lock(mutex);
        progress.push_back(p);
    }
    void Payload(const RPCModel& model) {
        RPCModel copy = model;
        copy.Flush();
        std::lock_guard lock(mutex);
        payloads.push_back(copy);
    }
    void Complete(const Net::Share::BigData& data) {
        File file{data.Name.str(), {}, {}};
        if (auto* onDisk = dynamic_cast<Net::Protocol::FileByteStream*>(data.Stream.get()))
            file.onDisk = onDisk->Path().filename().string();
        std::uint8_t buffer[16384];
        for (int i = 0; i < 100000; ++i) {
            const std::int32_t n = data.Stream->Read(buffer);
            if (n <= 0) break;
            file.bytes.insert(file.bytes.end(), buffer, buffer + n);
        }
        std::lock_guard lock(mutex);
        files.push_back(std::move(file));
    }
    bool Completed() {
        std::lock_guard lock(mutex);
        return !progress.empty() && progress.back().state == RTState::Complete;
    }
    std::size_t Files() {
        std::lock_guard lock(mutex);
        return files.size();
    }
    // The payloads of command `cmd` received so far.
    std::vector<Bytes> Of(std::uint8_t cmd) {
        std::lock_guard lock(mutex);
        std::vector<Bytes> out;
        for (const RPCModel& m : payloads)
            if (m.cmd == cmd) out.push_back(E2E::Payload(m));
        return out;
    }
};

template <class Transport>
using TransfersBase = EndToEnd<Transport, NetPlayer, DefaultScene,
                               ChunkCountingServer<typename Transport::template Server<NetPlayer, DefaultScene>>,
                               ChunkCountingClient<typename Transport::Client>>;

template <class Transport>
class Transfers : public TransfersBase<Transport> {
protected:
    void SetUp() override {
        TransfersBase<Transport>::SetUp();
        folder = TestSupport::MakeTempFolder((Root() / "case").string());
        previous = fs::current_path();
        fs::current_path(folder);
        serverDownload = folder / "download";
        clientDownload = Root() / "persistent" / "download";
        std::error_code ignored;
        fs::remove_all(clientDownload, ignored);

        auto& server = this->server;
        server.OnRevdFileProgress = [this](const PlayerRef&, const RTProgress& p) { serverRevd.Progress(p); };
        server.OnSendFileProgress = [this](const PlayerRef&, const RTProgress& p) { serverSent.Progress(p); };
        // A completed file is read here; the server deletes it after the call.
        server.OnReceiveFileHandle = [this](const PlayerRef&, const Net::Share::BigData& d) {
            serverRevd.Complete(d);
            return true;
        };
        server.OnRevdBufferHandle.Add([this](const PlayerRef&, const RPCModel& m) { serverRevd.Payload(m); });
        this->Start();

        client = &this->NewClient();
        client->OnRevdFileProgress = [this](const RTProgress& p) { clientRevd.Progress(p); };
        client->OnSendFileProgress = [this](const RTProgress& p) { clientSent.Progress(p); };
        client->OnReceiveFileHandle = [this](const Net::Share::BigData& d) {
            clientRevd.Complete(d);
            return true;
        };
        client->OnReceiveDataHandle.Add([this](const RPCModel& m) { clientRevd.Payload(m); });
        player = this->Login(*client);
        ASSERT_TRUE(player);
    }
    void TearDown() override {
        this->server.Release();
        TransfersBase<Transport>::TearDown();
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder, previous, serverDownload, clientDownload;
    typename TransfersBase<Transport>::Client* client = nullptr;
    PlayerRef player;
    Observed serverRevd, serverSent, clientRevd, clientSent;
};

TYPED_TEST_SUITE(Transfers, Transports);

TYPED_TEST(Transfers, FilesBothWaysWithChunkPlansTempNamesAndProgress) {
    // Client to server: two and a half chunks, to the first free temporary name.
    const Bytes up = Pattern(125000, 3);
    WriteFile(this->folder / "a.bin", up);
    WriteFile(this->serverDownload / "a.bin1.temp", {0});
    this->server.Hold();
    ASSERT_TRUE(this->client->SendFile((this->folder / "a.bin").string()));
    // A transfer opened while the first is open gets half the chunk size.
    const Bytes side = Pattern(60000, 4);
    const std::int32_t sideId = this->client->SendFile(40, std::make_shared<MemoryByteStream>(side), "");
    EXPECT_EQ(this->client->Transfers().OutgoingCount(), 2);
    this->server.Release();
    ASSERT_TRUE(WaitFor([&] { return this->serverRevd.Files() == 1 && this->serverRevd.Of(40).size() == 1; }));
    EXPECT_EQ(this->serverRevd.files[0].name, "a.bin");
    EXPECT_EQ(this->serverRevd.files[0].onDisk, "a.bin2.temp");
    EXPECT_EQ(this->serverRevd.files[0].bytes, up);
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(this->serverDownload / "a.bin2.temp"); }));
    EXPECT_EQ(ReadFile(this->serverDownload / "a.bin1.temp"), Bytes{0});
    EXPECT_EQ(this->serverRevd.Of(40)[0], side);
    EXPECT_EQ(this->server.chunks.Of(sideId), (std::vector<std::size_t>{25000, 25000, 10000}));
    auto all = this->server.chunks.All();
    all.erase(sideId);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.begin()->second, (std::vector<std::size_t>{50000, 50000, 25000}));
    ASSERT_TRUE(WaitFor([&] { return this->serverRevd.Completed() && this->clientSent.Completed(); }));
    EXPECT_FLOAT_EQ(this->serverRevd.progress.back().progress, 100.0F);
    EXPECT_FLOAT_EQ(this->clientSent.progress.back().progress, 100.0F);

    // Server to client, the same plan and naming in the client's download folder.
    const Bytes down = Pattern(125000, 9);
    WriteFile(this->folder / "b.bin", down);
    WriteFile(this->clientDownload / "b.bin1.temp", {0});
    ASSERT_TRUE(this->server.SendFile(this->player, (this->folder / "b.bin").string()));
    ASSERT_TRUE(WaitFor([&] { return this->clientRevd.Files() == 1; }));
    EXPECT_EQ(this->clientRevd.files[0].name, "b.bin");
    EXPECT_EQ(this->clientRevd.files[0].onDisk, "b.bin2.temp");
    EXPECT_EQ(this->clientRevd.files[0].bytes, down);
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(this->clientDownload / "b.bin2.temp"); }));
    EXPECT_EQ(ReadFile(this->clientDownload / "b.bin1.temp"), Bytes{0});
    const auto received = this->client->chunks.All();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.begin()->second, (std::vector<std::size_t>{50000, 50000, 25000}));
    ASSERT_TRUE(WaitFor([&] { return this->clientRevd.Completed() && this->serverSent.Completed(); }));
    EXPECT_FLOAT_EQ(this->clientRevd.progress.back().progress, 100.0F);
    EXPECT_FLOAT_EQ(this->serverSent.progress.back().progress, 100.0F);
    // Nothing stays open on either end.
    EXPECT_EQ(this->player->Transfers.OutgoingCount() + this->player->Transfers.IncomingCount(), 0);
    EXPECT_EQ(this->client->Transfers().OutgoingCount() + this->client->Transfers().IncomingCount(), 0);
}

TYPED_TEST(Transfers, PayloadsTooLargeForARecordArriveWholeUnderTheirCommand) {
    const Bytes raw = Pattern(65536 + 5, 5);
    this->client->Send(NetCmd::OtherCmd, Net::System::Bytes::CopyOf(raw));
    const Bytes memory = Pattern(110000, 6);
    this->client->SendFile(40, std::make_shared<MemoryByteStream>(memory), "");
    const Bytes back = Pattern(110000, 7);
    this->server.SendFile(this->player, 41, Net::System::Bytes::CopyOf(back));
    ASSERT_TRUE(WaitFor([&] {
        return this->serverRevd.Of(NetCmd::OtherCmd).size() == 1 && this->serverRevd.Of(40).size() == 1 &&
               this->clientRevd.Of(41).size() == 1;
    }));
    EXPECT_EQ(this->serverRevd.Of(NetCmd::OtherCmd)[0], raw);
    EXPECT_EQ(this->serverRevd.Of(40)[0], memory);
    EXPECT_EQ(this->clientRevd.Of(41)[0], back);
    EXPECT_EQ(this->serverRevd.Files(), 0u);
    EXPECT_EQ(this->clientRevd.Files(), 0u);
}

// The server sends under id S while the client uploads under the same id S: the server's incoming S stays apart
// from its outgoing S (and the acknowledgement of the incoming S, reaching the client, leaves the client's
// incoming S alone).
TYPED_TEST(Transfers, EqualIncomingAndOutgoingIdsDoNotInterfere) {
    const Bytes down = Pattern(300000, 8);
    const std::int32_t id = this->server.SendFile(this->player, 41, std::make_shared<MemoryByteStream>(down), "");
    const Bytes up = Pattern(40, 2);
    auto chunk = [&](std::size_t from) {
        return Net::Protocol::WriteUploadData(40, Net::Protocol::TransferKindData, id, std::int64_t(up.size()), "",
                                              std::span(up).subspan(from, 20));
    };
    this->client->Send(NetCmd::UploadData, chunk(0));
    ASSERT_TRUE(WaitFor([&] { return this->clientRevd.Of(41).size() == 1; }));
    EXPECT_EQ(this->clientRevd.Of(41)[0], down);
    // The server's outgoing S is done; its incoming S, opened meanwhile, is still open and completes as sent.
    ASSERT_TRUE(WaitFor([&] { return this->player->Transfers.HasIncoming(id); }));
    EXPECT_FALSE(this->player->Transfers.HasOutgoing(id));
    this->client->Send(NetCmd::UploadData, chunk(20));
    ASSERT_TRUE(WaitFor([&] { return this->serverRevd.Of(40).size() == 1; }));
    EXPECT_EQ(this->serverRevd.Of(40)[0], up);
    EXPECT_FALSE(this->player->Transfers.HasIncoming(id));
    EXPECT_EQ(this->client->Transfers().IncomingCount(), 0);
}

}  // namespace
}  // namespace E2E
