/*
 * These are the out-of-line parts of a cursor-based binary buffer: block copies, strings, decimals
 * and the functions that raise its errors. Operations that use the cursor take a copy of Position,
 * check the range against the end of Buffer, move the bytes and only then advance Position. A
 * length prefix goes through the varint path first, so it is already written or consumed when the
 * block after it fails. A closed segment has a buffer length of 0, so the ordinary range check
 * also catches it, and the failure helpers then tell the two cases apart.
 */
#include "buffers/segment_core.h"

#include <fmt/format.h>

#include <limits>

#include "containers/exception.h"
#include "runtime/text/text_encoding.h"

namespace Net::System {

namespace SegmentError {

void Closed() {
    throw NullReferenceException("The segment has no buffer: it was closed.");
}

void NullArray(const char* paramName) {
    throw NullReferenceException("Object reference not set to an instance of an object.", paramName);
}

void Index() {
    throw IndexOutOfRangeException("Index was outside the bounds of the array.");
}

void Argument(const char* message, const char* paramName) {
    throw ArgumentException(message, paramName);
}

// A prefix of 2^31 or more lands here too, because counts are read as signed: FF FF FF FF 0F
// decodes to -1.
void NegativeCount() {
    throw ArgumentException("The count read from the segment is negative.", "count");
}

void MalformedVarint(int maxBytes) {
    throw FormatException(maxBytes == 5 ? "Malformed varint: the 5th byte of a 32-bit value has bit 0x80 set."
                                        : "Malformed varint: the 10th byte of a 64-bit value has bit 0x80 set.");
}

void TicksOutOfRange() {
    throw ArgumentOutOfRangeException("Ticks must be between DateTime.MinValue.Ticks and DateTime.MaxValue.Ticks.",
                                      "ticks");
}

void TooManyItems() {
    throw ArgumentException("The collection holds more than 2^31 - 1 items.", "value");
}

}  // namespace SegmentError

// The null test looks at the member Buffer, since the parameter has already been moved from.
// Neither index nor count is checked against the buffer here; a bad pair shows up later, in
// CopyData or at the first access.
SegmentCore::SegmentCore(Bytes buffer, std::int32_t index, std::int32_t count, bool isRecovery)
    : Buffer(std::move(buffer)), Offset(index), Count(count), Position(index) {
    if (!Buffer) SegmentError::NullArray("buffer");
    Length = Buffer.Length();
    IsRecovery = isRecovery;
    IsDespose = !isRecovery;
}

std::string SegmentCore::ToString() const {
    return fmt::format("byte[{0}] index:{1} count:{2} size:{3}", Buffer.Length(), Offset, Count,
                       std::int64_t(Count) - Offset);
}

Bytes SegmentCore::Read(std::int32_t count) {
    if (!Buffer) SegmentError::Closed();
    if (count < 0) SegmentError::Argument("Non-negative number required.", "count");
    const std::int32_t pos = Position;
    // Fits takes the position as unsigned, so a negative Position becomes at least 2^31 and fails
    // for any buffer. With length 10 and Position 6, a count of 4 passes (10 <= 10) and 5 does
    // not.
    if (!Fits(pos, Buffer.Length(), count))
        SegmentError::Argument("Offset and length were out of bounds for the array.", "count");
    Bytes out = Bytes::Allocate(count);
    if (count) std::memcpy(out.Data(), Buffer.Data() + pos, std::size_t(count));
    Position = pos + count;
    return out;
}

void SegmentCore::Write(const void* pointer, std::int32_t count) {
    if (!Buffer) SegmentError::Closed();
    if (count < 0) SegmentError::Argument("Non-negative number required.", "count");
    // A zero count returns before the pointer and range checks, so a null pointer is accepted with
    // it, wherever Position stands.
    if (count == 0) return;
    if (!pointer) SegmentError::NullArray("pointer");
    const std::int32_t pos = Position;
    if (!Fits(pos, Buffer.Length(), count)) SegmentError::Index();
    std::memmove(Buffer.Data() + pos, pointer, std::size_t(count));  // the source may lie in Buffer
    Position = pos + count;
}

void SegmentCore::Write(const Decimal& value) {
    const std::int32_t pos = Position;
    if (!Fits(pos, Buffer.Length(), 16)) RawRangeFailure();
    std::uint8_t* d = Buffer.Data() + pos;
    const std::uint32_t words[4] = {value.flags, value.hi, value.lo, value.mid};
    // Shifting the bytes out keeps the layout the same on every host: 0x00020000 goes out as 00 00
    // 02 00. ReadDecimal must keep the same word order.
    for (std::uint32_t w : words) {
        d[0] = std::uint8_t(w);
        d[1] = std::uint8_t(w >> 8);
        d[2] = std::uint8_t(w >> 16);
        d[3] = std::uint8_t(w >> 24);
        d += 4;
    }
    Position = pos + 16;
}

Decimal SegmentCore::ReadDecimal() {
    const std::int32_t pos = Position;
    if (!Fits(pos, Buffer.Length(), 16)) RawRangeFailure();
    const std::uint8_t* s = Buffer.Data() + pos;
    std::uint32_t words[4];
    for (auto& w : words) {
        w = std::uint32_t(s[0]) | std::uint32_t(s[1]) << 8 | std::uint32_t(s[2]) << 16 | std::uint32_t(s[3]) << 24;
        s += 4;
    }
    Position = pos + 16;
    return Decimal{words[0], words[1], words[2], words[3]};
}

void SegmentCore::Write(std::string_view value) {
    if (value.empty()) {
        PutByte(0);
        return;
    }
    const auto* src = reinterpret_cast<const std::uint8_t*>(value.data());
    const bool wellFormed = Text::IsValidUtf8(src, value.size());
    // The prefix precedes the text, so the repaired size must be known before anything is written.
    // The bytes 41 FF become 41 EF BF BD, which makes the prefix 4, not 2.
    const std::size_t n = wellFormed ? value.size() : Text::RepairedUtf8Length(value);
    if (n > std::size_t(std::numeric_limits<std::int32_t>::max()))
        SegmentError::Argument("The string is longer than 2^31 - 1 bytes.", "value");
    Write(std::uint32_t(n));
    // Position is read again because the prefix took 1 to 5 bytes. If the text does not fit, the
    // prefix stays written and the cursor stays after it.
    const std::int32_t pos = Position;
    if (!Fits(pos, Buffer.Length(), std::int32_t(n))) SegmentError::Index();
    std::uint8_t* dst = Buffer.Data() + pos;
    if (wellFormed)
        std::memmove(dst, src, n);
    else
        Text::RepairUtf8Into(value, dst);
    Position = pos + std::int32_t(n);
}

std::string SegmentCore::ReadString() {
    const std::int32_t n = ReadInt32();
    if (n == 0) return {};
    if (n < 0) SegmentError::NegativeCount();
    const std::int32_t pos = Position;
    if (!Fits(pos, Buffer.Length(), n))
        SegmentError::Argument("The string's byte count runs past the end of the buffer.", "count");
    // Decoding comes before the cursor moves, so an exception thrown here leaves Position just
    // after the count.
    std::string s = Text::DecodeUtf8(Buffer.Data() + pos, std::size_t(n));
    Position = pos + n;
    return s;
}

// The callers guarantee that n is not negative; Fits would take a negative n for a huge unsigned
// one. With n of 0 the copy is skipped, as an empty span may carry a null pointer.
void SegmentCore::CopyIn(const std::uint8_t* data, std::int32_t n, const char* paramName) {
    if (!Buffer) SegmentError::Closed();
    const std::int32_t pos = Position;
    if (!Fits(pos, Buffer.Length(), n))
        SegmentError::Argument("Destination array was not long enough for the bytes to copy.", paramName);
    if (n) std::memmove(Buffer.Data() + pos, data, std::size_t(n));  // the source may lie in Buffer
    Position = pos + n;
}

void SegmentCore::Write(const Bytes& value, bool recordLength) {
    if (!value) SegmentError::NullArray("value");
    if (recordLength) Write(std::uint32_t(value.Length()));
    CopyIn(value.Data(), value.Length(), "value");
}

void SegmentCore::Write(std::span<const std::uint8_t> value, bool recordLength) {
    // Tested before the prefix goes out and before the size is narrowed to 32 bits, so an
    // oversized span writes nothing.
    if (value.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
        SegmentError::Argument("The array is longer than 2^31 - 1 bytes.", "value");
    if (recordLength) Write(std::uint32_t(value.size()));
    CopyIn(value.data(), std::int32_t(value.size()), "value");
}

void SegmentCore::Write(std::span<const std::int8_t> value, bool recordLength) {
    Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()),
          recordLength);
}

