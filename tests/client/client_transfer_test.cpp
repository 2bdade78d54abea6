// The client's transfers against a scripted server on loopback: chunk plans and acknowledgements on the send side,
// files and payloads on the receive side with completion on the main thread, progress limits, hostile names, and
// transfers of both directions under one id. The persistent-data folder is a private temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "engine/paths.h"
#include "protocol/transfer.h"
#include "tests/client/scripted_server.h"
#include "tests/support/temp_folder.h"

namespace ClientTesting {
namespace {

namespace fs = std::filesystem;
using Net::Protocol::ReadUploadData;
using Net::Protocol::TransferKindData;
using Net::Protocol::TransferKindFile;
using Net::Protocol::UploadChunk;
using Net::Protocol::WriteDownload;
using Net::Protocol::WriteUploadData;
using Net::Share::NetCmd;
using Net::Share::RTProgress;
using Net::Share::RTState;
using Net::Testing::LogCapture;

// The folder is made and published inside the initialiser of a local static, so both happen once,
// on the first call, and later calls only return the path.
const fs::path& Root() {
    static const fs::path root = [] {
        const std::string pattern = TestSupport::ProcessTempFolder("tarnwell-client-transfer").string();
        // The fixture derives its download folder from this persistent path, so a change here must
        // be matched in SetUp.
        Engine::Paths::Publish({pattern + "/persistent", pattern + "/assets", pattern});
        return fs::path(pattern);
    }();
    return root;
}

// Published before any test (or the client) reads the engine's folders.
const fs::path& kRoot = Root();

// Bytes that show where they came from: 11 is odd, so the sequence repeats only after 256 bytes,
// and 50000 is not a multiple of 256. With seed 1, byte 0 is 1 while byte 50000 is 113, so a chunk
// that restarts at the source's beginning fails the comparison. Another seed gives a stream that
// differs at every index.
Bytes Pattern(std::size_t n, std::uint8_t seed = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(i * 11 + seed);
    return b;
}

// One record with its framing taken off: the lead byte and the length prefix are dropped.
struct Rec {
    std::uint8_t cmd;
    Bytes payload;
};

// The raw records of a byte stream of whole frames.
std::vector<Rec> Parse(const Bytes& got) {
    std::vector<Rec> out;
    // `pos` stands at a frame's head, 5 bytes that yield the body length L; `at` walks the records
    // inside that body. A head that is incomplete or rejected, or a body cut short, ends the parse
    // with the records found so far.
    std::size_t pos = 0;
    while (pos + 5 <= got.size()) {
        std::int32_t L = 0;
        if (!Net::Protocol::ReadFrameHead(got.data() + pos, &L)) break;
        std::size_t at = pos + 5;
        const std::size_t end = pos + 5 + std::size_t(L);
        if (end > got.size()) break;
        // A record is a lead byte, which is skipped, a command byte, a length of variable size and
        // then the payload.
        while (at + 2 <= end) {
            Rec r{got[at + 1], {}};
            at += 2;
            std::uint32_t n = 0;
            // The length comes in groups of 7 bits, lowest first, and a set top bit means another
            // byte follows. For example 0xAC 0x02 gives 44 + (2 << 7) = 300.
            for (int shift = 0; at < end; shift += 7) {
                const std::uint8_t b = got[at++];
                n |= std::uint32_t(b & 0x7F) << shift;
                if ((b & 0x80) == 0) break;
            }
            r.payload.assign(got.begin() + std::ptrdiff_t(at), got.begin() + std::ptrdiff_t(at + n));
            at += n;
            out.push_back(std::move(r));
        }
        pos = end;
    }
    return out;
}

class ClientTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        download = fs::path(Root()) / "persistent" / "download";
        std::error_code ec;
        // Files left by an earlier test would take the low numbers of the temp names and shift the
        // names the tests expect. The error code keeps a failed removal from throwing.
        fs::remove_all(download, ec);
        // The test thread is the main thread: posted work runs only in NetworkUpdate.
        client.UseEngineThread = true;
        ASSERT_NO_FATAL_FAILURE(Handshake(client, server, 10000));
        // Runs what the handshake posted, so that a test's own NetworkUpdate calls handle its own
        // work.
        client.NetworkUpdate();
    }
    void TearDown() override {
        client.Close(false, 0);
        // The tick clock is shared by the whole process. Restoring it here also covers a test that
        // ends early on a failed assertion.
        if (virtualClock) Engine::Clock::UseSystemTicks();
    }
    // Sends bytes from the server and steps the client until it has read them all.
    void Deliver(const Bytes& bytes) {
        // Taken before the write, because the wait below counts the bytes received beyond this
        // value.
        const std::int32_t before = client.receiveCount.load();
        ASSERT_TRUE(server.Write(bytes));
        // One step may read only part of a large chunk, so it steps until the count is reached, at
        // most 200 times. NetworkUpdate is left to the test, which can therefore look at the state
        // before the posted work runs.
        for (int i = 0; i < 200 && client.receiveCount.load() < before + std::int32_t(bytes.size()); ++i)
            client.Step();
        ASSERT_GE(client.receiveCount.load(), before + std::int32_t(bytes.size()));
    }
    // Delivers one chunk as a single record in its own frame. `total` is the size of the whole
    // transfer, not of this chunk; the transfer is complete once its chunks add up to it.
    void Upload(std::uint8_t cmd, std::uint8_t kind, std::int32_t id, std::int32_t total, const std::string& name,
                const Bytes& chunk) {
        Deliver(Frame({Raw(NetCmd::UploadData, WriteUploadData(cmd, kind, id, total, name, chunk))}));
    }
    // The records the client sent since the last call.
    std::vector<Rec> Sent(std::chrono::milliseconds wait = 100ms) {
        // The tick comes before the read so that this call covers what the client sends on it.
        // Tests that look for acknowledgements read the server directly instead, without a tick.
        client.Tick();
        return Parse(server.ReadAvailable(wait));
    }
    // Keeps the order of the records. Counting after this filter leaves other traffic of the
    // client out of the expected numbers.
    std::vector<Rec> Of(std::uint8_t cmd, const std::vector<Rec>& records) {
        std::vector<Rec> out;
        for (const Rec& r : records)
            if (r.cmd == cmd) out.push_back(r);
        return out;
    }
    static void WriteFile(const fs::path& path, const Bytes& bytes) {
        // The stream closes on return, so the file is complete before the client opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    ScriptedServer server;
    SteppedTcpClient client;
    fs::path download;
    // Set by a test that switches to virtual ticks, so that TearDown knows to switch back.
    bool virtualClock = false;
};

TEST_F(ClientTransfer, ChunkPlansFollowTheOpenTransfersAndEachChunkItsAcknowledgement) {
    const fs::path file = Root() / "a.bin";
    const Bytes data = Pattern(125000);
    WriteFile(file, data);
    std::vector<RTProgress> progress;
    client.OnSendFileProgress = [&](const RTProgress& r) { progress.push_back(r); };
    ASSERT_TRUE(client.SendFile(file.string()));
    // The first chunk leaves without any acknowledgement; each later one needs a Download record
    // from the server.
    std::vector<Rec> first = Of(NetCmd::UploadData, Sent());
    ASSERT_EQ(first.size(), 1u);
    const UploadChunk c1 = ReadUploadData(first[0].payload);
    EXPECT_EQ(c1.kind, TransferKindFile);
    EXPECT_EQ(c1.name, "a.bin");
    EXPECT_EQ(c1.total, 125000);
    EXPECT_EQ(c1.chunk.size(), 50000u);

    // A second transfer opened meanwhile gets half the chunk size; the first keeps its own.
    auto memory = std::make_shared<Net::Protocol::MemoryByteStream>(Pattern(30000, 5));
    // 25000 of the 30000 bytes go out at first, so this transfer stays open. That is what makes
    // the repeated stream below an error and keeps the id known at the end.
    const std::int32_t second = client.SendFile(40, memory, "");
    std::vector<Rec> other = Of(NetCmd::UploadData, Sent());
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(ReadUploadData(other[0].payload).chunk.size(), 25000u);
    EXPECT_THROW(client.SendFile(40, memory, ""), Net::ArgumentException);  // the same stream twice

    Bytes received(c1.chunk.begin(), c1.chunk.end());
    std::vector<std::size_t> sizes{c1.chunk.size()};
    // Two acknowledgements are enough for the remaining 75000 bytes; the bound keeps a client that
    // sends too little from looping forever.
    for (int i = 0; i < 4 && received.size() < data.size(); ++i) {
        // Only the first transfer is acknowledged, so the second must not move: one chunk per
        // round, under the first id.
        Deliver(Frame({Raw(NetCmd::Download, WriteDownload(NetCmd::UploadData, c1.id))}));
        const std::vector<Rec> next = Of(NetCmd::UploadData, Sent());
        ASSERT_EQ(next.size(), 1u);
        const UploadChunk c = ReadUploadData(next[0].payload);
        EXPECT_EQ(c.id, c1.id);
        sizes.push_back(c.chunk.size());
        received.insert(received.end(), c.chunk.begin(), c.chunk.end());
    }
    // The closing 25000 is the remainder of 125000 after two full chunks, not a halved chunk size.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50000, 50000, 25000}));
    EXPECT_EQ(received, data);
    // Sending the last chunk closes the transfer; the server never acknowledged that one.
    EXPECT_FALSE(client.Transfers().HasOutgoing(c1.id));
    EXPECT_TRUE(client.Transfers().HasOutgoing(second));
    client.NetworkUpdate();  // progress is posted to the main thread
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().state, RTState::Complete);
    EXPECT_FLOAT_EQ(progress.back().progress, 100.0F);
}

