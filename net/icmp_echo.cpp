/*
 * Sends one ICMP echo request on a socket made for the call, then polls and receives until a
 * datagram matches the request or the wait ends. The sequence counter is the only state that calls
 * share; the socket and both buffers belong to one call. A failed system call becomes a result
 * through one helper that maps errno to a status, while a wait that runs out is reported without
 * an error code.
 */
#include "net/icmp_echo.h"

#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace Net::Sockets {

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// ICMP header: type, code, checksum (2), identifier (2), sequence (2, network order); the data follows.
constexpr std::size_t HeaderSize = 8;
// Wake-ups of the reply wait (replies that are not ours, interrupted calls) before it gives up early.
constexpr int MaxWaitPasses = 256;

// After 65535 it wraps to 0. Relaxed order is enough, since the number alone matters and no other
// data is published through it.
std::atomic<std::uint16_t> nextSequence{1};

// Closes the socket on each return path of IcmpEcho. Copies are deleted because two owners would
// close the same descriptor number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

EchoResult Failure(int error) noexcept {
    EchoResult r;
    // This mapping serves every step, so an EACCES from the send also reads as NotPermitted.
    r.status = (error == EACCES || error == EPERM) ? EchoStatus::NotPermitted : EchoStatus::Failed;
    r.error = error;
    return r;
}

int PollMs(Clock::time_point deadline) noexcept {
    // Rounded up: with 0.3 ms left the poll waits 1 ms, where rounding down to 0 would end the
    // wait early.
    const auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : int(left);
}

}  // namespace

EchoResult IcmpEcho(const Address& to, std::span<const std::uint8_t> data, Milliseconds timeout) noexcept {
    if (data.size() > MaxEchoData) return Failure(EMSGSIZE);
    Descriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (fd.get() < 0) return Failure(errno);
    const int pmtu = IP_PMTUDISC_DO;
    if (::setsockopt(fd.get(), IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) != 0) return Failure(errno);

    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
    try {
        request.resize(HeaderSize + data.size());
        // With the spare byte, a datagram longer than the largest request shows a larger size
        // instead of being cut to a matching one.
        reply.resize(HeaderSize + MaxEchoData + 1);
    } catch (...) {
        return Failure(ENOMEM);
    }
    const std::uint16_t sequence = nextSequence.fetch_add(1, std::memory_order_relaxed);
    request[0] = ICMP_ECHO;
    // High byte first: sequence 0x0102 is stored as 01 02. The other header bytes stay zero from
    // the resize.
    request[6] = std::uint8_t(sequence >> 8);
    request[7] = std::uint8_t(sequence);
    if (!data.empty()) std::memcpy(request.data() + HeaderSize, data.data(), data.size());

    const sockaddr_in target = Endpoint{to, 0}.ToSockAddr();
    const auto sent = Clock::now();
    const auto deadline = sent + timeout;
    ssize_t n;
    do {
        n = ::sendto(fd.get(), request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                     sizeof target);
    } while (n < 0 && errno == EINTR && PollMs(deadline) > 0);
    if (n < 0) return Failure(errno);

    // Bounded by the deadline and by MaxWaitPasses.
    for (int pass = 0; pass < MaxWaitPasses; ++pass) {
        pollfd p{fd.get(), POLLIN, 0};
        const int wait = PollMs(deadline);
        const int ready = wait > 0 ? ::poll(&p, 1, wait) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Failure(errno);
        if (ready == 0) break;
        const ssize_t got = ::recv(fd.get(), reply.data(), reply.size(), 0);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return Failure(errno);  // an ICMP error for the request: unreachable, too big for the path, ...
        }
        const std::size_t size = std::size_t(got);
        // The size test must come first: a request has at least 8 bytes, so equal sizes prove that
        // the header bytes and the data compared after it were received.
        const bool ours = size == request.size() && reply[0] == ICMP_ECHOREPLY && reply[6] == request[6] &&
                          reply[7] == request[7] &&
                          std::memcmp(reply.data() + HeaderSize, request.data() + HeaderSize, data.size()) == 0;
        if (ours) {
            EchoResult r;
            r.status = EchoStatus::Reply;
            r.roundTrip = std::chrono::duration_cast<Milliseconds>(Clock::now() - sent);
            return r;
        }
    }
    EchoResult r;
    r.status = EchoStatus::TimedOut;
    return r;
}

}  // namespace Net::Sockets
