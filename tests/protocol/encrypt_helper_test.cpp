// The frame check value, the byte cipher with its key stream, and the text functions of EncryptHelper. Expected
// values come from the documented algorithms (an independent model of the generator, RFC 1321, AES test runs),
// never from this code.
#include "protocol/encrypt_helper.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <set>
#include <vector>

#include "containers/exception.h"
#include "protocol/crc_helper.h"
#include "runtime/security/random_helper.h"

namespace {

using Net::Helper::CipherKeyStream;
using Net::Helper::CRCHelper;
using Net::Helper::EncryptHelper;
using Net::System::Bytes;

// CopyOf takes a contiguous range, so the list goes through a vector first; the result owns its
// own bytes.
Bytes BytesOf(std::initializer_list<std::uint8_t> values) {
    std::vector<std::uint8_t> v(values);
    return Bytes::CopyOf(v);
}

// With 256 distinct entries each byte value occurs once, so no two table indexes give the same
// result. The first and last entries also pin the order, which the set cannot show.
TEST(CRCHelperTest, TableIsAPermutationStartingAt2D) {
    std::set<std::uint8_t> seen(CRCHelper::CRCCode.begin(), CRCHelper::CRCCode.end());
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(CRCHelper::CRCCode[0], 0x2D);
    EXPECT_EQ(CRCHelper::CRCCode[0xFF], 0xA9);
}

// The lengths are in little-endian order, so 1000, or 0x03E8, is E8 03 00 00. A zero length still
// has a non-zero check value, 0x53, so a head of five zero bytes is not valid.
TEST(CRCHelperTest, CheckValuesOfLengthFields) {
    struct Case {
        std::array<std::uint8_t, 4> length;
        std::uint8_t check;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0x53},
        {{0x01, 0x00, 0x00, 0x00}, 0x15},
        {{0xE8, 0x03, 0x00, 0x00}, 0xF3},  // L = 1000
        {{0x03, 0x00, 0x00, 0x00}, 0x54},  // the LAN probe's body length
    };
    // The overloads for a whole array, a range and a raw pointer must agree, since frame writers
    // and readers may call different ones.
    for (const Case& c : cases) {
        EXPECT_EQ(CRCHelper::CRC8(c.length), c.check);
        const Bytes array = Bytes::CopyOf(c.length);
        EXPECT_EQ(CRCHelper::CRC8(array), c.check);
        EXPECT_EQ(CRCHelper::CRC8(array, 0, 4), c.check);
        EXPECT_EQ(CRCHelper::CRC8(array.Data(), 0, 4), c.check);
    }
}

TEST(CRCHelperTest, LenIsAnEndIndex) {
    // AA and BB are guards around the length field 01 00 00 00. If either were included the result
    // would not be 0x15, the value for length 1 in the table above.
    const Bytes array = BytesOf({0xAA, 0x01, 0x00, 0x00, 0x00, 0xBB});
    EXPECT_EQ(CRCHelper::CRC8(array, 1, 5), 0x15);  // bytes 1..4, not 5 bytes from 1
    // An empty range leaves the start value of 0, unlike four zero bytes, which give 0x53.
    EXPECT_EQ(CRCHelper::CRC8(array, 2, 2), 0x00);  // empty range
    // The refused ranges are an end past the six bytes, a negative start and a start after the
    // end. A null array has its own exception type.
    EXPECT_THROW(CRCHelper::CRC8(array, 1, 7), Net::ArgumentOutOfRangeException);
    EXPECT_THROW(CRCHelper::CRC8(array, -1, 3), Net::ArgumentOutOfRangeException);
    EXPECT_THROW(CRCHelper::CRC8(array, 4, 3), Net::ArgumentOutOfRangeException);
    EXPECT_THROW(CRCHelper::CRC8(Bytes()), Net::ArgumentNullException);
}

