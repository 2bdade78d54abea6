/*
 * Implements the three-component vector operations: lengths, limits, interpolation, angles,
 * projections and the building of perpendicular axes. By-value forms mostly compute in float,
 * while by-reference forms mostly go through a shared double-precision dot product and can differ
 * in how they handle short vectors. Larger operations are layered on smaller ones: clamping a
 * length uses instance normalization, damping uses that clamp, and plane projection uses Project.
 * Some by-reference arguments are inputs as well as outputs, notably the damping velocity, the
 * vectors of the by-reference Angle and those of OrthoNormalize.
 */
#include "serialization/model/vector3.h"

#include <cmath>
#include <limits>

#include "containers/exception.h"
#include "engine/time.h"
#include "serialization/model/float_bits.h"
#include "serialization/model/mathf.h"
#include "serialization/model/number_format.h"

namespace Net {

namespace {

// Each product is widened before multiplying, so squares too large or too small for float are kept
// until the caller narrows the final result.
double DotD(const Vector3& a, const Vector3& b) {
    return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z;
}

}  // namespace

float Vector3::operator[](int32_t index) const {
    return const_cast<Vector3&>(*this)[index];
}

float& Vector3::operator[](int32_t index) {
    switch (index) {
        case 0:
            return x;
        case 1:
            return y;
        case 2:
            return z;
        default:
            throw IndexOutOfRangeException("Invalid Vector3 index!");
    }
}

float Vector3::magnitude() const {
    return std::sqrt(x * x + y * y + z * z);
}

float Vector3::Length() const {
    return static_cast<float>(std::sqrt(DotD(*this, *this)));
}

float Vector3::LengthSquared() const {
    return static_cast<float>(DotD(*this, *this));
}

float Vector3::Distance(const Vector3& a, const Vector3& b) {
    return (a - b).magnitude();
}

void Vector3::Distance(const Vector3& a, const Vector3& b, float& result) {
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
                 dz = static_cast<double>(a.z) - b.z;
    result = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

float Vector3::DistanceSquared(const Vector3& a, const Vector3& b) {
    return (a - b).sqrMagnitude();
}

void Vector3::DistanceSquared(const Vector3& a, const Vector3& b, float& result) {
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
                 dz = static_cast<double>(a.z) - b.z;
    result = static_cast<float>(dx * dx + dy * dy + dz * dz);
}

void Vector3::Normalize() {
    const float mag = magnitude();
    // Not-a-number also fails this test, so such a vector becomes zeroVector instead of spreading
    // the value.
    if (mag > kEpsilon) {
        *this = *this / mag;
    } else {
        *this = zeroVector;
    }
}

Vector3 Vector3::normalized() const {
    Vector3 v = *this;
    v.Normalize();
    return v;
}

// Shares the instance form's rule, so a vector too short to normalize gives zeroVector; the
// by-reference form below returns it unchanged instead.
Vector3 Vector3::Normalize(const Vector3& v) {
    return v.normalized();
}

void Vector3::Normalize(const Vector3& v, Vector3& result) {
    const double sq = DotD(v, v);
    // This bounds the squared length, so the cut-off is a length of about 0.00316.
    if (sq < 1e-5) {
        result = v;
        return;
    }
    const float inv = static_cast<float>(1.0 / std::sqrt(sq));
    result = Vector3(v.x * inv, v.y * inv, v.z * inv);
}

Vector3 Vector3::Min(const Vector3& a, const Vector3& b) {
    return {Mathf::Min(a.x, b.x), Mathf::Min(a.y, b.y), Mathf::Min(a.z, b.z)};
}

Vector3 Vector3::Max(const Vector3& a, const Vector3& b) {
    return {Mathf::Max(a.x, b.x), Mathf::Max(a.y, b.y), Mathf::Max(a.z, b.z)};
}

Vector3 Vector3::Clamp(const Vector3& value, const Vector3& min, const Vector3& max) {
    Vector3 r;
    for (int32_t i = 0; i < 3; ++i) {
        // Upper bound first, then lower, so min wins for any component whose bounds are crossed.
        float c = value[i] > max[i] ? max[i] : value[i];
        r[i] = c < min[i] ? min[i] : c;
    }
    return r;
}

Vector3 Vector3::ClampMagnitude(const Vector3& v, float maxLength) {
    // Squares are compared, so the square root is taken only when shortening: (0, 3, 4) with limit
    // 2.5 compares 25 with 6.25 and becomes (0, 1.5, 2).
    if (v.sqrMagnitude() > maxLength * maxLength) return v.normalized() * maxLength;
    return v;
}

Vector3 Vector3::Lerp(const Vector3& a, const Vector3& b, float t) {
    return LerpUnclamped(a, b, Mathf::Clamp01(t));
}

Vector3 Vector3::LerpUnclamped(const Vector3& a, const Vector3& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

void Vector3::Lerp(const Vector3& a, const Vector3& b, float amount, Vector3& result) {
    result = LerpUnclamped(a, b, amount);
}

Vector3 Vector3::SmoothStep(const Vector3& a, const Vector3& b, float amount) {
    Vector3 result;
    SmoothStep(a, b, amount, result);
    return result;
}

void Vector3::SmoothStep(const Vector3& a, const Vector3& b, float amount, Vector3& result) {
    const double s = Mathf::Clamp01(amount);
    // The curve is flat at both ends, and the clamp above holds amounts outside 0 to 1 at a or b.
    // For s = 0.75 the weight is 0.5625 * 1.5 = 0.84375.
    const double t = s * s * (3.0 - 2.0 * s);
    result = Vector3(static_cast<float>(a.x + (static_cast<double>(b.x) - a.x) * t),
                     static_cast<float>(a.y + (static_cast<double>(b.y) - a.y) * t),
                     static_cast<float>(a.z + (static_cast<double>(b.z) - a.z) * t));
}

Vector3 Vector3::Hermite(const Vector3& value1, const Vector3& tangent1, const Vector3& value2, const Vector3& tangent2,
                         float amount) {
    Vector3 result;
    Hermite(value1, tangent1, value2, tangent2, amount, result);
    return result;
}

// Blends two end points and their tangents with cubic weights. Amount 0 gives value1 and amount 1
// gives value2; at 0.5 the values weigh 0.5 each and the tangents 0.125 and -0.125. The amount is
// not clamped, so values outside 0 to 1 extrapolate.
void Vector3::Hermite(const Vector3& value1, const Vector3& tangent1, const Vector3& value2, const Vector3& tangent2,
                      float amount, Vector3& result) {
    const double s = amount, s2 = s * s, s3 = s2 * s;
    const double h1 = 2 * s3 - 3 * s2 + 1;
    const double h2 = -2 * s3 + 3 * s2;
    const double h3 = s3 - 2 * s2 + s;
    const double h4 = s3 - s2;
    for (int32_t i = 0; i < 3; ++i) {
        // All inputs are read for component i before it is written, so result may be the same
        // object as one of them.
        result[i] = static_cast<float>(value1[i] * h1 + value2[i] * h2 + tangent1[i] * h3 + tangent2[i] * h4);
    }
}

Vector3 Vector3::MoveTowards(const Vector3& current, const Vector3& target, float maxDistanceDelta) {
    const Vector3 d = target - current;
    const float dist = d.magnitude();
    // No positive float is smaller than denorm_min, so the second test holds only for a distance
    // of zero. It guards the division below when maxDistanceDelta is negative.
    if (dist <= maxDistanceDelta || dist < std::numeric_limits<float>::denorm_min()) return target;
    return current + d / dist * maxDistanceDelta;
}

// One step of a damped spring towards target. Its memory is currentVelocity, which the caller must
// pass back unchanged on the next call; use a separate one for each value being smoothed.
Vector3 Vector3::SmoothDamp(const Vector3& current, Vector3 target, Vector3& currentVelocity, float smoothTime,
                            float maxSpeed, float deltaTime) {
    // Zero or negative times are raised to this floor, which keeps omega finite.
    smoothTime = Mathf::Max(0.0001f, smoothTime);
    const float omega = 2.0f / smoothTime;
    const float x = omega * deltaTime;
    const float exp = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    Vector3 change = current - target;
    const Vector3 goal = target;
    // Limits the gap the spring sees, and through it the speed. With a gap of 10, maxSpeed 4 and
    // smoothTime 1, the gap becomes 4 and the working target lies 4 from current.
    change = ClampMagnitude(change, maxSpeed * smoothTime);
    target = current - change;
    const Vector3 temp = (currentVelocity + omega * change) * deltaTime;
    // Uses the velocity from before the step, as temp does, so temp must be computed first.
    currentVelocity = (currentVelocity - omega * temp) * exp;
    Vector3 output = target + (change + temp) * exp;
    // True when output has passed goal in the direction of travel. Snapping to goal and clearing
    // the velocity stops the spring from swinging back.
    if (Dot(goal - current, output - goal) > 0) {
        output = goal;
        currentVelocity = (output - goal) / deltaTime;
    }
    return output;
}

Vector3 Vector3::SmoothDamp(const Vector3& current, const Vector3& target, Vector3& currentVelocity, float smoothTime,
                            float maxSpeed) {
    return SmoothDamp(current, target, currentVelocity, smoothTime, maxSpeed, Engine::Time::deltaTime());
}

Vector3 Vector3::SmoothDamp(const Vector3& current, const Vector3& target, Vector3& currentVelocity, float smoothTime) {
    return SmoothDamp(current, target, currentVelocity, smoothTime, std::numeric_limits<float>::infinity(),
                      Engine::Time::deltaTime());
}

float Vector3::Angle(const Vector3& from, const Vector3& to) {
    const float denominator = std::sqrt(from.sqrMagnitude() * to.sqrMagnitude());
    // Covers zero-length input, for which the quotient below would not be a number.
    if (denominator < kEpsilonNormalSqrt) return 0;
    // Keeps rounding errors out of the arc cosine's invalid range. For (1, 0, 0) and (1, 1, 0) the
    // quotient is about 0.7071, which gives 45 degrees.
    const float dot = Mathf::Clamp(Dot(from, to) / denominator, -1.0f, 1.0f);
    return Mathf::Acos(dot) * 57.29578f;
}

// Both arguments are left normalized for the caller. If either is too short it becomes zero, and
// the result is 90 degrees.
void Vector3::Angle(Vector3& from, Vector3& to, float& result) {
    from.Normalize();
    to.Normalize();
    double dot = DotD(from, to);
    dot = dot < -1.0 ? -1.0 : (dot > 1.0 ? 1.0 : dot);
    result = static_cast<float>(std::acos(dot) * 57.29578);
}

// Angle gives the size; the sign depends on whether the cross product points along axis or against
// it, so reversing axis reverses the sign.
float Vector3::SignedAngle(const Vector3& from, const Vector3& to, const Vector3& axis) {
    return Angle(from, to) * Mathf::Sign(Dot(axis, Cross(from, to)));
}

// Returns radians, unlike the Angle functions. A vector that normalizes to zero gives a dot
// product of 0, hence a quarter turn.
float Vector3::AngleBetween(const Vector3& from, const Vector3& to) {
    return Mathf::Acos(Mathf::Clamp(Dot(from.normalized(), to.normalized()), -1.0f, 1.0f));
}

// Mirrors the direction at the plane of inNormal, which must have unit length for the result to
// keep the input's length.
Vector3 Vector3::Reflect(const Vector3& inDirection, const Vector3& inNormal) {
    const float factor = -2.0f * Dot(inNormal, inDirection);
    return factor * inNormal + inDirection;
}

void Vector3::Reflect(const Vector3& inDirection, const Vector3& inNormal, Vector3& result) {
    // Computed before the loop writes anything, so result may be the same object as either input.
    const double dot = DotD(inNormal, inDirection);
    for (int32_t i = 0; i < 3; ++i)
        result[i] = static_cast<float>(inDirection[i] - 2.0 * dot * inNormal[i]);
}

Vector3 Vector3::Project(const Vector3& vector, const Vector3& onNormal) {
    const float sqrMag = Dot(onNormal, onNormal);
    if (sqrMag < kEpsilon) return zeroVector;
    // Dividing by the squared length means onNormal need not be a unit vector: (2, 3, 0) onto (0,
    // 2, 0) gives (0, 12, 0) / 4 = (0, 3, 0).
    return onNormal * Dot(vector, onNormal) / sqrMag;
}

// Requires a nonzero onNormal, because its squared length is the divisor.
void Vector3::Project(const Vector3& vector, const Vector3& onNormal, Vector3& result) {
    result = onNormal * Dot(vector, onNormal) / Dot(onNormal, onNormal);
}

Vector3 Vector3::ProjectOnPlane(const Vector3& vector, const Vector3& planeNormal) {
    // Removes the part along planeNormal. If the normal is too short, Project yields zeroVector
    // and the vector comes back unchanged.
    return vector - Project(vector, planeNormal);
}

Vector3 Vector3::Exclude(const Vector3& excludeThis, const Vector3& fromThat) {
    // The arguments swap places: the first parameter here is the plane normal.
    return ProjectOnPlane(fromThat, excludeThis);
}

// Returns a unit vector perpendicular to n, which should itself have unit length. Swapping two
// components and negating one makes the dot product with n cancel out. The branch picks a pair
// that is not close to zero, so the root can be divided by: (0, 0, 1) gives (0, -1, 0) and (1, 0,
// 0) gives (0, 1, 0).
Vector3 Vector3::orthoNormalVectorFast(const Vector3& n) {
    if (std::fabs(n.z) > k1OverSqrt2) {
        const double a = static_cast<double>(n.y) * n.y + static_cast<double>(n.z) * n.z;
        const float k = static_cast<float>(1.0 / std::sqrt(a));
        return {0, -n.z * k, n.y * k};
    }
    const double a = static_cast<double>(n.x) * n.x + static_cast<double>(n.y) * n.y;
    const float k = static_cast<float>(1.0 / std::sqrt(a));
    return {-n.y * k, n.x * k, 0};
}

// Gram-Schmidt in place: normal keeps its direction and tangent is bent to fit it, so the argument
// order matters. Normal (0, 2, 0) and tangent (3, 4, 0) become (0, 1, 0) and (1, 0, 0).
void Vector3::OrthoNormalize(Vector3& normal, Vector3& tangent) {
    float mag = normal.magnitude();
    if (mag > kEpsilon) {
        normal = normal / mag;
    } else {
        normal = Vector3(1, 0, 0);
    }
    // Subtracting the dot product times normal removes exactly the parallel part only because
    // normal has unit length by now.
    tangent = tangent - Dot(normal, tangent) * normal;
    mag = tangent.magnitude();
    if (mag > kEpsilon) {
        tangent = tangent / mag;
    } else {
        // Reached when tangent was near zero or parallel to normal, leaving no usable direction.
        tangent = orthoNormalVectorFast(normal);
    }
}

void Vector3::OrthoNormalize(Vector3& normal, Vector3& tangent, Vector3& binormal) {
    OrthoNormalize(normal, tangent);
    // Relies on the call above: both axes must already be perpendicular unit vectors for their
    // parts to be removed in one step.
    binormal = binormal - (Dot(tangent, binormal) * tangent + Dot(normal, binormal) * normal);
    const float mag = binormal.magnitude();
    if (mag > kEpsilon) {
        binormal = binormal / mag;
    } else {
        // The cross product of two perpendicular unit vectors already has unit length, so it needs
        // no normalization.
        binormal = Cross(normal, tangent);
    }
}

bool Vector3::Equals(const Vector3& other) const {
    return FloatEquals(x, other.x) && FloatEquals(y, other.y) && FloatEquals(z, other.z);
}

int32_t Vector3::GetHashCode() const {
    // Different shifts make the hash depend on which component holds which value.
    return FloatHash(x) ^ (FloatHash(y) << 2) ^ (FloatHash(z) >> 2);
}

std::string Vector3::ToString() const {
    return "(" + NumberFormat::Fixed(x, 1) + ", " + NumberFormat::Fixed(y, 1) + ", " + NumberFormat::Fixed(z, 1) + ")";
}

std::string Vector3::ToString(std::string_view format) const {
    return "(" + NumberFormat::Format(x, format) + ", " + NumberFormat::Format(y, format) + ", " +
           NumberFormat::Format(z, format) + ")";
}

}  // namespace Net
