/*
 * Fixes the data folders once per process behind a single atomic pointer. Publish and the first
 * read both build a full record with Complete and try to swap it in for null; whichever succeeds
 * first decides the folders for good. Later reads are one acquire load.
 */
#include "engine/paths.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace Engine {
namespace {

std::atomic<const DataPaths*> published{nullptr};

// The error_code overload avoids an exception; on failure the defaults become relative to ".".
std::string WorkingFolder() {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

DataPaths* Complete(DataPaths paths) {
    std::string cwd;
    // The working folder is looked up only when some field needs it, so a fully filled record
    // never depends on it.
    if (paths.persistentDataPath.empty() || paths.streamingAssetsPath.empty() || paths.dataPath.empty()) {
        cwd = WorkingFolder();
    }
    if (paths.persistentDataPath.empty()) paths.persistentDataPath = cwd + "/PersistentData";
    if (paths.streamingAssetsPath.empty()) paths.streamingAssetsPath = cwd + "/StreamingAssets";
    if (paths.dataPath.empty()) paths.dataPath = cwd;
    return new DataPaths(std::move(paths));
}

// Published records are never freed: readers hold references into them for the rest of the process.
const DataPaths& Get() {
    const DataPaths* current = published.load(std::memory_order_acquire);
    if (current) return *current;
    const DataPaths* defaults = Complete({});
    const DataPaths* expected = nullptr;
    // Two first readers may both build defaults. The loser's exchange fails and loads the winner's
    // pointer into expected, so it deletes its own record and both return the same one.
    if (published.compare_exchange_strong(expected, defaults, std::memory_order_acq_rel)) return *defaults;
    delete defaults;
    return *expected;
}

}  // namespace

void Paths::Publish(DataPaths paths) {
    const DataPaths* next = Complete(std::move(paths));
    const DataPaths* expected = nullptr;
    if (!published.compare_exchange_strong(expected, next, std::memory_order_acq_rel)) {
        // This record was never visible to other threads, so it can be deleted before the throw.
        delete next;
        throw std::logic_error("the engine's data paths are already fixed");
    }
}

bool Paths::IsPublished() {
    return published.load(std::memory_order_acquire) != nullptr;
}

const std::string& Paths::PersistentDataPath() {
    return Get().persistentDataPath;
}
const std::string& Paths::StreamingAssetsPath() {
    return Get().streamingAssetsPath;
}
const std::string& Paths::DataPath() {
    return Get().dataPath;
}

}  // namespace Engine
