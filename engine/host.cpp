#include "engine/host.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/app_info.h"
#include "engine/clock.h"
#include "engine/main_thread.h"
#include "engine/player_loop.h"
#include "engine/startup.h"
#include "engine/time.h"
#include "engine/world.h"

namespace Engine {
namespace {

std::mutex startMutex;
bool started = false;  // under startMutex

// Publishes the folders unless a read fixed them already, takes the calling thread as the main thread, and runs
// the start-up phases, with the first scene built between the last two.
void StartEngine(const HostSettings& settings, bool virtualTicks) {
    std::lock_guard lock(startMutex);
    if (started) return;
    started = true;
    if (!Paths::IsPublished()) Paths::Publish(settings.paths);
    if (virtualTicks) Clock::UseVirtualTicks(settings.startTick);
    MainThread::SetCurrent();
    Startup::RunPhase(LoadPhase::AfterAssembliesLoaded);
    Startup::RunPhase(LoadPhase::BeforeSceneLoad);
    if (!settings.firstScene.empty()) World::LoadSceneNow(settings.firstScene);
    Startup::RunPhase(LoadPhase::AfterSceneLoad);
}

// Host time since start, in nanoseconds, shared by both hosts' frames.
std::atomic<int64_t> hostNanos{0};
// The headless host's stepped time: the virtual clock follows the sum of the steps, so that 60 steps of 1/60 s
// make exactly one second.
double steppedSeconds = 0.0;
int64_t steppedNanos = 0;

void RunFrame(int64_t deltaNanos) {
    int64_t now = hostNanos.fetch_add(deltaNanos, std::memory_order_acq_rel) + deltaNanos;
    Time::BeginFrame(static_cast<double>(deltaNanos) * 1e-9, static_cast<double>(now) * 1e-9);
    PlayerLoop::RunFrame();
}

}  // namespace

void detail::ResetHosts() {
    std::lock_guard lock(startMutex);
    started = false;
    hostNanos.store(0);
    steppedSeconds = 0.0;
    steppedNanos = 0;
}

HeadlessHost::HeadlessHost(HostSettings settings) : settings_(std::move(settings)) {}

void HeadlessHost::Start() {
    StartEngine(settings_, settings_.virtualTicks);
}

void HeadlessHost::Step(double dt) {
    Start();
    if (dt > 0 && std::isfinite(dt)) steppedSeconds += dt;
    int64_t target = std::llround(steppedSeconds * 1e9);
    int64_t nanos = target > steppedNanos ? target - steppedNanos : 0;
    steppedNanos += nanos;
    if (Clock::IsVirtual()) Clock::AdvanceVirtual(std::chrono::nanoseconds(nanos));
    RunFrame(nanos);
}

void HeadlessHost::Step(int count, double dt) {
    for (int i = 0; i < count; ++i)
        Step(dt);
}

RealtimeHost::RealtimeHost(HostSettings settings) : settings_(std::move(settings)) {}

void RealtimeHost::Start() {
    StartEngine(settings_, false);
}

void RealtimeHost::Run(int targetFrameRate) {
    Start();
    using clock = std::chrono::steady_clock;
    const auto period =
        targetFrameRate > 0 ? std::chrono::nanoseconds(1000000000LL / targetFrameRate) : std::chrono::nanoseconds(0);
    auto previous = clock::now();
    auto next = previous;
    bool first = true;
    while (!quit_.load(std::memory_order_acquire) && !Application::IsQuitRequested()) {
        auto now = clock::now();
        int64_t delta = first ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now - previous).count();
        first = false;
        previous = now;
        RunFrame(delta);
        if (period.count() > 0) {
            next += period;
            auto after = clock::now();
            // After a long stall start the pacing afresh instead of running a burst of late frames.
            if (after - next > period * 4) next = after;
            std::this_thread::sleep_until(next);
        }
    }
    quit_.store(false, std::memory_order_release);
}

void RealtimeHost::RequestQuit() {
    quit_.store(true, std::memory_order_release);
}

}  // namespace Engine
