#include "engine/file_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace Engine {
namespace {

// The requests between their start and their completion, and the one thread that reads their files. A read that
// never returns (a regular file on a hung file system) stalls the reads queued behind it, never a frame.
struct State {
    std::mutex mutex;
    std::condition_variable toRead;                     // the reader waits here for work
    std::condition_variable read;                       // CompletePending waits here for reads
    std::deque<std::shared_ptr<FileRequest>> queue;     // not yet read
    std::vector<std::shared_ptr<FileRequest>> fresh;    // not yet seen by a frame
    std::vector<std::shared_ptr<FileRequest>> waiting;  // seen by a frame, not yet completed
    bool readerStarted = false;
};

// Never destroyed: the reading thread lives as long as the process.
State& GetState() {
    static State& state = *new State;
    return state;
}

FileRead Failure(int code, std::string text) {
    FileRead result;
    result.errorCode = code;
    result.error = std::move(text);
    return result;
}

FileRead Failure(int code) {
    return Failure(code, std::strerror(code));
}

FileRead NotRegular(mode_t mode) {
    if (S_ISDIR(mode)) return Failure(EISDIR);
    std::string_view kind = S_ISFIFO(mode)   ? "a FIFO"
                            : S_ISSOCK(mode) ? "a socket"
                            : S_ISCHR(mode)  ? "a character device"
                            : S_ISBLK(mode)  ? "a block device"
                                             : "an unknown kind of file";
    return Failure(EINVAL, "Not a regular file: " + std::string(kind));
}

FileRead TooLarge(std::size_t maxBytes) {
    return Failure(EFBIG, "File too large: more than " + std::to_string(maxBytes) + " bytes");
}

// Closes the descriptor it holds.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

private:
    int fd_;
};

}  // namespace

FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes) {
    // The path is looked at before it is opened, so that a device is never opened at all; the descriptor is
    // looked at again, since the path may have changed in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return Failure(errno);
    if (!S_ISREG(info.st_mode)) return NotRegular(info.st_mode);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Failure(errno);
    Descriptor file(fd);
    if (::fstat(fd, &info) != 0) return Failure(errno);
    if (!S_ISREG(info.st_mode)) return NotRegular(info.st_mode);
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) return TooLarge(maxBytes);

    constexpr std::size_t kChunk = 64 * 1024;
    FileRead result;
    std::string& bytes = result.bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        // One byte past the limit is asked for, so that a file that grew past it is told apart from one that ends
        // there.
        std::size_t remaining = maxBytes - used;
        std::size_t want = remaining >= kChunk ? kChunk : remaining + 1;
        bytes.resize(used + want);
        ssize_t n = ::read(fd, bytes.data() + used, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failure(errno);
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (used > maxBytes) return TooLarge(maxBytes);
    }
    bytes.resize(used);
    return result;
}

void FileRequest::ReadLoop() {
    State& state = GetState();
    for (;;) {
        std::shared_ptr<FileRequest> request;
        {
            std::unique_lock lock(state.mutex);
            state.toRead.wait(lock, [&state] { return !state.queue.empty(); });
            request = std::move(state.queue.front());
            state.queue.pop_front();
        }
        request->Read();
    }
}

std::shared_ptr<FileRequest> FileRequest::Get(std::string path, std::size_t maxBytes) {
    auto request = std::make_shared<FileRequest>(std::move(path), maxBytes);
    State& state = GetState();
    {
        std::lock_guard lock(state.mutex);
        if (!state.readerStarted) {
            std::thread(&FileRequest::ReadLoop).detach();
            state.readerStarted = true;
        }
        state.queue.push_back(request);
        state.fresh.push_back(request);
    }
    state.toRead.notify_one();
    return request;
}

void FileRequest::Read() {
    constexpr std::string_view scheme = "file://";
    FileRead result;
    try {  // nothing may escape the reading thread
        std::string_view file = path_;
        if (file.starts_with(scheme)) file.remove_prefix(scheme.size());
        result = ReadRegularFile(std::string(file), maxBytes_);
    } catch (const std::bad_alloc&) {
        result = Failure(ENOMEM);
    } catch (const std::exception&) {
        result = Failure(EIO);
    }
    State& state = GetState();
    {
        std::lock_guard lock(state.mutex);
        result_ = std::move(result);
        read_ = true;
    }
    state.read.notify_all();
}

void FileRequest::CompletePending() {
    State& state = GetState();
    std::vector<std::shared_ptr<FileRequest>> completed;
    {
        std::unique_lock lock(state.mutex);
        std::vector<std::shared_ptr<FileRequest>> fresh;
        fresh.swap(state.fresh);
        if (!fresh.empty()) {
            state.read.wait_for(lock, kReadGrace, [&fresh] {
                return std::all_of(fresh.begin(), fresh.end(), [](const auto& request) { return request->read_; });
            });
            state.waiting.insert(state.waiting.end(), std::make_move_iterator(fresh.begin()),
                                 std::make_move_iterator(fresh.end()));
        }
        std::vector<std::shared_ptr<FileRequest>> unread;
        for (auto& request : state.waiting)
            (request->read_ ? completed : unread).push_back(std::move(request));
        state.waiting.swap(unread);
    }
    for (auto& request : completed)
        request->done_.store(true, std::memory_order_release);
}

}  // namespace Engine
