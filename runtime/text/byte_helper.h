#pragma once
// Byte counts as short texts with a unit letter.

#include <string>

namespace Net::Helper {

class ByteHelper {
public:
    // size scaled by 1024 per step through the units "B", "K", "M", "G", "T", "P" while it is at least 1024 (and
    // a unit is left), rounded to 2 decimals with ties to even, as the shortest decimal text without trailing zeros
    // ("." as the decimal point) followed by the unit: 1536 gives "1.5K", 1048575 gives "1024K". A negative size
    // stays in bytes.
    static std::string ToString(double size);
};

}  // namespace Net::Helper
