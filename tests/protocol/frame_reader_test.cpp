// The frame readers: splitting records with every check, one datagram, and the TCP stream in every split.
#include "protocol/frame_reader.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "buffers/buffer_pool.h"
#include "containers/queue_safe.h"
#include "frame_test_endpoint.h"
#include "log_capture.h"
#include "protocol/crc_helper.h"
#include "protocol/encrypt_data_body_adapter.h"
#include "protocol/md5_data_adapters.h"
#include "protocol/tcp_stream_reader.h"
#include "serialization/model/net_cmd.h"

namespace {

using Net::Protocol::FrameReader;
using Net::Protocol::FrameSettings;
using Net::Protocol::FrameWriter;
using Net::Protocol::TcpStreamReader;
using Net::Share::NetCmd;
using Net::Share::RPCModel;
using Net::System::Bytes;
using Net::Testing::FrameEndpoint;
using Net::Testing::Received;
using Net::Testing::Text;

using Bytes8 = std::vector<std::uint8_t>;

// The length goes in low byte first and the CRC8 covers just those four bytes, so damage to the
// body cannot make the head fail. Head(1001) starts with E9 03 00 00. The value is not checked
// against a body, which lets tests declare lengths that are false or, read as signed, negative.
Bytes8 Head(std::uint32_t bodyLength) {
    Bytes8 head(5);
    for (int i = 0; i < 4; ++i)
        head[std::size_t(i)] = std::uint8_t(bodyLength >> (8 * i));
    head[4] = Net::Helper::CRCHelper::CRC8(std::span<const std::uint8_t>(head.data(), 4));
    return head;
}

// The length counts the body without the five head bytes: the four-byte record 4A 0C 01 'a' has L
// = 4 and makes a nine-byte frame.
Bytes8 FrameOf(const Bytes8& body) {
    Bytes8 frame = Head(std::uint32_t(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

Bytes8 Concat(std::initializer_list<Bytes8> parts) {
    Bytes8 out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds what FrameEndpoint::OnRecord stores for a record with lead 0x4A: kernel false, and
// neither a function name nor a hash.
Received Raw(std::uint8_t cmd, std::string_view payload) {
    return {false, cmd, Text(payload), "", 0};
}
// The payload repeats the name because the test serializer writes a named call as the bytes of its
// name.
Received Call(std::uint8_t cmd, std::string_view name) {
    return {true, cmd, Text(name), std::string(name), 0};
}

// One frame through the datagram reader.
void ReadOne(FrameEndpoint& endpoint, const Bytes8& frame) {
    Bytes bytes = Bytes::CopyOf(frame);
    auto segment = Net::System::Segment::Create(bytes, false);
    FrameReader::ReadDatagram(*segment, endpoint, FrameSettings{});
    // However the parse ended, at a bad check byte, a bad lead or the last record, the whole
    // datagram must count as consumed.
    EXPECT_EQ(segment->Position, bytes.Length());
}

TEST(FrameReaderTest, SplitsRecordsAndChecksEachOne) {
    // A record is a lead byte, a command, a varint payload length and the payload. Lead 0x4A
    // arrives with kernel false and 0x44 with kernel true; 0x0C is the 12 in the expected Raw(12,
    // "a").
    const Bytes8 a = {0x4A, 0x0C, 0x01, 'a'};
    const Bytes8 foo = {0x44, 0x01, 0x03, 'F', 'o', 'o'};
    const Bytes8 b = {0x4A, 0x0C, 0x01, 'b'};
    struct Case {
        const char* name;
        Bytes8 body;
        std::vector<Received> expected;
        std::vector<std::string> errors;
    };
    const std::string protocolError = "[10001][可忽略]协议出错!";
    // Most faults sit behind the good record a, which must still be dispatched, and where b
    // follows it shows whether reading went on. It does so after the undecodable call, whose
    // length is sound. A bad lead logs an error, while a cut or malformed length ends the frame
    // silently.
    const Case cases[] = {
        {"records", Concat({a, foo, b}), {Raw(12, "a"), Call(1, "Foo"), Raw(12, "b")}, {}},
        {"empty frame", {}, {}, {}},
        {"bad lead stops the frame", Concat({a, {'X', 0x0C, 0x01, 'x'}, b}), {Raw(12, "a")}, {protocolError}},
        {"length past the end", Concat({a, {0x4A, 0x0C, 0x05, 'b'}}), {Raw(12, "a")}, {}},
        // A negative length (five-byte varint) must not walk the reader backwards.
        {"negative length", Concat({a, {0x4A, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, b}), {Raw(12, "a")}, {}},
        {"malformed length", Concat({a, {0x4A, 0x0C, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}}), {Raw(12, "a")}, {}},
        {"lead only", Concat({a, {0x4A}}), {Raw(12, "a")}, {}},
        {"lead and command", Concat({a, {0x4A, 0x0C}}), {Raw(12, "a")}, {}},
        {"cut length", Concat({a, {0x4A, 0x0C, 0x80}}), {Raw(12, "a")}, {}},
        {"undecodable call is skipped",
         Concat({a, {0x44, 0x01, 0x03, 'b', 'a', 'd'}, b}),
         {Raw(12, "a"), Raw(12, "b")},
         {}},
        {"call by hash", {0x44, 0x01, 0x04, '#', '3', '0', '0'}, {{true, 1, Text("#300"), "", 300}}, {}},
    };
    for (const Case& c : cases) {
        // A new endpoint and log per case keep records and errors of one case out of the next
        // comparison.
        FrameEndpoint endpoint;
        Net::Testing::LogCapture log;
        ReadOne(endpoint, FrameOf(c.body));
        EXPECT_EQ(endpoint.received, c.expected) << c.name;
        EXPECT_EQ(log.Errors(), c.errors) << c.name;
    }
}

TEST(FrameReaderTest, ServerPassesRelayCallsOnUndecoded) {
    for (std::uint8_t cmd : {NetCmd::Local, NetCmd::Scene, NetCmd::SceneRT, NetCmd::Notice, NetCmd::NoticeRT,
                             NetCmd::LocalRT, NetCmd::CallRpc, NetCmd::SafeCall}) {
        FrameEndpoint endpoint;
        endpoint.server = true;
        // "bad" does not deserialize: only an undecoded record gets through.
        ReadOne(endpoint, FrameOf({0x44, cmd, 0x03, 'b', 'a', 'd', 0x44, cmd, 0x03, 'F', 'o', 'o'}));
        // The expectation uses the same predicate as the endpoint's DecodesCall, so this test
        // follows the relay set rather than pinning which commands belong to it. For a relay
        // command both records arrive with an empty func; otherwise "bad" is dropped and Foo
        // arrives decoded.
        const bool relay = Net::Protocol::IsRelayCommand(cmd);
        ASSERT_EQ(endpoint.received.size(), relay ? 2u : 1u) << int(cmd);
        EXPECT_EQ(endpoint.received.back().func, relay ? "" : "Foo") << int(cmd);
        EXPECT_TRUE(endpoint.received.back().kernel);
    }
}

TEST(FrameReaderTest, ModelsAreViewsIntoTheFrame) {
    FrameEndpoint endpoint;
    // Two records share the frame, so the second index shows whether the reader found its own way
    // past the first payload.
    Bytes bytes = Bytes::CopyOf(FrameOf({0x4A, 0x0C, 0x02, 'h', 'i', 0x4A, 0x0D, 0x01, '!'}));
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
    endpoint.onRecord = [&](RPCModel& model, Net::System::ISegment& segment) {
        EXPECT_EQ(model.buffer, bytes);  // the same storage: no copy
        EXPECT_EQ(segment.Position, model.index);
        ranges.emplace_back(model.index, model.count);
        segment.Position = 0;  // the reader goes on after the payload whatever the handler does
    };
    auto segment = Net::System::Segment::Create(bytes, false);
    FrameReader::ReadDatagram(*segment, endpoint, FrameSettings{});
    // Indexes count from the start of the buffer: 5 head bytes and 3 record bytes put "hi" at 8.
    // The second record then starts at 10, and its payload at 13.
    EXPECT_EQ(ranges, (std::vector<std::pair<std::int32_t, std::int32_t>>{{8, 2}, {13, 1}}));
    EXPECT_EQ(endpoint.received.size(), 2u);
}

TEST(FrameReaderTest, DatagramChecks) {
    const std::string crcError = "[10001]CRC校验失败!";
    struct Case {
        const char* name;
        Bytes8 datagram;
        std::size_t records;
        std::vector<std::string> errors;
    };
    Bytes8 badCheck = FrameOf({0x4A, 0x0C, 0x01, 'a'});
    // One flipped bit in the check byte leaves length and record intact, so the CRC comparison
    // alone decides this case.
    badCheck[4] ^= 0x01;
    // L is not compared with the bytes present: the frame ends where the datagram does.
    Bytes8 longL = Concat({Head(9999), {0x4A, 0x0C, 0x01, 'a'}});
    // As a signed 32-bit number this length is -1. A datagram is still read with it, whereas the
    // stream reader, which needs the length to find the next frame, must refuse a negative one.
    Bytes8 negativeL = Concat({Head(0xFFFFFFFF), {0x4A, 0x0C, 0x01, 'a'}});
    // An empty datagram fails the check because it has no head, unlike a frame with a head and an
    // empty body. The LAN probe declares L = 3 with check byte 0x54, and its body 4A 14 00 is one
    // raw record with command 20 and no payload.
    const Case cases[] = {
        {"empty", {}, 0, {crcError}},
        {"shorter than the head", {0x04, 0x00, 0x00, 0x00}, 0, {crcError}},
        {"wrong check byte", badCheck, 0, {crcError}},
        {"long L", longL, 1, {}},
        {"negative L", negativeL, 1, {}},
        {"the LAN probe", {0x03, 0x00, 0x00, 0x00, 0x54, 0x4A, 0x14, 0x00}, 1, {}},
    };
    for (const Case& c : cases) {
        FrameEndpoint endpoint;
        Net::Testing::LogCapture log;
        ReadOne(endpoint, c.datagram);
        EXPECT_EQ(endpoint.received.size(), c.records) << c.name;
        EXPECT_EQ(log.Errors(), c.errors) << c.name;
    }
}

TEST(FrameReaderTest, TamperedMd5FrameDispatchesNothing) {
    Net::Adapter::MD5EncryptDataHeadAdapter md5(123456789);
    FrameEndpoint sender;
    sender.adapter = &md5;
    Net::System::QueueSafe<RPCModel> queue;
    queue.Enqueue(RPCModel::Raw(NetCmd::OtherCmd, Bytes::CopyOf(Text("first"))));
    queue.Enqueue(RPCModel::Raw(NetCmd::OtherCmd, Bytes::CopyOf(Text("second"))));
    // The sending side applies the adapter here, so the frame taken below is valid until its last
    // byte is changed.
    FrameWriter::SendPass(queue, sender, FrameSettings{});
    Bytes8 frame = sender.sent.at(0);
    // The head's CRC8 does not cover this byte and still matches, which leaves the MD5 check to
    // catch the change.
    frame.back() ^= 0x20;
    FrameEndpoint receiver;
    receiver.adapter = &md5;
    Net::Testing::LogCapture log;
    ReadOne(receiver, frame);
    // Not even "first" may get through: the adapter has to accept the whole frame before any
    // record is dispatched.
    EXPECT_TRUE(receiver.received.empty());
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"[10001]MD5CRC校验失败!"});
}

// ---- the TCP stream ------------------------------------------------------------------------------------------------

// A stream of frames written by the send pass, with raw, call and empty records over several passes.
std::vector<Received> WriteStream(FrameEndpoint& sender) {
    // The four passes queue 3, 4, 5 and 6 records, 18 in total, and the expected list is filled in
    // the same order. Texts such as "p2r1" are unique, so a lost, repeated or swapped record shows
    // up in the comparison.
    Net::System::QueueSafe<RPCModel> queue;
    std::vector<Received> expected;
    for (int pass = 0; pass < 4; ++pass) {
        for (int i = 0; i < 3 + pass; ++i) {
            const std::string text = "p" + std::to_string(pass) + "r" + std::to_string(i);
            if (i % 3 == 1) {
                queue.Enqueue(RPCModel::Call(NetCmd::CallRpc, text, {}));
                expected.push_back(Call(NetCmd::CallRpc, text));
            } else if (i % 3 == 2) {
                // A raw record with no payload is still written and must arrive, unlike a call
                // that serializes to nothing.
                queue.Enqueue(RPCModel::Raw(NetCmd::SendHeartbeat, Bytes::Allocate(0)));
                expected.push_back(Raw(NetCmd::SendHeartbeat, ""));
            } else {
                queue.Enqueue(RPCModel::Raw(NetCmd::OtherCmd, Bytes::CopyOf(Text(text))));
                expected.push_back(Raw(NetCmd::OtherCmd, text));
            }
        }
        // Sending inside the loop gives each pass its own frame, so the stream has frame borders
        // to cut across; the caller asserts that there are four.
        FrameWriter::SendPass(queue, sender, FrameSettings{});
    }
    return expected;
}

// Feeds `stream` cut at the given offsets.
std::vector<Received> FeedSplit(const Bytes8& stream, const std::vector<std::size_t>& cuts,
                                Net::Share::IPackageAdapter* adapter, TcpStreamReader* reader = nullptr) {
    // One endpoint takes all pieces, so records from the separate reads add up in arrival order.
    FrameEndpoint endpoint;
    endpoint.adapter = adapter;
    TcpStreamReader own;
    TcpStreamReader& r = reader ? *reader : own;
    std::size_t from = 0;
    // Cuts must ascend and stay within the stream, because cut - from is unsigned and would wrap.
    // A cut at 0 or at the stream's end is allowed and makes one of the reads empty.
    for (std::size_t cut : cuts) {
        r.Feed(std::span<const std::uint8_t>(stream.data() + from, cut - from), endpoint, FrameSettings{});
        from = cut;
    }
    r.Feed(std::span<const std::uint8_t>(stream.data() + from, stream.size() - from), endpoint, FrameSettings{});
    // The stream ends on a frame border, so bytes still held here would mean the reader lost its
    // alignment.
    EXPECT_EQ(r.HeldCount(), 0);
    return endpoint.received;
}

TEST(TcpStreamReaderTest, EverySplitYieldsTheSameRecords) {
    Net::Adapter::MD5EncryptDataHeadAdapter head(123456789);
    Net::Adapter::MD5EncryptDataBodyAdapter body(123456789);
    Net::Adapter::EncryptDataBodyAdapter cipher(123456789);
    // The casts give the list one element type, without which the range-for could not deduce it.
    // The null entry runs the stream with no adapter.
    for (Net::Share::IPackageAdapter* adapter :
         {static_cast<Net::Share::IPackageAdapter*>(nullptr), static_cast<Net::Share::IPackageAdapter*>(&head),
          static_cast<Net::Share::IPackageAdapter*>(&body), static_cast<Net::Share::IPackageAdapter*>(&cipher)}) {
        FrameEndpoint sender;
        sender.adapter = adapter;
        const std::vector<Received> expected = WriteStream(sender);
        ASSERT_EQ(sender.sent.size(), 4u);
        const Bytes8 stream = sender.Stream();
        // Whole.
        EXPECT_EQ(FeedSplit(stream, {}, adapter), expected);
        // Byte by byte.
        std::vector<std::size_t> every(stream.size() - 1);
        // Offsets 1 to size - 1 turn the stream into reads of one byte: three bytes would be cut
        // at 1 and 2.
        std::iota(every.begin(), every.end(), 1);
        EXPECT_EQ(FeedSplit(stream, every, adapter), expected);
        // In two at every offset.
        for (std::size_t cut = 0; cut <= stream.size(); ++cut)
            ASSERT_EQ(FeedSplit(stream, {cut}, adapter), expected) << cut;
        // Random cuts across frames.
        std::mt19937 random(7);
        // The generator lives outside this loop, so the runs use different cuts, yet a failing run
        // number can be repeated because its seed is fixed.
        for (int run = 0; run < 50; ++run) {
            std::vector<std::size_t> cuts;
            for (std::size_t at = 0;;) {
                // Pieces are 1 to 40 bytes long, so a read may end inside a head, inside a record
                // or beyond a frame's end. Stopping before the stream's size leaves at least one
                // byte for the last read.
                at += 1 + random() % 40;
                if (at >= stream.size()) break;
                cuts.push_back(at);
            }
            ASSERT_EQ(FeedSplit(stream, cuts, adapter), expected) << run;
        }
    }
}

TEST(TcpStreamReaderTest, HoldsPartialFramesAndReportsProgress) {
    const Bytes8 f1 = FrameOf({0x4A, 0x0C, 0x01, '1'});
    const Bytes8 f2 = FrameOf({0x4A, 0x0C, 0x01, '2'});
    // This frame is 18 bytes: 5 of head, 3 of record head and 10 of payload. The first two are 9
    // bytes each.
    const Bytes8 f3 = FrameOf({0x4A, 0x0C, 0x0A, '3', '3', '3', '3', '3', '3', '3', '3', '3', '3'});
    FrameEndpoint endpoint;
    TcpStreamReader reader;
    const FrameSettings settings;
    // Two frames and the first 3 bytes of a third in one read.
    const Bytes8 first = Concat({f1, f2, Bytes8(f3.begin(), f3.begin() + 3)});
    reader.Feed(first, endpoint, settings);
    EXPECT_EQ(endpoint.received.size(), 2u);
    // The read had 21 bytes; two frames of 9 were used up and 3 stay held.
    EXPECT_EQ(reader.HeldCount(), 3);
    EXPECT_TRUE(endpoint.progress.empty());  // the head is not complete yet
    // The rest of the head and part of the body.
    reader.Feed(std::span(f3.data() + 3, 6), endpoint, settings);
    EXPECT_EQ(reader.HeldCount(), 9);
    reader.Feed(std::span(f3.data() + 9, 2), endpoint, settings);
    // The pairs are the bytes held so far and the frame's full size with its head. Reads of 6 and
    // 2 bytes after the first 3 give 9 and then 11 of 18.
    EXPECT_EQ(endpoint.progress, (std::vector<std::pair<std::int32_t, std::int32_t>>{{9, 18}, {11, 18}}));
    reader.Feed(std::span(f3.data() + 11, f3.size() - 11), endpoint, settings);
    ASSERT_EQ(endpoint.received.size(), 3u);
    EXPECT_EQ(endpoint.received[2].payload, Text("3333333333"));
    EXPECT_EQ(reader.HeldCount(), 0);
}

TEST(TcpStreamReaderTest, LargeFrameGrowsItsHoldWithTheBytes) {
    FrameSettings settings;
    // The varint 80 80 10 has 0x10 in its third group of seven bits: 16 * 16384 = 262144.
    Bytes8 body = {0x4A, 0x0C, 0x80, 0x80, 0x10};  // a 262144-byte payload
    body.resize(body.size() + 262144, 0x5A);
    const Bytes8 frame = FrameOf(body);
    FrameEndpoint endpoint;
    TcpStreamReader reader(1024);
    // The frame is 5 + 5 + 262144 = 262154 bytes, so four full reads leave 10 bytes for a fifth.
    // That last one completes the frame and reports no progress.
    for (std::size_t at = 0; at < frame.size(); at += 65536) {
        const std::size_t n = std::min<std::size_t>(65536, frame.size() - at);
        reader.Feed(std::span(frame.data() + at, n), endpoint, settings);
    }
    EXPECT_EQ(endpoint.progress.size(), 4u);  // after each of the four reads that left it incomplete
    ASSERT_EQ(endpoint.received.size(), 1u);
    EXPECT_EQ(endpoint.received[0].payload.size(), 262144u);
}

TEST(TcpStreamReaderTest, LengthAndCheckFailuresDropTheRestOfTheRead) {
    FrameSettings settings;
    // The limit applies to L, which leaves out the head, so a frame of 1005 bytes in all still
    // passes.
    settings.PackageSize = 1000;
    const Bytes8 good = FrameOf({0x4A, 0x0C, 0x01, 'g'});
    // The varint E4 07 is 100 + 7 * 128 = 996.
    Bytes8 atLimit = {0x4A, 0x0C, 0xE4, 0x07};  // record head of 4 bytes + 996 = 1000
    atLimit.resize(1000, 1);
    Bytes8 overLimit = atLimit;
    // The record still declares 996 bytes; only the frame length built from the body's size rises
    // to 1001, so the refusal comes from the head.
    overLimit.push_back(1);
    Bytes8 badCheck = good;
    badCheck[4] ^= 0xFF;
    const std::string sizeText = "[10001]数据被拦截修改或数据量太大: size:{0}，如果想传输大数据，请设置PackageSize属性";
    const auto size = [&](const char* n) {
        std::string s = sizeText;
        // Puts the number where the three characters "{0}" stand, giving the text the reader is
        // expected to log.
        return s.replace(s.find("{0}"), 3, n);
    };
    struct Case {
        const char* name;
        Bytes8 read;
        std::size_t records;
        std::vector<std::string> errors;
    };
    // In the refused cases a good frame stands on both sides of the fault. The one before it
    // counts and the one after it in the same read is dropped, hence one record and not two.
    // 0xFFFFFFFE is logged as -2 because the length is signed.
    const Case cases[] = {
        {"L = PackageSize accepted", Concat({FrameOf(atLimit), good}), 2, {}},
        {"L = PackageSize + 1 refused", Concat({good, FrameOf(overLimit), good}), 1, {size("1001")}},
        {"negative L refused", Concat({good, Head(0xFFFFFFFE), good}), 1, {size("-2")}},
        {"bad check byte", Concat({good, badCheck, good}), 1, {"[10001]CRC校验失败!"}},
    };
    for (const Case& c : cases) {
        FrameEndpoint endpoint;
        TcpStreamReader reader;
        Net::Testing::LogCapture log;
        reader.Feed(c.read, endpoint, settings);
        EXPECT_EQ(endpoint.received.size(), c.records) << c.name;
        EXPECT_EQ(log.Errors(), c.errors) << c.name;
        EXPECT_EQ(reader.HeldCount(), 0) << c.name;
        // The next read starts afresh.
        reader.Feed(good, endpoint, settings);
        // One more record shows that the failure neither blocks the reader nor leaves bytes that
        // would shift the next head.
        EXPECT_EQ(endpoint.received.size(), c.records + 1) << c.name;
    }
    // A refused head that arrives in pieces is refused as soon as it is whole, and clears what was held.
    FrameEndpoint endpoint;
    TcpStreamReader reader;
    Net::Testing::LogCapture log;
    const Bytes8 head = Head(1001);
    // Two bytes do not make a head, so nothing can be judged yet. The next read brings the other
    // three together with a good frame, which is dropped with the refused head.
    reader.Feed(std::span(head.data(), 2), endpoint, settings);
    reader.Feed(Concat({Bytes8(head.begin() + 2, head.end()), good}), endpoint, settings);
    EXPECT_EQ(log.Errors(), std::vector<std::string>{size("1001")});
    EXPECT_EQ(reader.HeldCount(), 0);
    EXPECT_TRUE(endpoint.received.empty());
}

TEST(TcpStreamReaderTest, ThrowingHandlerKeepsTheStreamAligned) {
    // The second record 'x' is there to show that a throw also gives up the remainder of its own
    // frame.
    const Bytes8 f1 = FrameOf({0x4A, 0x0C, 0x01, '1', 0x4A, 0x0C, 0x01, 'x'});
    const Bytes8 f2 = FrameOf({0x4A, 0x0C, 0x01, '2'});
    const Bytes8 f3 = FrameOf({0x4A, 0x0C, 0x01, '3'});
    // Both ways a frame can be dispatched are tried: straight from the read, and from the hold
    // buffer after an earlier partial read.
    for (bool held : {false, true}) {
        FrameEndpoint endpoint;
        endpoint.onRecord = [](RPCModel& model, Net::System::ISegment&) {
            // onRecord runs before the endpoint stores the record, so the failing one leaves no
            // trace in received.
            if (model.buffer[model.index] == '1') throw Net::InvalidOperationException("handler failed");
        };
        TcpStreamReader reader;
        const Bytes8 stream = Concat({f1, f2, Bytes8(f3.begin(), f3.begin() + 2)});
        if (held) {
            // The failing frame completes from the hold buffer.
            reader.Feed(std::span(stream.data(), 3), endpoint, FrameSettings{});
            EXPECT_THROW(reader.Feed(std::span(stream.data() + 3, stream.size() - 3), endpoint, FrameSettings{}),
                         Net::InvalidOperationException);
        } else {
            EXPECT_THROW(reader.Feed(stream, endpoint, FrameSettings{}), Net::InvalidOperationException);
        }
        // The exception ends the read: the rest of the failing frame and the complete frame after it are not
        // dispatched, while the incomplete frame at its end is kept and completes with the next read.
        EXPECT_TRUE(endpoint.received.empty()) << held;
        // The read ends with the first 2 bytes of f3. Keeping them requires the reader to step
        // over f2 by its length even though the handler threw.
        EXPECT_EQ(reader.HeldCount(), 2) << held;
        reader.Feed(Bytes8(f3.begin() + 2, f3.end()), endpoint, FrameSettings{});
        // Had those two bytes been lost, the next read would start inside f3's head and its check
        // would fail.
        EXPECT_EQ(endpoint.received, (std::vector<Received>{Raw(12, "3")})) << held;
        EXPECT_EQ(reader.HeldCount(), 0);
    }
}

TEST(TcpStreamReaderTest, InPlaceFramesLeaveTheReadSegmentAsFound) {
    const Bytes8 stream = Concat({FrameOf({0x4A, 0x0C, 0x01, 'a'}), FrameOf({0x4A, 0x0C, 0x01, 'b'})});
    // Placing the stream at 10 in a larger buffer gives the segment a nonzero Offset, so mixing up
    // absolute positions with counts from Offset would show.
    Bytes bytes = Bytes::Allocate(100);
    std::copy(stream.begin(), stream.end(), bytes.begin() + 10);
    auto read = Net::System::BufferPool::NewSegment(bytes, 10, std::int32_t(stream.size()), false);
    FrameEndpoint endpoint;
    std::vector<std::int32_t> counts;
    // Count is recorded during dispatch because the reader narrows it for the frame at hand and
    // puts it back before Feed returns.
    endpoint.onRecord = [&](RPCModel&, Net::System::ISegment& segment) { counts.push_back(segment.Count); };
    TcpStreamReader reader;
    reader.Feed(*read, endpoint, FrameSettings{});
    EXPECT_EQ(endpoint.received.size(), 2u);
    EXPECT_EQ(counts, (std::vector<std::int32_t>{9, 18}));  // narrowed to each frame's end, from Offset
    // The caller owns the segment and gets Count and Offset back unchanged. Position alone moves,
    // to 10 + 18 = 28, which marks the read as fully consumed.
    EXPECT_EQ(read->Count, std::int32_t(stream.size()));
    EXPECT_EQ(read->Offset, 10);
    EXPECT_EQ(read->Position, 10 + std::int32_t(stream.size()));
}

}  // namespace
