#pragma once
// A request for a local file, the engine's stand-in for a web request of a "file://" address. The file is read on
// the main thread in the "EarlyUpdate" phase of the first frame that begins after the request was made, so a
// request never completes in the call that starts it. Any thread may start a request; its results are published
// together with isDone.

#include <atomic>
#include <memory>
#include <string>

namespace Engine {

class FileRequest {
public:
    // Starts reading the file at path (a plain path, or one after a "file://" prefix).
    static std::shared_ptr<FileRequest> Get(std::string path);

    const std::string& path() const { return path_; }
    bool isDone() const { return done_.load(std::memory_order_acquire); }
    // Empty on success; otherwise why the file could not be read. Valid once isDone is true.
    const std::string& error() const { return error_; }
    // The file's bytes; valid once isDone is true.
    const std::string& text() const { return text_; }

    // Reads every request that was pending when the call began. The "EarlyUpdate" phase calls it.
    static void CompletePending();

    explicit FileRequest(std::string path) : path_(std::move(path)) {}

private:
    void Complete();

    std::string path_;
    std::string error_;
    std::string text_;
    std::atomic<bool> done_{false};
};

}  // namespace Engine
