/*
 * Fans each logged message out to standard error and to the listeners, and holds messages of other
 * threads until a frame collects them. The listener list is never changed in place: adding or
 * removing builds a new vector and swaps the shared pointer under the mutex. Write and
 * DeliverQueued copy that pointer and call listeners with no lock held, so a listener may itself
 * log, add or remove listeners. The queue has its own mutex, and no function holds two of these
 * mutexes at once.
 */
#include "engine/log_console.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/main_thread.h"

namespace Engine {
namespace {

struct Entry {
    int id;
    LogConsole::Listener listener;
    bool mainThread = false;
};

struct Queued {
    LogType type;
    std::string text;
};
using EntryList = std::vector<Entry>;

// Immortal: other threads may log while the process exits.
struct State {
    std::mutex mutex;
    std::shared_ptr<const EntryList> listeners = std::make_shared<const EntryList>();
    // Shared by both kinds of listener, so one RemoveListener serves both. Reset leaves it
    // running, so an id from before a shutdown does not match a listener added later.
    int nextId = 0;
    std::atomic<bool> echo{true};
    std::mutex echoMutex;
    std::mutex queueMutex;
    std::deque<Queued> queue;  // for the main-thread listeners, under queueMutex
    uint64_t dropped = 0;
};

// Swallows whatever the listener throws, so the remaining listeners still get the message. An
// empty std::function ends here too, as std::bad_function_call.
void Call(const Entry& entry, LogType type, const std::string& text) {
    try {
        entry.listener(type, text);
    } catch (...) {
    }
}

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
        // The precision argument bounds the read, because a string_view need not end in a null
        // character.
        std::fprintf(stderr, "%s%.*s\n", prefix, static_cast<int>(message.size()), message.data());
    }
    std::shared_ptr<const EntryList> snapshot;
    {
        std::lock_guard lock(state.mutex);
        snapshot = state.listeners;
    }
    if (snapshot->empty()) return;
    std::string text(message);
    bool anyMainThread = false;
    for (const Entry& entry : *snapshot) {
        if (entry.mainThread) {
            anyMainThread = true;
            continue;
        }
        Call(entry, type, text);
    }
    if (!anyMainThread) return;
    if (MainThread::IsMainThread()) {
        // Messages of other threads that wait for the frame stay behind this one; delivering them first here would
        // run a frame's work outside the frame.
        for (const Entry& entry : *snapshot)
            if (entry.mainThread) Call(entry, type, text);
        return;
    }
    std::lock_guard lock(state.queueMutex);
    // A full queue refuses the newest message and keeps the older ones: 10003 messages between two
    // deliveries leave 10000 queued and dropped at 3.
    if (state.queue.size() >= static_cast<size_t>(kMaxQueuedMessages)) {
        ++state.dropped;
        return;
    }
    state.queue.push_back(Queued{type, std::move(text)});
}

int LogConsole::AddMainThreadListener(Listener listener) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    auto next = std::make_shared<EntryList>(*state.listeners);
    int id = ++state.nextId;
    next->push_back(Entry{id, std::move(listener), true});
    state.listeners = std::move(next);
    return id;
}

void LogConsole::DeliverQueued() {
    State& state = GetState();
    std::deque<Queued> queue;
    uint64_t dropped;
    {
        std::lock_guard lock(state.queueMutex);
        // Swapping keeps the lock short. What other threads log while the listeners run lands in
        // the emptied queue and waits for the next delivery.
        queue.swap(state.queue);
        dropped = state.dropped;
        state.dropped = 0;
    }
    if (queue.empty() && dropped == 0) return;
    // Taken at delivery, not when the messages were logged: a main-thread listener removed in
    // between misses them, and one added in between receives them.
    std::shared_ptr<const EntryList> snapshot;
    {
        std::lock_guard lock(state.mutex);
        snapshot = state.listeners;
    }
    if (dropped > 0) {
        std::string warning = "log: " + std::to_string(dropped) +
                              " messages of other threads were dropped (more than " +
                              std::to_string(kMaxQueuedMessages) + " waited for a frame)";
        for (const Entry& entry : *snapshot)
            if (entry.mainThread) Call(entry, LogType::Warning, warning);
    }
    for (const Queued& message : queue)
        for (const Entry& entry : *snapshot)
            if (entry.mainThread) Call(entry, message.type, message.text);
}

void LogConsole::Reset() {
    State& state = GetState();
    {
        std::lock_guard lock(state.mutex);
        state.listeners = std::make_shared<const EntryList>();
    }
    {
        std::lock_guard lock(state.queueMutex);
        state.queue.clear();
        state.dropped = 0;
    }
}

int LogConsole::AddListener(Listener listener) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    auto next = std::make_shared<EntryList>(*state.listeners);
    int id = ++state.nextId;
    next->push_back(Entry{id, std::move(listener), false});
    state.listeners = std::move(next);
    return id;
}

void LogConsole::RemoveListener(int id) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    auto next = std::make_shared<EntryList>();
    for (const Entry& entry : *state.listeners) {
        // An unknown id matches nothing and leaves an equal list.
        if (entry.id != id) next->push_back(entry);
    }
    state.listeners = std::move(next);
}

void LogConsole::SetEcho(bool echo) {
    // Relaxed order is enough, since the flag guards no other data.
    GetState().echo.store(echo, std::memory_order_relaxed);
}

bool LogConsole::Echo() {
    return GetState().echo.load(std::memory_order_relaxed);
}

}  // namespace Engine
