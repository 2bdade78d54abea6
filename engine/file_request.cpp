#include "engine/file_request.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace Engine {
namespace {

struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<FileRequest>> pending;
};

State& GetState() {
    static State& state = *new State;
    return state;
}

}  // namespace

std::shared_ptr<FileRequest> FileRequest::Get(std::string path) {
    auto request = std::make_shared<FileRequest>(std::move(path));
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.pending.push_back(request);
    return request;
}

void FileRequest::CompletePending() {
    State& state = GetState();
    std::vector<std::shared_ptr<FileRequest>> now;
    {
        std::lock_guard lock(state.mutex);
        now.swap(state.pending);
    }
    for (auto& request : now)
        request->Complete();
}

void FileRequest::Complete() {
    std::string file = path_;
    constexpr std::string_view scheme = "file://";
    if (file.compare(0, scheme.size(), scheme) == 0) file.erase(0, scheme.size());
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        error_ = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        error_ = std::strerror(EISDIR);
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            error_ = std::strerror(errno ? errno : EIO);
        } else {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            if (in.bad()) {
                error_ = std::strerror(EIO);
            } else {
                text_ = std::move(bytes).str();
            }
        }
    }
    done_.store(true, std::memory_order_release);
}

}  // namespace Engine
