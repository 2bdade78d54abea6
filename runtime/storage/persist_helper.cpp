#include "runtime/storage/persist_helper.h"


#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "runtime/storage/atomic_file.h"
#include "runtime/storage/config.h"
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
    return PathHelper::Combine(Net::Config::Config::BasePath(), "/ProjectSettings/tarnnet/");
}

std::string PersistHelper::GetFilePath(const std::string& name) {
    return GetPath() + name;
}

bool PersistHelper::Exists(const std::string& name) {
    std::error_code error;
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
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    bool blank = true;
    for (char c : text)
        blank = blank && std::isspace(static_cast<unsigned char>(c));
    if (blank) return std::nullopt;
    return text;
}

void PersistHelper::WriteText(const std::string& name, const std::string& text) {
    std::string folder = GetPath();
    CreateFolder(folder);
    std::string path = folder + name;
    if (int error = WriteFileAtomically(path, text, 0644))
        throw Net::Exception("Cannot write the settings file " + path + ": " + std::strerror(error));
}

}  // namespace Net::Helper
