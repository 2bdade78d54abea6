/*
 * Builds, multiplies, inverts and decomposes 4 x 4 matrices, and applies them to points and
 * directions. Element access by number goes through one table of field pointers, so the
 * column-by-column storage order is encoded in a single place. Two levels of precision run side by
 * side: the plain products work in float, while the Transform, quaternion, axis-angle,
 * determinant, inverse and decomposition code widens elements to double and rounds once on
 * storing. Overloads that fill a result parameter share their arithmetic with the overloads that
 * return a value. No state is kept between calls.
 */
#include "serialization/model/matrix4x4.h"

#include <cmath>

#include "containers/exception.h"
#include "serialization/model/float_bits.h"
#include "serialization/model/number_format.h"

namespace Net {

namespace {

// Field pointers in declaration order: index row + 4 x column.
constexpr float Matrix4x4::*kFields[16] = {&Matrix4x4::m00, &Matrix4x4::m10, &Matrix4x4::m20, &Matrix4x4::m30,
                                           &Matrix4x4::m01, &Matrix4x4::m11, &Matrix4x4::m21, &Matrix4x4::m31,
                                           &Matrix4x4::m02, &Matrix4x4::m12, &Matrix4x4::m22, &Matrix4x4::m32,
                                           &Matrix4x4::m03, &Matrix4x4::m13, &Matrix4x4::m23, &Matrix4x4::m33};

// Returns double so that the products a caller builds from it are evaluated in double precision,
// even when the other factor is a float. Row and column must each be 0 to 3, since the table is
// indexed without a check.
double At(const Matrix4x4& m, int32_t row, int32_t column) {
    return m.*kFields[row + 4 * column];
}

// The counterpart of At: the one rounding to float happens here, after the caller's whole
// expression has been evaluated in double.
void Put(Matrix4x4& m, int32_t row, int32_t column, double value) {
    m.*kFields[row + 4 * column] = static_cast<float>(value);
}

double Dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Scales v to length 1 in place. A zero vector divides 0 by 0 and leaves three not-a-number
// elements.
void Normalize3(double* v) {
    const double length = std::sqrt(Dot3(v, v));
    for (int32_t i = 0; i < 3; ++i)
        v[i] /= length;
}

}  // namespace

// Borrows the range check and lookup of the writable overload. The cast is only used to read: the
// element is copied out before returning, so a const matrix is never modified.
float Matrix4x4::operator[](int32_t index) const {
    return const_cast<Matrix4x4&>(*this)[index];
}

// The check covers the combined index only. Through the two-index form, (4, 0) becomes index 4 and
// reaches m01 rather than throwing, so code taking a row or column from outside has to check it
// separately.
float& Matrix4x4::operator[](int32_t index) {
    if (index < 0 || index > 15) throw IndexOutOfRangeException("Invalid matrix index!");
    return this->*kFields[index];
}

Vector4 Matrix4x4::GetColumn(int32_t index) const {
    switch (index) {
        case 0:
            return {m00, m10, m20, m30};
        case 1:
            return {m01, m11, m21, m31};
        case 2:
            return {m02, m12, m22, m32};
        case 3:
            return {m03, m13, m23, m33};
        default:
            throw IndexOutOfRangeException("Invalid column index!");
    }
}

Vector4 Matrix4x4::GetRow(int32_t index) const {
    switch (index) {
        case 0:
            return {m00, m01, m02, m03};
        case 1:
            return {m10, m11, m12, m13};
        case 2:
            return {m20, m21, m22, m23};
        case 3:
            return {m30, m31, m32, m33};
        default:
            throw IndexOutOfRangeException("Invalid row index!");
    }
}

// The column is checked before the loop because the two-index form tests only the combined index;
// the check also ensures that a bad argument leaves the matrix unchanged.
void Matrix4x4::SetColumn(int32_t index, const Vector4& column) {
    if (index < 0 || index > 3) throw IndexOutOfRangeException("Invalid column index!");
    for (int32_t row = 0; row < 4; ++row)
        (*this)(row, index) = column[row];
}

// The check up front matters more for rows than for columns: row 4 would turn into indices 4, 8,
// 12 and 16, overwriting m01, m02 and m03 before the last one threw.
void Matrix4x4::SetRow(int32_t index, const Vector4& row) {
    if (index < 0 || index > 3) throw IndexOutOfRangeException("Invalid row index!");
    for (int32_t column = 0; column < 4; ++column)
        (*this)(index, column) = row[column];
}

// Writes three elements and leaves m30 alone, so the fourth row survives. SetUp and SetForward do
// the same with m31 and m32.
void Matrix4x4::SetRight(const Vector3& v) {
    m00 = v.x;
    m10 = v.y;
    m20 = v.z;
}

void Matrix4x4::SetUp(const Vector3& v) {
    m01 = v.x;
    m11 = v.y;
    m21 = v.z;
}

void Matrix4x4::SetForward(const Vector3& v) {
    m02 = v.x;
    m12 = v.y;
    m22 = v.z;
}

// Row-by-column product in float. With column vectors the right-hand matrix acts first: (lhs x
// rhs) x v equals lhs x (rhs x v), apart from rounding.
Matrix4x4 Matrix4x4::Multiply(const Matrix4x4& lhs, const Matrix4x4& rhs) {
    Matrix4x4 r;
    for (int32_t row = 0; row < 4; ++row) {
        for (int32_t column = 0; column < 4; ++column) {
            r(row, column) = lhs(row, 0) * rhs(0, column) + lhs(row, 1) * rhs(1, column) +
                             lhs(row, 2) * rhs(2, column) + lhs(row, 3) * rhs(3, column);
        }
    }
    return r;
}

// The product is completed in a separate matrix before the assignment, so result may be the same
// object as lhs or rhs.
void Matrix4x4::Multiply(const Matrix4x4& lhs, const Matrix4x4& rhs, Matrix4x4& result) {
    result = Multiply(lhs, rhs);
}

// The divide is what makes projective matrices work. When the fourth row is (0, 0, 0, 1), w is 1
// and the answer matches MultiplyPoint3x4; when w comes out 0, the elements become infinite or
// not-a-number.
Vector3 Matrix4x4::MultiplyPoint(const Vector3& p) const {
    const Vector4 v = *this * Vector4(p.x, p.y, p.z, 1);
    return {v.x / v.w, v.y / v.w, v.z / v.w};
}

Vector3 Matrix4x4::MultiplyPoint3x4(const Vector3& p) const {
    return {m00 * p.x + m01 * p.y + m02 * p.z + m03, m10 * p.x + m11 * p.y + m12 * p.z + m13,
            m20 * p.x + m21 * p.y + m22 * p.z + m23};
}

// Leaves out the fourth column, so translation has no effect on directions. Scale still applies,
// and the result is not normalized.
Vector3 Matrix4x4::MultiplyVector(const Vector3& v) const {
    return {m00 * v.x + m01 * v.y + m02 * v.z, m10 * v.x + m11 * v.y + m12 * v.z, m20 * v.x + m21 * v.y + m22 * v.z};
}

Vector3 Matrix4x4::TransformPosition(const Vector3& position, const Matrix4x4& matrix) {
    Vector3 result;
    TransformPosition(position, matrix, result);
    return result;
}

// Each sum, translation included, is formed in double and rounded once, which can differ in the
// last digits from MultiplyPoint3x4. The fourth row is not read and there is no divide by w.
void Matrix4x4::TransformPosition(const Vector3& p, const Matrix4x4& m, Vector3& result) {
    for (int32_t row = 0; row < 3; ++row) {
        result[row] =
            static_cast<float>(At(m, row, 0) * p.x + At(m, row, 1) * p.y + At(m, row, 2) * p.z + At(m, row, 3));
    }
}

Vector3 Matrix4x4::TransformDirection(const Vector3& direction, const Matrix4x4& matrix) {
    Vector3 result;
    TransformDirection(direction, matrix, result);
    return result;
}

void Matrix4x4::TransformDirection(const Vector3& d, const Matrix4x4& m, Vector3& result) {
    for (int32_t row = 0; row < 3; ++row) {
        result[row] = static_cast<float>(At(m, row, 0) * d.x + At(m, row, 1) * d.y + At(m, row, 2) * d.z);
    }
}

Vector4 Matrix4x4::TransformVector4(const Vector4& vector, const Matrix4x4& matrix) {
    Vector4 result;
    TransformVector4(vector, matrix, result);
    return result;
}

// Here v.w weights the translation column: 1 treats the vector as a point, 0 as a direction.
void Matrix4x4::TransformVector4(const Vector4& v, const Matrix4x4& m, Vector4& result) {
    for (int32_t row = 0; row < 4; ++row) {
        result[row] =
            static_cast<float>(At(m, row, 0) * v.x + At(m, row, 1) * v.y + At(m, row, 2) * v.z + At(m, row, 3) * v.w);
    }
}

Matrix4x4 Matrix4x4::Translate(const Vector3& vector) {
    return CreateTranslation(vector);
}

Matrix4x4 Matrix4x4::CreateTranslation(const Vector3& position) {
    Matrix4x4 m = identityMatrix;
    m.m03 = position.x;
    m.m13 = position.y;
    m.m23 = position.z;
    return m;
}

void Matrix4x4::CreateTranslation(const Vector3& position, Matrix4x4& result) {
    result = CreateTranslation(position);
}

// Starts from the all-zero default matrix, so m33 must be set to 1 explicitly; otherwise points
// would lose their fourth component. A zero factor is accepted but makes the matrix singular.
Matrix4x4 Matrix4x4::Scale(const Vector3& vector) {
    Matrix4x4 m;
    m.m00 = vector.x;
    m.m11 = vector.y;
    m.m22 = vector.z;
    m.m33 = 1;
    return m;
}

Matrix4x4 Matrix4x4::CreateScale(const Vector3& scales) {
    return Scale(scales);
}

Matrix4x4 Matrix4x4::Rotate(const Quaternion& q) {
    return Quaternion::QuaternionToMatrix(q);
}

void Matrix4x4::Rotate(const Quaternion& q, Matrix4x4& result) {
    result = Quaternion::QuaternionToMatrix(q);
}

Matrix4x4 Matrix4x4::CreateFromQuaternion(const Quaternion& q) {
    Matrix4x4 result;
    CreateFromQuaternion(q, result);
    return result;
}

// Expects a unit quaternion and does not normalize it; another length gives a matrix that is not a
// pure rotation. For a quarter turn about z, z = w = 0.7071, so zz and wz are both about 1: m00
// and m11 become 0, m01 becomes -1 and m10 becomes 1, which sends the x axis to y.
void Matrix4x4::CreateFromQuaternion(const Quaternion& q, Matrix4x4& result) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double xx = 2 * x * x, yy = 2 * y * y, zz = 2 * z * z;
    const double xy = 2 * x * y, xz = 2 * x * z, yz = 2 * y * z;
    const double wx = 2 * w * x, wy = 2 * w * y, wz = 2 * w * z;
    // Supplies the fourth row and column, which the nine writes below do not touch.
    result = identityMatrix;
    Put(result, 0, 0, 1 - (yy + zz));
    Put(result, 0, 1, xy - wz);
    Put(result, 0, 2, xz + wy);
    Put(result, 1, 0, xy + wz);
    Put(result, 1, 1, 1 - (xx + zz));
    Put(result, 1, 2, yz - wx);
    Put(result, 2, 0, xz - wy);
    Put(result, 2, 1, yz + wx);
    Put(result, 2, 2, 1 - (xx + yy));
}

