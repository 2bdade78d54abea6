// Net::Matrix4x4 against known values, elements within 1e-5.

#include <cmath>
#include <functional>
#include <numbers>

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "serialization/model/matrix4x4.h"

namespace {

using Net::Matrix4x4;
using Net::Quaternion;
using Net::Vector3;
using Net::Vector4;

// Absolute, not relative, tolerance. Adjacent floats near 16 lie about 2e-6 apart, so it still
// leaves room for a few rounding steps at the sizes used here.
constexpr float kTol = 1e-5f;
constexpr float kPi = std::numbers::pi_v<float>;

void ExpectNear(const Vector3& actual, const Vector3& expected, float tol = kTol) {
    EXPECT_NEAR(actual.x, expected.x, tol) << actual.ToString("R") << " vs " << expected.ToString("R");
    EXPECT_NEAR(actual.y, expected.y, tol) << actual.ToString("R") << " vs " << expected.ToString("R");
    EXPECT_NEAR(actual.z, expected.z, tol) << actual.ToString("R") << " vs " << expected.ToString("R");
}

// Compares through the flat index, which runs down the columns, so a reported element i is row i %
// 4, column i / 4. Element 6, for example, is row 2, column 1.
void ExpectNear(const Matrix4x4& actual, const Matrix4x4& expected, float tol = kTol) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], tol) << "element " << i << "\n" << actual.ToString();
}

// Rows (1 2 3 4), (5 6 7 8), ...
Matrix4x4 Counting() {
    // The sixteen-number constructor takes its values row by row although storage runs by column.
    // The element at (row, column) is 4 x row + column + 1, so no two are alike and swapped
    // indices show up at once.
    return Matrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
}

TEST(Matrix4x4, StorageIsColumnMajor) {
    const Matrix4x4 m = Counting();
    EXPECT_EQ(m.m01, 2.0f);
    EXPECT_EQ(m.m10, 5.0f);
    EXPECT_EQ(m[1], 5.0f);  // index row + 4 x column
    EXPECT_EQ(m[4], 2.0f);
    EXPECT_EQ(m(0, 1), 2.0f);
    // 4 x 3 + 2 + 1 = 15; a swapped lookup at (2, 3) would give 12.
    EXPECT_EQ(m(3, 2), 15.0f);
    EXPECT_TRUE(m.GetRow(0).Equals(Vector4(1, 2, 3, 4)));
    EXPECT_TRUE(m.GetColumn(0).Equals(Vector4(1, 5, 9, 13)));
    // The constructor from four vectors takes columns, the reverse of the one from sixteen
    // numbers.
    EXPECT_TRUE(
        Matrix4x4(Vector4(1, 5, 9, 13), Vector4(2, 6, 10, 14), Vector4(3, 7, 11, 15), Vector4(4, 8, 12, 16)).Equals(m));
    // The axis getters read the first three elements of a column: right from column 0, back from
    // column 2 with the sign turned.
    ExpectNear(m.right(), {1, 5, 9});
    ExpectNear(m.back(), {-3, -7, -11});
    Matrix4x4 s = m;
    // SetUp writes three elements of column 1 and must leave the fourth, 14, as it was.
    s.SetUp({0, 0, 0});
    EXPECT_TRUE(s.GetColumn(1).Equals(Vector4(0, 0, 0, 14)));
    s.SetRow(3, {9, 9, 9, 9});
    EXPECT_TRUE(s.GetRow(3).Equals(Vector4(9, 9, 9, 9)));
}

