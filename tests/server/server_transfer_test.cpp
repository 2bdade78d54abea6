// The server's transfers in process: outgoing files and payloads chunk by chunk on acknowledgements, incoming
// files and payloads into the download folder or memory, and the refusals and clean-ups around them. The working
// directory is a private temporary folder, so the download folder never lands in the source or build tree.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../protocol/log_capture.h"
#include "engine/clock.h"
#include "protocol/transfer.h"
#include "server_fixture.h"
#include "tests/support/temp_folder.h"

namespace ServerTest {
namespace {

namespace fs = std::filesystem;
using Net::Protocol::ReadUploadData;
using Net::Protocol::TransferKindData;
using Net::Protocol::TransferKindFile;
using Net::Protocol::UploadChunk;
using Net::Protocol::WriteDownload;
using Net::Protocol::WriteUploadData;
using Net::Share::RTProgress;
using Net::Share::RTState;
using Net::Testing::LogCapture;

// The bytes repeat every 256, which does not divide 50000, so the chunks of a transfer start
// differently: offset 0 gives 1, offset 50000 gives 80 * 13 + 1 = 1041, which is 17 modulo 256. A
// chunk that is repeated, lost or out of order therefore changes the result.
Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(i * 13 + 1);
    return b;
}

// Replaces the server's hook for a finished file. A true result has the file deleted and false
// leaves it, so keep is returned inverted and received files go by default. Each call overwrites
// seen.
class KeepingServer : public TestServer {
public:
    bool keep = false;
    Bytes seen;  // what the hook read from the file

protected:
    bool OnReceiveFile(const PlayerRef&, const Net::Share::BigData& data) override {
        // Sized to the stream first, to give Read its room. No seek comes before the read, so seen
        // is complete only if the stream is handed over at its start.
        seen.assign(std::size_t(data.Stream->Length()), 0);
        data.Stream->Read(seen);
        return !keep;
    }
};

class ServerTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Clock::UseVirtualTicks(100000);
        root = TestSupport::MakeTempFolder("tarnwell-server-transfer");
        previous = fs::current_path();
        // The working directory has to change before any transfer, because the download folder is
        // found relative to it. The setting is process-wide, so the earlier one is saved for
        // TearDown.
        fs::current_path(root);
        download = root / "download";
        server.Start(9543);
        p = server.LoggedIn();
    }
    void TearDown() override {
        // The server closes first so that it is done with its files, and the process leaves root
        // before root is deleted. The error code keeps a failed clean-up from throwing.
        server.Close();
        fs::current_path(previous);
        std::error_code ec;
        fs::remove_all(root, ec);
        Engine::Clock::UseSystemTicks();
    }
    static void WriteFile(const fs::path& path, const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The UploadData chunks the player was sent since the last call.
    std::vector<Bytes> Chunks() {
        // Chunks are queued and go out in a pass, so one runs first. Take empties what was sent,
        // so records of other commands are discarded here.
        server.Pass();
        std::vector<Bytes> out;
        for (const Record& r : server.Take(p))
            if (r.cmd == NetCmd::UploadData) out.push_back(r.payload);
        return out;
    }
    // No pass runs here, unlike in Chunks: once Upload has delivered a chunk, its acknowledgement
    // is already sent. Records of other commands are discarded.
    std::vector<Record> Acks() {
        std::vector<Record> out;
        for (const Record& r : server.Take(p))
            if (r.cmd == NetCmd::Download) out.push_back(r);
        return out;
    }
    // total is the size of the whole transfer and goes with each chunk, as do the name and the id
    // that ties the chunks together.
    void Upload(std::uint8_t cmd, std::uint8_t kind, std::int32_t id, std::int64_t total, const std::string& name,
                const Bytes& chunk) {
        server.Deliver(p, RawFrame(NetCmd::UploadData, Span(WriteUploadData(cmd, kind, id, total, name, chunk))));
    }

    KeepingServer server;
    PlayerRef p;
    fs::path root, previous, download;
};

