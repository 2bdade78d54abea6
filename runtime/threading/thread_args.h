#pragma once
// Main-thread jobs: a callback together with its arguments, captured by value when the job is made. The queues
// of JobQueueHelper hold them; Invoke runs the callback (nothing when it is absent).

#include <any>
#include <functional>
#include <utility>

namespace Net::Share {

class IThreadArgs {
public:
    virtual ~IThreadArgs() = default;
    virtual void Invoke() = 0;
};

struct ThreadSpan : IThreadArgs {
    std::function<void()> action;

    ThreadSpan() = default;
    explicit ThreadSpan(std::function<void()> action) : action(std::move(action)) {}
    void Invoke() override {
        if (action) action();
    }
};

// A callback taking one value of any type.
struct ThreadArgs : IThreadArgs {
    std::function<void(const std::any&)> action;
    std::any arg;

    ThreadArgs() = default;
    ThreadArgs(std::function<void(const std::any&)> action, std::any arg)
        : action(std::move(action)), arg(std::move(arg)) {}
    void Invoke() override {
        if (action) action(arg);
    }
};

// ThreadArgsGeneric<T> carries callback(arg); ThreadArgsGeneric<T, T1> carries callback(arg1, arg2). Records of
// the message model travel whole, as values.
template <class T, class T1 = void>
struct ThreadArgsGeneric : IThreadArgs {
    std::function<void(const T&, const T1&)> callback;
    T arg1{};
    T1 arg2{};

    ThreadArgsGeneric() = default;
    ThreadArgsGeneric(std::function<void(const T&, const T1&)> callback, T arg1, T1 arg2)
        : callback(std::move(callback)), arg1(std::move(arg1)), arg2(std::move(arg2)) {}
    void Invoke() override {
        if (callback) callback(arg1, arg2);
    }
};

template <class T>
struct ThreadArgsGeneric<T, void> : IThreadArgs {
    std::function<void(const T&)> callback;
    T arg{};

    ThreadArgsGeneric() = default;
    ThreadArgsGeneric(std::function<void(const T&)> callback, T arg)
        : callback(std::move(callback)), arg(std::move(arg)) {}
    void Invoke() override {
        if (callback) callback(arg);
    }
};

}  // namespace Net::Share