TEST_F(ClientTransfer, PayloadsOfOneChunkAndRawBuffersTooLargeForARecord) {
    // 50000 bytes with nothing else open: one chunk, also the last.
    const std::int32_t id = client.SendFile(40, std::make_shared<Net::Protocol::MemoryByteStream>(Pattern(50000)), "");
    // Holds before any tick: the only chunk is taken from the source within SendFile, and the id
    // is dropped with it.
    EXPECT_FALSE(client.Transfers().HasOutgoing(id));
    std::vector<Rec> one = Of(NetCmd::UploadData, Sent());
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(ReadUploadData(one[0].payload).chunk.size(), 50000u);

    // A raw buffer past a frame segment goes out as an in-memory transfer under its command.
    LogCapture log;
    client.Send(NetCmd::OtherCmd, Net::System::Bytes::CopyOf(Pattern(65536 + 5)));
    std::vector<Rec> big = Of(NetCmd::UploadData, Sent());
    ASSERT_EQ(big.size(), 1u);
    const UploadChunk c = ReadUploadData(big[0].payload);
    EXPECT_EQ(c.cmd, NetCmd::OtherCmd);
    EXPECT_EQ(c.kind, TransferKindData);
    // The total announces all 65541 bytes, although the first chunk cannot carry them.
    EXPECT_EQ(c.total, 65536 + 5);
    EXPECT_TRUE(log.Errors().empty());

    // A missing file is refused with a false result and exactly one logged error, compared by its
    // full text.
    EXPECT_FALSE(client.SendFile((Root() / "no" / "such.bin").string()));
    EXPECT_EQ(log.Errors(),
              std::vector<std::string>{
                  "文件不存在! 或者文件路径字符串编码错误! 提示:可以使用Notepad++查看, 编码是ANSI,不是UTF8"});
}

