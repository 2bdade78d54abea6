#pragma once
// ByteStream: the byte stream behind a file or big-data transfer (BigData::Stream): a file being sent or received,
// or memory. The transfer code of the endpoints provides the file and memory forms.

#include <cstdint>
#include <span>

namespace Net {

enum class SeekOrigin : int32_t { Begin = 0, Current = 1, End = 2 };

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Reads up to buffer.size() bytes at Position and moves Position past them; 0 at the end.
    virtual int32_t Read(std::span<uint8_t> buffer) = 0;
    // Writes the bytes at Position and moves Position past them.
    virtual void Write(std::span<const uint8_t> data) = 0;
    // Moves Position to offset from origin; returns the new Position.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual int64_t Length() const = 0;
    virtual int64_t Position() const = 0;
    virtual void SetPosition(int64_t position) = 0;
    // Releases the file or memory; later reads and writes fail.
    virtual void Close() = 0;
};

}  // namespace Net
