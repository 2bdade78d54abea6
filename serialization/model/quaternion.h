#pragma once
// Net::Quaternion, the framework's own rotation (x, y, z, w with w the scalar part; single precision). Converts
// implicitly to and from Engine::Quaternion.
//
// Angles are degrees in Euler angles (Euler, eulerAngles) and in the result of Angle; radians everywhere else
// (axis-angle, yaw-pitch-roll). Euler applies z first, then x, then y. Vectors are column vectors.
//
// Equality: == between two framework quaternions is exact per component; == with the engine's quaternion is a
// dot product above 0.999999 (so q and -q differ there).

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/math_types.h"
#include "serialization/model/vector3.h"

namespace Net {

struct Matrix4x4;

struct Quaternion {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    static constexpr float kEpsilon = 1e-6f;

    static const Quaternion identityQuaternion;
    static const Quaternion zero;

    constexpr Quaternion() = default;
    constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // Rotation of angle radians about rkAxis: (axis * sin(angle / 2), cos(angle / 2)).
    Quaternion(float angle, const Vector3& rkAxis);
    // The rotation whose matrix has the three axes as columns 0, 1 and 2.
    Quaternion(const Vector3& xaxis, const Vector3& yaxis, const Vector3& zaxis);
    // Yaw about y, pitch about x, roll about z, in radians.
    Quaternion(float yaw, float pitch, float roll);
    constexpr Quaternion(const Engine::Quaternion& q) : x(q.x), y(q.y), z(q.z), w(q.w) {}
    constexpr operator Engine::Quaternion() const { return {x, y, z, w}; }

    static Quaternion identity() { return identityQuaternion; }

    void Set(float newX, float newY, float newZ, float newW) {
        x = newX;
        y = newY;
        z = newZ;
        w = newW;
    }
    // x, y, z, w for 0 to 3; any other index throws IndexOutOfRangeException("Invalid Quaternion index!").
    float operator[](int32_t index) const;
    float& operator[](int32_t index);

    static Quaternion CreateFromAxisAngle(const Vector3& axis, float angle);
    static void CreateFromAxisAngle(const Vector3& axis, float angle, Quaternion& result);
    static Quaternion CreateFromYawPitchRoll(float yaw, float pitch, float roll);
    static void CreateFromYawPitchRoll(float yaw, float pitch, float roll, Quaternion& result);

    // Euler angles in degrees.
    static Quaternion Euler(const Vector3& euler);
    static Quaternion Euler(float x, float y, float z);
    // Each angle in [0, 360].
    Vector3 eulerAngles() const;
    void SetEulerAngles(const Vector3& value) { *this = Euler(value); }
    // Per component: below -0.005729578 add 360, above 359.99426 subtract 360.
    static Vector3 Internal_MakePositive(Vector3 euler);
    static Matrix4x4 QuaternionToMatrix(const Quaternion& q);
    // Radians, each in [0, 2 pi].
    static Vector3 MatrixToEuler(const Matrix4x4& m);

    // From a rotation matrix (its upper 3 x 3 part) or from directions.
    static Quaternion CreateFromRotationMatrix(const Matrix4x4& m);
    static void CreateFromRotationMatrix(const Matrix4x4& m, Quaternion& result);
    // Throws Exception("error!") when the matrix is no rotation; the result has length 1.
    static Quaternion MatrixToQuaternion(const Matrix4x4& m);
    static Quaternion FromToRotation(const Vector3& fromDirection, const Vector3& toDirection);
    static Quaternion LookRotation(const Vector3& forward, const Vector3& upwards);
    static Quaternion LookRotation(const Vector3& cameraPosition, const Vector3& cameraTarget,
                                   const Vector3& cameraUpVector);

    // Products. Rotate and the product with a vector compute in double precision.
    static Quaternion Multiply(const Quaternion& lhs, const Quaternion& rhs) { return lhs * rhs; }
    static void Multiply(const Quaternion& lhs, const Quaternion& rhs, Quaternion& result) { result = lhs * rhs; }
    static Vector3 Rotate(const Quaternion& rotation, const Vector3& point);
    static void Rotate(const Quaternion& rotation, const Vector3& point, Vector3& result);