// The rightmost factor acts first: scale, then rotate, then move. With no rotation, scale 2 and
// position (10, 0, 0), the point (1, 0, 0) goes to (12, 0, 0); the reverse order would give (22,
// 0, 0).
Matrix4x4 Matrix4x4::TRS(const Vector3& pos, const Quaternion& q, const Vector3& s) {
    return Translate(pos) * CreateFromQuaternion(q) * Scale(s);
}

// A positive angle turns the y axis towards z.
Matrix4x4 Matrix4x4::CreateRotationX(float radians) {
    const float c = static_cast<float>(std::cos(static_cast<double>(radians)));
    const float s = static_cast<float>(std::sin(static_cast<double>(radians)));
    Matrix4x4 m = identityMatrix;
    m.m11 = c;
    m.m21 = s;
    m.m12 = -s;
    m.m22 = c;
    return m;
}

// The minus sign sits below the diagonal here, unlike in the X and Z versions, because a positive
// angle turns z towards x, keeping the same cyclic order of axes.
Matrix4x4 Matrix4x4::CreateRotationY(float radians) {
    const float c = static_cast<float>(std::cos(static_cast<double>(radians)));
    const float s = static_cast<float>(std::sin(static_cast<double>(radians)));
    Matrix4x4 m = identityMatrix;
    m.m00 = c;
    m.m02 = s;
    m.m20 = -s;
    m.m22 = c;
    return m;
}

