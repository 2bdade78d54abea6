/*
 * Packs and unpacks gzip data in memory by driving zlib's streaming calls over a growing output
 * vector. Both directions follow the same course: initialise the stream, offer the free tail of
 * the vector, count what was written, grow when full, and trim to the final size. The stream state
 * must be released on every exit after a successful initialisation, which is why an End call
 * precedes each later throw.
 */
#include "runtime/extensions/un_zip_helper.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "containers/exception.h"

namespace Net::Share {

namespace {

// Window bits 15 plus 16 selects the gzip wrapper in zlib.
constexpr int kGzipWindowBits = 15 + 16;
constexpr size_t kFirstCapacity = 4096;

// zlib sets msg only for some failures; otherwise the general text for the code is used.
std::string ZlibText(const z_stream& stream, int code) {
    if (stream.msg != nullptr) return stream.msg;
    return zError(code);
}

}  // namespace

std::vector<uint8_t> UnZipHelper::Compress(const std::vector<uint8_t>& buffer) {
    z_stream stream{};
    int code = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
    if (code != Z_OK) throw Net::Exception("gzip: " + ZlibText(stream, code));

    std::vector<uint8_t> out;
    // deflateBound estimates the worst case for this input, so one deflate call normally suffices
    // and the doubling below is a fallback.
    out.resize(std::max<size_t>(kFirstCapacity, deflateBound(&stream, static_cast<uLong>(buffer.size()))));
    // zlib's input pointer is not const-qualified but deflate never writes through it.
    stream.next_in = const_cast<Bytef*>(buffer.data());
    stream.avail_in = static_cast<uInt>(buffer.size());
    size_t produced = 0;
    for (;;) {
        if (produced == out.size()) out.resize(out.size() * 2);
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        code = deflate(&stream, Z_FINISH);
        // next_out started at the old produced, so size minus the space left is the total so far,
        // not just this round's output.
        produced = out.size() - stream.avail_out;
        if (code == Z_STREAM_END) break;
        if (code != Z_OK && code != Z_BUF_ERROR) {
            deflateEnd(&stream);
            throw Net::Exception("gzip: " + ZlibText(stream, code));
        }
    }
    deflateEnd(&stream);
    out.resize(produced);
    return out;
}

std::vector<uint8_t> UnZipHelper::Decompress(const std::vector<uint8_t>& data, int32_t index, int32_t count,
                                             size_t maxOutput) {
    if (index < 0) throw ArgumentOutOfRangeException("index is negative", "index");
    if (count < 0) throw ArgumentOutOfRangeException("count is negative", "count");
    // Added in 64 bits, so two large int32 values cannot wrap past the check.
    if (static_cast<uint64_t>(index) + static_cast<uint64_t>(count) > data.size())
        throw ArgumentException("index and count do not lie inside data", "count");

    z_stream stream{};
    int code = inflateInit2(&stream, kGzipWindowBits);
    if (code != Z_OK) throw Net::Exception("gzip: " + ZlibText(stream, code));

    // The buffer holds at most one byte more than the bound: a byte there means the stream expands too far.
    const size_t limit = maxOutput < SIZE_MAX ? maxOutput + 1 : maxOutput;
    // Even a maxOutput of 0 leaves one byte of room, so an empty stream can still reach its end.
    std::vector<uint8_t> out(std::min(kFirstCapacity, limit));
    size_t produced = 0;
    stream.next_in = const_cast<Bytef*>(data.data() + index);
    stream.avail_in = static_cast<uInt>(count);
    bool ended = false;  // the last member seen reached its trailer
    for (;;) {
        if (produced > maxOutput) {
            inflateEnd(&stream);
            throw FormatException("gzip: the data expands to more than " + std::to_string(maxOutput) +
                                  " bytes, the most allowed");
        }
        // Comparing with half the limit keeps the doubling from passing it: with maxOutput 10000
        // the sizes run 4096, 8192, 10001.
        if (produced == out.size()) out.resize(out.size() <= limit / 2 ? out.size() * 2 : limit);
        // avail_out is a 32-bit count, so a larger free tail is offered in pieces.
        const size_t room = std::min<size_t>(out.size() - produced, UINT32_MAX);
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        code = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (code == Z_STREAM_END) {
            ended = true;
            if (stream.avail_in == 0) break;
            // Another member follows.
            ended = false;
            // The reset keeps the gzip setting and the input position, so reading resumes right
            // after the finished member. Trailing bytes that are not a further member therefore
            // make the call throw.
            inflateReset(&stream);
            continue;
        }
        if (code == Z_OK) continue;
        // Leaving with ended still false lets the check after the loop report the truncation.
        if (code == Z_BUF_ERROR && stream.avail_out != 0) break;  // input ran out before the stream ended
        if (code == Z_BUF_ERROR) continue;                        // only the output was full
        std::string text = ZlibText(stream, code);
        inflateEnd(&stream);
        throw FormatException("gzip: the data is not a valid gzip stream (" + text + ")");
    }
    inflateEnd(&stream);
    // Needed again after the loop: a stream can end in the same round that writes the extra byte,
    // and that break skips the check at the loop's top.
    if (produced > maxOutput)
        throw FormatException("gzip: the data expands to more than " + std::to_string(maxOutput) +
                              " bytes, the most allowed");
    if (!ended) throw FormatException("gzip: the data ends before the end of the gzip stream");
    out.resize(produced);
    return out;
}

}  // namespace Net::Share