// Key bytes of the cipher for three passwords, from an independent model of the generator (whose first draws for
// seed 0 are 1559595546 and 1755192844, the generator's well-known values). 2147483647 drives the seeding through
// 32-bit wrap-around.
TEST(CipherKeyStreamTest, KeyBytesMatchTheReferenceGenerator) {
    struct Case {
        std::int32_t password;
        std::array<std::uint8_t, 16> keys;
    };
    const Case cases[] = {
        {10000000, {0xDD, 0xFD, 0xAB, 0xDC, 0x99, 0x9F, 0xE0, 0x77, 0xFA, 0x3F, 0x91, 0xEA, 0x38, 0x29, 0xA3, 0xFD}},
        {123456789, {0x81, 0x2D, 0x9E, 0x66, 0xE9, 0xAE, 0x14, 0xE6, 0x8D, 0xB9, 0xA0, 0xFD, 0xF3, 0x78, 0xE9, 0x8C}},
        {2147483647, {0xB9, 0xD0, 0xC3, 0x8E, 0x34, 0x8E, 0xE7, 0x70, 0xF9, 0x45, 0x4A, 0x77, 0xA1, 0x77, 0xFA, 0x07}},
    };
    // The stream is stateful, so the sixteen bytes have to be drawn in order from one object; a
    // fresh stream starts again at the first key byte.
    for (const Case& c : cases) {
        CipherKeyStream keys(c.password);
        for (std::uint8_t expected : c.keys)
            EXPECT_EQ(keys.Next(), expected) << c.password;
    }
    // NextRaw gives the generator's draw before it is scaled to a key byte, which separates an
    // error in the generator from one in the scaling.
    CipherKeyStream zero(0);
    EXPECT_EQ(zero.NextRaw(), 1559595546);
    EXPECT_EQ(zero.NextRaw(), 1755192844);
}

// The cipher's lock-free generator and the framework's RandomSafe are one algorithm: the same password gives the
// same key bytes as Next(255).
TEST(CipherKeyStreamTest, AgreesWithRandomSafe) {
    for (std::int32_t password : {10000000, 123456789, 999999999, 2147483647}) {
        CipherKeyStream keys(password);
        Net::System::RandomSafe random(password);
        // A thousand draws go well past the sixteen listed above, so a divergence that builds up
        // later in the sequence also shows.
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(keys.Next(), random.Next(255)) << password << " at " << i;
    }
}

// The upper bound of Next(255) is exclusive, so key bytes run from 0 to 254. Scaling to 256
// instead would change the stream and make data from other peers unreadable.
TEST(CipherKeyStreamTest, NeverProduces255) {
    CipherKeyStream keys(987654321);
    for (int i = 0; i < 200000; ++i)
        ASSERT_NE(keys.Next(), 255);
}

// Encryption adds one key byte to each data byte modulo 256. At index 1, 0x01 + 0x2D gives 0x2E;
// at index 11, 0x0B + 0xFD is 0x108 and wraps to 0x08.
TEST(EncryptHelperTest, CipherAddsTheKeyStreamInPlace) {
    std::vector<std::uint8_t> plain(16);
    std::iota(plain.begin(), plain.end(), 0);
    const Bytes buffer = Bytes::CopyOf(plain);
    const Bytes result = EncryptHelper::ToEncrypt(123456789, buffer);
    EXPECT_EQ(result, buffer);  // the same array, changed in place
    const std::array<std::uint8_t, 16> expected = {0x81, 0x2E, 0xA0, 0x69, 0xED, 0xB3, 0x1A, 0xED,
                                                   0x95, 0xC2, 0xAA, 0x08, 0xFF, 0x85, 0xF7, 0x9B};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    // Decryption subtracts the same stream, so the password and the starting point must be the
    // same as for encryption.
    EncryptHelper::ToDecrypt(123456789, buffer);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin()));
}

// No state is carried between calls, so a lost or reordered packet does not affect the decoding of
// the next one. Equal inputs under one password therefore give equal outputs.
TEST(EncryptHelperTest, RoundTripsAndRestartsTheKeyStreamEveryCall) {
    for (std::int32_t password : {10000000, 55555555, 999999999, 2147483647}) {
        std::vector<std::uint8_t> plain(1000);
        for (std::size_t i = 0; i < plain.size(); ++i)
            plain[i] = std::uint8_t(i * 7 + 3);
        // Two separate copies are needed, because the cipher works in place and would otherwise
        // encrypt the same array twice.
        const Bytes a = Bytes::CopyOf(plain), b = Bytes::CopyOf(plain);
        EncryptHelper::ToEncrypt(password, a);
        EncryptHelper::ToEncrypt(password, b);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << password;
        EXPECT_FALSE(std::equal(a.begin(), a.end(), plain.begin())) << password;
        EncryptHelper::ToDecrypt(password, a);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), plain.begin())) << password;
    }
}

TEST(EncryptHelperTest, SubrangeOnlyTouchesItsBytes) {
    const Bytes buffer = BytesOf({1, 2, 3, 4, 5, 6});
    // The first byte of the range takes the first key byte, 0x81, so 3 becomes 0x84. Indexing the
    // stream by buffer position would have used the third key byte, 0x9E.
    EncryptHelper::ToEncrypt(123456789, buffer, 2, 3);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(buffer[2], std::uint8_t(3 + 0x81));  // the key stream starts at the range
    EXPECT_EQ(buffer[5], 6);
    EncryptHelper::ToDecrypt(123456789, buffer, 2, 3);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_THROW(EncryptHelper::ToEncrypt(123456789, buffer, 4, 3), Net::ArgumentOutOfRangeException);
    EXPECT_THROW(EncryptHelper::ToEncrypt(123456789, buffer, -1, 1), Net::ArgumentOutOfRangeException);
    EXPECT_THROW(EncryptHelper::ToEncrypt(123456789, Bytes()), Net::ArgumentNullException);
}

