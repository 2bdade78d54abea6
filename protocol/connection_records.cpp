/*
 * Encodes and decodes the small records that open and maintain a connection, plus the transfer
 * chunks. Most come as a Write and Read pair over RecordWriter and RecordReader; the fields carry
 * no tags, so both sides must keep the same order and widths. The reconnect token and the LAN
 * probe are built as whole packed frames by SingleRecordFrame instead. The hello is the one input
 * that may arrive in pieces, so ReadHello reports whether it is complete and how many bytes it
 * used. Apart from the running count in TransferProgress, nothing is kept between calls.
 */
#include "protocol/connection_records.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "buffers/segment.h"
#include "buffers/varint.h"
#include "containers/exception.h"
#include "protocol/frame_format.h"
#include "protocol/frame_writer.h"
#include "protocol/i_package_adapter.h"
#include "runtime/text/text_encoding.h"
#include "serialization/model/net_cmd.h"

namespace Net::Protocol {

using System::Bytes;

// ---- reconnect token ------------------------------------------------------------------------------------------------

ReconnectToken NewReconnectToken() {
    ReconnectToken token{};
    // RAND_bytes returns 1 only on success. Any other result throws, so the zero-filled token is
    // not handed out as if it were random.
    if (RAND_bytes(token.data(), int(token.size())) != 1) throw Exception("No random bytes for a reconnect token.");
    return token;
}

bool TokenEquals(const ReconnectToken& a, const ReconnectToken& b) noexcept {
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // show how many leading bytes matched, as an ordinary memcmp could.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Bytes WriteReconnectToken(const ReconnectToken& token) {
    return Bytes::CopyOf(token);
}

ReconnectToken ReadReconnectToken(std::span<const std::uint8_t> payload) {
    // The copy below writes payload.size() bytes into a fixed array, so the size has to be exact
    // before it runs.
    if (payload.size() != ReconnectTokenSize) throw ArgumentException("A reconnect token has 16 bytes.", "payload");
    ReconnectToken token{};
    std::copy(payload.begin(), payload.end(), token.begin());
    return token;
}

// ---- hello and Identify ---------------------------------------------------------------------------------------------

namespace {

// One frame holding one raw record under `cmd` (a payload of at most 127 bytes, so its length is one varint byte),
// packed with `adapter`.
std::vector<std::uint8_t> SingleRecordFrame(std::uint8_t cmd, std::span<const std::uint8_t> payload,
                                            Share::IPackageAdapter* adapter, const FrameSettings& settings) {
    // Room in front of the record for the frame head and the adapter's head. If settings.frame
    // were 5 and the adapter's head 8, a token record would start at 13 and the buffer would take
    // 13 + 3 + 16 = 32 bytes.
    const std::int32_t reserve = settings.frame + (adapter ? adapter->HeadCount() : 0);
    Bytes buffer = Bytes::Allocate(reserve + 3 + std::int32_t(payload.size()));
    System::SegmentRef segment = System::Segment::Create(buffer, false);
    // Count and Position both start behind the reserved room, so the writes append the record
    // there and PackFrame finds space for the heads in front of it.
    segment->Count = reserve;
    segment->Position = reserve;
    segment->WriteByte(LeadRaw);
    segment->WriteByte(cmd);
    segment->WriteByte(std::uint8_t(payload.size()));
    for (std::uint8_t b : payload)
        segment->WriteByte(b);
    FrameWriter::PackFrame(*segment, adapter, settings.frame);
    // The frame's length is taken from Count after packing, not from the size of the buffer.
    return {buffer.begin(), buffer.begin() + segment->Count};
}

// The token record: lead, command, length 16 and the 16 token bytes.
constexpr std::int32_t TokenRecordSize = 3 + std::int32_t(ReconnectTokenSize);

}  // namespace

std::vector<std::uint8_t> ReconnectTokenFrame(const ReconnectToken& token, Share::IPackageAdapter* adapter,
                                              const FrameSettings& settings) {
    return SingleRecordFrame(ReconnectTokenCmd, token, adapter, settings);
}

std::vector<std::uint8_t> WriteHello(std::int32_t preUserId, const std::optional<ReconnectToken>& token,
                                     Share::IPackageAdapter* adapter, const FrameSettings& settings) {
    RecordWriter w;
    w.Write(preUserId);
    std::vector<std::uint8_t> hello = w.Data();
    // With id 0 the token is left out, because ReadHello stops after a zero id and would leave the
    // token frame among the bytes that follow the hello.
    if (token && preUserId != 0) {
        const std::vector<std::uint8_t> frame = ReconnectTokenFrame(*token, adapter, settings);
        hello.insert(hello.end(), frame.begin(), frame.end());
    }
    return hello;
}

// Three outcomes: not complete, so call again with the same bytes and more; complete without a
// token, where `consumed` covers only the id and the rest belongs to the frame parser; complete
// with a token, where `consumed` covers the token frame too. `final` means no more bytes will
// come, which turns waiting into a decision.
Hello ReadHello(std::span<const std::uint8_t> bytes, Share::IPackageAdapter* adapter, bool final,
                const FrameSettings& settings) {
    Hello hello;
    // A varint cut by the end of what has arrived may still be completed by the next read.
    if (!final && System::Varint::Decode32(bytes).status == System::Varint::Status::CutOff) return hello;
    RecordReader r(bytes);
    hello.preUserId = r.ReadInt32();
    // Set before any look at the token, so each early return below leaves the bytes after the id
    // unconsumed.
    hello.consumed = r.Position();
    hello.complete = true;
    if (hello.preUserId == 0) return hello;  // a first connect presents no token

    const std::span<const std::uint8_t> rest = bytes.subspan(hello.consumed);
    const std::int32_t headCount = adapter ? adapter->HeadCount() : 0;
    const std::int32_t tokenFrame = settings.frame + headCount + TokenRecordSize;
    std::int32_t bodyLength = 0;
    // Too few bytes to judge a frame head: wait for more, or, when `final` is set, finish without
    // a token.
    if (rest.size() < 5) {
        hello.complete = final;
        return hello;
    }
    // The exact body length tells a token frame from an ordinary first frame before its body has
    // arrived: 19 bytes without an adapter, 27 with an adapter head of 8. Without this test a
    // short ordinary frame would hold up the hello until enough later bytes came in.
    if (!ReadFrameHead(rest.data(), &bodyLength) || bodyLength != tokenFrame - settings.frame) return hello;
    if (rest.size() < std::size_t(tokenFrame)) {
        hello.complete = final;
        return hello;
    }
    // The adapter unpacks in place: a copy keeps the input as it came for the frame parser.
    Bytes frame = Bytes::CopyOf(rest.first(std::size_t(tokenFrame)));
    System::SegmentRef segment = System::Segment::Create(frame, false);
    segment->Position = settings.frame;
    // A frame that the adapter refuses does not fail the hello; it counts as complete without a
    // token, and the frame stays unconsumed.
    if (adapter && !adapter->Unpack(*segment, settings.frame, hello.preUserId)) return hello;
    const std::int32_t at = segment->Position;
    if (at != tokenFrame - TokenRecordSize) return hello;  // the adapter took another head than it announced
    // The check above fixes `at` so that exactly the 19 record bytes remain in the copy, which is
    // why the reads below need no bounds checks.
    const std::uint8_t* record = frame.Data() + at;
    if (record[0] != LeadRaw || record[1] != ReconnectTokenCmd || record[2] != ReconnectTokenSize) return hello;
    hello.token = ReadReconnectToken({record + 3, ReconnectTokenSize});
    hello.consumed += std::size_t(tokenFrame);
    return hello;
}

Bytes WriteIdentifyReply(std::int32_t userId, std::string_view playerId, std::string_view serializer,
                         std::int32_t version) {
    RecordWriter w;
    w.Write(userId);
    w.Write(playerId);
    w.Write(serializer);
    w.Write(version);
    return w.ToBytes();
}

IdentifyReply ReadIdentifyReply(std::span<const std::uint8_t> payload) {
    RecordReader r(payload);
    IdentifyReply reply;
    reply.userId = r.ReadInt32();
    reply.playerId = r.ReadString();
    // A reply that ends after the player id is accepted and leaves serializer and version at their
    // initial values. If anything follows, both fields are read.
    if (!r.AtEnd()) {
        reply.serializer = r.ReadString();
        reply.version = r.ReadInt32();
    }
    return reply;
}

Bytes WriteIdentifyRequest(std::int32_t preUserId) {
    RecordWriter w;
    w.Write(preUserId);
    return w.ToBytes();
}

std::int32_t ReadIdentifyRequest(std::span<const std::uint8_t> payload) {
    // Bytes after the id are not looked at.
    return RecordReader(payload).ReadInt32();
}

// ---- notices and ping -----------------------------------------------------------------------------------------------

Bytes WriteQueueUp(std::int32_t totalCount, std::int32_t count) {
    RecordWriter w;
    w.Write(totalCount);
    w.Write(count);
    return w.ToBytes();
}

QueueUp ReadQueueUp(std::span<const std::uint8_t> payload) {
    RecordReader r(payload);
    QueueUp q;
    q.totalCount = r.ReadInt32();
    q.count = r.ReadInt32();
    return q;
}

Bytes EmptyPayload() {
    return Bytes::Allocate(0);
}

Bytes WritePing(std::uint32_t tickCount) {
    RecordWriter w;
    // Fixed width, so the payload is four bytes whatever the value; PingCallbackPayload counts on
    // that.
    w.WriteFixed(tickCount);
    return w.ToBytes();
}

std::uint32_t ReadPing(std::span<const std::uint8_t> payload) {
    return RecordReader(payload).ReadFixed32();
}

Bytes PingCallbackPayload(std::span<const std::uint8_t> pingPayload) {
    RecordReader r(pingPayload);
    // Echoes the four bytes without decoding them, so the sender gets back its own tick count.
    // Anything after them is dropped.
    return Bytes::CopyOf(r.ReadSpan(4));
}

std::uint32_t PingRoundTrip(std::uint32_t nowTickCount, std::span<const std::uint8_t> callbackPayload) {
    // Unsigned subtraction stays right when the tick counter wraps: sent at 4294967290 and
    // answered at 10 gives 16.
    return nowTickCount - ReadPing(callbackPayload);
}

// ---- P2P ------------------------------------------------------------------------------------------------------------

Bytes WriteP2PRequest(std::int32_t userId) {
    RecordWriter w;
    // The cast keeps the bit pattern, and ReadP2PRequest casts back, so negative ids survive: -1
    // travels as 0xFFFFFFFF.
    w.WriteFixed(std::uint32_t(userId));
    return w.ToBytes();
}

std::int32_t ReadP2PRequest(std::span<const std::uint8_t> payload) {
    return std::int32_t(RecordReader(payload).ReadFixed32());
}

std::int64_t AddressToInt64(const std::array<std::uint8_t, 4>& ipv4) noexcept {
    // The first octet goes into the lowest byte: octets 1, 2, 3, 4 give 0x04030201, or 67305985.
    // Each octet is widened before its shift, so a last octet of 128 or more does not turn the
    // result negative.
    return std::int64_t(ipv4[0]) | std::int64_t(ipv4[1]) << 8 | std::int64_t(ipv4[2]) << 16 |
           std::int64_t(ipv4[3]) << 24;
}

std::array<std::uint8_t, 4> Int64ToAddress(std::int64_t address) noexcept {
    // Only the low 32 bits count; higher bits of the number are dropped.
    const std::uint64_t v = std::uint64_t(address);
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

Bytes WriteP2PReply(std::int64_t address, std::int32_t port) {
    RecordWriter w;
    w.Write(address);
    w.Write(port);
    return w.ToBytes();
}

P2PReply ReadP2PReply(std::span<const std::uint8_t> payload) {
    RecordReader r(payload);
    P2PReply reply;
    reply.address = r.ReadInt64();
    reply.port = r.ReadInt32();
    return reply;
}

// ---- LAN discovery --------------------------------------------------------------------------------------------------

std::vector<std::uint8_t> LanProbeFrame(Share::IPackageAdapter* adapter) {
    // The payload is empty, so the record is lead, command and a zero length. The caller cannot
    // pass settings: the frame is laid out with default FrameSettings.
    return SingleRecordFrame(Share::NetCmd::Broadcast, {}, adapter, FrameSettings{});
}

std::vector<std::uint8_t> WriteLanReply(std::string_view address) {
    const std::u16string text = Text::ToUtf16(address);
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        // Low byte first on any host, so 'A' becomes 0x41 0x00. No length or terminator is
        // written; the end of the datagram ends the text.
        out.push_back(std::uint8_t(c));
        out.push_back(std::uint8_t(c >> 8));
    }
    return out;
}

std::string ReadLanReply(std::span<const std::uint8_t> datagram) {
    if (datagram.size() % 2 != 0) throw ArgumentException("A LAN reply is UTF-16 text.", "datagram");
    std::u16string text(datagram.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(datagram[2 * i] | (std::uint16_t(datagram[2 * i + 1]) << 8));
    // Checked, not repaired: a high surrogate must be followed by a low one, and a low one must follow a high one.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
        const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
        if (low || (high && (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)))
            throw ArgumentException("A LAN reply holds a lone surrogate.", "datagram");
        // Steps over the low half of a valid pair, so the `low` test meets only unpaired ones.
        // D83D DE00 passes, while DE00 D83D throws at its first unit.
        if (high) ++i;
    }
    return Text::ToUtf8(text);
}

// ---- transfers ------------------------------------------------------------------------------------------------------

Bytes WriteUploadData(std::uint8_t cmd, std::uint8_t kind, std::int32_t id, std::int64_t total, std::string_view name,
                      std::span<const std::uint8_t> chunk) {
    RecordWriter w;
    w.WriteByte(cmd);
    w.WriteByte(kind);
    w.Write(id);
    w.Write(total);
    w.Write(name);
    w.Write(chunk);
    return w.ToBytes();
}

UploadChunk ReadUploadData(std::span<const std::uint8_t> payload) {
    RecordReader r(payload);
    UploadChunk c;
    c.cmd = r.ReadByte();
    c.kind = r.ReadByte();
    c.id = r.ReadInt32();
    c.total = r.ReadInt32();
    c.name = r.ReadString();
    c.chunk = r.ReadByteArray();
    if (c.kind != TransferKindFile && c.kind != TransferKindData)
        throw ArgumentException("A transfer is a file (0) or data (1).", "kind");
    // Has to come before the chunk check: cast to size_t, a negative total would become a huge
    // number and let a chunk of any size through.
    if (c.total < 0) throw ArgumentException("A transfer's total length is negative.", "total");
    if (c.chunk.size() > std::size_t(c.total)) throw ArgumentException("A chunk passes its transfer's total.", "chunk");
    return c;
}

Bytes WriteDownload(std::uint8_t cmd, std::int32_t id) {
    RecordWriter w;
    w.WriteByte(cmd);
    w.Write(id);
    return w.ToBytes();
}

DownloadRequest ReadDownload(std::span<const std::uint8_t> payload) {
    RecordReader r(payload);
    DownloadRequest d;
    d.cmd = r.ReadByte();
    d.id = r.ReadInt32();
    return d;
}

std::int32_t ClientChunkSize(std::int32_t openTransfers) noexcept {
    // Without this, -1 would make the divisor below zero.
    if (openTransfers < 0) openTransfers = 0;
    // Splits 50000 bytes among the open transfers and one more: 0 open gives 50000, 1 gives 25000,
    // 2 gives 16666. The sum is made in 64 bits because adding 1 to the largest int32 would
    // overflow.
    return std::int32_t(50000 / (std::int64_t(openTransfers) + 1));
}

// All checks run before `received` changes, so a refused chunk leaves the progress as it was. A
// chunk carries no offset, so this counts bytes and cannot notice chunks that arrive out of order.
void TransferProgress::Accept(const UploadChunk& chunk) {
    if (chunk.id != id) throw ArgumentException("The chunk belongs to another transfer.", "id");
    if (chunk.total != total) throw ArgumentException("The chunk announces another total length.", "total");
    // With a total of 100 and 60 received, a chunk of 50 would make 110 and throws, while one of
    // 40 completes the transfer.
    if (received + std::int64_t(chunk.chunk.size()) > total)
        throw ArgumentException("A chunk passes its transfer's total.", "chunk");
    received += std::int64_t(chunk.chunk.size());
}

std::optional<std::string> SafeFileName(std::string_view name) {
    // Both separators count on every platform, so "a/b\c.txt" gives "c.txt". A name that ends in a
    // separator leaves nothing and gives nullopt.
    const std::size_t slash = name.find_last_of("/\\");
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return std::nullopt;
    // A string_view can hold a NUL, but file functions that take C strings would end the name
    // there and open a different file.
    if (base.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(base);
}

}  // namespace Net::Protocol
