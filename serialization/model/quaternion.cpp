/*
 * Builds, converts, interpolates and prints rotations stored as four floats x, y, z, w. Matrices
 * and quaternions convert both ways: one set of helpers takes a root of the matrix diagonal, while
 * QuaternionToMatrix goes back and feeds MatrixToEuler for eulerAngles. Many operations come as a
 * pair, where the form returning a value calls the one writing to a result reference, but the
 * pairs of Normalize and Angle compute separately and differ at the edges. Angles are radians,
 * except in Euler, eulerAngles, Internal_MakePositive and the results of Angle, which use degrees.
 * Most formulas expect unit length and do not enforce it.
 */
#include "serialization/model/quaternion.h"

#include <cmath>

#include "containers/exception.h"
#include "serialization/model/float_bits.h"
#include "serialization/model/mathf.h"
#include "serialization/model/matrix4x4.h"
#include "serialization/model/number_format.h"

namespace Net {

namespace {

// Each factor is widened before multiplying, so a product of two floats is exact in double and
// only the additions round.
double DotD(const Quaternion& a, const Quaternion& b) {
    return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z +
           static_cast<double>(a.w) * b.w;
}

Quaternion FromDoubles(double x, double y, double z, double w) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
}

// The rotation of a matrix's upper 3 x 3 part, the branch chosen by the trace.
Quaternion RotationOfMatrix(const Matrix4x4& m) {
    const float trace = m.m00 + m.m11 + m.m22;
    // For a unit rotation the trace is 4w² - 1, so a positive trace means |w| is above 0.5 and
    // dividing by it is well conditioned. The identity has trace 3: s = 2, w = 1, then s = 0.25.
    if (trace > 0) {
        double s = std::sqrt(trace + 1.0);
        const double w = s * 0.5;
        // s was 2w and becomes 1 / (4w). The differences below are 4w times a component, for
        // example m21 - m12 = 4wx, so the product leaves x.
        s = 0.5 / s;
        return FromDoubles((m.m21 - m.m12) * s, (m.m02 - m.m20) * s, (m.m10 - m.m01) * s, w);
    }
    // With the trace not above zero, the root is taken for the largest diagonal entry, which keeps
    // the value under it at 1 or more and the later division well away from zero. A half turn
    // about x has diagonal 1, -1, -1: s = 2 and x = 1.
    if (m.m00 >= m.m11 && m.m00 >= m.m22) {
        double s = std::sqrt(1.0 + m.m00 - m.m11 - m.m22);
        const double x = s * 0.5;
        s = 0.5 / s;
        // Here s is 1 / (4x). Sums of mirrored entries give the other axis parts (m10 + m01 =
        // 4xy), and the difference gives w. The next two cases follow the same pattern for y and
        // z.
        return FromDoubles(x, (m.m10 + m.m01) * s, (m.m20 + m.m02) * s, (m.m21 - m.m12) * s);
    }
    if (m.m11 > m.m22) {
        double s = std::sqrt(1.0 + m.m11 - m.m00 - m.m22);
        const double y = s * 0.5;
        s = 0.5 / s;
        return FromDoubles((m.m01 + m.m10) * s, y, (m.m12 + m.m21) * s, (m.m02 - m.m20) * s);
    }
    double s = std::sqrt(1.0 + m.m22 - m.m00 - m.m11);
    const double z = s * 0.5;
    s = 0.5 / s;
    return FromDoubles((m.m02 + m.m20) * s, (m.m12 + m.m21) * s, z, (m.m10 - m.m01) * s);
}

// The rotation of the matrix's upper 3 x 3 part for look rotations (single precision roots).
Quaternion LookRotationOfMatrix(const Matrix4x4& m) {
    // The cases and tie-breaks match RotationOfMatrix, but the arithmetic stays in float, so the
    // last bits of the two results can differ.
    const float trace = m.m00 + m.m11 + m.m22;
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f);
        const float w = s * 0.5f;
        s = 0.5f / s;
        return {(m.m21 - m.m12) * s, (m.m02 - m.m20) * s, (m.m10 - m.m01) * s, w};
    }
    if (m.m00 >= m.m11 && m.m00 >= m.m22) {
        float s = std::sqrt(m.m00 + 1.0f - m.m11 - m.m22);
        const float k = 0.5f / s;
        return {0.5f * s, (m.m01 + m.m10) * k, (m.m02 + m.m20) * k, (m.m21 - m.m12) * k};
    }
    if (m.m11 > m.m22) {
        float s = std::sqrt(m.m11 + 1.0f - m.m00 - m.m22);
        const float k = 0.5f / s;
        return {(m.m01 + m.m10) * k, 0.5f * s, (m.m12 + m.m21) * k, (m.m02 - m.m20) * k};
    }
    float s = std::sqrt(m.m22 + 1.0f - m.m00 - m.m11);
    const float k = 0.5f / s;
    return {(m.m02 + m.m20) * k, (m.m12 + m.m21) * k, 0.5f * s, (m.m10 - m.m01) * k};
}

}  // namespace