TEST_F(ServerTransfer, AFileGoesOutOneChunkPerAcknowledgement) {
    const Bytes data = Pattern(125000);
    WriteFile(root / "a.bin", data);
    std::vector<RTProgress> progress;
    server.OnSendFileProgress = [&](const PlayerRef&, const RTProgress& r) { progress.push_back(r); };
    ASSERT_TRUE(server.SendFile(p, (root / "a.bin").string()));
    Bytes received;
    std::vector<std::size_t> sizes;
    std::int32_t id = 0;
    // 125000 bytes take three rounds, 50000 + 50000 + 25000; the fourth finds no chunk and leaves
    // the loop. The limit of five stops a transfer that would never end.
    for (int i = 0; i < 5; ++i) {
        const std::vector<Bytes> chunks = Chunks();
        if (chunks.empty()) break;
        ASSERT_EQ(chunks.size(), 1u);  // one chunk in flight
        const UploadChunk c = ReadUploadData(chunks[0]);
        if (i == 0) id = c.id;
        EXPECT_EQ(c.id, id);
        EXPECT_EQ(c.cmd, NetCmd::UploadData);
        EXPECT_EQ(c.kind, TransferKindFile);
        EXPECT_EQ(c.total, 125000);
        EXPECT_EQ(c.name, "a.bin");
        sizes.push_back(c.chunk.size());
        received.insert(received.end(), c.chunk.begin(), c.chunk.end());
        EXPECT_TRUE(Chunks().empty());  // nothing more until the acknowledgement
        server.Deliver(p, RawFrame(NetCmd::Download, Span(WriteDownload(c.cmd, c.id))));
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50000, 50000, 25000}));
    EXPECT_EQ(received, data);
    EXPECT_EQ(p->Transfers.OutgoingCount(), 0);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().state, RTState::Complete);
    EXPECT_FLOAT_EQ(progress.back().progress, 100.0F);
    EXPECT_EQ(progress.front().state, RTState::Sending);
    // A late acknowledgement for the finished transfer sends nothing.
    server.Deliver(p, RawFrame(NetCmd::Download, Span(WriteDownload(NetCmd::UploadData, id))));
    EXPECT_TRUE(Chunks().empty());
}

TEST_F(ServerTransfer, SendFileRefusesMissingFoldersFilesAndBadChunkSizes) {
    LogCapture log;
    // A missing folder gives false and a logged error, while a missing file in an existing folder
    // throws. A chunk size of zero or less throws too, for a path and for a stream, and no refusal
    // leaves a transfer behind.
    EXPECT_FALSE(server.SendFile(p, (root / "nope" / "a.bin").string()));
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"[" + p->ToString() +
                                                     "]文件不存在! 或者文件路径字符串编码错误! "
                                                     "提示:可以使用Notepad++查看, 编码是ANSI,不是UTF8"});
    EXPECT_ANY_THROW(server.SendFile(p, (root / "missing.bin").string()));
    WriteFile(root / "a.bin", {1});
    EXPECT_THROW(server.SendFile(p, (root / "a.bin").string(), 0), Net::ArgumentException);
    EXPECT_THROW(server.SendFile(p, NetCmd::OtherCmd, std::make_shared<Net::Protocol::MemoryByteStream>(), "", -5),
                 Net::ArgumentException);
    EXPECT_TRUE(Chunks().empty());
    EXPECT_EQ(p->Transfers.OutgoingCount(), 0);
}

