// The shared transfer unit: chunk plans, sender-to-receiver round trips through the wire records, destination
// naming, refusals of hostile chunks, and the clean-up of abandoned transfers.

#include "protocol/transfer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "containers/exception.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace Net::Protocol;
using Bytes = std::vector<std::uint8_t>;

// Each test gets its own fixture, and with it a temp root of its own. The members initialise in
// the order they are declared: download is built from root, and the callback in places reads
// download through this when it is called. The download folder itself is not created here, so a
// test that needs it beforehand must make it.
class TransferTest : public ::testing::Test {
protected:
    fs::path root = TestSupport::MakeTempFolder("tarnwell-transfer");
    fs::path download = root / "download";
    IncomingPlaces places{{}, [this] { return download; }};

    // The members are still alive in this body, so root can be used. The error_code overload keeps
    // a failed removal from throwing out of a destructor, which would end the test process.
    ~TransferTest() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Byte i is (i * 7 + 3) mod 256: index 0 gives 3, index 36 gives 255 and index 37 wraps to 6.
    // The pattern repeats every 256 bytes, and 50000 is not a multiple of 256, so two full chunks
    // in the wrong order would not compare equal.
    static Bytes Pattern(std::size_t n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = std::uint8_t(i * 7 + 3);
        return b;
    }
    static std::shared_ptr<MemoryByteStream> Memory(std::size_t n) {
        return std::make_shared<MemoryByteStream>(Pattern(n));
    }
    static Bytes Span(const Net::System::Bytes& b) { return Bytes(b.Data(), b.Data() + b.Length()); }
    static Bytes ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Opening for output empties an existing file but does not create its folder. With the folder
    // missing, nothing is written and no error is raised.
    static void WriteFile(const fs::path& p, const Bytes& bytes) {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Runs one outgoing transfer to its end; the chunk sizes and the records.
    static std::vector<Bytes> Drain(Transfers& sender, std::int32_t id) {
        std::vector<Bytes> records;
        // The guard ends the loop if the sender never marks a chunk as last. The transfers drained
        // in these tests need at most three chunks.
        for (int guard = 0; guard < 1000; ++guard) {
            auto c = sender.NextChunk(id);
            if (!c) break;
            records.push_back(Span(c->payload));
            if (c->last) break;
        }
        return records;
    }
};

TEST_F(TransferTest, ChunkPlansFollowTheOpenTransfersAndAreFixedAtTheStart) {
    // openBefore counts the transfers already open when the measured one starts, and the measured
    // one takes a share too: with one before it, 50000 is split between two, so 60000 goes as
    // 25000, 25000 and 10000. With two before it the share is still far above 3 bytes, so one
    // chunk is enough. A length of 0 still sends one empty chunk.
    struct Case {
        std::size_t length;
        std::int32_t openBefore;
        std::vector<std::size_t> chunks;
    } cases[] = {
        {50000, 0, {50000}}, {125000, 0, {50000, 50000, 25000}}, {0, 0, {0}}, {60000, 1, {25000, 25000, 10000}},
        {3, 2, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Transfers sender;
        std::vector<std::shared_ptr<MemoryByteStream>> others;
        for (std::int32_t i = 0; i < c.openBefore; ++i) {
            others.push_back(Memory(10));
            sender.StartOutgoing(others.back(), "", 40);
        }
        const std::int32_t id = sender.StartOutgoing(Memory(c.length), "", 40);
        // Opening a further transfer later does not change this one's chunk size.
        sender.StartOutgoing(Memory(1), "", 40);
        std::vector<std::size_t> sizes;
        for (const Bytes& record : Drain(sender, id)) {
            const UploadChunk chunk = ReadUploadData(record);
            EXPECT_EQ(chunk.id, id);
            EXPECT_EQ(chunk.kind, TransferKindData);
            EXPECT_EQ(chunk.cmd, 40);
            EXPECT_EQ(chunk.total, std::int32_t(c.length));
            sizes.push_back(chunk.chunk.size());
        }
        EXPECT_EQ(sizes, c.chunks);
        EXPECT_FALSE(sender.HasOutgoing(id));
    }
}

TEST_F(TransferTest, ManyOpenTransfersStillMoveAtLeastOneByteAChunk) {
    Transfers sender;
    std::vector<std::shared_ptr<MemoryByteStream>> keep;
    for (int i = 0; i < 50000; ++i) {
        keep.push_back(Memory(0));
        sender.StartOutgoing(keep.back(), "", 40);
    }
    EXPECT_EQ(sender.PlannedChunkSize(), 1);
    // This start makes 50001 open transfers, and 50000 divided among them as integers would be 0,
    // a size that never moves the stream on. Three chunks for three bytes show that the size stays
    // at 1.
    const std::int32_t id = sender.StartOutgoing(Memory(3), "", 40);
    EXPECT_EQ(Drain(sender, id).size(), 3u);
}

TEST_F(TransferTest, StartRefusesAReusedStreamAndABadChunkSize) {
    Transfers sender;
    auto s = Memory(10);
    const std::int32_t id = sender.StartOutgoing(s, "", 40);
    // A stream that is still being sent, a negative chunk size and a null stream are refused. The
    // count of 1 afterwards shows that a refused start leaves no entry behind.
    EXPECT_THROW(sender.StartOutgoing(s, "", 40), Net::ArgumentException);
    EXPECT_THROW(sender.StartOutgoing(Memory(1), "", 40, -1), Net::ArgumentException);
    EXPECT_THROW(sender.StartOutgoing(nullptr, "", 40), Net::ArgumentException);
    EXPECT_EQ(sender.OutgoingCount(), 1);
    // Once the first is done the same stream object may go again, under a new id.
    Drain(sender, id);
    s->SetPosition(0);
    EXPECT_NE(sender.StartOutgoing(s, "", 40), id);
}

TEST_F(TransferTest, FileAndMemoryArriveWholeThroughTheRecords) {
    // In chunks of 50000 this length makes 50000, 50000 and 20001, so the receiver answers
    // Acknowledge twice and then Complete. The acks count below relies on that.
    const Bytes data = Pattern(120001);
    const fs::path source = root / "a.bin";
    WriteFile(source, data);
    for (const bool file : {true, false}) {
        SCOPED_TRACE(file);
        Transfers sender, receiver;
        std::shared_ptr<Net::ByteStream> stream;
        if (file)
            stream = std::make_shared<FileByteStream>(source, FileByteStream::Mode::Read);
        else
            stream = std::make_shared<MemoryByteStream>(data);
        // The name decides the kind: with "a.bin" the receiver reports a file, with an empty name
        // a memory stream. The explicit 50000 fixes the chunk size for both.
        const std::int32_t id = sender.StartOutgoing(stream, file ? "a.bin" : "", file ? 30 : 12, 50000);
        ReceiveResult last;
        int acks = 0;
        for (int guard = 0; guard < 10; ++guard) {
            auto c = sender.NextChunk(id);
            ASSERT_TRUE(c);
            last = receiver.Receive(ReadUploadData(Span(c->payload)), places);
            // The loop leaves at the first status other than Acknowledge, so the check on c->last
            // covers only the chunks before the final one.
            if (last.status != ReceiveStatus::Acknowledge) break;
            ++acks;
            EXPECT_FALSE(c->last);
        }
        ASSERT_EQ(last.status, ReceiveStatus::Complete);
        EXPECT_EQ(acks, 2);
        EXPECT_EQ(last.length, std::int32_t(data.size()));
        EXPECT_EQ(last.cmd, file ? 30 : 12);
        EXPECT_EQ(last.file, file);
        EXPECT_EQ(receiver.IncomingCount(), 0);
        EXPECT_EQ(last.stream->Position(), 0);
        if (file) {
            EXPECT_EQ(last.path, download / "a.bin1.temp");
            last.stream->Close();
            EXPECT_EQ(ReadFile(last.path), data);
        } else {
            EXPECT_EQ(static_cast<MemoryByteStream&>(*last.stream).Bytes(), data);
        }
    }
}

TEST_F(TransferTest, TempNamesTakeTheFirstFreeNumber) {
    fs::create_directories(download);
    WriteFile(download / "a.bin1.temp", {1});
    Transfers receiver;
    const Bytes one = {9};
    // One byte of an announced two leaves the transfer open, so a.bin2.temp still exists when the
    // second transfer looks for a free number.
    const Bytes record = Span(WriteUploadData(30, TransferKindFile, 5, 2, "a.bin", one));
    const ReceiveResult r = receiver.Receive(ReadUploadData(record), places);
    EXPECT_EQ(r.status, ReceiveStatus::Acknowledge);
    EXPECT_EQ(r.path, download / "a.bin2.temp");
    // A second open transfer of the same name takes the next number.
    const ReceiveResult r2 =
        receiver.Receive(ReadUploadData(Span(WriteUploadData(30, TransferKindFile, 6, 2, "a.bin", one))), places);
    EXPECT_EQ(r2.path, download / "a.bin3.temp");
}

TEST_F(TransferTest, HostileNamesAlwaysLandInTheDownloadFolder) {
    const std::string longName(300, 'x');
    const std::string longCjk = [] {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += "\xE6\x96\x87";  // 文, 3 bytes
        return s;
    }();
    // Both kinds of slash separate folders and only the last part counts, so "a/.." comes down to
    // ".." and, like "." and the empty name, is replaced by "file". NUL, newline and DEL each
    // become one underscore. Long names are cut at 200 bytes without splitting a UTF-8 character:
    // 66 characters of 3 bytes fit, which is 198. The name with the NUL needs an explicit length,
    // as the plain constructor would stop there.
    struct Case {
        std::string name;
        std::string stored;  // the reduced name
    } cases[] = {
        {"../x", "x"},
        {"..\\x", "x"},
        {"/etc/passwd", "passwd"},
        {"", "file"},
        {".", "file"},
        {"..", "file"},
        {"a/..", "file"},
        {std::string("a\0b", 3), "a_b"},
        {"a\nb\x7F", "a_b_"},
        {longName, std::string(200, 'x')},
        {longCjk, longCjk.substr(0, 198)},
    };
    std::int32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(TransferFileName(c.name), c.stored);
        Transfers receiver;
        const Bytes one = {1};
        const ReceiveResult r =
            receiver.Receive(ReadUploadData(Span(WriteUploadData(30, TransferKindFile, id++, 2, c.name, one))), places);
        ASSERT_EQ(r.status, ReceiveStatus::Acknowledge);
        EXPECT_EQ(r.path.parent_path(), download);
        // "x" and "file" recur in the table, yet number 1 is free again each time: the transfers
        // of the previous case are destroyed at the end of its iteration and take their temp files
        // with them.
        EXPECT_EQ(r.path.filename().string(), c.stored + "1.temp");
        EXPECT_TRUE(fs::exists(r.path));
        // The hook sees the reduced name too.
        std::string seen;
        IncomingPlaces hooked{[&](const std::string& n) -> std::optional<std::string> {
                                  seen = n;
                                  return std::nullopt;
                              },
                              places.downloadFolder};
        Transfers other;
        other.Receive(ReadUploadData(Span(WriteUploadData(30, TransferKindFile, 1, 2, c.name, one))), hooked);
        EXPECT_EQ(seen, c.stored);
    }
    // Nothing was written anywhere but the download folder.
    std::vector<fs::path> outside;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().parent_path() != download) outside.push_back(e.path());
    EXPECT_TRUE(outside.empty());
}