void SegmentCore::Write(const Bytes& value, std::int32_t index, std::int32_t count) {
    if (!value) SegmentError::NullArray("value");
    // Subtracting count avoids the overflow that index + count could cause. For 10 bytes and a
    // count of 4, the largest index accepted is 6.
    if (index < 0 || count < 0 || index > value.Length() - count)
        SegmentError::Argument("Offset and length were out of bounds for the array.", "index");
    CopyIn(value.Data() + index, count, "value");
}

Bytes SegmentCore::ReadByteArray() {
    const std::int32_t n = ReadInt32();
    // This check stands in for Fits: a positive n passes only when Position lies inside Buffer
    // with n bytes left, and nothing is allocated before it.
    CheckElementCount(n, 1);
    Bytes out = Bytes::Allocate(n);
    if (n) std::memcpy(out.Data(), Buffer.Data() + Position, std::size_t(n));
    Position += n;
    return out;
}

std::vector<std::int8_t> SegmentCore::ReadSByteArray() {
    const std::int32_t n = ReadInt32();
    CheckElementCount(n, 1);
    std::vector<std::int8_t> out(static_cast<std::size_t>(n));
    if (n) std::memcpy(out.data(), Buffer.Data() + Position, std::size_t(n));
    Position += n;
    return out;
}

