#pragma once
// Net::Vector2, the framework's own 2-component vector (single precision). Converts implicitly to and from
// Engine::Vector2; the conversions to and from Net::Vector3 and Net::Vector4 are declared by those types.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "engine/math_types.h"

namespace Net {

struct Vector2 {
    float x = 0;
    float y = 0;

    static constexpr float kEpsilon = 1e-5f;
    static constexpr float kEpsilonNormalSqrt = 1e-15f;

    static const Vector2 zeroVector;
    static const Vector2 oneVector;
    static const Vector2 upVector;
    static const Vector2 downVector;
    static const Vector2 leftVector;
    static const Vector2 rightVector;
    static const Vector2 positiveInfinityVector;
    static const Vector2 negativeInfinityVector;

    constexpr Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}
    constexpr Vector2(const Engine::Vector2& v) : x(v.x), y(v.y) {}
    constexpr operator Engine::Vector2() const { return {x, y}; }

    static Vector2 zero() { return zeroVector; }
    static Vector2 one() { return oneVector; }
    static Vector2 up() { return upVector; }
    static Vector2 down() { return downVector; }
    static Vector2 left() { return leftVector; }
    static Vector2 right() { return rightVector; }
    static Vector2 positiveInfinity() { return positiveInfinityVector; }
    static Vector2 negativeInfinity() { return negativeInfinityVector; }

    void Set(float newX, float newY) {
        x = newX;
        y = newY;
    }
    // x, y for 0, 1; any other index throws IndexOutOfRangeException("Invalid Vector2 index!").
    float operator[](int32_t index) const;
    float& operator[](int32_t index);

    // Lengths. Length and LengthSquared sum in double precision.
    float magnitude() const;
    float sqrMagnitude() const { return x * x + y * y; }
    float SqrMagnitude() const { return x * x + y * y; }
    static float SqrMagnitude(const Vector2& v) { return v.x * v.x + v.y * v.y; }
    float Length() const;
    float LengthSquared() const;

    // Products.
    static float Dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
    static Vector2 Scale(const Vector2& a, const Vector2& b) { return {a.x * b.x, a.y * b.y}; }
    void Scale(const Vector2& s) {
        x *= s.x;
        y *= s.y;
    }

    // Named arithmetic, by value and by reference.
    static Vector2 Add(const Vector2& a, const Vector2& b) { return {a.x + b.x, a.y + b.y}; }
    static void Add(const Vector2& a, const Vector2& b, Vector2& result) { result = Add(a, b); }
    static Vector2 Sub(const Vector2& a, const Vector2& b) { return {a.x - b.x, a.y - b.y}; }
    static void Sub(const Vector2& a, const Vector2& b, Vector2& result) { result = Sub(a, b); }
    static Vector2 Multiply(const Vector2& a, const Vector2& b) { return {a.x * b.x, a.y * b.y}; }
    static void Multiply(const Vector2& a, const Vector2& b, Vector2& result) { result = Multiply(a, b); }
    static Vector2 Multiply(const Vector2& a, float scaleFactor) { return {a.x * scaleFactor, a.y * scaleFactor}; }
    static void Multiply(const Vector2& a, float scaleFactor, Vector2& result) { result = Multiply(a, scaleFactor); }
    static Vector2 Divide(const Vector2& a, const Vector2& b) { return {a.x / b.x, a.y / b.y}; }
    static void Divide(const Vector2& a, const Vector2& b, Vector2& result) { result = Divide(a, b); }
    static Vector2 Divide(const Vector2& a, float divider) { return {a.x / divider, a.y / divider}; }
    static void Divide(const Vector2& a, float divider, Vector2& result) { result = Divide(a, divider); }
    static Vector2 Negate(const Vector2& v) { return {-v.x, -v.y}; }
    static void Negate(const Vector2& v, Vector2& result) { result = Negate(v); }

    // Distance; the by-reference forms sum in double precision.
    static float Distance(const Vector2& a, const Vector2& b);
    static void Distance(const Vector2& a, const Vector2& b, float& result);
    static float DistanceSquared(const Vector2& a, const Vector2& b);
    static void DistanceSquared(const Vector2& a, const Vector2& b, float& result);

    // Normalization. The instance forms give the zero vector for a length of 1e-5 or less; the static and the
    // by-reference forms return the input unchanged when the squared length (double precision) is below 1e-5.
    void Normalize();
    Vector2 normalized() const;
    static Vector2 Normalize(const Vector2& v);
    static void Normalize(const Vector2& v, Vector2& result);

    // Limits.
    static Vector2 Min(const Vector2& a, const Vector2& b);
    static Vector2 Max(const Vector2& a, const Vector2& b);
    static Vector2 Clamp(const Vector2& value, const Vector2& min, const Vector2& max);
    static Vector2 ClampMagnitude(const Vector2& v, float maxLength);

