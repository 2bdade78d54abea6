// The connection records: documented byte layouts, round trips, refusal of cut or bad payloads, the reconnect token
// and the file-name rule.
#include "protocol/connection_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "buffers/segment.h"
#include "containers/exception.h"
#include "frame_test_endpoint.h"
#include "protocol/crc_helper.h"
#include "protocol/encrypt_data_body_adapter.h"
#include "protocol/frame_reader.h"
#include "protocol/md5_data_adapters.h"
#include "protocol/tcp_stream_reader.h"
#include "runtime/text/text_encoding.h"
#include "serialization/model/net_cmd.h"

namespace {

using namespace Net::Protocol;
using Net::System::Bytes;
using Bytes8 = std::vector<std::uint8_t>;

// Copies the contents into a plain vector, so EXPECT_EQ compares bytes. Two Bytes compare by the
// array they refer to, as the ping test below shows with a copy that is unequal to its source.
Bytes8 Of(const Bytes& b) {
    return {b.begin(), b.end()};
}

// The check byte of the token frame's length, 13 00 00 00.
const std::uint8_t TokenFrameCheck = Net::Helper::CRCHelper::CRC8(Bytes8{0x13, 0x00, 0x00, 0x00}.data(), 0, 4);

// Each writer's output is compared with literal bytes, so a mistake made the same way in a writer
// and its reader still fails here. The varints put seven bits in a byte, lowest first, with the
// high bit meaning more follow: 10000 is 0x2710, its low seven bits 0x10 become 0x90, and the
// remaining 78 is 0x4E.
TEST(ConnectionRecordsTest, DocumentedLayouts) {
    struct Case {
        const char* name;
        Bytes8 bytes;
        Bytes8 expected;
    };
    // The token is fixed and counts up from A0 to AF, so a lost, repeated or swapped byte shows in
    // the comparison.
    ReconnectToken token{};
    for (std::size_t i = 0; i < token.size(); ++i)
        token[i] = std::uint8_t(0xA0 + i);
    // The varint, then the token frame: body length 19, its check byte, one raw record 16 of 16 bytes.
    Bytes8 helloWithToken = {0x90, 0x4E, 0x13, 0x00, 0x00, 0x00, TokenFrameCheck, 0x4A, 0x10, 0x10};
    // The body is 3 record bytes plus 16 token bytes, which is the 19 (0x13) in the length field.
    // With the 5-byte head and the 2-byte id the hello comes to 26 bytes.
    helloWithToken.insert(helloWithToken.end(), token.begin(), token.end());
    // Ping and the P2P request use fixed four-byte little-endian integers, so 10001 is 11 27 00
    // 00, while most other numbers here are varints. In the P2P reply the first octet is the
    // lowest byte: 192 + 168*256 + 1*65536 + 2*16777216 = 33663168, which goes out as C0 D1 86 10.
    // The port 9543 follows as C7 4A.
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
    // The name is printed on failure, because the table gives the failing row no other label.
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, c.expected) << c.name;
}

