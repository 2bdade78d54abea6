#pragma once
// Net::Mathf, the scalar constants and functions under the framework's math value types. Single precision
// unless a function says otherwise; angles in degrees for the angle functions, radians for the trigonometry.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>

#include "serialization/model/vector2.h"
#include "serialization/model/vector3.h"

namespace Net::System {
class RandomSafe;
}  // namespace Net::System

namespace Net {

struct Mathf {
    static constexpr float PI = 3.1415927f;
    static constexpr float Infinity = std::numeric_limits<float>::infinity();
    static constexpr float NegativeInfinity = -std::numeric_limits<float>::infinity();
    static constexpr float _Deg2Rad = 0.017453292f;
    static constexpr float _Rad2Deg = 57.29578f;
    // A fixed small number, not the smallest positive float.
    static constexpr float Epsilon = 1e-5f;
    // Cosine of 20 degrees.
    static constexpr float CosAngle20 = 0.9396926f;
    static constexpr float CompareEpsilon = 1e-6f;

    // The double-precision functions, rounded to float.
    static float Sin(float f);
    static float Cos(float f);
    static float Tan(float f);
    static float Asin(float f);
    static float Acos(float f);
    static float Atan(float f);
    static float Atan2(float y, float x);

    // Sqrt is the single-precision root; the others are computed in double precision.
    static float Sqrt(float f);
    static float Pow(float f, float p);
    static float Exp(float power);
    static float Log(float f);
    // Logarithm of f to base p: not-a-number for base 1, and for base 0 or +infinity unless f is 1.
    static float Log(float f, float p);
    static float Log10(float f);

    // Round sends halves to the even neighbour (2.5 -> 2, 3.5 -> 4). The ToInt forms saturate at the int32_t range
    // and give 0 for not-a-number.
    static float Floor(float f);
    static float Ceil(float f);
    static float Round(float f);
    static int32_t FloorToInt(float f);
    static int32_t CeilToInt(float f);
    static int32_t RoundToInt(float f);

    static float Abs(float f);
    // Throws OverflowException for the minimum int32_t, whose negation does not exist.
    static int32_t Abs(int32_t value);
    static float Min(float a, float b) { return a < b ? a : b; }
    static int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
    static float Max(float a, float b) { return a > b ? a : b; }
    static int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
    // Of the values; 0 for none.
    static float Min(std::span<const float> values);
    static int32_t Min(std::span<const int32_t> values);
    static float Max(std::span<const float> values);
    static int32_t Max(std::span<const int32_t> values);
    static float Min(std::initializer_list<float> values) { return Min(std::span<const float>(values)); }
    static int32_t Min(std::initializer_list<int32_t> values) { return Min(std::span<const int32_t>(values)); }
    static float Max(std::initializer_list<float> values) { return Max(std::span<const float>(values)); }
    static int32_t Max(std::initializer_list<int32_t> values) { return Max(std::span<const int32_t>(values)); }
    // 1 for f >= 0, else -1.
    static float Sign(float f) { return f >= 0 ? 1.0f : -1.0f; }

    static float Clamp(float value, float min, float max);
    static int32_t Clamp(int32_t value, int32_t min, int32_t max);
    static float Clamp01(float value);

    static float Lerp(float a, float b, float t);
    static float LerpUnclamped(float a, float b, float t);
    static float InverseLerp(float a, float b, float value);
    static float SmoothStep(float from, float to, float t);
    static float MoveTowards(float current, float target, float maxDelta);
    static float Repeat(float t, float length);
    static float PingPong(float t, float length);
    static float Gamma(float value, float absmax, float gamma);
    static float SmoothDamp(float current, float target, float& currentVelocity, float smoothTime, float maxSpeed,
                            float deltaTime);
    static float LerpAngle(float a, float b, float t);
    static float MoveTowardsAngle(float current, float target, float maxDelta);
    // The shortest turn from current to target, in (-180, 180].
    static float DeltaAngle(float current, float target);
    static float SmoothDampAngle(float current, float target, float& currentVelocity, float smoothTime, float maxSpeed,
                                 float deltaTime);

    // Intersection of the line through p1, p2 with the line through p3, p4; false (result untouched) when they
    // are parallel. The segment form also requires the point to lie on both segments.
    static bool LineIntersection(const Vector2& p1, const Vector2& p2, const Vector2& p3, const Vector2& p4,
                                 Vector2& result);
    static bool LineSegmentIntersection(const Vector2& p1, const Vector2& p2, const Vector2& p3, const Vector2& p4,
                                        Vector2& result);

    // Degrees to radians and back, in double precision.
    static float Deg2Rad(float degrees);
    static float Rad2Deg(float radians);
    static Vector3 Deg2Rad(const Vector3& degrees);
    static Vector3 Rad2Deg(const Vector3& radians);

    // |f0 - f1| < epsilon.
    static bool CompareApproximate(float f0, float f1, float epsilon = CompareEpsilon);
    static bool CompareApproximate(double f0, double f1, float epsilon = CompareEpsilon);

    // Eight bytes of the generator read as a little-endian unsigned 64-bit integer with the top bit cleared: a
    // non-negative value.
    static int64_t RandomToLong(System::RandomSafe& random);
};

}  // namespace Net