TEST_F(ClientTransfer, AReceivedFileTakesTheFirstFreeTempNameAndIsDeletedOnTheMainThread) {
    fs::create_directories(download);
    // Occupies the first candidate name, so the client has to move on to number 2.
    WriteFile(download / "a.bin1.temp", {0});
    const Bytes data = Pattern(70000);
    Upload(NetCmd::UploadData, TransferKindFile, 9, 70000, "a.bin", Bytes(data.begin(), data.begin() + 50000));
    const std::vector<Rec> acks = Of(NetCmd::Download, Parse(server.ReadAvailable(100ms)));
    ASSERT_EQ(acks.size(), 1u);
    const Net::System::Bytes ack = WriteDownload(NetCmd::UploadData, 9);
    EXPECT_EQ(acks[0].payload, Bytes(ack.Span().begin(), ack.Span().end()));
    Upload(NetCmd::UploadData, TransferKindFile, 9, 70000, "a.bin", Bytes(data.begin() + 50000, data.end()));
    // The last chunk gets no acknowledgement, which matches the send side, where the transfer is
    // already closed by then.
    EXPECT_TRUE(Of(NetCmd::Download, Parse(server.ReadAvailable(50ms))).empty());
    // Complete, but handled on the main thread: the file is still there until the next update.
    ASSERT_TRUE(fs::exists(download / "a.bin2.temp"));
    std::ifstream in(download / "a.bin2.temp", std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), data);
    client.NetworkUpdate();
    EXPECT_FALSE(fs::exists(download / "a.bin2.temp"));
    // The file that was there first is neither overwritten nor deleted.
    EXPECT_TRUE(fs::exists(download / "a.bin1.temp"));

    // The application keeps a file by answering false; it sees the stream at its start.
    Bytes seen;
    client.OnReceiveFileHandle = [&](const Net::Share::BigData& d) {
        seen.assign(std::size_t(d.Stream->Length()), 0);
        d.Stream->Read(seen);
        return false;
    };
    // Three bytes of a total of three: the transfer completes with its first chunk.
    Upload(NetCmd::UploadData, TransferKindFile, 10, 3, "k.bin", {1, 2, 3});
    client.NetworkUpdate();
    EXPECT_EQ(seen, (Bytes{1, 2, 3}));
    EXPECT_TRUE(fs::exists(download / "k.bin1.temp"));
}