// The angle is in radians and the axis must have unit length: it is scaled by the sine of the half
// angle as it stands, so a longer axis gives a quaternion that is not of unit length.
Quaternion::Quaternion(float angle, const Vector3& rkAxis) {
    const double half = angle * 0.5;
    const float s = static_cast<float>(std::sin(half));
    x = rkAxis.x * s;
    y = rkAxis.y * s;
    z = rkAxis.z * s;
    w = static_cast<float>(std::cos(half));
}

// The axes should be perpendicular and of unit length, since the conversion does not normalize its
// result.
Quaternion::Quaternion(const Vector3& xaxis, const Vector3& yaxis, const Vector3& zaxis) {
    const Matrix4x4 m(Vector4(xaxis), Vector4(yaxis), Vector4(zaxis), Vector4(0, 0, 0, 1));
    *this = CreateFromRotationMatrix(m);
}

Quaternion::Quaternion(float yaw, float pitch, float roll) {
    CreateFromYawPitchRoll(yaw, pitch, roll, *this);
}

float Quaternion::operator[](int32_t index) const {
    // The cast only reuses the index switch and its range check; the element is returned by value,
    // so nothing is written.
    return const_cast<Quaternion&>(*this)[index];
}

float& Quaternion::operator[](int32_t index) {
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
            throw IndexOutOfRangeException("Invalid Quaternion index!");
    }
}

Quaternion Quaternion::CreateFromAxisAngle(const Vector3& axis, float angle) {
    return Quaternion(angle, axis);
}

void Quaternion::CreateFromAxisAngle(const Vector3& axis, float angle, Quaternion& result) {
    result = Quaternion(angle, axis);
}

Quaternion Quaternion::CreateFromYawPitchRoll(float yaw, float pitch, float roll) {
    Quaternion result;
    CreateFromYawPitchRoll(yaw, pitch, roll, result);
    return result;
}

void Quaternion::CreateFromYawPitchRoll(float yaw, float pitch, float roll, Quaternion& result) {
    const double sy = std::sin(yaw * 0.5), cy = std::cos(yaw * 0.5);
    const double sp = std::sin(pitch * 0.5), cp = std::cos(pitch * 0.5);
    const double sr = std::sin(roll * 0.5), cr = std::cos(roll * 0.5);
    // This is the product of yaw about y, pitch about x and roll about z, written out, so roll
    // acts on a vector first. MatrixToEuler takes angles apart in the same order, and both must
    // change together. A yaw of pi/2 alone gives (0, 0.7071, 0, 0.7071).
    result = FromDoubles(cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
                         cy * cp * cr + sy * sp * sr);
}

Quaternion Quaternion::Euler(const Vector3& euler) {
    return Euler(euler.x, euler.y, euler.z);
}

// Takes degrees in x, y, z order, unlike CreateFromYawPitchRoll, which takes radians with the y
// angle first.
Quaternion Quaternion::Euler(float ex, float ey, float ez) {
    const float rx = Mathf::Deg2Rad(ex), ry = Mathf::Deg2Rad(ey), rz = Mathf::Deg2Rad(ez);
    const Quaternion qx(static_cast<float>(std::sin(rx * 0.5)), 0, 0, static_cast<float>(std::cos(rx * 0.5)));
    const Quaternion qy(0, static_cast<float>(std::sin(ry * 0.5)), 0, static_cast<float>(std::cos(ry * 0.5)));
    const Quaternion qz(0, 0, static_cast<float>(std::sin(rz * 0.5)), static_cast<float>(std::cos(rz * 0.5)));
    return qy * qx * qz;
}