// A positive angle turns the x axis towards y.
Matrix4x4 Matrix4x4::CreateRotationZ(float radians) {
    const float c = static_cast<float>(std::cos(static_cast<double>(radians)));
    const float s = static_cast<float>(std::sin(static_cast<double>(radians)));
    Matrix4x4 m = identityMatrix;
    m.m00 = c;
    m.m10 = s;
    m.m01 = -s;
    m.m11 = c;
    return m;
}

// Each off-diagonal pair shares a symmetric term such as xy * (1 - c) and differs in the sign of
// the sine term, which sets the direction of turn. For the axis (0, 0, 1) this reduces to
// CreateRotationZ. The axis must have unit length for the result to be a rotation.
Matrix4x4 Matrix4x4::CreateFromAxisAngle(const Vector3& axis, float angle) {
    const double x = axis.x, y = axis.y, z = axis.z;
    const double c = std::cos(static_cast<double>(angle)), s = std::sin(static_cast<double>(angle));
    const double xx = x * x, yy = y * y, zz = z * z, xy = x * y, xz = x * z, yz = y * z;
    Matrix4x4 m = identityMatrix;
    Put(m, 0, 0, xx + (1 - xx) * c);
    Put(m, 1, 1, yy + (1 - yy) * c);
    Put(m, 2, 2, zz + (1 - zz) * c);
    Put(m, 1, 0, xy * (1 - c) + z * s);
    Put(m, 0, 1, xy * (1 - c) - z * s);
    Put(m, 2, 0, xz * (1 - c) - y * s);
    Put(m, 0, 2, xz * (1 - c) + y * s);
    Put(m, 2, 1, yz * (1 - c) + x * s);
    Put(m, 1, 2, yz * (1 - c) - x * s);
    return m;
}

