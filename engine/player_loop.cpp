/*
 * Holds the frame's entries as an immutable list behind a shared pointer. Changes build a new list
 * and swap the pointer under the mutex, while RunFrame takes its own reference and iterates
 * without the lock.
 */
#include "engine/player_loop.h"

#include <exception>
#include <mutex>
#include <utility>

#include "engine/log_console.h"
#include "engine/world.h"

namespace Engine {
namespace {

using Loop = std::vector<LoopEntry>;

struct State {
    std::mutex mutex;
    std::shared_ptr<const Loop> loop;
};

State& GetState() {
    // Allocated once and never destroyed, so the loop stays usable while other statics are torn
    // down at exit.
    static State& state = *[] {
        auto* s = new State;
        s->loop = std::make_shared<const Loop>(PlayerLoop::DefaultLoop());
        return s;
    }();
    return state;
}

}  // namespace

std::vector<LoopEntry> PlayerLoop::DefaultLoop() {
    return {
        {"EarlyUpdate", [] { World::EarlyPhase(); }},
        {"Update", [] { World::UpdatePhase(); }},
        {"PostLateUpdate", [] { World::EndPhase(); }},
    };
}

std::vector<LoopEntry> PlayerLoop::GetPlayerLoop() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    return *state.loop;
}

void PlayerLoop::SetPlayerLoop(std::vector<LoopEntry> loop) {
    State& state = GetState();
    auto next = std::make_shared<const Loop>(std::move(loop));
    std::lock_guard lock(state.mutex);
    state.loop = std::move(next);
}

void PlayerLoop::Append(std::string label, std::function<void()> update) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    // Copying inside the lock keeps concurrent Appends from overwriting each other's entry.
    auto next = std::make_shared<Loop>(*state.loop);
    next->push_back(LoopEntry{std::move(label), std::move(update)});
    state.loop = std::move(next);
}

void PlayerLoop::RunFrame() {
    std::shared_ptr<const Loop> loop;
    {
        State& state = GetState();
        std::lock_guard lock(state.mutex);
        // The lock ends with this block, so an entry may call Append or SetPlayerLoop without
        // deadlocking, and the reference keeps the running list alive if it is replaced.
        loop = state.loop;
    }
    for (const LoopEntry& entry : *loop) {
        // Calling an empty std::function would throw bad_function_call and log an error every
        // frame.
        if (!entry.update) continue;
        try {
            entry.update();
        } catch (const std::exception& e) {
            LogConsole::LogError(entry.label + ": " + e.what());
        } catch (...) {
            LogConsole::LogError(entry.label + ": unknown exception");
        }
    }
}

}  // namespace Engine
