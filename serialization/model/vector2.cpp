/*
 * Implements the vector operations that are too long for the header. Many come in two forms: the
 * by-value form works in single precision, while the by-reference form often widens to double and
 * may treat short vectors or out-of-range amounts differently, so the two are not interchangeable.
 * Instance normalization underlies ClampMagnitude, which in turn limits SmoothDamp. Apart from the
 * by-reference results, the caller's state changes only through SmoothDamp's velocity, the
 * in-place Normalize, the writable index and the by-reference Angle.
 */
#include "serialization/model/vector2.h"

#include <cmath>
#include <limits>

#include "containers/exception.h"
#include "engine/time.h"
#include "serialization/model/float_bits.h"
#include "serialization/model/mathf.h"
#include "serialization/model/number_format.h"

namespace Net {

float Vector2::operator[](int32_t index) const {
    // Dropping const lets both overloads share one switch and one exception; the reference is only
    // read here.
    return const_cast<Vector2&>(*this)[index];
}

float& Vector2::operator[](int32_t index) {
    switch (index) {
        case 0:
            return x;
        case 1:
            return y;
        default:
            throw IndexOutOfRangeException("Invalid Vector2 index!");
    }
}

float Vector2::magnitude() const {
    return std::sqrt(x * x + y * y);
}

float Vector2::Length() const {
    return static_cast<float>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y));
}

float Vector2::LengthSquared() const {
    return static_cast<float>(static_cast<double>(x) * x + static_cast<double>(y) * y);
}

float Vector2::Distance(const Vector2& a, const Vector2& b) {
    return (a - b).magnitude();
}

