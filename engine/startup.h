#pragma once
// Start-up hooks: functions that the host calls once, on the main thread, at three moments of its start:
// after the libraries have loaded, before the first scene loads, and after it has loaded. Hooks of one phase run
// in the order they were added; one that throws is logged to the log console and the others still run.
// Register hooks before the host starts.

#include <functional>
#include <string>

namespace Engine {

enum class LoadPhase {
    AfterAssembliesLoaded = 0,
    BeforeSceneLoad = 1,
    AfterSceneLoad = 2,
};

class Startup {
public:
    // Adds a hook. Throws std::logic_error when the phase has already run.
    static void AddHook(LoadPhase phase, std::string name, std::function<void()> hook);
    // Runs the hooks of a phase, once per process; later calls do nothing. Hosts call it.
    static void RunPhase(LoadPhase phase);
    static bool HasRun(LoadPhase phase);
    // Forgets the hooks and that any phase ran (a shutdown).
    static void Reset();
};

}  // namespace Engine
