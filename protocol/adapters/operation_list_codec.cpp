/*
 * Writes operation lists to bytes and reads them back through NetConvertFast2, with the range
 * check that reading performs before it touches the buffer.
 */
#include "protocol/adapters/operation_list_codec.h"

#include "buffers/buffer_pool.h"
#include "buffers/pooled_segment.h"
#include "containers/exception.h"
#include "serialization/net_convert_fast2.h"

namespace Net::Share {

void CheckPayloadRange(const System::Bytes& buffer, int32_t index, int32_t count) {
    if (buffer.IsNull()) throw ArgumentNullException("Value cannot be null.", "buffer");
    // The sum is taken in 64 bits: index 2147483647 with count 1 gives 2147483648 and is refused,
    // where a 32-bit sum would overflow. An empty range at the very end passes.
    if (index < 0 || count < 0 || int64_t(index) + count > buffer.Length()) {
        throw ArgumentException("The range lies outside the buffer.", "count");
    }
}

System::Bytes SerializeOperationList(const OperationList& list) {
    const System::PooledSegment segment(Serialize::NetConvertFast2::SerializeObject(list));
    return segment->ToArray(true);
}

OperationList DeserializeOperationList(const System::Bytes& buffer, int32_t index, int32_t count) {
    CheckPayloadRange(buffer, index, count);
    return Serialize::NetConvertFast2::DeserializeObject<OperationList>(
        System::BufferPool::NewSegment(buffer, index, count, false), true);
}

}  // namespace Net::Share