    // Measures. Angle is in degrees; the by-reference Dot and Angle compute in double precision and the
    // by-reference Angle skips the near-one test.
    static float Dot(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    static void Dot(const Quaternion& a, const Quaternion& b, float& result);
    static float Angle(const Quaternion& a, const Quaternion& b);
    static void Angle(const Quaternion& a, const Quaternion& b, float& result);
    float Length() const;
    float LengthSquared() const;
    static bool IsEqualUsingDot(float dot) { return dot > 0.999999f; }

    // Normalization and inverse. The instance and static forms give identity below a length of 1e-5; the
    // by-reference form has no threshold.
    void Normalize();
    Quaternion normalized() const;
    static Quaternion Normalize(const Quaternion& q);
    static void Normalize(const Quaternion& q, Quaternion& result);
    static Quaternion Inverse(const Quaternion& rotation);
    static void Inverse(const Quaternion& rotation, Quaternion& result);
    void Conjugate() {
        x = -x;
        y = -y;
        z = -z;
    }
    static Quaternion Conjugate(const Quaternion& value) { return {-value.x, -value.y, -value.z, value.w}; }
    static void Conjugate(const Quaternion& value, Quaternion& result) { result = Conjugate(value); }
    static Quaternion Negate(const Quaternion& q) { return -q; }
    static void Negate(const Quaternion& q, Quaternion& result) { result = -q; }
    static Quaternion Sub(const Quaternion& a, const Quaternion& b) { return a - b; }
    static void Sub(const Quaternion& a, const Quaternion& b, Quaternion& result) { result = a - b; }

    // Interpolation; amount is not clamped. Slerp's result is not normalized; Lerp's is, and a Lerp whose result
    // has a not-a-number component gives (0, 0, 0, 0).
    static Quaternion Slerp(const Quaternion& q1, const Quaternion& q2, float amount);
    static void Slerp(const Quaternion& q1, const Quaternion& q2, float amount, Quaternion& result);
    static Quaternion Lerp(const Quaternion& q1, const Quaternion& q2, float amount);
    static void Lerp(const Quaternion& q1, const Quaternion& q2, float amount, Quaternion& result);

    // Exact per component (not-a-number equals not-a-number, +0 equals -0).
    bool Equals(const Quaternion& other) const;
    int32_t GetHashCode() const;
    // "(x, y, z, w)" with one decimal each; the second form formats each component with format.
    std::string ToString() const;
    std::string ToString(std::string_view format) const;

    // The Hamilton product: rotating by lhs * rhs applies rhs first.
    friend Quaternion operator*(const Quaternion& lhs, const Quaternion& rhs) {
        return {lhs.w * rhs.x + lhs.x * rhs.w + lhs.y * rhs.z - lhs.z * rhs.y,
                lhs.w * rhs.y + lhs.y * rhs.w + lhs.z * rhs.x - lhs.x * rhs.z,
                lhs.w * rhs.z + lhs.z * rhs.w + lhs.x * rhs.y - lhs.y * rhs.x,
                lhs.w * rhs.w - lhs.x * rhs.x - lhs.y * rhs.y - lhs.z * rhs.z};
    }
    friend Vector3 operator*(const Quaternion& rotation, const Vector3& point) { return Rotate(rotation, point); }
    friend Quaternion operator-(const Quaternion& q) { return {-q.x, -q.y, -q.z, -q.w}; }
    friend Quaternion operator-(const Quaternion& a, const Quaternion& b) {
        return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
    }
    friend bool operator==(const Quaternion& a, const Quaternion& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    }
    friend bool operator==(const Quaternion& a, const Engine::Quaternion& b) { return IsEqualUsingDot(Dot(a, b)); }
    friend bool operator==(const Engine::Quaternion& a, const Quaternion& b) { return IsEqualUsingDot(Dot(a, b)); }
};

inline const Quaternion Quaternion::identityQuaternion{0, 0, 0, 1};
inline const Quaternion Quaternion::zero{0, 0, 0, 0};

}  // namespace Net
