#pragma once
// Collects the messages that NDebug hands to its structured sinks while the capture lives. A thread may be inside
// the handler while the capture goes away (NDebug calls its sinks outside its own lock): the handler shares the
// collected lines, so such a late message lands in storage that is still there.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/logging/n_debug.h"

namespace Net::Testing {

class LogCapture {
public:
    LogCapture() {
        handler_ = Event::NDebug::Output().Add(
            [state = state_](Event::DateTime, Event::LogType type, const std::string& text) {
                std::lock_guard lock(state->mutex);
                state->lines.emplace_back(type, text);
            });
    }
    ~LogCapture() { Event::NDebug::Output().Remove(handler_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The texts logged at `type`, in order.
    std::vector<std::string> Texts(Event::LogType type) const {
        std::lock_guard lock(state_->mutex);
        std::vector<std::string> out;
        for (const auto& [t, text] : state_->lines)
            if (t == type) out.push_back(text);
        return out;
    }
    std::vector<std::string> Errors() const { return Texts(Event::LogType::Error); }
    void Clear() {
        std::lock_guard lock(state_->mutex);
        state_->lines.clear();
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::pair<Event::LogType, std::string>> lines;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    Event::Callback<Event::DateTime, Event::LogType, const std::string&> handler_;
};

}  // namespace Net::Testing
