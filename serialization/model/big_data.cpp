/*
 * Hands out transfer ids, starting at 1, from one atomic counter shared by all threads.
 */
#include "serialization/model/big_data.h"

#include <atomic>

namespace Net::Share {

int32_t BigData::NewId() {
    static std::atomic<uint32_t> next{1};
    return static_cast<int32_t>(next.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace Net::Share
