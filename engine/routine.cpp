/*
 * Holds coroutines suspended on a wait and resumes them in the routine phase. A promise puts its
 * handle in a shared RoutineState; each wait goes through Suspend, which queues that state, and
 * ResumeWaiting takes the queue, tests entries with Ready, and resumes or keeps them. The shared
 * state can outlive the frame, and a null handle marks the frame as gone. Nothing here locks, so
 * calls belong on the main thread.
 */
#include "engine/routine.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/log_console.h"
#include "engine/time.h"

namespace Engine {
namespace {

// Main-thread state.
struct State {
    // May hold entries with a null handle: Stop destroys a waiting frame but leaves its entry
    // here.
    std::vector<std::shared_ptr<detail::RoutineState>> waiting;
    // Stopped while running: destroyed at the next routine phase, once they have suspended.
    std::vector<std::shared_ptr<detail::RoutineState>> stopped;
    uint64_t nextOrder = 0;
};

State& GetState() {
    static State& state = *new State;
    return state;
}

// Writes to s after the promise has dropped its own reference, so the caller must hold one.
void DestroyFrame(detail::RoutineState& s) {
    std::coroutine_handle<> h = s.handle;
    if (h) h.destroy();  // the promise's destructor clears s.handle
    s.handle = {};
}

void DestroyStopped(State& state) {
    std::vector<std::shared_ptr<detail::RoutineState>> stopped;
    // Destructors run below may add to state.stopped; swapping first keeps the loop's vector
    // unchanged.
    stopped.swap(state.stopped);
    for (auto& s : stopped)
        DestroyFrame(*s);
}

bool Ready(detail::RoutineState& s, uint64_t frame) {
    // Even a wait of 0 seconds lasts until a later frame.
    if (frame <= s.sinceFrame) return false;
    switch (s.wait) {
        case detail::WaitKind::GameTime:
            return Time::time() >= s.until;
        case detail::WaitKind::RealTime:
            return Time::realtimeSinceStartup() >= s.until;
        case detail::WaitKind::Condition:
            return !s.condition || s.condition();
        default:
            return true;
    }
}

}  // namespace

Routine::promise_type::promise_type() {
    state->handle = std::coroutine_handle<promise_type>::from_promise(*this);
    state->order = ++GetState().nextOrder;
    state->running = true;
}

Routine::promise_type::~promise_type() {
    // Reached on a normal end and on destroy alike, so Routine copies then report IsDone.
    state->handle = {};
    state->running = false;
    state->condition = nullptr;
}

void Routine::promise_type::unhandled_exception() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        LogConsole::LogError(std::string("routine: ") + e.what());
    } catch (...) {
        LogConsole::LogError("routine: unknown exception");
    }
}

void Routine::Stop() const {
    if (!state_ || !state_->handle) return;
    if (state_->running) {
        // An executing frame cannot be destroyed; Suspend acts on this flag at the next wait.
        state_->stopRequested = true;
        return;
    }
    DestroyFrame(*state_);
}

void detail::Suspend(const std::shared_ptr<RoutineState>& s, WaitKind kind, double until,
                     std::function<bool()> condition) {
    State& state = GetState();
    s->running = false;
    if (s->stopRequested) {
        // s and the awaiter live in the frame, so destroying it here would pull them from under
        // the caller.
        state.stopped.push_back(s);
        return;
    }
    s->wait = kind;
    s->sinceFrame = Time::frameCount();
    s->until = until;
    s->condition = std::move(condition);
    state.waiting.push_back(s);
}

void WaitSeconds::await_suspend(std::coroutine_handle<Routine::promise_type> h) const {
    detail::Suspend(h.promise().state, detail::WaitKind::GameTime, Time::time() + seconds, {});
}

void WaitRealSeconds::await_suspend(std::coroutine_handle<Routine::promise_type> h) const {
    detail::Suspend(h.promise().state, detail::WaitKind::RealTime, Time::realtimeSinceStartup() + seconds, {});
}

void Routines::ResumeWaiting() {
    State& state = GetState();
    DestroyStopped(state);
    std::vector<std::shared_ptr<detail::RoutineState>> now;
    // Routines that start or suspend during this phase land in the emptied state.waiting, so the
    // loop does not visit them again.
    now.swap(state.waiting);
    // The queue follows suspension, not start: routine 1, resumed and waiting again, sits behind a
    // routine 2 that was kept.
    std::stable_sort(now.begin(), now.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
    const uint64_t frame = Time::frameCount();
    std::vector<std::shared_ptr<detail::RoutineState>> keep;
    for (auto& s : now) {
        if (!s->handle) continue;  // stopped while waiting
        bool ready;
        try {
            ready = Ready(*s, frame);
        } catch (const std::exception& e) {
            LogConsole::LogError(std::string("routine: ") + e.what());
            DestroyFrame(*s);
            continue;
        } catch (...) {
            LogConsole::LogError("routine: unknown exception");
            DestroyFrame(*s);
            continue;
        }
        if (!ready) {
            keep.push_back(std::move(s));
            continue;
        }
        s->wait = detail::WaitKind::None;
        s->condition = nullptr;
        // Set before resuming, so that a Stop from inside the routine is deferred.
        s->running = true;
        s->handle.resume();  // may end the frame, or suspend it again into state.waiting
    }
    keep.insert(keep.end(), std::make_move_iterator(state.waiting.begin()),
                std::make_move_iterator(state.waiting.end()));
    state.waiting.swap(keep);
    // Takes routines that were stopped while running in this phase and have since reached a wait.
    DestroyStopped(state);
}

int Routines::WaitingCount() {
    State& state = GetState();
    int n = 0;
    for (const auto& s : state.waiting)
        n += s->handle ? 1 : 0;
    return n;
}

void Routines::Reset() {
    State& state = GetState();
    DestroyStopped(state);
    // Destroying a frame may start or stop other routines (through its locals' destructors); bounded rounds.
    for (int round = 0; round < 8 && !state.waiting.empty(); ++round) {
        std::vector<std::shared_ptr<detail::RoutineState>> now;
        // Routines started by destructors below queue in the emptied list for the next round.
        now.swap(state.waiting);
        for (auto& s : now)
            DestroyFrame(*s);
        DestroyStopped(state);
    }
    state.waiting.clear();
}

}  // namespace Engine
