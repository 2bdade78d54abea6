/*
 * Wraps non-blocking IPv4 sockets from creation through polling to transfers. Each send and
 * receive retries calls cut short by signals, then passes the byte count and errno through one
 * classifier that yields done, would-block or error; a stream's end is caught before that. The
 * connected flag records what was last observed: Connect and Accept set it, and the peer's close,
 * a fatal stream error, a hang-up seen by a poll or Dispose clears it. The waiting receives try,
 * poll and try again against one deadline. Set-up failures throw, transfer failures are returned.
 */
#include "net/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include <fmt/format.h>

namespace Net::Sockets {

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Calls interrupted by a signal are retried at most this often; then the call counts as "nothing now".
constexpr int MaxInterruptRetries = 16;

// Errors after which a stream cannot carry on. Others, such as ENOBUFS, leave the connected flag
// alone.
bool IsConnectionGone(int error) noexcept {
    switch (error) {
        case ECONNRESET:
        case EPIPE:
        case ETIMEDOUT:
        case ECONNABORTED:
        case ENETRESET:
        case ENOTCONN:
            return true;
        default:
            return false;
    }
}

bool IsNothingNow(int error) noexcept {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int PollMs(Milliseconds wait) noexcept {
    // poll takes a negative time as an endless wait, so a deadline already passed has to become 0.
    if (wait.count() <= 0) return 0;
    return wait.count() > INT_MAX ? INT_MAX : int(wait.count());
}

}  // namespace

void ThrowSocketError(int error, const char* what) {
    // The code arrives by value, so nothing done while formatting can change the errno reported.
    throw SocketException(error, fmt::format("{}: {}", what, std::system_category().message(error)));
}

// ---- life ---------------------------------------------------------------------------------------------------------

Socket Socket::Create(SocketType type) {
    const int kind = type == SocketType::Stream ? SOCK_STREAM : SOCK_DGRAM;
    // Close-on-exec is given at creation, so no other thread can fork and exec before a later
    // fcntl would set it.
    const int fd = ::socket(AF_INET, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) ThrowSocketError(errno, "Cannot create a socket");
    return Socket(fd, type);
}

Socket Socket::Tcp() {
    return Create(SocketType::Stream);
}

Socket Socket::Udp() {
    return Create(SocketType::Datagram);
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

// Atomics cannot be moved, so their values are loaded one by one. The move as a whole is not
// atomic: no other thread may use either socket meanwhile. The source is left with descriptor -1,
// so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept
    : fd_(other.fd_),
      type_(other.type_),
      connected_(other.connected_.load()),
      disposed_(other.disposed_.load()),
      receiveTimeoutMs_(other.receiveTimeoutMs_.load()),
      remote_(other.remote_) {
    other.fd_ = -1;
    other.connected_ = false;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test a self-move would close the descriptor and leave the socket empty.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        type_ = other.type_;
        connected_ = other.connected_.load();
        disposed_ = other.disposed_.load();
        receiveTimeoutMs_ = other.receiveTimeoutMs_.load();
        remote_ = other.remote_;
        other.fd_ = -1;
        other.connected_ = false;
    }
    return *this;
}

// Shuts the connection down but leaves the descriptor open: a thread polling the stream wakes up,
// and the number cannot be given to another file while that thread still uses it. The close comes
// with the destructor or a move assignment. The exchange lets the first call through, so repeated
// or concurrent calls do nothing.
void Socket::Dispose() noexcept {
    if (disposed_.exchange(true, std::memory_order_acq_rel)) return;
    connected_.store(false, std::memory_order_release);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // ENOTCONN for a socket that never connected: nothing to wake
}

void Socket::NoteError(int error) noexcept {
    // An error on a datagram socket concerns one datagram and says nothing about the next, so the
    // flag changes for streams only.
    if (type_ == SocketType::Stream && IsConnectionGone(error)) connected_.store(false, std::memory_order_release);
}

void Socket::NoteEvents(short revents) noexcept {
    // POLLRDHUP counts too, so the flag can turn false on the peer's half close while received
    // bytes still wait to be read.
    if (type_ == SocketType::Stream && (revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)))
        connected_.store(false, std::memory_order_release);
}

