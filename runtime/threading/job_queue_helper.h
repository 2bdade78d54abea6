#pragma once
// JobQueueHelper: a queue of main-thread jobs that any thread fills (lock-free) and one thread drains with
// Execute. One Execute runs only the jobs that were queued when it began, in the order they were queued; jobs
// queued meanwhile, also by the jobs themselves, wait for the next Execute. Execute catches nothing: a job that
// throws ends that Execute, its exception reaches the caller, and the jobs behind it stay queued.

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "containers/queue_safe.h"
#include "runtime/threading/thread_args.h"

namespace Net::Helper {

class JobQueueHelper {
public:
    JobQueueHelper() = default;
    JobQueueHelper(const JobQueueHelper&) = delete;
    JobQueueHelper& operator=(const JobQueueHelper&) = delete;

    void Call(std::function<void()> action) {
        WorkerQueue.Enqueue(std::make_shared<Net::Share::ThreadSpan>(std::move(action)));
    }
    // action(arg), with arg copied now.
    template <class F, class T>
    requires std::invocable < F&, const std::decay_t<T>
    & > void Call(F&& action, T&& arg) {
        using V = std::decay_t<T>;
        WorkerQueue.Enqueue(std::make_shared<Net::Share::ThreadArgsGeneric<V>>(
            std::function<void(const V&)>(std::forward<F>(action)), V(std::forward<T>(arg))));
    }
    // action(arg1, arg2), with both copied now.
    template <class F, class T, class T1>
    requires std::invocable < F&, const std::decay_t<T>
    &, const std::decay_t<T1>& > void Call(F&& action, T&& arg1, T1&& arg2) {
        using V = std::decay_t<T>;
        using V1 = std::decay_t<T1>;
        WorkerQueue.Enqueue(std::make_shared<Net::Share::ThreadArgsGeneric<V, V1>>(
            std::function<void(const V&, const V1&)>(std::forward<F>(action)), V(std::forward<T>(arg1)),
            V1(std::forward<T1>(arg2))));
    }
    // Queues a job made by the caller; a null job is ignored.
    void Call(std::shared_ptr<Net::Share::IThreadArgs> job) {
        if (job) WorkerQueue.Enqueue(std::move(job));
    }

    // Runs the jobs queued when the call began, on the calling thread.
    void Execute();

    Net::System::QueueSafe<std::shared_ptr<Net::Share::IThreadArgs>> WorkerQueue;
};

}  // namespace Net::Helper
