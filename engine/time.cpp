#include "engine/time.h"

#include <atomic>

namespace Engine {
namespace {
std::atomic<double> gameTime{0.0};
std::atomic<float> delta{0.0f};
std::atomic<uint64_t> frames{0};
std::atomic<double> realtime{0.0};
}  // namespace

double Time::time() {
    return gameTime.load(std::memory_order_acquire);
}
float Time::deltaTime() {
    return delta.load(std::memory_order_acquire);
}
uint64_t Time::frameCount() {
    return frames.load(std::memory_order_acquire);
}
double Time::realtimeSinceStartup() {
    return realtime.load(std::memory_order_acquire);
}

void Time::BeginFrame(double deltaSeconds, double realtimeSeconds) {
    if (frames.load(std::memory_order_relaxed) > 0) {
        gameTime.store(gameTime.load(std::memory_order_relaxed) + deltaSeconds, std::memory_order_release);
    }
    delta.store(static_cast<float>(deltaSeconds), std::memory_order_release);
    realtime.store(realtimeSeconds, std::memory_order_release);
    frames.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace Engine
