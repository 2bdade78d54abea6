/*
 * Reads fields in order from a payload view, and appends length-prefixed text to a growing buffer.
 * The fixed-size and varint reads check their bounds before they move pos_, so a throw there
 * leaves the cursor at the start of the field. String and byte array reads go through ReadCount,
 * which has already moved past the varint when it rejects a count, so a caller that catches the
 * error cannot simply read the field again.
 */
#include "protocol/record_cursor.h"

#include <limits>

#include "containers/exception.h"
#include "runtime/text/text_encoding.h"

namespace Net::Protocol {

namespace {

[[noreturn]] void Cut() {
    throw IndexOutOfRangeException("The record ends before the field.");
}

// A varint the payload does not hold whole: cut off by its end, or malformed (the longest form's last byte has the
// continuation bit).
[[noreturn]] void BadVarint(System::Varint::Status status) {
    if (status == System::Varint::Status::Malformed)
        throw FormatException("Too many bytes in what should have been a 7-bit encoded integer.");
    Cut();
}

}  // namespace

std::uint8_t RecordReader::ReadByte() {
    if (pos_ >= data_.size()) Cut();
    return data_[pos_++];
}

std::uint32_t RecordReader::ReadUInt32() {
    const auto r = System::Varint::Decode32(data_.subspan(pos_));
    if (!r.Ok()) BadVarint(r.status);
    pos_ += std::size_t(r.size);
    return r.value;
}

std::uint64_t RecordReader::ReadUInt64() {
    const auto r = System::Varint::Decode64(data_.subspan(pos_));
    if (!r.Ok()) BadVarint(r.status);
    pos_ += std::size_t(r.size);
    return r.value;
}

std::uint32_t RecordReader::ReadFixed32() {
    if (Remaining() < 4) Cut();
    std::uint32_t v = 0;
    // The first byte is the lowest, whatever the host's byte order: 01 02 00 00 gives 1 + (2 << 8)
    // = 513.
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(data_[pos_ + std::size_t(i)]) << (8 * i);
    pos_ += 4;
    return v;
}

std::int32_t RecordReader::ReadCount() {
    const std::int32_t count = ReadInt32();
    if (count < 0) throw ArgumentException("A count is negative.", "count");
    // The bytes left are counted after the varint: in 05 61 62 the count is 5 with 2 left, so it
    // throws, while 02 61 62 passes and ends the payload.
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

void RecordWriter::Write(std::string_view text) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(text.data());
    const bool wellFormed = Text::IsValidUtf8(src, text.size());
    // The count must match the bytes that follow, so the repaired length is measured first: the
    // single byte FF goes out as 03 EF BF BD.
    const std::size_t n = wellFormed ? text.size() : Text::RepairedUtf8Length(text);
    if (n > std::size_t(std::numeric_limits<std::int32_t>::max()))
        throw ArgumentException("The string is longer than 2^31 - 1 bytes.", "text");
    Write(std::int32_t(n));
    // Taken after the count is appended, and kept as an index because resize may move the buffer.
    const std::size_t at = bytes_.size();
    bytes_.resize(at + n);
    if (wellFormed)
        std::copy(src, src + n, bytes_.begin() + std::ptrdiff_t(at));
    else
        Text::RepairUtf8Into(text, bytes_.data() + at);
}

}  // namespace Net::Protocol