Matrix4x4 Matrix4x4::CreateFromYawPitchRoll(float yaw, float pitch, float roll) {
    return CreateFromQuaternion(Quaternion::CreateFromYawPitchRoll(yaw, pitch, roll));
}

// Maps x and y from plus or minus half the width and height to -1..1, and z from
// -zNearPlane..-zFarPlane to 0..1. With near 1 and far 11, range is -10 and both m22 and m23 are
// -0.1: z = -1 gives 0 and z = -11 gives 1. Width, height and the distance between the planes must
// be non-zero, as each is a divisor.
Matrix4x4 Matrix4x4::CreateOrthographic(float width, float height, float zNearPlane, float zFarPlane) {
    Matrix4x4 m;
    m.m00 = 2.0f / width;
    m.m11 = 2.0f / height;
    const double range = static_cast<double>(zNearPlane) - zFarPlane;
    m.m22 = static_cast<float>(1.0 / range);
    m.m23 = static_cast<float>(zNearPlane / range);
    m.m33 = 1;
    return m;
}

Matrix4x4 Matrix4x4::CreateLookAt(const Vector3& cameraPosition, const Vector3& cameraTarget,
                                  const Vector3& cameraUpVector) {
    const Vector3 f = Vector3::Normalize(cameraTarget - cameraPosition);
    const Vector3 r = Vector3::Normalize(Vector3::Cross(cameraUpVector, f));
    // Needs no normalizing: f and r are perpendicular unit vectors, so their cross product already
    // has length 1. This relies on the up vector not being parallel to the viewing direction,
    // where the cross product giving r vanishes.
    const Vector3 u = Vector3::Cross(f, r);
    return Matrix4x4(Vector4(r.x, r.y, r.z, -Vector3::Dot(r, cameraPosition)),
                     Vector4(u.x, u.y, u.z, -Vector3::Dot(u, cameraPosition)),
                     Vector4(f.x, f.y, f.z, -Vector3::Dot(f, cameraPosition)), Vector4(0, 0, 0, 1));
}

Matrix4x4 Matrix4x4::Transpose(const Matrix4x4& m) {
    Matrix4x4 r;
    for (int32_t row = 0; row < 4; ++row) {
        for (int32_t column = 0; column < 4; ++column)
            r(row, column) = m(column, row);
    }
    return r;
}

// Goes through a temporary, so a matrix can be transposed onto itself without reading elements
// already overwritten.
void Matrix4x4::Transpose(const Matrix4x4& m, Matrix4x4& result) {
    result = Transpose(m);
}