// ---- set-up -------------------------------------------------------------------------------------------------------

void Socket::Bind(const Endpoint& local) {
    const sockaddr_in address = local.ToSockAddr();
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ThrowSocketError(errno, fmt::format("Cannot bind to {}", local.ToString()).c_str());
}

void Socket::Listen(int backlog) {
    if (::listen(fd_, backlog < 0 ? 0 : backlog) != 0) ThrowSocketError(errno, "Cannot listen");
}

std::optional<Socket> Socket::Accept() {
    for (int attempt = 0; attempt < MaxInterruptRetries; ++attempt) {
        sockaddr_in peer{};
        // accept4 overwrites the length, so each attempt starts again from the full size.
        socklen_t length = sizeof peer;
        const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            Socket accepted(fd, SocketType::Stream);
            accepted.remote_ = Endpoint::FromSockAddr(peer);
            accepted.connected_ = true;
            return accepted;
        }
        const int error = errno;
        if (error == EINTR) continue;
        // ECONNABORTED means that a peer gave up while still in the queue. The listener itself is
        // fine, so this reads as nobody waiting.
        if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED) return std::nullopt;
        ThrowSocketError(error, "Cannot accept a connection");
    }
    return std::nullopt;
}

void Socket::Connect(const Endpoint& remote, Milliseconds timeout) {
    if (timeout.count() <= 0) throw ArgumentOutOfRangeException("A connect waits a positive time.", "timeout");
    const sockaddr_in address = remote.ToSockAddr();
    int error = 0;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        // EINTR does not cancel a connect, and a second call would fail with EALREADY, so both
        // cases wait for the first attempt to end.
        if (error == EINPROGRESS || error == EINTR) {
            // The handshake goes on in the background: wait for the socket to become writable, then ask how it
            // ended. A signal shortens one wait, never the whole time-out.
            const auto deadline = Clock::now() + timeout;
            short revents = 0;
            for (int attempt = 0; attempt <= MaxInterruptRetries && revents == 0; ++attempt) {
                const auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) break;
                pollfd p{fd_, POLLOUT, 0};
                const int n = ::poll(&p, 1, PollMs(left));
                if (n > 0) revents = p.revents;
                if (n < 0 && errno != EINTR) {
                    error = errno;
                    break;
                }
            }
            if (revents == 0) {
                // A failed poll has already put its own errno in place, which is kept; otherwise
                // the time or the attempts ran out.
                if (error == EINPROGRESS || error == EINTR) error = ETIMEDOUT;
            } else {
                socklen_t length = sizeof error;
                // This overwrites the EINPROGRESS left from above: 0 after a finished handshake,
                // or for example ECONNREFUSED.
                if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            }
        }
    }
    if (error != 0) {
        const std::string what = fmt::format("Cannot connect to {}", remote.ToString());
        ThrowSocketError(error, what.c_str());
    }
    // Written before the release store, so a thread that sees the flag true through an acquire
    // load also sees this endpoint. A failed connect throws earlier and leaves the old one.
    remote_ = remote;
    connected_.store(true, std::memory_order_release);
}

void Socket::SetFlag(int level, int name, bool on, const char* what) {
    const int value = on ? 1 : 0;
    if (::setsockopt(fd_, level, name, &value, sizeof value) != 0) ThrowSocketError(errno, what);
}

bool Socket::Flag(int level, int name, const char* what) const {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd_, level, name, &value, &length) != 0) ThrowSocketError(errno, what);
    return value != 0;
}

void Socket::SetNoDelay(bool on) {
    SetFlag(IPPROTO_TCP, TCP_NODELAY, on, "Cannot set no-delay");
}

bool Socket::NoDelay() const {
    return Flag(IPPROTO_TCP, TCP_NODELAY, "Cannot read no-delay");
}

void Socket::SetReuseAddress(bool on) {
    SetFlag(SOL_SOCKET, SO_REUSEADDR, on, "Cannot set address reuse");
}

