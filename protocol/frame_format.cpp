/*
 * Writes and parses the five-byte frame head; the check byte is computed over the stored length
 * bytes, so they must be in place first.
 */
#include "protocol/frame_format.h"

#include "protocol/crc_helper.h"

namespace Net::Protocol {

void WriteFrameHead(std::uint8_t* head, std::int32_t bodyLength) noexcept {
    const std::uint32_t v = std::uint32_t(bodyLength);
    // Lowest byte first: a length of 300 is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        head[i] = std::uint8_t(v >> (8 * i));
    head[4] = Helper::CRCHelper::CRC8(head, 0, 4);
}

bool ReadFrameHead(const std::uint8_t* head, std::int32_t* bodyLength) noexcept {
    // On a mismatch bodyLength is left unwritten.
    if (head[4] != Helper::CRCHelper::CRC8(head, 0, 4)) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(head[i]) << (8 * i);
    *bodyLength = std::int32_t(v);
    return true;
}

}  // namespace Net::Protocol