namespace {

// The sub-determinants that both the determinant and the adjugate are built from.
struct Minors {
    // The s values come from rows 0 and 1, the c values from rows 2 and 3. In both sets the
    // numbers 0 to 5 stand for the column pairs 01, 02, 03, 12, 13 and 23.
    double s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;
    explicit Minors(const Matrix4x4& m) {
        const auto a = [&m](int32_t row, int32_t column) { return At(m, row, column); };
        s0 = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
        s1 = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
        s2 = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
        s3 = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
        s4 = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
        s5 = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
        c5 = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
        c4 = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
        c3 = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
        c2 = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
        c1 = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
        c0 = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
    }
    // Expansion along the upper two rows: each s is paired with the c of the two remaining
    // columns, so the numbers in each product add up to 5. For the diagonal matrix 2, 3, 4, 5 only
    // s0 = 6 and c5 = 20 are non-zero, giving 120.
    double Determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};

}  // namespace

float Matrix4x4::Determinant() const {
    return static_cast<float>(Minors(*this).Determinant());
}

Matrix4x4 Matrix4x4::Invert(const Matrix4x4& m) {
    Matrix4x4 result;
    Invert(m, result);
    return result;
}

// Adjugate divided by the determinant. Columns 0 and 1 of the inverse use the c minors, columns 2
// and 3 the s minors. For the diagonal matrix 2, 3, 4, 5, element (0, 0) is 3 * 20 / 120 = 0.5.
void Matrix4x4::Invert(const Matrix4x4& m, Matrix4x4& result) {
    const Minors k(m);
    // There is no test for a zero determinant; callers that may hold a singular matrix have to
    // check the result or the determinant themselves.
    const double inv = 1.0 / k.Determinant();
    const auto a = [&m](int32_t row, int32_t column) { return At(m, row, column); };
    // Filled separately because the lambda keeps reading m until the last element, and result may
    // refer to that same matrix.
    Matrix4x4 r;
    Put(r, 0, 0, (a(1, 1) * k.c5 - a(1, 2) * k.c4 + a(1, 3) * k.c3) * inv);
    Put(r, 0, 1, (-a(0, 1) * k.c5 + a(0, 2) * k.c4 - a(0, 3) * k.c3) * inv);
    Put(r, 0, 2, (a(3, 1) * k.s5 - a(3, 2) * k.s4 + a(3, 3) * k.s3) * inv);
    Put(r, 0, 3, (-a(2, 1) * k.s5 + a(2, 2) * k.s4 - a(2, 3) * k.s3) * inv);
    Put(r, 1, 0, (-a(1, 0) * k.c5 + a(1, 2) * k.c2 - a(1, 3) * k.c1) * inv);
    Put(r, 1, 1, (a(0, 0) * k.c5 - a(0, 2) * k.c2 + a(0, 3) * k.c1) * inv);
    Put(r, 1, 2, (-a(3, 0) * k.s5 + a(3, 2) * k.s2 - a(3, 3) * k.s1) * inv);
    Put(r, 1, 3, (a(2, 0) * k.s5 - a(2, 2) * k.s2 + a(2, 3) * k.s1) * inv);
    Put(r, 2, 0, (a(1, 0) * k.c4 - a(1, 1) * k.c2 + a(1, 3) * k.c0) * inv);
    Put(r, 2, 1, (-a(0, 0) * k.c4 + a(0, 1) * k.c2 - a(0, 3) * k.c0) * inv);
    Put(r, 2, 2, (a(3, 0) * k.s4 - a(3, 1) * k.s2 + a(3, 3) * k.s0) * inv);
    Put(r, 2, 3, (-a(2, 0) * k.s4 + a(2, 1) * k.s2 - a(2, 3) * k.s0) * inv);
    Put(r, 3, 0, (-a(1, 0) * k.c3 + a(1, 1) * k.c1 - a(1, 2) * k.c0) * inv);
    Put(r, 3, 1, (a(0, 0) * k.c3 - a(0, 1) * k.c1 + a(0, 2) * k.c0) * inv);
    Put(r, 3, 2, (-a(3, 0) * k.s3 + a(3, 1) * k.s1 - a(3, 2) * k.s0) * inv);
    Put(r, 3, 3, (a(2, 0) * k.s3 - a(2, 1) * k.s1 + a(2, 2) * k.s0) * inv);
    result = r;
}

