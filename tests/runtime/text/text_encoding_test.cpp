/*
 * Tests validation, repair and conversion between UTF-8 and UTF-16. Tables of inputs are run
 * through the length functions, the functions that return a string and those that write into a
 * buffer, which must all agree. A sweep over many byte strings then checks the same properties
 * without listed answers, also with sequences lying across a 16-byte boundary.
 */
#include "runtime/text/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Net::Text;

// A std::string, so that the tables can join it with +. It must stay above kUtf8Cases, since
// globals in one file are initialized in order and the table copies it.
const std::string R(kReplacementUtf8);

// For well-formed input, repaired equals input. The utf16 field is both the decoding of the raw
// input and the source that must encode back to repaired.
struct Utf8Case {
    const char* name;
    std::string input;
    std::string repaired;
    std::u16string utf16;
};

// Ill-formed input and its repair: one U+FFFD per maximal subpart.
const std::vector<Utf8Case> kUtf8Cases = {
    {"empty", "", "", u""},
    {"ascii", "hello, world 0123456789", "hello, world 0123456789", u"hello, world 0123456789"},
    {"two byte", "\xC3\xA9", "\xC3\xA9", u"\u00E9"},
    {"three byte", "\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD", u"\u4F60\u597D"},
    {"four byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"replacement itself", "\xEF\xBF\xBD", "\xEF\xBF\xBD", u"\uFFFD"},
    {"stray continuation", "a\x80z", "a" + R + "z", u"a\uFFFDz"},
    {"c0 overlong", "\xC0\xAF", R + R, u"\uFFFD\uFFFD"},
    {"e0 overlong", "\xE0\x80\xAF", R + R + R, u"\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", R + R + R, u"\uFFFD\uFFFD\uFFFD"},
    {"truncated three byte", "\xE4\xBD", R, u"\uFFFD"},
    {"truncated three byte then ascii", "\xE4\xBDx", R + "x", u"\uFFFDx"},
    {"truncated four byte", "\xF0\x9F\x98", R, u"\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"f5 lead", "\xF5\x80", R + R, u"\uFFFD\uFFFD"},
    {"ff byte", "\xFF", R, u"\uFFFD"},
    {"bad after long ascii run", "abcdefghijklmnop\xC3", "abcdefghijklmnop" + R, u"abcdefghijklmnop\uFFFD"},
};

TEST(TextEncoding, Utf8RepairAndUtf16Decode) {
    for (const auto& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        // Input is well-formed exactly when repair changes nothing. U+FFFD written in the input
        // itself is therefore valid.
        const bool valid = c.input == c.repaired;
        EXPECT_EQ(IsValidUtf8(c.input), valid);
        EXPECT_EQ(RepairedUtf8Length(c.input), c.repaired.size());
        EXPECT_EQ(RepairUtf8(c.input), c.repaired);
        // The writing function gets no buffer size, so the caller must provide the full repaired
        // length beforehand.
        std::string into(c.repaired.size(), '\0');
        EXPECT_EQ(RepairUtf8Into(c.input, reinterpret_cast<std::uint8_t*>(into.data())), c.repaired.size());
        EXPECT_EQ(into, c.repaired);
        EXPECT_EQ(Utf16Length(c.input), c.utf16.size());
        EXPECT_EQ(ToUtf16(c.input), c.utf16);
        // The repaired form is well-formed and converts back to itself.
        EXPECT_TRUE(IsValidUtf8(c.repaired));
        EXPECT_EQ(ToUtf8(c.utf16), c.repaired);
    }
}

TEST(TextEncoding, ValidPrefixStopsBeforeTheFirstIllFormedSequence) {
    // Three ASCII bytes and one whole three-byte character make 6; the two bytes of the cut-off
    // character at the end are not counted.
    EXPECT_EQ(Utf8ValidPrefix(std::string_view("abc\xE4\xBD\xA0\xE4\xBD")), 6u);
    EXPECT_EQ(Utf8ValidPrefix(std::string_view("\x80")), 0u);
    // Eight ASCII bytes plus a four-byte character give 12.
    EXPECT_EQ(Utf8ValidPrefix(std::string_view("01234567\xF0\x9F\x98\x80")), 12u);
}

TEST(TextEncoding, Utf16ToUtf8ReplacesUnpairedSurrogates) {
    struct Case {
        std::u16string input;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {u"", ""},
        {u"A\u00E9\u4F60", "A\xC3\xA9\xE4\xBD\xA0"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xD83D)), R},                       // lone high surrogate at the end
        {std::u16string{char16_t(0xD83D), u'x'}, R + "x"},              // high surrogate before a non-low
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, R + R},    // low before high
        {std::u16string{u'a', char16_t(0xDC00), u'b'}, "a" + R + "b"},  // lone low surrogate
        {std::u16string{char16_t(0xFFFF)}, "\xEF\xBF\xBF"},             // a noncharacter is still encoded
        {std::u16string{char16_t(0x7FF), char16_t(0x800)}, "\xDF\xBF\xE0\xA0\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8Length(c.input), c.utf8.size());
        EXPECT_EQ(ToUtf8(c.input), c.utf8);
        // Sized from the expected text, because EncodeUtf8Into is not told how much room there is.
        std::string into(c.utf8.size(), '\0');
        EXPECT_EQ(EncodeUtf8Into(c.input, reinterpret_cast<std::uint8_t*>(into.data())), c.utf8.size());
        EXPECT_EQ(into, c.utf8);
    }
}

