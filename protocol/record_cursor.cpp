#include "protocol/record_cursor.h"

#include "containers/exception.h"
#include "runtime/text/text_encoding.h"

namespace Net::Protocol {

bool TryReadVarint(const std::uint8_t* data, std::size_t end, std::size_t* pos, int maxBytes,
                   std::uint64_t* value) noexcept {
    std::uint64_t result = 0;
    std::size_t p = *pos;
    for (int i = 0; i < maxBytes; ++i) {
        if (p >= end) return false;
        const std::uint8_t b = data[p++];
        result |= std::uint64_t(b & 0x7F) << (7 * i);
        if (b < 0x80) {
            *pos = p;
            *value = result;
            return true;
        }
    }
    return false;
}

namespace {

[[noreturn]] void Cut() {
    throw IndexOutOfRangeException("The record ends before the field.");
}

}  // namespace

std::uint8_t RecordReader::ReadByte() {
    if (pos_ >= data_.size()) Cut();
    return data_[pos_++];
}

std::uint32_t RecordReader::ReadUInt32() {
    std::uint64_t v = 0;
    std::size_t p = pos_;
    if (!TryReadVarint(data_.data(), data_.size(), &p, 5, &v)) {
        // Cut off, or five bytes all with the continuation bit.
        if (data_.size() - pos_ >= 5)
            throw FormatException("Too many bytes in what should have been a 7-bit encoded integer.");
        Cut();
    }
    pos_ = p;
    return std::uint32_t(v);
}

std::uint64_t RecordReader::ReadUInt64() {
    std::uint64_t v = 0;
    std::size_t p = pos_;
    if (!TryReadVarint(data_.data(), data_.size(), &p, 10, &v)) {
        if (data_.size() - pos_ >= 10)
            throw FormatException("Too many bytes in what should have been a 7-bit encoded integer.");
        Cut();
    }
    pos_ = p;
    return v;
}

std::uint32_t RecordReader::ReadFixed32() {
    if (Remaining() < 4) Cut();
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(data_[pos_ + std::size_t(i)]) << (8 * i);
    pos_ += 4;
    return v;
}

std::int32_t RecordReader::ReadCount() {
    const std::int32_t count = ReadInt32();
    if (count < 0) throw ArgumentException("A count is negative.", "count");
    if (std::size_t(count) > Remaining()) Cut();
    return count;
}

std::string RecordReader::ReadString() {
    const std::int32_t count = ReadCount();
    const std::uint8_t* p = data_.data() + pos_;
    pos_ += std::size_t(count);
    return Text::DecodeUtf8(p, std::size_t(count));
}

std::span<const std::uint8_t> RecordReader::ReadSpan(std::size_t count) {
    if (count > Remaining()) Cut();
    const auto view = data_.subspan(pos_, count);
    pos_ += count;
    return view;
}

std::span<const std::uint8_t> RecordReader::ReadByteArray() {
    return ReadSpan(std::size_t(ReadCount()));
}

}  // namespace Net::Protocol