TEST_F(TransferTest, EqualIncomingAndOutgoingIdsDoNotInterfere) {
    Transfers end;
    auto source = Memory(100000);
    const std::int32_t id = end.StartOutgoing(source, "", 40, 50000);
    // Taking the first of two chunks leaves the source halfway, at 50000, when the peer's chunk
    // with the same id arrives. A table shared by both directions would mix up the two transfers
    // here.
    ASSERT_TRUE(end.NextChunk(id));
    // The peer's own transfer happens to use the same id.
    const Bytes theirs = {1, 2, 3};
    const ReceiveResult r =
        end.Receive(ReadUploadData(Span(WriteUploadData(41, TransferKindData, id, 6, "", theirs))), places);
    EXPECT_EQ(r.status, ReceiveStatus::Acknowledge);
    EXPECT_EQ(source->Bytes(), Pattern(100000));  // the outgoing source is untouched
    auto next = end.NextChunk(id);                // our Download streams our source, not their destination
    ASSERT_TRUE(next);
    const Bytes record = Span(next->payload);
    const UploadChunk c = ReadUploadData(record);
    EXPECT_EQ(c.cmd, 40);
    const Bytes all = Pattern(100000);
    EXPECT_EQ(Bytes(c.chunk.begin(), c.chunk.end()), Bytes(all.begin() + 50000, all.end()));
    EXPECT_TRUE(next->last);
    // The outgoing side ended with its second chunk, while the incoming side still waits for three
    // of its six bytes. Removing one entry must leave the other with the same id in place.
    EXPECT_TRUE(end.HasIncoming(id));
    EXPECT_FALSE(end.HasOutgoing(id));
}

