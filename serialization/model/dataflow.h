#pragma once
// Dataflow: the traffic of the last second, raised once a second through OnNetworkDataTraffic by both endpoints.

#include <cstdint>
#include <string>

#include "runtime/reflection/reflection.h"

namespace Net::Share {

// One server processing thread group's passes per second.
struct FPSEntity {
    int32_t Id = 0;
    int32_t FPS = 0;

    FPSEntity() = default;
    FPSEntity(int32_t id, int32_t fps) : Id(id), FPS(fps) {}
};

struct Dataflow {
    // Frames and bytes sent in the last second.
    int32_t sendNumber = 0;
    int32_t sendCount = 0;
    // Reads and bytes received in the last second.
    int32_t receiveNumber = 0;
    int32_t receiveCount = 0;
    // Records handled.
    int32_t resolveNumber = 0;
    // Bytes sent and received since start.
    int64_t outflowTotal = 0;
    int64_t inflowTotal = 0;
    // Processing passes per second.
    int32_t FPS = 0;
    // The server's per-thread-group rates; null on the client.
    Array<FPSEntity> FPSArray;

    // "FPS{0}:{1} " for each entry in order (Id, then FPS); empty for an empty or a null array.
    std::string FPSToString() const;
};

}  // namespace Net::Share
