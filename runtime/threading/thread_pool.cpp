/*
 * Runs queued items on workers that share one queue, an idle count and a stop flag, all guarded by
 * mutex_. QueueUserWorkItem appends an item, may start a worker and wakes one; Worker takes items
 * from the front and runs them with the mutex released, so an item may itself queue more. The
 * destructor raises the flag and joins; workers leave only once the queue is empty.
 */
#include "runtime/threading/thread_pool.h"

#include <pthread.h>
#include <exception>
#include <string>
#include <utility>

#include "runtime/logging/n_debug.h"

namespace Net::System {
namespace {

// A sink that throws while reporting must not end the worker.
void LogFailure(const char* what) noexcept {
    try {
        Net::Event::NDebug::LogError(std::string("线程池异常:") + what);
    } catch (...) {
    }
}

}  // namespace

ThreadPool::ThreadPool(size_t minThreads, size_t maxThreads) : maxThreads_(maxThreads < 1 ? 1 : maxThreads) {
    if (minThreads < 1) minThreads = 1;
    if (minThreads > maxThreads_) minThreads = maxThreads_;
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < minThreads; ++i)
        StartWorker();
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    std::vector<std::jthread> workers;
    {
        std::lock_guard lock(mutex_);
        // Taken out so that the join happens without the mutex, which a finishing worker needs to
        // leave its wait.
        workers.swap(workers_);
    }
    workers.clear();  // joins
}

size_t ThreadPool::DefaultMinThreads() {
    size_t n = std::thread::hardware_concurrency();
    return n < 2 ? 2 : n;
}

ThreadPool& ThreadPool::Shared() {
    static ThreadPool& pool = *new ThreadPool();
    return pool;
}

// Called with mutex_ held.
void ThreadPool::StartWorker() {
    workers_.emplace_back([this] { Worker(); });
    pthread_setname_np(workers_.back().native_handle(), "ThreadPool");
}

void ThreadPool::QueueUserWorkItem(WorkItem item) {
    if (!item) return;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(item));
        // idle_ still counts woken workers that have not yet taken their item, so it is compared
        // with the queue length: with 2 idle, a third waiting item starts a worker.
        if (idle_ < queue_.size() && workers_.size() < maxThreads_ && !stopping_) StartWorker();
    }
    wake_.notify_one();
}

size_t ThreadPool::ThreadCount() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

size_t ThreadPool::PendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void ThreadPool::Worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping, and nothing left to run
        WorkItem item = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            item();
        } catch (const std::exception& e) {
            LogFailure(e.what());
        } catch (...) {
            LogFailure("unknown exception");
        }
        // Destroys the item's captures before relocking, as their destructors may queue work
        // themselves.
        item = nullptr;
        lock.lock();
    }
}

}  // namespace Net::System