TEST(TextEncoding, EveryByteStringRepairsToWellFormedText) {
    // All two-byte inputs plus a sample of three-byte ones, alone and placed across a 16-byte block boundary: the
    // validity test agrees with the decoder, the repair is well-formed, its length agrees with RepairedUtf8Length,
    // and the UTF-16 route gives the same text.
    for (const std::string& pad : {std::string(), std::string(14, 'a'), std::string(31, 'b')}) {
        // The three varied bytes start at offset 0, 14 or 31. From 14 they cover bytes 14 to 16
        // and cross the boundary at 16; from 31 they cross the one at 32.
        std::string s = pad + std::string(3, '\0');
        const std::size_t at = pad.size();
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                // An ASCII byte, the lowest and highest continuation bytes, and a lead byte that
                // is cut off by the end of the string.
                for (int c : {0x00, 0x80, 0xBF, 0xC3}) {
                    s[at] = char(a);
                    s[at + 1] = char(b);
                    s[at + 2] = char(c);
                    const std::string r = RepairUtf8(s);
                    // ASSERT ends the test at the first mismatch; the streamed numbers identify
                    // the bytes that caused it.
                    ASSERT_EQ(IsValidUtf8(s), r == s) << a << ' ' << b << ' ' << c;
                    ASSERT_TRUE(IsValidUtf8(r)) << a << ' ' << b << ' ' << c;
                    ASSERT_EQ(r.size(), RepairedUtf8Length(s));
                    if (pad.empty()) {
                        ASSERT_EQ(ToUtf8(ToUtf16(s)), r);
                    }
                }
            }
        }
    }
    // Four-byte sequences across the block boundary.
    std::string t = std::string(13, 'x') + "\xF0\x9F\x98\x80" + std::string(16, 'y');
    // With 13 bytes in front, the sequence fills bytes 13 to 16, so its last byte is the first one
    // of the second block.
    EXPECT_TRUE(IsValidUtf8(t));
    t[16] = 'z';  // the last byte of the sequence
    EXPECT_FALSE(IsValidUtf8(t));
    // The valid prefix ends where the broken sequence starts, at 13, and not at the byte that
    // broke it.
    EXPECT_EQ(Utf8ValidPrefix(t), 13u);
}

}  // namespace
