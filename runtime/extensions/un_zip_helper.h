#pragma once
// gzip (RFC 1952) compression of whole byte arrays.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Net::Share {

class UnZipHelper {
public:
    // The gzip stream of the whole of buffer, at zlib's default level. An empty buffer gives a valid stream that
    // expands to nothing.
    static std::vector<uint8_t> Compress(const std::vector<uint8_t>& buffer);

    // The most that Decompress expands to unless the caller gives its own bound: 256 MiB.
    static constexpr size_t DefaultMaxOutput = size_t{256} << 20;

    // The content of the gzip stream held in count bytes of data from index. Members written one after another
    // expand one after another. At most maxOutput bytes come out: a stream that expands further (a few kilobytes
    // can expand to gigabytes) throws FormatException once the bound is passed, before more memory is taken.
    // Throws ArgumentOutOfRangeException when (index, count) leaves data, and FormatException when the bytes are
    // not gzip or end before the stream does.
    static std::vector<uint8_t> Decompress(const std::vector<uint8_t>& data, int32_t index, int32_t count,
                                           size_t maxOutput = DefaultMaxOutput);
    static std::vector<uint8_t> Decompress(const std::vector<uint8_t>& data, size_t maxOutput = DefaultMaxOutput) {
        return Decompress(data, 0, static_cast<int32_t>(data.size()), maxOutput);
    }
};

}  // namespace Net::Share
