#pragma once
// The framework's one UTF-8 / UTF-16 converter.
//
// Text is UTF-8 in std::string everywhere; UTF-16 (char16_t) appears only where code units are counted. Every
// conversion is total: an ill-formed UTF-8 sequence is replaced by U+FFFD (bytes EF BF BD), one replacement for each
// maximal subpart of the ill-formed sequence (the Unicode recommended practice, so that every peer decodes the same
// bytes to the same text), and an unpaired UTF-16 surrogate becomes U+FFFD too. Surrogate code points encoded in
// UTF-8 (ED A0..BF ..) and overlong forms are ill-formed.
//
// The "Encode…Into" functions write into a caller's byte range that must hold at least the matching "…Length" bytes;
// they never write more and return the number of bytes written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Net::Text {

// The replacement character U+FFFD as UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// ---- UTF-8 in, UTF-8 out -----------------------------------------------------------------------------------------

// Number of leading bytes of [data, data + size) that form well-formed UTF-8 (never splits a sequence).
std::size_t Utf8ValidPrefix(const std::uint8_t* data, std::size_t size) noexcept;
inline std::size_t Utf8ValidPrefix(std::string_view s) noexcept {
    return Utf8ValidPrefix(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Whether the bytes are well-formed UTF-8 (one fast pass: ASCII in blocks, the rest through an automaton).
bool IsValidUtf8(const std::uint8_t* data, std::size_t size) noexcept;
inline bool IsValidUtf8(std::string_view s) noexcept {
    return IsValidUtf8(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Bytes of the repaired form of s: equal to s.size() when s is well-formed.
std::size_t RepairedUtf8Length(std::string_view s) noexcept;

// Writes the repaired form of s into dst (RepairedUtf8Length(s) bytes); returns the bytes written.
std::size_t RepairUtf8Into(std::string_view s, std::uint8_t* dst) noexcept;

// Decodes bytes as UTF-8 into a well-formed UTF-8 string: a copy when they are well-formed, else repaired.
std::string DecodeUtf8(const std::uint8_t* data, std::size_t size);
inline std::string RepairUtf8(std::string_view s) {
    return DecodeUtf8(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// ---- UTF-16 -> UTF-8 ---------------------------------------------------------------------------------------------

// Bytes of the UTF-8 form of s (an unpaired surrogate counts as the 3 bytes of U+FFFD).
std::size_t Utf8Length(std::u16string_view s) noexcept;

// Writes the UTF-8 form of s into dst (Utf8Length(s) bytes); returns the bytes written.
std::size_t EncodeUtf8Into(std::u16string_view s, std::uint8_t* dst) noexcept;

std::string ToUtf8(std::u16string_view s);

// ---- UTF-8 -> UTF-16 ---------------------------------------------------------------------------------------------

// Code units of the UTF-16 form of the UTF-8 bytes (each ill-formed subpart counts as one U+FFFD).
std::size_t Utf16Length(const std::uint8_t* data, std::size_t size) noexcept;
inline std::size_t Utf16Length(std::string_view s) noexcept {
    return Utf16Length(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Writes the UTF-16 form into dst (Utf16Length code units); returns the code units written.
std::size_t DecodeUtf16Into(const std::uint8_t* data, std::size_t size, char16_t* dst) noexcept;

std::u16string ToUtf16(std::string_view s);

}  // namespace Net::Text
