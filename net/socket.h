#pragma once
// Socket: one IPv4 TCP or UDP socket, always non-blocking, owned by this object (closed by its destructor).
//
// Connected state. Connected() reads the socket's own flag; nothing else asks the system. A stream socket is
// connected from a successful Connect or Accept until one of these is seen:
//   - a receive of 0 bytes (the peer closed its side);
//   - a call failing with ECONNRESET, EPIPE, ETIMEDOUT, ECONNABORTED, ENETRESET or ENOTCONN;
//   - a poll reporting POLLHUP, POLLERR or POLLRDHUP;
//   - Dispose.
// A datagram socket is connected from Connect until Dispose; its failures are reported per call only.
// EAGAIN, EWOULDBLOCK and EINTR are never failures: a spurious readiness leaves the connection as it was.
//
// Lifetime. Dispose shuts the socket down (shutdown(SHUT_RDWR)), which wakes every thread polling or receiving on
// it and makes their calls fail, but keeps the descriptor; the destructor closes it. An owner shared by several
// threads (a player's socket, read by its processing thread while another thread replaces it) disposes, and the
// descriptor is closed only when the last owner lets go, so it cannot be reused for another connection while a
// thread still holds it.
//
// Every send uses MSG_NOSIGNAL: a peer that has gone away yields EPIPE, never SIGPIPE.
//
// Threads: the calls may come from several threads at once (a receive on one, a send on another, Dispose from a
// third); Connect, Bind, Listen and the options are set-up calls of the owner.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "net/endpoint.h"
#include "net/socket_error.h"

namespace Net::Sockets {

enum class SocketType : std::uint8_t { Stream, Datagram };

class Socket {
public:
    using Milliseconds = std::chrono::milliseconds;

    // A socket without a descriptor: Valid() false, every transfer an EBADF error.
    Socket() noexcept = default;
    // A new IPv4 TCP socket. SocketException when the system refuses one.
    static Socket Tcp();
    // A new IPv4 UDP socket.
    static Socket Udp();

    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Valid() const noexcept { return fd_ >= 0; }
    // The descriptor, for a Reactor; -1 when there is none.
    int Handle() const noexcept { return fd_; }
    SocketType Type() const noexcept { return type_; }
    bool Connected() const noexcept { return connected_.load(std::memory_order_acquire); }
    bool Disposed() const noexcept { return disposed_.load(std::memory_order_acquire); }

    // ---- set-up (SocketException on failure) ---------------------------------------------------------------------

    void Bind(const Endpoint& local);
    void Listen(int backlog);
    // One pending connection, connected and non-blocking; nullopt when none is waiting (or it was aborted before it
    // could be taken). SocketException for any other failure (EMFILE: no descriptors left).
    std::optional<Socket> Accept();
    // Connects and waits at most `timeout` (> 0) for a stream's handshake. SocketException on failure: ETIMEDOUT
    // when the time-out passed, ECONNREFUSED when nothing listens, ... A stream socket whose connect failed is left
    // unconnected and is not to be connected again. A datagram socket only fixes its peer.
    void Connect(const Endpoint& remote, Milliseconds timeout);

    void SetNoDelay(bool on);
    bool NoDelay() const;
    void SetBroadcast(bool on);
    bool Broadcast() const;
    // SO_REUSEADDR, set before Bind: a listener may bind its port again while connections of an earlier listener
    // on it are still in TIME_WAIT (two listeners on one port are still refused).
    void SetReuseAddress(bool on);
    // How long the waiting receives (ReceiveWait, ReceiveFromWait) wait; 0 (the default) is no wait at all.
    void SetReceiveTimeout(Milliseconds timeout);
    Milliseconds ReceiveTimeout() const noexcept { return Milliseconds(receiveTimeoutMs_.load()); }

    // Where the socket is bound (after Bind, Connect or Accept); Endpoint{} when unknown.
    Endpoint LocalEndpoint() const noexcept;
    // The peer of a connected socket (from Connect or Accept); Endpoint{} when none.
    Endpoint RemoteEndpoint() const noexcept { return remote_; }

    // ---- readiness --------------------------------------------------------------------------------------------------

    // True when a receive (or an Accept) would not wait: data, a pending connection, or a hang-up or error that the
    // receive will report. `wait` 0 polls without waiting.
    bool PollRead(Milliseconds wait = Milliseconds(0)) noexcept;
    // True when a send would take bytes now. `wait` 0 polls without waiting.
    bool PollWrite(Milliseconds wait = Milliseconds(0)) noexcept;

    // ---- transfers (never throw) ----------------------------------------------------------------------------------

    // One send; Done with fewer bytes than given when the send window took only part.
    IoResult Send(std::span<const std::uint8_t> data) noexcept;
    // One receive into `buffer` (of a datagram socket: one datagram, cut to the buffer).
    IoResult Receive(std::span<std::uint8_t> buffer) noexcept;
    IoResult SendTo(std::span<const std::uint8_t> data, const Endpoint& to) noexcept;
    // One datagram into `buffer`; `from` is its sender when Done.
    IoResult ReceiveFrom(std::span<std::uint8_t> buffer, Endpoint& from) noexcept;
    // Receive and ReceiveFrom that first wait up to ReceiveTimeout() for something to arrive; WouldBlock when
    // nothing did.
    IoResult ReceiveWait(std::span<std::uint8_t> buffer) noexcept;
    IoResult ReceiveFromWait(std::span<std::uint8_t> buffer, Endpoint& from) noexcept;

    // Shuts the socket down and marks it disconnected; the descriptor stays until the destructor. Idempotent.
    void Dispose() noexcept;

private:
    Socket(int fd, SocketType type) noexcept : fd_(fd), type_(type) {}
    static Socket Create(SocketType type);

    // The flag after a failed call or a poll's events.
    void NoteError(int error) noexcept;
    void NoteEvents(short revents) noexcept;
    short Poll(short events, Milliseconds wait) noexcept;
    IoResult Transfer(long result, int error) noexcept;
    void SetFlag(int level, int name, bool on, const char* what);
    bool Flag(int level, int name, const char* what) const;

    int fd_ = -1;
    SocketType type_ = SocketType::Stream;
    std::atomic<bool> connected_{false};
    std::atomic<bool> disposed_{false};
    std::atomic<std::int64_t> receiveTimeoutMs_{0};
    Endpoint remote_{};
};

}  // namespace Net::Sockets