Vector3 Quaternion::eulerAngles() const {
    const Vector3 radians = MatrixToEuler(QuaternionToMatrix(*this));
    // MatrixToEuler has already wrapped the angles to one turn, so a pitch of -30 degrees reads
    // back as 330.
    return {radians.x * 180.0f / Mathf::PI, radians.y * 180.0f / Mathf::PI, radians.z * 180.0f / Mathf::PI};
}

// Shifts each angle, in degrees, by at most one turn: -90 becomes 270, but -400 becomes only -40.
// Values just below zero, such as -0.003, stay as they are, and values just under 360 drop to just
// below zero, so 359.999 becomes about -0.001.
Vector3 Quaternion::Internal_MakePositive(Vector3 euler) {
    constexpr float negativeFlip = -0.005729578f;
    constexpr float positiveFlip = 360.0f + negativeFlip;
    for (int32_t i = 0; i < 3; ++i) {
        if (euler[i] < negativeFlip) {
            euler[i] += 360.0f;
        } else if (euler[i] > positiveFlip) {
            euler[i] -= 360.0f;
        }
    }
    return euler;
}

// Expects a unit quaternion. Starting from the identity leaves the fourth row and column neutral.
// A quarter turn about z has zz = 1 and wz = 1, which gives m00 = 0, m01 = -1 and m10 = 1.
Matrix4x4 Quaternion::QuaternionToMatrix(const Quaternion& q) {
    const float xx = 2 * q.x * q.x, yy = 2 * q.y * q.y, zz = 2 * q.z * q.z;
    const float xy = 2 * q.x * q.y, xz = 2 * q.x * q.z, yz = 2 * q.y * q.z;
    const float wx = 2 * q.w * q.x, wy = 2 * q.w * q.y, wz = 2 * q.w * q.z;
    Matrix4x4 m = Matrix4x4::identityMatrix;
    m.m00 = 1 - (yy + zz);
    m.m01 = xy - wz;
    m.m02 = xz + wy;
    m.m10 = xy + wz;
    m.m11 = 1 - (xx + zz);
    m.m12 = yz - wx;
    m.m20 = xz - wy;
    m.m21 = yz + wx;
    m.m22 = 1 - (xx + yy);
    return m;
}

Vector3 Quaternion::MatrixToEuler(const Matrix4x4& m) {
    Vector3 v;
    // For a rotation m12 is minus the sine of the x angle. Strictly between -1 and 1 all three
    // angles can be separated.
    if (m.m12 < 1) {
        if (m.m12 > -1) {
            v.x = Mathf::Asin(-m.m12);
            v.y = Mathf::Atan2(m.m02, m.m22);
            v.z = Mathf::Atan2(m.m10, m.m11);
        } else {
            // At x = 90 degrees the y and z turns share an axis and only their difference is
            // fixed, so z is set to 0 and y carries it. At -90 degrees, below, y carries their
            // sum.
            v.x = Mathf::PI * 0.5f;
            v.y = Mathf::Atan2(m.m01, m.m00);
            v.z = 0;
        }
    } else {
        v.x = -Mathf::PI * 0.5f;
        v.y = Mathf::Atan2(-m.m01, m.m00);
        v.z = 0;
    }
    const float twoPi = Mathf::PI * 2.0f;
    for (int32_t i = 0; i < 3; ++i) {
        // Atan2 and Asin can return negative angles; one added turn brings them into the range
        // from 0 to 2 pi.
        if (v[i] < 0) {
            v[i] += twoPi;
        } else if (v[i] > twoPi) {
            v[i] -= twoPi;
        }
    }
    return v;
}

Quaternion Quaternion::CreateFromRotationMatrix(const Matrix4x4& m) {
    return RotationOfMatrix(m);
}

void Quaternion::CreateFromRotationMatrix(const Matrix4x4& m, Quaternion& result) {
    result = RotationOfMatrix(m);
}

