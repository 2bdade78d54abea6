/*
 * Implements the longer vector operations: lengths, distances, normalization, limits,
 * interpolation, angles, hashing and text. Lengths and distances exist on two paths, a
 * single-precision one through Dot and sqrMagnitude and a double-precision one through DotD or a
 * component loop, so paired overloads can differ in rounding and, for Normalize, in their
 * threshold. Loops reach the components through operator[], which maps 0 to 3 onto x, y, z and w.
 * The functions keep no shared state and work only on their operands.
 */
#include "serialization/model/vector4.h"

#include <cmath>

#include "containers/exception.h"
#include "serialization/model/float_bits.h"
#include "serialization/model/mathf.h"
#include "serialization/model/number_format.h"

namespace Net {

namespace {

// Widens before multiplying, so squares too large for a float still fit: for (1e20, 0, 0, 0) the
// sum is 1e40, and Length gives 1e20 where magnitude gives infinity.
double DotD(const Vector4& a, const Vector4& b) {
    return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z +
           static_cast<double>(a.w) * b.w;
}

}  // namespace

float Vector4::operator[](int32_t index) const {
    // Casting away const lets one switch serve both overloads; a copy of the component is
    // returned, so the vector is not written.
    return const_cast<Vector4&>(*this)[index];
}

float& Vector4::operator[](int32_t index) {
    switch (index) {
        case 0:
            return x;
        case 1:
            return y;
        case 2:
            return z;
        case 3:
            return w;
        default:
            throw IndexOutOfRangeException("Invalid Vector4 index!");
    }
}

float Vector4::magnitude() const {
    return std::sqrt(Dot(*this, *this));
}

float Vector4::Length() const {
    return static_cast<float>(std::sqrt(DotD(*this, *this)));
}

float Vector4::LengthSquared() const {
    return static_cast<float>(DotD(*this, *this));
}

float Vector4::Distance(const Vector4& a, const Vector4& b) {
    return (a - b).magnitude();
}

void Vector4::Distance(const Vector4& a, const Vector4& b, float& result) {
    double sum = 0;
    for (int32_t i = 0; i < 4; ++i) {
        // The cast makes the subtraction itself run in double, not just the squaring.
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    result = static_cast<float>(std::sqrt(sum));
}

float Vector4::DistanceSquared(const Vector4& a, const Vector4& b) {
    return (a - b).sqrMagnitude();
}

void Vector4::DistanceSquared(const Vector4& a, const Vector4& b, float& result) {
    double sum = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    result = static_cast<float>(sum);
}

void Vector4::Normalize() {
    const float mag = magnitude();
    // A not-a-number length fails this test too and takes the zero branch.
    if (mag > kEpsilon) {
        *this = *this / mag;
    } else {
        *this = zeroVector;
    }
}

Vector4 Vector4::normalized() const {
    Vector4 v = *this;
    v.Normalize();
    return v;
}

Vector4 Vector4::Normalize(const Vector4& v) {
    return v.normalized();
}

void Vector4::Normalize(const Vector4& v, Vector4& result) {
    const double sq = DotD(v, v);
    // Tests the squared length, so the cut-off is a length of about 0.00316: a vector of length
    // 0.001 (squared 1e-6) comes back unchanged here but as a unit vector from the by-value form.
    if (sq < 1e-5) {
        result = v;
        return;
    }
    const float inv = static_cast<float>(1.0 / std::sqrt(sq));
    result = v * inv;
}

Vector4 Vector4::Min(const Vector4& a, const Vector4& b) {
    return {Mathf::Min(a.x, b.x), Mathf::Min(a.y, b.y), Mathf::Min(a.z, b.z), Mathf::Min(a.w, b.w)};
}

Vector4 Vector4::Max(const Vector4& a, const Vector4& b) {
    return {Mathf::Max(a.x, b.x), Mathf::Max(a.y, b.y), Mathf::Max(a.z, b.z), Mathf::Max(a.w, b.w)};
}

Vector4 Vector4::Clamp(const Vector4& value, const Vector4& min, const Vector4& max) {
    Vector4 r;
    for (int32_t i = 0; i < 4; ++i) {
        // Upper limit first, lower limit last, so min wins when the limits cross: value 5 with min
        // 3 and max 1 becomes 1, then 3.
        float c = value[i] > max[i] ? max[i] : value[i];
        r[i] = c < min[i] ? min[i] : c;
    }
    return r;
}

Vector4 Vector4::Lerp(const Vector4& a, const Vector4& b, float t) {
    return LerpUnclamped(a, b, Mathf::Clamp01(t));
}

// With a.x = 2, b.x = 6 and t = 1.5 this gives 8, past b.
Vector4 Vector4::LerpUnclamped(const Vector4& a, const Vector4& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

void Vector4::Lerp(const Vector4& a, const Vector4& b, float amount, Vector4& result) {
    result = LerpUnclamped(a, b, amount);
}

Vector4 Vector4::SmoothStep(const Vector4& a, const Vector4& b, float amount) {
    Vector4 result;
    SmoothStep(a, b, amount, result);
    return result;
}

void Vector4::SmoothStep(const Vector4& a, const Vector4& b, float amount, Vector4& result) {
    const double s = Mathf::Clamp01(amount);
    // Cubic ease with zero slope at both ends: an amount of 0.25 becomes 0.0625 * 2.5 = 0.15625.
    const double t = s * s * (3.0 - 2.0 * s);
    // Component i is read before it is written and not needed afterwards, so result may be a or b
    // itself.
    for (int32_t i = 0; i < 4; ++i)
        result[i] = static_cast<float>(a[i] + (static_cast<double>(b[i]) - a[i]) * t);
}

Vector4 Vector4::Hermite(const Vector4& value1, const Vector4& tangent1, const Vector4& value2, const Vector4& tangent2,
                         float amount) {
    Vector4 result;
    Hermite(value1, tangent1, value2, tangent2, amount, result);
    return result;
}

void Vector4::Hermite(const Vector4& value1, const Vector4& tangent1, const Vector4& value2, const Vector4& tangent2,
                      float amount, Vector4& result) {
    const double s = amount, s2 = s * s, s3 = s2 * s;
    // Cubic Hermite weights: s = 0 leaves only value1 and s = 1 only value2. At s = 0.5 they are
    // 0.5, 0.5, 0.125 and -0.125.
    const double h1 = 2 * s3 - 3 * s2 + 1;
    const double h2 = -2 * s3 + 3 * s2;
    const double h3 = s3 - 2 * s2 + s;
    const double h4 = s3 - s2;
    for (int32_t i = 0; i < 4; ++i) {
        result[i] = static_cast<float>(value1[i] * h1 + value2[i] * h2 + tangent1[i] * h3 + tangent2[i] * h4);
    }
}

Vector4 Vector4::MoveTowards(const Vector4& current, const Vector4& target, float maxDistanceDelta) {
    const Vector4 d = target - current;
    const float dist = d.magnitude();
    // Returning target itself prevents overshoot and rounding drift on the last step. The zero
    // test matters for a negative maxDistanceDelta, where the division below would otherwise be 0
    // / 0.
    if (dist <= maxDistanceDelta || dist == 0) return target;
    return current + d / dist * maxDistanceDelta;
}

float Vector4::Angle(const Vector4& from, const Vector4& to) {
    const float denominator = std::sqrt(from.sqrMagnitude() * to.sqrMagnitude());
    if (denominator < 1e-15f) return 0;
    // Rounding can push the ratio slightly beyond 1, for which the arc cosine is undefined.
    const float dot = Mathf::Clamp(Dot(from, to) / denominator, -1.0f, 1.0f);
    return Mathf::Acos(dot) * 57.29578f;
}

Vector4 Vector4::Project(const Vector4& a, const Vector4& b) {
    // Dividing by b's squared length means b need not be a unit vector: a = (3, 4, 0, 0) on b =
    // (2, 0, 0, 0) gives (12, 0, 0, 0) / 4 = (3, 0, 0, 0).
    return b * Dot(a, b) / Dot(b, b);
}

bool Vector4::Equals(const Vector4& other) const {
    return FloatEquals(x, other.x) && FloatEquals(y, other.y) && FloatEquals(z, other.z) && FloatEquals(w, other.w);
}

int32_t Vector4::GetHashCode() const {
    // The differing shifts make the component order count, so swapped values normally hash
    // differently.
    return FloatHash(x) ^ (FloatHash(y) << 2) ^ (FloatHash(z) >> 2) ^ (FloatHash(w) >> 1);
}

std::string Vector4::ToString() const {
    return "(" + NumberFormat::Fixed(x, 1) + ", " + NumberFormat::Fixed(y, 1) + ", " + NumberFormat::Fixed(z, 1) +
           ", " + NumberFormat::Fixed(w, 1) + ")";
}

std::string Vector4::ToString(std::string_view format) const {
    return "(" + NumberFormat::Format(x, format) + ", " + NumberFormat::Format(y, format) + ", " +
           NumberFormat::Format(z, format) + ", " + NumberFormat::Format(w, format) + ")";
}

}  // namespace Net
