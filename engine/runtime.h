#pragma once
// The engine's shutdown: a clean world for the next start (tests start and end one per case).
//
// Shutdown, on the main thread, after every thread that uses the engine has stopped: destroys every scene object
// (live ones with their disable and destroy callbacks), template and asset; forgets the registered scenes, prefabs
// and assets, the delayed calls, every routine, the log listeners and queued messages, the members published for calls
// by name, the start-up hooks and that they ran, the frame loop's appended entries, the frame time, the application
// settings and the hosts' start; then runs the reset hooks that other modules registered, latest first. The data
// folders stay: they are fixed once per process. The engine may then be started again by a host.

#include <functional>
#include <string>

namespace Engine {

class Runtime {
public:
    static void Shutdown();
    // Registers a function that clears a module's process-wide state at every Shutdown. Kept across shutdowns.
    static void AddResetHook(std::string name, std::function<void()> reset);
};

}  // namespace Engine
