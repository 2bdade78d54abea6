#pragma once
// Net::Matrix4x4, the framework's own 4 x 4 matrix (single precision). Vectors are column vectors: the matrix maps
// a point p to M x (p, 1). The sixteen fields are declared column by column, so element (row, column) is field
// number row + 4 x column; the sixteen-float constructor takes them row by row.

#include <cstdint>
#include <string>
#include <string_view>

#include "serialization/model/quaternion.h"
#include "serialization/model/vector3.h"
#include "serialization/model/vector4.h"

namespace Net {

struct Matrix4x4 {
    float m00 = 0, m10 = 0, m20 = 0, m30 = 0;
    float m01 = 0, m11 = 0, m21 = 0, m31 = 0;
    float m02 = 0, m12 = 0, m22 = 0, m32 = 0;
    float m03 = 0, m13 = 0, m23 = 0, m33 = 0;

    static const Matrix4x4 zeroMatrix;
    static const Matrix4x4 identityMatrix;

    constexpr Matrix4x4() = default;
    constexpr Matrix4x4(const Vector4& column0, const Vector4& column1, const Vector4& column2, const Vector4& column3)
        : m00(column0.x),
          m10(column0.y),
          m20(column0.z),
          m30(column0.w),
          m01(column1.x),
          m11(column1.y),
          m21(column1.z),
          m31(column1.w),
          m02(column2.x),
          m12(column2.y),
          m22(column2.z),
          m32(column2.w),
          m03(column3.x),
          m13(column3.y),
          m23(column3.z),
          m33(column3.w) {}
    // Row by row: each value lands in the field of its name.
    constexpr Matrix4x4(float m00_, float m01_, float m02_, float m03_, float m10_, float m11_, float m12_, float m13_,
                        float m20_, float m21_, float m22_, float m23_, float m30_, float m31_, float m32_, float m33_)
        : m00(m00_),
          m10(m10_),
          m20(m20_),
          m30(m30_),
          m01(m01_),
          m11(m11_),
          m21(m21_),
          m31(m31_),
          m02(m02_),
          m12(m12_),
          m22(m22_),
          m32(m32_),
          m03(m03_),
          m13(m13_),
          m23(m23_),
          m33(m33_) {}

    static Matrix4x4 zero() { return zeroMatrix; }
    static Matrix4x4 identity() { return identityMatrix; }

    // Field index row + 4 x column, 0 to 15; any other index throws IndexOutOfRangeException("Invalid matrix
    // index!"). The two-index form addresses index row + 4 x column as given.
    float operator[](int32_t index) const;
    float& operator[](int32_t index);
    float operator()(int32_t row, int32_t column) const { return (*this)[row + column * 4]; }
    float& operator()(int32_t row, int32_t column) { return (*this)[row + column * 4]; }

    // Columns and rows 0 to 3; any other index throws IndexOutOfRangeException("Invalid column index!") or
    // ("Invalid row index!") before anything changes.
    Vector4 GetColumn(int32_t index) const;
    Vector4 GetRow(int32_t index) const;
    void SetColumn(int32_t index, const Vector4& column);
    void SetRow(int32_t index, const Vector4& row);

    // x, y, z of column 0 (right), 1 (up) and 2 (forward), and their negations.
    Vector3 right() const { return {m00, m10, m20}; }
    Vector3 left() const { return -right(); }
    Vector3 up() const { return {m01, m11, m21}; }
    Vector3 down() const { return -up(); }
    Vector3 forward() const { return {m02, m12, m22}; }
    Vector3 back() const { return -forward(); }
    void SetRight(const Vector3& v);
    void SetLeft(const Vector3& v) { SetRight(-v); }
    void SetUp(const Vector3& v);
    void SetDown(const Vector3& v) { SetUp(-v); }
    void SetForward(const Vector3& v);
    void SetBack(const Vector3& v) { SetForward(-v); }

    // Products.
    static Matrix4x4 Multiply(const Matrix4x4& lhs, const Matrix4x4& rhs);
    static void Multiply(const Matrix4x4& lhs, const Matrix4x4& rhs, Matrix4x4& result);
    // (M x (p, 1)) divided by its fourth component.
    Vector3 MultiplyPoint(const Vector3& point) const;
    // The first three rows of M x (p, 1).
    Vector3 MultiplyPoint3x4(const Vector3& point) const;
    // The upper 3 x 3 block times v.
    Vector3 MultiplyVector(const Vector3& vector) const;
    // As MultiplyPoint3x4, MultiplyVector and M x v, in double precision.
    static Vector3 TransformPosition(const Vector3& position, const Matrix4x4& matrix);
    static void TransformPosition(const Vector3& position, const Matrix4x4& matrix, Vector3& result);
    static Vector3 TransformDirection(const Vector3& direction, const Matrix4x4& matrix);
    static void TransformDirection(const Vector3& direction, const Matrix4x4& matrix, Vector3& result);
    static Vector4 TransformVector4(const Vector4& vector, const Matrix4x4& matrix);
    static void TransformVector4(const Vector4& vector, const Matrix4x4& matrix, Vector4& result);

