#pragma once
// Private temporary folders for tests (and fuzz drivers) that write files: never the source tree or the working
// directory.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace TestSupport {

// A new, empty folder "<prefix>-XXXXXX" under the system's temporary folder; the caller removes it.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

// The process's one folder: made on the first call (whose prefix names it) and removed, with everything in it,
// at exit.
inline const std::filesystem::path& ProcessTempFolder(const std::string& prefix) {
    static const std::filesystem::path folder = [&prefix] {
        std::filesystem::path made = MakeTempFolder(prefix);
        static const std::string removeAtExit = made.string();
        std::atexit(+[] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return made;
    }();
    return folder;
}

}  // namespace TestSupport
