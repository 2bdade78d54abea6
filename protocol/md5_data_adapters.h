#pragma once
// The two MD5 package adapters. Both reserve a 16-byte head holding an MD5 digest (RFC 1321) of the frame body, the
// bytes from the first record byte to the end of the frame:
//
//   MD5EncryptDataHeadAdapter  head = the digest ciphered with Password; the body travels unchanged.
//   MD5EncryptDataBodyAdapter  head = the digest of the plain body, unciphered; the body is ciphered in place.
//
// A digest that does not match logs "[{uid}]MD5CRC校验失败!" as an error and drops the frame. The digest catches
// accidents, not attackers: the cipher's key stream restarts every frame, so a peer that has seen one frame can
// forge the head. Password is the cipher's key, the same on both ends; its default is the PackagePassword setting.
// Pack and Unpack throw the cipher's password exception while Password is below 10000000, and
// InvalidOperationException while HeadCount is not 16.

#include <atomic>
#include <cstdint>

#include "protocol/i_package_adapter.h"

namespace Net::Adapter {

class MD5EncryptDataHeadAdapter : public Share::IPackageAdapter {
public:
    static constexpr std::int32_t DigestSize = 16;

    MD5EncryptDataHeadAdapter();
    explicit MD5EncryptDataHeadAdapter(std::int32_t password) : Password(password) {}

    std::atomic<std::int32_t> Password;

    std::int32_t HeadCount() const override { return headCount_.load(std::memory_order_relaxed); }
    void SetHeadCount(std::int32_t value) override { headCount_.store(value, std::memory_order_relaxed); }
    void Pack(System::ISegment& stream) override;
    bool Unpack(System::ISegment& stream, std::int32_t frame, std::int32_t uid) override;

private:
    std::atomic<std::int32_t> headCount_{DigestSize};
};

class MD5EncryptDataBodyAdapter : public Share::IPackageAdapter {
public:
    static constexpr std::int32_t DigestSize = 16;

    MD5EncryptDataBodyAdapter();
    explicit MD5EncryptDataBodyAdapter(std::int32_t password) : Password(password) {}

    std::atomic<std::int32_t> Password;

    std::int32_t HeadCount() const override { return headCount_.load(std::memory_order_relaxed); }
    void SetHeadCount(std::int32_t value) override { headCount_.store(value, std::memory_order_relaxed); }
    void Pack(System::ISegment& stream) override;
    bool Unpack(System::ISegment& stream, std::int32_t frame, std::int32_t uid) override;

private:
    std::atomic<std::int32_t> headCount_{DigestSize};
};

}  // namespace Net::Adapter
