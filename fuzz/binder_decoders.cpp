// libFuzzer target over the binder serializer's decoders of outside bytes: the payload of an OperationSync record
// (one OperationList record) and a call payload. The first byte chooses the decoder, the rest is the payload.
//   fuzz_binder_decoders fuzz/corpus/binder_decoders -max_total_time=60 -malloc_limit_mb=256 -rss_limit_mb=1024
//
// Checked: a decoder either gives a value or throws one of the framework's errors (the call decoder never throws);
// nothing reads outside the payload or allocates beyond what its bytes can hold; and a decoded list, written again,
// reads back to a list that writes the same bytes (the writer's form is a fixed point).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffers/buffer_pool.h"
#include "containers/exception.h"
#include "serialization/binding/binding_type.h"
#include "serialization/model/operation.h"
#include "serialization/net_convert_fast2.h"

namespace {

using Net::Serialize::NetConvertFast2;
using Net::Share::OperationList;
using Net::System::BufferPool;
using Net::System::Bytes;

bool Ready() {
    static const bool ready = [] {
        Net::Serialize::RegisterBinders();
        NetConvertFast2::Init();
        Net::Event::NDebug::LogErrorMax = 0;  // the call decoder logs every payload it drops
        return true;
    }();
    return ready;
}

Bytes Write(const OperationList& list) {
    return NetConvertFast2::SerializeObject(list)->ToArray(true);
}

OperationList Read(const Bytes& bytes) {
    return NetConvertFast2::DeserializeObject<OperationList>(BufferPool::NewSegment(bytes, 0, bytes.Length()), false);
}

void OperationSync(const std::uint8_t* data, std::size_t size) {
    // The payload inside a larger buffer, as a record lies inside its frame: bytes after it must not be read.
    Bytes frame = Bytes::Allocate(std::int32_t(size) + 8);
    if (size) std::memcpy(frame.Data() + 4, data, size);
    OperationList list;
    try {
        list = NetConvertFast2::DeserializeObject<OperationList>(BufferPool::NewSegment(frame, 4, std::int32_t(size)),
                                                                 false);
    } catch (const Net::Exception&) {
        return;
    }
    const Bytes once = Write(list);
    const Bytes twice = Write(Read(once));
    if (once.Length() != twice.Length() || std::memcmp(once.Data(), twice.Data(), std::size_t(once.Length())) != 0) {
        std::abort();  // re-reading what the writer wrote changed the value
    }
}

void Call(const std::uint8_t* data, std::size_t size) {
    Bytes payload = Bytes::CopyOf({data, size});
    const Net::Share::FuncData f =
        NetConvertFast2::DeserializeModel(BufferPool::NewSegment(payload, 0, std::int32_t(size)), false);
    if (!f.error && f.pars.IsNull()) std::abort();  // a decoded call always has its parameter array
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Ready();
    if (size == 0 || size > (1u << 20)) return 0;
    if (data[0] & 1) {
        Call(data + 1, size - 1);
    } else {
        OperationSync(data + 1, size - 1);
    }
    return 0;
}
