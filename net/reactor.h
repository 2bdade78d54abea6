#pragma once
// Reactor: readiness of many sockets for the threads that serve them, over one epoll set.
//
// Two kinds of registration:
//   - level-triggered (Add, Modify): reported by every Wait while the socket stays ready; a thread's own set of
//     sockets that it polls each pass;
//   - one-shot (AddOneShot, Rearm): reported once, then disarmed until Rearm; several threads may wait on one set,
//     and a socket is handed to one of them at a time, which receives, handles and re-arms it, so that the receive
//     side of one socket never runs twice at once.
// A key (any 64-bit value but WakeKey) names each socket in the events; the reactor does not own the sockets. A
// closed descriptor leaves the set by itself; a socket that is only disposed keeps being reported (as a hang-up)
// until it is removed or closed.
//
// Wake() makes a waiting Wait return at once, or the next one when no thread is waiting: the wake-up is never lost,
// so a send queued or a stop requested just before a thread waits is not delayed by the wait. With several waiting
// threads at least one returns. Every Wait is bounded by its time-out.
//
// All calls are safe from any thread.

#include <chrono>
#include <cstdint>
#include <span>

#include "net/socket.h"

namespace Net::Sockets {

class Reactor {
public:
    // Interest bits.
    static constexpr std::uint32_t Read = 1;
    static constexpr std::uint32_t Write = 2;
    // The key that the wake-up uses inside the set; refused for a socket.
    static constexpr std::uint64_t WakeKey = ~std::uint64_t(0);

    struct Event {
        std::uint64_t key = 0;
        bool readable = false;  // a receive (or accept) would not wait: data, or a hang-up or error it will report
        bool writable = false;
        bool hangup = false;  // the peer closed (either side) or the connection is gone
        bool error = false;
    };
    struct WaitResult {
        std::int32_t count = 0;  // events written
        bool woken = false;      // a Wake() ended or shortened this wait
    };

    // SocketException when the system refuses an epoll set or an eventfd.
    Reactor();
    ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    // SocketException on failure (EEXIST: already in the set; ENOENT: not in it). ArgumentException for WakeKey or
    // an invalid socket.
    void Add(const Socket& socket, std::uint32_t interest, std::uint64_t key);
    void Modify(const Socket& socket, std::uint32_t interest, std::uint64_t key);
    void AddOneShot(const Socket& socket, std::uint32_t interest, std::uint64_t key);
    void Rearm(const Socket& socket, std::uint32_t interest, std::uint64_t key);
    // Takes the socket out of the set; nothing when it is not in it.
    void Remove(const Socket& socket) noexcept;

    // Waits at most `timeout` (>= 0; 0 does not wait) for ready sockets and writes up to events.size() (>= 1) of
    // them, at most 64 a call; the others are reported by the next Wait. Returns early with woken set after a
    // Wake().
    WaitResult Wait(std::span<Event> events, std::chrono::milliseconds timeout);
    void Wake() noexcept;

private:
    void Control(int op, const Socket& socket, std::uint32_t interest, std::uint64_t key, bool oneShot);

    int epoll_ = -1;
    int wake_ = -1;
};

}  // namespace Net::Sockets
