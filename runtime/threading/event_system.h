#pragma once
// EventSystem: millisecond forms over the shared timer list ThreadManager::Event(), all synchronous. The
// milliseconds are turned into seconds (× 0.001 in single precision) and handed to the seconds overloads.

#include <cstdint>
#include <utility>

#include "runtime/threading/thread_manager.h"

namespace Net::Event {

class EventSystem {
public:
    // action once, millisecondsTimeout from now.
    template <class F>
    requires TimerVoidCallback<F>
    static int32_t AddEvent(int32_t millisecondsTimeout, F&& action) {
        return Net::System::ThreadManager::Event().AddEvent(static_cast<float>(millisecondsTimeout) * 0.001f,
                                                            std::forward<F>(action));
    }
    // action(obj) once, millisecondsTimeout from now.
    template <class F, class T>
    requires TimerVoidCallback < F, std::decay_t<T>
    & > static int32_t AddEvent(int32_t millisecondsTimeout, F&& action, T&& obj) {
        return Net::System::ThreadManager::Event().AddEvent(static_cast<float>(millisecondsTimeout) * 0.001f,
                                                            std::forward<F>(action), std::forward<T>(obj));
    }
    // action(obj) every time ms while it returns true.
    template <class F, class T>
    requires TimerBoolCallback < F, std::decay_t<T>
    & > static int32_t AddEvent(int32_t time, F&& action, T&& obj) {
        return Net::System::ThreadManager::Event().AddEvent(static_cast<float>(time) * 0.001f, std::forward<F>(action),
                                                            std::forward<T>(obj));
    }
    static void RemoveEvent(int32_t actionId) { Net::System::ThreadManager::Event().RemoveEvent(actionId); }
};

}  // namespace Net::Event