TEST_F(ServerTransfer, ARawPayloadTooLargeForARecordBecomesATransfer) {
    const Bytes big = Pattern(70000);
    server.Send(p, NetCmd::OtherCmd, Net::System::Bytes::CopyOf(big));
    RPCModel queued;
    ASSERT_TRUE(p->RpcModels.TryPeek(queued));
    // The queued record carries UploadData; the original command travels inside the chunk, so that
    // the receiver can deliver the joined payload under it. The chunk's 50000 bytes are above
    // 32767, hence bigData.
    EXPECT_EQ(queued.cmd, NetCmd::UploadData);
    EXPECT_TRUE(queued.bigData);  // a long chunk ends its frame
    const std::vector<Bytes> first = Chunks();
    ASSERT_EQ(first.size(), 1u);
    const UploadChunk c = ReadUploadData(first[0]);
    EXPECT_EQ(c.cmd, NetCmd::OtherCmd);
    EXPECT_EQ(c.kind, TransferKindData);
    EXPECT_EQ(c.total, 70000);
    EXPECT_EQ(c.chunk.size(), 50000u);
}

TEST_F(ServerTransfer, AnIncomingFileTakesTheFirstFreeTempNameAndIsDeletedWhenHandled) {
    fs::create_directories(download);
    // This name is taken, so the upload must go to a.bin2.temp and leave the first file alone.
    WriteFile(download / "a.bin1.temp", {0});
    std::vector<RTProgress> progress;
    server.OnRevdFileProgress = [&](const PlayerRef&, const RTProgress& r) { progress.push_back(r); };
    const Bytes data = Pattern(90000);
    const Bytes head(data.begin(), data.begin() + 50000), tail(data.begin() + 50000, data.end());
    // A name that tries to leave the folder is reduced to its base name.
    Upload(NetCmd::UploadData, TransferKindFile, 77, 90000, "../../a.bin", head);
    const std::vector<Record> acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].payload, Span(WriteDownload(NetCmd::UploadData, 77)));
    EXPECT_TRUE(fs::exists(download / "a.bin2.temp"));
    Upload(NetCmd::UploadData, TransferKindFile, 77, 90000, "../../a.bin", tail);
    // A chunk is acknowledged when more is to come. After 50000 + 40000 = 90000 bytes the file is
    // complete, so the second chunk gets no answer.
    EXPECT_TRUE(Acks().empty());
    EXPECT_EQ(server.seen, data);  // the hook read the whole file from its start
    EXPECT_FALSE(fs::exists(download / "a.bin2.temp"));
    EXPECT_TRUE(fs::exists(download / "a.bin1.temp"));
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].state, RTState::Download);
    EXPECT_EQ(progress[1].state, RTState::Complete);
    EXPECT_EQ(p->Transfers.IncomingCount(), 0);
}

TEST_F(ServerTransfer, TheServersHookDecidesWhetherAReceivedFileStays) {
    server.keep = true;
    bool asked = false;
    // The application's handler runs, but the combined result is the server's hook's.
    server.OnReceiveFileHandle = [&](const PlayerRef&, const Net::Share::BigData&) {
        // The handler's true would delete the file if it counted; keep makes the hook return
        // false, and the file stays.
        asked = true;
        return true;
    };
    Upload(NetCmd::UploadData, TransferKindFile, 1, 3, "k.bin", {1, 2, 3});
    EXPECT_TRUE(asked);
    EXPECT_TRUE(fs::exists(download / "k.bin1.temp"));
}

TEST_F(ServerTransfer, AHookPathIsTruncatedAndAMissingFolderIsRefusedUnacknowledged) {
    const fs::path target = root / "target.bin";
    // The old content is longer than the upload, so a file opened without truncation would still
    // have 5000 bytes and not 3.
    WriteFile(target, Pattern(5000));
    server.keep = true;
    server.OnDownloadFileHandle = [&](const PlayerRef&, const std::string& name) {
        return name == "x" ? target.string() : (root / "missing" / name).string();
    };
    Upload(NetCmd::UploadData, TransferKindFile, 1, 3, "x", {7, 8, 9});
    EXPECT_EQ(server.seen, (Bytes{7, 8, 9}));
    EXPECT_EQ(fs::file_size(target), 3u);

    LogCapture log;
    // 3 of 6 bytes would earn an acknowledgement if accepted, so the lack of one shows the
    // refusal. A complete upload would prove nothing here, because its last chunk gets none.
    Upload(NetCmd::UploadData, TransferKindFile, 2, 6, "y", {1, 2, 3});
    EXPECT_TRUE(Acks().empty());
    EXPECT_EQ(log.Errors().size(), 1u);
    EXPECT_EQ(p->Transfers.IncomingCount(), 0);
}

