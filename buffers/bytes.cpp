#include "buffers/bytes.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "containers/exception.h"

namespace Net::System {
namespace {

using Mark = std::atomic<bool>;
static_assert(sizeof(Mark) <= 16 && alignof(Mark) <= 16, "the pool mark must fit the block head");

// Frees a block made by Allocate, given its data pointer.
struct BlockDeleter {
    void operator()(std::uint8_t* data) const noexcept {
        std::uint8_t* block = data - 16;
        reinterpret_cast<Mark*>(block)->~Mark();
        std::free(block);
    }
};

}  // namespace

Bytes Bytes::Allocate(std::int32_t length) {
    if (length < 0) throw ArgumentOutOfRangeException("Non-negative number required.", "length");
    static_assert(HeadSize == 16);
    // calloc commits pages lazily, so even the 1 GiB class costs only what is touched.
    auto* block = static_cast<std::uint8_t*>(std::calloc(HeadSize + std::size_t(length), 1));
    if (!block) throw std::bad_alloc();
    new (block) Mark(false);
    Bytes b;
    // Should the control block fail to allocate, shared_ptr frees the block through the deleter.
    b.storage_ = std::shared_ptr<std::uint8_t[]>(block + HeadSize, BlockDeleter{});
    b.length_ = length;
    b.marked_ = true;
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

}  // namespace Net::System
