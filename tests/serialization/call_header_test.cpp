// The call payload's head: the flag byte, the name and the hash, as both ends see them.

#include "serialization/call_header.h"

#include <vector>

#include <gtest/gtest.h>

#include "buffers/buffer_pool.h"

namespace {

using Net::String;
using Net::Serialize::CallHeader;
using Net::System::BufferPool;
using Net::System::Bytes;

std::vector<uint8_t> Written(const String& func, uint16_t hash) {
    auto segment = BufferPool::Take();
    CallHeader::Write(*segment, func, hash);
    const Bytes bytes = segment->ToArray(true);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

CallHeader ReadBack(const std::vector<uint8_t>& bytes) {
    auto segment = BufferPool::NewSegment(Bytes::CopyOf(bytes), 0, int32_t(bytes.size()));
    return CallHeader::Read(*segment);
}

// Both directions use the same literal bytes, so a format change made alike in writer and reader
// still fails.
TEST(CallHeader, WrittenBytesAndReadBack) {
    struct Case {
        const char* what;
        String func;
        uint16_t hash;
        std::vector<uint8_t> bytes;
    };
    // Flag 0x80 announces a name and 0x40 a hash, and the name comes first. 300 is the varint AC
    // 02: 44 with the continuation bit, then 2, since 2 * 128 + 44 = 300. A hash of 0 is not
    // written and reads back as 0 from the clear flag.
    const std::vector<Case> cases = {
        {"hash 300 alone", String(), 300, {0x40, 0xAC, 0x02}},
        {"name alone", String("Move"), 0, {0x80, 4, 'M', 'o', 'v', 'e'}},
        {"name and hash", String("Go"), 1, {0xC0, 2, 'G', 'o', 0x01}},
        {"empty name and no hash", String(""), 0, {0x00}},
        {"null name and no hash", String(), 0, {0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Written(c.func, c.hash), c.bytes) << c.what;
        const CallHeader header = ReadBack(c.bytes);
        // An empty name is not written, so it reads back as null.
        EXPECT_EQ(header.name, c.func.IsNullOrEmpty() ? String() : c.func) << c.what;
        EXPECT_EQ(header.hash, c.hash) << c.what;
    }
}

// In 0x7F the name bit is clear and the hash bit set, so the next byte is the hash; the six lower
// bits must change nothing.
TEST(CallHeader, ReaderIgnoresTheOtherFlagBits) {
    const CallHeader header = ReadBack({0x7F, 0x05});
    EXPECT_TRUE(header.name.IsNull());
    EXPECT_EQ(header.hash, 5);
}

TEST(CallHeader, TruncatedHeadIsTheSegmentsError) {
    // The first head promises nine name bytes and holds one; the second promises a hash and ends.
    // Which exception is thrown is left open.
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{0x80, 0x09, 'a'}, std::vector<uint8_t>{0x40}}) {
        auto segment = BufferPool::NewSegment(Bytes::CopyOf(bytes), 0, int32_t(bytes.size()));
        EXPECT_ANY_THROW(CallHeader::Read(*segment));
    }
}

}  // namespace
