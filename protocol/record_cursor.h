#pragma once
// RecordReader and RecordWriter: the segment encoding over one record payload, bounded by the payload.
//
// A received record is a view into its frame, so a reader must stop at the payload's end, not at the end of the
// frame's buffer (where a Segment stops). Encodings, as the segment writes them:
//   varint int    the 32-bit pattern as unsigned LEB128, 1 to 5 bytes (low 32 bits kept)
//   varint long   the 64-bit pattern as unsigned LEB128, 1 to 10 bytes
//   string        varint int count of UTF-8 bytes, then the bytes (empty = the single byte 00)
//   byte array    varint int count, then the bytes
//   fixed int32   4 bytes little-endian
// Texts are written well-formed: ill-formed UTF-8 is repaired with U+FFFD on the way out, and reads as U+FFFD.
// Errors: IndexOutOfRangeException for a field cut off by the payload's end or a count larger than the bytes left
// (checked before anything is allocated), ArgumentException for a negative count, FormatException for a varint
// whose last allowed byte still has its continuation bit.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/bytes.h"
#include "buffers/varint.h"

namespace Net::Protocol {

class RecordReader {
public:
    explicit RecordReader(std::span<const std::uint8_t> payload) noexcept : data_(payload) {}

    std::size_t Remaining() const noexcept { return data_.size() - pos_; }
    bool AtEnd() const noexcept { return pos_ == data_.size(); }
    std::size_t Position() const noexcept { return pos_; }

    std::uint8_t ReadByte();
    std::uint32_t ReadUInt32();
    std::int32_t ReadInt32() { return std::int32_t(ReadUInt32()); }
    std::uint64_t ReadUInt64();
    std::int64_t ReadInt64() { return std::int64_t(ReadUInt64()); }
    std::uint32_t ReadFixed32();
    // Ill-formed UTF-8 reads as U+FFFD, as the segment reads it.
    std::string ReadString();
    // A view of the next `count` raw bytes, valid while the payload lives.
    std::span<const std::uint8_t> ReadSpan(std::size_t count);
    // A varint count, then a view of that many bytes.
    std::span<const std::uint8_t> ReadByteArray();

private:
    std::int32_t ReadCount();

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

class RecordWriter {
public:
    RecordWriter() = default;

    void WriteByte(std::uint8_t value) { bytes_.push_back(value); }
    void Write(std::uint32_t value) { WriteVarint(value); }
    void Write(std::int32_t value) { WriteVarint(std::uint32_t(value)); }
    void Write(std::uint64_t value) { WriteVarint(value); }
    void Write(std::int64_t value) { WriteVarint(std::uint64_t(value)); }
    void WriteFixed(std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(std::uint8_t(value >> (8 * i)));
    }
    // The count of UTF-8 bytes, then the bytes. Ill-formed UTF-8 goes out with U+FFFD in its place, as the segment
    // writes it, so that every text on the wire is well-formed. ArgumentException past 2^31 - 1 bytes.
    void Write(std::string_view text);
    // With recordLength, the count first.
    void Write(std::span<const std::uint8_t> data, bool recordLength = true) {
        if (recordLength) Write(std::int32_t(data.size()));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }

    const std::vector<std::uint8_t>& Data() const noexcept { return bytes_; }
    // The payload as a new array.
    System::Bytes ToBytes() const { return System::Bytes::CopyOf(bytes_); }

private:
    template <class U>
    void WriteVarint(U v) {
        std::uint8_t form[System::Varint::MaxSize<U>];
        std::uint8_t* const end = System::Varint::Encode(form, form + sizeof form, v);
        bytes_.insert(bytes_.end(), &form[0], end);
    }

    std::vector<std::uint8_t> bytes_;
};

}  // namespace Net::Protocol
