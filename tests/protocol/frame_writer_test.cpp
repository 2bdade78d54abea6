// The send pass: record layout, batching limits, the big-data rule, early flush and the oversize rule.
#include "protocol/frame_writer.h"

#include <gtest/gtest.h>

#include <numeric>

#include "containers/queue_safe.h"
#include "frame_test_endpoint.h"
#include "log_capture.h"
#include "protocol/crc_helper.h"
#include "protocol/data_adapter.h"
#include "protocol/md5_data_adapters.h"
#include "serialization/model/net_cmd.h"

namespace {

using Net::Protocol::FrameReader;
using Net::Protocol::FrameSettings;
using Net::Protocol::FrameWriter;
using Net::Share::NetCmd;
using Net::Share::RPCModel;
using Net::System::Bytes;
using Net::System::QueueSafe;
using Net::Testing::FrameEndpoint;
using Net::Testing::Received;
using Net::Testing::Text;

using Queue = QueueSafe<RPCModel>;

// A frame around `body` (adapter head included): the length, its check value, the body.
std::vector<std::uint8_t> FrameOf(const std::vector<std::uint8_t>& body) {
    // The five head bytes come first and the body is appended behind them. An empty body still
    // gives a five-byte frame, with length 0.
    std::vector<std::uint8_t> frame(5);
    const std::uint32_t n = std::uint32_t(body.size());
    // The length goes out low byte first: a body of 4 bytes gives 04 00 00 00, one of 70000 bytes
    // gives 70 11 01 00.
    for (int i = 0; i < 4; ++i)
        frame[std::size_t(i)] = std::uint8_t(n >> (8 * i));
    // The check value covers just the four length bytes, so it has to be computed after they are
    // filled in. It says nothing about the body.
    frame[4] = Net::Helper::CRCHelper::CRC8(std::span<const std::uint8_t>(frame.data(), 4));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

RPCModel RawModel(std::uint8_t cmd, std::vector<std::uint8_t> payload, bool bigData = false) {
    RPCModel m = RPCModel::Raw(cmd, Bytes::CopyOf(payload));
    m.bigData = bigData;
    return m;
}

// The records of every frame the endpoint sent, read back frame by frame.
std::vector<std::vector<Received>> RecordsPerFrame(const FrameEndpoint& sender) {
    // Each frame gets a fresh reader, so the result keeps the frame boundaries: element 0 holds
    // the records of the first frame sent. The reader borrows the sender's adapter because a
    // packed frame can be read back only with the same kind of adapter and the same password.
    std::vector<std::vector<Received>> out;
    for (const auto& frame : sender.sent) {
        FrameEndpoint reader;
        reader.adapter = sender.adapter;
        // The frame is copied because unpacking restores the records in place, while the tests
        // still compare the sent bytes afterwards.
        Bytes bytes = Bytes::CopyOf(frame);
        auto segment = Net::System::Segment::Create(bytes, false);
        FrameReader::ReadDatagram(*segment, reader, FrameSettings{});
        out.push_back(reader.received);
    }
    return out;
}

TEST(FrameWriterTest, RecordLayout) {
    FrameEndpoint endpoint;
    Queue queue;
    queue.Enqueue(RawModel(NetCmd::OtherCmd, {0x00}));
    queue.Enqueue(RPCModel::Call(NetCmd::CallRpc, "Foo", {}));
    queue.Enqueue(RPCModel::CallHash(NetCmd::CallRpc, 300, {}));
    queue.Enqueue(RawModel(NetCmd::SendHeartbeat, {}));  // an empty raw payload is a record with n = 0
    // A 'D' model that is not to be serialized writes its buffer as it is.
    queue.Enqueue(RPCModel(NetCmd::Notice, Bytes::CopyOf(Text("xy")), true, false));
    EXPECT_EQ(FrameWriter::SendPass(queue, endpoint, FrameSettings{}), 1);
    // A record is a kind byte, the command, the payload length and the payload. The first one, 4A
    // 0C 01 00, carries one zero byte. The call to Foo becomes 44 01 03 and three letters; the
    // hash 300 travels as the text #300, hence its length of 4.
    std::vector<std::uint8_t> body = {0x4A, 0x0C, 0x01, 0x00, 0x44, 0x01, 0x03, 'F',  'o',  'o',  0x44, 0x01, 0x04,
                                      '#',  '3',  '0',  '0',  0x4A, 0x08, 0x00, 0x44, 0x06, 0x02, 'x',  'y'};
    ASSERT_EQ(endpoint.sent.size(), 1u);
    EXPECT_EQ(endpoint.sent[0], FrameOf(body));
    // The documented head of the one-record frame: 04 00 00 00 57.
    FrameEndpoint single;
    // The first pass drained the queue, so this frame holds just the one record and its length is
    // 2 + 1 + 1 = 4.
    queue.Enqueue(RawModel(NetCmd::OtherCmd, {0x00}));
    FrameWriter::SendPass(queue, single, FrameSettings{});
    EXPECT_EQ(single.sent.at(0), (std::vector<std::uint8_t>{0x04, 0x00, 0x00, 0x00, 0x57, 0x4A, 0x0C, 0x01, 0x00}));
}

TEST(FrameWriterTest, RawPayloadIsTheWholeBuffer) {
    FrameEndpoint endpoint;
    Queue queue;
    RPCModel m = RPCModel::Raw(NetCmd::OtherCmd, Bytes::CopyOf(Text("abcdef")));
    // Read as a slice, index 2 and count 1 would select just "c". The writer has to ignore both
    // for a raw model and send all six bytes.
    m.index = 2;
    m.count = 1;
    queue.Enqueue(m);
    FrameWriter::SendPass(queue, endpoint, FrameSettings{});
    EXPECT_EQ(RecordsPerFrame(endpoint).at(0).at(0).payload, Text("abcdef"));
}

TEST(FrameWriterTest, PackageLengthSplitsPasses) {
    FrameEndpoint endpoint;
    Queue queue;
    // Each record takes 2 + 1 + 10 = 13 bytes, so a thousand of them make a frame of 13005 bytes.
    // It is the record limit that closes these frames, not their size: 2500 records leave as 1000,
    // 1000 and 500.
    for (int i = 0; i < 2500; ++i)
        queue.Enqueue(RawModel(NetCmd::OtherCmd, std::vector<std::uint8_t>(10, 7)));
    std::vector<std::size_t> perPass;
    for (int pass = 0; pass < 4; ++pass) {
        const std::size_t before = endpoint.sent.size();
        FrameWriter::SendPass(queue, endpoint, FrameSettings{});
        perPass.push_back(endpoint.sent.size() - before);
    }
    EXPECT_EQ(perPass, (std::vector<std::size_t>{1, 1, 1, 0}));  // the fourth pass finds the queue empty
    const auto frames = RecordsPerFrame(endpoint);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].size(), 1000u);
    EXPECT_EQ(frames[1].size(), 1000u);
    EXPECT_EQ(frames[2].size(), 500u);
}

