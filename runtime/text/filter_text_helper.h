#pragma once
// Forbidden-word filter over a character trie, with a loose match: inside a word, characters that do not continue
// the word are skipped, so "a-b" still holds the word "ab". Positions and lengths count UTF-16 code units of the
// text; texts go in and come out as UTF-8.
//
// Words are only ever added. Adding takes the trie's write lock and filtering its read lock, so words may be added
// while other threads filter. FilterFor and SearchFilterText are the raw steps and take no lock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text/filter_text.h"

namespace Net::Helper {

class FilterTextHelper {
public:
    // The trie's root; its own wordEnd is never set.
    static Net::Helper::FilterText& filter();

    // Adds every text with AddText, in order, to the words already present.
    static void Init(const std::vector<std::string>& filterData);

    // Adds one word; an empty text is ignored.
    static void AddText(const std::string& text);

    // Inserts text from index on below filterN: each code unit one level, wordEnd set on the last.
    static void FilterFor(Net::Helper::FilterText* filterN, std::u16string_view text, int32_t index);

    // The matching walk from filterN at index: appends the position of every code unit that continues the word
    // to containList and adds 1 to getCount for every completed word (or word that another one extends).
    static void SearchFilterText(Net::Helper::FilterText* filterN, std::u16string_view text, int32_t index,
                                 std::vector<int32_t>& containList, int32_t& getCount);

    // text with the code units of the first hit replaced by '*'. A start hits when its walk counts a word, or
    // when containCount is not 0 and the walk collected at least containCount positions. filterLen is the number
    // of masked positions (0 without a hit, and then text comes back as it was).
    static std::string FilterText(const std::string& text, int32_t containCount, int32_t& filterLen);

    // True when a walk from some position counts a whole word; partial matches never count.
    static bool ContainsFilterText(const std::string& text);
};

}  // namespace Net::Helper