TEST_F(TransferTest, HostileChunksAreRefusedAndLeaveTheTransferAsItWas) {
    Transfers receiver;
    const Bytes four = {1, 2, 3, 4};
    auto chunk = [](std::int32_t id, std::int32_t total, const Bytes& bytes) {
        return Span(WriteUploadData(12, TransferKindData, id, total, "", bytes));
    };
    ASSERT_EQ(receiver.Receive(ReadUploadData(chunk(1, 6, four)), places).status, ReceiveStatus::Acknowledge);
    // Past the total, and another total for the same transfer.
    EXPECT_THROW(receiver.Receive(ReadUploadData(chunk(1, 6, four)), places), Net::ArgumentException);
    // Four more bytes would fit a total of 8 exactly, so only the mismatch with the 6 announced
    // first can refuse this chunk.
    EXPECT_THROW(receiver.Receive(ReadUploadData(chunk(1, 8, four)), places), Net::ArgumentException);
    // The two bytes still due complete the transfer. The content 1 to 6 shows that neither refused
    // chunk added a byte or closed the entry.
    const ReceiveResult done = receiver.Receive(ReadUploadData(chunk(1, 6, {5, 6})), places);
    ASSERT_EQ(done.status, ReceiveStatus::Complete);
    EXPECT_EQ(static_cast<MemoryByteStream&>(*done.stream).Bytes(), (Bytes{1, 2, 3, 4, 5, 6}));

    // A huge announced total allocates nothing ahead of the bytes.
    const ReceiveResult huge = receiver.Receive(ReadUploadData(chunk(2, 2000000000, four)), places);
    EXPECT_EQ(huge.status, ReceiveStatus::Acknowledge);
    EXPECT_EQ(huge.stream->Length(), 4);

    // At most MaxIncomingTransfers open at once; chunks of the open ones still pass.
    for (std::int32_t id = 3; receiver.IncomingCount() < MaxIncomingTransfers; ++id)
        receiver.Receive(ReadUploadData(chunk(id, 100, four)), places);
    // A full table is reported as a status, not thrown. The id 999 must be one the loop did not
    // reach, or this would be a further chunk of an open transfer.
    EXPECT_EQ(receiver.Receive(ReadUploadData(chunk(999, 100, four)), places).status, ReceiveStatus::TooMany);
    EXPECT_FALSE(receiver.HasIncoming(999));
    EXPECT_EQ(receiver.Receive(ReadUploadData(chunk(2, 2000000000, four)), places).length, 8);
}

