#pragma once
// Hash and exact equality of single-precision components, shared by the math value types.

#include <bit>
#include <cmath>
#include <cstdint>

namespace Net {

// The float's 32-bit pattern, with both zeros giving 0 and every not-a-number the same value, so that values that
// are Equals give the same hash.
inline int32_t FloatHash(float f) {
    if (f == 0) return 0;
    if (std::isnan(f)) return static_cast<int32_t>(0xFFC00000u);
    return std::bit_cast<int32_t>(f);
}

// Exact comparison in which two not-a-numbers are equal and +0 equals -0.
inline bool FloatEquals(float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace Net
