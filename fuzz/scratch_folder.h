#pragma once
// A private folder for what a fuzz input makes the endpoints write (received files), so that a run never writes
// into the working directory. Made once per process under the system's temporary folder, removed at exit.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace FuzzSupport {

inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnwell-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz scratch folder");
            std::abort();
        }
        static std::string removeAtExit = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return pattern;
    }();
    return folder;
}

// Where a received file named `name` (already reduced to a safe base name) goes.
inline std::string ScratchPath(const std::string& name) {
    return ScratchFolder() + "/" + name;
}

}  // namespace FuzzSupport
