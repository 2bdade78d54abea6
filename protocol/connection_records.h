#pragma once
// The byte layouts of the connection records, shared by client and server. Each Write* function returns a record
// payload (to travel as a raw 'J' record under the named command unless noted); each Read* function decodes one
// payload through a RecordReader and throws its errors (IndexOutOfRangeException for a cut payload,
// FormatException for a malformed varint, ArgumentException for a negative count or a refused value), so a bad
// record takes the endpoint's handler-failure path. Readers ignore bytes after the fields they take.
//
//   TCP hello (not a frame)   [varint PreUserId]; on a reconnection with a token held, the same send goes on with
//                             the token frame: one frame holding one raw record 16 whose payload is the token
//   Identify 18, to client    [varint uid][string playerId] and, only when bytes remain, [string serializer]
//                             [varint version]
//   Identify 18, to server    [varint PreUserId]                                   (datagram transports)
//   QueueUp 35                [varint totalCount][varint count]
//   QueueCancellation 36, ServerFull 37, SendHeartbeat 8, RevdHeartbeat 9, Connect 21, Disconnect 22: empty
//   Ping 24                   [fixed int32 sender tick]; PingCallback 25: the same 4 bytes, under the request's lead
//   P2P 28, request           [fixed int32 uid]
//   P2P 28, reply             [varint long address (a + 256 b + 65536 c + 16777216 d)][varint port]
//   LAN probe                 one frame holding one empty raw Broadcast 20 record
//   LAN reply (not a frame)   dotted IPv4 text in UTF-16 little-endian, no byte-order mark
//   UploadData 30             [byte cmd][byte kind][varint id][varint total][string name][byte array chunk]
//   Download 31               [byte cmd][varint id]
//   reconnect token 16        16 bytes: the secret a TCP server gives a player right after its Identify; the
//                             client presents it in the token frame after the hello of a reconnection. It has no
//                             text form and never goes into a log line.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/bytes.h"
#include "protocol/frame_format.h"
#include "protocol/record_cursor.h"

namespace Net::Share {
class IPackageAdapter;
}

