#include "runtime/text/filter_text_helper.h"

#include <gtest/gtest.h>

using Net::Helper::FilterTextHelper;

namespace {

// The trie is process-wide and only grows, so every case below is checked against this one list; the words use
// disjoint letters so that no case sees another's words.
class FilterTextHelperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FilterTextHelper::Init({"ab", "cde", "fg", "fgh", "k", "", "坏蛋", "\xF0\x9F\x98\x80"});
    }
};

}  // namespace

TEST_F(FilterTextHelperTest, MasksAsTheLooseMatchDefines) {
    struct Case {
        const char* text;
        int32_t containCount;
        const char* masked;
        int32_t filterLen;
        bool contains;
    } cases[] = {
        {"xaxbx", 0, "x*x*x", 2, true},        // letters between a word's letters are skipped
        {"cd", 0, "cd", 0, false},             // a partial word is no hit ...
        {"cd", 2, "**", 2, false},             // ... unless containCount positions were collected
        {"cd", 3, "cd", 0, false},             //
        {"fgh", 0, "**h", 2, true},            // a word that another extends counts without descending
        {"ab cd ab", 0, "** cd a*", 3, true},  // the second b continues from the node of the first a
        {"kxkab", 0, "*x***", 4, true},        // a one-letter word keeps the walk at the root
        {"AB", 0, "AB", 0, false},             // exact code units: no case folding
        {"", 0, "", 0, false},
        {"你是坏x蛋", 0, "你是*x*", 2, true},
        {"a\xF0\x9F\x98\x80", 0, "a**", 2, true},  // a surrogate pair is two code units
    };
    for (const Case& c : cases) {
        int32_t filterLen = -1;
        EXPECT_EQ(FilterTextHelper::FilterText(c.text, c.containCount, filterLen), c.masked) << c.text;
        EXPECT_EQ(filterLen, c.filterLen) << c.text;
        EXPECT_EQ(FilterTextHelper::ContainsFilterText(c.text), c.contains) << c.text;
    }
}

TEST_F(FilterTextHelperTest, WalkCollectsPositionsAndCountsWords) {
    std::vector<int32_t> positions;
    int32_t count = 0;
    FilterTextHelper::SearchFilterText(&FilterTextHelper::filter(), u"ab cd ab", 0, positions, count);
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 7}));
    EXPECT_EQ(count, 2);
}

TEST(FilterTextTrie, FilterForBuildsOneLevelPerCodeUnit) {
    Net::Helper::FilterText root;
    FilterTextHelper::FilterFor(&root, u"abc", 0);
    FilterTextHelper::FilterFor(&root, u"ab", 0);
    ASSERT_EQ(root.wordDic.size(), 1u);
    EXPECT_FALSE(root.wordEnd);
    Net::Helper::FilterText& a = *root.wordDic.at(u'a');
    Net::Helper::FilterText& b = *a.wordDic.at(u'b');
    EXPECT_FALSE(a.wordEnd);
    EXPECT_TRUE(b.wordEnd);
    EXPECT_TRUE(b.wordDic.at(u'c')->wordEnd);
    EXPECT_TRUE(b.wordDic.at(u'c')->wordDic.empty());

    // A long word must not grow the stack.
    std::u16string longWord(200000, u'z');
    FilterTextHelper::FilterFor(&root, longWord, 0);
    std::vector<int32_t> positions;
    int32_t count = 0;
    FilterTextHelper::SearchFilterText(&root, longWord, 0, positions, count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(positions.size(), longWord.size());
}
