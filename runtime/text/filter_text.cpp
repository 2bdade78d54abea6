/*
 * Frees a trie through a heap work list: children move out before their node dies, so the nested
 * destructor finds an empty map and goes no deeper.
 */
#include "runtime/text/filter_text.h"

#include <vector>

namespace Net::Helper {

FilterText::~FilterText() {
    std::vector<std::unique_ptr<FilterText>> pending;
    for (auto& entry : wordDic)
        pending.push_back(std::move(entry.second));
    wordDic.clear();
    while (!pending.empty()) {
        std::unique_ptr<FilterText> node = std::move(pending.back());
        pending.pop_back();
        for (auto& entry : node->wordDic)
            if (entry.second) pending.push_back(std::move(entry.second));
        node->wordDic.clear();
    }
}

}  // namespace Net::Helper
