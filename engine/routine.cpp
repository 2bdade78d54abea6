#include "engine/routine.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/log_console.h"

namespace Engine {
namespace {

struct State {
    std::mutex mutex;
    std::vector<std::coroutine_handle<>> waiting;
};

State& GetState() {
    static State& state = *new State;
    return state;
}

}  // namespace

void Routine::promise_type::unhandled_exception() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        LogConsole::LogError(std::string("routine: ") + e.what());
    } catch (...) {
        LogConsole::LogError("routine: unknown exception");
    }
}

void NextFrame::await_suspend(std::coroutine_handle<> handle) const {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.waiting.push_back(handle);
}

void Routines::ResumeWaiting() {
    State& state = GetState();
    std::vector<std::coroutine_handle<>> now;
    {
        std::lock_guard lock(state.mutex);
        now.swap(state.waiting);
    }
    for (std::coroutine_handle<> handle : now)
        handle.resume();
}

int Routines::WaitingCount() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    return static_cast<int>(state.waiting.size());
}

}  // namespace Engine
