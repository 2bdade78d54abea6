#pragma once
// EncryptHelper: the keyed byte cipher of the package adapters, and three text functions offered to applications.
//
// The byte cipher adds (ToEncrypt) or subtracts (ToDecrypt) a key stream modulo 256, one key byte per data byte.
// The key stream comes from Knuth's subtractive generator seeded with the password; every call starts a fresh
// generator, so the same bytes always cipher alike. It is an obfuscation shared by both ends, not encryption: it
// gives neither confidentiality nor authenticity against a peer that has seen one frame.
//
// DESEncrypt and DESDecrypt keep their historical names but are AES (128-bit block) in ECB mode with PKCS#7 padding,
// keyed by the UTF-8 bytes of a text, with Base64 text outside. They exist for compatibility; new code should not
// use them to protect anything.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "buffers/bytes.h"

namespace Net::Helper {

// The key stream of the byte cipher: Knuth's subtractive generator in the exact form that both ends use, the
// sequence of a RandomSafe seeded alike (Next(255)) without its per-draw lock: each cipher call owns one, never
// shared between threads. Each key byte lies in 0..254 (never 255).
class CipherKeyStream {
public:
    explicit CipherKeyStream(std::int32_t seed) noexcept;
    // The next raw draw, in [0, 2147483647).
    std::int32_t NextRaw() noexcept {
        if (++inext_ >= 56) inext_ = 1;
        if (++inextp_ >= 56) inextp_ = 1;
        // The state is signed 32-bit and wraps (two's complement) so the stream matches the peer's byte for byte.
        std::int32_t r = std::int32_t(std::uint32_t(state_[inext_]) - std::uint32_t(state_[inextp_]));
        if (r == MBIG) --r;
        if (r < 0) r = std::int32_t(std::uint32_t(r) + std::uint32_t(MBIG));
        state_[inext_] = r;
        return r;
    }
    // The next key byte, in 0..254.
    std::uint8_t Next() noexcept { return std::uint8_t(std::int32_t(double(NextRaw()) * (1.0 / MBIG) * 255.0)); }

    static constexpr std::int32_t MBIG = 2147483647;
    static constexpr std::int32_t MSEED = 161803398;

private:
    std::int32_t state_[56];
    std::int32_t inext_ = 0;
    std::int32_t inextp_ = 21;
};

class EncryptHelper {
public:
    // The smallest password the byte cipher accepts.
    static constexpr std::int32_t MinPassword = 10000000;

    // Ciphers `count` bytes of `buffer` from `index` in place and returns `buffer`. A password below MinPassword
    // throws Net::Exception "密码值不能小于10000000" before anything changes; a null buffer throws
    // ArgumentNullException, a range outside it ArgumentOutOfRangeException.
    static System::Bytes ToEncrypt(std::int32_t password, const System::Bytes& buffer, std::int32_t index,
                                   std::int32_t count);
    static System::Bytes ToEncrypt(std::int32_t password, const System::Bytes& buffer);
    // The inverse, in place; returns `buffer`.
    static System::Bytes ToDecrypt(std::int32_t password, const System::Bytes& buffer, std::int32_t index,
                                   std::int32_t count);
    static System::Bytes ToDecrypt(std::int32_t password, const System::Bytes& buffer);
    // The same over raw memory: `count` bytes at `data`, in place.
    static void ToEncrypt(std::int32_t password, std::uint8_t* data, std::int32_t count);
    static void ToDecrypt(std::int32_t password, std::uint8_t* data, std::int32_t count);

    // Throws the password exception when `password` is below MinPassword.
    static void CheckPassword(std::int32_t password);

    // "" for an empty text; else Base64 of AES-ECB-PKCS#7 over the UTF-8 bytes of `text`, keyed by the UTF-8 bytes of
    // `encryptKey`. ArgumentException for a key that is not 16, 24 or 32 bytes long.
    static std::string DESEncrypt(std::string_view encryptKey, std::string_view text);
    // "" for a text shorter than 2 characters; else the inverse of DESEncrypt. ArgumentException for a bad key
    // length, FormatException for text that is not Base64 or whose cipher text does not decrypt (wrong key, bad
    // padding, not a whole number of blocks).
    static std::string DESDecrypt(std::string_view encryptKey, std::string_view text);

    // The MD5 digest of the UTF-8 bytes of `text` as 32 lower-case hexadecimal digits.
    static std::string GetMD5(std::string_view text);

    // The 16-byte MD5 digest (RFC 1321) of `data`.
    static void MD5(std::span<const std::uint8_t> data, std::uint8_t (&digest)[16]);
};

}  // namespace Net::Helper