TEST(Matrix4x4, IndexErrorsChangeNothing) {
    Matrix4x4 m = Counting();
    const struct {
        // Each action captures m by reference, so a write made before the index check would show
        // in the comparison after the loop.
        std::function<void()> act;
        const char* message;
    } cases[] = {
        {[&] { (void)m[16]; }, "Invalid matrix index!"},
        {[&] { (void)m[-1]; }, "Invalid matrix index!"},
        {[&] { (void)m(0, 4); }, "Invalid matrix index!"},
        {[&] { (void)m.GetRow(4); }, "Invalid row index!"},
        {[&] { (void)m.GetColumn(-1); }, "Invalid column index!"},
        {[&] {
             m.SetRow(4, {0, 0, 0, 0});
         },
         "Invalid row index!"},
        {[&] {
             m.SetColumn(4, {0, 0, 0, 0});
         },
         "Invalid column index!"},
    };
    for (const auto& c : cases) {
        try {
            c.act();
            // Reached only when the call returns normally. ADD_FAILURE records the failure and by
            // default lets the loop go on to the remaining cases.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Net::IndexOutOfRangeException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_TRUE(m.Equals(Counting()));
}

TEST(Matrix4x4, ProductsAndTransforms) {
    const Matrix4x4 t = Matrix4x4::Translate({1, 2, 3}), s = Matrix4x4::Scale({2, 3, 4});
    // The right factor acts first: (1, 1, 1) is scaled to (2, 3, 4) and then moved to (3, 5, 7).
    // With the factors swapped below, it moves to (2, 3, 4) and is then scaled to (4, 9, 16).
    ExpectNear((t * s).MultiplyPoint({1, 1, 1}), {3, 5, 7});
    ExpectNear((s * t).MultiplyPoint({1, 1, 1}), {4, 9, 16});
    ExpectNear(t.MultiplyPoint({5, 5, 5}), {6, 7, 8});
    ExpectNear(t.MultiplyPoint3x4({5, 5, 5}), {6, 7, 8});
    // Directions skip the translation column, so only points are moved.
    ExpectNear(t.MultiplyVector({5, 5, 5}), {5, 5, 5});
    ExpectNear(Matrix4x4::TransformPosition({5, 5, 5}, t), {6, 7, 8});
    ExpectNear(Matrix4x4::TransformDirection({5, 5, 5}, t), {5, 5, 5});
    // The fourth component multiplies the translation column; with 0 there the vector passes
    // through unchanged.
    EXPECT_TRUE(Matrix4x4::TransformVector4({1, 1, 1, 0}, t).Equals(Vector4(1, 1, 1, 0)));

    // A projective row: MultiplyPoint divides by w, MultiplyPoint3x4 does not.
    Matrix4x4 p = Matrix4x4::identity();
    // With this row w becomes the point's z. For (2, 4, 2) w is 2, and dividing gives (1, 2, 1).
    p.SetRow(3, {0, 0, 1, 0});
    ExpectNear(p.MultiplyPoint({2, 4, 2}), {1, 2, 1});
    ExpectNear(p.MultiplyPoint3x4({2, 4, 2}), {2, 4, 2});

    const Matrix4x4 m = Counting();
    // Each result is row dot vector, so row 0 gives 1 x 1 + 3 x (-1) + 4 x 2 = 6.
    const Vector4 v = m * Vector4(1, 0, -1, 2);
    EXPECT_TRUE(v.Equals(Vector4(1 - 3 + 8, 5 - 7 + 16, 9 - 11 + 24, 13 - 15 + 32)));
    // Row of lhs by column of rhs: (Counting x Counting)(0, 0) = 1 + 10 + 27 + 52.
    EXPECT_EQ((m * m)(0, 0), 90.0f);
    // Row 3 (13 14 15 16) by column 1 (2 6 10 14) gives 484. Whole numbers this small are exact in
    // a float, so no tolerance is needed.
    EXPECT_EQ((m * m)(3, 1), 13 * 2 + 14 * 6 + 15 * 10 + 16 * 14.0f);
}

TEST(Matrix4x4, Rotations) {
    // The builders take radians. A positive quarter turn about X carries y to z, about Y carries z
    // to x, and about Z carries x to y; a flipped sign convention would negate the result.
    ExpectNear(Matrix4x4::CreateRotationX(kPi / 2).MultiplyVector({0, 1, 0}), {0, 0, 1});
    ExpectNear(Matrix4x4::CreateRotationY(kPi / 2).MultiplyVector({0, 0, 1}), {1, 0, 0});
    ExpectNear(Matrix4x4::CreateRotationZ(kPi / 2).MultiplyVector({1, 0, 0}), {0, 1, 0});
    ExpectNear(Matrix4x4::CreateFromAxisAngle({0, 1, 0}, kPi / 2), Matrix4x4::CreateRotationY(kPi / 2));
    // Yaw is the first argument and turns about Y.
    ExpectNear(Matrix4x4::CreateFromYawPitchRoll(0.3f, 0, 0), Matrix4x4::CreateRotationY(0.3f));

    for (const Quaternion& q : {Quaternion::Euler(10, 20, 30), Quaternion::Euler(-80, 170, 5)}) {
        const Matrix4x4 a = Matrix4x4::Rotate(q), b = Matrix4x4::CreateFromQuaternion(q);
        ExpectNear(a, b);
        // The matrix and the quaternion product must turn a vector the same way, which also ties
        // Rotate to it through the comparison above.
        ExpectNear(b.MultiplyVector({1, 2, 3}), q * Vector3(1, 2, 3));
        // A pure rotation keeps volume and handedness, hence +1 and not -1.
        EXPECT_NEAR(b.Determinant(), 1, kTol);
    }
}

TEST(Matrix4x4, DeterminantAndInverse) {
    EXPECT_EQ(Matrix4x4::Scale({2, 3, 4}).Determinant(), 24.0f);
    // Block diagonal: det [[1 2] [3 4]] x det [[5 6] [7 8]] = (-2) x (-2).
    EXPECT_EQ(Matrix4x4(1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 5, 6, 0, 0, 7, 8).Determinant(), 4.0f);
    // Rows 1 and 2 contribute 3 x 4, the coupled corners 2 x 2 - 1 x 1 = 3, so the product is 36.
    EXPECT_EQ(Matrix4x4(2, 0, 0, 1, 0, 3, 0, 0, 0, 0, 4, 0, 1, 0, 0, 2).Determinant(), 36.0f);
    // Row 0 plus row 2 is twice row 1, so the rows are dependent and the determinant is zero.
    EXPECT_EQ(Counting().Determinant(), 0.0f);

    ExpectNear(Matrix4x4::Invert(Matrix4x4::Translate({1, 2, 3})), Matrix4x4::Translate({-1, -2, -3}));
    ExpectNear(Matrix4x4::Scale({2, 4, 8}).inverse(), Matrix4x4::Scale({0.5f, 0.25f, 0.125f}));
    const Matrix4x4 cases[] = {
        Matrix4x4::TRS({1, -2, 3}, Quaternion::Euler(30, 60, 90), {2, 0.5f, 3}),
        Matrix4x4(2, 0, 0, 1, 0, 3, 0, 0, 0, 0, 4, 0, 1, 0, 0, 2),
        Matrix4x4(1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 5, 6, 0, 0, 7, 8),
        Matrix4x4(4, 7, 2, 0, 3, 6, 1, 5, 2, 5, 3, 1, 1, 0, 2, 9),
    };
    for (const Matrix4x4& m : cases) {
        Matrix4x4 inv;
        Matrix4x4::Invert(m, inv);
        // Both orders are checked, as a true inverse works from either side. Rounding from the
        // inversion and the product adds up, hence the wider tolerance.
        ExpectNear(inv * m, Matrix4x4::identity(), 1e-4f);
        ExpectNear(m * inv, Matrix4x4::identity(), 1e-4f);
    }
    // A singular matrix inverts to elements that are not finite.
    EXPECT_FALSE(std::isfinite(Matrix4x4::Invert(Matrix4x4::zero())[0]));
}

TEST(Matrix4x4, DecomposeReturnsTheParts) {
    const Vector3 pos(1, -2, 3), scale(2, 0.5f, 3);
    const Quaternion rot = Quaternion::Euler(30, 60, 90);
    const Matrix4x4 m = Matrix4x4::TRS(pos, rot, scale);
    // TRS scales first, then rotates, then translates; the expected value repeats those steps by
    // hand.
    ExpectNear(m.MultiplyPoint({1, 1, 1}), pos + rot * Vector3::Scale(scale, {1, 1, 1}), 1e-4f);
    Vector3 s, t;
    Quaternion q;
    m.Decompose(s, q, t);
    ExpectNear(s, scale, 1e-4f);
    ExpectNear(t, pos);
    // q and -q describe the same rotation, so the dot product may be 1 or -1 and only its size
    // counts.
    EXPECT_NEAR(std::fabs(Quaternion::Dot(q, rot)), 1, 1e-5f);

    // A mirrored basis gives a negative scale and still rebuilds the matrix.
    const Matrix4x4 mirrored = Matrix4x4::TRS({0, 0, 0}, Quaternion::identity(), {-1, 2, 3});
    mirrored.Decompose(s, q, t);
    // The scale (-1, 2, 3) does not come back as given. All three signs are negative, and the
    // rotation makes up for it with a half turn about X: (1, -1, -1) times (-1, -2, -3) is (-1, 2,
    // 3). Compare the rebuilt matrix, not the parts.
    ExpectNear(s, {-1, -2, -3});
    ExpectNear(Matrix4x4::TRS(t, q, s), mirrored);
}

TEST(Matrix4x4, BuildersLookAtAndOrthographic) {
    const Matrix4x4 look = Matrix4x4::CreateLookAt({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
    ExpectNear(look.right(), {1, 0, 0});
    ExpectNear(look.up(), {0, 1, 0});
    ExpectNear(look.forward(), {0, 0, 1});
    // The translation terms stand in the fourth row.
    EXPECT_EQ(look.m32, 5.0f);
    EXPECT_EQ(look.m30, 0.0f);
    EXPECT_EQ(look.m23, 0.0f);
    EXPECT_EQ(look.m33, 1.0f);

    const Matrix4x4 ortho = Matrix4x4::CreateOrthographic(2, 4, 1, 3);
    EXPECT_EQ(ortho.m00, 1.0f);
    EXPECT_EQ(ortho.m11, 0.5f);
    // Near 1 and far 3 give 1 / (1 - 3) = -0.5, and m23 is near times that. Depth z = -1 maps to
    // 0.5 - 0.5 = 0 and z = -3 to 1.5 - 0.5 = 1. Unlike the look-at matrix, the offset stands in
    // the fourth column.
    EXPECT_EQ(ortho.m22, -0.5f);
    EXPECT_EQ(ortho.m23, -0.5f);
    EXPECT_EQ(ortho.m33, 1.0f);
    EXPECT_EQ(ortho.m03, 0.0f);

    Matrix4x4 r;
    Matrix4x4::CreateTranslation({4, 5, 6}, r);
    ExpectNear(r.MultiplyPoint({0, 0, 0}), {4, 5, 6});
    ExpectNear(Matrix4x4::CreateScale({2, 2, 2}).MultiplyVector({1, 2, 3}), {2, 4, 6});
}

TEST(Matrix4x4, EqualityHashTextAndAlgebra) {
    const Matrix4x4 m = Counting();
    Matrix4x4 near = m;
    // Near 11 this moves the float by one step, enough for Equals to see a difference while ==
    // still tolerates it.
    near.m22 += 1e-6f;
    EXPECT_TRUE(m == near);
    EXPECT_FALSE(m.Equals(near));
    near.m22 += 1e-3f;
    EXPECT_TRUE(m != near);
    Matrix4x4 negZero = Matrix4x4::zero();
    // -0.0f and 0.0f compare equal, so their hashes have to agree as well.
    negZero.m13 = -0.0f;
    EXPECT_EQ(negZero.GetHashCode(), Matrix4x4::zero().GetHashCode());

    EXPECT_TRUE(Matrix4x4::identity().isIdentity());
    // isIdentity is exact: even 1e-7 in one element makes it false.
    EXPECT_FALSE(Matrix4x4::Translate({0, 0, 1e-7f}).isIdentity());
    // The vectors on the right are columns, so they spell out the rows of m turned into columns.
    EXPECT_TRUE(Matrix4x4::Transpose(m).Equals(
        Matrix4x4(Vector4(1, 2, 3, 4), Vector4(5, 6, 7, 8), Vector4(9, 10, 11, 12), Vector4(13, 14, 15, 16))));
    EXPECT_EQ((m + m)(2, 3), 24.0f);
    EXPECT_EQ((m - m)(2, 3), 0.0f);
    EXPECT_EQ((-m)(0, 0), -1.0f);

    // Text runs row by row despite the column storage, with tabs between elements and a newline
    // after each row, the last included. Five decimals are the default; a format argument applies
    // to every element.
    EXPECT_EQ(m.ToString(),
              "1.00000\t2.00000\t3.00000\t4.00000\n"
              "5.00000\t6.00000\t7.00000\t8.00000\n"
              "9.00000\t10.00000\t11.00000\t12.00000\n"
              "13.00000\t14.00000\t15.00000\t16.00000\n");
    EXPECT_EQ(Matrix4x4::identity().ToString("F0"), "1\t0\t0\t0\n0\t1\t0\t0\n0\t0\t1\t0\n0\t0\t0\t1\n");
}

}  // namespace
