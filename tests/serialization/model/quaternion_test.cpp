// Net::Quaternion against known rotations. Components within 1e-5 (1e-4 after a chain of conversions), angles
// within 1e-3 degrees. A rotation and its negation are the same rotation, so expected rotations are compared by
// |dot| close to 1 unless the sign itself is under test.

#include <cmath>
#include <numbers>
#include <type_traits>

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "engine/math_types.h"
#include "serialization/model/matrix4x4.h"
#include "serialization/model/quaternion.h"

namespace {

using Net::Matrix4x4;
using Net::Quaternion;
using Net::Vector3;

constexpr float kTol = 1e-5f;
// The sine and cosine of 45 degrees. A quaternion holds half the angle, so a 90 degree turn has
// this value in w and on its axis.
constexpr float kHalf = 0.70710678f;
constexpr float kPi = std::numbers::pi_v<float>;

// The messages use the R format because the default of one decimal would hide the small
// differences that make these checks fail.
void ExpectNear(const Vector3& actual, const Vector3& expected, float tol = kTol) {
    EXPECT_NEAR(actual.x, expected.x, tol) << actual.ToString("R") << " vs " << expected.ToString("R");
    EXPECT_NEAR(actual.y, expected.y, tol) << actual.ToString("R") << " vs " << expected.ToString("R");
    EXPECT_NEAR(actual.z, expected.z, tol) << actual.ToString("R") << " vs " << expected.ToString("R");
}

// Compares component by component, so q and -q count as different here; use it where the sign
// matters.
void ExpectNear(const Quaternion& actual, const Quaternion& expected, float tol = kTol) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tol) << actual.ToString("R") << " vs " << expected.ToString("R");
    }
}

// Expects unit quaternions on both sides. The dot product is the cosine of half the angle between
// them, so a tolerance of 1e-5 lets through about half a degree; tighter checks need ExpectNear.
void ExpectSameRotation(const Quaternion& actual, const Quaternion& expected, float tol = 1e-5f) {
    EXPECT_NEAR(std::fabs(Quaternion::Dot(actual, expected)), 1.0f, tol)
        << actual.ToString("R") << " vs " << expected.ToString("R");
}

