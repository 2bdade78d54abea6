#pragma once
// Net::Color32, the framework's own 8-bit colour. hex holds the colour in the engine's HTML notation without the
// leading '#'; only the conversions to and from Engine::Color32 read and write it, and equality, hashing and the
// serializers ignore it.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/math_types.h"
#include "runtime/reflection/builtin_types.h"

namespace Net {

struct Color32 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;
    // Null in a default colour, empty after the constructor from the four bytes.
    String hex;

    Color32() = default;
    Color32(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) : r(r_), g(g_), b(b_), a(a_), hex(std::string()) {}
    // The bytes, and hex = the engine's RGB hex text of the colour.
    Color32(const Engine::Color32& c);
    // When hex is set, the engine's reading of "#" + hex (rounded half to even), with this colour's alpha when the
    // text has none; otherwise, or when hex does not read, the bytes.
    operator Engine::Color32() const;

    // Each channel a + (b - a) * t in float, truncated toward zero and kept in 8 bits; Lerp clamps t to [0, 1].
    static Color32 Lerp(const Color32& a, const Color32& b, float t);
    static Color32 LerpUnclamped(const Color32& a, const Color32& b, float t);

    int32_t GetHashCode() const;
    // "RGBA(r, g, b, a)"; the second form formats each byte with format.
    std::string ToString() const;
    std::string ToString(std::string_view format) const;

    friend bool operator==(const Color32& p, const Color32& q) {
        return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a;
    }
    friend bool operator==(const Color32& p, const Engine::Color32& q) {
        return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a;
    }
    friend bool operator==(const Engine::Color32& p, const Color32& q) { return q == p; }
};

}  // namespace Net
