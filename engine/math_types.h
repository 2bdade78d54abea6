#pragma once
// The engine's own value types: vectors, integer vectors, the rotation, rectangles and colours that scene objects,
// transforms and the GUI work with. They are plain single-precision (or integer) records with the engine's
// equality rules; the framework's math types (namespace Net) convert to and from them.

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace Engine {

namespace detail {

// Exact equality in which two not-a-numbers are equal and +0 equals -0, and a hash that agrees with it.
constexpr bool SameFloat(float a, float b) {
    return a == b || (a != a && b != b);
}
constexpr int32_t FloatHash(float f) {
    if (f == 0) return 0;
    if (f != f) return static_cast<int32_t>(0xFFC00000u);
    return std::bit_cast<int32_t>(f);
}

}  // namespace detail

struct Vector2 {
    float x = 0;
    float y = 0;

    constexpr Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

    friend constexpr Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Vector2 operator-(Vector2 a) { return {-a.x, -a.y}; }
    friend constexpr Vector2 operator*(Vector2 a, float d) { return {a.x * d, a.y * d}; }
    friend constexpr Vector2 operator*(float d, Vector2 a) { return {a.x * d, a.y * d}; }
    friend constexpr Vector2 operator/(Vector2 a, float d) { return {a.x / d, a.y / d}; }
    // Exact per component.
    constexpr bool Equals(Vector2 o) const { return detail::SameFloat(x, o.x) && detail::SameFloat(y, o.y); }
    constexpr int32_t GetHashCode() const { return detail::FloatHash(x) ^ (detail::FloatHash(y) << 2); }
    // Equal when the squared distance is below 1e-10.
    friend constexpr bool operator==(Vector2 a, Vector2 b) {
        const float dx = a.x - b.x, dy = a.y - b.y;
        return dx * dx + dy * dy < 1e-10f;
    }
};

struct Vector3 {
    float x = 0;
    float y = 0;
    float z = 0;

    constexpr Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    constexpr Vector3(float x_, float y_) : x(x_), y(y_), z(0) {}

    friend constexpr Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend constexpr Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend constexpr Vector3 operator-(Vector3 a) { return {-a.x, -a.y, -a.z}; }
    friend constexpr Vector3 operator*(Vector3 a, float d) { return {a.x * d, a.y * d, a.z * d}; }
    friend constexpr Vector3 operator*(float d, Vector3 a) { return {a.x * d, a.y * d, a.z * d}; }
    friend constexpr Vector3 operator/(Vector3 a, float d) { return {a.x / d, a.y / d, a.z / d}; }
    // Exact per component.
    constexpr bool Equals(Vector3 o) const {
        return detail::SameFloat(x, o.x) && detail::SameFloat(y, o.y) && detail::SameFloat(z, o.z);
    }
    constexpr int32_t GetHashCode() const {
        return detail::FloatHash(x) ^ (detail::FloatHash(y) << 2) ^ (detail::FloatHash(z) >> 2);
    }
    // Equal when the squared distance is below 1e-10.
    friend constexpr bool operator==(Vector3 a, Vector3 b) {
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        return dx * dx + dy * dy + dz * dz < 1e-10f;
    }
};

struct Vector4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    constexpr Vector4() = default;
    constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    friend constexpr Vector4 operator+(Vector4 a, Vector4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
    friend constexpr Vector4 operator-(Vector4 a, Vector4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
    friend constexpr Vector4 operator-(Vector4 a) { return {-a.x, -a.y, -a.z, -a.w}; }
    friend constexpr Vector4 operator*(Vector4 a, float d) { return {a.x * d, a.y * d, a.z * d, a.w * d}; }
    friend constexpr Vector4 operator*(float d, Vector4 a) { return {a.x * d, a.y * d, a.z * d, a.w * d}; }
    friend constexpr Vector4 operator/(Vector4 a, float d) { return {a.x / d, a.y / d, a.z / d, a.w / d}; }
    // Exact per component.
    constexpr bool Equals(Vector4 o) const {
        return detail::SameFloat(x, o.x) && detail::SameFloat(y, o.y) && detail::SameFloat(z, o.z) &&
               detail::SameFloat(w, o.w);
    }
    constexpr int32_t GetHashCode() const {
        return detail::FloatHash(x) ^ (detail::FloatHash(y) << 2) ^ (detail::FloatHash(z) >> 2) ^
               (detail::FloatHash(w) >> 1);
    }
    // Equal when the squared distance is below 1e-10.
    friend constexpr bool operator==(Vector4 a, Vector4 b) {
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dw = a.w - b.w;
        return dx * dx + dy * dy + dz * dz + dw * dw < 1e-10f;
    }
};

struct Vector2Int {
    int32_t x = 0;
    int32_t y = 0;

    constexpr Vector2Int() = default;
    constexpr Vector2Int(int32_t x_, int32_t y_) : x(x_), y(y_) {}
    friend constexpr bool operator==(Vector2Int a, Vector2Int b) = default;
};

struct Vector3Int {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;

    constexpr Vector3Int() = default;
    constexpr Vector3Int(int32_t x_, int32_t y_, int32_t z_) : x(x_), y(y_), z(z_) {}
    friend constexpr bool operator==(Vector3Int a, Vector3Int b) = default;
};

// x, y, z, w with w the scalar part.
struct Quaternion {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    constexpr Quaternion() = default;
    constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    static constexpr Quaternion identity() { return {0, 0, 0, 1}; }
    // Exact per component.
    constexpr bool Equals(Quaternion o) const {
        return detail::SameFloat(x, o.x) && detail::SameFloat(y, o.y) && detail::SameFloat(z, o.z) &&
               detail::SameFloat(w, o.w);
    }
    constexpr int32_t GetHashCode() const {
        return detail::FloatHash(x) ^ (detail::FloatHash(y) << 2) ^ (detail::FloatHash(z) >> 2) ^
               (detail::FloatHash(w) >> 1);
    }

    // The same rotation: dot product above 0.999999 (so q and -q differ).
    friend constexpr bool operator==(Quaternion a, Quaternion b) {
        return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w > 0.999999f;
    }
};

// Origin corner (x, y) and size; a negative width or height extends the other way.
struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    constexpr Rect() = default;
    constexpr Rect(float x_, float y_, float width_, float height_) : x(x_), y(y_), width(width_), height(height_) {}
    friend constexpr bool operator==(Rect a, Rect b) = default;
    // Exact per value, not-a-numbers equal.
    constexpr bool Equals(Rect o) const {
        return detail::SameFloat(x, o.x) && detail::SameFloat(y, o.y) && detail::SameFloat(width, o.width) &&
               detail::SameFloat(height, o.height);
    }
    constexpr int32_t GetHashCode() const {
        return detail::FloatHash(x) ^ (detail::FloatHash(width) << 2) ^ (detail::FloatHash(y) >> 2) ^
               (detail::FloatHash(height) >> 1);
    }
};

struct RectInt {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    constexpr RectInt() = default;
    constexpr RectInt(int32_t x_, int32_t y_, int32_t width_, int32_t height_)
        : x(x_), y(y_), width(width_), height(height_) {}
    friend constexpr bool operator==(RectInt a, RectInt b) = default;
};

// Linear colour channels, nominally 0 to 1 (values above 1 are allowed).
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
    constexpr Color(float r_, float g_, float b_) : r(r_), g(g_), b(b_), a(1) {}
    // Exact per channel.
    constexpr bool Equals(Color o) const {
        return detail::SameFloat(r, o.r) && detail::SameFloat(g, o.g) && detail::SameFloat(b, o.b) &&
               detail::SameFloat(a, o.a);
    }
    constexpr int32_t GetHashCode() const {
        return detail::FloatHash(r) ^ (detail::FloatHash(g) << 2) ^ (detail::FloatHash(b) >> 2) ^
               (detail::FloatHash(a) >> 1);
    }

    // Equal when the squared channel distance is below 1e-10.
    friend constexpr bool operator==(Color p, Color q) {
        const float dr = p.r - q.r, dg = p.g - q.g, db = p.b - q.b, da = p.a - q.a;
        return dr * dr + dg * dg + db * db + da * da < 1e-10f;
    }
};

// Eight bits per channel.
struct Color32 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    constexpr Color32() = default;
    constexpr Color32(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) : r(r_), g(g_), b(b_), a(a_) {}
    friend constexpr bool operator==(Color32 p, Color32 q) = default;
};

// The engine's HTML colour notation.
struct ColorUtility {
    // Reads "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA" (hexadecimal digits in either case; alpha 1 when left out).
    // Anything else leaves color unchanged and returns false.
    static bool TryParseHtmlString(std::string_view text, Color& color);
    // "RRGGBB" / "RRGGBBAA" in upper-case hexadecimal, without the leading '#'.
    static std::string ToHtmlStringRGB(Color32 color);
    static std::string ToHtmlStringRGBA(Color32 color);
    // A float colour goes through its 8-bit form: each channel clamped to [0, 1], times 255, rounded half to even.
    static Color32 ToColor32(Color color);
    static std::string ToHtmlStringRGB(Color color) { return ToHtmlStringRGB(ToColor32(color)); }
    static std::string ToHtmlStringRGBA(Color color) { return ToHtmlStringRGBA(ToColor32(color)); }
};

}  // namespace Engine
