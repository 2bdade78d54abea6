#pragma once
// Blank-trimming and case-blind comparison of text, byte by byte in the C locale: only ASCII blanks and letters
// take part, so UTF-8 sequences pass through untouched.

#include <cctype>
#include <cstddef>
#include <string_view>

namespace Net::Text {

// text without the blanks (std::isspace) at either end.
inline std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Whether a and b are equal when their letters are compared through std::tolower.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace Net::Text
