#pragma once
// Hosts own the engine's start and its frames. The engine exists once per process: the first host to start
// publishes the data folders, makes its thread the main thread and runs the start-up hooks; every frame then
// sets the frame time and runs the per-frame loop.
//
// HeadlessHost runs frames only when asked, on a virtual clock: Step(dt) moves frame time and the engine's tick
// count on by exactly dt, so tests and servers get the same results on every run. RealtimeHost runs frames at a
// target rate on the system clock. Runtime::Shutdown (engine/runtime.h) ends the engine so that a host can start
// it again.

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/paths.h"

namespace Engine {

struct HostSettings {
    DataPaths paths{};       // empty fields take the defaults of Paths
    uint32_t startTick = 0;  // headless only: the virtual tick count at start
    // Headless only: drive Clock::TickCount from the virtual clock (true) or leave it on the system clock.
    bool virtualTicks = true;
    // The scene built between the "before" and "after" scene-load start-up phases; none when empty.
    std::string firstScene{};
};

class HeadlessHost {
public:
    explicit HeadlessHost(HostSettings settings = {});

    // Starts the engine on the calling thread (once per process; later calls only return).
    void Start();
    // Runs one frame that begins dt seconds after the previous one.
    void Step(double dt);
    // Runs count frames of dt seconds each.
    void Step(int count, double dt);

private:
    HostSettings settings_;
};

namespace detail {
// Forgets that the engine started and the stepped time (a shutdown).
void ResetHosts();
}  // namespace detail

class RealtimeHost {
public:
    explicit RealtimeHost(HostSettings settings = {});

    void Start();
    // Runs frames at targetFrameRate per second on the calling thread (which must be the main thread) until
    // RequestQuit or Application::Quit is called; a rate of 0 or less runs frames back to back.
    void Run(int targetFrameRate);
    // Ends Run after the frame in progress; callable from any thread and from inside a frame.
    void RequestQuit();

private:
    HostSettings settings_;
    std::atomic<bool> quit_{false};
};

}  // namespace Engine
