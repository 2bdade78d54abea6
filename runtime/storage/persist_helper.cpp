/*
 * Locates, reads and writes named settings files in one folder, whose path is worked out from
 * Config::BasePath() on each call. The header's templates take raw text from ReadFile and hand
 * finished text to WriteText, both of which create the folder first, while Exists creates nothing.
 */
#include "runtime/storage/persist_helper.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/storage/atomic_file.h"
#include "runtime/storage/config.h"
#include "runtime/storage/file_read.h"
#include "runtime/storage/path_helper.h"

namespace Net::Helper {

namespace {

void CreateFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw Net::Exception("Cannot create the settings folder " + folder + ": " + error.message());
}

}  // namespace

std::string PersistHelper::GetPath() {
    // Combine collapses the doubled '/' at the join and leaves one at the end, which lets
    // GetFilePath and WriteText append the name directly.
    return PathHelper::Combine(Net::Config::Config::BasePath(), "/ProjectSettings/tarnnet/");
}

std::string PersistHelper::GetFilePath(const std::string& name) {
    return GetPath() + name;
}

bool PersistHelper::Exists(const std::string& name) {
    // With an error code passed in, a failing file system query gives false instead of throwing.
    std::error_code error;
    return std::filesystem::is_directory(GetPath(), error) && std::filesystem::exists(GetFilePath(name), error);
}

std::optional<std::string> PersistHelper::ReadFile(const std::string& name) {
    CreateFolder(GetPath());
    return ReadFileTextIfExists(GetFilePath(name), "the settings file");
}

std::string_view PersistHelper::WithoutByteOrderMark(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

bool PersistHelper::IsBlank(std::string_view text) {
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

std::optional<std::string> PersistHelper::ReadText(const std::string& name) {
    std::optional<std::string> text = ReadFile(name);
    if (!text) return std::nullopt;
    std::string_view content = WithoutByteOrderMark(*text);
    if (IsBlank(content)) return std::nullopt;
    // The size difference is the length of the skipped mark; content views text, so it must not be
    // used after the erase.
    if (content.size() != text->size()) text->erase(0, text->size() - content.size());
    return text;
}

void PersistHelper::WriteText(const std::string& name, const std::string& text) {
    std::string folder = GetPath();
    CreateFolder(folder);
    std::string path = folder + name;
    // Zero means success; any other result is passed to strerror as an error number.
    if (int error = WriteFileAtomically(path, text, 0644))
        throw Net::Exception("Cannot write the settings file " + path + ": " + std::strerror(error));
}

}  // namespace Net::Helper
