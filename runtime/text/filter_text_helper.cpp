/*
 * Builds one process-wide trie of words and searches texts for them. Init and AddText insert words
 * through FilterFor; FilterText and ContainsFilterText try each position that can start a word and
 * run SearchFilterText from there. The public entry points convert UTF-8 to UTF-16 first and take
 * TrieLock around their use of the trie, which the raw steps rely on their caller to do.
 */
#include "runtime/text/filter_text_helper.h"

#include <mutex>
#include <shared_mutex>

#include "runtime/text/text_encoding.h"

namespace Net::Helper {

namespace {

std::shared_mutex& TrieLock() {
    // Never freed, so a thread still filtering while the process exits finds a live lock; the root
    // in filter() is kept the same way.
    static auto* lock = new std::shared_mutex;
    return *lock;
}

bool StartsWord(Net::Helper::FilterText& root, char16_t c) {
    return root.wordDic.find(c) != root.wordDic.end();
}

}  // namespace

Net::Helper::FilterText& FilterTextHelper::filter() {
    static auto* root = new Net::Helper::FilterText;
    return *root;
}

void FilterTextHelper::Init(const std::vector<std::string>& filterData) {
    for (const std::string& text : filterData)
        AddText(text);
}

void FilterTextHelper::AddText(const std::string& text) {
    if (text.empty()) return;
    // Converted before locking, so readers are blocked only for the insertion.
    std::u16string units = Net::Text::ToUtf16(text);
    std::unique_lock lock(TrieLock());
    FilterFor(&filter(), units, 0);
}

void FilterTextHelper::FilterFor(Net::Helper::FilterText* filterN, std::u16string_view text, int32_t index) {
    if (filterN == nullptr || index < 0) return;
    const auto length = static_cast<int32_t>(text.size());
    while (index < length) {
        // The lookup creates an empty slot for a new unit, which the next line fills; words with a
        // common prefix share its nodes.
        std::unique_ptr<Net::Helper::FilterText>& child = filterN->wordDic[text[index]];
        if (!child) child = std::make_unique<Net::Helper::FilterText>();
        if (index + 1 >= length) {
            // Only the flag changes, so adding "ab" after "abc" marks the middle node and keeps
            // the longer word's branch.
            child->wordEnd = true;
            return;
        }
        filterN = child.get();
        ++index;
    }
}

void FilterTextHelper::SearchFilterText(Net::Helper::FilterText* filterN, std::u16string_view text, int32_t index,
                                        std::vector<int32_t>& containList, int32_t& getCount) {
    if (filterN == nullptr || index < 0) return;
    const auto length = static_cast<int32_t>(text.size());
    // The walk never moves back. Descending into a child hands the rest of the text to the walk from that child,
    // so the descent is the loop's next step rather than a call.
    while (index < length) {
        auto found = filterN->wordDic.find(text[index]);
        if (found == filterN->wordDic.end()) {
            ++index;
            continue;
        }
        // Collected even if no word is completed later, which is what lets FilterText judge
        // partial matches by containCount.
        containList.push_back(index);
        Net::Helper::FilterText* child = found->second.get();
        // After a completed word the walk stays at the parent node. With the word "ab", the text
        // "abb" therefore counts 2 and collects 0, 1 and 2.
        if (child->wordDic.empty() || child->wordEnd) {
            ++getCount;
        } else if (index + 1 < length) {
            filterN = child;
        }
        ++index;
    }
}

std::string FilterTextHelper::FilterText(const std::string& text, int32_t containCount, int32_t& filterLen) {
    filterLen = 0;
    std::u16string units = Net::Text::ToUtf16(text);
    const auto length = static_cast<int32_t>(units.size());
    std::vector<int32_t> hit;
    {
        std::shared_lock lock(TrieLock());
        Net::Helper::FilterText& root = filter();
        std::vector<int32_t> list;
        for (int32_t start = 0; start < length; ++start) {
            if (!StartsWord(root, units[start])) continue;
            int32_t count = 0;
            list.clear();
            SearchFilterText(&root, units, start, list, count);
            // With the word "abc" and containCount 2, the text "ab" collects two positions and is
            // masked; with containCount 0 it is left alone. A negative containCount makes any
            // possible start a hit.
            if (count > 0 || (containCount != 0 && static_cast<int64_t>(list.size()) >= containCount)) {
                hit = std::move(list);
                break;
            }
        }
    }
    // The original string is returned rather than re-encoded, because the conversion would replace
    // ill-formed UTF-8 with U+FFFD.
    if (hit.empty()) return text;
    filterLen = static_cast<int32_t>(hit.size());
    // Skipped characters are not in hit and stay readable: "a-b" with the word "ab" becomes "*-*",
    // and filterLen is 2.
    for (int32_t position : hit)
        units[position] = u'*';
    return Net::Text::ToUtf8(units);
}

bool FilterTextHelper::ContainsFilterText(const std::string& text) {
    std::u16string units = Net::Text::ToUtf16(text);
    const auto length = static_cast<int32_t>(units.size());
    std::shared_lock lock(TrieLock());
    Net::Helper::FilterText& root = filter();
    std::vector<int32_t> list;
    // Later starts matter even after a partial match: with the words "abz" and "bc", the text
    // "abc" fails from 0 but matches from 1.
    for (int32_t start = 0; start < length; ++start) {
        if (!StartsWord(root, units[start])) continue;
        int32_t count = 0;
        list.clear();
        SearchFilterText(&root, units, start, list, count);
        if (count > 0) return true;
    }
    return false;
}

}  // namespace Net::Helper
