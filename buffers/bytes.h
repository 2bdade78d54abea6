#pragma once
// Bytes: the framework's byte array. A shared, nullable, fixed-length block of bytes whose identity is its storage:
// copies share the storage, and two Bytes are equal only when they share it. New storage is zero-filled, so that a
// reserved but unwritten part of a buffer never carries old heap contents.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace Net::System {

class Bytes {
public:
    // The null array.
    Bytes() noexcept = default;
    Bytes(std::nullptr_t) noexcept {}

    // A new zero-filled array of `length` bytes. Throws ArgumentOutOfRangeException for a negative length and
    // std::bad_alloc when memory cannot hold it.
    static Bytes Allocate(std::int32_t length);

    // A new array holding a copy of `data`. Throws ArgumentOutOfRangeException above 2^31 - 1 bytes.
    static Bytes CopyOf(std::span<const std::uint8_t> data);

    // Adopts storage owned elsewhere (the storage must hold `length` bytes). Such an array carries no pool mark, so
    // the pool cannot tell when it lies in a stack twice; prefer Allocate.
    Bytes(std::shared_ptr<std::uint8_t[]> storage, std::int32_t length) noexcept
        : storage_(std::move(storage)), length_(storage_ ? length : 0) {}

    bool IsNull() const noexcept { return !storage_; }
    explicit operator bool() const noexcept { return bool(storage_); }

    // The array's length; 0 for the null array.
    std::int32_t Length() const noexcept { return length_; }
    std::uint8_t* Data() const noexcept { return storage_.get(); }

    std::span<std::uint8_t> Span() const noexcept { return {storage_.get(), std::size_t(length_)}; }
    std::uint8_t* begin() const noexcept { return storage_.get(); }
    std::uint8_t* end() const noexcept { return storage_.get() + length_; }

    // Bounds-checked element access: IndexOutOfRangeException outside [0, Length), NullReferenceException when null.
    std::uint8_t& operator[](std::int32_t index) const;

    // How many Bytes (and other owners) share the storage.
    long UseCount() const noexcept { return storage_.use_count(); }
    const std::shared_ptr<std::uint8_t[]>& Storage() const noexcept { return storage_; }

    // Identity: the same storage (two null arrays are equal).
    friend bool operator==(const Bytes& a, const Bytes& b) noexcept { return a.storage_ == b.storage_; }
    friend bool operator==(const Bytes& a, std::nullptr_t) noexcept { return !a.storage_; }

private:
    friend class SegmentPool;

    // Storage made by Allocate starts this far into its block; the block's head holds the pool mark.
    static constexpr std::size_t HeadSize = 16;

    // The "lies in a pool stack" mark of storage made by Allocate; nullptr for adopted storage.
    std::atomic<bool>* PoolMark() const noexcept {
        return marked_ ? reinterpret_cast<std::atomic<bool>*>(storage_.get() - HeadSize) : nullptr;
    }

    std::shared_ptr<std::uint8_t[]> storage_;
    std::int32_t length_ = 0;
    bool marked_ = false;  // the storage was made by Allocate and carries a pool mark
};

}  // namespace Net::System

template <>
struct std::hash<Net::System::Bytes> {
    std::size_t operator()(const Net::System::Bytes& b) const noexcept { return std::hash<const void*>()(b.Data()); }
};