// Unlike CreateFromRotationMatrix, this divides the result by its length, so small drift in the
// matrix does not leave a quaternion of the wrong length.
Quaternion Quaternion::MatrixToQuaternion(const Matrix4x4& m) {
    float q[4];
    const float trace = m(0, 0) + m(1, 1) + m(2, 2);
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f);
        q[3] = s * 0.5f;
        s = 0.5f / s;
        q[0] = (m(2, 1) - m(1, 2)) * s;
        q[1] = (m(0, 2) - m(2, 0)) * s;
        q[2] = (m(1, 0) - m(0, 1)) * s;
    } else {
        static constexpr int32_t next[3] = {1, 2, 0};
        int32_t i = 0;
        if (m(1, 1) > m(0, 0)) i = 1;
        if (m(2, 2) > m(i, i)) i = 2;
        // i is the axis with the largest diagonal entry, and j and k follow it in cyclic order,
        // which keeps the signs right in the one shared formula. For i = 1, j = 2 and k = 0.
        const int32_t j = next[i], k = next[j];
        float s = m(i, i) - (m(j, j) + m(k, k)) + 1.0f;
        if (s < 0) throw Exception("error!");
        s = std::sqrt(s);
        q[i] = s * 0.5f;
        s = 0.5f / s;
        q[3] = (m(k, j) - m(j, k)) * s;
        q[j] = (m(j, i) + m(i, j)) * s;
        q[k] = (m(k, i) + m(i, k)) * s;
    }
    const Quaternion result(q[0], q[1], q[2], q[3]);
    const float length = std::sqrt(Dot(result, result));
    return {result.x / length, result.y / length, result.z / length, result.w / length};
}

Quaternion Quaternion::FromToRotation(const Vector3& fromDirection, const Vector3& toDirection) {
    const Vector3 u = fromDirection.normalized();
    const Vector3 v = toDirection.normalized();
    const float d = Vector3::Dot(u, v);
    Quaternion result;
    // Near opposite directions 1 + d approaches zero and the general formula would divide by
    // almost nothing, so this case becomes a half turn about an axis perpendicular to u.
    if (d < -0.999f) {
        Vector3 t = Vector3::Cross(Vector3(0, 0, 1), u);
        // The cross product with z nearly vanishes when u lies along z, so x is used instead. For
        // u = (1, 0, 0) the first attempt already gives (0, 1, 0).
        if (t.sqrMagnitude() < 0.01f) t = Vector3::Cross(Vector3(1, 0, 0), u);
        t.Normalize();
        result = Quaternion(Mathf::PI, t);
    } else {
        const Vector3 c = Vector3::Cross(u, v);
        // s is twice the cosine of the half angle. The cross product has the sine of the full
        // angle as its length, so dividing by s leaves the sine of the half angle.
        const float s = std::sqrt((1 + d) * 2);
        result = Quaternion(c.x / s, c.y / s, c.z / s, s * 0.5f);
    }
    result.Normalize();
    return result;
}

Quaternion Quaternion::LookRotation(const Vector3& forward, const Vector3& upwards) {
    const Vector3 f = Vector3::Normalize(forward);
    // upwards need not be perpendicular to forward, but must not be parallel to it, or the cross
    // product is zero and gives no right axis.
    const Vector3 r = Vector3::Normalize(Vector3::Cross(upwards, f));
    // f and r are perpendicular unit vectors, so u needs no normalizing.
    const Vector3 u = Vector3::Cross(f, r);
    // Rows r, u, f: the transpose of the rotation's matrix, hence the swapped differences.
    const float m00 = r.x, m01 = r.y, m02 = r.z;
    const float m10 = u.x, m11 = u.y, m12 = u.z;
    const float m20 = f.x, m21 = f.y, m22 = f.z;
    const float trace = m00 + m11 + m22;
    if (trace > 0) {
        float n = std::sqrt(trace + 1.0f);
        const float w = n * 0.5f;
        n = 0.5f / n;
        return {(m12 - m21) * n, (m20 - m02) * n, (m01 - m10) * n, w};
    }
    if (m00 >= m11 && m00 >= m22) {
        float n = std::sqrt(1.0f + m00 - m11 - m22);
        const float x = n * 0.5f;
        n = 0.5f / n;
        return {x, (m01 + m10) * n, (m02 + m20) * n, (m12 - m21) * n};
    }
    if (m11 > m22) {
        float n = std::sqrt(1.0f + m11 - m00 - m22);
        const float y = n * 0.5f;
        n = 0.5f / n;
        return {(m10 + m01) * n, y, (m21 + m12) * n, (m20 - m02) * n};
    }
    float n = std::sqrt(1.0f + m22 - m00 - m11);
    const float z = n * 0.5f;
    n = 0.5f / n;
    return {(m20 + m02) * n, (m21 + m12) * n, z, (m01 - m10) * n};
}