TEST(FrameWriterTest, BigDataEndsThePass) {
    FrameEndpoint endpoint;
    Queue queue;
    queue.Enqueue(RawModel(NetCmd::OtherCmd, Text("a")));
    // The flagged record still joins the frame that is already open, so "a" and "b" leave
    // together. The pass then stops, although neither the record limit nor the capacity is
    // reached, and "c" waits for the next one.
    queue.Enqueue(RawModel(NetCmd::OtherCmd, Text("b"), true));
    queue.Enqueue(RawModel(NetCmd::OtherCmd, Text("c")));
    FrameWriter::SendPass(queue, endpoint, FrameSettings{});
    ASSERT_EQ(endpoint.sent.size(), 1u);
    EXPECT_EQ(RecordsPerFrame(endpoint)[0].size(), 2u);
    EXPECT_EQ(queue.Count(), 1);
    FrameWriter::SendPass(queue, endpoint, FrameSettings{});
    EXPECT_EQ(RecordsPerFrame(endpoint)[1].at(0).payload, Text("c"));
}

TEST(FrameWriterTest, EmptyCallsLeaveABareFrame) {
    Net::Adapter::MD5EncryptDataHeadAdapter md5(123456789);
    struct Case {
        const char* name;
        Net::Share::IPackageAdapter* adapter;
        bool bare;
        std::size_t sentLength;  // 0: nothing sent
    };
    // A call with an empty name is taken from the queue but writes no record. With no adapter head
    // nothing is left to send, unless the endpoint asks for bare frames and gets the 5-byte frame
    // head alone. The head adapter's 16 bytes are enough to make a frame without records: 5 + 16 =
    // 21.
    const Case cases[] = {
        {"data adapter", nullptr, false, 0},
        {"tcp client", nullptr, true, 5},
        {"md5 head", &md5, false, 21},
    };
    for (const Case& c : cases) {
        FrameEndpoint endpoint;
        endpoint.adapter = c.adapter;
        endpoint.bareFrames = c.bare;
        Queue queue;
        for (int i = 0; i < 3; ++i)
            queue.Enqueue(RPCModel::Call(NetCmd::CallRpc, "", {}));
        FrameWriter::SendPass(queue, endpoint, FrameSettings{});
        EXPECT_EQ(queue.Count(), 0) << c.name;
        if (c.sentLength == 0) {
            EXPECT_TRUE(endpoint.sent.empty()) << c.name;
        } else {
            ASSERT_EQ(endpoint.sent.size(), 1u) << c.name;
            EXPECT_EQ(endpoint.sent[0].size(), c.sentLength) << c.name;
        }
    }
    // The empty calls do not count toward the record limit.
    FrameEndpoint endpoint;
    Queue queue;
    FrameSettings two;
    // With a limit of 2 the pass skips the empty calls, takes "a" and "b", and leaves "c". If the
    // empty calls counted, the frame would close after "a" with a single record.
    two.PackageLength = 2;
    queue.Enqueue(RPCModel::Call(NetCmd::CallRpc, "", {}));
    queue.Enqueue(RawModel(NetCmd::OtherCmd, Text("a")));
    queue.Enqueue(RPCModel::Call(NetCmd::CallRpc, "", {}));
    queue.Enqueue(RawModel(NetCmd::OtherCmd, Text("b")));
    queue.Enqueue(RawModel(NetCmd::OtherCmd, Text("c")));
    FrameWriter::SendPass(queue, endpoint, two);
    EXPECT_EQ(RecordsPerFrame(endpoint).at(0).size(), 2u);
    EXPECT_EQ(queue.Count(), 1);
}