void Socket::SetBroadcast(bool on) {
    SetFlag(SOL_SOCKET, SO_BROADCAST, on, "Cannot set broadcast");
}

bool Socket::Broadcast() const {
    return Flag(SOL_SOCKET, SO_BROADCAST, "Cannot read broadcast");
}

void Socket::SetReceiveTimeout(Milliseconds timeout) {
    if (timeout.count() < 0) throw ArgumentOutOfRangeException("A receive time-out is not negative.", "timeout");
    // Kept in the object rather than set as SO_RCVTIMEO, which has no effect on a non-blocking
    // descriptor.
    receiveTimeoutMs_.store(timeout.count());
}

Endpoint Socket::LocalEndpoint() const noexcept {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return Endpoint::FromSockAddr(address);
}

// ---- readiness ----------------------------------------------------------------------------------------------------

short Socket::Poll(short events, Milliseconds wait) noexcept {
    // The masks in PollRead and PollWrite leave POLLNVAL out, so a socket without a descriptor is
    // neither readable nor writable.
    if (fd_ < 0) return POLLNVAL;
    const auto deadline = Clock::now() + wait;
    for (int attempt = 0; attempt <= MaxInterruptRetries; ++attempt) {
        // POLLRDHUP is added to every poll, so even a poll for writing notices a half close and
        // clears the connected flag.
        pollfd p{fd_, short(events | POLLRDHUP), 0};
        const int n = ::poll(&p, 1, PollMs(std::chrono::ceil<Milliseconds>(deadline - Clock::now())));
        if (n > 0) {
            NoteEvents(p.revents);
            return p.revents;
        }
        if (n == 0 || errno != EINTR) return 0;
    }
    return 0;
}

bool Socket::PollRead(Milliseconds wait) noexcept {
    // Hang-ups and errors count as readable because the next receive returns at once and tells
    // what happened.
    return (Poll(POLLIN, wait) & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) != 0;
}

bool Socket::PollWrite(Milliseconds wait) noexcept {
    // POLLOUT itself is required; a hang-up reported without it gives false.
    return (Poll(POLLOUT, wait) & POLLOUT) != 0;
}

// ---- transfers ----------------------------------------------------------------------------------------------------

IoResult Socket::Transfer(long result, int error) noexcept {
    // Zero is a success here, such as an empty datagram; the receives handle a stream's zero
    // before they call this.
    if (result >= 0) return {IoStatus::Done, std::int32_t(result), 0};
    if (IsNothingNow(error)) return {IoStatus::WouldBlock, 0, 0};
    NoteError(error);
    return {IoStatus::Error, 0, error};
}

