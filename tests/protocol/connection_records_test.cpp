// The connection records: documented byte layouts, round trips, refusal of cut or bad payloads, the reconnect token
// and the file-name rule.
#include "protocol/connection_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "containers/exception.h"
#include "frame_test_endpoint.h"
#include "protocol/frame_reader.h"
#include "protocol/md5_data_adapters.h"
#include "serialization/model/net_cmd.h"

namespace {

using namespace Net::Protocol;
using Net::System::Bytes;
using Bytes8 = std::vector<std::uint8_t>;

Bytes8 Of(const Bytes& b) {
    return {b.begin(), b.end()};
}

TEST(ConnectionRecordsTest, DocumentedLayouts) {
    struct Case {
        const char* name;
        Bytes8 bytes;
        Bytes8 expected;
    };
    ReconnectToken token{};
    for (std::size_t i = 0; i < token.size(); ++i)
        token[i] = std::uint8_t(0xA0 + i);
    Bytes8 helloWithToken = {0x90, 0x4E};
    helloWithToken.insert(helloWithToken.end(), token.begin(), token.end());
    const Case cases[] = {
        {"hello of a first connect", WriteHello(0), {0x00}},
        {"hello of user 10000", WriteHello(10000), {0x90, 0x4E}},
        {"a first connect sends no token", WriteHello(0, token), {0x00}},
        {"hello of a reconnection", WriteHello(10000, token), helloWithToken},
        {"Identify reply", Of(WriteIdentifyReply(10000, "", "", 1)), {0x90, 0x4E, 0x00, 0x00, 0x01}},
        {"Identify request", Of(WriteIdentifyRequest(10000)), {0x90, 0x4E}},
        {"QueueUp 3 of 3", Of(WriteQueueUp(3, 3)), {0x03, 0x03}},
        {"empty notice", Of(EmptyPayload()), {}},
        {"Ping at 1000", Of(WritePing(1000)), {0xE8, 0x03, 0x00, 0x00}},
        {"P2P request", Of(WriteP2PRequest(10001)), {0x11, 0x27, 0x00, 0x00}},
        {"P2P reply 192.168.1.2:9543",
         Of(WriteP2PReply(AddressToInt64({192, 168, 1, 2}), 9543)),
         {0xC0, 0xD1, 0x86, 0x10, 0xC7, 0x4A}},
        {"LAN probe", LanProbeFrame(nullptr), {0x03, 0x00, 0x00, 0x00, 0x54, 0x4A, 0x14, 0x00}},
        {"LAN reply", WriteLanReply("192.168.1.2"), {0x31, 0,    0x39, 0,    0x32, 0,    0x2E, 0,    0x31, 0,    0x36,
                                                     0,    0x38, 0,    0x2E, 0,    0x31, 0,    0x2E, 0,    0x32, 0}},
        {"UploadData chunk",
         Of(WriteUploadData(30, 0, 5, 100, "a.txt", Bytes8{1, 2, 3})),
         {0x1E, 0x00, 0x05, 0x64, 0x05, 'a', '.', 't', 'x', 't', 0x03, 0x01, 0x02, 0x03}},
        {"Download", Of(WriteDownload(30, 5)), {0x1E, 0x05}},
        {"reconnect token", Of(WriteReconnectToken(token)), Bytes8(token.begin(), token.end())},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, c.expected) << c.name;
}

TEST(ConnectionRecordsTest, ReadersTakeWhatTheWritersWrite) {
    EXPECT_EQ(ReadHello(Bytes8{0x00}).preUserId, 0);
    const Hello bare = ReadHello(Bytes8{0x90, 0x4E, 1, 2, 3});  // fewer than 16 bytes after the id: no token
    EXPECT_EQ(bare.preUserId, 10000);
    EXPECT_FALSE(bare.token);
    const ReconnectToken token = NewReconnectToken();
    Bytes8 hello = WriteHello(10000, token);
    hello.push_back(0x77);  // bytes after the token are ignored
    const Hello withToken = ReadHello(hello);
    ASSERT_TRUE(withToken.token);
    EXPECT_TRUE(TokenEquals(*withToken.token, token));

    const IdentifyReply full = ReadIdentifyReply(Of(WriteIdentifyReply(10000, "玩家", "SerializeAdapter3", 2)));
    EXPECT_EQ(full.userId, 10000);
    EXPECT_EQ(full.playerId, "玩家");
    EXPECT_EQ(full.serializer, "SerializeAdapter3");
    EXPECT_EQ(full.version, 2);
    // Without the last two fields.
    const IdentifyReply shortReply = ReadIdentifyReply(Bytes8{0x90, 0x4E, 0x00});
    EXPECT_EQ(shortReply.userId, 10000);
    EXPECT_FALSE(shortReply.serializer);
    EXPECT_FALSE(shortReply.version);
    EXPECT_EQ(ReadIdentifyRequest(Of(WriteIdentifyRequest(-1))), -1);

    const QueueUp q = ReadQueueUp(Bytes8{0x03, 0x03});
    EXPECT_EQ(q.totalCount, 3);
    EXPECT_EQ(q.count, 3);

    const P2PReply p2p = ReadP2PReply(Of(WriteP2PReply(AddressToInt64({192, 168, 1, 2}), 9543)));
    EXPECT_EQ(Int64ToAddress(p2p.address), (std::array<std::uint8_t, 4>{192, 168, 1, 2}));
    EXPECT_EQ(p2p.port, 9543);
    EXPECT_EQ(ReadP2PRequest(Of(WriteP2PRequest(-7))), -7);
    EXPECT_EQ(ReadLanReply(WriteLanReply("10.0.0.1")), "10.0.0.1");

    const Bytes8 upload = Of(WriteUploadData(12, 1, -3, 70000, "", Bytes8{9, 8}));
    const UploadChunk chunk = ReadUploadData(upload);
    EXPECT_EQ(chunk.cmd, 12);
    EXPECT_EQ(chunk.kind, TransferKindData);
    EXPECT_EQ(chunk.id, -3);
    EXPECT_EQ(chunk.total, 70000);
    EXPECT_EQ(chunk.name, "");
    EXPECT_EQ(Bytes8(chunk.chunk.begin(), chunk.chunk.end()), (Bytes8{9, 8}));
    // The largest total, written as the server's varint long, reads back as the client's varint int.
    EXPECT_EQ(ReadUploadData(Of(WriteUploadData(30, 0, 1, std::int64_t(2147483647), "f", {}))).total, 2147483647);
    const DownloadRequest d = ReadDownload(Of(WriteDownload(30, 123456)));
    EXPECT_EQ(d.cmd, 30);
    EXPECT_EQ(d.id, 123456);
}

TEST(ConnectionRecordsTest, PingRoundTripIsAnUnsignedDifference) {
    const Bytes ping = WritePing(1000);
    const Bytes callback = PingCallbackPayload(ping);
    EXPECT_EQ(Of(callback), Of(ping));
    EXPECT_NE(callback, ping);  // a copy
    EXPECT_EQ(PingRoundTrip(1030, Of(callback)), 30u);
    // Across the wrap of the tick count.
    EXPECT_EQ(PingRoundTrip(0x10, Of(WritePing(0xFFFFFFF0))), 0x20u);
}

TEST(ConnectionRecordsTest, CutPayloadsAreRefused) {
    struct Case {
        const char* name;
        Bytes8 payload;
        std::function<void(std::span<const std::uint8_t>)> read;
        std::vector<std::size_t> validPrefixes;  // prefix lengths that decode
    };
    const auto drop = [](auto f) { return [f](std::span<const std::uint8_t> p) { (void)f(p); }; };
    const std::vector<Case> cases = {
        {"hello", WriteHello(10000), drop(ReadHello), {}},
        {"Identify reply", Of(WriteIdentifyReply(10000, "ab", "cd", 1)), drop(ReadIdentifyReply), {5}},
        {"Identify request", Of(WriteIdentifyRequest(10000)), drop(ReadIdentifyRequest), {}},
        {"QueueUp", Of(WriteQueueUp(300, 2)), drop(ReadQueueUp), {}},
        {"Ping", Of(WritePing(5)), drop(ReadPing), {}},
        {"PingCallback", Of(WritePing(5)), drop(PingCallbackPayload), {}},
        {"P2P request", Of(WriteP2PRequest(10000)), drop(ReadP2PRequest), {}},
        {"P2P reply", Of(WriteP2PReply(33663168, 9543)), drop(ReadP2PReply), {}},
        {"UploadData", Of(WriteUploadData(30, 0, 300, 100, "name", Bytes8{1, 2, 3})), drop(ReadUploadData), {}},
        {"Download", Of(WriteDownload(30, 300)), drop(ReadDownload), {}},
        {"reconnect token", Of(WriteReconnectToken(NewReconnectToken())), drop(ReadReconnectToken), {}},
    };
    for (const Case& c : cases) {
        EXPECT_NO_THROW(c.read(c.payload)) << c.name;
        for (std::size_t n = 0; n < c.payload.size(); ++n) {
            const std::span<const std::uint8_t> prefix(c.payload.data(), n);
            const bool valid = std::find(c.validPrefixes.begin(), c.validPrefixes.end(), n) != c.validPrefixes.end();
            if (valid)
                EXPECT_NO_THROW(c.read(prefix)) << c.name << " " << n;
            else
                EXPECT_THROW(c.read(prefix), Net::Exception) << c.name << " " << n;
        }
    }
}

TEST(ConnectionRecordsTest, BadValuesAreRefused) {
    struct Case {
        const char* name;
        Bytes8 payload;
        std::function<void(std::span<const std::uint8_t>)> read;
    };
    const auto upload = [](std::span<const std::uint8_t> p) { (void)ReadUploadData(p); };
    const std::vector<Case> cases = {
        {"transfer kind 2", Of(WriteUploadData(30, 2, 1, 10, "", Bytes8{1})), upload},
        {"negative total", {0x1E, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00}, upload},
        {"chunk past the total", Of(WriteUploadData(30, 0, 1, 2, "", Bytes8{1, 2, 3})), upload},
        // A count larger than what is left is refused before anything is allocated.
        {"name count past the payload", {0x1E, 0x00, 0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}, upload},
        {"negative chunk count", {0x1E, 0x00, 0x01, 0x0A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, upload},
        {"malformed varint",
         {0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
         [](std::span<const std::uint8_t> p) { (void)ReadIdentifyRequest(p); }},
        {"odd LAN reply", {0x31, 0x00, 0x39}, [](std::span<const std::uint8_t> p) { (void)ReadLanReply(p); }},
        {"long token", Bytes8(17, 1), [](std::span<const std::uint8_t> p) { (void)ReadReconnectToken(p); }},
    };
    for (const Case& c : cases)
        EXPECT_THROW(c.read(c.payload), Net::Exception) << c.name;
}

TEST(ConnectionRecordsTest, TransferProgressFollowsTheBytesReceived) {
    // Two and a half chunk lengths, sent by a client with no other transfer open.
    const std::int32_t size = ClientChunkSize(0);
    EXPECT_EQ(size, 50000);
    EXPECT_EQ(ClientChunkSize(1), 25000);
    const std::int32_t total = size * 5 / 2;
    TransferProgress progress{77, total, 0};
    Bytes8 data(std::size_t(size), 1);
    for (std::int32_t length : {size, size, size / 2}) {
        const Bytes8 payload = Of(WriteUploadData(30, 0, 77, total, "f", std::span(data.data(), std::size_t(length))));
        progress.Accept(ReadUploadData(payload));
    }
    EXPECT_TRUE(progress.Complete());
    const Bytes8 extra = Of(WriteUploadData(30, 0, 77, total, "f", Bytes8{1}));
    EXPECT_THROW(progress.Accept(ReadUploadData(extra)), Net::ArgumentException);
    TransferProgress other{78, total, 0};
    EXPECT_THROW(other.Accept(ReadUploadData(extra)), Net::ArgumentException);
    TransferProgress otherTotal{77, total + 1, 0};
    EXPECT_THROW(otherTotal.Accept(ReadUploadData(extra)), Net::ArgumentException);
}

TEST(ConnectionRecordsTest, SafeFileName) {
    struct Case {
        std::string name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"report.txt", "report.txt"},
        {"../../x", "x"},
        {"a/b", "b"},
        {"a\\b", "b"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\me\\文件.bin", "文件.bin"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"dir/..", std::nullopt},
        {"dir/", std::nullopt},
        {std::string("x\0y", 3), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeFileName(c.name), c.expected) << c.name;
}

TEST(ConnectionRecordsTest, ReconnectTokensAreRandomAndComparedWhole) {
    const ReconnectToken a = NewReconnectToken(), b = NewReconnectToken();
    EXPECT_FALSE(TokenEquals(a, b));
    EXPECT_TRUE(TokenEquals(a, ReadReconnectToken(Of(WriteReconnectToken(a)))));
    ReconnectToken c = a;
    c[15] ^= 1;
    EXPECT_FALSE(TokenEquals(a, c));
    EXPECT_EQ(ReconnectTokenCmd, 16);  // the one command NetCmd leaves unassigned
}

TEST(ConnectionRecordsTest, LanProbeWithAnAdapterReadsBack) {
    Net::Adapter::MD5EncryptDataHeadAdapter md5(123456789);
    const Bytes8 probe = LanProbeFrame(&md5);
    EXPECT_EQ(probe.size(), 5u + 16 + 3);
    Net::Testing::FrameEndpoint endpoint;
    endpoint.adapter = &md5;
    Bytes bytes = Bytes::CopyOf(probe);
    auto segment = Net::System::Segment::Create(bytes, false);
    FrameReader::ReadDatagram(*segment, endpoint, FrameSettings{});
    ASSERT_EQ(endpoint.received.size(), 1u);
    EXPECT_EQ(endpoint.received[0].cmd, Net::Share::NetCmd::Broadcast);
    EXPECT_FALSE(endpoint.received[0].kernel);
    EXPECT_TRUE(endpoint.received[0].payload.empty());
}

}  // namespace
