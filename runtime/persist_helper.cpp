/*
 * Reads and writes named settings texts in one folder below the configured base path. Both
 * ReadText and WriteText create that folder first, and failures reach the caller as
 * Net::Exception. Writing goes through a temporary file that is renamed over the target, so a
 * reader finds either the old text or the new one, not a half-written file.
 */
#include "runtime/persist_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "runtime/config.h"
#include "runtime/path_helper.h"

namespace Net::Helper {

namespace {

void CreateFolder(const std::string& folder) {
    std::error_code error;
    // An existing folder is no error, so this can run before each read and write.
    std::filesystem::create_directories(folder, error);
    if (error) throw Net::Exception("Cannot create the settings folder " + folder + ": " + error.message());
}

}  // namespace

std::string PersistHelper::GetPath() {
    return PathHelper::Combine(Net::Config::Config::BasePath(), "/ProjectSettings/tarnnet/");
}

std::string PersistHelper::GetFilePath(const std::string& name) {
    return GetPath() + name;
}

bool PersistHelper::Exists(const std::string& name) {
    std::error_code error;
    // The error_code overloads turn a failed lookup into false instead of an exception.
    return std::filesystem::is_directory(GetPath(), error) && std::filesystem::exists(GetFilePath(name), error);
}

std::optional<std::string> PersistHelper::ReadText(const std::string& name) {
    CreateFolder(GetPath());
    std::string path = GetFilePath(name);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Net::Exception("Cannot read the settings file " + path + ": " + std::strerror(errno));
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) throw Net::Exception("Cannot read the settings file " + path);
    std::string text = all.str();
    // Drops a UTF-8 byte order mark, so that callers get the text alone and a file holding just
    // the mark counts as blank.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    bool blank = true;
    // An empty text skips the loop and stays blank. The cast matters because isspace is undefined
    // for negative char values.
    for (char c : text)
        blank = blank && std::isspace(static_cast<unsigned char>(c));
    if (blank) return std::nullopt;
    return text;
}

void PersistHelper::WriteText(const std::string& name, const std::string& text) {
    std::string folder = GetPath();
    CreateFolder(folder);
    std::string path = folder + name;
    // Placed in the target's folder, because rename replaces a file atomically only within one
    // file system.
    std::string temp = path + ".tmp.XXXXXX";
    // mkstemp overwrites the X characters in place, so temp holds the real name from here on.
    int fd = mkstemp(temp.data());
    if (fd < 0) throw Net::Exception("Cannot write the settings file " + path + ": " + std::strerror(errno));
    // Always throws. The error number comes in as an argument because unlink may change errno.
    auto fail = [&](int err) {
        unlink(temp.c_str());
        throw Net::Exception("Cannot write the settings file " + path + ": " + std::strerror(err));
    };
    // mkstemp makes the file private; settings files get the usual mode.
    if (fchmod(fd, 0644) != 0) {
        // Saved first, since close may overwrite errno.
        int err = errno;
        close(fd);
        fail(err);
    }
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as an I/O error rather than
            // looping forever.
            int err = n < 0 ? errno : EIO;
            close(fd);
            fail(err);
        }
        written += static_cast<size_t>(n);
    }
    // Forces the data to disk before the rename, so that a crash does not leave the final name on
    // incomplete content.
    if (fsync(fd) != 0) {
        int err = errno;
        close(fd);
        fail(err);
    }
    if (close(fd) != 0) fail(errno);
    if (rename(temp.c_str(), path.c_str()) != 0) fail(errno);
}

}  // namespace Net::Helper
