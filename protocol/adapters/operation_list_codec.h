#pragma once
// The one encoding of operation lists, shared by every serializer adapter and by the endpoints' own hooks: the
// binder serializer's OperationList record (serialization/net_convert_fast2.h), with no id and no length.

#include <cstdint>

#include "buffers/bytes.h"
#include "serialization/model/operation.h"

namespace Net::Share {

// The list's record, written into a pooled segment and copied out; the segment goes back to the pool on every
// path. A list that cannot be written is logged by the serializer and gives an empty array.
System::Bytes SerializeOperationList(const OperationList& list);

// The list whose record starts at buffer[index] and lies within the `count` bytes from there, read in place (the
// bytes are not copied and must outlive the call). A null buffer: ArgumentNullException; a range outside the
// buffer: ArgumentException; a record that is cut short or holds counts the bytes cannot hold: the serializer's
// exception. Bytes after the record are ignored.
OperationList DeserializeOperationList(const System::Bytes& buffer, int32_t index, int32_t count);

// Throws as above when [index, index + count) does not lie inside buffer.
void CheckPayloadRange(const System::Bytes& buffer, int32_t index, int32_t count);

}  // namespace Net::Share
