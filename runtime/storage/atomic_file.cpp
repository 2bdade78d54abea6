#include "runtime/storage/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Net::Helper {
namespace {

constexpr int kMaxLinks = 40;

// Follows the chain of links at `path` to the file a write should replace. Returns 0, or the errno that stops it.
int ResolveTarget(std::string& path) {
    for (int links = 0;; ++links) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;  // nothing there: created
        if (S_ISDIR(info.st_mode)) return EISDIR;
        if (S_ISREG(info.st_mode)) return 0;
        if (!S_ISLNK(info.st_mode)) return EINVAL;
        if (links == kMaxLinks) return ELOOP;
        std::error_code ec;
        std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) return ec.value();
        path = (std::filesystem::path(path).parent_path() / target).string();  // an absolute target replaces
    }
}

}  // namespace

int WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, mode_t mode) {
    std::string target = path;
    if (int error = ResolveTarget(target)) return error;
    std::string temp = target + ".tmp.XXXXXX";
    int fd = ::mkstemp(temp.data());  // private until the mode below is set
    if (fd < 0) return errno;
    int error = 0;
    if (::fchmod(fd, mode) != 0) error = errno;
    size_t written = 0;
    while (error == 0 && written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp.c_str());
    return error;
}

}  // namespace Net::Helper