TEST(ConnectionRecordsTest, ReadersTakeWhatTheWritersWrite) {
    // A previous user id of 0 marks a first connect, and that single byte is the whole hello.
    EXPECT_EQ(ReadHello(Bytes8{0x00}, nullptr).preUserId, 0);
    const ReconnectToken token = NewReconnectToken();
    const Hello withToken = ReadHello(WriteHello(10000, token), nullptr);
    EXPECT_EQ(withToken.preUserId, 10000);
    // ASSERT, not EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(withToken.token);
    EXPECT_TRUE(TokenEquals(*withToken.token, token));

    // The player id is not ASCII, so a writer that counted characters instead of UTF-8 bytes would
    // break the fields after it.
    const IdentifyReply full = ReadIdentifyReply(Of(WriteIdentifyReply(10000, "玩家", "SerializeAdapter3", 2)));
    EXPECT_EQ(full.userId, 10000);
    EXPECT_EQ(full.playerId, "玩家");
    EXPECT_EQ(full.serializer, "SerializeAdapter3");
    EXPECT_EQ(full.version, 2);
    // Without the last two fields.
    const IdentifyReply shortReply = ReadIdentifyReply(Bytes8{0x90, 0x4E, 0x00});
    EXPECT_EQ(shortReply.userId, 10000);
    // The two trailing fields are optional: when they are absent the reader leaves them empty
    // instead of filling in defaults or throwing.
    EXPECT_FALSE(shortReply.serializer);
    EXPECT_FALSE(shortReply.version);
    // A negative id has to survive the varint, which carries its 32-bit two's complement pattern.
    EXPECT_EQ(ReadIdentifyRequest(Of(WriteIdentifyRequest(-1))), -1);

    const QueueUp q = ReadQueueUp(Bytes8{0x03, 0x03});
    EXPECT_EQ(q.totalCount, 3);
    EXPECT_EQ(q.count, 3);

    const P2PReply p2p = ReadP2PReply(Of(WriteP2PReply(AddressToInt64({192, 168, 1, 2}), 9543)));
    // The expected octets are in reading order, which checks that Int64ToAddress undoes the byte
    // order used by AddressToInt64.
    EXPECT_EQ(Int64ToAddress(p2p.address), (std::array<std::uint8_t, 4>{192, 168, 1, 2}));
    EXPECT_EQ(p2p.port, 9543);
    EXPECT_EQ(ReadP2PRequest(Of(WriteP2PRequest(-7))), -7);
    EXPECT_EQ(ReadLanReply(WriteLanReply("10.0.0.1")), "10.0.0.1");

    // This chunk takes the less usual values together: the second transfer kind, a negative id, a
    // total of 70000 that needs three varint bytes, and an empty name.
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

// Ticks are 32-bit and wrap, so the round trip is taken modulo 2^32. For a ping sent at 0xFFFFFFF0
// and answered at 0x10 the difference is 0x20, where a signed or widened subtraction would give a
// large or negative time.
TEST(ConnectionRecordsTest, PingRoundTripIsAnUnsignedDifference) {
    const Bytes ping = WritePing(1000);
    // The callback carries the sender's own tick back unchanged, so the sender can compute the
    // round trip without remembering when it sent the ping.
    const Bytes callback = PingCallbackPayload(ping);
    EXPECT_EQ(Of(callback), Of(ping));
    EXPECT_NE(callback, ping);  // a copy
    EXPECT_EQ(PingRoundTrip(1030, Of(callback)), 30u);
    // Across the wrap of the tick count.
    EXPECT_EQ(PingRoundTrip(0x10, Of(WritePing(0xFFFFFFF0))), 0x20u);
}

// Every proper prefix of a good payload, the empty one included, must throw Net::Exception unless
// the table lists its length as decodable. This is what catches a reader that fills a missing
// field with zero.
TEST(ConnectionRecordsTest, CutPayloadsAreRefused) {
    struct Case {
        const char* name;
        Bytes8 payload;
        std::function<void(std::span<const std::uint8_t>)> read;
        std::vector<std::size_t> validPrefixes;  // prefix lengths that decode
    };
    // The readers return different types, so this wraps each one in a common signature and
    // discards the result.
    const auto drop = [](auto f) { return [f](std::span<const std::uint8_t> p) { (void)f(p); }; };
    // The hello needs its own lambda to pass final as true; without it, half an id is reported as
    // incomplete instead of thrown. The Identify reply is 2 + 3 + 3 + 1 bytes, so prefix 5 ends
    // right after the player id and decodes. Prefix 8 has the serializer but no version and is
    // refused: the two optional fields come together or not at all. Values such as 300 take two
    // varint bytes, so a cut can fall inside a number.
    const std::vector<Case> cases = {
        {"hello", WriteHello(10000), [](std::span<const std::uint8_t> p) { (void)ReadHello(p, nullptr, true); }, {}},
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
        // The whole payload must decode first; otherwise a reader that always throws would pass
        // the loop below.
        EXPECT_NO_THROW(c.read(c.payload)) << c.name;
        // The loop stops before the full size, since that length has just been read.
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

// These payloads are long enough or well framed, yet hold a value the reader must reject. They
// complement the cut payloads above, where the bytes simply run out.
TEST(ConnectionRecordsTest, BadValuesAreRefused) {
    struct Case {
        const char* name;
        Bytes8 payload;
        std::function<void(std::span<const std::uint8_t>)> read;
    };
    const auto upload = [](std::span<const std::uint8_t> p) { (void)ReadUploadData(p); };
    // FF FF FF FF 0F is a varint with all 32 bits set, so it reads as -1, and FF FF FF FF 07 is
    // 2147483647. A 32-bit varint has at most five bytes, so five continuation bytes in a row are
    // malformed. In the LAN rows the text is UTF-16 little-endian: 3D D8 is the high surrogate
    // D83D and 00 DE the low surrogate DE00, neither valid without its partner.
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
        {"LAN reply ending in a high surrogate",
         {0x31, 0x00, 0x3D, 0xD8},
         [](std::span<const std::uint8_t> p) { (void)ReadLanReply(p); }},
        {"LAN reply with a high surrogate before a digit",
         {0x3D, 0xD8, 0x31, 0x00},
         [](std::span<const std::uint8_t> p) { (void)ReadLanReply(p); }},
        {"LAN reply with a lone low surrogate",
         {0x31, 0x00, 0x00, 0xDE},
         [](std::span<const std::uint8_t> p) { (void)ReadLanReply(p); }},
        {"long token", Bytes8(17, 1), [](std::span<const std::uint8_t> p) { (void)ReadReconnectToken(p); }},
    };
    for (const Case& c : cases)
        EXPECT_THROW(c.read(c.payload), Net::Exception) << c.name;
}

// Progress is counted in bytes received, not in chunks, so a short last chunk completes the
// transfer.
TEST(ConnectionRecordsTest, TransferProgressFollowsTheBytesReceived) {
    // Two and a half chunk lengths, sent by a client with no other transfer open.
    const std::int32_t size = ClientChunkSize(0);
    EXPECT_EQ(size, 50000);
    // With one transfer already open the chunk length is halved, from 50000 to 25000.
    EXPECT_EQ(ClientChunkSize(1), 25000);
    const std::int32_t total = size * 5 / 2;
    // Id 77, the expected total of 125000, and nothing received yet.
    TransferProgress progress{77, total, 0};
    Bytes8 data(std::size_t(size), 1);
    // 50000 + 50000 + 25000 adds up to 125000, exactly the total.
    for (std::int32_t length : {size, size, size / 2}) {
        const Bytes8 payload = Of(WriteUploadData(30, 0, 77, total, "f", std::span(data.data(), std::size_t(length))));
        progress.Accept(ReadUploadData(payload));
    }
    EXPECT_TRUE(progress.Complete());
    // One byte is a valid chunk for a total of 125000, so ReadUploadData accepts it. The refusal
    // comes from Accept, which would otherwise reach 125001.
    const Bytes8 extra = Of(WriteUploadData(30, 0, 77, total, "f", Bytes8{1}));
    EXPECT_THROW(progress.Accept(ReadUploadData(extra)), Net::ArgumentException);
    // A chunk carrying id 77 must not be counted towards transfer 78, even though the totals
    // agree.
    TransferProgress other{78, total, 0};
    EXPECT_THROW(other.Accept(ReadUploadData(extra)), Net::ArgumentException);
    // The id matches, but the chunk states 125000 where this transfer expects 125001, so a total
    // that changes midway is refused.
    TransferProgress otherTotal{77, total + 1, 0};
    EXPECT_THROW(otherTotal.Accept(ReadUploadData(extra)), Net::ArgumentException);
}

// The result is the last part of the path, with both slash and backslash as separators on any
// platform. A name that leaves nothing usable gives nullopt, so the caller has to handle the
// refusal.
TEST(ConnectionRecordsTest, SafeFileName) {
    struct Case {
        std::string name;
        std::optional<std::string> expected;
    };
    // "dir/.." is refused although its directory part is fine, because the rule applies to the
    // last part after splitting. The row with a NUL passes its length of 3 explicitly; built from
    // the bare literal, the string would end at "x" and be accepted.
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
    // One bit of the last byte is flipped, so a comparison that stopped before the sixteenth byte
    // would wrongly report the tokens as equal.
    c[15] ^= 1;
    EXPECT_FALSE(TokenEquals(a, c));
    EXPECT_EQ(ReconnectTokenCmd, 16);  // the one command NetCmd leaves unassigned
}

// The probe goes out as a single datagram, and with a package adapter it must still be a frame
// that the ordinary datagram reader accepts.
TEST(ConnectionRecordsTest, LanProbeWithAnAdapterReadsBack) {
    Net::Adapter::MD5EncryptDataHeadAdapter md5(123456789);
    const Bytes8 probe = LanProbeFrame(&md5);
    // The 5-byte head, the 16-byte MD5 digest and the 3-byte record with an empty payload make 24
    // bytes.
    EXPECT_EQ(probe.size(), 5u + 16 + 3);
    Net::Testing::FrameEndpoint endpoint;
    endpoint.adapter = &md5;
    Bytes bytes = Bytes::CopyOf(probe);
    auto segment = Net::System::Segment::Create(bytes, false);
    FrameReader::ReadDatagram(*segment, endpoint, FrameSettings{});
    // ASSERT guards the indexing below, which would run past the end if no record had arrived.
    ASSERT_EQ(endpoint.received.size(), 1u);
    EXPECT_EQ(endpoint.received[0].cmd, Net::Share::NetCmd::Broadcast);
    EXPECT_FALSE(endpoint.received[0].kernel);
    EXPECT_TRUE(endpoint.received[0].payload.empty());
}

// A frame of raw records, written by the frame writer's packer.
Bytes8 FrameOf(std::initializer_list<std::pair<std::uint8_t, Bytes8>> records, std::uint8_t lead = 0x4A) {
    Bytes buffer = Bytes::Allocate(1024);
    auto segment = Net::System::Segment::Create(buffer, false);
    // Count and Position start after the 5-byte head, four length bytes and the check byte.
    // PackFrame fills the head once the size of the body is known.
    segment->Count = 5;
    segment->Position = 5;
    for (const auto& [cmd, payload] : records) {
        // 0x4A leads a raw record; a caller passes another lead, such as 0x44 for a call record,
        // to build a frame that must not be taken for the token frame.
        segment->WriteByte(lead);
        segment->WriteByte(cmd);
        // The length goes out as a single byte, which is enough for the payloads used here, at
        // most 17 bytes.
        segment->WriteByte(std::uint8_t(payload.size()));
        for (std::uint8_t b : payload)
            segment->WriteByte(b);
    }
    FrameWriter::PackFrame(*segment, nullptr, 5);
    // Only the first Count bytes belong to the frame; the rest of the 1024-byte buffer is left
    // out.
    return {buffer.begin(), buffer.begin() + segment->Count};
}

// Joins pieces into one stream, the way separate writes may reach a TCP receiver together.
Bytes8 Concat(std::initializer_list<Bytes8> parts) {
    Bytes8 out;
    for (const Bytes8& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The token frame is optional, so after the id the reader must decide whether the next bytes are
// that frame, an ordinary frame, or too few to tell. Taking one byte too many or too few would put
// every later frame out of step.
TEST(ConnectionRecordsTest, HelloTakesTheTokenFrameAndLeavesEveryOtherByte) {
    ReconnectToken token{};
    for (std::size_t i = 0; i < token.size(); ++i)
        token[i] = std::uint8_t(i * 17);
    const Bytes8 tokenBytes(token.begin(), token.end());
    const Bytes8 id = {0x90, 0x4E};  // 10000
    // 24 bytes: a 5-byte head, 3 record bytes and the 16 token bytes.
    const Bytes8 tokenFrame = ReconnectTokenFrame(token, nullptr);
    const Bytes8 ping = FrameOf({{24, {1, 2, 3, 4}}});
    Bytes8 badCheck = tokenFrame;
    // Index 4 is the check byte right after the four length bytes; inverting it guarantees a
    // mismatch.
    badCheck[4] ^= 0xFF;
    // final says that the caller will wait no longer. complete says that the hello is decided, and
    // consumed is how many bytes belong to it, so the remainder can go to the frame reader.
    struct Case {
        const char* name;
        Bytes8 bytes;
        bool final;
        bool complete;
        bool token;
        std::size_t consumed;
    };
    // With 2 + 9 bytes the token frame could still arrive, so the hello stays incomplete. With
    // final set it completes without a token, and consumed stays 2 so the nine bytes are not lost.
    // Bytes that already differ from a token frame, such as a ping or a bad check byte, settle the
    // matter without waiting. The record must be raw, have command 16, hold exactly 16 bytes and
    // stand alone in its frame; the near misses each break one of these conditions.
    const Case cases[] = {
        {"first connect", {0x00}, false, true, false, 1},
        {"half the id", {0x90}, false, false, false, 0},
        {"first connect, a token frame after it is a frame", Concat({{0x00}, tokenFrame}), false, true, false, 1},
        {"the id alone, more may come", id, false, false, false, 2},
        {"the id alone, the wait is over", id, true, true, false, 2},
        {"the token frame", Concat({id, tokenFrame}), false, true, true, 2 + tokenFrame.size()},
        {"the token frame, then a frame", Concat({id, tokenFrame, ping}), false, true, true, 2 + tokenFrame.size()},
        {"half a token frame", Concat({id, Bytes8(tokenFrame.begin(), tokenFrame.begin() + 9)}), false, false, false,
         2},
        {"half a token frame, the wait is over", Concat({id, Bytes8(tokenFrame.begin(), tokenFrame.begin() + 9)}), true,
         true, false, 2},
        {"three bytes of a head", Concat({id, Bytes8(tokenFrame.begin(), tokenFrame.begin() + 3)}), false, false, false,
         2},
        {"an ordinary frame first", Concat({id, ping, tokenFrame}), false, true, false, 2},
        {"a 15-byte record 16", Concat({id, FrameOf({{16, Bytes8(15, 7)}})}), false, true, false, 2},
        {"a 17-byte record 16", Concat({id, FrameOf({{16, Bytes8(17, 7)}})}), false, true, false, 2},
        {"a call record 16", Concat({id, FrameOf({{16, tokenBytes}}, 0x44)}), false, true, false, 2},
        {"a raw record 17", Concat({id, FrameOf({{17, tokenBytes}})}), false, true, false, 2},
        {"a token record followed by another", Concat({id, FrameOf({{16, tokenBytes}, {24, {}}})}), false, true, false,
         2},
        {"a bad check byte", Concat({id, badCheck}), false, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Hello hello = ReadHello(c.bytes, nullptr, c.final);
        EXPECT_EQ(hello.complete, c.complete);
        // The id is known as soon as it has been consumed, even while the hello is incomplete. It
        // is 0 for a first connect and also for half an id, where nothing was consumed.
        EXPECT_EQ(hello.preUserId, c.bytes[0] == 0 || c.consumed == 0 ? 0 : 10000);
        EXPECT_EQ(hello.token.has_value(), c.token);
        if (hello.token) {
            EXPECT_TRUE(TokenEquals(*hello.token, token));
        }
        EXPECT_EQ(hello.consumed, c.consumed);
    }
}

TEST(ConnectionRecordsTest, BytesAfterTheHelloArriveAsFrames) {
    // What the server parses after the hello: no byte lost, the token never dispatched.
    const ReconnectToken token = NewReconnectToken();
    const Bytes8 ping = FrameOf({{24, {9, 8, 7, 6}}});
    for (const bool withToken : {true, false}) {
        SCOPED_TRACE(withToken ? "with a token" : "without a token");
        // Everything arrives in one block: the hello, a ping frame, then a frame with two records,
        // the second a record 16 of 16 bytes.
        const Bytes8 input = Concat({withToken ? WriteHello(10000, token) : WriteHello(10000), ping,
                                     FrameOf({{12, {0}}, {16, Bytes8(16, 1)}})});
        const Hello hello = ReadHello(input, nullptr);
        ASSERT_TRUE(hello.complete);
        EXPECT_EQ(hello.token.has_value(), withToken);
        Net::Testing::FrameEndpoint endpoint;
        TcpStreamReader reader;
        // Parsing resumes at byte 26 with a token and at byte 2 without one, and must give the
        // same three records either way.
        reader.Feed(std::span(input).subspan(hello.consumed), endpoint, FrameSettings{});
        ASSERT_EQ(endpoint.received.size(), 3u);
        EXPECT_EQ(endpoint.received[0].cmd, 24);
        EXPECT_EQ(endpoint.received[0].payload, (Bytes8{9, 8, 7, 6}));
        EXPECT_EQ(endpoint.received[1].cmd, 12);
        EXPECT_EQ(endpoint.received[2].cmd, 16);  // a later record 16 is an ordinary record
        // No bytes are left waiting, so the stream ended exactly on a frame boundary.
        EXPECT_EQ(reader.HeldCount(), 0);
    }
}

// The token frame is packed with the connection's adapter like other frames, so both sides must
// use the same adapter and password when they exchange the hello.
TEST(ConnectionRecordsTest, TokenFrameGoesThroughThePackageAdapter) {
    Net::Adapter::MD5EncryptDataHeadAdapter head(123456789);
    Net::Adapter::MD5EncryptDataBodyAdapter body(123456789);
    Net::Adapter::EncryptDataBodyAdapter cipher(123456789);
    Net::Adapter::EncryptDataBodyAdapter otherKey(987654321);
    const std::vector<std::pair<const char*, Net::Share::IPackageAdapter*>> adapters = {
        {"none", nullptr}, {"MD5 head", &head}, {"MD5 body", &body}, {"cipher", &cipher}};
    const ReconnectToken token = NewReconnectToken();
    for (const auto& [name, adapter] : adapters) {
        SCOPED_TRACE(name);
        const Bytes8 hello = WriteHello(10000, token, adapter);
        // An adapter may decode in place, so this copy shows that ReadHello leaves the caller's
        // bytes as they were. That matters when an incomplete hello is read again after more bytes
        // arrive.
        const Bytes8 before = hello;
        const Hello read = ReadHello(hello, adapter);
        ASSERT_TRUE(read.token);
        EXPECT_TRUE(TokenEquals(*read.token, token));
        EXPECT_EQ(read.consumed, hello.size());
        EXPECT_EQ(hello, before);  // unpacked on a copy
        // The frame is an ordinary frame to the frame reader.
        Net::Testing::FrameEndpoint endpoint;
        endpoint.adapter = adapter;
        TcpStreamReader reader;
        // Skips the two id bytes, 90 4E, which lie outside the frame and are not packed by the
        // adapter.
        reader.Feed(std::span(hello).subspan(2), endpoint, FrameSettings{});
        ASSERT_EQ(endpoint.received.size(), 1u);
        EXPECT_EQ(endpoint.received[0].cmd, ReconnectTokenCmd);
        EXPECT_EQ(endpoint.received[0].payload, Bytes8(token.begin(), token.end()));
    }
    // Read with another key, the frame does not unpack to a token.
    EXPECT_FALSE(ReadHello(WriteHello(10000, token, &cipher), &otherKey).token);
}

// Player ids, serializer names and file names may hold bytes that are not UTF-8. The record
// writers must repair them as the segment's string writer does, or the length prefix and the text
// would differ between the two paths.
TEST(ConnectionRecordsTest, TextsGoOutWellFormedAsTheSegmentWritesThem) {
    // Some literals are split because a hex escape takes every hex digit after it: in "\xFFb" the
    // b would become part of the escape. The last text passes its length of 10 so that the NUL
    // stays inside.
    const std::string texts[] = {
        "plain",
        "玩家一号",
        "a\xFF"
        "b",  // a byte that UTF-8 never uses
        "\x80"
        "x",             // a stray continuation byte
        "\xC0\xAF.txt",  // an overlong '/'
        "\xED\xA0\x80"
        "x",                             // an encoded surrogate
        "cut \xE4\xB8",                  // a sequence cut by the end
        std::string("nul\0inside", 10),  // well-formed: kept as it is
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The segment's own string writer, as the reference.
        Bytes buffer = Bytes::Allocate(256);
        auto segment = Net::System::Segment::Create(buffer, false);
        segment->Write(text);
        // Position marks the end of what was written, so the reference holds the length prefix and
        // the repaired text.
        const Bytes8 reference(buffer.begin(), buffer.begin() + segment->Position);

        const Bytes8 identify = Of(WriteIdentifyReply(1, text, text, 1));
        // User id 1 and version 1 are single-byte varints, so the text fields are the only parts
        // that vary.
        const Bytes8 expectedIdentify = Concat({{0x01}, reference, reference, {0x01}});
        EXPECT_EQ(identify, expectedIdentify);
        const IdentifyReply reply = ReadIdentifyReply(identify);
        EXPECT_TRUE(Net::Text::IsValidUtf8(reply.playerId));
        // The repair happens once, on writing; reading gives back the repaired text, not the
        // original bytes.
        EXPECT_EQ(reply.playerId, Net::Text::RepairUtf8(text));

        const Bytes8 upload = Of(WriteUploadData(30, 0, 1, 2, text, Bytes8{5, 6}));
        // The literal bytes are the command, kind, id and total, then after the name the chunk
        // count 2 and its two bytes.
        EXPECT_EQ(upload, Concat({{30, 0, 1, 2}, reference, {2, 5, 6}}));
    }
}

}  // namespace
