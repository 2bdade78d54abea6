/*
 * Runs named hooks once per start-up phase, in the order they were added. AddHook collects them by
 * phase, RunPhase takes and runs a phase's list, and Reset makes the phases runnable again. A
 * mutex guards the lists and flags but is not held while hooks run.
 */
#include "engine/startup.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/log_console.h"

namespace Engine {
namespace {

struct Hook {
    std::string name;
    std::function<void()> run;
};

struct State {
    std::mutex mutex;
    std::vector<Hook> hooks[3];
    bool ran[3] = {false, false, false};
};

State& GetState() {
    static State& state = *new State;
    return state;
}

}  // namespace

void Startup::AddHook(LoadPhase phase, std::string name, std::function<void()> hook) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    int index = static_cast<int>(phase);
    // A hook added after its phase ran would not be called, so it is refused until Reset.
    if (state.ran[index]) throw std::logic_error("start-up phase already ran: " + name);
    state.hooks[index].push_back(Hook{std::move(name), std::move(hook)});
}

void Startup::RunPhase(LoadPhase phase) {
    State& state = GetState();
    std::vector<Hook> hooks;
    int index = static_cast<int>(phase);
    {
        std::lock_guard lock(state.mutex);
        if (state.ran[index]) return;
        // Set before the hooks run: a repeated RunPhase returns at once, HasRun is already true
        // inside a hook, and a hook adding to its own phase gets the logic_error.
        state.ran[index] = true;
        // This uses the hooks up, so after Reset they must be registered again.
        hooks.swap(state.hooks[index]);
    }
    for (Hook& hook : hooks) {
        if (!hook.run) continue;
        try {
            hook.run();
        } catch (const std::exception& e) {
            LogConsole::LogError(hook.name + ": " + e.what());
        } catch (...) {
            LogConsole::LogError(hook.name + ": unknown exception");
        }
    }
}

bool Startup::HasRun(LoadPhase phase) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    return state.ran[static_cast<int>(phase)];
}

void Startup::Reset() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    for (int i = 0; i < 3; ++i) {
        state.hooks[i].clear();
        state.ran[i] = false;
    }
}

}  // namespace Engine
