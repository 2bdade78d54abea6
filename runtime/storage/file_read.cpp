#include "runtime/storage/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "containers/exception.h"

namespace Net::Helper {

namespace {

[[noreturn]] void Fail(const std::string& path, std::string_view what, std::string_view cause) {
    throw Net::Exception("Cannot read " + std::string(what) + " " + path + ": " + std::string(cause));
}

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

// Reads the regular file at path into a new Buffer (std::string or std::vector<uint8_t>); none when nothing is
// there and `missingIsNone`.
template <class Buffer>
std::optional<Buffer> Read(const std::string& path, std::string_view what, bool missingIsNone) {
    // O_NONBLOCK: opening a pipe must not wait for a writer; it is refused below like every non-regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && missingIsNone) return std::nullopt;
        Fail(path, what, std::strerror(error));
    }
    Descriptor hold{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) Fail(path, what, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) Fail(path, what, std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) Fail(path, what, "not a regular file");

    Buffer bytes;
    // The size is a hint: the file may change while it is read, so the read goes on to its end.
    bytes.resize(info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 4096);
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(path, what, std::strerror(errno));
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

std::string ReadFileText(const std::string& path, std::string_view what) {
    return *Read<std::string>(path, what, false);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path, std::string_view what) {
    return *Read<std::vector<uint8_t>>(path, what, false);
}

std::optional<std::string> ReadFileTextIfExists(const std::string& path, std::string_view what) {
    return Read<std::string>(path, what, true);
}

}  // namespace Net::Helper
