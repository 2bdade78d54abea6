#pragma once
// The framework's thread pool: background threads that run queued work items in the order they were queued.
// Asynchronous timer events, SafeCallAsync methods, connect tasks and parallel scene updates run here.
//
// The pool keeps minThreads workers and adds one, up to maxThreads, whenever an item is queued while every worker
// is busy, so that a few blocking items do not stall the rest. An exception that leaves an item is caught and
// logged with NDebug::LogError ("线程池异常:" and its text); the worker goes on with the next item.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Net::System {

class ThreadPool {
public:
    using WorkItem = std::function<void()>;

    explicit ThreadPool(size_t minThreads = DefaultMinThreads(), size_t maxThreads = 64);
    // Lets the workers finish the items queued so far, then joins them.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues an item; an empty item is ignored. Callable from any thread, also from an item.
    void QueueUserWorkItem(WorkItem item);

    // Workers running now, and items waiting for a worker.
    size_t ThreadCount() const;
    size_t PendingCount() const;

    // The process-wide pool: made on first use, never destroyed.
    static ThreadPool& Shared();
    // The number of processors, at least 2.
    static size_t DefaultMinThreads();

private:
    void Worker();
    void StartWorker();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<WorkItem> queue_;
    std::vector<std::jthread> workers_;
    size_t idle_ = 0;
    size_t maxThreads_;
    bool stopping_ = false;
};

}  // namespace Net::System