Quaternion Quaternion::LookRotation(const Vector3& cameraPosition, const Vector3& cameraTarget,
                                    const Vector3& cameraUpVector) {
    // The look-at matrix goes through the untransposed formulas, unlike the axes built in the
    // overload above.
    return LookRotationOfMatrix(Matrix4x4::CreateLookAt(cameraPosition, cameraTarget, cameraUpVector));
}

Vector3 Quaternion::Rotate(const Quaternion& rotation, const Vector3& point) {
    Vector3 result;
    Rotate(rotation, point, result);
    return result;
}

// Applies the matrix of QuaternionToMatrix in double without building it. q must have unit length,
// and result may be the same object as v because it is assigned last.
void Quaternion::Rotate(const Quaternion& q, const Vector3& v, Vector3& result) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double xx = 2 * x * x, yy = 2 * y * y, zz = 2 * z * z;
    const double xy = 2 * x * y, xz = 2 * x * z, yz = 2 * y * z;
    const double wx = 2 * w * x, wy = 2 * w * y, wz = 2 * w * z;
    const double px = v.x, py = v.y, pz = v.z;
    result = Vector3(static_cast<float>((1 - (yy + zz)) * px + (xy - wz) * py + (xz + wy) * pz),
                     static_cast<float>((xy + wz) * px + (1 - (xx + zz)) * py + (yz - wx) * pz),
                     static_cast<float>((xz - wy) * px + (yz + wx) * py + (1 - (xx + yy)) * pz));
}

void Quaternion::Dot(const Quaternion& a, const Quaternion& b, float& result) {
    result = static_cast<float>(DotD(a, b));
}

float Quaternion::Angle(const Quaternion& a, const Quaternion& b) {
    const float dot = Dot(a, b);
    if (IsEqualUsingDot(dot)) return 0;
    // q and -q are the same rotation, hence the absolute value, and the cap at 1 keeps rounding
    // from pushing Acos out of its domain. Two rotations a quarter turn apart have dot 0.7071 and
    // give 90.
    return Mathf::Acos(Mathf::Min(std::fabs(dot), 1.0f)) * 2.0f * 57.29578f;
}

void Quaternion::Angle(const Quaternion& a, const Quaternion& b, float& result) {
    // This form has no shortcut for nearly equal rotations, so it can return a tiny angle where
    // the other returns exactly 0.
    const double dot = std::fabs(DotD(a, b));
    result = static_cast<float>(2.0 * std::acos(dot < 1.0 ? dot : 1.0) * 57.2957801818848);
}

float Quaternion::Length() const {
    return static_cast<float>(std::sqrt(DotD(*this, *this)));
}

float Quaternion::LengthSquared() const {
    return static_cast<float>(DotD(*this, *this));
}

void Quaternion::Normalize() {
    *this = Normalize(*this);
}

Quaternion Quaternion::normalized() const {
    return Normalize(*this);
}

Quaternion Quaternion::Normalize(const Quaternion& q) {
    const float length = std::sqrt(Dot(q, q));
    // A quaternion too short to carry a direction becomes the identity instead of being divided by
    // almost zero.
    if (length < Mathf::Epsilon) return identityQuaternion;
    return {q.x / length, q.y / length, q.z / length, q.w / length};
}

// The length is not tested here, so q must not be zero: the reciprocal would be infinite and the
// components not-a-number.
void Quaternion::Normalize(const Quaternion& q, Quaternion& result) {
    const float inv = static_cast<float>(1.0 / std::sqrt(DotD(q, q)));
    result = Quaternion(q.x * inv, q.y * inv, q.z * inv, q.w * inv);
}

Quaternion Quaternion::Inverse(const Quaternion& rotation) {
    Quaternion result;
    Inverse(rotation, result);
    return result;
}