TEST_F(TransferTest, HookPathsAreTruncatedAndCheckedForTheirFolder) {
    const fs::path target = root / "kept.bin";
    // Without truncation the three new bytes would be followed by 997 old ones.
    WriteFile(target, Pattern(1000));  // a stale longer file
    IncomingPlaces hooked{[&](const std::string&) -> std::optional<std::string> { return target.string(); },
                          places.downloadFolder};
    Transfers receiver;
    const Bytes three = {7, 8, 9};
    const ReceiveResult r =
        receiver.Receive(ReadUploadData(Span(WriteUploadData(30, TransferKindFile, 1, 3, "x", three))), hooked);
    ASSERT_EQ(r.status, ReceiveStatus::Complete);
    r.stream->Close();
    EXPECT_EQ(ReadFile(target), three);

    IncomingPlaces missing{
        [&](const std::string&) -> std::optional<std::string> { return (root / "no" / "such" / "x").string(); },
        places.downloadFolder};
    const ReceiveResult m =
        receiver.Receive(ReadUploadData(Span(WriteUploadData(30, TransferKindFile, 2, 3, "x", three))), missing);
    EXPECT_EQ(m.status, ReceiveStatus::MissingFolder);
    EXPECT_FALSE(receiver.HasIncoming(2));
}

