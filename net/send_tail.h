#pragma once
// SendTail: the out-buffer of one stream connection. A frame is either sent whole, over one or more sends, or not
// at all: the bytes that a short send left behind are kept and go out first, before any later frame, so the peer
// never sees one frame's bytes cut by another's. While such a tail is pending the connection counts as not
// writable, and a new frame is refused whole (the caller drops it and says so). At most one frame's tail is held,
// so memory stays bounded by the largest frame.
//
// One thread at a time (the connection's writer) calls the members.

#include <cstdint>
#include <span>
#include <vector>

#include "net/socket.h"

namespace Net::Sockets {

class SendTail {
public:
    enum class Status : std::uint8_t {
        Sent,        // the whole frame went out
        Partial,     // part went out; the rest is held and goes first on the next write
        WindowFull,  // the socket was not writable, or a tail is still pending: nothing of the frame was sent
        Failed,      // the send failed (Closed or Error): nothing of the frame was sent
    };
    struct Result {
        Status status = Status::Sent;
        std::int32_t sent = 0;  // bytes of this frame that went out now
        int error = 0;          // errno when Failed
    };

    // Sends what is held, as far as the socket takes it. True when nothing is held afterwards. A failed send
    // (Closed or Error) drops the tail, since the stream is gone, and returns false with `error` set.
    bool Flush(Socket& socket, int* error = nullptr);
    // Flushes the tail first; then, when nothing is held and the socket is writable (a zero-wait poll), sends the
    // frame and holds what the send did not take.
    Result Send(Socket& socket, std::span<const std::uint8_t> frame);

    bool Pending() const noexcept { return sent_ < bytes_.size(); }
    std::size_t PendingBytes() const noexcept { return bytes_.size() - sent_; }
    // Drops the tail (a closed or replaced connection).
    void Clear() noexcept;

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t sent_ = 0;
};

}  // namespace Net::Sockets
