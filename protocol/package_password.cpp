/*
 * Keeps one program-wide number in an atomic, 0 until Set accepts a value; the range check
 * precedes the store, so a rejected value leaves the previous one in place.
 */
#include "protocol/package_password.h"

#include <atomic>

#include "containers/exception.h"

namespace Net::Adapter {

namespace {
std::atomic<std::int32_t> g_password{0};
}

std::int32_t PackagePassword::Value() noexcept {
    return g_password.load(std::memory_order_acquire);
}

void PackagePassword::Set(std::int32_t value) {
    if (value < MinValue || value > MaxValue)
        throw ArgumentOutOfRangeException("The package password is a positive 9-digit number.", "value");
    g_password.store(value, std::memory_order_release);
}

}  // namespace Net::Adapter