TEST_F(ClientTransfer, HostileNamesAlwaysLandInTheDownloadFolder) {
    // Answering false keeps each file, so that it can be looked for after the update.
    client.OnReceiveFileHandle = [](const Net::Share::BigData&) { return false; };
    // Only the part after the last slash or backslash survives, an empty name or ".." becomes
    // "file", and a zero byte becomes an underscore. The second nameless file gets number 2
    // because the first one is still there. The explicit length of 3 keeps the zero byte, where a
    // plain literal would end at "a".
    struct Case {
        std::string name;
        std::string file;
    } cases[] = {{"../x", "x1.temp"},
                 {"..\\..\\y", "y1.temp"},
                 {"", "file1.temp"},
                 {"..", "file2.temp"},
                 {std::string("a\0b", 3), "a_b1.temp"}};
    std::int32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Upload(NetCmd::UploadData, TransferKindFile, id++, 1, c.name, {7});
        client.NetworkUpdate();
        EXPECT_TRUE(fs::exists(download / c.file));
    }
    // Five cases, five entries: nothing was lost, overwritten or added beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(download), fs::directory_iterator()), 5);
    // The place "../x" would reach if its parent step were followed.
    EXPECT_FALSE(fs::exists(fs::path(Root()) / "persistent" / "x1.temp"));
}

TEST_F(ClientTransfer, AnInMemoryTransferArrivesOnceAsOneRawModelOfItsCommand) {
    std::vector<Net::Share::RPCModel> seen;
    client.OnReceiveDataHandle.Add([&](const Net::Share::RPCModel& m) {
        Net::Share::RPCModel copy = m;
        copy.Flush();
        seen.push_back(copy);
    });
    const Bytes data = Pattern(110000);
    // Chunks of 50000, 50000 and 10000 bytes.
    for (std::size_t at = 0; at < data.size(); at += 50000) {
        const std::size_t n = std::min<std::size_t>(50000, data.size() - at);
        Upload(40, TransferKindData, 3, 110000, "",
               Bytes(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n)));
    }
    EXPECT_TRUE(seen.empty());  // delivered on the main thread
    client.NetworkUpdate();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].cmd, 40);
    const Net::System::Bytes whole = seen[0].Buffer();
    EXPECT_EQ(Bytes(whole.Data(), whole.Data() + whole.Length()), data);
    // Two acknowledgements for three chunks, since the last one is not answered.
    EXPECT_EQ(Of(NetCmd::Download, Parse(server.ReadAvailable(100ms))).size(), 2u);
}

