/*
 * Answers the application, quality and system queries. Product and runtime settings live in one
 * process-wide State that the setters write without a lock, so they rely on staying on one thread.
 * The quit flag is a separate atomic, and Quit sets it before running the hooks. System facts are
 * not cached: they are read from the operating system on each call.
 */
#include "engine/app_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string_view>
#include <thread>

#include "engine/world.h"

namespace Engine {
namespace {

// These initial values are also what Application::Reset restores.
struct State {
    std::string productName = "Tarnwell";
    std::string version = "1.0";
    std::string companyName = "Tarnwell";
    RuntimePlatform platform = RuntimePlatform::LinuxServer;
    int targetFrameRate = -1;
    bool runInBackground = true;
    int qualityLevel = 0;
};

// Allocated once and never deleted, so it stays usable while other static objects are being
// destroyed at exit.
State& GetState() {
    static State& state = *new State;
    return state;
}

std::atomic<bool> quitRequested{false};

utsname Uname() {
    utsname u{};
    // On failure the struct is cleared, so callers read empty strings.
    if (::uname(&u) != 0) u = utsname{};
    return u;
}

}  // namespace

// Returns a reference to the live string: a later SetProduct or Reset changes what the holder
// sees.
const std::string& Application::productName() {
    return GetState().productName;
}
const std::string& Application::version() {
    return GetState().version;
}
const std::string& Application::companyName() {
    return GetState().companyName;
}
const std::string& Application::engineVersion() {
    static const std::string version = "Tarnwell Engine 1.0";
    return version;
}
void Application::SetProduct(std::string productName, std::string version, std::string companyName) {
    State& state = GetState();
    state.productName = std::move(productName);
    state.version = std::move(version);
    state.companyName = std::move(companyName);
}
RuntimePlatform Application::platform() {
    return GetState().platform;
}
void Application::SetPlatform(RuntimePlatform platform) {
    GetState().platform = platform;
}
int Application::targetFrameRate() {
    return GetState().targetFrameRate;
}
void Application::SetTargetFrameRate(int rate) {
    GetState().targetFrameRate = rate;
}
bool Application::runInBackground() {
    return GetState().runInBackground;
}
void Application::SetRunInBackground(bool run) {
    GetState().runInBackground = run;
}

void Application::Quit() {
    // exchange returns the earlier value, so only the first call goes on. The flag is already true
    // while the hooks run, so a hook that calls Quit returns at once.
    if (quitRequested.exchange(true)) return;
    World::RunQuitHooks();
}

bool Application::IsQuitRequested() {
    return quitRequested.load();
}

// Also re-arms Quit: the next call runs the hooks again.
void Application::Reset() {
    GetState() = State{};
    quitRequested.store(false);
}

const std::vector<std::string>& QualitySettings::names() {
    static const std::vector<std::string> names = {"Headless"};
    return names;
}
int QualitySettings::GetQualityLevel() {
    return GetState().qualityLevel;
}
void QualitySettings::SetQualityLevel(int level) {
    // With the single name "Headless" only level 0 passes; -1 and 1 leave the level unchanged.
    if (level >= 0 && level < static_cast<int>(names().size())) GetState().qualityLevel = level;
}

std::string SystemInfo::operatingSystem() {
    const utsname u = Uname();
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}
std::string SystemInfo::deviceName() {
    return Uname().nodename;
}
std::string SystemInfo::deviceModel() {
    return Uname().machine;
}
std::string SystemInfo::processorType() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // Stops after 4096 lines at most. A file that does not open fails the first getline and falls
    // through to the machine type.
    for (int i = 0; i < 4096 && std::getline(in, line); ++i) {
        if (!line.starts_with("model name")) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) break;
        std::string_view value(line);
        value.remove_prefix(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        return std::string(value);
    }
    return deviceModel();
}
int SystemInfo::processorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown; report at least one.
    return n == 0 ? 1 : static_cast<int>(n);
}
int SystemInfo::systemMemorySize() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return 0;
    // Widened before multiplying: 4194304 pages of 4096 bytes give 16384 megabytes.
    return static_cast<int>(static_cast<long long>(pages) * size / (1024 * 1024));
}

}  // namespace Engine