// The password is checked before any byte is touched, so a refused call leaves the buffer usable.
// 9999999 and 10000000 lie on either side of the limit.
TEST(EncryptHelperTest, PasswordBelowTenMillionIsRefused) {
    const Bytes buffer = BytesOf({1, 2, 3});
    // A try block instead of EXPECT_THROW, because the message is compared as well as the type.
    try {
        EncryptHelper::ToEncrypt(9999999, buffer);
        FAIL() << "no exception";
    } catch (const Net::Exception& e) {
        EXPECT_EQ(e.Message(), "密码值不能小于10000000");
    }
    EXPECT_THROW(EncryptHelper::ToDecrypt(-5, buffer), Net::Exception);
    EXPECT_EQ(buffer[0], 1);  // nothing changed
    EXPECT_NO_THROW(EncryptHelper::ToEncrypt(10000000, buffer));
}

// The digest is 32 lower-case hex digits. The empty string is hashed like any other text, not
// returned empty.
TEST(EncryptHelperTest, GetMD5GivesLowerCaseHex) {
    EXPECT_EQ(EncryptHelper::GetMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(EncryptHelper::GetMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(EncryptHelper::GetMD5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

// Despite the name this is AES, and the key length picks the variant: 16, 24 or 32 bytes for
// AES-128, AES-192 or AES-256. The text is 12 bytes in UTF-8, so padding fills one 16-byte block,
// which Base64 turns into 24 characters.
TEST(EncryptHelperTest, DESEncryptIsAesEcbWithBase64) {
    struct Case {
        const char* key;
        const char* cipher;
    };
    const Case cases[] = {
        {"0123456789abcdef", "OkfUWPjtVNZKznyyEC+03g=="},
        {"0123456789abcdef01234567", "oNeONAwRdwS2Px6WshhOIQ=="},
        {"0123456789abcdef0123456789abcdef", "5XeZyuy5hduoFISu3hrwFA=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncryptHelper::DESEncrypt(c.key, "hello 世界"), c.cipher) << c.key;
        EXPECT_EQ(EncryptHelper::DESDecrypt(c.key, c.cipher), "hello 世界") << c.key;
    }
    // A whole block of text gets a whole block of padding.
    EXPECT_EQ(EncryptHelper::DESEncrypt("0123456789abcdef", "sixteen byte msg"),
              "tN6O2oL0PafB1mqSzMr9DTdyIuBhqSTFkc2cJ+oWPtQ=");
    // Empty text returns empty at once, without the padding block that encrypting zero bytes would
    // produce.
    EXPECT_EQ(EncryptHelper::DESEncrypt("0123456789abcdef", ""), "");
}

TEST(EncryptHelperTest, DESRefusesBadKeysAndBadText) {
    // The key is measured in bytes and is neither padded nor cut to fit, so 15 bytes are refused.
    EXPECT_THROW(EncryptHelper::DESEncrypt("0123456789abcde", "x"), Net::ArgumentException);  // 15 bytes
    EXPECT_THROW(EncryptHelper::DESDecrypt("0123456789abcde", "OkfUWPjtVNZKznyyEC+03g=="), Net::ArgumentException);
    // Shorter than 2 characters: empty whatever the key.
    EXPECT_EQ(EncryptHelper::DESDecrypt("bad", "x"), "");
    EXPECT_EQ(EncryptHelper::DESDecrypt("0123456789abcdef", "x"), "");
    // Text that is not Base64 and Base64 that does not decode to whole 16-byte blocks both give
    // FormatException, so a caller can handle damaged input in one place.
    EXPECT_THROW(EncryptHelper::DESDecrypt("0123456789abcdef", "not base64!"), Net::FormatException);
    EXPECT_THROW(EncryptHelper::DESDecrypt("0123456789abcdef", "OkfUWPjt"), Net::FormatException);  // 6 bytes
    // The right length under the wrong key fails the padding check (or, rarely, yields other text).
    try {
        // Both outcomes are accepted: an exception, or text that differs from the original.
        // Getting the original text back is the failure.
        EXPECT_NE(EncryptHelper::DESDecrypt("fedcba9876543210", "OkfUWPjtVNZKznyyEC+03g=="), "hello 世界");
    } catch (const Net::FormatException&) {
    }
}

}  // namespace