TEST_F(ServerTransfer, AnInMemoryTransferArrivesOnceAsOneRecordOfItsCommand) {
    std::vector<RPCModel> seen;
    server.OnRevdBufferHandle.Add([&](const PlayerRef&, const RPCModel& m) {
        RPCModel copy = m;
        copy.Flush();
        seen.push_back(copy);
    });
    const Bytes data = Pattern(120000);
    // 120000 bytes come as 50000, 50000 and 20000. The first two chunks are acknowledged, the last
    // is not, and the joined payload reaches both the handler and the player as one record of
    // command 12.
    for (std::size_t at = 0; at < data.size(); at += 50000) {
        const std::size_t n = std::min<std::size_t>(50000, data.size() - at);
        Upload(12, TransferKindData, 5, 120000, "",
               Bytes(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n)));
        EXPECT_EQ(Acks().size(), at + n < data.size() ? 1u : 0u);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].cmd, 12);
    EXPECT_EQ(Span(seen[0].Buffer()), data);
    auto* player = static_cast<TestPlayer*>(p.get());
    ASSERT_EQ(player->buffers.size(), 1u);
    EXPECT_EQ(Span(player->buffers[0].Buffer()), data);
}

TEST_F(ServerTransfer, OversizeAndTooManyTransfersAreCountedAndReportedAtTheNextSecond) {
    server.BigDataCacheLength = 10485760;
    // Refused by its announced total, one byte over the limit, though the chunk itself holds a
    // single byte.
    Upload(12, TransferKindData, 1, 10485761, "", {1});
    EXPECT_TRUE(Acks().empty());
    EXPECT_EQ(p->Transfers.IncomingCount(), 0);
    // Each of these sends 1 byte of 10, so it stays open and fills a place. The next id is then
    // refused, which with the oversize one makes the 2 in the report.
    for (std::int32_t id = 100; id < 100 + Net::Protocol::MaxIncomingTransfers; ++id)
        Upload(12, TransferKindData, id, 10, "", {1});
    EXPECT_EQ(Acks().size(), std::size_t(Net::Protocol::MaxIncomingTransfers));
    Upload(12, TransferKindData, 999, 10, "", {1});
    EXPECT_TRUE(Acks().empty());
    EXPECT_EQ(p->BigDataCacheLengthError.load(), 2);
    LogCapture log;
    Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(1000));
    server.Pass();
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"[" + p->ToString() +
                                                     "]大数据缓存超出限制,在服务器类属性BigDataCacheLength设置大数据"
                                                     "缓存最大长度! 2/秒"});
}

TEST_F(ServerTransfer, AnAbandonedUploadLeavesNoTempFileAndHookFilesOnlyClose) {
    const fs::path hooked = root / "hooked.bin";
    server.OnDownloadFileHandle = [&](const PlayerRef&, const std::string& name) {
        return name == "h.bin" ? hooked.string() : std::string();
    };
    Upload(NetCmd::UploadData, TransferKindFile, 1, 10, "h.bin", {1});
    // Without the hook the second upload gets a temp file in the download folder. Both uploads are
    // unfinished when the player is removed: the temp file is deleted, the file at the hook's path
    // stays.
    server.OnDownloadFileHandle = nullptr;
    Upload(NetCmd::UploadData, TransferKindFile, 2, 10, "a.bin", {1});
    ASSERT_TRUE(fs::exists(download / "a.bin1.temp"));
    server.RemoveClient(p);
    EXPECT_TRUE(fs::is_empty(download));
    EXPECT_TRUE(fs::exists(hooked));
    EXPECT_EQ(p->Transfers.IncomingCount(), 0);
}

}  // namespace
}  // namespace ServerTest
