#pragma once
// IcmpEcho: one ICMP echo request and its reply, through an unprivileged ping socket (SOCK_DGRAM, IPPROTO_ICMP).
//
// The system grants ping sockets to the groups in net.ipv4.ping_group_range; raw ICMP sockets would need
// CAP_NET_RAW and are not used. When the socket cannot be made the result says so (NotPermitted when the system
// refuses this process, Failed otherwise); nothing is sent then.
//
// The request leaves with the don't-fragment flag (IP_MTU_DISCOVER = IP_PMTUDISC_DO): a request larger than the
// path allows fails instead of going out in fragments. The kernel fills in the identifier (the socket's own) and the
// checksum, and hands this socket only the replies that carry its identifier. A reply counts when it is an echo
// reply with the request's sequence number and the same data.
//
// Blocks the caller for at most the time-out (plus the send). Safe to call from any thread; each call has its own
// socket.

#include <chrono>
#include <cstdint>
#include <span>

#include "net/endpoint.h"

namespace Net::Sockets {

enum class EchoStatus : std::uint8_t {
    Reply,         // the matching echo reply came back
    TimedOut,      // no matching reply within the time-out
    NotPermitted,  // the system refuses this process a ping socket (EACCES, EPERM)
    Failed,        // any other failure: no socket, the send, or an error reported for the request
};

struct EchoResult {
    EchoStatus status = EchoStatus::Failed;
    int error = 0;                          // the errno behind NotPermitted and Failed, else 0
    std::chrono::milliseconds roundTrip{};  // from the send to the reply, when Reply

    bool Succeeded() const noexcept { return status == EchoStatus::Reply; }
};

// The largest echo data: the largest IPv4 datagram (65535) less the IP (20) and ICMP (8) headers.
inline constexpr std::size_t MaxEchoData = 65507;

// Sends one echo request with `data` to `to` and waits up to `timeout` for its reply. Data longer than MaxEchoData
// fails with EMSGSIZE before anything is sent. Never throws.
EchoResult IcmpEcho(const Address& to, std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) noexcept;

}  // namespace Net::Sockets