namespace Net::Protocol {

// The unassigned command under which the reconnect token travels.
inline constexpr std::uint8_t ReconnectTokenCmd = 16;
inline constexpr std::size_t ReconnectTokenSize = 16;
using ReconnectToken = std::array<std::uint8_t, ReconnectTokenSize>;

// 16 bytes from the system's cryptographic random source. Net::Exception when it fails.
ReconnectToken NewReconnectToken();
// Constant-time comparison.
bool TokenEquals(const ReconnectToken& a, const ReconnectToken& b) noexcept;
System::Bytes WriteReconnectToken(const ReconnectToken& token);
// Exactly 16 bytes; anything else is ArgumentException.
ReconnectToken ReadReconnectToken(std::span<const std::uint8_t> payload);

// ---- TCP hello ----------------------------------------------------------------------------------------------------
//
// The hello itself is always the one varint, so the bytes after it are always frames. A reconnecting client that
// holds a token sends, in the same send, the token frame right after it:
//   [varint PreUserId][L = HeadCount + 19: 4 bytes LE][check][adapter head][4A][10][10][16 token bytes]
// packed with the client's package adapter like every frame.

// The client's first send on a connection: the varint, then the token frame when a token is given and preUserId is
// not 0 (a first connect is the byte 00 alone).
std::vector<std::uint8_t> WriteHello(std::int32_t preUserId, const std::optional<ReconnectToken>& token = {},
                                     Share::IPackageAdapter* adapter = nullptr, const FrameSettings& settings = {});
// The token frame alone.
std::vector<std::uint8_t> ReconnectTokenFrame(const ReconnectToken& token, Share::IPackageAdapter* adapter,
                                              const FrameSettings& settings = {});

struct Hello {
    // False while the bytes may still be the start of the hello or of a token frame: read again when more bytes
    // have arrived, or with `final` once the wait for them is over. The other fields count only when true.
    bool complete = false;
    std::int32_t preUserId = 0;
    // The presented token, taken out of the stream.
    std::optional<ReconnectToken> token;
    // Bytes of the input that the hello took, the token frame included when one was taken; every byte after them
    // is left to be parsed as frames.
    std::size_t consumed = 0;
};
// The server's reading of the first bytes of a connection. The varint is the previous user id: a varint cut by the
// end of the bytes is not complete yet, and with `final`, or when malformed, throws as the record readers do. For an id
// other than 0, the first frame after it is the token frame when its check byte holds, its body length is exactly that
// of a token frame, `adapter` unpacks it (on a copy: the input is never changed) and it holds one raw record 16 of
// exactly 16 bytes; the token is then taken and the frame consumed. Any other frame, whole or cut, is not looked into
// further and stays in the input, so nothing but the token is ever taken from the stream, and the decision needs at
// most the varint and one token frame of bytes. An exception from the adapter reaches the caller.
Hello ReadHello(std::span<const std::uint8_t> bytes, Share::IPackageAdapter* adapter, bool final = false,
                const FrameSettings& settings = {});

// ---- Identify -------------------------------------------------------------------------------------------------------

struct IdentifyReply {
    std::int32_t userId = 0;
    std::string playerId;
    // Both present or both absent: a reader takes them only when the payload goes on after the player id.
    std::optional<std::string> serializer;
    std::optional<std::int32_t> version;
};
// `serializer` "" when the server has no serializer adapter.
System::Bytes WriteIdentifyReply(std::int32_t userId, std::string_view playerId, std::string_view serializer,
                                 std::int32_t version);
IdentifyReply ReadIdentifyReply(std::span<const std::uint8_t> payload);

System::Bytes WriteIdentifyRequest(std::int32_t preUserId);
std::int32_t ReadIdentifyRequest(std::span<const std::uint8_t> payload);

// ---- notices --------------------------------------------------------------------------------------------------------

struct QueueUp {
    std::int32_t totalCount = 0;  // connections waiting in the login queue
    std::int32_t count = 0;       // this connection's queue number
};
System::Bytes WriteQueueUp(std::int32_t totalCount, std::int32_t count);
QueueUp ReadQueueUp(std::span<const std::uint8_t> payload);

// The payload of QueueCancellation, ServerFull, the heartbeats, Connect and Disconnect.
System::Bytes EmptyPayload();

// ---- ping -----------------------------------------------------------------------------------------------------------

System::Bytes WritePing(std::uint32_t tickCount);
// The sender's tick count from a Ping or PingCallback payload.
std::uint32_t ReadPing(std::span<const std::uint8_t> payload);
// The PingCallback payload: the request's 4 bytes copied unchanged.
System::Bytes PingCallbackPayload(std::span<const std::uint8_t> pingPayload);
// The round trip in ms: now minus the tick in the callback, as an unsigned 32-bit difference.
std::uint32_t PingRoundTrip(std::uint32_t nowTickCount, std::span<const std::uint8_t> callbackPayload);

// ---- P2P ------------------------------------------------------------------------------------------------------------

System::Bytes WriteP2PRequest(std::int32_t userId);
std::int32_t ReadP2PRequest(std::span<const std::uint8_t> payload);

struct P2PReply {
    std::int64_t address = 0;  // a + 256 b + 65536 c + 16777216 d for a.b.c.d
    std::int32_t port = 0;
};
// The address as the reply carries it.
std::int64_t AddressToInt64(const std::array<std::uint8_t, 4>& ipv4) noexcept;
// The four address bytes of a reply's address (its low 32 bits).
std::array<std::uint8_t, 4> Int64ToAddress(std::int64_t address) noexcept;
System::Bytes WriteP2PReply(std::int64_t address, std::int32_t port);
P2PReply ReadP2PReply(std::span<const std::uint8_t> payload);

// ---- LAN discovery --------------------------------------------------------------------------------------------------

// The probe frame: one empty raw Broadcast (20) record, packed with `adapter` (nullptr: no adapter head). With no
// adapter it is 03 00 00 00 54 4A 14 00.
std::vector<std::uint8_t> LanProbeFrame(Share::IPackageAdapter* adapter);
// The reply datagram: `address` as UTF-16 little-endian without a byte-order mark.
std::vector<std::uint8_t> WriteLanReply(std::string_view address);
// The text of a reply datagram; ArgumentException for an odd byte count or a lone surrogate.
std::string ReadLanReply(std::span<const std::uint8_t> datagram);

// ---- file and big-data transfer -------------------------------------------------------------------------------------

inline constexpr std::uint8_t TransferKindFile = 0;
inline constexpr std::uint8_t TransferKindData = 1;

struct UploadChunk {
    std::uint8_t cmd = 0;                 // the command under which the completed payload is delivered
    std::uint8_t kind = 0;                // TransferKindFile or TransferKindData
    std::int32_t id = 0;                  // the transfer, chosen by the sender
    std::int32_t total = 0;               // length of the whole payload in bytes
    std::string name;                     // as sent; reduce it with SafeFileName before use
    std::span<const std::uint8_t> chunk;  // a view into the payload
};
// The total travels as a varint int from the client and a varint long from the server: the same bytes below 2^31.
System::Bytes WriteUploadData(std::uint8_t cmd, std::uint8_t kind, std::int32_t id, std::int64_t total,
                              std::string_view name, std::span<const std::uint8_t> chunk);
// Refuses (ArgumentException) a kind other than 0 or 1, a negative total and a chunk longer than the total.
UploadChunk ReadUploadData(std::span<const std::uint8_t> payload);

struct DownloadRequest {
    std::uint8_t cmd = 0;
    std::int32_t id = 0;
};
System::Bytes WriteDownload(std::uint8_t cmd, std::int32_t id);
DownloadRequest ReadDownload(std::span<const std::uint8_t> payload);

// The chunk size of a client's transfer: 50000 / (transfers already open + 1).
std::int32_t ClientChunkSize(std::int32_t openTransfers) noexcept;

// Where a receiver stands in one transfer. Checks each chunk against the transfer it belongs to before any byte is
// stored: same id, and no more bytes than the total announced. Memory follows the bytes received.
struct TransferProgress {
    std::int32_t id = 0;
    std::int32_t total = 0;
    std::int64_t received = 0;

    // ArgumentException when the chunk belongs to another transfer or would pass the total.
    void Accept(const UploadChunk& chunk);
    bool Complete() const noexcept { return received >= total; }
};

// A received file name reduced to a safe base name: the part after the last '/' or '\'. nullopt (refused) when that
// part is empty, "." or "..", or holds a NUL.
std::optional<std::string> SafeFileName(std::string_view name);

}  // namespace Net::Protocol
