/*
 * Drives the shared timer list from a background thread or from the engine's frame loop, as the
 * configuration says. Start launches a thread running Execute, which steps the list until IsRuning
 * turns false or a stop is requested; Start, Stop and the exit handler pass the thread's handle
 * through one mutex-guarded State. In main-thread mode Start launches nothing, and FrameLoopRunner
 * steps the list through Run(interval). SystemManager separately keeps a plain list of update
 * hooks.
 */
#include "runtime/threading/thread_manager.h"

#include <pthread.h>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "engine/player_loop.h"
#include "runtime/logging/n_debug.h"
#include "runtime/storage/config.h"

namespace Net::System {
namespace {

// One run of "EventThread". The loop marks it finished, so that the exit handler knows whether a join would
// return at once.
struct LoopRun {
    std::mutex mutex;
    std::condition_variable finishedSignal;
    bool finished = false;
};

struct State {
    std::mutex mutex;
    std::jthread* thread = nullptr;  // the timer thread ("EventThread") while it runs; null when stopped
    std::shared_ptr<LoopRun> run;
    bool exitHandlerInstalled = false;
    // Set before the stop request at exit, so that Execute skips its closing warning.
    std::atomic<bool> exiting{false};
};

State& GetState() {
    static State& state = *new State;
    return state;
}

// Execute logs from its catch handlers, where a second exception would escape the loop, so a
// failed write is dropped.
void LogQuietly(Net::Event::LogType level, const std::string& text) noexcept {
    try {
        Net::Event::NDebug::Write(level, text);
    } catch (...) {
    }
}

// At process exit the loop is asked to stop and given a moment to finish, so that it does not run on while the
// process tears down its static objects. A loop stuck in a callback is left behind, never waited for.
void StopAtExit() {
    State& state = GetState();
    state.exiting.store(true, std::memory_order_release);
    std::jthread* thread;
    std::shared_ptr<LoopRun> run;
    {
        std::lock_guard lock(state.mutex);
        thread = state.thread;
        run = state.run;
        state.thread = nullptr;
        state.run = nullptr;
    }
    if (!thread) return;
    thread->request_stop();
    bool finished;
    {
        std::unique_lock lock(run->mutex);
        // The predicate covers a loop that finished before the wait began; after 500 ms without a
        // finish the thread is detached.
        finished = run->finishedSignal.wait_for(lock, std::chrono::milliseconds(500), [&] { return run->finished; });
    }
    if (finished && thread->get_id() != std::this_thread::get_id()) {
        thread->join();
    } else {
        // A joinable jthread joins in its destructor, so the detach must come before the delete.
        thread->detach();
    }
    delete thread;
}

}  // namespace

Net::Event::TimerEvent& ThreadManager::Event() {
    static Net::Event::TimerEvent& timers = *new Net::Event::TimerEvent();
    return timers;
}

void ThreadManager::Initialize() {
    if (Net::Config::Config::MainThreadTick()) {
        ::Engine::PlayerLoop::Append("FrameLoopRunner", [] { Net::Event::FrameLoopRunner().Run(); });
    }
    // Must precede Start: Execute tests IsRuning before its first step and would otherwise return
    // at once.
    Init();
    Start();
}

void ThreadManager::Start() {
    if (Net::Config::Config::MainThreadTick()) return;
    Stop();
    State& state = GetState();
    auto run = std::make_shared<LoopRun>();
    // The lambda holds its own reference to run, so the record stays alive after State drops its
    // pointer.
    auto* thread = new std::jthread([run](std::stop_token stop) {
        Execute(stop);
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->finishedSignal.notify_all();
    });
    pthread_setname_np(thread->native_handle(), "EventThread");
    std::lock_guard lock(state.mutex);
    state.thread = thread;
    state.run = std::move(run);
    if (!state.exitHandlerInstalled) {
        state.exitHandlerInstalled = true;
        std::atexit(StopAtExit);
    }
}

void ThreadManager::Stop() {
    State& state = GetState();
    std::jthread* thread;
    {
        // Taking the pointer out under the lock leaves exactly one caller to join and delete it.
        // The lock is released before the join, so a callback still running can take it.
        std::lock_guard lock(state.mutex);
        thread = state.thread;
        state.thread = nullptr;
        state.run = nullptr;
    }
    // Without a thread ResetEvents is skipped too, which matters in main-thread mode, where
    // Run(interval) calls Stop on every frame.
    if (!thread) return;
    thread->request_stop();
    if (thread->get_id() == std::this_thread::get_id()) {
        // The loop cannot join itself: it ends when the running step returns.
        thread->detach();
    } else {
        thread->join();
    }
    delete thread;
    Event().ResetEvents();
}

void ThreadManager::Run() {
    Stop();
    Execute();
}

void ThreadManager::Run(uint32_t interval) {
    Stop();
    Event().UpdateEventFixed(interval, false);
}

void ThreadManager::Execute(std::stop_token stop) {
    // The token is tested between steps, so a stop request takes effect once the running step
    // returns.
    while (IsRuning.load(std::memory_order_acquire) && !stop.stop_requested()) {
        try {
            Event().UpdateEventFixed(Interval.load(std::memory_order_acquire), true);
        } catch (const std::exception& e) {
            LogQuietly(Net::Event::LogType::Error, std::string("事件线程异常:") + e.what());
        } catch (...) {
            LogQuietly(Net::Event::LogType::Error, "事件线程异常:unknown exception");
        }
    }
    if (stop.stop_requested() && !GetState().exiting.load(std::memory_order_acquire)) {
        LogQuietly(Net::Event::LogType::Warning, "事件线程:线程已中止");
    }
}

bool ThreadManager::IsThreadRunning() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    return state.thread != nullptr;
}

SystemManager& SystemManager::Instance() {
    static SystemManager& instance = *new SystemManager;
    return instance;
}

void SystemManager::AddManager(ISystemManager* manager) {
    managers.push_back(manager);
}

void SystemManager::RemoveManager(ISystemManager* manager) {
    // Order is not kept: removing a from [a, b, c] leaves [c, b].
    auto it = std::find(managers.begin(), managers.end(), manager);
    if (it == managers.end()) return;
    *it = managers.back();
    managers.pop_back();
}

void SystemManager::Run() {
    for (size_t i = 0; i < managers.size(); ++i) {
        if (managers[i]) managers[i]->Update();
    }
}

}  // namespace Net::System

namespace Net::Event {

void FrameLoopRunner::Run() {
    Net::System::ThreadManager::Run(Net::System::ThreadManager::Interval.load());
}

}  // namespace Net::Event