    // Builders. Angles in radians.
    static Matrix4x4 Translate(const Vector3& vector);
    static Matrix4x4 CreateTranslation(const Vector3& position);
    static void CreateTranslation(const Vector3& position, Matrix4x4& result);
    static Matrix4x4 Scale(const Vector3& vector);
    static Matrix4x4 CreateScale(const Vector3& scales);
    // The rotation matrix of q; CreateFromQuaternion computes in double precision.
    static Matrix4x4 Rotate(const Quaternion& q);
    static void Rotate(const Quaternion& q, Matrix4x4& result);
    static Matrix4x4 CreateFromQuaternion(const Quaternion& q);
    static void CreateFromQuaternion(const Quaternion& q, Matrix4x4& result);
    // Translate(pos) x CreateFromQuaternion(q) x Scale(s).
    static Matrix4x4 TRS(const Vector3& pos, const Quaternion& q, const Vector3& s);
    static Matrix4x4 CreateRotationX(float radians);
    static Matrix4x4 CreateRotationY(float radians);
    static Matrix4x4 CreateRotationZ(float radians);
    // The axis is used as given, not normalized.
    static Matrix4x4 CreateFromAxisAngle(const Vector3& axis, float angle);
    static Matrix4x4 CreateFromYawPitchRoll(float yaw, float pitch, float roll);
    static Matrix4x4 CreateOrthographic(float width, float height, float zNearPlane, float zFarPlane);
    // Columns 0 to 2 hold the camera's right, up and forward axes; the translation terms stand in the fourth row.
    static Matrix4x4 CreateLookAt(const Vector3& cameraPosition, const Vector3& cameraTarget,
                                  const Vector3& cameraUpVector);

    // Algebra. Determinant and Invert compute in double precision; a singular matrix inverts to infinite or
    // not-a-number elements.
    static Matrix4x4 Transpose(const Matrix4x4& m);
    static void Transpose(const Matrix4x4& m, Matrix4x4& result);
    float Determinant() const;
    static Matrix4x4 Invert(const Matrix4x4& m);
    static void Invert(const Matrix4x4& m, Matrix4x4& result);
    Matrix4x4 inverse() const { return Invert(*this); }
    // Scale, rotation and translation of an affine matrix (Gram-Schmidt on the first three columns; a negative
    // basis gives a negative scale).
    void Decompose(Vector3& scale, Quaternion& rotation, Vector3& translation) const;
    static Matrix4x4 Add(const Matrix4x4& a, const Matrix4x4& b);
    static Matrix4x4 Sub(const Matrix4x4& a, const Matrix4x4& b);
    // True exactly when every element equals the identity's.
    bool isIdentity() const;

    // Exact per element (not-a-number equals not-a-number, +0 equals -0).
    bool Equals(const Matrix4x4& other) const;
    int32_t GetHashCode() const;
    // Four lines, row by row: elements with five decimals separated by tabs, each row ended by a line feed. The
    // second form formats each element with format.
    std::string ToString() const;
    std::string ToString(std::string_view format) const;

    friend Matrix4x4 operator*(const Matrix4x4& lhs, const Matrix4x4& rhs) { return Multiply(lhs, rhs); }
    friend Vector4 operator*(const Matrix4x4& lhs, const Vector4& v) {
        return {lhs.m00 * v.x + lhs.m01 * v.y + lhs.m02 * v.z + lhs.m03 * v.w,
                lhs.m10 * v.x + lhs.m11 * v.y + lhs.m12 * v.z + lhs.m13 * v.w,
                lhs.m20 * v.x + lhs.m21 * v.y + lhs.m22 * v.z + lhs.m23 * v.w,
                lhs.m30 * v.x + lhs.m31 * v.y + lhs.m32 * v.z + lhs.m33 * v.w};
    }
    friend Matrix4x4 operator+(const Matrix4x4& a, const Matrix4x4& b) { return Add(a, b); }
    friend Matrix4x4 operator-(const Matrix4x4& a, const Matrix4x4& b) { return Sub(a, b); }
    friend Matrix4x4 operator-(const Matrix4x4& a);
    // Column by column as Net::Vector4 (squared distance below 1e-10).
    friend bool operator==(const Matrix4x4& a, const Matrix4x4& b) {
        return a.GetColumn(0) == b.GetColumn(0) && a.GetColumn(1) == b.GetColumn(1) &&
               a.GetColumn(2) == b.GetColumn(2) && a.GetColumn(3) == b.GetColumn(3);
    }
};

inline const Matrix4x4 Matrix4x4::zeroMatrix{};
inline const Matrix4x4 Matrix4x4::identityMatrix{Vector4(1, 0, 0, 0), Vector4(0, 1, 0, 0), Vector4(0, 0, 1, 0),
                                                 Vector4(0, 0, 0, 1)};

}  // namespace Net