TEST_F(TransferTest, AbandonedUploadsLeaveNoTempFileAndHookFilesStay) {
    const fs::path hooked = root / "hooked.bin";
    {
        Transfers receiver;
        const Bytes one = {1};
        receiver.Receive(ReadUploadData(Span(WriteUploadData(30, TransferKindFile, 1, 5, "a.bin", one))), places);
        IncomingPlaces hook{[&](const std::string&) -> std::optional<std::string> { return hooked.string(); },
                            places.downloadFolder};
        receiver.Receive(ReadUploadData(Span(WriteUploadData(30, TransferKindFile, 2, 5, "b.bin", one))), hook);
        ASSERT_TRUE(fs::exists(download / "a.bin1.temp"));
        // CloseAll deletes the unfinished temp file in the download folder but leaves the file
        // whose path the hook chose, although that one too holds only one byte of five.
        receiver.CloseAll();
        EXPECT_EQ(receiver.IncomingCount(), 0);
        // A second transfer in a new receiver is cleaned by its destructor alone.
        Transfers later;
        later.Receive(ReadUploadData(Span(WriteUploadData(30, TransferKindFile, 1, 5, "c.bin", one))), places);
        ASSERT_TRUE(fs::exists(download / "c.bin1.temp"));
    }
    EXPECT_TRUE(fs::is_empty(download));
    EXPECT_TRUE(fs::exists(hooked));
}

TEST(ProgressGateTest, PassesOnceASecondAcrossTheWrap) {
    // Times are unsigned 32-bit values that may wrap: 0xFFFFFF00 plus 1000 is 744, and 744 minus
    // the start is again 1000 in unsigned arithmetic. The first call passes whatever the time is,
    // 0 included.
    struct Case {
        std::uint32_t start;
    } cases[] = {{0}, {1000}, {0xFFFFFF00u}, {0x80000000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ProgressGate gate;
        EXPECT_TRUE(gate.Pass(c.start));
        EXPECT_FALSE(gate.Pass(c.start + 1));
        // A refused call must not move the mark. If it did, start + 1000 would come only 1 after
        // it and be refused as well.
        EXPECT_FALSE(gate.Pass(c.start + 999));
        EXPECT_TRUE(gate.Pass(c.start + 1000));
        // The interval now runs from the pass at start + 1000, so this call comes after 500 and is
        // refused, while start + 5000 comes after 4000 and passes.
        EXPECT_FALSE(gate.Pass(c.start + 1500));
        EXPECT_TRUE(gate.Pass(c.start + 5000));
    }
}

}  // namespace
