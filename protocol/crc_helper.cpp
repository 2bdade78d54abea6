/*
 * Guards the pointer-based CRC8 with null and range checks on a Bytes buffer before handing its
 * memory over.
 */
#include "protocol/crc_helper.h"

#include "containers/exception.h"

namespace Net::Helper {

std::uint8_t CRCHelper::CRC8(const System::Bytes& buffer) {
    if (buffer.IsNull()) throw ArgumentNullException("Value cannot be null.", "buffer");
    return CRC8(buffer.Data(), 0, buffer.Length());
}

std::uint8_t CRCHelper::CRC8(const System::Bytes& buffer, std::int32_t off, std::int32_t len) {
    if (buffer.IsNull()) throw ArgumentNullException("Value cannot be null.", "buffer");
    // len is checked as an end position, not a count: off 4 with len 3 is refused.
    if (off < 0 || len < off || len > buffer.Length())
        throw ArgumentOutOfRangeException("The range lies outside the array.", off < 0 ? "off" : "len");
    return CRC8(buffer.Data(), off, len);
}

}  // namespace Net::Helper