    // Interpolation. Lerp clamps t to [0, 1]; the by-reference Lerp does not.
    static Vector2 Lerp(const Vector2& a, const Vector2& b, float t);
    static Vector2 LerpUnclamped(const Vector2& a, const Vector2& b, float t);
    static void Lerp(const Vector2& a, const Vector2& b, float amount, Vector2& result);
    static Vector2 SmoothStep(const Vector2& a, const Vector2& b, float amount);
    static void SmoothStep(const Vector2& a, const Vector2& b, float amount, Vector2& result);
    static Vector2 MoveTowards(const Vector2& current, const Vector2& target, float maxDistanceDelta);
    static Vector2 SmoothDamp(const Vector2& current, Vector2 target, Vector2& currentVelocity, float smoothTime,
                              float maxSpeed, float deltaTime);
    // The engine's frame time as deltaTime; without maxSpeed, no speed limit.
    static Vector2 SmoothDamp(const Vector2& current, const Vector2& target, Vector2& currentVelocity, float smoothTime,
                              float maxSpeed);
    static Vector2 SmoothDamp(const Vector2& current, const Vector2& target, Vector2& currentVelocity,
                              float smoothTime);

    // Angles in degrees. The by-reference Angle normalizes from and to in place.
    static float Angle(const Vector2& from, const Vector2& to);
    static void Angle(Vector2& from, Vector2& to, float& result);
    static float SignedAngle(const Vector2& from, const Vector2& to);

    // Projection.
    static Vector2 Reflect(const Vector2& inDirection, const Vector2& inNormal);
    static void Reflect(const Vector2& inDirection, const Vector2& inNormal, Vector2& result);
    static Vector2 Perpendicular(const Vector2& inDirection) { return {-inDirection.y, inDirection.x}; }

    // Exact per component (not-a-number equals not-a-number, +0 equals -0).
    bool Equals(const Vector2& other) const;
    int32_t GetHashCode() const;
    // "(x, y)" with one decimal each; the second form formats each component with format.
    std::string ToString() const;
    std::string ToString(std::string_view format) const;

    friend Vector2 operator+(const Vector2& a, const Vector2& b) { return {a.x + b.x, a.y + b.y}; }
    friend Vector2 operator-(const Vector2& a, const Vector2& b) { return {a.x - b.x, a.y - b.y}; }
    friend Vector2 operator-(const Vector2& a) { return {-a.x, -a.y}; }
    friend Vector2 operator*(const Vector2& a, const Vector2& b) { return {a.x * b.x, a.y * b.y}; }
    friend Vector2 operator/(const Vector2& a, const Vector2& b) { return {a.x / b.x, a.y / b.y}; }
    friend Vector2 operator*(const Vector2& a, float d) { return {a.x * d, a.y * d}; }
    friend Vector2 operator*(float d, const Vector2& a) { return {a.x * d, a.y * d}; }
    friend Vector2 operator/(const Vector2& a, float d) { return {a.x / d, a.y / d}; }
    friend Vector2 operator/(float d, const Vector2& a) { return {d / a.x, d / a.y}; }
    // Equal when the squared distance is below 1e-10.
    friend bool operator==(const Vector2& a, const Vector2& b) {
        const float dx = a.x - b.x, dy = a.y - b.y;
        return dx * dx + dy * dy < 1e-10f;
    }

    // With the engine's vector: component-wise, the result of the left operand's type; equal below 1e-10.
    friend Vector2 operator+(const Vector2& a, const Engine::Vector2& b) { return {a.x + b.x, a.y + b.y}; }
    friend Vector2 operator-(const Vector2& a, const Engine::Vector2& b) { return {a.x - b.x, a.y - b.y}; }
    friend Vector2 operator*(const Vector2& a, const Engine::Vector2& b) { return {a.x * b.x, a.y * b.y}; }
    friend Vector2 operator/(const Vector2& a, const Engine::Vector2& b) { return {a.x / b.x, a.y / b.y}; }
    friend Engine::Vector2 operator+(const Engine::Vector2& a, const Vector2& b) { return {a.x + b.x, a.y + b.y}; }
    friend Engine::Vector2 operator-(const Engine::Vector2& a, const Vector2& b) { return {a.x - b.x, a.y - b.y}; }
    friend Engine::Vector2 operator*(const Engine::Vector2& a, const Vector2& b) { return {a.x * b.x, a.y * b.y}; }
    friend Engine::Vector2 operator/(const Engine::Vector2& a, const Vector2& b) { return {a.x / b.x, a.y / b.y}; }
    friend bool operator==(const Vector2& a, const Engine::Vector2& b) { return a == Vector2(b); }
    friend bool operator==(const Engine::Vector2& a, const Vector2& b) { return Vector2(a) == b; }
};

inline const Vector2 Vector2::zeroVector{0, 0};
inline const Vector2 Vector2::oneVector{1, 1};
inline const Vector2 Vector2::upVector{0, 1};
inline const Vector2 Vector2::downVector{0, -1};
inline const Vector2 Vector2::leftVector{-1, 0};
inline const Vector2 Vector2::rightVector{1, 0};
inline const Vector2 Vector2::positiveInfinityVector{std::numeric_limits<float>::infinity(),
                                                     std::numeric_limits<float>::infinity()};
inline const Vector2 Vector2::negativeInfinityVector{-std::numeric_limits<float>::infinity(),
                                                     -std::numeric_limits<float>::infinity()};

}  // namespace Net
