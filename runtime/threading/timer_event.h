#pragma once
// TimerEvent: a list of timed callbacks on a virtual millisecond clock. The clock moves only when the thread that
// drives the list calls UpdateEvent (usually through UpdateEventFixed, which turns the engine's tick count into at
// most 1000 / interval equal steps a second and makes up, in one step, what a slow second missed). Each step runs,
// on the driving thread, every callback that is due; an event added as asynchronous runs on the thread pool
// instead, never twice at once.
//
// Callbacks without a result run a counted number of times; callbacks returning bool run again one period later
// while they return true and leave the list when they return false. The due time advances from the previous due
// time, so a late event runs once per update until it has caught up. An exception from a callback is caught and
// logged ("计时器异常:" and its text on the driving thread; the exception's text on the pool) and the event stays
// due; it never reaches the driving thread.
//
// One thread at a time drives a list. Any thread may add, remove, find, re-arm or clear events.

#include <any>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Net::Event {

template <class F, class... A>
concept TimerVoidCallback = std::invocable<F&, A...> && std::is_void_v<std::invoke_result_t<F&, A...>>;
template <class F, class... A>
concept TimerBoolCallback = std::invocable<F&, A...> && std::same_as < std::invoke_result_t<F&, A...>,
bool > ;

class TimerEvent {
public:
    // Runs a work item on background threads. The default hands it to ThreadPool::Shared().
    using Executor = std::function<void(std::function<void()>)>;

    class Event;

    // The callback holder of an event.
    class EventAction {
    public:
        virtual ~EventAction() = default;
        TimerEvent::Event* Event = nullptr;  // the event that owns this holder
        bool IsAsync = false;                // run on the thread pool
        // True while no thread-pool run is in flight.
        std::atomic<bool> IsCompleted{true};

        // Called by the update walk when the event is due.
        virtual void Invoke() = 0;
        // The thread-pool body.
        virtual void WorkExecute() = 0;

    protected:
        // Claims the event for one thread-pool run on the walking thread: false while a run is in flight or once
        // the event is to leave the list. A run that ends the event marks it before it reports completion, so a
        // walk that sees the completion sees the mark too and never queues a run after the last.
        bool ClaimRun();
        // Queues WorkExecute on the owner's executor, keeping the event alive until the run ends.
        void QueueWork();
        // After a run of a callback without a result: -1 runs forever, otherwise one run fewer is left.
        void CountRun();
        // After a run of a bool callback: true re-arms one period later (unless re-armed meanwhile), false removes.
        void Decide(bool again, uint32_t rearmBefore);
        uint32_t RearmCount() const;
        static void LogPoolFailure(const char* what) noexcept;
    };

    class Event {
    public:
        std::string name;               // label; "" when none
        std::atomic<uint64_t> time{0};  // due time on the clock, ms
        std::unique_ptr<EventAction> action;
        std::any obj;                       // the argument of callbacks that take one
        std::atomic<int32_t> invokeNum{0};  // -1 forever; otherwise the runs left (0 counts as one)
        std::atomic<uint64_t> timeMax{0};   // period, ms
        int32_t eventId = 0;
        std::atomic<bool> isRemove{false};  // the next update walk takes it out of the list

        // Sets the period; the due time stays.
        void SetIntervalTime(uint32_t value) { timeMax.store(value, std::memory_order_release); }
        std::string ToString() const { return name; }

    private:
        friend class TimerEvent;
        friend class EventAction;
        std::atomic<uint32_t> rearm_{0};  // bumped by ResetTimeInterval
        TimerEvent* owner_ = nullptr;
        std::weak_ptr<Event> self_;
    };

    class EventAction1 : public EventAction {
    public:
        std::function<void()> action;
        void Invoke() override;
        void WorkExecute() override;
    };

    template <class T>
    class EventAction2 : public EventAction {
    public:
        std::function<void(T&)> action;
        void Invoke() override {
            if (IsAsync) {
                if (!ClaimRun()) return;
                QueueWork();
            } else {
                action(*std::any_cast<T>(&Event->obj));
            }
            CountRun();
        }
        void WorkExecute() override {
            try {
                action(*std::any_cast<T>(&Event->obj));
            } catch (const std::exception& e) {
                LogPoolFailure(e.what());
            } catch (...) {
                LogPoolFailure("unknown exception");
            }
            IsCompleted.store(true, std::memory_order_release);
        }
    };

    class EventAction3 : public EventAction {
    public:
        std::function<bool()> action;
        void Invoke() override;
        void WorkExecute() override;
    };

    template <class T>
    class EventAction4 : public EventAction {
    public:
        std::function<bool(T&)> action;
        void Invoke() override {
            if (IsAsync) {
                if (!ClaimRun()) return;
                QueueWork();
                return;
            }
            uint32_t rearm = RearmCount();
            Decide(action(*std::any_cast<T>(&Event->obj)), rearm);
        }
        void WorkExecute() override {
            try {
                uint32_t rearm = RearmCount();
                Decide(action(*std::any_cast<T>(&Event->obj)), rearm);
            } catch (const std::exception& e) {
                LogPoolFailure(e.what());
            } catch (...) {
                LogPoolFailure("unknown exception");
            }
            IsCompleted.store(true, std::memory_order_release);
        }
    };

    TimerEvent();
    explicit TimerEvent(Executor executor);
    TimerEvent(const TimerEvent&) = delete;
    TimerEvent& operator=(const TimerEvent&) = delete;

    // --- Adding events; every overload returns the new event's id (ids start at 1001). Times in seconds are
    // turned into milliseconds in single precision, so far along the clock the due time lands on a coarser grid.

