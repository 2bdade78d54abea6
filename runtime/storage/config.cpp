#include "runtime/storage/config.h"


#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "containers/exception.h"
#include "engine/file_request.h"
#include "engine/paths.h"
#include "engine/routine.h"
#include "runtime/storage/atomic_file.h"
#include "runtime/threading/engine_thread_context.h"
#include "runtime/logging/n_debug.h"

namespace Net::Config {
namespace {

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
    bool applied = false;
    std::mutex saveMutex;
};

State& GetState() {
    static State& state = *new State;
    return state;
}

constexpr std::string_view kFileName = "/network.config";

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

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
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

void LogBadRow(const std::string& row, const std::string& configPath) {
    if (configPath.empty()) {
        Net::Event::NDebug::LogError("初始化配置错误:" + row);
    } else {
        Net::Event::NDebug::LogError("初始化配置错误:" + row + " " + configPath);
    }
}

// Called with applyMutex held: applies the default file if nothing has yet.
void ApplyFileOnce(State& state) {
    if (state.applied) return;
    state.applied = true;
    std::string path = Config::FilePath();
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    Config::Init(Config::SplitRows(text.str()), path);
}

::Engine::Routine LoadRoutine(std::string configPath, bool defaultFile) {
    State& state = GetState();
    try {
        auto request = ::Engine::FileRequest::Get(configPath);
        while (!request->isDone())
            co_await ::Engine::NextFrame{};
        if (request->error().empty()) {
            std::lock_guard lock(state.applyMutex);
            if (defaultFile) {
                if (state.applied) co_return;
                state.applied = true;
            }
            Config::Init(Config::SplitRows(request->text()), configPath);
        } else {
            Net::Event::NDebug::LogError("初始化配置错误:" + request->error() + " " + configPath);
            if (defaultFile) {
                std::lock_guard lock(state.applyMutex);
                state.applied = true;
            }
            Config::Save();
        }
    } catch (const std::exception& e) {
        Net::Event::NDebug::LogError(e);
    }
}

std::string WriteError(const std::string& path, int error) {
    return "写入配置文件失败:" + path + " " + std::strerror(error);
}

}  // namespace

bool Config::UseMemoryStream() {
    Init();
    return GetState().useMemoryStream.load(std::memory_order_acquire);
}

void Config::SetUseMemoryStream(bool value) {
    State& state = GetState();
    {
        std::lock_guard lock(state.applyMutex);
        ApplyFileOnce(state);
        state.useMemoryStream.store(value, std::memory_order_release);
    }
    Save();
}

int32_t Config::BaseCapacity() {
    Init();
    return GetState().baseCapacity.load(std::memory_order_acquire);
}

void Config::SetBaseCapacity(int32_t value) {
    State& state = GetState();
    {
        std::lock_guard lock(state.applyMutex);
        ApplyFileOnce(state);
        if (state.baseCapacity.exchange(value, std::memory_order_acq_rel) == value) return;
    }
    Save();
}

bool Config::MainThreadTick() {
    Init();
    return GetState().mainThreadTick.load(std::memory_order_acquire);
}

void Config::SetMainThreadTick(bool value) {
    State& state = GetState();
    {
        std::lock_guard lock(state.applyMutex);
        ApplyFileOnce(state);
        if (state.mainThreadTick.exchange(value, std::memory_order_acq_rel) == value) return;
    }
    Save();
}

std::string Config::BasePath() {
    return ::Engine::Paths::PersistentDataPath();
}

std::string Config::ConfigPath() {
    return ::Engine::Paths::StreamingAssetsPath();
}

std::string Config::DataPath() {
    State& state = GetState();
    std::call_once(state.dataPathOnce, [&state] { state.dataPath = ::Engine::Paths::DataPath(); });
    return state.dataPath;
}

std::string Config::FilePath() {
    return ConfigPath() + std::string(kFileName);
}

void Config::Init() {
    State& state = GetState();
    if (state.init.load(std::memory_order_acquire)) return;
    if (state.init.exchange(true, std::memory_order_acq_rel)) return;
    std::string path = FilePath();
    Net::Engine::EngineThreadContext::Call([path] { LoadConfigFile(path); });
}

void Config::LoadConfigFile(std::string configPath) {
    bool defaultFile = configPath == FilePath();
    LoadRoutine(std::move(configPath), defaultFile);
}

void Config::Init(const std::vector<std::string>& textRows, const std::string& configPath) {
    State& state = GetState();
    for (const std::string& row : textRows) {
        if (Trim(row).empty()) continue;
        size_t eq = row.find('=');
        if (eq == std::string::npos) {
            LogBadRow(row, configPath);
            continue;
        }
        std::string key = Lower(Trim(std::string_view(row).substr(0, eq)));
        std::string_view value = std::string_view(row).substr(eq + 1);
        value = value.substr(0, value.find('='));  // text after a second "=" is ignored
        value = Trim(value.substr(0, value.find('#')));
        if (key == "usememorystream") {
            if (auto b = ParseBool(value)) state.useMemoryStream.store(*b, std::memory_order_release);
        } else if (key == "basecapacity") {
            if (auto n = ParseInt(value)) {
                state.baseCapacity.store(*n, std::memory_order_release);
            } else {
                LogBadRow(row, configPath);
            }
        } else if (key == "mainthreadtick") {
            if (auto b = ParseBool(value)) state.mainThreadTick.store(*b, std::memory_order_release);
        }
    }
}

std::vector<std::string> Config::SplitRows(const std::string& text) {
    std::string_view rest(text);
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    std::vector<std::string> rows;
    for (;;) {
        size_t end = rest.find('\n');
        std::string_view row = rest.substr(0, end);
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
        rows.emplace_back(row);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return rows;
}

std::string Config::FileText(bool useMemoryStream, int32_t baseCapacity, bool mainThreadTick) {
    auto name = [](bool b) { return b ? "True" : "False"; };
    return fmt::format("useMemoryStream={0}#使用运行内存作为缓冲区? 否则使用文件流作为缓冲区\r\n",
                       name(useMemoryStream)) +
           fmt::format("baseCapacity={0}#当客户端连接时分配的初始缓冲区大小\r\n", baseCapacity) +
           fmt::format("mainThreadTick={0}#在主线程处理所有网络功能? 否则会在多线程进行\r\n", name(mainThreadTick));
}

void Config::Save() {
    State& state = GetState();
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
