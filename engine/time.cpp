/*
 * Holds the game clock in separate atomics. BeginFrame moves game time on, then BeginFixedStep and
 * EndFixedStep bracket each fixed step while fixedNow catches up with gameTime. Each reader gets a
 * whole value, but two reads may fall on either side of a frame change. The updates load and then
 * store, so they need a single writing thread.
 */
#include "engine/time.h"

#include <atomic>
#include <cmath>

namespace Engine {
namespace {
std::atomic<double> gameTime{0.0};
std::atomic<float> delta{0.0f};
std::atomic<uint64_t> frames{0};
std::atomic<double> realtime{0.0};
std::atomic<float> fixedStep{0.02f};
std::atomic<double> fixedNow{0.0};
std::atomic<bool> inFixed{false};
}  // namespace

double Time::time() {
    return gameTime.load(std::memory_order_acquire);
}
float Time::deltaTime() {
    if (inFixed.load(std::memory_order_acquire)) return fixedStep.load(std::memory_order_acquire);
    return delta.load(std::memory_order_acquire);
}
uint64_t Time::frameCount() {
    return frames.load(std::memory_order_acquire);
}
double Time::realtimeSinceStartup() {
    return realtime.load(std::memory_order_acquire);
}
float Time::fixedDeltaTime() {
    return fixedStep.load(std::memory_order_acquire);
}
void Time::SetFixedDeltaTime(float seconds) {
    if (seconds > 0) fixedStep.store(seconds, std::memory_order_release);
}
double Time::fixedTime() {
    return fixedNow.load(std::memory_order_acquire);
}
bool Time::InFixedStep() {
    return inFixed.load(std::memory_order_acquire);
}

void Time::BeginFrame(double deltaSeconds, double realtimeSeconds) {
    // The first call adds nothing, so game time starts at 0: first deltas of 0.5 and 0.02 give
    // times of 0 and 0.02.
    if (frames.load(std::memory_order_relaxed) > 0) {
        gameTime.store(gameTime.load(std::memory_order_relaxed) + deltaSeconds, std::memory_order_release);
    }
    delta.store(static_cast<float>(deltaSeconds), std::memory_order_release);
    realtime.store(realtimeSeconds, std::memory_order_release);
    frames.fetch_add(1, std::memory_order_acq_rel);
}

void Time::BeginFixedStep() {
    fixedNow.store(fixedNow.load(std::memory_order_relaxed) + fixedStep.load(std::memory_order_relaxed),
                   std::memory_order_release);
    inFixed.store(true, std::memory_order_release);
}

void Time::EndFixedStep() {
    inFixed.store(false, std::memory_order_release);
}

void Time::DropFixedBacklog() {
    const double step = fixedStep.load(std::memory_order_relaxed);
    const double now = gameTime.load(std::memory_order_relaxed);
    double fixed = fixedNow.load(std::memory_order_relaxed);
    // With a step of 0.02, fixed at 1.00 and now at 1.07, floor(3.5) = 3 steps are skipped and
    // fixed becomes 1.06. The remaining 0.01 still counts towards the next step.
    if (now - fixed > step) fixed += std::floor((now - fixed) / step) * step;
    fixedNow.store(fixed, std::memory_order_release);
}

void Time::Reset() {
    gameTime.store(0.0);
    delta.store(0.0f);
    frames.store(0);
    realtime.store(0.0);
    fixedStep.store(0.02f);
    fixedNow.store(0.0);
    inFixed.store(false);
}

}  // namespace Engine
