#pragma once
// One node of the word filter's character trie.

#include <memory>
#include <unordered_map>

namespace Net::Helper {

// Children are keyed by UTF-16 code unit, compared exactly (no case folding, no normalisation).
class FilterText {
public:
    FilterText() = default;
    FilterText(const FilterText&) = delete;
    FilterText& operator=(const FilterText&) = delete;
    // Frees the subtree without recursion, so a very long word cannot exhaust the stack.
    ~FilterText();

    // A word of the list ends at this node.
    bool wordEnd = false;
    std::unordered_map<char16_t, std::unique_ptr<FilterText>> wordDic;
};

}  // namespace Net::Helper