// Splits the upper 3 x 3 block into an orthonormal basis and the lengths along it. Multiplying the
// parts back restores the matrix only when its first three columns are mutually perpendicular:
// shear is dropped, and the fourth row is ignored. A zero column yields not-a-number values.
void Matrix4x4::Decompose(Vector3& scale, Quaternion& rotation, Vector3& translation) const {
    double c[3][3];
    for (int32_t column = 0; column < 3; ++column) {
        for (int32_t row = 0; row < 3; ++row)
            c[column][row] = At(*this, row, column);
    }
    double u[3][3];
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t row = 0; row < 3; ++row)
            u[i][row] = c[i][row];
        // Removes from column i whatever lies along the axes already found. The order makes column
        // 0 keep its direction exactly, while columns 1 and 2 absorb the correction for any skew.
        for (int32_t j = 0; j < i; ++j) {
            const double along = Dot3(c[i], u[j]);
            for (int32_t row = 0; row < 3; ++row)
                u[i][row] -= along * u[j][row];
        }
        Normalize3(u[i]);
    }
    const double det = u[0][0] * (u[1][1] * u[2][2] - u[2][1] * u[1][2]) -
                       u[1][0] * (u[0][1] * u[2][2] - u[2][1] * u[0][2]) +
                       u[2][0] * (u[0][1] * u[1][2] - u[1][1] * u[0][2]);
    // A negative determinant means a mirrored basis, which no rotation can express. Negating all
    // three axes makes it right-handed and moves the mirroring into the scale. The diagonal 2, 3,
    // -4 therefore gives scale (-2, -3, -4) with a half turn about z, whose product is the
    // original.
    if (det < 0) {
        for (auto& column : u) {
            for (double& e : column)
                e = -e;
        }
    }
    // Projects the original columns on the final axes, so it has to follow the sign flip to pick
    // up negative scales.
    scale = Vector3(static_cast<float>(Dot3(u[0], c[0])), static_cast<float>(Dot3(u[1], c[1])),
                    static_cast<float>(Dot3(u[2], c[2])));
    Matrix4x4 basis = identityMatrix;
    for (int32_t column = 0; column < 3; ++column) {
        for (int32_t row = 0; row < 3; ++row)
            Put(basis, row, column, u[column][row]);
    }
    rotation = Quaternion::CreateFromRotationMatrix(basis);
    translation = Vector3(m03, m13, m23);
}

Matrix4x4 Matrix4x4::Add(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r;
    for (int32_t i = 0; i < 16; ++i)
        r[i] = a[i] + b[i];
    return r;
}

Matrix4x4 Matrix4x4::Sub(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r;
    for (int32_t i = 0; i < 16; ++i)
        r[i] = a[i] - b[i];
    return r;
}

Matrix4x4 operator-(const Matrix4x4& a) {
    Matrix4x4 r;
    for (int32_t i = 0; i < 16; ++i)
        r[i] = -a[i];
    return r;
}

// Exact comparison without tolerance: -0 passes for 0, but a not-a-number element or the slightest
// rounding error makes it false.
bool Matrix4x4::isIdentity() const {
    for (int32_t i = 0; i < 16; ++i) {
        if ((*this)[i] != identityMatrix[i]) return false;
    }
    return true;
}

// Stricter than operator==, which tolerates small differences column by column; two matrices can
// compare equal there and still differ here.
bool Matrix4x4::Equals(const Matrix4x4& other) const {
    for (int32_t i = 0; i < 16; ++i) {
        if (!FloatEquals((*this)[i], other[i])) return false;
    }
    return true;
}

// The different shifts make a column's contribution depend on its position, so exchanging two
// columns usually changes the hash.
int32_t Matrix4x4::GetHashCode() const {
    return GetColumn(0).GetHashCode() ^ (GetColumn(1).GetHashCode() << 2) ^ (GetColumn(2).GetHashCode() >> 2) ^
           (GetColumn(3).GetHashCode() >> 1);
}

std::string Matrix4x4::ToString() const {
    std::string out;
    for (int32_t row = 0; row < 4; ++row) {
        for (int32_t column = 0; column < 4; ++column) {
            // Placed before every element but the first, so no row ends in a tab.
            if (column > 0) out += '\t';
            out += NumberFormat::Fixed((*this)(row, column), 5);
        }
        out += '\n';
    }
    return out;
}

// Same layout as the fixed form; the format is handed on unchanged for each of the sixteen
// elements.
std::string Matrix4x4::ToString(std::string_view format) const {
    std::string out;
    for (int32_t row = 0; row < 4; ++row) {
        for (int32_t column = 0; column < 4; ++column) {
            if (column > 0) out += '\t';
            out += NumberFormat::Format((*this)(row, column), format);
        }
        out += '\n';
    }
    return out;
}

}  // namespace Net
