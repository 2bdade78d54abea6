/*
 * Writes and reads length-prefixed strings in a caller's byte buffer, moving the caller's offset
 * past each item. A bounds check comes before each access, and the offset moves only after it has
 * passed, so the calls can be chained on one offset. Arrays go through the header's templates,
 * which call back into the count and text functions here.
 */
#include "serialization/model/net_convert_helper.h"

namespace Net::Serialize {

// Only checks; it neither allocates nor moves offset. Testing offset against the size first keeps
// the subtraction from wrapping, and comparing with the remaining bytes avoids a sum that could
// overflow. With 10 bytes and offset 8, size 2 passes and 3 throws.
void NetConvertHelper::Reserve(std::span<const uint8_t> buffer, int32_t offset, size_t size) {
    if (offset < 0 || static_cast<size_t>(offset) > buffer.size() ||
        size > buffer.size() - static_cast<size_t>(offset)) {
        throw IndexOutOfRangeException("Index was outside the bounds of the array.");
    }
}

void NetConvertHelper::WriteCount(std::span<uint8_t> buffer, int32_t& offset, int64_t count) {
    if (count < 0 || count > 0xFFFF) {
        throw ArgumentOutOfRangeException("The count does not fit the 16-bit length field.", "value");
    }
    Reserve(buffer, offset, 2);
    // Low byte first: 0x1234 is stored as 34 12.
    buffer[static_cast<size_t>(offset)] = static_cast<uint8_t>(count & 0xFF);
    buffer[static_cast<size_t>(offset) + 1] = static_cast<uint8_t>(count >> 8);
    offset += 2;
}

uint16_t NetConvertHelper::ReadCount(std::span<const uint8_t> buffer, int32_t& offset) {
    Reserve(buffer, offset, 2);
    const auto at = static_cast<size_t>(offset);
    const uint16_t count = static_cast<uint16_t>(buffer[at] | (buffer[at + 1] << 8));
    offset += 2;
    return count;
}

void NetConvertHelper::WriteText(std::span<uint8_t> buffer, int32_t& offset, std::string_view text) {
    if (text.size() > 0xFFFF) {
        throw ArgumentOutOfRangeException("The string's byte count does not fit the 16-bit length field.", "value");
    }
    // Checks prefix and bytes together, so a text that does not fit leaves no lone count behind.
    Reserve(buffer, offset, 2 + text.size());
    WriteCount(buffer, offset, static_cast<int64_t>(text.size()));
    std::memcpy(buffer.data() + offset, text.data(), text.size());
    offset += static_cast<int32_t>(text.size());
}

void NetConvertHelper::Write(std::span<uint8_t> buffer, int32_t& offset, const String& value) {
    WriteText(buffer, offset, value.view());
}

String NetConvertHelper::Read(std::span<const uint8_t> buffer, int32_t& offset) {
    const int32_t start = offset;
    const uint16_t count = ReadCount(buffer, offset);
    if (count == 0) return String(std::string());
    try {
        Reserve(buffer, offset, count);
    } catch (...) {
        // ReadCount has already moved the offset by 2, so it is put back for the caller to see it
        // unchanged on failure.
        offset = start;
        throw;
    }
    String text(std::string(reinterpret_cast<const char*>(buffer.data()) + offset, count));
    offset += count;
    return text;
}

void NetConvertHelper::WriteArray(std::span<uint8_t> buffer, int32_t& offset, const Array<String>& value) {
    if (value.IsNull()) {
        WriteCount(buffer, offset, 0);
        return;
    }
    WriteItems(buffer, offset, value, value.Length());
}

Array<String> NetConvertHelper::ReadArray(std::span<const uint8_t> buffer, int32_t& offset) {
    // The explicit template argument is needed: without it, overload resolution would prefer this
    // non-template function and it would call itself.
    return ReadArray<String>(buffer, offset);
}

}  // namespace Net::Serialize
