#include "runtime/storage/file_read.h"

#include <cerrno>
#include <type_traits>
#include <utility>

#include "containers/exception.h"
#include "engine/file_request.h"

namespace Net::Helper {

namespace {

[[noreturn]] void Fail(const std::string& path, std::string_view what, std::string_view cause) {
    throw Net::Exception("Cannot read " + std::string(what) + " " + path + ": " + std::string(cause));
}

// Reads the regular file at path into a new Buffer (std::string or std::vector<uint8_t>); none when nothing is
// there and `missingIsNone`. The engine's reader opens the file non-blocking and refuses anything that is not a
// regular file, so a pipe or a device at the path neither blocks nor is read.
template <class Buffer>
std::optional<Buffer> Read(const std::string& path, std::string_view what, bool missingIsNone) {
    Engine::FileRead read = Engine::ReadRegularFile(path);
    if (read.errorCode == ENOENT && missingIsNone) return std::nullopt;
    if (read.errorCode != 0) Fail(path, what, read.error);
    if constexpr (std::is_same_v<Buffer, std::string>) {
        return std::move(read.bytes);
    } else {
        return Buffer(read.bytes.begin(), read.bytes.end());
    }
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
