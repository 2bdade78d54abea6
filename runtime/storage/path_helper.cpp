/*
 * Rewrites path text without looking at the file system: separators are unified, runs of them
 * collapsed, and relative paths found by comparing characters. GetRelativePath sends both paths
 * through PlatformReplace and then UriPath, so that PathDifference compares two absolute texts in
 * the same resolved and escaped form. The result is cut from those escaped texts, so percent
 * escapes remain in it whichever overload is called.
 */
#include "runtime/storage/path_helper.h"

#include <vector>

#include "containers/exception.h"

namespace Net::Helper {

namespace {

std::string Collapse(std::string text, char separator) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == separator && !out.empty() && out.back() == separator) continue;
        out += c;
    }
    return out;
}

// Characters a URI path keeps as they are: unreserved, sub-delimiters, ':', '@' and the separator.
bool KeepsInUri(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '@':
        case '/':
            return true;
        default:
            return false;
    }
}

// The absolute path of a file URI: dot segments resolved (as URI parsing does), then escaped.
std::string UriPath(std::string_view path) {
    if (path.empty() || path.front() != '/')
        throw FormatException("Invalid URI: the path '" + std::string(path) + "' is not absolute.");
    std::vector<std::string_view> segments;
    size_t start = 1;
    bool trailing = false;  // the path names a folder
    for (;;) {
        size_t end = path.find('/', start);
        std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
        bool last = end == std::string_view::npos;
        if (segment == ".") {
            trailing = last;
        } else if (segment == "..") {
            // A ".." at the root has nothing to remove and is dropped, so "/../a" gives "/a".
            if (!segments.empty()) segments.pop_back();
            trailing = last;
        } else {
            // The empty segment after a final '/' is kept too: "/a/" gives "a" and "", which join
            // to "/a/" again. Only a final "." or ".." needs the trailing flag, as in "/a/b/.."
            // giving "/a/".
            segments.push_back(segment);
            trailing = false;
        }
        if (last) break;
        start = end + 1;
    }
    std::string joined;
    for (std::string_view segment : segments) {
        joined += '/';
        joined += segment;
    }
    if (trailing || joined.empty()) joined += '/';

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    // The bytes must be unsigned here, or those from 0x80 up could give a negative index into
    // kHex. A '%' already in the path is escaped as well, to "%25".
    for (unsigned char c : joined) {
        if (KeepsInUri(c)) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
    }
    return escaped;
}

// From the folder of base to target: the longest common prefix up to a '/', a "../" for each '/' of base after
// it, then the rest of target.
std::string PathDifference(const std::string& base, const std::string& target) {
    // For base "/a/b/c" and target "/a/d" the scan stops at i = 3 with lastSlash = 2; the rest of
    // base, "b/c", holds one '/', so the result is "../d". A target without its final '/' counts
    // as a file: "/a/b/" to "/a/b" gives "../b".
    size_t i = 0;
    size_t lastSlash = std::string::npos;
    for (; i < base.size() && i < target.size(); ++i) {
        if (base[i] != target[i]) break;
        if (base[i] == '/') lastSlash = i;
    }
    if (i == base.size() && i == target.size()) return "";
    std::string relative;
    for (size_t j = i; j < base.size(); ++j)
        if (base[j] == '/') relative += "../";
    // Both paths start with '/', so lastSlash is set.
    if (relative.empty() && target.size() - 1 == lastSlash) return "./";
    // The cut is after the last shared '/', not at the first difference, so "/ab" to "/ac" gives
    // the whole name "ac".
    return relative + target.substr(lastSlash + 1);
}

}  // namespace

std::string PathHelper::PlatformReplace(std::string_view path) {
    std::string text(path);
    for (char& c : text)
        if (c == '\\') c = DirectorySeparatorChar;
    return Collapse(std::move(text), DirectorySeparatorChar);
}

std::string PathHelper::PlatformReplace(std::string_view path, char separator) {
    std::string text(path);
    for (char& c : text)
        if (c == DirectorySeparatorChar) c = separator;
    return Collapse(std::move(text), separator);
}

std::string PathHelper::Combine(std::initializer_list<std::string_view> paths) {
    std::string joined;
    // An empty path still adds its '/', so an empty first path makes the result start at the root:
    // "" and "a" give "/a/".
    for (std::string_view path : paths) {
        joined += path;
        joined += DirectorySeparatorChar;
    }
    return PlatformReplace(joined);
}

std::string PathHelper::GetRelativePath(std::string_view root, std::string_view fullPath, bool isRevise) {
    std::string text = PathDifference(UriPath(PlatformReplace(root)), UriPath(PlatformReplace(fullPath)));
    return isRevise ? PlatformReplace(text) : text;
}

std::string PathHelper::GetRelativePath(std::string_view root, std::string_view fullPath, char separator) {
    // The false argument selects the bool overload, so this call does not recurse.
    return PlatformReplace(GetRelativePath(root, fullPath, false), separator);
}

}  // namespace Net::Helper
