/*
 * Returns the engine's process-wide state to its starting point. The order in Shutdown matters:
 * the world goes first, while the services its destroy callbacks may use still stand, then the
 * routines, then the registered hooks, and the log console only after the hooks, whose failures
 * are logged to it.
 */
#include "engine/runtime.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/app_info.h"
#include "engine/clock.h"
#include "engine/host.h"
#include "engine/log_console.h"
#include "engine/members.h"
#include "engine/player_loop.h"
#include "engine/routine.h"
#include "engine/startup.h"
#include "engine/time.h"
#include "engine/world.h"

namespace Engine {
namespace {

struct Hook {
    std::string name;
    std::function<void()> reset;
};

struct State {
    std::mutex mutex;
    std::vector<Hook> hooks;
};

State& GetState() {
    static State& state = *new State;
    return state;
}

}  // namespace

void Runtime::AddResetHook(std::string name, std::function<void()> reset) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.hooks.push_back(Hook{std::move(name), std::move(reset)});
}

void Runtime::Shutdown() {
    World::Reset();
    Routines::Reset();
    std::vector<Hook> hooks;
    {
        State& state = GetState();
        std::lock_guard lock(state.mutex);
        // Copied, not moved, so the hooks stay for the next shutdown; as they run without the
        // lock, a hook may itself call AddResetHook.
        hooks = state.hooks;
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        if (!it->reset) continue;
        // A hook that throws is logged and the remaining ones still run.
        try {
            it->reset();
        } catch (const std::exception& e) {
            LogConsole::LogError(it->name + ": " + e.what());
        } catch (...) {
            LogConsole::LogError(it->name + ": unknown exception");
        }
    }
    LogConsole::Reset();
    Members::Reset();
    PlayerLoop::SetPlayerLoop(PlayerLoop::DefaultLoop());
    Startup::Reset();
    Time::Reset();
    Application::Reset();
    Clock::UseSystemTicks();
    detail::ResetHosts();
}

}  // namespace Engine
