#pragma once
// Routines: C++20 coroutines that the engine resumes on the main thread. A function returning Routine starts
// running at once, up to its first wait; from then on the frame's routine phase resumes it once its wait is over,
// until it returns. Routines waiting in the same frame resume in the order they were started. An exception that
// leaves a routine is logged to the log console as an error ("routine: " + what) and ends that routine only.
//
//   Engine::Routine Load(std::shared_ptr<Engine::FileRequest> request) {
//       while (!request->isDone()) co_await Engine::NextFrame{};
//       co_await Engine::WaitSeconds{0.5f};
//   }
//
// The waits: NextFrame (the next frame), WaitSeconds (game time, Time::time), WaitRealSeconds (the host's real
// time, Time::realtimeSinceStartup), WaitUntil (a condition checked once per frame). Every wait resumes in a later
// frame than the one it began in. Await only these waits inside a routine, and only on the main thread.
//
// A routine started through Script::StartRoutine belongs to that script: it is stopped (its frame destroyed at
// its wait, its locals' destructors run) when the script's scene object is deactivated or destroyed, but not when
// the script is disabled. Take arguments by value: a routine outlives the expression that started it.

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>

namespace Engine {

class Script;

namespace detail {

enum class WaitKind : uint8_t { None, Frame, GameTime, RealTime, Condition };

struct RoutineState {
    std::coroutine_handle<> handle;  // null once the frame is gone
    uint64_t order = 0;              // start order
    WaitKind wait = WaitKind::None;
    uint64_t sinceFrame = 0;  // the frame the wait began in
    double until = 0;         // GameTime / RealTime deadline
    std::function<bool()> condition;
    Script* owner = nullptr;  // cleared when the owner lets go of it
    bool running = false;     // resumed and not yet suspended again
    bool stopRequested = false;
};

void Suspend(const std::shared_ptr<RoutineState>& state, WaitKind kind, double until, std::function<bool()> condition);

}  // namespace detail

class Routine {
public:
    struct promise_type {
        std::shared_ptr<detail::RoutineState> state = std::make_shared<detail::RoutineState>();

        promise_type();
        ~promise_type();
        Routine get_return_object() noexcept { return Routine(state); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept;
    };

    Routine() = default;

    // True once the routine has returned, failed or been stopped.
    bool IsDone() const { return !state_ || !state_->handle; }
    // Ends the routine at its current wait (at once when it is waiting; at its next wait when it is running).
    void Stop() const;

    const std::shared_ptr<detail::RoutineState>& State() const { return state_; }

private:
    explicit Routine(std::shared_ptr<detail::RoutineState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::RoutineState> state_;
};

namespace detail {

template <WaitKind Kind>
struct WaitBase {
    bool await_ready() const noexcept { return false; }
    void await_resume() const noexcept {}
};

}  // namespace detail

// Resumes in the next frame.
struct NextFrame : detail::WaitBase<detail::WaitKind::Frame> {
    void await_suspend(std::coroutine_handle<Routine::promise_type> h) const {
        detail::Suspend(h.promise().state, detail::WaitKind::Frame, 0, {});
    }
};

// Resumes in the first frame whose game time is at least the given seconds after the wait began.
struct WaitSeconds : detail::WaitBase<detail::WaitKind::GameTime> {
    float seconds = 0;
    explicit WaitSeconds(float s) : seconds(s) {}
    void await_suspend(std::coroutine_handle<Routine::promise_type> h) const;
};

// As WaitSeconds, on the host's real time.
struct WaitRealSeconds : detail::WaitBase<detail::WaitKind::RealTime> {
    float seconds = 0;
    explicit WaitRealSeconds(float s) : seconds(s) {}
    void await_suspend(std::coroutine_handle<Routine::promise_type> h) const;
};

// Resumes in the first later frame in which the condition holds; a condition that throws ends the routine.
struct WaitUntil : detail::WaitBase<detail::WaitKind::Condition> {
    std::function<bool()> condition;
    explicit WaitUntil(std::function<bool()> c) : condition(std::move(c)) {}
    void await_suspend(std::coroutine_handle<Routine::promise_type> h) const {
        detail::Suspend(h.promise().state, detail::WaitKind::Condition, 0, condition);
    }
};

class Routines {
public:
    // The routine phase: resumes, in start order, every routine whose wait is over. Routines that wait again
    // continue in a later frame.
    static void ResumeWaiting();
    // Routines waiting.
    static int WaitingCount();
    // Destroys every waiting routine (a shutdown).
    static void Reset();
};

}  // namespace Engine
