#pragma once
// The progress report of reliable-datagram and file transfers.

#include <cstdint>

#include "runtime/reflection/reflection.h"

namespace Net::Share {

enum class RTState : int32_t {
    Sending = 0,
    Download = 1,
    FailSend = 2,
    Complete = 3,
    Retransmission = 4,
};

struct RTProgress {
    // Null for reliable-datagram progress; the file name for file transfers.
    String name;
    // Percent, 0 to 100.
    float progress = 0;
    RTState state = RTState::Sending;

    RTProgress() = default;
    RTProgress(float progress_, RTState state_) : progress(progress_), state(state_) {}
    RTProgress(String name_, float progress_, RTState state_)
        : name(std::move(name_)), progress(progress_), state(state_) {}
};

}  // namespace Net::Share
