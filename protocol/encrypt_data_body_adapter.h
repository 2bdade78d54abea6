#pragma once
// EncryptDataBodyAdapter: no head; Pack ciphers the body in place and Unpack deciphers it, always returning true.
// It has no check of its own: with a wrong password the record reader receives garbled bytes. Password is the
// cipher's key, the same on both ends; its default is the PackagePassword setting. Pack and Unpack throw the
// cipher's password exception while Password is below 10000000.

#include <atomic>
#include <cstdint>

#include "protocol/i_package_adapter.h"

namespace Net::Adapter {

class EncryptDataBodyAdapter : public Share::IPackageAdapter {
public:
    EncryptDataBodyAdapter();
    explicit EncryptDataBodyAdapter(std::int32_t password) : Password(password) {}

    std::atomic<std::int32_t> Password;

    std::int32_t HeadCount() const override { return headCount_.load(std::memory_order_relaxed); }
    void SetHeadCount(std::int32_t value) override { headCount_.store(value, std::memory_order_relaxed); }
    void Pack(System::ISegment& stream) override;
    bool Unpack(System::ISegment& stream, std::int32_t frame, std::int32_t uid) override;

private:
    std::atomic<std::int32_t> headCount_{0};
};

}  // namespace Net::Adapter
