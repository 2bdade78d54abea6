#pragma once
// RevdDataBuffer: a received datagram or read with the connection it came from; the element type of the server's
// receive queues.

#include <cstdint>
#include <string>

#include "buffers/segment.h"
#include "runtime/reflection/object.h"

namespace Net::Share {

struct RevdDataBuffer {
    // The sending connection.
    Ref<Object> client;
    // The received segment.
    System::SegmentRef buffer;
    bool tcp_udp = false;

    RevdDataBuffer() = default;
    // index and count are not kept: the segment carries its own range.
    RevdDataBuffer(Ref<Object> client_, System::SegmentRef buffer_, int32_t index, int32_t count, bool tcp_udp_);

    // "{client} - buffer:{the segment's Length, 0 when null} - reliable:{True|False}".
    std::string ToString() const;
};

}  // namespace Net::Share
