#pragma once
// EngineThreadContext: runs work on the engine's main thread from any thread. Call runs its job at once on the
// main thread and otherwise queues it on the process-wide runner, which the engine drains once per frame; Get
// computes a value on the main thread and waits for it.

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "runtime/threading/job_queue_helper.h"

namespace Net::Engine {

class EngineThreadContext {
public:
    // The engine start-up hook that runs after the libraries load: records the calling thread as the main thread
    // and appends the runner's Execute to the engine's frame loop (once).
    static void Initialize();

    static void Call(std::function<void()> action) {
        if (IsMainThread()) {
            if (action) action();
        } else {
            Runner().Call(std::move(action));
        }
    }
    template <class F, class T>
    requires std::invocable < F&, const std::decay_t<T>
    & > static void Call(F&& action, T&& arg) {
        if (IsMainThread()) {
            const std::decay_t<T> copy(std::forward<T>(arg));
            action(copy);
        } else {
            Runner().Call(std::forward<F>(action), std::forward<T>(arg));
        }
    }
    template <class F, class T, class T1>
    requires std::invocable < F&, const std::decay_t<T>
    &, const std::decay_t<T1>& > static void Call(F&& action, T&& arg1, T1&& arg2) {
        if (IsMainThread()) {
            const std::decay_t<T> a(std::forward<T>(arg1));
            const std::decay_t<T1> b(std::forward<T1>(arg2));
            action(a, b);
        } else {
            Runner().Call(std::forward<F>(action), std::forward<T>(arg1), std::forward<T1>(arg2));
        }
    }

    // ptr() on the main thread. From another thread this blocks until the main thread has run it (at the
    // engine's next pass over the runner), so never call it from a thread the main thread waits for. If ptr
    // throws, the exception continues on the main thread out of the runner and the caller gets R{}.
    template <class F>
    requires std::invocable<F&> &&
        (!std::is_void_v<std::invoke_result_t<F&>>)static std::invoke_result_t<F&> Get(F&& ptr) {
        using R = std::invoke_result_t<F&>;
        if (IsMainThread()) return ptr();
        struct Completion {
            R result{};
            std::atomic<bool> complete{false};
            void Done() {
                complete.store(true, std::memory_order_release);
                complete.notify_all();
            }
        };
        auto record = std::make_shared<Completion>();
        Runner().Call(
            [fn = std::forward<F>(ptr)](const std::shared_ptr<Completion>& r) mutable {
                try {
                    r->result = fn();
                } catch (...) {
                    r->Done();
                    throw;
                }
                r->Done();
            },
            record);
        while (!record->complete.load(std::memory_order_acquire))
            record->complete.wait(false);
        return std::move(record->result);
    }

    static std::thread::id MainThreadId();
    static bool IsMainThread() { return std::this_thread::get_id() == MainThreadId(); }
    // The process-wide runner: made on first use, so that jobs queued before Initialize run at the first frame.
    static Net::Helper::JobQueueHelper& Runner();
};

}  // namespace Net::Engine