// Position plays no part: bytes written after the last Flush or SetLength are left out if they lie
// beyond Count.
Bytes SegmentCore::CopyData() const {
    if (!Buffer) SegmentError::Closed();
    if (Offset < 0 || Count < 0 || Offset > Buffer.Length() - Count)
        SegmentError::Argument("Offset and count were out of bounds for the buffer.", "Count");
    Bytes out = Bytes::Allocate(Count);
    if (Count) std::memcpy(out.Data(), Buffer.Data() + Offset, std::size_t(Count));
    return out;
}

// PutByte stores its byte right after this call, so this function must never return.
void SegmentCore::PutByteSlow() {
    if (!Buffer) SegmentError::Closed();
    // The cursor moves past the failing byte before the error (wrapping, never overflowing).
    Position = std::int32_t(std::uint32_t(Position) + 1u);
    SegmentError::Index();
}

void SegmentCore::TakeByteSlow() const {
    if (!Buffer) SegmentError::Closed();
    SegmentError::Index();
}

// pos is the first byte that did not fit. Writing 300 (AC 02) at Position 9 of a 10-byte buffer
// stores AC, fails at 10 and leaves Position at 11.
void SegmentCore::PutVarintFailure(std::uint32_t pos) {
    if (!Buffer) SegmentError::Closed();
    Position = std::int32_t(pos + 1u);
    SegmentError::Index();
}

void SegmentCore::Malformed(int maxBytes) {
    // Position still points at the varint's first byte, because TakeVarint stores the cursor only
    // on success. The full 5 or 10 bytes were known to be in Buffer, so the sum cannot overflow.
    Position += maxBytes;
    SegmentError::MalformedVarint(maxBytes);
}

// Shared by the decimal and fixed-width forms and by varint reads cut off at the end; being const,
// it leaves the cursor where it was.
void SegmentCore::RawRangeFailure() const {
    if (!Buffer) SegmentError::Closed();
    SegmentError::Index();
}

}  // namespace Net::System
