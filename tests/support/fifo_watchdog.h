#pragma once
// A test helper for FIFOs at a path that something reads.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

namespace TestSupport {

// Unblocks, after a deadline, anyone stuck opening or reading the FIFO at `path` for reading: it opens the write
// end (which succeeds only while a reader has it open) and closes it again, so that reader sees the end of the
// file. Fired() tells whether it had to. Keeps a test that would block for ever bounded.
class FifoWatchdog {
public:
    FifoWatchdog(std::filesystem::path path, std::chrono::milliseconds deadline)
        : path_(std::move(path)), thread_([this, deadline] { Watch(deadline); }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    bool Fired() const { return fired_.load(); }

private:
    void Watch(std::chrono::milliseconds deadline) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, deadline, [this] { return stop_; })) return;
        while (!stop_) {
            int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fired_ = true;
                ::close(fd);
            }
            changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; });
        }
    }

    std::filesystem::path path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

}  // namespace TestSupport
