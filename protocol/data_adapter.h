#pragma once
// DataAdapter: the package adapter installed by default. No head, no change: a frame is the 5-byte frame head
// followed directly by the records.

#include <atomic>
#include <cstdint>

#include "protocol/i_package_adapter.h"

namespace Net::Adapter {

class DataAdapter : public Share::IPackageAdapter {
public:
    std::int32_t HeadCount() const override { return headCount_.load(std::memory_order_relaxed); }
    void SetHeadCount(std::int32_t value) override { headCount_.store(value, std::memory_order_relaxed); }
    // Leaves Position at the end of the body, as every Pack does.
    void Pack(System::ISegment& stream) override { stream.Position = stream.Offset + stream.Count; }
    bool Unpack(System::ISegment&, std::int32_t, std::int32_t) override { return true; }

private:
    std::atomic<std::int32_t> headCount_{0};
};

}  // namespace Net::Adapter
