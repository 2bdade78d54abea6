#pragma once
// SharedSnapshot<T>: a shared_ptr that writers replace while readers on other threads take it. A reader gets
// the whole current value (a copy of the handle, so the value lives as long as the reader holds it); a writer
// publishes a new value in one step. The values are meant to be immutable once published: copy, change the copy,
// publish it (Update).
//
// A short mutex guards the handle alone, held only to copy or swap it; a replaced value is released outside it.
// This is not std::atomic<std::shared_ptr>: libstdc++ 12 releases that one's internal lock with relaxed order at
// the end of load(), so a load racing a store is a data race (ThreadSanitizer reports it), not only in theory.

#include <memory>
#include <mutex>
#include <utility>

namespace Net::System {

template <class T>
class SharedSnapshot {
public:
    explicit SharedSnapshot(std::shared_ptr<T> value = {}) : value_(std::move(value)) {}
    SharedSnapshot(const SharedSnapshot&) = delete;
    SharedSnapshot& operator=(const SharedSnapshot&) = delete;

    std::shared_ptr<T> Load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void Store(std::shared_ptr<T> value) {
        std::lock_guard write(writer_);
        Publish(std::move(value));
    }
    // Publishes make(current) in place of the current value, with no other writer in between; make may return
    // nullptr to leave the value as it is. Returns whether it published. Readers never wait for make.
    template <class Make>
    bool Update(Make&& make) {
        std::lock_guard write(writer_);
        std::shared_ptr<T> next = make(Load());
        if (!next) return false;
        Publish(std::move(next));
        return true;
    }

private:
    void Publish(std::shared_ptr<T> value) {
        {
            std::lock_guard lock(mutex_);
            value_.swap(value);
        }
        // `value` now holds the replaced one, released here, outside the lock.
    }

    mutable std::mutex mutex_;  // the handle
    std::mutex writer_;         // one writer at a time
    std::shared_ptr<T> value_;
};

}  // namespace Net::System