TEST(FrameWriterTest, EarlyFlushAtTheSegmentsCapacity) {
    // With the 65536-byte segment: a first record of 100 bytes ends at 108; the next record of n bytes flushes
    // early when 108 + 5 + n >= 65536.
    struct Case {
        std::int32_t second;
        std::vector<std::size_t> recordsPerFrame;
    };
    // The 5 stands for kind, command and a three-byte length. For 65422 the sum is 108 + 5 + 65422
    // = 65535, so both records share a frame; one byte more reaches 65536 and the first record is
    // flushed alone.
    const Case cases[] = {{65422, {2}}, {65423, {1, 1}}};
    for (const Case& c : cases) {
        FrameEndpoint endpoint;
        Queue queue;
        queue.Enqueue(RawModel(NetCmd::OtherCmd, std::vector<std::uint8_t>(100, 1)));
        queue.Enqueue(RawModel(NetCmd::OtherCmd, std::vector<std::uint8_t>(std::size_t(c.second), 2)));
        // The return value counts the frames sent in this pass, early flushes included, so it must
        // equal the number of expected entries.
        EXPECT_EQ(FrameWriter::SendPass(queue, endpoint, FrameSettings{}, 65536),
                  std::int32_t(c.recordsPerFrame.size()));
        std::vector<std::size_t> got;
        for (const auto& frame : RecordsPerFrame(endpoint))
            got.push_back(frame.size());
        EXPECT_EQ(got, c.recordsPerFrame) << c.second;
        for (const auto& frame : endpoint.sent)
            EXPECT_LE(frame.size(), 65536u);
    }
    // Early flushes go on within one pass, each new frame counting its records from 0.
    FrameEndpoint endpoint;
    Queue queue;
    // Two records end at 5 + 2 * 30005 = 60015. The third would reach 90020, so the frame is
    // flushed before it; the five records leave as 2, 2 and 1.
    for (int i = 0; i < 5; ++i)
        queue.Enqueue(RawModel(NetCmd::OtherCmd, std::vector<std::uint8_t>(30000, 3)));
    EXPECT_EQ(FrameWriter::SendPass(queue, endpoint, FrameSettings{}, 65536), 3);
    EXPECT_EQ(endpoint.sent[0].size(), 5u + 2 * 30005);
}

TEST(FrameWriterTest, RecordTooLargeForTheSegmentGoesAlone) {
    // 65526 bytes still fit an empty frame exactly; 65527 and 65540 do not.
    for (std::int32_t n : {65526, 65527, 65540}) {
        FrameEndpoint endpoint;
        Queue queue;
        queue.Enqueue(RawModel(NetCmd::OtherCmd, Text("before")));
        queue.Enqueue(RawModel(NetCmd::UploadData, std::vector<std::uint8_t>(std::size_t(n), 9)));
        queue.Enqueue(RawModel(NetCmd::OtherCmd, Text("after")));
        FrameWriter::SendPass(queue, endpoint, FrameSettings{}, 65536);
        const auto frames = RecordsPerFrame(endpoint);
        ASSERT_EQ(frames.size(), 3u) << n;  // order kept: before, the big one, after
        EXPECT_EQ(frames[0].at(0).payload, Text("before"));
        EXPECT_EQ(frames[1].at(0).payload.size(), std::size_t(n));
        EXPECT_EQ(frames[2].at(0).payload, Text("after"));
        // The size is the frame head, kind and command, the three length bytes and the payload. It
        // holds for the larger sizes too, whose frames exceed the 65536-byte segment instead of
        // being cut.
        EXPECT_EQ(endpoint.sent[1].size(), std::size_t(5 + 2 + 3 + n));
    }
    // A big-data record alone ends the pass like any other.
    FrameEndpoint endpoint;
    Queue queue;
    // The oversized record takes a path of its own, and the flag has to be honoured there as well:
    // the second record must still be queued after the pass.
    queue.Enqueue(RawModel(NetCmd::UploadData, std::vector<std::uint8_t>(65536 + 4, 1), true));
    queue.Enqueue(RawModel(NetCmd::OtherCmd, Text("next pass")));
    FrameWriter::SendPass(queue, endpoint, FrameSettings{});
    EXPECT_EQ(endpoint.sent.size(), 1u);
    EXPECT_EQ(queue.Count(), 1);
}