IoResult Socket::Send(std::span<const std::uint8_t> data) noexcept {
    if (fd_ < 0) return {IoStatus::Error, 0, EBADF};
    // The result counts bytes in 32 bits, so one call offers at most INT_MAX. A longer span ends
    // as a short send, and the caller passes the rest again.
    const std::size_t n = data.size() > std::size_t(INT_MAX) ? std::size_t(INT_MAX) : data.size();
    long sent = -1;
    int error = 0;
    for (int attempt = 0; attempt < MaxInterruptRetries; ++attempt) {
        // MSG_NOSIGNAL turns the SIGPIPE of a broken stream, which by default ends the process,
        // into EPIPE.
        sent = ::send(fd_, data.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
        error = sent < 0 ? errno : 0;
        if (error != EINTR) break;
    }
    return Transfer(sent, error);
}

IoResult Socket::SendTo(std::span<const std::uint8_t> data, const Endpoint& to) noexcept {
    if (fd_ < 0) return {IoStatus::Error, 0, EBADF};
    const sockaddr_in address = to.ToSockAddr();
    // The cap does not split a datagram: one over UDP's 65507 bytes is refused with EMSGSIZE.
    const std::size_t n = data.size() > std::size_t(INT_MAX) ? std::size_t(INT_MAX) : data.size();
    long sent = -1;
    int error = 0;
    for (int attempt = 0; attempt < MaxInterruptRetries; ++attempt) {
        sent = ::sendto(fd_, data.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
                        sizeof address);
        error = sent < 0 ? errno : 0;
        if (error != EINTR) break;
    }
    return Transfer(sent, error);
}

IoResult Socket::Receive(std::span<std::uint8_t> buffer) noexcept {
    if (fd_ < 0) return {IoStatus::Error, 0, EBADF};
    // recv of 0 bytes into an empty buffer would read as the peer's close.
    if (buffer.empty() && type_ == SocketType::Stream) return {IoStatus::Done, 0, 0};
    const std::size_t n = buffer.size() > std::size_t(INT_MAX) ? std::size_t(INT_MAX) : buffer.size();
    long got = -1;
    int error = 0;
    for (int attempt = 0; attempt < MaxInterruptRetries; ++attempt) {
        // On a datagram socket a buffer shorter than the datagram loses the rest, so it has to fit
        // the largest one expected.
        got = ::recv(fd_, buffer.data(), n, MSG_DONTWAIT);
        error = got < 0 ? errno : 0;
        if (error != EINTR) break;
    }
    // Zero bytes end a stream, but on a datagram socket they are a valid empty datagram and become
    // Done with 0 bytes.
    if (got == 0 && type_ == SocketType::Stream) {
        connected_.store(false, std::memory_order_release);
        return {IoStatus::Closed, 0, 0};
    }
    return Transfer(got, error);
}

IoResult Socket::ReceiveFrom(std::span<std::uint8_t> buffer, Endpoint& from) noexcept {
    if (fd_ < 0) return {IoStatus::Error, 0, EBADF};
    const std::size_t n = buffer.size() > std::size_t(INT_MAX) ? std::size_t(INT_MAX) : buffer.size();
    long got = -1;
    int error = 0;
    sockaddr_in address{};
    for (int attempt = 0; attempt < MaxInterruptRetries; ++attempt) {
        socklen_t length = sizeof address;
        got = ::recvfrom(fd_, buffer.data(), n, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), &length);
        error = got < 0 ? errno : 0;
        if (error != EINTR) break;
    }
    if (got == 0 && type_ == SocketType::Stream) {
        connected_.store(false, std::memory_order_release);
        return {IoStatus::Closed, 0, 0};
    }
    const IoResult result = Transfer(got, error);
    // TCP does not fill in the sender's address, so a stream answers with the endpoint that
    // Connect or Accept recorded. Without Done, the caller's value stays as it was.
    if (result.Done()) from = type_ == SocketType::Stream ? remote_ : Endpoint::FromSockAddr(address);
    return result;
}

IoResult Socket::ReceiveWait(std::span<std::uint8_t> buffer) noexcept {
    const auto deadline = Clock::now() + ReceiveTimeout();
    // Tried before any poll, so data already queued costs one call, and a zero time-out means
    // exactly one try.
    IoResult result = Receive(buffer);
    // A readiness that another reader took first ends one wait, not the time-out.
    for (int attempt = 0; attempt <= MaxInterruptRetries && result.WouldBlock(); ++attempt) {
        const auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now());
        // Each poll gets what is left: with 500 ms, a wake-up at 200 that yields nothing is
        // followed by a poll of 300. When the time runs out the result stays WouldBlock, which is
        // how the caller learns of the time-out. A hang-up also ends the poll, and the next
        // receive then reports the close or error.
        if (left.count() <= 0 || !PollRead(left)) break;
        result = Receive(buffer);
    }
    return result;
}

IoResult Socket::ReceiveFromWait(std::span<std::uint8_t> buffer, Endpoint& from) noexcept {
    const auto deadline = Clock::now() + ReceiveTimeout();
    IoResult result = ReceiveFrom(buffer, from);
    // Same loop as in ReceiveWait; on a time-out the sender's endpoint is left unchanged.
    for (int attempt = 0; attempt <= MaxInterruptRetries && result.WouldBlock(); ++attempt) {
        const auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !PollRead(left)) break;
        result = ReceiveFrom(buffer, from);
    }
    return result;
}

}  // namespace Net::Sockets
