#pragma once
// Config: the framework's process-wide settings and the engine's data folders.
//
// Three settings come from "network.config" in the streaming-assets folder. The first read of any setting starts
// loading the file on the main thread (at once when the reader is the main thread, else at its next frame) and
// returns the value in force, normally the built-in default; the file's values apply some frames later. Changing
// a setting, or finding no file, writes the file with one commented line per setting. Any thread may read and set
// the settings.
//
// A file that is there but cannot be read (no permission, an I/O error, a folder, FIFO or device in its place,
// more than kMaxFileBytes) is never written over: the failure is logged and the values in force stay in memory,
// and, while that lasts, a setter changes its value in memory only and throws (Save, called directly, still
// replaces a regular file). A symbolic link at the path stays one; writes go to its target.
//
// The file is UTF-8 text, one "key=value#comment" line per setting, written with "\r\n" line ends; it is read with
// "\n" or "\r\n" line ends and an optional byte-order mark. Keys match in any letter case and a later line wins; a
// line without "=", or with a baseCapacity that is not a number from kMinBaseCapacity to kMaxBaseCapacity, is
// logged (its first 200 bytes and its length, when longer) and skipped while the others still apply. Writes go to
// a temporary file that is then renamed over the old one, so a reader never sees half a file.
//
// In namespace Net, write Config::Config (the class shares its namespace's name).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Net::Config {

class Config {
public:
    // The range of BaseCapacity. It is the first size of the buffer each TCP connection holds a split frame in: a
    // larger first size only grows that buffer sooner, and a value out of range, from the file or a setter, is
    // refused.
    static constexpr int32_t kMinBaseCapacity = 1;
    static constexpr int32_t kMaxBaseCapacity = 1 << 20;
    // The longest settings file read; a longer one counts as unreadable.
    static constexpr size_t kMaxFileBytes = 1 << 20;

    // The settings that a file's lines give (a setting that no line gives is empty) and the log lines of its bad
    // lines.
    struct FileSettings {
        std::optional<bool> useMemoryStream;
        std::optional<int32_t> baseCapacity;
        std::optional<bool> mainThreadTick;
        std::vector<std::string> errors;
    };

    // Offered to applications; nothing in the framework reads it. Default true. Setting it always saves.
    static bool UseMemoryStream();
    static void SetUseMemoryStream(bool value);
    // Initial capacity of the buffer that reassembles a TCP byte stream. Default 1024. Saves on a change; throws
    // Net::ArgumentOutOfRangeException, changing nothing, for a value outside kMinBaseCapacity..kMaxBaseCapacity.
    static int32_t BaseCapacity();
    static void SetBaseCapacity(int32_t value);
    // Drive the shared timer list from the engine frame loop instead of "EventThread". Default false. Saves on a
    // change.
    static bool MainThreadTick();
    static void SetMainThreadTick(bool value);

    // The engine's persistent-data folder (received files, persisted settings).
    static std::string BasePath();
    // The engine's streaming-assets folder (this file, the log folder).
    static std::string ConfigPath();
    // The application's data folder, fetched once.
    static std::string DataPath();

    // Starts the load of "<ConfigPath>/network.config" once per process; returns at once.
    static void Init();
    // Loads a settings file over the following frames (read off the main thread, applied on it): applies its
    // lines, or, when the file cannot be read, logs "初始化配置错误:<error> <path>", and then saves the values in
    // force only if the file is missing.
    static void LoadConfigFile(std::string configPath);
    // Applies the lines of a settings file and logs its bad lines; configPath only names the file in those logs.
    static void Init(const std::vector<std::string>& textRows, const std::string& configPath = {});
    // What Init applies and logs, touching nothing.
    static FileSettings ParseRows(const std::vector<std::string>& textRows, const std::string& configPath = {});
    // Writes "<ConfigPath>/network.config" with the values in force, creating the folder. Throws Net::Exception
    // when the file cannot be written.
    static void Save();

    // The file's lines: a text split at "\n" with a trailing "\r" and a leading byte-order mark removed.
    static std::vector<std::string> SplitRows(const std::string& text);
    // The file's content for the given values.
    static std::string FileText(bool useMemoryStream, int32_t baseCapacity, bool mainThreadTick);
    // "<ConfigPath>/network.config".
    static std::string FilePath();
};

}  // namespace Net::Config