void Vector2::Distance(const Vector2& a, const Vector2& b, float& result) {
    // Widening before the subtraction keeps large gaps finite: a difference of 1e20 squares to
    // 1e40, beyond float but well within double.
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y;
    result = static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

float Vector2::DistanceSquared(const Vector2& a, const Vector2& b) {
    return (a - b).sqrMagnitude();
}

void Vector2::DistanceSquared(const Vector2& a, const Vector2& b, float& result) {
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y;
    result = static_cast<float>(dx * dx + dy * dy);
}

void Vector2::Normalize() {
    const float mag = magnitude();
    // A not-a-number magnitude fails this comparison too, so it also ends as the zero vector.
    if (mag > kEpsilon) {
        *this = *this / mag;
    } else {
        *this = zeroVector;
    }
}

Vector2 Vector2::normalized() const {
    Vector2 v = *this;
    v.Normalize();
    return v;
}

Vector2 Vector2::Normalize(const Vector2& v) {
    Vector2 result;
    Normalize(v, result);
    return result;
}

void Vector2::Normalize(const Vector2& v, Vector2& result) {
    const double sq = static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y;
    // The limit applies to the squared length, so vectors shorter than about 0.00316 come back as
    // they are. For (0.003, 0) the square is 0.000009 and the input is returned, whereas the
    // instance form gives (1, 0).
    if (sq < 1e-5) {
        result = v;
        return;
    }
    const float inv = static_cast<float>(1.0 / std::sqrt(sq));
    result = Vector2(v.x * inv, v.y * inv);
}

Vector2 Vector2::Min(const Vector2& a, const Vector2& b) {
    return {Mathf::Min(a.x, b.x), Mathf::Min(a.y, b.y)};
}

Vector2 Vector2::Max(const Vector2& a, const Vector2& b) {
    return {Mathf::Max(a.x, b.x), Mathf::Max(a.y, b.y)};
}

Vector2 Vector2::Clamp(const Vector2& value, const Vector2& min, const Vector2& max) {
    // The upper bound is applied first, so min wins if the bounds are crossed: value 5 with min 8
    // and max 3 becomes 3, then 8.
    float cx = value.x > max.x ? max.x : value.x;
    cx = cx < min.x ? min.x : cx;
    float cy = value.y > max.y ? max.y : value.y;
    cy = cy < min.y ? min.y : cy;
    return {cx, cy};
}

Vector2 Vector2::ClampMagnitude(const Vector2& v, float maxLength) {
    // Comparing squares avoids a square root for vectors already within the limit. (3, 4) with
    // limit 2 compares 25 with 4 and becomes (1.2, 1.6).
    if (v.sqrMagnitude() > maxLength * maxLength) return v.normalized() * maxLength;
    return v;
}

Vector2 Vector2::Lerp(const Vector2& a, const Vector2& b, float t) {
    t = Mathf::Clamp01(t);
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

Vector2 Vector2::LerpUnclamped(const Vector2& a, const Vector2& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

void Vector2::Lerp(const Vector2& a, const Vector2& b, float amount, Vector2& result) {
    result = LerpUnclamped(a, b, amount);
}

Vector2 Vector2::SmoothStep(const Vector2& a, const Vector2& b, float amount) {
    Vector2 result;
    SmoothStep(a, b, amount, result);
    return result;
}

void Vector2::SmoothStep(const Vector2& a, const Vector2& b, float amount, Vector2& result) {
    const double s = Mathf::Clamp01(amount);
    // Eases in and out, with zero slope at both ends: s = 0.25 gives 0.0625 * 2.5 = 0.15625, and
    // 0.5 stays 0.5.
    const double t = s * s * (3.0 - 2.0 * s);
    result = Vector2(static_cast<float>(a.x + (static_cast<double>(b.x) - a.x) * t),
                     static_cast<float>(a.y + (static_cast<double>(b.y) - a.y) * t));
}

Vector2 Vector2::MoveTowards(const Vector2& current, const Vector2& target, float maxDistanceDelta) {
    const Vector2 d = target - current;
    const float dist = d.magnitude();
    // Returning target within one step prevents overshoot. The zero test matters for a negative
    // step, which passes the first test and would otherwise divide by zero; with a nonzero
    // distance such a step moves away from target.
    if (dist <= maxDistanceDelta || dist == 0) return target;
    return current + d / dist * maxDistanceDelta;
}

// Follows target like a critically damped spring. The caller must keep currentVelocity between
// calls, as it is both input and output. From rest at 0 towards 10, with smoothTime 1 and
// deltaTime 0.1, omega is 2, exp about 0.819, the new position about 0.173 and the velocity about
// 3.28.
Vector2 Vector2::SmoothDamp(const Vector2& current, Vector2 target, Vector2& currentVelocity, float smoothTime,
                            float maxSpeed, float deltaTime) {
    // The floor keeps the division for omega finite when smoothTime is zero or negative.
    smoothTime = Mathf::Max(0.0001f, smoothTime);
    const float omega = 2.0f / smoothTime;
    const float x = omega * deltaTime;
    const float exp = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    Vector2 change = current - target;
    const Vector2 goal = target;
    change = ClampMagnitude(change, maxSpeed * smoothTime);
    // The spring now pulls towards a point no farther than the clamped gap; goal keeps the real
    // target for the overshoot test.
    target = current - change;
    const Vector2 temp = (currentVelocity + omega * change) * deltaTime;
    currentVelocity = (currentVelocity - omega * temp) * exp;
    Vector2 output = target + (change + temp) * exp;
    // A positive product means output lies beyond goal as seen from current, so the result snaps
    // to goal and the velocity drops to zero.
    if (Dot(goal - current, output - goal) > 0) {
        output = goal;
        currentVelocity = (output - goal) / deltaTime;
    }
    return output;
}

Vector2 Vector2::SmoothDamp(const Vector2& current, const Vector2& target, Vector2& currentVelocity, float smoothTime,
                            float maxSpeed) {
    return SmoothDamp(current, target, currentVelocity, smoothTime, maxSpeed, Engine::Time::deltaTime());
}

Vector2 Vector2::SmoothDamp(const Vector2& current, const Vector2& target, Vector2& currentVelocity, float smoothTime) {
    // With an infinite speed the clamp in the full form never triggers.
    return SmoothDamp(current, target, currentVelocity, smoothTime, std::numeric_limits<float>::infinity(),
                      Engine::Time::deltaTime());
}

float Vector2::Angle(const Vector2& from, const Vector2& to) {
    const float denominator = std::sqrt(from.sqrMagnitude() * to.sqrMagnitude());
    // A zero vector has no direction, so its angle is reported as 0 instead of dividing by zero.
    if (denominator < kEpsilonNormalSqrt) return 0;
    // Rounding can push the cosine of parallel vectors slightly past 1, where the arc cosine is
    // not a number.
    const float dot = Mathf::Clamp(Dot(from, to) / denominator, -1.0f, 1.0f);
    return Mathf::Acos(dot) * 57.29578f;
}

// A vector too short to normalize becomes zero here, which makes the dot product 0 and the result
// 90 degrees, not the 0 of the by-value form.
void Vector2::Angle(Vector2& from, Vector2& to, float& result) {
    from.Normalize();
    to.Normalize();
    double dot = static_cast<double>(from.x) * to.x + static_cast<double>(from.y) * to.y;
    dot = dot < -1.0 ? -1.0 : (dot > 1.0 ? 1.0 : dot);
    result = static_cast<float>(std::acos(dot) * 57.29578);
}

float Vector2::SignedAngle(const Vector2& from, const Vector2& to) {
    // The sign is that of the 2D cross product: from (1, 0) to (0, 1) it is 1, giving +90, so
    // counterclockwise is positive with y up.
    return Angle(from, to) * Mathf::Sign(from.x * to.y - from.y * to.x);
}

// Expects inNormal to have unit length, as it is not normalized here. Direction (1, -1) on normal
// (0, 1) gives factor 2 and the result (1, 1).
Vector2 Vector2::Reflect(const Vector2& inDirection, const Vector2& inNormal) {
    const float factor = -2.0f * Dot(inNormal, inDirection);
    return {factor * inNormal.x + inDirection.x, factor * inNormal.y + inDirection.y};
}

void Vector2::Reflect(const Vector2& inDirection, const Vector2& inNormal, Vector2& result) {
    const double dot =
        static_cast<double>(inNormal.x) * inDirection.x + static_cast<double>(inNormal.y) * inDirection.y;
    result = Vector2(static_cast<float>(inDirection.x - 2.0 * dot * inNormal.x),
                     static_cast<float>(inDirection.y - 2.0 * dot * inNormal.y));
}

// Stricter than operator==, which accepts nearby values: (0, 0) and (0.000001, 0) are equal there
// but not here.
bool Vector2::Equals(const Vector2& other) const {
    return FloatEquals(x, other.x) && FloatEquals(y, other.y);
}

int32_t Vector2::GetHashCode() const {
    // Without the shift, swapping x and y would give the same hash.
    return FloatHash(x) ^ (FloatHash(y) << 2);
}

std::string Vector2::ToString() const {
    return "(" + NumberFormat::Fixed(x, 1) + ", " + NumberFormat::Fixed(y, 1) + ")";
}

std::string Vector2::ToString(std::string_view format) const {
    return "(" + NumberFormat::Format(x, format) + ", " + NumberFormat::Format(y, format) + ")";
}

}  // namespace Net
