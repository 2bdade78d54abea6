#pragma once
// Collects the messages that NDebug hands to its structured sinks while the capture lives.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/logging/n_debug.h"

namespace Net::Testing {

class LogCapture {
public:
    LogCapture() {
        handler_ = Event::NDebug::Output().Add([this](Event::DateTime, Event::LogType type, const std::string& text) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(type, text);
        });
    }
    ~LogCapture() { Event::NDebug::Output().Remove(handler_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The texts logged at `type`, in order.
    std::vector<std::string> Texts(Event::LogType type) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [t, text] : lines_)
            if (t == type) out.push_back(text);
        return out;
    }
    std::vector<std::string> Errors() const { return Texts(Event::LogType::Error); }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<Event::LogType, std::string>> lines_;
    Event::Callback<Event::DateTime, Event::LogType, const std::string&> handler_;
};

}  // namespace Net::Testing