TEST(FrameWriterTest, RecordBeyondPackageSizeIsDropped) {
    Net::Adapter::MD5EncryptDataHeadAdapter md5(123456789);
    FrameSettings settings;
    // The limit applies to the frame's body, that is the adapter head plus the records. The 5-byte
    // frame head comes on top, which is why the largest frame here measures 5 + 70000.
    settings.PackageSize = 70000;
    // Body = 16 (adapter head) + 2 + 3 + n: n = 69979 makes exactly PackageSize, n = 69980 one more.
    for (auto [n, fits] : {std::pair{69979, true}, std::pair{69980, false}}) {
        FrameEndpoint endpoint;
        endpoint.adapter = &md5;
        Queue queue;
        queue.Enqueue(RawModel(NetCmd::OtherCmd, std::vector<std::uint8_t>(std::size_t(n), 5)));
        queue.Enqueue(RawModel(NetCmd::OtherCmd, Text("still sent")));
        Net::Testing::LogCapture log;
        FrameWriter::SendPass(queue, endpoint, settings);
        const auto frames = RecordsPerFrame(endpoint);
        if (fits) {
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_EQ(endpoint.sent[0].size(), 5u + 70000);
            EXPECT_TRUE(log.Errors().empty());
        } else {
            // The oversized record is removed from the queue with one logged error and the pass
            // goes on, so the small record behind it still leaves. Keeping it queued would block
            // the records behind it in later passes.
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].at(0).payload, Text("still sent"));
            EXPECT_EQ(log.Errors(), std::vector<std::string>{"[10001]数据太大，请分块发送!"});
        }
    }
}

TEST(FrameWriterTest, AdapterPacksEveryFrame) {
    Net::Adapter::MD5EncryptDataBodyAdapter md5(123456789);
    FrameEndpoint endpoint;
    endpoint.adapter = &md5;
    Queue queue;
    // The body is the 16-byte digest plus the 4-byte record, so the length field reads 0x14. The
    // check byte 0x0A belongs to that length.
    queue.Enqueue(RawModel(NetCmd::OtherCmd, {0x00}));
    FrameWriter::SendPass(queue, endpoint, FrameSettings{});
    // The head is the digest of the records as they were laid down; the records are ciphered behind it.
    EXPECT_EQ(endpoint.sent.at(0),
              (std::vector<std::uint8_t>{0x14, 0x00, 0x00, 0x00, 0x0A, 0x10, 0x05, 0x8C, 0x50, 0xF9, 0x40, 0xFA, 0x5F,
                                         0x08, 0xBE, 0xA5, 0xDB, 0x4B, 0xBA, 0x73, 0x23, 0xCB, 0x39, 0x9F, 0x66}));
}

TEST(FrameWriterTest, AHookThatThrowsEndsThePass) {
    struct Throwing : FrameEndpoint {
        // Only the "Foo" call reaches this hook; raw models are written without it. That lets the
        // second pass succeed on the same endpoint.
        Bytes SerializeRpc(const RPCModel&) override { throw Net::InvalidOperationException("serializer failed"); }
    } endpoint;
    Queue queue;
    queue.Enqueue(RawModel(NetCmd::OtherCmd, Text("a")));
    queue.Enqueue(RPCModel::Call(NetCmd::CallRpc, "Foo", {}));
    queue.Enqueue(RawModel(NetCmd::OtherCmd, Text("b")));
    EXPECT_THROW(FrameWriter::SendPass(queue, endpoint, FrameSettings{}), Net::InvalidOperationException);
    // "a" was already taken from the queue and laid into the open frame when "Foo" threw. That
    // frame is never sent, so both are lost and just "b" remains queued.
    EXPECT_TRUE(endpoint.sent.empty());
    EXPECT_EQ(queue.Count(), 1);  // the segment went back (ASan would report it otherwise); later passes go on
    FrameWriter::SendPass(queue, endpoint, FrameSettings{});
    EXPECT_EQ(endpoint.sent.size(), 1u);
}

}  // namespace