    // One run of ptr, time seconds from now.
    template <class F>
    requires TimerVoidCallback<F> int32_t AddEvent(float time, F&& ptr, bool isAsync = false) {
        auto holder = std::make_unique<EventAction1>();
        holder->action = std::forward<F>(ptr);
        return AddSeconds({}, time, false, 0, {}, std::move(holder), isAsync);
    }
    // One run of ptr(obj), time seconds from now.
    template <class F, class T>
    requires TimerVoidCallback < F, std::decay_t<T>
    & > int32_t AddEvent(float time, F&& ptr, T&& obj, bool isAsync = false) {
        using V = std::decay_t<T>;
        auto holder = std::make_unique<EventAction2<V>>();
        holder->action = std::forward<F>(ptr);
        return AddSeconds({}, time, false, 0, std::any(V(std::forward<T>(obj))), std::move(holder), isAsync);
    }
    // invokeNum runs of ptr(obj) (-1: forever), every time seconds.
    template <class F, class T>
    requires TimerVoidCallback < F, std::decay_t<T>
    & > int32_t AddEvent(float time, int32_t invokeNum, F&& ptr, T&& obj, bool isAsync = false) {
        using V = std::decay_t<T>;
        auto holder = std::make_unique<EventAction2<V>>();
        holder->action = std::forward<F>(ptr);
        return AddSeconds({}, time, true, invokeNum, std::any(V(std::forward<T>(obj))), std::move(holder), isAsync);
    }
    // ptr every time seconds while it returns true.
    template <class F>
    requires TimerBoolCallback<F> int32_t AddEvent(float time, F&& ptr, bool isAsync = false) {
        return AddEvent(std::string(), time, std::forward<F>(ptr), isAsync);
    }
    template <class F>
    requires TimerBoolCallback<F> int32_t AddEvent(std::string name, float time, F&& ptr, bool isAsync = false) {
        auto holder = std::make_unique<EventAction3>();
        holder->action = std::forward<F>(ptr);
        return AddSeconds(std::move(name), time, true, 0, {}, std::move(holder), isAsync);
    }
    // ptr every time milliseconds while it returns true.
    template <class F>
    requires TimerBoolCallback<F> int32_t AddEvent(std::string name, int32_t time, F&& ptr, bool isAsync = false) {
        auto holder = std::make_unique<EventAction3>();
        holder->action = std::forward<F>(ptr);
        return AddMillis(std::move(name), time, std::move(holder), isAsync);
    }
    // ptr(obj) every time seconds while it returns true.
    template <class F, class T>
    requires TimerBoolCallback < F, std::decay_t<T>
    & > int32_t AddEvent(float time, F&& ptr, T&& obj, bool isAsync = false) {
        using V = std::decay_t<T>;
        auto holder = std::make_unique<EventAction4<V>>();
        holder->action = std::forward<F>(ptr);
        return AddSeconds({}, time, true, 0, std::any(V(std::forward<T>(obj))), std::move(holder), isAsync);
    }

    // --- Driving (one thread at a time).

    // The form below with the engine's tick count read now.
    void UpdateEventFixed(uint32_t interval = 17, bool sleep = false);
    // One fixed-rate step, a catch-up step at the start of a new second, or an idle pass (interval 0) that still
    // runs what is due; with sleep, an idle pass sleeps 1 ms.
    void UpdateEventFixed(uint32_t tick, uint32_t interval, bool sleep);
    // Advances the clock by interval ms and runs what is due.
    void UpdateEvent(uint32_t interval = 17);

    // --- Inspection and changes (any thread).

    // The first event in list order with that id, or null.
    std::shared_ptr<Event> GetEvent(int32_t eventId) const;
    // Marks the first event with that id for removal: it does not run again and leaves at the next walk.
    void RemoveEvent(int32_t eventId);
    // Sets the period and makes the event due interval ms from the clock's present value.
    void ResetTimeInterval(int32_t eventID, uint64_t interval);
    // Marks every holder idle, so that asynchronous events can be handed to the pool again.
    void ResetEvents();
    // Empties the list.
    void Clear();

    // The clock, in ms.
    uint64_t Time() const { return time_.load(std::memory_order_acquire); }
    // Events in the list, removed-but-not-yet-walked ones included.
    int32_t Count() const;
    // A copy of the list, in list order.
    std::vector<std::shared_ptr<Event>> Events() const;

private:
    int32_t AddSeconds(std::string name, float time, bool periodic, int32_t invokeNum, std::any obj,
                       std::unique_ptr<EventAction> holder, bool isAsync);
    int32_t AddMillis(std::string name, int32_t time, std::unique_ptr<EventAction> holder, bool isAsync);
    int32_t Append(std::string name, uint64_t due, uint64_t period, int32_t invokeNum, std::any obj,
                   std::unique_ptr<EventAction> holder, bool isAsync);

    friend class EventAction;

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Event>> events_;
    std::atomic<int32_t> eId_{1000};
    std::atomic<uint64_t> time_{0};
    uint32_t frame_ = 0;
    uint32_t startTick_ = 0;
    uint32_t nextTick_ = 0;
    Executor executor_;
};

// The fixed-rate stepping of UpdateEventFixed without a list: a frame limiter that grants up to
// 1000 / interval + 1 frames a second, with no catch-up.
class TimerTick {
public:
    TimerTick();
    // True when a frame may run now.
    bool CheckTimeout(uint32_t tick, uint32_t interval, bool sleep = false);

    uint32_t frame = 0;
    uint32_t startTick = 0;
    uint32_t nextTick = 0;
};

}  // namespace Net::Event
