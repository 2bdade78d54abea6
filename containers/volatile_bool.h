#pragma once
// One truth value read and written atomically with sequentially consistent order: the per-slot "stored" flag of
// QueueSafe. A reader that sees the flag true also sees every write the setter made before setting it.

#include <atomic>

namespace Net::System {

using VolatileBool = std::atomic<bool>;

static_assert(VolatileBool::is_always_lock_free);

}  // namespace Net::System
