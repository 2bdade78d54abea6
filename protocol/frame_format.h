#pragma once
// The frame and record format shared by every transport.
//
// Frame:
//   offset 0         4 bytes   body length L, signed 32-bit little-endian: the bytes after the frame head
//   offset 4         1 byte    check: CRCHelper::CRC8 of bytes 0..3 (the body is not covered)
//   offset frame     HeadCount the package adapter's head (0 bytes for DataAdapter, 16 for the MD5 adapters)
//   then             records, back to back to the end of the frame
// Record:
//   lead             1 byte    'D' (0x44): a serialized call; 'J' (0x4A): a raw payload
//   cmd              1 byte    the command (NetCmd or an application code)
//   n                1-5 bytes payload length as an unsigned LEB128 varint of the 32-bit pattern
//   payload          n bytes
// Over TCP frames follow each other in the byte stream; over UDP one datagram, and one message delivered by the
// reliable-datagram kernel, is one frame.

#include <cstdint>

namespace Net::Protocol {

inline constexpr std::uint8_t LeadCall = 0x44;  // 'D'
inline constexpr std::uint8_t LeadRaw = 0x4A;   // 'J'

// The endpoint limits that the writer and the readers obey; the same defaults on client and server.
struct FrameSettings {
    // Bytes of the fixed frame head (at least 5: length and check).
    std::int32_t frame = 5;
    // Most records written into one frame.
    std::int32_t PackageLength = 1000;
    // Largest body length L that a TCP reader accepts, and that the writer produces.
    std::int32_t PackageSize = 5242880;
};

// Writes L and its check value into head[0..5).
void WriteFrameHead(std::uint8_t* head, std::int32_t bodyLength) noexcept;
// Reads L from head[0..5); false when the check byte differs from the check value of the 4 length bytes.
bool ReadFrameHead(const std::uint8_t* head, std::int32_t* bodyLength) noexcept;

// The relay commands whose 'D' records the server passes on undecoded: Local, Scene, SceneRT, Notice, NoticeRT and
// LocalRT.
constexpr bool IsRelayCommand(std::uint8_t cmd) noexcept {
    return (cmd >= 3 && cmd <= 7) || cmd == 23;
}

}  // namespace Net::Protocol
