#pragma once
// Net::Color, the framework's own float colour (r, g, b, a). hex holds the colour in the engine's HTML notation
// without the leading '#'; only the conversions to and from the engine's colour types read and write it, and
// equality, hashing and the serializers ignore it.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/math_types.h"
#include "runtime/reflection/builtin_types.h"
#include "serialization/model/color32.h"
#include "serialization/model/vector4.h"

namespace Net {

struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
    // Null in a default colour, empty after every constructor but the one from Net::Color32.
    String hex;

    Color() = default;
    Color(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_), hex(std::string()) {}
    Color(float r_, float g_, float b_) : r(r_), g(g_), b(b_), a(1), hex(std::string()) {}

    // r, g, b, a <-> x, y, z, w.
    Color(const Vector4& v) : r(v.x), g(v.y), b(v.z), a(v.w), hex(std::string()) {}
    operator Vector4() const { return {r, g, b, a}; }
    // Each byte / 255, hex carried over.
    Color(const Color32& c);
    // Per channel: below 0 -> 0, else min(c, 1) x 255 truncated toward zero; hex carried over.
    operator Color32() const;
    // Channels copied.
    Color(const Engine::Color& c) : r(c.r), g(c.g), b(c.b), a(c.a), hex(std::string()) {}
    // Each byte / 255.
    Color(const Engine::Color32& c);
    // When hex is empty, the four channels; otherwise the engine's reading of "#" + hex, with this colour's alpha
    // when the text has none (and the channels when the text does not read).
    operator Engine::Color() const;
    // The engine colour above, then per channel round(clamp(c, 0, 1) x 255) with halves to even.
    operator Engine::Color32() const;

    static Color red() { return {1, 0, 0, 1}; }
    static Color green() { return {0, 1, 0, 1}; }
    static Color blue() { return {0, 0, 1, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color yellow() { return {1, 0.921568632f, 0.0156862754f, 1}; }
    static Color cyan() { return {0, 1, 1, 1}; }
    static Color magenta() { return {1, 0, 1, 1}; }
    static Color gray() { return {0.5f, 0.5f, 0.5f, 1}; }
    static Color grey() { return {0.5f, 0.5f, 0.5f, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }

    // Channel-wise; Lerp clamps t to [0, 1].
    static Color Lerp(const Color& a, const Color& b, float t);
    static Color LerpUnclamped(const Color& a, const Color& b, float t);
    // r, g, b scaled, alpha kept / alpha scaled only.
    Color RGBMultiplied(float multiplier) const { return {r * multiplier, g * multiplier, b * multiplier, a}; }
    Color RGBMultiplied(const Color& multiplier) const {
        return {r * multiplier.r, g * multiplier.g, b * multiplier.b, a};
    }
    Color AlphaMultiplied(float multiplier) const { return {r, g, b, a * multiplier}; }
    // 0.299 r + 0.587 g + 0.114 b.
    float grayscale() const { return 0.299f * r + 0.587f * g + 0.114f * b; }
    float maxColorComponent() const;

    // r, g, b, a for 0 to 3; any other index throws IndexOutOfRangeException("Invalid Vector3 index!").
    float operator[](int32_t index) const;
    float& operator[](int32_t index);

    // Hue, saturation and value, each in [0, 1].
    static void RGBToHSV(const Color& rgbColor, float& H, float& S, float& V);
    static Color HSVToRGB(float H, float S, float V) { return HSVToRGB(H, S, V, true); }
    // Without hdr each channel is clamped to [0, 1].
    static Color HSVToRGB(float H, float S, float V, bool hdr);

    // Exact per channel (not-a-number equals not-a-number, +0 equals -0); == is plain float equality.
    bool Equals(const Color& other) const;
    int32_t GetHashCode() const;
    // "RGBA(r, g, b, a)" with three decimals each, or each channel formatted with format.
    std::string ToString() const;
    std::string ToString(std::string_view format) const;

    friend Color operator+(const Color& p, const Color& q) { return {p.r + q.r, p.g + q.g, p.b + q.b, p.a + q.a}; }
    friend Color operator-(const Color& p, const Color& q) { return {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a}; }
    friend Color operator*(const Color& p, const Color& q) { return {p.r * q.r, p.g * q.g, p.b * q.b, p.a * q.a}; }
    friend Color operator*(const Color& p, float d) { return {p.r * d, p.g * d, p.b * d, p.a * d}; }
    friend Color operator*(float d, const Color& p) { return {p.r * d, p.g * d, p.b * d, p.a * d}; }
    friend Color operator/(const Color& p, float d) { return {p.r / d, p.g / d, p.b / d, p.a / d}; }
    friend bool operator==(const Color& p, const Color& q) {
        return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a;
    }

    // With the engine's colour: channel-wise, the result of the left operand's type; equality is exact.
    friend Color operator+(const Color& p, const Engine::Color& q) { return p + Color(q); }
    friend Color operator-(const Color& p, const Engine::Color& q) { return p - Color(q); }
    friend Color operator*(const Color& p, const Engine::Color& q) { return p * Color(q); }
    friend Color operator/(const Color& p, const Engine::Color& q) {
        return {p.r / q.r, p.g / q.g, p.b / q.b, p.a / q.a};
    }
    friend Engine::Color operator+(const Engine::Color& p, const Color& q) {
        return {p.r + q.r, p.g + q.g, p.b + q.b, p.a + q.a};
    }
    friend Engine::Color operator-(const Engine::Color& p, const Color& q) {
        return {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a};
    }
    friend Engine::Color operator*(const Engine::Color& p, const Color& q) {
        return {p.r * q.r, p.g * q.g, p.b * q.b, p.a * q.a};
    }
    friend Engine::Color operator/(const Engine::Color& p, const Color& q) {
        return {p.r / q.r, p.g / q.g, p.b / q.b, p.a / q.a};
    }
    friend bool operator==(const Color& p, const Engine::Color& q) { return p == Color(q); }
    friend bool operator==(const Engine::Color& p, const Color& q) { return Color(p) == q; }
};

}  // namespace Net
