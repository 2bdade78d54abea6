#pragma once
// A request for a local file, the engine's stand-in for a web request of a "file://" address. The file is read on
// the engine's file-reading thread, never on the main thread, and the request completes in the "EarlyUpdate" phase
// of a frame that begins after the request was made: the first such frame if the read has finished by then, else
// the first frame after it has. That phase waits up to kReadGrace for the reads of the requests it sees for the
// first time, so a quick read completes at the next frame and a read that hangs holds no frame for longer. A
// request never completes in the call that starts it. Any thread may start a request; its results are published
// together with isDone.
//
// Only regular files are read, through ReadRegularFile: whatever else is at the path fails the request, and even a
// FIFO cannot block it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>

namespace Engine {

// The outcome of reading a file whole.
struct FileRead {
    // 0 on success; else the errno of the failure: ENOENT when nothing is at the path, EISDIR for a folder,
    // EINVAL for anything else that is not a regular file (a FIFO, a socket, a device), EFBIG for a file longer
    // than the limit.
    int errorCode = 0;
    // Empty on success; else why the file could not be read, as "No such file or directory", "Is a directory",
    // "Not a regular file: a FIFO" or "File too large: more than <limit> bytes".
    std::string error;
    std::string bytes;
};

// Reads the regular file at path (symbolic links followed) on the calling thread, at most maxBytes of it. The file
// is opened non-blocking and checked to be a regular file before a byte is read, so nothing at the path blocks the
// call except a slow read of a regular file; a file found longer than maxBytes is not read on.
FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

class FileRequest {
public:
    // How long a frame waits for the reads of the requests it completes first.
    static constexpr std::chrono::milliseconds kReadGrace{500};

    // Starts reading the file at path (a plain path, or one after a "file://" prefix), at most maxBytes of it.
    static std::shared_ptr<FileRequest> Get(std::string path,
                                            std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

    const std::string& path() const { return path_; }
    bool isDone() const { return done_.load(std::memory_order_acquire); }
    // Empty on success; otherwise why the file could not be read. Valid once isDone is true.
    const std::string& error() const { return result_.error; }
    // 0 on success; otherwise the errno of the failure, as FileRead::errorCode. Valid once isDone is true.
    int errorCode() const { return result_.errorCode; }
    // The file's bytes; valid once isDone is true.
    const std::string& text() const { return result_.bytes; }

    // Completes every request made before the call began whose read has finished, waiting up to kReadGrace for
    // those it has not seen before. The "EarlyUpdate" phase calls it.
    static void CompletePending();

    FileRequest(std::string path, std::size_t maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}

private:
    // The reading thread: reads the queued requests' files in the order they were made.
    static void ReadLoop();
    void Read();

    std::string path_;
    std::size_t maxBytes_;
    FileRead result_;
    bool read_ = false;  // under the request state's mutex
    std::atomic<bool> done_{false};
};

}  // namespace Engine
