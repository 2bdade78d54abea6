#pragma once
// Callbacks with identity and copy-on-write handler lists of them: the framework's events.
//
// A Callback is a std::function plus an identity, so that a handler added to a list can be removed again:
//   - a plain function (or a lambda without captures) is identified by its address;
//   - an object with a member function by the pair;
//   - any other callable gets a fresh identity when it is wrapped, shared by every copy of that Callback, so keep
//     the Callback (Add returns it) to remove it later.
// A HandlerList is copy-on-write: Add and Remove publish a new list, and a caller that raises the event takes one
// snapshot and calls its handlers in the order they were added, with no lock held while they run. Adding a
// handler twice makes it run twice; Remove drops the last equal entry; removing an absent handler does nothing.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/shared_snapshot.h"

namespace Net::Event {

struct CallbackKey {
    enum Kind : uint8_t { None = 0, Function = 1, Member = 2, Token = 3, Custom = 4 };
    Kind kind = None;
    const void* object = nullptr;
    std::array<unsigned char, 16> code{};

    bool operator==(const CallbackKey&) const = default;

    static CallbackKey NewToken() {
        static std::atomic<uint64_t> next{0};
        CallbackKey key;
        key.kind = Token;
        uint64_t value = next.fetch_add(1, std::memory_order_relaxed) + 1;
        std::memcpy(key.code.data(), &value, sizeof value);
        return key;
    }
    // An identity chosen by the caller: one object and one tag number.
    static CallbackKey For(const void* object, uint64_t tag = 0) {
        CallbackKey key;
        key.kind = Custom;
        key.object = object;
        std::memcpy(key.code.data(), &tag, sizeof tag);
        return key;
    }
};

template <class... Args>
class Callback {
public:
    using Function = std::function<void(Args...)>;
    using Pointer = void (*)(Args...);

    Callback() = default;
    Callback(std::nullptr_t) {}
    Callback(Pointer function) {
        if (!function) return;
        fn_ = function;
        key_.kind = CallbackKey::Function;
        std::memcpy(key_.code.data(), &function, sizeof function);
    }
    template <class T, class Base>
    requires std::is_base_of_v<Base, T> Callback(T* object, void (Base::*member)(Args...)) {
        static_assert(sizeof member <= sizeof(CallbackKey::code));
        if (!object || !member) return;
        fn_ = [object, member](Args... args) { (object->*member)(std::forward<Args>(args)...); };
        key_.kind = CallbackKey::Member;
        key_.object = static_cast<const void*>(object);
        std::memcpy(key_.code.data(), &member, sizeof member);
    }
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Callback> && !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
             std::is_invocable_v<std::decay_t<F>&, Args...>) Callback(F&& f) {
        if constexpr (std::is_convertible_v<F, Pointer>) {
            *this = Callback(static_cast<Pointer>(f));
        } else {
            fn_ = Function(std::forward<F>(f));
            if (fn_) key_ = CallbackKey::NewToken();
        }
    }
    // A callable with an identity given by the caller (see CallbackKey::For).
    Callback(Function function, CallbackKey key) : fn_(std::move(function)), key_(key) {
        if (!fn_) key_ = {};
    }

    explicit operator bool() const { return static_cast<bool>(fn_); }
    void operator()(Args... args) const { fn_(std::forward<Args>(args)...); }
    const CallbackKey& Key() const { return key_; }
    bool operator==(const Callback& other) const { return key_.kind != CallbackKey::None && key_ == other.key_; }

private:
    Function fn_;
    CallbackKey key_;
};

template <class... Args>
class HandlerList {
public:
    using Handler = Callback<Args...>;
    using List = std::vector<Handler>;

    HandlerList() : list_(std::make_shared<const List>()) {}
    HandlerList(const HandlerList&) = delete;
    HandlerList& operator=(const HandlerList&) = delete;

    // Appends the handler (an empty one is ignored) and returns it, the key for Remove.
    Handler Add(Handler handler) {
        if (!handler) return handler;
        list_.Update([&handler](const std::shared_ptr<const List>& current) {
            auto next = std::make_shared<List>(*current);
            next->push_back(handler);
            return std::shared_ptr<const List>(std::move(next));
        });
        return handler;
    }
    // Removes the last entry equal to handler; false when there was none.
    bool Remove(const Handler& handler) {
        if (!handler) return false;
        return list_.Update([&handler](const std::shared_ptr<const List>& current) -> std::shared_ptr<const List> {
            auto found = std::find(current->rbegin(), current->rend(), handler);
            if (found == current->rend()) return nullptr;
            auto next = std::make_shared<List>(*current);
            next->erase(next->begin() + (std::distance(found, current->rend()) - 1));
            return next;
        });
    }
    HandlerList& operator+=(Handler handler) {
        Add(std::move(handler));
        return *this;
    }
    HandlerList& operator-=(const Handler& handler) {
        Remove(handler);
        return *this;
    }

    std::shared_ptr<const List> Snapshot() const { return list_.Load(); }
    bool Empty() const { return Snapshot()->empty(); }
    size_t Count() const { return Snapshot()->size(); }
    void Clear() { list_.Store(std::make_shared<const List>()); }

    // Calls every handler of one snapshot in order; an exception stops the call and reaches the caller.
    void Invoke(Args... args) const {
        std::shared_ptr<const List> snapshot = Snapshot();
        for (const Handler& handler : *snapshot)
            handler(args...);
    }

private:
    System::SharedSnapshot<const List> list_;
};

}  // namespace Net::Event
