#include "serialization/model/revd_data_buffer.h"

#include <fmt/format.h>

namespace Net::Share {

RevdDataBuffer::RevdDataBuffer(Ref<Object> client_, System::SegmentRef buffer_, int32_t /*index*/, int32_t /*count*/,
                               bool tcp_udp_)
    : client(std::move(client_)), buffer(std::move(buffer_)), tcp_udp(tcp_udp_) {}

std::string RevdDataBuffer::ToString() const {
    // Length never changes after a segment is made, so reading it through the unchecked pointer is safe even for a
    // handle whose segment was handed out again.
    const System::Segment* segment = buffer.get();
    return fmt::format("{0} - buffer:{1} - reliable:{2}", client ? client->ToString() : std::string(),
                       segment != nullptr ? segment->Length : 0, tcp_udp ? "True" : "False");
}

}  // namespace Net::Share
