#pragma once
// The headless engine for runtime tests: one temporary folder per test program holding the three data folders,
// and one host started on it, on the virtual clock. Tests that want the runtime's start-up hooks register them
// before calling Start.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/host.h"
#include "engine/log_console.h"
#include "engine/paths.h"

namespace TestHost {

// Never destroyed: the cleanup at exit and background threads still read it.
inline std::filesystem::path& Folder() {
    static std::filesystem::path& folder = *[] {
        char name[] = "/tmp/tarnwell-runtime-XXXXXX";
        if (!mkdtemp(name)) return new std::filesystem::path("/tmp/tarnwell-runtime");
        return new std::filesystem::path(name);
    }();
    return folder;
}

inline std::filesystem::path Streaming() {
    return Folder() / "StreamingAssets";
}

inline Engine::DataPaths Paths() {
    return {(Folder() / "PersistentData").string(), Streaming().string(), (Folder() / "Data").string()};
}

inline Engine::HeadlessHost& Host() {
    static Engine::HeadlessHost host({.paths = Paths()});
    return host;
}

// Fixes the data folders before anything reads them (a read before the host starts would fix the defaults).
inline void PublishPaths() {
    if (!Engine::Paths::IsPublished()) Engine::Paths::Publish(Paths());
}

inline void Start() {
    Engine::LogConsole::SetEcho(false);
    PublishPaths();
    Host().Start();
}

inline void Step(int frames = 1, double dt = 1.0 / 60.0) {
    Host().Step(frames, dt);
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Removes the folder when the program ends.
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        std::filesystem::remove_all(Folder(), ec);
    }
};

}  // namespace TestHost
