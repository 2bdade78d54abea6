#pragma once
// ThreadManager: owner of the process-wide timer list Event() and of what drives it. Normally that is the
// background thread "EventThread", stepping the list in Interval-ms steps (1 ms) and sleeping 1 ms between idle
// passes; when Config::MainThreadTick() is true at start-up it is a FrameLoopRunner entry in the engine's frame
// loop instead, one step per frame. Its Invoke overloads schedule work on the shared list from any thread.
//
// The shared list carries the framework's periodic work: the buffer pool's idle check ("BufferPool", 5 s, on the
// thread pool), the log file's midnight roll-over ("CreateLogFile"), server reports, clients without a network
// thread of their own, and remote procedures that run on the timer thread.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "runtime/threading/timer_event.h"

namespace Net::System {

class ThreadManager {
public:
    // The shared timer list; made on first use, never destroyed.
    static Net::Event::TimerEvent& Event();
    // Step length in ms handed to UpdateEventFixed.
    static inline std::atomic<uint32_t> Interval{1};
    // Set by Init; the loop of Execute runs while it is true. While it is false the logger also writes to the
    // engine's console.
    static inline std::atomic<bool> IsRuning{false};

    // The engine start-up hook that runs before the first scene: in main-thread mode appends a FrameLoopRunner to
    // the engine's frame loop; then Init() and Start().
    static void Initialize();
    static void Init() { IsRuning.store(true, std::memory_order_release); }
    // Starts "EventThread" (stopping one started earlier), unless Config::MainThreadTick() is true.
    static void Start();
    // Stops and joins "EventThread" if it runs (it logs "事件线程:" and a reason as a warning), then
    // Event().ResetEvents(). Called on the event thread itself it only asks the loop to end.
    static void Stop();
    // Stop(), then the timer loop on the calling thread until IsRuning is false.
    static void Run();
    // Stop(), then one UpdateEventFixed(interval) on the calling thread.
    static void Run(uint32_t interval);
    // The timer loop: UpdateEventFixed(Interval, sleep) while IsRuning and no stop is requested; exceptions
    // escaping a step are logged ("事件线程异常:") and the loop goes on.
    static void Execute(std::stop_token stop = {});
    // Whether "EventThread" runs now.
    static bool IsThreadRunning();

    // Invoke: register an event on Event(); each returns its id.
    // ptr at every update while it returns true.
    template <class F>
    requires Net::Event::TimerBoolCallback<F>
    static int32_t Invoke(F&& ptr, bool isAsync = false) {
        return Event().AddEvent(0.0f, std::forward<F>(ptr), isAsync);
    }
    // ptr once, at the next update.
    template <class F>
    requires Net::Event::TimerVoidCallback<F>
    static int32_t Invoke(F&& ptr, bool isAsync = false) {
        return Event().AddEvent(0.0f, std::forward<F>(ptr), isAsync);
    }
    // ptr at every update while it returns true, with a name.
    template <class F>
    requires Net::Event::TimerBoolCallback<F>
    static int32_t Invoke(std::string name, F&& ptr, bool isAsync = false) {
        return Event().AddEvent(std::move(name), int32_t{0}, std::forward<F>(ptr), isAsync);
    }
    // ptr every time seconds while it returns true.
    template <class F>
    requires Net::Event::TimerBoolCallback<F>
    static int32_t Invoke(float time, F&& ptr, bool isAsync = false) {
        return Event().AddEvent(time, std::forward<F>(ptr), isAsync);
    }
    template <class F>
    requires Net::Event::TimerBoolCallback<F>
    static int32_t Invoke(std::string name, float time, F&& ptr, bool isAsync = false) {
        return Event().AddEvent(std::move(name), time, std::forward<F>(ptr), isAsync);
    }
    // ptr every time milliseconds while it returns true.
    template <class F>
    requires Net::Event::TimerBoolCallback<F>
    static int32_t Invoke(std::string name, int32_t time, F&& ptr, bool isAsync = false) {
        return Event().AddEvent(std::move(name), time, std::forward<F>(ptr), isAsync);
    }
};

// Update hooks that SystemManager::Run calls; offered to applications.
class ISystemManager {
public:
    virtual ~ISystemManager() = default;
    virtual void Update() = 0;
};

class SystemManager {
public:
    static SystemManager& Instance();

    // Appends a hook (not owned).
    void AddManager(ISystemManager* manager);
    // Removes the first occurrence; the last hook takes its place.
    void RemoveManager(ISystemManager* manager);
    // Calls Update on each hook by index, reading the count anew before each call, so a hook added during the run
    // is called too.
    void Run();

    std::vector<ISystemManager*> managers;
};

// A second way to reach the shared timer list.
class EventManager {
public:
    static Net::Event::TimerEvent& Event() { return ThreadManager::Event(); }
};

}  // namespace Net::System

namespace Net::Event {

// The frame-loop entry of main-thread mode: one step of the shared timer list per frame.
class FrameLoopRunner {
public:
    void Run();
};

}  // namespace Net::Event
