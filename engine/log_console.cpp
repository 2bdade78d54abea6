#include "engine/log_console.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Engine {
namespace {

struct Entry {
    int id;
    LogConsole::Listener listener;
};
using EntryList = std::vector<Entry>;

// Immortal: other threads may log while the process exits.
struct State {
    std::mutex mutex;
    std::shared_ptr<const EntryList> listeners = std::make_shared<const EntryList>();
    int nextId = 0;
    std::atomic<bool> echo{true};
    std::mutex echoMutex;
};

State& GetState() {
    static State& state = *new State;
    return state;
}

}  // namespace

void LogConsole::Write(LogType type, std::string_view message) {
    State& state = GetState();
    if (state.echo.load(std::memory_order_relaxed)) {
        const char* prefix = type == LogType::Warning ? "Warning: " : type == LogType::Error ? "Error: " : "";
        std::lock_guard lock(state.echoMutex);
        std::fprintf(stderr, "%s%.*s\n", prefix, static_cast<int>(message.size()), message.data());
    }
    std::shared_ptr<const EntryList> snapshot;
    {
        std::lock_guard lock(state.mutex);
        snapshot = state.listeners;
    }
    if (snapshot->empty()) return;
    std::string text(message);
    for (const Entry& entry : *snapshot) {
        try {
            entry.listener(type, text);
        } catch (...) {
        }
    }
}

int LogConsole::AddListener(Listener listener) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    auto next = std::make_shared<EntryList>(*state.listeners);
    int id = ++state.nextId;
    next->push_back(Entry{id, std::move(listener)});
    state.listeners = std::move(next);
    return id;
}

void LogConsole::RemoveListener(int id) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    auto next = std::make_shared<EntryList>();
    for (const Entry& entry : *state.listeners) {
        if (entry.id != id) next->push_back(entry);
    }
    state.listeners = std::move(next);
}

void LogConsole::SetEcho(bool echo) {
    GetState().echo.store(echo, std::memory_order_relaxed);
}

bool LogConsole::Echo() {
    return GetState().echo.load(std::memory_order_relaxed);
}

}  // namespace Engine
