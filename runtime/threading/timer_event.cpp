/*
 * Moves a virtual clock forward and runs the callbacks whose due time it has reached. The adding
 * methods build an event with its holder and append it under lock_; UpdateEvent walks the list and
 * copies out one event at a time, so that callbacks run without the lock. A due holder either runs
 * its callback at once or claims the event and hands WorkExecute to the executor, with IsCompleted
 * guarding the hand-over. RemoveEvent only sets a mark, and the next walk takes the event out.
 */
#include "runtime/threading/timer_event.h"

#include <exception>
#include <limits>
#include <string>
#include <thread>

#include "engine/clock.h"
#include "runtime/logging/n_debug.h"
#include "runtime/threading/thread_pool.h"

namespace Net::Event {
namespace {

// Truncates toward zero, saturating at the ends of the range (a negative or NaN value gives 0).
uint64_t FloatToU64(float value) {
    if (!(value > 0.0f)) return 0;
    // The constant is 2^64; converting a float that large to uint64_t would be undefined.
    if (value >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

// Reporting must never throw out of a catch block: the walk and the pool would lose their thread.
void LogQuietly(const std::string& text) noexcept {
    try {
        NDebug::LogError(text);
    } catch (...) {
    }
}

}  // namespace

// --- holders

bool TimerEvent::EventAction::ClaimRun() {
    if (!IsCompleted.load(std::memory_order_acquire)) return false;
    // Read after the completion: the walk checked the mark before this call, and a run may have ended the event since.
    if (Event->isRemove.load(std::memory_order_acquire)) return false;
    IsCompleted.store(false, std::memory_order_release);
    return true;
}

void TimerEvent::EventAction::QueueWork() {
    std::shared_ptr<TimerEvent::Event> self = Event->self_.lock();
    TimerEvent* owner = Event->owner_;
    if (!self || !owner) {
        IsCompleted.store(true, std::memory_order_release);
        return;
    }
    try {
        // The captured pointer keeps the event and its holder alive if Clear empties the list
        // before the pool gets to the run.
        owner->executor_([self] { self->action->WorkExecute(); });
    } catch (...) {
        // The pool could not take the run: leave the holder idle so that a later update tries again.
        IsCompleted.store(true, std::memory_order_release);
        throw;
    }
}

void TimerEvent::EventAction::CountRun() {
    TimerEvent::Event& e = *Event;
    uint64_t period = e.timeMax.load(std::memory_order_acquire);
    if (e.invokeNum.load(std::memory_order_acquire) == -1) {
        e.time.fetch_add(period, std::memory_order_acq_rel);
        return;
    }
    // fetch_sub returns the old count, so this tests the new one: 3 goes to 2, 1, then 0 on the
    // third run, which ends the event. A starting 0 goes to -1 and ends after one run too.
    if (e.invokeNum.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) {
        e.isRemove.store(true, std::memory_order_release);
    } else {
        e.time.fetch_add(period, std::memory_order_acq_rel);
    }
}

void TimerEvent::EventAction::Decide(bool again, uint32_t rearmBefore) {
    TimerEvent::Event& e = *Event;
    if (!again) {
        e.isRemove.store(true, std::memory_order_release);
        return;
    }
    // A callback that re-armed its own event (ResetTimeInterval) has set its next due time already.
    if (e.rearm_.load(std::memory_order_acquire) != rearmBefore) return;
    // Counted from the old due time: with due 100, period 50 and the clock at 230, three
    // successive updates run the event and leave 150, 200 and 250.
    e.time.fetch_add(e.timeMax.load(std::memory_order_acquire), std::memory_order_acq_rel);
}

uint32_t TimerEvent::EventAction::RearmCount() const {
    return Event->rearm_.load(std::memory_order_acquire);
}

void TimerEvent::EventAction::LogPoolFailure(const char* what) noexcept {
    LogQuietly(what);
}

void TimerEvent::EventAction1::Invoke() {
    if (IsAsync) {
        if (!ClaimRun()) return;
        QueueWork();
    } else {
        action();
    }
    // An asynchronous run is counted at hand-over, not at its end. A throw above skips this line,
    // so the run is not used up and the event stays due.
    CountRun();
}

void TimerEvent::EventAction1::WorkExecute() {
    try {
        action();
    } catch (const std::exception& e) {
        LogPoolFailure(e.what());
    } catch (...) {
        LogPoolFailure("unknown exception");
    }
    // Comes last, after the callback has returned or thrown; until then ClaimRun refuses another
    // run.
    IsCompleted.store(true, std::memory_order_release);
}

void TimerEvent::EventAction3::Invoke() {
    if (IsAsync) {
        if (!ClaimRun()) return;
        QueueWork();
        return;
    }
    // Taken before the callback, so that Decide can tell whether ResetTimeInterval was called
    // during it.
    uint32_t rearm = RearmCount();
    Decide(action(), rearm);
}

void TimerEvent::EventAction3::WorkExecute() {
    try {
        uint32_t rearm = RearmCount();
        // A throw skips Decide, so neither the due time nor the removal mark changes and a later
        // walk queues the event again.
        Decide(action(), rearm);
    } catch (const std::exception& e) {
        LogPoolFailure(e.what());
    } catch (...) {
        LogPoolFailure("unknown exception");
    }
    IsCompleted.store(true, std::memory_order_release);
}

// --- the list

TimerEvent::TimerEvent()
    : TimerEvent(
          [](std::function<void()> work) { Net::System::ThreadPool::Shared().QueueUserWorkItem(std::move(work)); }) {}

TimerEvent::TimerEvent(Executor executor) : executor_(std::move(executor)) {
    startTick_ = Engine::Clock::TickCount();
    nextTick_ = startTick_ + 1000u;
}

int32_t TimerEvent::AddSeconds(std::string name, float time, bool periodic, int32_t invokeNum, std::any obj,
                               std::unique_ptr<EventAction> holder, bool isAsync) {
    float ms = time * 1000.0f;
    if (!(ms > 0.0f)) ms = 0.0f;
    uint64_t period = periodic ? FloatToU64(ms) : 0;
    // Above 16,777,216 ms, about 4.7 hours, a float no longer holds every millisecond, so the sum
    // rounds to steps of 2 ms or more.
    float clock = static_cast<float>(time_.load(std::memory_order_acquire));
    float sum = clock + ms;
    uint64_t due = FloatToU64(sum);
    return Append(std::move(name), due, period, invokeNum, std::move(obj), std::move(holder), isAsync);
}

int32_t TimerEvent::AddMillis(std::string name, int32_t time, std::unique_ptr<EventAction> holder, bool isAsync) {
    uint64_t delay = time > 0 ? static_cast<uint64_t>(time) : 0;
    uint64_t due = time_.load(std::memory_order_acquire) + delay;
    return Append(std::move(name), due, delay, 0, {}, std::move(holder), isAsync);
}

int32_t TimerEvent::Append(std::string name, uint64_t due, uint64_t period, int32_t invokeNum, std::any obj,
                           std::unique_ptr<EventAction> holder, bool isAsync) {
    int32_t id = eId_.fetch_add(1, std::memory_order_acq_rel) + 1;
    auto e = std::make_shared<Event>();
    e->name = std::move(name);
    // Relaxed stores suffice while no other thread can see the event; the push under lock_
    // publishes them.
    e->time.store(due, std::memory_order_relaxed);
    e->obj = std::move(obj);
    e->invokeNum.store(invokeNum, std::memory_order_relaxed);
    e->timeMax.store(period, std::memory_order_relaxed);
    e->eventId = id;
    e->owner_ = this;
    // Weak, since a strong pointer to itself would keep the event from ever being freed.
    e->self_ = e;
    holder->Event = e.get();
    holder->IsAsync = isAsync;
    e->action = std::move(holder);
    std::lock_guard lock(lock_);
    events_.push_back(std::move(e));
    return id;
}

void TimerEvent::UpdateEventFixed(uint32_t interval, bool sleep) {
    UpdateEventFixed(Engine::Clock::TickCount(), interval, sleep);
}

void TimerEvent::UpdateEventFixed(uint32_t tick, uint32_t interval, bool sleep) {
    // Interval 17 gives 58 steps; interval 0 or one above 1000 gives 0, which leaves just idle
    // passes.
    uint32_t rate = interval == 0 ? 0 : 1000u / interval;
    // Read as signed, the difference survives the wrap: tick 5 against nextTick_ 4294967280 gives
    // 21.
    if (static_cast<int32_t>(tick - nextTick_) >= 0) {
        // After 50 of 58 steps at interval 17, the missing 8 times 17 = 136 ms go into a single
        // walk.
        if (frame_ < rate) UpdateEvent((rate - frame_) * interval);
        frame_ = 0;
        startTick_ = tick;
        // Wrapping: the test above is wrap-safe, so seconds keep their length across the tick count's wrap.
        nextTick_ = tick + 1000u;
    } else if (frame_ < rate && tick - startTick_ >= frame_ * interval) {
        // Steps fall due at multiples of interval from the start of the second: with 17, the one
        // at frame_ 3 waits for 51 ms.
        UpdateEvent(interval);
        frame_++;
    } else {
        UpdateEvent(0);
        if (sleep) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // nextTick_ is normally at most 1000 ahead; a gap of 2000 or more means the tick count
        // went back, so the next call starts a new second.
        if (nextTick_ - tick >= 2000u) nextTick_ = tick;
    }
}

void TimerEvent::UpdateEvent(uint32_t interval) {
    uint64_t now = time_.load(std::memory_order_relaxed) + interval;
    time_.store(now, std::memory_order_release);
    size_t n;
    {
        std::lock_guard lock(lock_);
        n = events_.size();
    }
    // n keeps events added by callbacks for the next walk, unless a removal below reads the size
    // afresh.
    for (size_t index = 0; index < n;) {
        std::shared_ptr<Event> e;
        {
            std::lock_guard lock(lock_);
            if (index >= events_.size()) break;  // cleared meanwhile
            e = events_[index];
        }
        if (!e) {
            ++index;
            continue;
        }
        if (e->isRemove.load(std::memory_order_acquire)) {
            std::lock_guard lock(lock_);
            // The lock was released after the copy, so the slot is checked again. The last event
            // then fills the gap and index stays, so the moved one is visited next: removing the
            // first of A, B, C leaves C, B.
            if (index < events_.size() && events_[index] == e) {
                events_[index] = std::move(events_.back());
                events_.pop_back();
            }
            n = events_.size();
            continue;
        }
        if (now >= e->time.load(std::memory_order_acquire)) {
            try {
                e->action->Invoke();
            } catch (const std::exception& ex) {
                LogQuietly(std::string("计时器异常:") + ex.what());
            } catch (...) {
                LogQuietly("计时器异常:unknown exception");
            }
        }
        ++index;
    }
}

std::shared_ptr<TimerEvent::Event> TimerEvent::GetEvent(int32_t eventId) const {
    std::lock_guard lock(lock_);
    for (const auto& e : events_) {
        if (e && e->eventId == eventId) return e;
    }
    return nullptr;
}

void TimerEvent::RemoveEvent(int32_t eventId) {
    if (auto e = GetEvent(eventId)) e->isRemove.store(true, std::memory_order_release);
}

void TimerEvent::ResetTimeInterval(int32_t eventID, uint64_t interval) {
    auto e = GetEvent(eventID);
    if (!e) return;
    e->timeMax.store(interval, std::memory_order_release);
    e->time.store(time_.load(std::memory_order_acquire) + interval, std::memory_order_release);
    // Bumped last, so a Decide that sees the new count also sees the new due time.
    e->rearm_.fetch_add(1, std::memory_order_acq_rel);
}

void TimerEvent::ResetEvents() {
    for (const auto& e : Events()) {
        if (e && e->action) e->action->IsCompleted.store(true, std::memory_order_release);
    }
}

void TimerEvent::Clear() {
    std::lock_guard lock(lock_);
    events_.clear();
}

int32_t TimerEvent::Count() const {
    std::lock_guard lock(lock_);
    return static_cast<int32_t>(events_.size());
}

std::vector<std::shared_ptr<TimerEvent::Event>> TimerEvent::Events() const {
    std::lock_guard lock(lock_);
    return events_;
}

// --- frame limiter

TimerTick::TimerTick() {
    startTick = Engine::Clock::TickCount();
    nextTick = startTick + 1000u;
}

bool TimerTick::CheckTimeout(uint32_t tick, uint32_t interval, bool sleep) {
    uint32_t rate = interval == 0 ? 0 : 1000u / interval;
    if (static_cast<int32_t>(tick - nextTick) >= 0) {
        frame = 0;
        startTick = tick;
        nextTick = tick + 1000u;
        return false;
    }
    // At interval 17 the rate is 58, and <= lets frames 0 to 58 through, 59 in all, the last 986
    // ms into the second.
    if (frame <= rate && tick - startTick >= frame * interval) {
        frame++;
        return true;
    }
    if (sleep) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (nextTick - tick >= 2000u) nextTick = tick;
    return false;
}

}  // namespace Net::Event
