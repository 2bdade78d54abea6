/*
 * Sends repeated UDP probes and waits for one reply, then reports a single outcome through the
 * result callback: the reply text, or the reason for failure. Start validates the settings, opens
 * the socket and queues two pool tasks, Probe to send and Wait to receive, which share the socket
 * and the state under mutex_. Whichever of Wait and Cancel first sets done_ decides the outcome,
 * and the last task to pass through Leave releases the callbacks and the socket and completes
 * finished_.
 */
#include "client/lan_discovery.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <span>
#include <system_error>
#include <vector>

#include "protocol/connection_records.h"
#include "runtime/logging/n_debug.h"
#include "runtime/threading/thread_pool.h"

namespace Net::Client {

namespace {

using Event::NDebug;
using Milliseconds = std::chrono::milliseconds;

constexpr const char* CancelledText = "LAN discovery cancelled";

// The task of this thread, so that a Cancel from inside a callback does not wait for itself.
thread_local const LanDiscovery* tl_task = nullptr;

struct TaskScope {
    explicit TaskScope(const LanDiscovery* task) noexcept : previous(tl_task) { tl_task = task; }
    ~TaskScope() { tl_task = previous; }
    const LanDiscovery* previous;
};

std::string SystemText(int error) {
    return fmt::format("LAN discovery: {}", std::system_category().message(error));
}

}  // namespace

LanDiscovery::LanDiscovery(const LanDiscoverySettings& settings, SendProbe send, Result result)
    : settings_(settings),
      send_(std::move(send)),
      result_(std::move(result)),
      finished_(finishedPromise_.get_future().share()) {}

std::shared_ptr<LanDiscovery> LanDiscovery::Start(const LanDiscoverySettings& settings, std::int32_t port,
                                                  SendProbe send, Result result) {
    std::shared_ptr<LanDiscovery> d(new LanDiscovery(settings, std::move(send), std::move(result)));
    std::string failure;
    // Checked before the cast to 16 bits, where 65536 would wrap to 0; the interval must be at
    // least 1 because Probe divides by it.
    if (port < 0 || port > 65535)
        failure = fmt::format("LAN discovery: port {0} is out of range", port);
    else if (settings.receiveTimeout < 0 || settings.probeInterval < 1)
        failure = "LAN discovery: the time-out or the probe interval is out of range";
    if (failure.empty()) {
        try {
            d->socket_ = Sockets::Socket::Udp();
            d->socket_.Bind(Sockets::Endpoint::Any(0));
            d->socket_.SetBroadcast(true);
            d->socket_.SetReceiveTimeout(Milliseconds(settings.receiveTimeout));
            d->target_ = Sockets::Endpoint{settings.target, std::uint16_t(port)};
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    // No task is queued on this path, so the callback runs on the caller's thread before Start
    // returns, and the promise is set here to keep a later Cancel from blocking.
    if (!failure.empty()) {
        d->done_ = true;
        d->socket_ = Sockets::Socket();
        d->Report(false, failure);
        d->send_ = nullptr;
        d->result_ = nullptr;
        d->finishedPromise_.set_value();
        return d;
    }
    // Set before queuing, since the first task may reach Leave before the second is queued. Each
    // lambda holds a shared_ptr, which keeps the object alive until its task ends.
    d->running_ = 2;
    auto& pool = System::ThreadPool::Shared();
    pool.QueueUserWorkItem([d] { d->Probe(); });
    pool.QueueUserWorkItem([d] { d->Wait(); });
    return d;
}

void LanDiscovery::Probe() {
    TaskScope scope(this);
    // Bounded by the done state and by the number of intervals the waiter can last.
    const std::int32_t limit = settings_.receiveTimeout / settings_.probeInterval + 2;
    for (std::int32_t i = 0; i < limit; ++i) {
        {
            std::lock_guard lock(mutex_);
            if (done_) break;
        }
        try {
            send_(socket_, target_);
        } catch (const std::exception& e) {
            NDebug::LogError(std::string("LAN discovery probe failed: ") + e.what());
            // Only the sending stops; Wait keeps listening, so a reply to an earlier probe still
            // counts.
            break;
        }
        std::unique_lock lock(mutex_);
        // True means done_ was set, even in mid-interval; false means the interval ran out and the
        // next probe is due.
        if (changed_.wait_for(lock, Milliseconds(settings_.probeInterval), [this] { return done_; })) break;
    }
    Leave();
}

void LanDiscovery::Wait() {
    TaskScope scope(this);
    // One byte more than the limit, so that a longer datagram shows as such instead of being cut.
    std::vector<std::uint8_t> buffer(LanReplyLimit + 1);
    Sockets::Endpoint from;
    const Sockets::IoResult r = socket_.ReceiveFromWait(buffer, from);
    bool ok = false;
    std::string text;
    bool cancelled;
    {
        std::lock_guard lock(mutex_);
        // Read under the same lock that sets done_, so a Cancel either came first and overrides
        // even a received reply, or comes later and leaves the outcome alone.
        cancelled = cancelled_;
        done_ = true;
    }
    changed_.notify_all();
    socket_.Dispose();
    if (cancelled) {
        text = CancelledText;
    } else if (r.Done()) {
        if (std::size_t(r.bytes) > LanReplyLimit) {
            text = fmt::format("LAN discovery: a reply longer than {0} bytes", LanReplyLimit);
        } else {
            try {
                text = Protocol::ReadLanReply(std::span(buffer.data(), std::size_t(r.bytes)));
                ok = true;
            } catch (const std::exception& e) {
                text = e.what();
            }
        }
    } else {
        // An expired receive time-out arrives as "would block", so it is mapped to the time-out
        // message.
        text = SystemText(r.WouldBlock() ? ETIMEDOUT : r.error);
    }
    Report(ok, text);
    Leave();
}

void LanDiscovery::Report(bool ok, const std::string& text) {
    if (!result_) return;
    // An exception that escaped here would skip Leave in Wait, and finished_ would then never
    // become ready.
    try {
        result_(ok, text);
    } catch (const std::exception& e) {
        NDebug::LogError(std::string("LAN discovery result failed: ") + e.what());
    }
}

void LanDiscovery::Leave() {
    {
        std::lock_guard lock(mutex_);
        // The first task to leave wakes a Cancel that is waiting inside the other task's callback.
        if (--running_ > 0) {
            changed_.notify_all();
            return;
        }
    }
    // The last task: nothing uses the callbacks or the socket any more.
    send_ = nullptr;
    result_ = nullptr;
    {
        std::lock_guard lock(mutex_);
        socket_ = Sockets::Socket();  // closes the descriptor
    }
    changed_.notify_all();
    // Set last, so a Cancel on another thread returns only after the callbacks have been released.
    finishedPromise_.set_value();
}

void LanDiscovery::Cancel() {
    {
        std::lock_guard lock(mutex_);
        if (!done_) {
            cancelled_ = true;
            done_ = true;
            socket_.Dispose();  // wakes the waiter
        }
    }
    changed_.notify_all();
    // The calling task still counts in running_ and cannot leave until its callback returns, so it
    // waits for the other task alone.
    if (tl_task == this) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return running_ <= 1; });
        return;
    }
    finished_.wait();
}

}  // namespace Net::Client