TEST_F(ClientTransfer, ReceiveProgressAtMostOnceASecondAndCompleteAlways) {
    // Virtual time moves only when the test advances it, so chunks fall into the same second
    // however slowly the test runs.
    Engine::Clock::UseVirtualTicks(500000);
    virtualClock = true;
    std::vector<RTProgress> progress;
    client.OnRevdFileProgress = [&](const RTProgress& r) { progress.push_back(r); };
    const Bytes ten(10, 1);
    for (int i = 0; i < 3; ++i)  // three chunks in the same second
        Upload(NetCmd::UploadData, TransferKindFile, 4, 60, "p.bin", ten);
    // A full second after the first report, the fourth chunk may report again: 40 of 60 bytes. The
    // fifth falls under the limit, and the sixth reports because it completes the file.
    Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(1000));
    Upload(NetCmd::UploadData, TransferKindFile, 4, 60, "p.bin", ten);
    Upload(NetCmd::UploadData, TransferKindFile, 4, 60, "p.bin", ten);
    Upload(NetCmd::UploadData, TransferKindFile, 4, 60, "p.bin", ten);  // the last
    client.NetworkUpdate();
    // The limit is applied as chunks arrive, not when the callbacks run: all the callbacks run in
    // the single update above, yet the first and fourth chunks are the ones reported.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].state, RTState::Download);
    EXPECT_NEAR(progress[0].progress, 100.0F / 6, 0.01);
    EXPECT_EQ(progress[1].state, RTState::Download);
    EXPECT_NEAR(progress[1].progress, 400.0F / 6, 0.01);
    EXPECT_EQ(progress[2].state, RTState::Complete);
    EXPECT_FLOAT_EQ(progress[2].progress, 100.0F);
}

TEST_F(ClientTransfer, EqualIncomingAndOutgoingIdsDoNotInterfere) {
    auto source = std::make_shared<Net::Protocol::MemoryByteStream>(Pattern(80000, 3));
    // 50000 of 80000 bytes go out at first, so the outgoing id is still open when the server uses
    // the same number.
    const std::int32_t id = client.SendFile(40, source, "");
    ASSERT_EQ(Of(NetCmd::UploadData, Sent()).size(), 1u);
    // The server's own transfer under the same id: it is stored apart from the client's source.
    Upload(41, TransferKindData, id, 20, "", Bytes(10, 9));
    EXPECT_EQ(Of(NetCmd::Download, Parse(server.ReadAvailable(100ms))).size(), 1u);
    // The ten incoming bytes did not end up in the client's source.
    EXPECT_EQ(source->Bytes(), Pattern(80000, 3));
    // Our acknowledgement streams our source on.
    Deliver(Frame({Raw(NetCmd::Download, WriteDownload(40, id))}));
    const std::vector<Rec> next = Of(NetCmd::UploadData, Sent());
    ASSERT_EQ(next.size(), 1u);
    const UploadChunk c = ReadUploadData(next[0].payload);
    EXPECT_EQ(c.cmd, 40);
    const Bytes all = Pattern(80000, 3);
    // The remaining 30000 bytes come in one chunk: the open incoming transfer does not reduce the
    // chunk size.
    EXPECT_EQ(Bytes(c.chunk.begin(), c.chunk.end()), Bytes(all.begin() + 50000, all.end()));
    // Only 10 of its 20 bytes have arrived, and finishing the outgoing transfer under the same id
    // did not remove it.
    EXPECT_TRUE(client.Transfers().HasIncoming(id));
}

}  // namespace
}  // namespace ClientTesting
