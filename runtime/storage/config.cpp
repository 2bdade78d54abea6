/*
 * Holds three settings in atomics and mirrors them to a text file. A getter starts a one-time
 * background load and returns the value in memory without waiting for it. A setter reads the file
 * itself under applyMutex, stores its new value on top and then saves, and the applied flag tells
 * the background load that this has happened. A save rewrites the whole file from memory, so the
 * file's own values have to be in memory first or the save would replace them with defaults.
 */
#include "runtime/storage/config.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "containers/exception.h"
#include "engine/file_request.h"
#include "engine/paths.h"
#include "engine/routine.h"
#include "runtime/logging/n_debug.h"
#include "runtime/storage/atomic_file.h"
#include "runtime/threading/engine_thread_context.h"

namespace Net::Config {
namespace {

// The settings are atomics so that getters read them without a lock; the mutexes only order file
// loads and saves.
struct State {
    std::atomic<bool> init{false};
    std::atomic<bool> useMemoryStream{true};
    std::atomic<int32_t> baseCapacity{1024};
    std::atomic<bool> mainThreadTick{false};
    std::once_flag dataPathOnce;
    std::string dataPath;

    // Whether the default file's values have been applied (or found missing). A setter applies the file itself
    // before it saves, so that the save keeps the file's other values; the background load then leaves the
    // settings alone. applyMutex orders the two.
    std::mutex applyMutex;
    // Guarded by applyMutex and never set back to false. It stays false while the file is
    // unreadable, which makes the next setter try again.
    bool applied = false;
    std::mutex saveMutex;
};

// The state is never destroyed, so threads and static destructors still running at process exit
// can use it.
State& GetState() {
    static State& state = *new State;
    return state;
}

constexpr std::string_view kFileName = "/network.config";
// The most of a bad row that a log line shows.
constexpr size_t kLoggedRowBytes = 200;

// Unlike std::isspace, this does not depend on the locale and accepts the negative char values
// that UTF-8 bytes can have.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text and must not outlive it. Text of nothing but spaces
// gives an empty view.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Anything else, such as "1" or "yes", gives no value, and ParseRows then leaves the setting as it
// was.
std::optional<bool> ParseBool(std::string_view text) {
    std::string lower = Lower(text);
    if (lower == "true") return true;
    if (lower == "false") return false;
    return std::nullopt;
}

// A decimal 32-bit integer with an optional sign.
std::optional<int32_t> ParseInt(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The sign is already removed, and std::from_chars would accept a second minus, so this digit
    // test is what rejects "+-5".
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    int64_t value = 0;
    // Parsing into 64 bits lets "-2147483648" through: its digits alone exceed the 32-bit maximum
    // until the sign is applied. The end check rejects trailing text, as in "12abc".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// A row as a log line shows it: whole up to kLoggedRowBytes, else its first bytes, never ending inside a UTF-8
// character, and its length.
std::string LoggedRow(std::string_view row) {
    if (row.size() <= kLoggedRowBytes) return std::string(row);
    size_t cut = kLoggedRowBytes;
    // row[cut] is the first byte left out. While it is a continuation byte, the cut would split a
    // character, so it moves back, at most three times because a UTF-8 character has at most four
    // bytes. A three-byte character starting at byte 199 gives a cut of 199.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(row[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return fmt::format("{}... ({} bytes)", row.substr(0, cut), row.size());
}

std::string BadRowLine(std::string_view row, const std::string& configPath) {
    std::string line = "初始化配置错误:" + LoggedRow(row);
    if (!configPath.empty()) line += " " + configPath;
    return line;
}

std::string WriteError(const std::string& path, int error) {
    return "写入配置文件失败:" + path + " " + std::strerror(error);
}

std::string KeptError(const std::string& path, const std::string& readError) {
    return "写入配置文件失败:" + path + " the file there could not be read and is kept: " + readError;
}

// Called with applyMutex held: applies the default file if nothing has yet. Returns empty, or, when something is
// at the path but cannot be read as a settings file, why: the settings are left alone then, the file must not be
// written over, and the next call reads it again.
std::string ApplyFileOnce(State& state) {
    if (state.applied) return {};
    std::string path = Config::FilePath();
    ::Engine::FileRead file = ::Engine::ReadRegularFile(path, Config::kMaxFileBytes);
    // A missing file counts as applied, since it holds no values that a later save could lose.
    if (file.errorCode != 0 && file.errorCode != ENOENT) return file.error;
    state.applied = true;
    // This overload of Init takes neither mutex itself, so it can be called with applyMutex held.
    if (file.errorCode == 0) Config::Init(Config::SplitRows(file.bytes), path);
    return {};
}

// A setter's save: refused, with the setting changed in memory only, while the default file is there but could
// not be read.
void SaveUnlessUnread(const std::string& unread) {
    if (!unread.empty()) throw Net::Exception(KeptError(Config::FilePath(), unread));
    Config::Save();
}

::Engine::Routine LoadRoutine(std::string configPath, bool defaultFile) {
    // configPath is taken by value so that the coroutine owns it after the caller has returned.
    State& state = GetState();
    try {
        auto request = ::Engine::FileRequest::Get(configPath, Config::kMaxFileBytes);
        while (!request->isDone())
            co_await ::Engine::NextFrame{};
        if (request->error().empty()) {
            // Locked only after the last co_await, so the mutex is never held while the routine is
            // suspended.
            std::lock_guard lock(state.applyMutex);
            if (defaultFile) {
                // A setter applied the file while the request was running. Storing these rows now
                // could undo it: with baseCapacity=2048 in the file and 4096 just set, the value
                // would fall back to 2048.
                if (state.applied) co_return;
                state.applied = true;
            }
            Config::Init(Config::SplitRows(request->text()), configPath);
        } else {
            Net::Event::NDebug::LogError("初始化配置错误:" + request->error() + " " + configPath);
            // Only a missing file is written anew; whatever else is there stays as it is, and the values in force
            // stay in memory.
            if (request->errorCode() != ENOENT) co_return;
            std::string unread;
            {
                std::lock_guard lock(state.applyMutex);
                if (defaultFile) {
                    state.applied = true;
                } else {
                    // The save below writes the default file even when a different file was
                    // missing, so the default file's values must be in memory first.
                    unread = ApplyFileOnce(state);
                }
            }
            SaveUnlessUnread(unread);
        }
    } catch (const std::exception& e) {
        // LoadConfigFile drops the routine it starts, so a failed save has no caller to reach and
        // is logged here.
        Net::Event::NDebug::LogError(e);
    }
}

}  // namespace

bool Config::UseMemoryStream() {
    Init();
    return GetState().useMemoryStream.load(std::memory_order_acquire);
}

void Config::SetUseMemoryStream(bool value) {
    State& state = GetState();
    std::string unread;
    {
        std::lock_guard lock(state.applyMutex);
        // The file goes in first so that the store after it overrides the file's value for this
        // setting.
        unread = ApplyFileOnce(state);
        state.useMemoryStream.store(value, std::memory_order_release);
    }
    // Runs after applyMutex is released, so other setters are not held up by the disk write.
    SaveUnlessUnread(unread);
}

int32_t Config::BaseCapacity() {
    Init();
    return GetState().baseCapacity.load(std::memory_order_acquire);
}

void Config::SetBaseCapacity(int32_t value) {
    // Checked before anything else, so a refused value does not even cause the file to be read.
    if (value < kMinBaseCapacity || value > kMaxBaseCapacity) {
        throw Net::ArgumentOutOfRangeException(
            fmt::format("BaseCapacity must be from {} to {}, not {}.", kMinBaseCapacity, kMaxBaseCapacity, value),
            "value");
    }
    State& state = GetState();
    std::string unread;
    {
        std::lock_guard lock(state.applyMutex);
        unread = ApplyFileOnce(state);
        // The comparison is with the value after the file was applied: if the file says 2048,
        // setting 2048 writes nothing, even though memory held 1024 a moment before. An unchanged
        // value also returns before the throw for an unreadable file.
        if (state.baseCapacity.exchange(value, std::memory_order_acq_rel) == value) return;
    }
    SaveUnlessUnread(unread);
}

bool Config::MainThreadTick() {
    Init();
    return GetState().mainThreadTick.load(std::memory_order_acquire);
}

void Config::SetMainThreadTick(bool value) {
    State& state = GetState();
    std::string unread;
    {
        std::lock_guard lock(state.applyMutex);
        unread = ApplyFileOnce(state);
        // As in SetBaseCapacity, an unchanged value returns before both the save and its possible
        // throw.
        if (state.mainThreadTick.exchange(value, std::memory_order_acq_rel) == value) return;
    }
    SaveUnlessUnread(unread);
}

std::string Config::BasePath() {
    return ::Engine::Paths::PersistentDataPath();
}

std::string Config::ConfigPath() {
    return ::Engine::Paths::StreamingAssetsPath();
}

std::string Config::DataPath() {
    State& state = GetState();
    // The string is written once and then only read, so returning a copy needs no lock. If the
    // fetch throws, the flag stays unset and the next call tries again.
    std::call_once(state.dataPathOnce, [&state] { state.dataPath = ::Engine::Paths::DataPath(); });
    return state.dataPath;
}

std::string Config::FilePath() {
    return ConfigPath() + std::string(kFileName);
}

void Config::Init() {
    State& state = GetState();
    if (state.init.load(std::memory_order_acquire)) return;
    // Of several threads that pass the check above, the exchange lets one start the load. The flag
    // stays set even if that load fails, so getters do not start another.
    if (state.init.exchange(true, std::memory_order_acq_rel)) return;
    std::string path = FilePath();
    // The path is captured by copy because the lambda may run after Init has returned.
    Net::Engine::EngineThreadContext::Call([path] { LoadConfigFile(path); });
}

void Config::LoadConfigFile(std::string configPath) {
    // Must come before the move below empties configPath. The comparison is textual, so another
    // spelling of the same path counts as a different file.
    bool defaultFile = configPath == FilePath();
    LoadRoutine(std::move(configPath), defaultFile);
}

void Config::Init(const std::vector<std::string>& textRows, const std::string& configPath) {
    // A setting without a valid line stays empty here and keeps its value in memory.
    FileSettings settings = ParseRows(textRows, configPath);
    State& state = GetState();
    if (settings.useMemoryStream) state.useMemoryStream.store(*settings.useMemoryStream, std::memory_order_release);
    if (settings.baseCapacity) state.baseCapacity.store(*settings.baseCapacity, std::memory_order_release);
    if (settings.mainThreadTick) state.mainThreadTick.store(*settings.mainThreadTick, std::memory_order_release);
    for (const std::string& line : settings.errors)
        Net::Event::NDebug::LogError(line);
}

Config::FileSettings Config::ParseRows(const std::vector<std::string>& textRows, const std::string& configPath) {
    FileSettings settings;
    for (const std::string& row : textRows) {
        // Also skips the empty last row that SplitRows yields for text ending in a line end.
        if (Trim(row).empty()) continue;
        // The search comes before any "#" is cut, so a row holding just a comment without "=" is
        // reported as bad, while "#a=b" passes as an unknown key and is ignored.
        size_t eq = row.find('=');
        if (eq == std::string::npos) {
            settings.errors.push_back(BadRowLine(row, configPath));
            continue;
        }
        std::string key = Lower(Trim(std::string_view(row).substr(0, eq)));
        std::string_view value = std::string_view(row).substr(eq + 1);
        value = value.substr(0, value.find('='));  // text after a second "=" is ignored
        // For "baseCapacity = 2048 #x=1" the value was cut to " 2048 #x" by the step above and
        // becomes "2048" here.
        value = Trim(value.substr(0, value.find('#')));
        if (key == "usememorystream") {
            if (auto b = ParseBool(value)) settings.useMemoryStream = *b;
        } else if (key == "basecapacity") {
            auto n = ParseInt(value);
            // A bad row leaves the value of an earlier valid row in place.
            if (n && *n >= kMinBaseCapacity && *n <= kMaxBaseCapacity) {
                settings.baseCapacity = *n;
            } else {
                settings.errors.push_back(BadRowLine(row, configPath));
            }
        } else if (key == "mainthreadtick") {
            if (auto b = ParseBool(value)) settings.mainThreadTick = *b;
        }
    }
    return settings;
}

std::vector<std::string> Config::SplitRows(const std::string& text) {
    std::string_view rest(text);
    // Left in, the mark would become part of the first key, which would then match no setting.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    std::vector<std::string> rows;
    for (;;) {
        size_t end = rest.find('\n');
        // Without a further "\n", end is npos and the row is all the remaining text. Empty text
        // therefore gives one empty row.
        std::string_view row = rest.substr(0, end);
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
        rows.emplace_back(row);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return rows;
}

// ParseRows reads this text back to the same values: it cuts the notes at "#", and ParseBool takes
// "True" and "False" in any case.
std::string Config::FileText(bool useMemoryStream, int32_t baseCapacity, bool mainThreadTick) {
    auto name = [](bool b) { return b ? "True" : "False"; };
    return fmt::format("useMemoryStream={0}#使用运行内存作为缓冲区? 否则使用文件流作为缓冲区\r\n",
                       name(useMemoryStream)) +
           fmt::format("baseCapacity={0}#当客户端连接时分配的初始缓冲区大小\r\n", baseCapacity) +
           fmt::format("mainThreadTick={0}#在主线程处理所有网络功能? 否则会在多线程进行\r\n", name(mainThreadTick));
}

void Config::Save() {
    State& state = GetState();
    // Held from reading the values to the end of the write. Otherwise a slower save could put its
    // older values over a newer file.
    std::lock_guard lock(state.saveMutex);
    std::string text = FileText(state.useMemoryStream.load(std::memory_order_acquire),
                                state.baseCapacity.load(std::memory_order_acquire),
                                state.mainThreadTick.load(std::memory_order_acquire));
    std::string path = FilePath();
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw Net::Exception(WriteError(path, ec.value()));
    if (int error = Helper::WriteFileAtomically(path, text, 0644)) throw Net::Exception(WriteError(path, error));
}

}  // namespace Net::Config
