#include "runtime/storage/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Net::Helper {

int WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, mode_t mode) {
    std::string temp = path + ".tmp.XXXXXX";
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
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp.c_str());
    return error;
}

}  // namespace Net::Helper
