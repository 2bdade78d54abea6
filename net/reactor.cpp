/*
 * Keeps one epoll set in which sockets are registered under the caller's keys and an eventfd under
 * a reserved key. The registration methods differ in the epoll operation and the one-shot flag and
 * share one path that checks and builds the event. Wait translates kernel events into Event
 * records and turns the eventfd's into the woken flag. The two descriptors are set in the
 * constructor and stay the same until the destructor, so the calls need no lock of their own.
 */
#include "net/reactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

namespace Net::Sockets {

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr int MaxEventsPerWait = 64;
constexpr int MaxInterruptRetries = 16;

}  // namespace

Reactor::Reactor() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) ThrowSocketError(errno, "Cannot create an epoll set");
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) {
        // Saved first because close may overwrite errno. The destructor does not run when a
        // constructor throws, so each failure path closes what was opened before it.
        const int error = errno;
        ::close(epoll_);
        ThrowSocketError(error, "Cannot create a wake-up event");
    }
    epoll_event e{};
    // Level-triggered, so a signal given while nobody waits stays visible until a Wait reads the
    // counter.
    e.events = EPOLLIN;
    e.data.u64 = WakeKey;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e) != 0) {
        const int error = errno;
        ::close(wake_);
        ::close(epoll_);
        ThrowSocketError(error, "Cannot watch the wake-up event");
    }
}

Reactor::~Reactor() {
    ::close(wake_);
    ::close(epoll_);
}

void Reactor::Control(int op, const Socket& socket, std::uint32_t interest, std::uint64_t key, bool oneShot) {
    if (key == WakeKey) throw ArgumentException("The wake-up's key cannot name a socket.", "key");
    if (!socket.Valid()) throw ArgumentException("The socket has no descriptor.", "socket");
    // A modify replaces the old mask and key as a whole, so the full interest is passed each time:
    // Read | Write is 3 and sets both EPOLLIN and EPOLLOUT.
    epoll_event e{};
    e.events = EPOLLRDHUP;  // hang-ups and errors are always reported; a half close only when asked
    if (interest & Read) e.events |= EPOLLIN;
    if (interest & Write) e.events |= EPOLLOUT;
    if (oneShot) e.events |= EPOLLONESHOT;
    e.data.u64 = key;
    if (::epoll_ctl(epoll_, op, socket.Handle(), &e) != 0) ThrowSocketError(errno, "Cannot register a socket");
}

void Reactor::Add(const Socket& socket, std::uint32_t interest, std::uint64_t key) {
    Control(EPOLL_CTL_ADD, socket, interest, key, false);
}

void Reactor::Modify(const Socket& socket, std::uint32_t interest, std::uint64_t key) {
    Control(EPOLL_CTL_MOD, socket, interest, key, false);
}

void Reactor::AddOneShot(const Socket& socket, std::uint32_t interest, std::uint64_t key) {
    Control(EPOLL_CTL_ADD, socket, interest, key, true);
}

void Reactor::Rearm(const Socket& socket, std::uint32_t interest, std::uint64_t key) {
    // The modify also checks readiness anew, so data that arrived while the socket was disarmed is
    // reported.
    Control(EPOLL_CTL_MOD, socket, interest, key, true);
}

void Reactor::Remove(const Socket& socket) noexcept {
    if (!socket.Valid()) return;
    epoll_event e{};  // ignored, but older kernels want a pointer
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket.Handle(), &e);
}

Reactor::WaitResult Reactor::Wait(std::span<Event> events, Milliseconds timeout) {
    if (timeout.count() < 0) throw ArgumentOutOfRangeException("A wait is bounded by a time-out.", "timeout");
    if (events.empty()) throw ArgumentException("A wait needs room for one event.", "events");
    std::array<epoll_event, MaxEventsPerWait> ready{};
    // Never more than the caller takes: a one-shot event handed over and then dropped would stay disarmed. The
    // wake-up may take one of the slots; sockets left out are reported by the next Wait.
    const int room = int(events.size() < std::size_t(MaxEventsPerWait) ? events.size() : MaxEventsPerWait);
    const auto deadline = Clock::now() + timeout;
    int n = 0;
    for (int attempt = 0; attempt <= MaxInterruptRetries; ++attempt) {
        // Recomputed on each pass so that signals do not stretch the wait: 100 ms interrupted
        // after 30 leaves 70.
        const auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now()).count();
        n = ::epoll_wait(epoll_, ready.data(), room, left <= 0 ? 0 : left > INT_MAX ? INT_MAX : int(left));
        if (n >= 0 || errno != EINTR) break;
        n = 0;
    }
    WaitResult result;
    for (int i = 0; i < n; ++i) {
        const epoll_event& e = ready[std::size_t(i)];
        if (e.data.u64 == WakeKey) {
            std::uint64_t count = 0;
            // Drained by whichever waiter sees it first; EAGAIN when another one was faster.
            [[maybe_unused]] const auto r = ::read(wake_, &count, sizeof count);
            result.woken = true;
            continue;
        }
        // The index advances for sockets only, so the output has no gaps: with the wake-up second
        // of three events, the sockets fill slots 0 and 1.
        Event& out = events[std::size_t(result.count++)];
        out.key = e.data.u64;
        out.hangup = (e.events & (EPOLLHUP | EPOLLRDHUP)) != 0;
        out.error = (e.events & EPOLLERR) != 0;
        // A hang-up or error counts as readable even without EPOLLIN, so that the owner receives
        // and learns how the stream ended.
        out.readable = (e.events & EPOLLIN) != 0 || out.hangup || out.error;
        out.writable = (e.events & EPOLLOUT) != 0;
    }
    return result;
}

void Reactor::Wake() noexcept {
    const std::uint64_t one = 1;
    // Writes add up in the counter and one read takes the sum, so three wake-ups before a Wait
    // give one woken result.
    [[maybe_unused]] const auto r = ::write(wake_, &one, sizeof one);  // EAGAIN only when already signalled
}

}  // namespace Net::Sockets
