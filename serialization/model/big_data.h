#pragma once
// BigData: the record of one open file or big-data transfer. The endpoints keep open transfers in a dictionary by
// Id and fill every field; a new record is empty.

#include <cstdint>
#include <memory>

#include "runtime/reflection/reflection.h"
#include "serialization/model/byte_stream.h"

namespace Net::Share {

class BigData {
public:
    // Transfer id.
    int32_t Id = 0;
    // File name.
    String Name;
    // The sender's chunk size.
    int32_t bufferSize = 0;
    // On the receiving side, the bytes received so far.
    int32_t Length = 0;
    // The file or memory being sent or received.
    std::shared_ptr<ByteStream> Stream;

    BigData() = default;

    // A transfer id that no other transfer of this process has had until the 32-bit counter wraps (ids taken from
    // a stream's hash code can collide). Safe from any thread.
    static int32_t NewId();
};

}  // namespace Net::Share