TEST(Quaternion, EulerRotatesZThenXThenY) {
    // Rows with two angles pin the order. For {90, 90, 0}, turning about x takes (0, 0, 1) to (0,
    // -1, 0), which the turn about y leaves alone; with y first the result would be (1, 0, 0).
    const struct {
        Vector3 euler, in, out;
    } cases[] = {
        {{0, 90, 0}, {0, 0, 1}, {1, 0, 0}},    {{90, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
        {{90, 90, 0}, {0, 0, 1}, {0, -1, 0}},  {{90, 0, 90}, {1, 0, 0}, {0, 0, 1}}, {{0, 90, 90}, {1, 0, 0}, {0, 1, 0}},
        {{0, 180, 0}, {1, 2, 3}, {-1, 2, -3}}, {{-90, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        const Quaternion q = Quaternion::Euler(c.euler);
        ExpectNear(q * c.in, c.out);
        Vector3 byRef;
        // The form that writes to an output argument must agree with the operator.
        Quaternion::Rotate(q, c.in, byRef);
        ExpectNear(byRef, c.out);
    }
    ExpectNear(Quaternion::Euler(0, 90, 0), {0, kHalf, 0, kHalf});
}

TEST(Quaternion, EulerAnglesReadBackInZeroTo360) {
    // Negative angles come back with 360 added, so -10 reads as 350. The x angles stay within 90
    // degrees of zero, where a rotation reads back as the same three angles.
    const struct {
        Vector3 in, out;
    } cases[] = {
        {{30, 45, 60}, {30, 45, 60}},     {{-10, 0, 0}, {350, 0, 0}}, {{0, -90, 0}, {0, 270, 0}},
        {{80, 200, 300}, {80, 200, 300}}, {{0, 0, 0}, {0, 0, 0}},     {{10, 0, -45}, {10, 0, 315}},
    };
    for (const auto& c : cases) {
        ExpectNear(Quaternion::Euler(c.in).eulerAngles(), c.out, 2e-3f);
    }
    Quaternion q;
    q.SetEulerAngles({0, 90, 0});
    ExpectNear(q, Quaternion::Euler(0, 90, 0));
    // 370 loses a full turn and -10 gains one, but -0.001 stays as it is: values a hair below zero
    // are left alone, so rounding noise does not turn into nearly 360.
    ExpectNear(Quaternion::Internal_MakePositive({-10, 370, -0.001f}), {350, 10, -0.001f});
}

TEST(Quaternion, AxisAngleAndYawPitchRoll) {
    // The constructor takes the angle first and the axis second, the reverse of
    // CreateFromAxisAngle below; both work in radians.
    ExpectNear(Quaternion(kPi / 2, Vector3(0, 1, 0)), {0, kHalf, 0, kHalf});
    ExpectNear(Quaternion::CreateFromAxisAngle({1, 0, 0}, kPi), {1, 0, 0, 0});
    ExpectNear(Quaternion::CreateFromYawPitchRoll(kPi / 2, 0, 0), {0, kHalf, 0, kHalf});
    ExpectNear(Quaternion::CreateFromYawPitchRoll(0, kPi / 2, 0), {kHalf, 0, 0, kHalf});
    // With three floats the last one turns about z, as roll does.
    ExpectNear(Quaternion(0.0f, 0.0f, kPi / 2), {0, 0, kHalf, kHalf});
    // Yaw, pitch and roll compose like Euler (pitch, yaw, roll) in degrees.
    const float yaw = 0.4f, pitch = -1.1f, roll = 2.5f;
    // Euler takes pitch first, so the first two arguments change places. The wider tolerance
    // allows for the rounding in the conversion to degrees.
    ExpectNear(Quaternion::CreateFromYawPitchRoll(yaw, pitch, roll),
               Quaternion::Euler(pitch * 180 / kPi, yaw * 180 / kPi, roll * 180 / kPi), 1e-4f);
}

TEST(Quaternion, LookRotationMapsForwardOntoTheDirection) {
    // The rows are chosen to reach different branches of the conversion from axes to a quaternion.
    // The trace is 1 + 2 cos(angle): 1 for 90 degrees, but about -0.73 for 150 degrees about x,
    // where the x diagonal entry of 1 is the largest. That row's expected values are the sine and
    // cosine of 75 degrees.
    const struct {
        Vector3 forward, up;
        Quaternion expected;
    } cases[] = {
        {{0, 0, 1}, {0, 1, 0}, {0, 0, 0, 1}},          // trace > 0
        {{0, 0, -1}, {0, 1, 0}, {0, 1, 0, 0}},         // half turn about y (m11 largest)
        {{1, 0, 0}, {0, 1, 0}, {0, kHalf, 0, kHalf}},  // 90 degrees about y
        {{0, -0.5f, -0.8660254f}, {0, -0.8660254f, 0.5f}, {0.9659258f, 0, 0, 0.2588190f}},  // 150 about x
        {{0, 0, 1}, {0, -1, 0}, {0, 0, 1, 0}},           // half turn about z (m22 largest)
        {{0, 1, 0}, {0, 0, -1}, {-kHalf, 0, 0, kHalf}},  // -90 degrees about x
    };
    for (const auto& c : cases) {
        const Quaternion q = Quaternion::LookRotation(c.forward, c.up);
        ExpectSameRotation(q, c.expected);
        // The local z axis must land on the requested direction; up only settles the turn around
        // it.
        ExpectNear(q * Vector3(0, 0, 1), c.forward.normalized(), 1e-4f);
        EXPECT_NEAR(q.Length(), 1, 1e-5f);
    }

    // The camera form looks from the position to the target.
    ExpectSameRotation(Quaternion::LookRotation(Vector3(0, 0, 5), Vector3(0, 0, 0), Vector3(0, 1, 0)), {0, 1, 0, 0});
    // The target lies 8 units along +z from the position, so only the direction counts and the
    // result is the identity.
    ExpectSameRotation(Quaternion::LookRotation(Vector3(3, 2, 1), Vector3(3, 2, 9), Vector3(0, 1, 0)), {0, 0, 0, 1});
}

TEST(Quaternion, FromToRotation) {
    // Opposite vectors have a zero cross product, so the turn axis is not unique. The loop
    // therefore checks where the vector lands and not which quaternion was chosen. Inputs of
    // length 2 and 5 show that length must not matter.
    const struct {
        Vector3 from, to;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {-1, 0, 0}}, {{0, 0, 1}, {0, 0, -1}},
        {{2, 0, 0}, {0, 0, 5}}, {{1, 1, 0}, {0, 1, 1}},  {{0, 3, 0}, {0, 3, 0}},
    };
    for (const auto& c : cases) {
        const Quaternion q = Quaternion::FromToRotation(c.from, c.to);
        ExpectNear(q * c.from.normalized(), c.to.normalized(), 1e-4f);
        EXPECT_NEAR(q.Length(), 1, 1e-5f);
    }
    // One case with a unique axis pins the components and the sign: x to y is +90 degrees about z.
    ExpectNear(Quaternion::FromToRotation({1, 0, 0}, {0, 1, 0}), {0, 0, kHalf, kHalf});
}

TEST(Quaternion, AngleBetweenRotations) {
    const Quaternion q = Quaternion::Euler(10, 20, 30);
    // The returning form must give exactly 0 for the same rotation, whichever sign it is stored
    // with.
    EXPECT_EQ(Quaternion::Angle(q, q), 0.0f);
    EXPECT_EQ(Quaternion::Angle(q, -q), 0.0f);
    EXPECT_NEAR(Quaternion::Angle(Quaternion::identity(), Quaternion::Euler(0, 90, 0)), 90, 1e-3f);
    EXPECT_NEAR(Quaternion::Angle(Quaternion::identity(), Quaternion::Euler(0, 0, 170)), 170, 1e-3f);
    // Starts at a value no angle can have, so a call that leaves it unwritten fails.
    float byRef = -1;
    Quaternion::Angle(Quaternion::identity(), Quaternion::Euler(0, 90, 0), byRef);
    EXPECT_NEAR(byRef, 90, 1e-3f);
    Quaternion::Angle(q, -q, byRef);
    // Near a dot product of 1 the angle is very sensitive to rounding: being 1e-7 short already
    // means about 0.05 degrees. The by-reference form is therefore held only to 0.1.
    EXPECT_NEAR(byRef, 0, 0.1f);
}

TEST(Quaternion, Interpolation) {
    const Quaternion a = Quaternion::identity(), b = Quaternion::Euler(0, 90, 0), mid = Quaternion::Euler(0, 45, 0);
    ExpectNear(Quaternion::Slerp(a, b, 0.5f), mid);
    ExpectNear(Quaternion::Slerp(a, b, 0), a);
    ExpectNear(Quaternion::Slerp(a, -b, 0.5f), mid);                              // the shorter way round
    ExpectNear(Quaternion::Slerp(a, b, 2), Quaternion::Euler(0, 180, 0), 1e-4f);  // amount is not clamped
    // The plain average of these two has length cos(22.5 degrees), about 0.92, so Lerp has to
    // normalize to pass. It meets Slerp halfway and at the ends but not in between, so only such
    // amounts are compared.
    ExpectNear(Quaternion::Lerp(a, b, 0.5f), mid);
    ExpectNear(Quaternion::Lerp(a, b, 1), b);
    Quaternion r;
    Quaternion::Slerp(a, b, 0.25f, r);
    ExpectNear(r, Quaternion::Euler(0, 22.5f, 0));

    // Lerp follows the sign of the dot product, so q and -q meet at q; a result that is not a number is zero.
    ExpectNear(Quaternion::Lerp(b, -b, 0.5f), b);
    EXPECT_TRUE(Quaternion::Lerp(Quaternion::zero, Quaternion::zero, 0.5f).Equals(Quaternion::zero));
}

TEST(Quaternion, NormalizationAndInverse) {
    // A zero quaternion has no direction, and the static form answers with the identity.
    EXPECT_TRUE(Quaternion::Normalize(Quaternion::zero).Equals(Quaternion::identity()));
    EXPECT_TRUE(Quaternion(0, 0, 0, 2).normalized().Equals(Quaternion(0, 0, 0, 1)));
    // Below a length of 1e-5 the instance and static forms give identity; the by-reference form has no threshold.
    const Quaternion tiny(0, 0, 1e-6f, 0);
    EXPECT_TRUE(Quaternion::Normalize(tiny).Equals(Quaternion::identity()));
    Quaternion r;
    Quaternion::Normalize(tiny, r);
    ExpectNear(r, {0, 0, 1, 0});

    const Quaternion q = Quaternion::Euler(15, -40, 75);
    ExpectNear(Quaternion::Inverse(q) * q, Quaternion::identity());
    // The inverse is the conjugate divided by the squared length, so w is 2 / 4 = 0.5. For a unit
    // quaternion the two are the same.
    ExpectNear(Quaternion::Inverse(Quaternion(0, 0, 0, 2)), {0, 0, 0, 0.5f});
    ExpectNear(Quaternion::Conjugate(q), {-q.x, -q.y, -q.z, q.w});
    Quaternion c = q;
    // The member form changes the object in place; the static one returns a new value.
    c.Conjugate();
    EXPECT_TRUE(c.Equals(Quaternion::Conjugate(q)));
    ExpectNear(Quaternion::Euler(0, 90, 0) * Quaternion::Euler(0, 90, 0), Quaternion::Euler(0, 180, 0));
    EXPECT_TRUE((Quaternion(1, 2, 3, 4) - Quaternion(1, 1, 1, 1)).Equals(Quaternion(0, 1, 2, 3)));
}

TEST(Quaternion, MatrixRoundTripsEveryBranch) {
    // The half turns have a trace of -1, and each makes a different diagonal entry the largest.
    // The last entry is 120 degrees about (1, 1, 1), where the trace is 0, right on the border
    // between the branches.
    const Quaternion cases[] = {
        Quaternion::identity(),
        Quaternion::Euler(180, 0, 0),
        Quaternion::Euler(0, 180, 0),
        Quaternion::Euler(0, 0, 180),
        Quaternion::Euler(10, 20, 30),
        Quaternion::Euler(170, -60, 95),
        Quaternion(0.5f, 0.5f, 0.5f, 0.5f),
    };
    for (const Quaternion& q : cases) {
        const Matrix4x4 m = Quaternion::QuaternionToMatrix(q);
        // A conversion may return q or -q, so these results are compared as rotations and not by
        // component.
        ExpectSameRotation(Quaternion::CreateFromRotationMatrix(m), q);
        ExpectSameRotation(Quaternion::MatrixToQuaternion(m), q);
        Quaternion r;
        Quaternion::CreateFromRotationMatrix(m, r);
        ExpectSameRotation(r, q);
        // The three-axis constructor reads the matrix's columns.
        ExpectSameRotation(Quaternion(m.right(), m.up(), m.forward()), q);
    }
}

TEST(Quaternion, EqualityTextAndIndex) {
    const Quaternion q(0.1f, 0.2f, 0.3f, 0.9f);
    EXPECT_TRUE(q == Quaternion(0.1f, 0.2f, 0.3f, 0.9f));
    // The two w values are only about 1e-7 apart, so == has no tolerance.
    EXPECT_TRUE(q != Quaternion(0.1f, 0.2f, 0.3f, 0.9000001f));
    // Operator == follows floating point rules, where NaN equals nothing, while Equals treats two
    // NaNs as the same.
    EXPECT_TRUE(Quaternion(NAN, 0, 0, 1) != Quaternion(NAN, 0, 0, 1));
    EXPECT_TRUE(Quaternion(NAN, 0, 0, 1).Equals(Quaternion(NAN, 0, 0, 1)));
    // 0 and -0 compare equal, so they must share a hash.
    EXPECT_EQ(Quaternion(0, -0.0f, 0, 1).GetHashCode(), Quaternion(0, 0, 0, 1).GetHashCode());
    // The bits of 1.0f are 0x3F800000, and w enters the hash shifted right by one bit: 0x1FC00000.
    EXPECT_EQ(Quaternion(0, 0, 0, 1).GetHashCode(), 0x1FC00000);

    // With the engine's quaternion: a dot product above 0.999999, so q and -q differ there.
    const Quaternion unit = Quaternion::Euler(0, 90, 0);
    const Engine::Quaternion e = unit;
    EXPECT_TRUE(unit == e);
    EXPECT_TRUE(e == unit);
    // The dot product with the negated value is -1, far below the threshold, although both
    // describe the same rotation.
    EXPECT_FALSE(unit == Engine::Quaternion(-e.x, -e.y, -e.z, -e.w));
    EXPECT_TRUE(Engine::Quaternion(-e.x, -e.y, -e.z, -e.w) != unit);
    const Quaternion back = e;
    EXPECT_TRUE(back.Equals(unit));

    // 0.25 is a tie and rounds away from zero, 0.04 drops to 0.0 and -0.0 keeps its sign.
    EXPECT_EQ(Quaternion(0.25f, -0.0f, 1, 0.04f).ToString(), "(0.3, -0.0, 1.0, 0.0)");
    EXPECT_EQ(Quaternion(1, 2, 3, 4).ToString("F2"), "(1.00, 2.00, 3.00, 4.00)");
    try {
        (void)q[4];
        // Reached only if the index is accepted; FAIL then leaves the test at once.
        FAIL() << "no error";
    } catch (const Net::IndexOutOfRangeException& ex) {
        EXPECT_EQ(ex.Message(), "Invalid Quaternion index!");
    }
    EXPECT_TRUE(Quaternion::identity().Equals(Quaternion(0, 0, 0, 1)));
    // A default-constructed quaternion is all zeros, which is not a valid rotation; the identity
    // has w = 1.
    EXPECT_TRUE(Quaternion::zero.Equals(Quaternion()));
}

}  // namespace
