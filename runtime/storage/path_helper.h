#pragma once
// Path separators, joins and relative paths. The platform's separator is '/'; a backslash counts as a separator
// written for another platform.

#include <initializer_list>
#include <string>
#include <string_view>

namespace Net::Helper {

class PathHelper {
public:
    static constexpr char DirectorySeparatorChar = '/';

    // Backslashes made '/', then every run of separators collapsed to one.
    static std::string PlatformReplace(std::string_view path);
    // Every '/' replaced by separator, then every run of separator collapsed to one.
    static std::string PlatformReplace(std::string_view path, char separator);

    // Each path followed by '/', joined, then PlatformReplace: the result ends in exactly one '/' and never holds
    // two in a row ("/data" and "/Log/2024/05/" give "/data/Log/2024/05/").
    static std::string Combine(std::initializer_list<std::string_view> paths);
    template <class... P>
    static std::string Combine(const P&... paths) {
        return Combine({std::string_view(paths)...});
    }

    // The relative URI text from root to fullPath, both absolute: '/' separators; a root that does not end in a
    // separator counts as a file, so its folder is the base ("/a/b" to "/a/b/c.txt" gives "b/c.txt"); "../" for
    // each folder of root left; "." and ".." segments resolved; characters outside the URI set percent-escaped as
    // UTF-8 (a blank becomes "%20"). Equal paths give "" and root's own folder gives "./". With isRevise the
    // text is put through PlatformReplace. Throws FormatException when either path is not absolute.
    static std::string GetRelativePath(std::string_view root, std::string_view fullPath, bool isRevise = false);
    // The same, with separator as the separator of the result.
    static std::string GetRelativePath(std::string_view root, std::string_view fullPath, char separator);
};

}  // namespace Net::Helper
