#pragma once
// Net::Vector3, the framework's own 3-component vector (single precision): positions, directions and scales of
// replication operations. Converts implicitly to and from Engine::Vector3 and Net::Vector2 (z = 0 / dropped).
//
// Mind the equality: Net::Vector3 == Net::Vector3 holds when the squared distance is below 0.03 (positions about
// 0.17 apart compare equal); every comparison with the engine's vector uses 1e-10; Equals is exact.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "engine/math_types.h"
#include "serialization/model/vector2.h"

namespace Net {

struct Vector3 {
    float x = 0;
    float y = 0;
    float z = 0;

    static constexpr float kEpsilon = 1e-5f;
    static constexpr float kEpsilonNormalSqrt = 1e-15f;
    static constexpr float k1OverSqrt2 = 0.7071068f;
    static constexpr float epsilon = 1e-5f;

    static const Vector3 zeroVector;
    static const Vector3 oneVector;
    static const Vector3 upVector;
    static const Vector3 downVector;
    static const Vector3 leftVector;
    static const Vector3 rightVector;
    static const Vector3 forwardVector;
    static const Vector3 backVector;
    static const Vector3 positiveInfinityVector;
    static const Vector3 negativeInfinityVector;

    constexpr Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    constexpr Vector3(float x_, float y_) : x(x_), y(y_), z(0) {}
    // All three components = value.
    explicit constexpr Vector3(float value) : x(value), y(value), z(value) {}
    constexpr Vector3(const Vector2& value, float z_) : x(value.x), y(value.y), z(z_) {}
    constexpr Vector3(const Vector2& v) : x(v.x), y(v.y), z(0) {}
    constexpr operator Vector2() const { return {x, y}; }
    constexpr Vector3(const Engine::Vector3& v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator Engine::Vector3() const { return {x, y, z}; }

    static Vector3 zero() { return zeroVector; }
    static Vector3 one() { return oneVector; }
    static Vector3 up() { return upVector; }
    static Vector3 down() { return downVector; }
    static Vector3 left() { return leftVector; }
    static Vector3 right() { return rightVector; }
    static Vector3 forward() { return forwardVector; }
    static Vector3 back() { return backVector; }
    static Vector3 fwd() { return {0, 0, 1}; }
    static Vector3 positiveInfinity() { return positiveInfinityVector; }
    static Vector3 negativeInfinity() { return negativeInfinityVector; }

    void Set(float newX, float newY, float newZ) {
        x = newX;
        y = newY;
        z = newZ;
    }
    // x, y, z for 0 to 2; any other index throws IndexOutOfRangeException("Invalid Vector3 index!").
    float operator[](int32_t index) const;
    float& operator[](int32_t index);

    // Lengths. Length and LengthSquared sum in double precision.
    float magnitude() const;
    float sqrMagnitude() const { return x * x + y * y + z * z; }
    float SqrMagnitude() const { return x * x + y * y + z * z; }
    static float SqrMagnitude(const Vector3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
    static float Magnitude(const Vector3& v) { return v.magnitude(); }
    static float magnitudeStatic(const Vector3& v) { return v.magnitude(); }
    float Length() const;
    float LengthSquared() const;

    // Products.
    static float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static Vector3 Cross(const Vector3& a, const Vector3& b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    static Vector3 Scale(const Vector3& a, const Vector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    void Scale(const Vector3& s) {
        x *= s.x;
        y *= s.y;
        z *= s.z;
    }

    // Named arithmetic, by value and by reference.
    static Vector3 Add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    static void Add(const Vector3& a, const Vector3& b, Vector3& result) { result = Add(a, b); }
    static Vector3 Sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    static void Sub(const Vector3& a, const Vector3& b, Vector3& result) { result = Sub(a, b); }
    static Vector3 Multiply(const Vector3& a, const Vector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    static void Multiply(const Vector3& a, const Vector3& b, Vector3& result) { result = Multiply(a, b); }
    static Vector3 Multiply(const Vector3& a, float scaleFactor) {
        return {a.x * scaleFactor, a.y * scaleFactor, a.z * scaleFactor};
    }
    static void Multiply(const Vector3& a, float scaleFactor, Vector3& result) { result = Multiply(a, scaleFactor); }
    static Vector3 Divide(const Vector3& a, const Vector3& b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
    static void Divide(const Vector3& a, const Vector3& b, Vector3& result) { result = Divide(a, b); }
    static Vector3 Divide(const Vector3& a, float divider) { return {a.x / divider, a.y / divider, a.z / divider}; }
    static void Divide(const Vector3& a, float divider, Vector3& result) { result = Divide(a, divider); }
    static Vector3 Negate(const Vector3& v) { return {-v.x, -v.y, -v.z}; }
    static void Negate(const Vector3& v, Vector3& result) { result = Negate(v); }

    // Distance; the by-reference forms sum in double precision.
    static float Distance(const Vector3& a, const Vector3& b);
    static void Distance(const Vector3& a, const Vector3& b, float& result);
    static float DistanceSquared(const Vector3& a, const Vector3& b);
    static void DistanceSquared(const Vector3& a, const Vector3& b, float& result);

    // Normalization. The instance and static forms give the zero vector for a length of 1e-5 or less; the
    // by-reference form returns the input unchanged when the squared length (double precision) is below 1e-5.
    void Normalize();
    Vector3 normalized() const;
    static Vector3 Normalize(const Vector3& v);
    static void Normalize(const Vector3& v, Vector3& result);

    // Limits.
    static Vector3 Min(const Vector3& a, const Vector3& b);
    static Vector3 Max(const Vector3& a, const Vector3& b);
    static Vector3 Clamp(const Vector3& value, const Vector3& min, const Vector3& max);
    static Vector3 ClampMagnitude(const Vector3& v, float maxLength);

    // Interpolation. Lerp clamps t to [0, 1]; the by-reference Lerp and Hermite do not clamp.
    static Vector3 Lerp(const Vector3& a, const Vector3& b, float t);
    static Vector3 LerpUnclamped(const Vector3& a, const Vector3& b, float t);
    static void Lerp(const Vector3& a, const Vector3& b, float amount, Vector3& result);
    static Vector3 SmoothStep(const Vector3& a, const Vector3& b, float amount);
    static void SmoothStep(const Vector3& a, const Vector3& b, float amount, Vector3& result);
    static Vector3 Hermite(const Vector3& value1, const Vector3& tangent1, const Vector3& value2,
                           const Vector3& tangent2, float amount);
    static void Hermite(const Vector3& value1, const Vector3& tangent1, const Vector3& value2, const Vector3& tangent2,
                        float amount, Vector3& result);
    static Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxDistanceDelta);
    static Vector3 SmoothDamp(const Vector3& current, Vector3 target, Vector3& currentVelocity, float smoothTime,
                              float maxSpeed, float deltaTime);
    // The engine's frame time as deltaTime; without maxSpeed, no speed limit.
    static Vector3 SmoothDamp(const Vector3& current, const Vector3& target, Vector3& currentVelocity, float smoothTime,
                              float maxSpeed);
    static Vector3 SmoothDamp(const Vector3& current, const Vector3& target, Vector3& currentVelocity,
                              float smoothTime);

    // Angles in degrees (AngleBetween in radians). The by-reference Angle normalizes from and to in place.
    static float Angle(const Vector3& from, const Vector3& to);
    static void Angle(Vector3& from, Vector3& to, float& result);
    static float SignedAngle(const Vector3& from, const Vector3& to, const Vector3& axis);
    static float AngleBetween(const Vector3& from, const Vector3& to);

    // Projection and bases. Project gives the zero vector for a normal whose squared length is below 1e-5; the
    // by-reference Project divides without that check.
    static Vector3 Reflect(const Vector3& inDirection, const Vector3& inNormal);
    static void Reflect(const Vector3& inDirection, const Vector3& inNormal, Vector3& result);
    static Vector3 Project(const Vector3& vector, const Vector3& onNormal);
    static void Project(const Vector3& vector, const Vector3& onNormal, Vector3& result);
    static Vector3 ProjectOnPlane(const Vector3& vector, const Vector3& planeNormal);
    static Vector3 Exclude(const Vector3& excludeThis, const Vector3& fromThat);
    static void OrthoNormalize(Vector3& normal, Vector3& tangent);
    static void OrthoNormalize(Vector3& normal, Vector3& tangent, Vector3& binormal);
    // A unit vector perpendicular to the unit vector n.
    static Vector3 orthoNormalVectorFast(const Vector3& n);

    // Exact per component (not-a-number equals not-a-number, +0 equals -0).
    bool Equals(const Vector3& other) const;
    int32_t GetHashCode() const;
    // "(x, y, z)" with one decimal each; the second form formats each component with format.
    std::string ToString() const;
    std::string ToString(std::string_view format) const;

    friend Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
    friend Vector3 operator*(const Vector3& a, const Vector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    friend Vector3 operator/(const Vector3& a, const Vector3& b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
    friend Vector3 operator*(const Vector3& a, float d) { return {a.x * d, a.y * d, a.z * d}; }
    friend Vector3 operator*(float d, const Vector3& a) { return {a.x * d, a.y * d, a.z * d}; }
    friend Vector3 operator/(const Vector3& a, float d) { return {a.x / d, a.y / d, a.z / d}; }
    friend Vector3 operator/(float d, const Vector3& a) { return {d / a.x, d / a.y, d / a.z}; }
    // Equal when the squared distance is below 0.03.
    friend bool operator==(const Vector3& a, const Vector3& b) {
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        return dx * dx + dy * dy + dz * dz < 0.03f;
    }

    // With the engine's vector: component-wise, the result of the left operand's type; equal below 1e-10.
    friend Vector3 operator+(const Vector3& a, const Engine::Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vector3 operator-(const Vector3& a, const Engine::Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vector3 operator*(const Vector3& a, const Engine::Vector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    friend Vector3 operator/(const Vector3& a, const Engine::Vector3& b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
    friend Engine::Vector3 operator+(const Engine::Vector3& a, const Vector3& b) {
        return {a.x + b.x, a.y + b.y, a.z + b.z};
    }
    friend Engine::Vector3 operator-(const Engine::Vector3& a, const Vector3& b) {
        return {a.x - b.x, a.y - b.y, a.z - b.z};
    }
    friend Engine::Vector3 operator*(const Engine::Vector3& a, const Vector3& b) {
        return {a.x * b.x, a.y * b.y, a.z * b.z};
    }
    friend Engine::Vector3 operator/(const Engine::Vector3& a, const Vector3& b) {
        return {a.x / b.x, a.y / b.y, a.z / b.z};
    }
    friend bool operator==(const Vector3& a, const Engine::Vector3& b) { return SqrDistance(a, b) < 1e-10f; }
    friend bool operator==(const Engine::Vector3& a, const Vector3& b) { return SqrDistance(b, a) < 1e-10f; }

private:
    static float SqrDistance(const Vector3& a, const Engine::Vector3& b) {
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        return dx * dx + dy * dy + dz * dz;
    }
};

inline const Vector3 Vector3::zeroVector{0, 0, 0};
inline const Vector3 Vector3::oneVector{1, 1, 1};
inline const Vector3 Vector3::upVector{0, 1, 0};
inline const Vector3 Vector3::downVector{0, -1, 0};
inline const Vector3 Vector3::leftVector{-1, 0, 0};
inline const Vector3 Vector3::rightVector{1, 0, 0};
inline const Vector3 Vector3::forwardVector{0, 0, 1};
inline const Vector3 Vector3::backVector{0, 0, -1};
inline const Vector3 Vector3::positiveInfinityVector{std::numeric_limits<float>::infinity(),
                                                     std::numeric_limits<float>::infinity(),
                                                     std::numeric_limits<float>::infinity()};
inline const Vector3 Vector3::negativeInfinityVector{-std::numeric_limits<float>::infinity(),
                                                     -std::numeric_limits<float>::infinity(),
                                                     -std::numeric_limits<float>::infinity()};

}  // namespace Net
