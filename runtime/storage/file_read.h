#pragma once
// Reading a whole file into memory. Every failure reaches the caller as Net::Exception with the text
// "Cannot read <what> <path>: <cause>", where `what` names the kind of file ("the settings file"): a missing
// file, a folder or another file that is not a regular one (a pipe or a device, which could block or never end),
// a file without read permission and a failing read alike. The file is only read, never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Net::Helper {

std::string ReadFileText(const std::string& path, std::string_view what);
std::vector<uint8_t> ReadFileBytes(const std::string& path, std::string_view what);

// The same, but none when nothing exists at path (a dangling symbolic link included). Anything else that is
// there and cannot be read is an error: it is never taken for a missing file.
std::optional<std::string> ReadFileTextIfExists(const std::string& path, std::string_view what);

}  // namespace Net::Helper
