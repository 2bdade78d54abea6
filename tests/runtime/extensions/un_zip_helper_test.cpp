/*
 * Packs byte arrays into gzip form and expands them again, comparing the result with the input.
 * Further tests expand a range inside a larger array and several members joined end to end, then
 * check which exception type each kind of bad data or bad range raises. The last one checks the
 * limit on output size, both given by the caller and by default.
 */
#include "runtime/extensions/un_zip_helper.h"

#include <gtest/gtest.h>

#include <string>

#include "containers/exception.h"

using Net::Share::UnZipHelper;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Every seventh byte is the top byte of a generator with a fixed seed and the rest run through 13
// letters, so the data is partly repetitive and the same on each run. Index 8 gives 'a' + 8, which
// is 'i'.
std::vector<uint8_t> Sample(size_t size) {
    std::vector<uint8_t> data(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>(i % 7 == 0 ? x >> 24 : 'a' + i % 13);
    }
    return data;
}

}  // namespace

TEST(UnZipHelper, RoundTripsSmallLargeAndEmpty) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{4096}, size_t{300000}}) {
        std::vector<uint8_t> input = Sample(size);
        std::vector<uint8_t> packed = UnZipHelper::Compress(input);
        // The header takes 10 bytes and the trailer 8, so even empty input packs to at least 18.
        ASSERT_GE(packed.size(), 18u) << size;  // gzip header and trailer
        EXPECT_EQ(packed[0], 0x1f);
        EXPECT_EQ(packed[1], 0x8b);
        EXPECT_EQ(UnZipHelper::Decompress(packed), input) << size;
    }
}

TEST(UnZipHelper, DecompressesARangeInsideALargerArray) {
    std::vector<uint8_t> input = Bytes("hello hello hello gzip");
    std::vector<uint8_t> packed = UnZipHelper::Compress(input);
    // Seven filler bytes before and nine after the member are not gzip data, so reading outside
    // the given range would fail or change the result.
    std::vector<uint8_t> larger(7, 0xAB);
    larger.insert(larger.end(), packed.begin(), packed.end());
    larger.insert(larger.end(), 9, 0xCD);
    EXPECT_EQ(UnZipHelper::Decompress(larger, 7, static_cast<int32_t>(packed.size())), input);
}

TEST(UnZipHelper, ConcatenatedMembersExpandInOrder) {
    std::vector<uint8_t> a = UnZipHelper::Compress(Bytes("first,"));
    std::vector<uint8_t> b = UnZipHelper::Compress(Bytes("second"));
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(UnZipHelper::Decompress(a), Bytes("first,second"));
}

TEST(UnZipHelper, BadInputThrowsAClearError) {
    std::vector<uint8_t> packed = UnZipHelper::Compress(Sample(5000));
    std::vector<uint8_t> flipped = packed;
    flipped[flipped.size() / 2] ^= 0xFF;
    std::vector<uint8_t> badCrc = packed;
    // The trailer is four CRC bytes and then four length bytes, so the CRC spans size - 8 to size
    // - 5 and this hits its third byte.
    badCrc[badCrc.size() - 6] ^= 0x01;  // CRC-32 in the trailer
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"not gzip", Bytes("plain text, not a gzip stream")},
        {"header only", std::vector<uint8_t>(packed.begin(), packed.begin() + 10)},
        {"truncated", std::vector<uint8_t>(packed.begin(), packed.end() - 4)},
        {"corrupt body", flipped},
        {"bad checksum", badCrc},
        {"valid member then junk",
         [&] {
             auto v = packed;
             v.push_back('x');
             v.push_back('y');
             return v;
         }()},
    };
    for (const Case& c : cases)
        EXPECT_THROW(UnZipHelper::Decompress(c.data), Net::FormatException) << c.what;
}

TEST(UnZipHelper, RangeOutsideDataIsAnArgumentError) {
    std::vector<uint8_t> packed = UnZipHelper::Compress(Bytes("abc"));
    int32_t n = static_cast<int32_t>(packed.size());
    EXPECT_THROW(UnZipHelper::Decompress(packed, -1, n), Net::ArgumentOutOfRangeException);
    EXPECT_THROW(UnZipHelper::Decompress(packed, 0, -1), Net::ArgumentOutOfRangeException);
    // Starting at 1 with length n ends one byte past the array. Negative numbers get the more
    // specific exception above.
    EXPECT_THROW(UnZipHelper::Decompress(packed, 1, n), Net::ArgumentException);
    EXPECT_THROW(UnZipHelper::Decompress(packed, n + 1, 0), Net::ArgumentException);
    // The sum of these two does not fit in int32_t, so a range check that adds them in that type
    // would overflow.
    EXPECT_THROW(UnZipHelper::Decompress(packed, INT32_MAX, INT32_MAX), Net::ArgumentException);
}

TEST(UnZipHelper, ExpansionIsBoundedAndAGzipBombIsRefused) {
    const std::vector<uint8_t> zeros(1 << 20);  // 1 MiB
    const std::vector<uint8_t> member = UnZipHelper::Compress(zeros);
    ASSERT_LT(member.size(), 2048u);
    const int32_t n = static_cast<int32_t>(member.size());

    // A bound given by the caller: up to it the data expands, one byte past it is refused.
    EXPECT_EQ(UnZipHelper::Decompress(member, 0, n, zeros.size()), zeros);
    EXPECT_EQ(UnZipHelper::Decompress(member, zeros.size()), zeros);
    EXPECT_THROW(UnZipHelper::Decompress(member, 0, n, zeros.size() - 1), Net::FormatException);
    EXPECT_THROW(UnZipHelper::Decompress(member, 4096), Net::FormatException);
    // A limit of 0 still admits output of zero bytes.
    EXPECT_EQ(UnZipHelper::Decompress(UnZipHelper::Compress({}), 0), std::vector<uint8_t>());

    // The default bound: 300 members of 1 MiB each, about 300 KB of input, would expand to 300 MiB.
    std::vector<uint8_t> bomb;
    // Each member alone stays far below the limit, so the refusal shows that output is totalled
    // across members: 300 MiB against 256 MiB.
    for (int i = 0; i < 300; ++i)
        bomb.insert(bomb.end(), member.begin(), member.end());
    static_assert(UnZipHelper::DefaultMaxOutput == 256u << 20);
    try {
        UnZipHelper::Decompress(bomb);
        ADD_FAILURE() << "the bomb expanded";
    } catch (const Net::FormatException& e) {
        // The message has to name the limit in decimal, here 268435456.
        EXPECT_NE(e.Message().find(std::to_string(UnZipHelper::DefaultMaxOutput)), std::string::npos) << e.Message();
    }
}
