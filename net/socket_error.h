#pragma once
// The outcome of one socket call, and the exception of a socket operation that cannot go on.
//
// Transfers (send, receive, send-to, receive-from) never throw: they return an IoResult, so that a network loop
// tells "nothing now" from a failure without an exception per pass. Set-up calls (create, bind, listen, connect,
// options, name resolution) throw SocketException.

#include <cstdint>
#include <string>
#include <utility>

#include "containers/exception.h"

namespace Net::Sockets {

enum class IoStatus : std::uint8_t {
    // `bytes` moved. A send may take fewer bytes than it was given: the caller keeps the rest. An empty datagram is
    // Done with 0 bytes.
    Done,
    // Nothing could move without waiting (EAGAIN, EWOULDBLOCK, EINTR, or a waiting receive whose time-out passed).
    // Never a failure: the connection stands.
    WouldBlock,
    // A stream's peer closed its side: a receive gave 0 bytes.
    Closed,
    // The call failed with the errno in `error`.
    Error,
};

struct IoResult {
    IoStatus status = IoStatus::WouldBlock;
    std::int32_t bytes = 0;  // bytes moved when Done, else 0
    int error = 0;           // errno when Error, else 0

    bool Done() const noexcept { return status == IoStatus::Done; }
    bool WouldBlock() const noexcept { return status == IoStatus::WouldBlock; }
    // Closed or Error: the endpoint's "nothing read, or a socket error".
    bool Failed() const noexcept { return status == IoStatus::Closed || status == IoStatus::Error; }
};

// ErrorCode(): the errno of the failed call; for a failed name resolution the (negative) getaddrinfo code.
class SocketException : public Exception {
public:
    SocketException(int errorCode, std::string message) : Exception(std::move(message)), errorCode_(errorCode) {}

    int ErrorCode() const noexcept { return errorCode_; }

private:
    int errorCode_;
};

// A SocketException for errno `error` whose text is `what` + ": " + the system's text for the code.
[[noreturn]] void ThrowSocketError(int error, const char* what);

}  // namespace Net::Sockets