void Quaternion::Inverse(const Quaternion& q, Quaternion& result) {
    // Dividing the conjugate by the squared length also inverts quaternions that are not of unit
    // length: (0, 0, 0, 2) gives inv = 0.25 and w = 0.5. A zero quaternion has no inverse.
    const float inv = static_cast<float>(1.0 / DotD(q, q));
    result = Quaternion(-q.x * inv, -q.y * inv, -q.z * inv, q.w * inv);
}

Quaternion Quaternion::Slerp(const Quaternion& q1, const Quaternion& q2, float amount) {
    Quaternion result;
    Slerp(q1, q2, amount, result);
    return result;
}

void Quaternion::Slerp(const Quaternion& q1, const Quaternion& q2, float amount, Quaternion& result) {
    const double t = amount;
    const double d = DotD(q1, q2);
    const double ad = std::fabs(d);
    double s1, s2;
    // For nearly equal rotations sin(theta) approaches zero, so plain linear weights replace the
    // division. amount is not clamped in either case.
    if (ad > 0.999999) {
        s1 = 1.0 - t;
        s2 = t;
    } else {
        const double theta = std::acos(ad);
        const double inv = 1.0 / std::sin(theta);
        s1 = std::sin((1.0 - t) * theta) * inv;
        s2 = std::sin(t * theta) * inv;
    }
    // A negative dot means the inputs lie in opposite halves; flipping the second weight takes the
    // shorter arc. theta already came from the absolute value, so the two must stay together.
    if (d < 0) s2 = -s2;
    result = FromDoubles(s1 * q1.x + s2 * q2.x, s1 * q1.y + s2 * q2.y, s1 * q1.z + s2 * q2.z, s1 * q1.w + s2 * q2.w);
}

Quaternion Quaternion::Lerp(const Quaternion& q1, const Quaternion& q2, float amount) {
    Quaternion result;
    Lerp(q1, q2, amount, result);
    return result;
}

void Quaternion::Lerp(const Quaternion& q1, const Quaternion& q2, float amount, Quaternion& result) {
    const double t = amount;
    const double s1 = 1.0 - t;
    // The sign picks the shorter way round, as in Slerp, but the blend is linear and then
    // normalized, so the turning speed is not constant over amount.
    const double s2 = DotD(q1, q2) >= 0 ? t : -t;
    double x = s1 * q1.x + s2 * q2.x, y = s1 * q1.y + s2 * q2.y, z = s1 * q1.z + s2 * q2.z, w = s1 * q1.w + s2 * q2.w;
    const double length = std::sqrt(x * x + y * y + z * z + w * w);
    x /= length;
    y /= length;
    z /= length;
    w /= length;
    // Two zero inputs give length 0 and 0 / 0, which is not-a-number; this test turns that into
    // the zero constant.
    if (std::isnan(x) || std::isnan(y) || std::isnan(z) || std::isnan(w)) {
        result = zero;
        return;
    }
    result = FromDoubles(x, y, z, w);
}

// Compares components, not rotations: q and -q turn vectors alike but are not equal here.
bool Quaternion::Equals(const Quaternion& other) const {
    return FloatEquals(x, other.x) && FloatEquals(y, other.y) && FloatEquals(z, other.z) && FloatEquals(w, other.w);
}

int32_t Quaternion::GetHashCode() const {
    // The differing shifts make the hash depend on the order of the components. FloatHash has to
    // agree with FloatEquals, or equal quaternions could hash differently.
    return FloatHash(x) ^ (FloatHash(y) << 2) ^ (FloatHash(z) >> 2) ^ (FloatHash(w) >> 1);
}

std::string Quaternion::ToString() const {
    // One decimal per component, so the identity prints as "(0.0, 0.0, 0.0, 1.0)" and nearby
    // rotations can share a text.
    return "(" + NumberFormat::Fixed(x, 1) + ", " + NumberFormat::Fixed(y, 1) + ", " + NumberFormat::Fixed(z, 1) +
           ", " + NumberFormat::Fixed(w, 1) + ")";
}

std::string Quaternion::ToString(std::string_view format) const {
    // The same format applies to all four components, and an invalid one fails with the
    // FormatException of NumberFormat.
    return "(" + NumberFormat::Format(x, format) + ", " + NumberFormat::Format(y, format) + ", " +
           NumberFormat::Format(z, format) + ", " + NumberFormat::Format(w, format) + ")";
}

}  // namespace Net
