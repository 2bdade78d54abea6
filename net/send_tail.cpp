/*
 * Keeps the unsent rest of one frame with an offset into it; Send has to empty that rest through
 * Flush before it offers the socket a new frame.
 */
#include "net/send_tail.h"

namespace Net::Sockets {

bool SendTail::Flush(Socket& socket, int* error) {
    // Bounded: each pass either moves bytes or stops.
    while (Pending()) {
        const IoResult r = socket.Send(std::span(bytes_).subspan(sent_));
        if (r.Failed()) {
            if (error) *error = r.error;
            Clear();
            return false;
        }
        if (r.WouldBlock() || r.bytes <= 0) return false;
        sent_ += std::size_t(r.bytes);
    }
    Clear();
    return true;
}

SendTail::Result SendTail::Send(Socket& socket, std::span<const std::uint8_t> frame) {
    Result result;
    int error = 0;
    if (Pending() && !Flush(socket, &error)) {
        // An error of 0 means that the socket merely took no more for now.
        if (error != 0) return {Status::Failed, 0, error};
        return {Status::WindowFull, 0, 0};
    }
    if (frame.empty()) return result;
    if (!socket.PollWrite()) return {Status::WindowFull, 0, 0};
    const IoResult r = socket.Send(frame);
    if (r.Failed()) return {Status::Failed, 0, r.error};
    if (r.WouldBlock()) return {Status::WindowFull, 0, 0};
    result.sent = r.bytes;
    if (std::size_t(r.bytes) < frame.size()) {
        // Of a 1000-byte frame with 600 sent, the last 400 are copied, so the caller may reuse its
        // buffer.
        bytes_.assign(frame.begin() + r.bytes, frame.end());
        sent_ = 0;
        result.status = Status::Partial;
    }
    return result;
}

void SendTail::Clear() noexcept {
    bytes_.clear();
    sent_ = 0;
    // clear keeps the capacity, so a buffer above 1 MiB is given back.
    if (bytes_.capacity() > (1u << 20)) bytes_.shrink_to_fit();
}

}  // namespace Net::Sockets
