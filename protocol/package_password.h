#pragma once
// PackagePassword: the deployment setting that gives the cipher package adapters (MD5EncryptDataHeadAdapter,
// MD5EncryptDataBodyAdapter, EncryptDataBodyAdapter) their default Password. Both ends must hold the same value.
// It starts unset (0) and the host sets it at start-up, before it creates those adapters, from its own
// configuration; an adapter made while it is unset refuses every frame with the cipher's password exception until
// its Password is set. The value is never logged.

#include <cstdint>

namespace Net::Adapter {

class PackagePassword {
public:
    // The smallest and largest values of the setting: a positive 9-digit decimal number.
    static constexpr std::int32_t MinValue = 100000000;
    static constexpr std::int32_t MaxValue = 999999999;

    // The setting; 0 while unset.
    static std::int32_t Value() noexcept;
    // ArgumentOutOfRangeException for a value outside MinValue..MaxValue.
    static void Set(std::int32_t value);
};

}  // namespace Net::Adapter
