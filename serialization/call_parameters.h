#pragma once
// The parameter list of a call payload, as the reflection serializers read it: each entry is a mark that names the
// parameter's type (a type name or a registry index, per serializer), then the object body of that type, except
// for DBNull, which is a null parameter with no body. There is no count: entries follow to the payload's end.

#include <cstdint>
#include <vector>

#include "buffers/buffer_pool.h"
#include "buffers/segment.h"
#include "containers/exception.h"
#include "runtime/reflection/reflection.h"
#include "serialization/call_header.h"
#include "serialization/model/func_data.h"
#include "serialization/net_convert_binary.h"

namespace Net::Serialize::CallParameters {

// A slice of outside bytes as an unpooled segment; a range outside the array is an argument error.
inline System::SegmentRef Slice(const System::Bytes& buffer, int32_t index, int32_t count) {
    if (buffer.IsNull()) throw ArgumentNullException("Value cannot be null.", "buffer");
    if (index < 0 || count < 0 || int64_t(index) + count > buffer.Length()) {
        throw ArgumentException("The range lies outside the buffer.", "count");
    }
    return System::BufferPool::NewSegment(buffer, index, count);
}

// Throws when a read went past the payload's end.
inline void CheckEnd(const System::ISegment& s, int32_t end) {
    if (s.Position > end) throw IndexOutOfRangeException("The payload ends inside a value.");
}

// Reads the entries from the segment's position to `end` into `out`. `readMark(s)` reads one mark and returns its
// type, or nullptr when it names none. A mark that names no data type ends the list and gives false, with the
// parameters before it in `out`; a cut entry is an exception.
template <class ReadMark>
bool Read(System::ISegment& s, int32_t end, ReadMark&& readMark, bool recordType, bool ignore,
          std::vector<Value>& out) {
    const Reflection::TypeInfo& dbNull = Reflection::TypeOf<DBNull>();
    while (s.Position < end) {
        const Reflection::TypeInfo* type = readMark(s);
        CheckEnd(s, end);
        if (type == nullptr || !type->Is(Reflection::TypeFlag::DataType)) return false;
        if (type == &dbNull) {
            out.emplace_back();
            continue;
        }
        out.push_back(NetConvertBinary::ReadBody(s, end, *type, recordType, ignore));
    }
    CheckEnd(s, end);
    return true;
}

// Reads the whole call payload of `count` bytes at `index` into fd: the head, then the marked parameters (error set
// when a mark names no data type). Anything else that goes wrong is an exception, with what was read of the head
// already in fd.
template <class ReadMark>
void ReadCall(Share::FuncData& fd, const System::Bytes& buffer, int32_t index, int32_t count, ReadMark&& readMark,
              bool recordType, bool ignore) {
    const System::SegmentRef segment = Slice(buffer, index, count);
    System::ISegment& s = *segment;
    const int32_t end = index + count;
    const CallHeader header = CallHeader::Read(s);
    fd.name = header.name;
    fd.hash = header.hash;
    CheckEnd(s, end);
    std::vector<Value> pars;
    fd.error = !Read(s, end, readMark, recordType, ignore, pars);
    fd.pars = NetConvertBinary::ToParameters(pars);
}

}  // namespace Net::Serialize::CallParameters
