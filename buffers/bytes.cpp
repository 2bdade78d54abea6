#include "buffers/bytes.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "containers/exception.h"

namespace Net::System {
namespace {

// Frees calloc'd storage. It also carries the pool mark of the block, reached through std::get_deleter.
struct BytesDeleter {
    bool inPool = false;
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};

}  // namespace

Bytes Bytes::Allocate(std::int32_t length) {
    if (length < 0) throw ArgumentOutOfRangeException("Non-negative number required.", "length");
    // calloc commits pages lazily, so even the 1 GiB class costs only what is touched.
    auto* p = static_cast<std::uint8_t*>(std::calloc(length ? std::size_t(length) : 1, 1));
    if (!p) throw std::bad_alloc();
    Bytes b;
    try {
        b.storage_ = std::shared_ptr<std::uint8_t[]>(p, BytesDeleter{});
    } catch (...) {
        std::free(p);
        throw;
    }
    b.length_ = length;
    return b;
}

Bytes Bytes::CopyOf(std::span<const std::uint8_t> data) {
    if (data.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
        throw ArgumentOutOfRangeException("The array is longer than 2^31 - 1 bytes.", "data");
    Bytes b = Allocate(std::int32_t(data.size()));
    if (!data.empty()) std::memcpy(b.Data(), data.data(), data.size());
    return b;
}

std::uint8_t& Bytes::operator[](std::int32_t index) const {
    if (!storage_) throw NullReferenceException("Object reference not set to an instance of an object.");
    if (index < 0 || index >= length_) throw IndexOutOfRangeException("Index was outside the bounds of the array.");
    return storage_[index];
}

bool* Bytes::PoolMark() const noexcept {
    auto* d = std::get_deleter<BytesDeleter>(storage_);
    return d ? &d->inPool : nullptr;
}

}  // namespace Net::System
