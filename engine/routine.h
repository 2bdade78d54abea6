#pragma once
// Routines: C++20 coroutines that the engine resumes on the main thread once per frame. A function returning
// Routine starts running at once, up to its first `co_await Engine::NextFrame{}`; from then on the "Update" phase
// of each frame resumes it until it returns. An exception that leaves a routine is logged to the log console as
// an error and ends that routine only.
//
//   Engine::Routine Load() {
//       while (!request->isDone()) co_await Engine::NextFrame{};
//       ...
//   }

#include <coroutine>

namespace Engine {

class Routine {
public:
    struct promise_type {
        Routine get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept;
    };
};

// Suspends the routine until the next frame's "Update" phase. Await it on the main thread only.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}
};

class Routines {
public:
    // Resumes every routine that was waiting when the call began; routines that wait again continue next frame.
    static void ResumeWaiting();
    // Routines waiting for a frame.
    static int WaitingCount();
};

}  // namespace Engine
