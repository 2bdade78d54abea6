// Net::Vector2, Net::Vector3 and Net::Vector4 against known values. Tolerance 1e-5 for lengths and components,
// 1e-4 for angles in degrees.

#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "engine/math_types.h"
#include "engine/time.h"
#include "serialization/model/vector2.h"
#include "serialization/model/vector3.h"
#include "serialization/model/vector4.h"

namespace {

using Net::Vector2;
using Net::Vector3;
using Net::Vector4;

constexpr float kTol = 1e-5f;
// Used to check that Equals and the hash treat NaN as equal to itself, unlike the built-in float
// comparison.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares component by component because operator== of Net::Vector3 accepts vectors up to about
// 0.17 apart and would hide real errors. A NaN component fails too, since no NaN lies within a
// tolerance. The R format prints enough digits to show small differences.
void ExpectNear(const Vector3& actual, const Vector3& expected, float tol = kTol) {
    EXPECT_NEAR(actual.x, expected.x, tol) << actual.ToString("R") << " vs " << expected.ToString("R");
    EXPECT_NEAR(actual.y, expected.y, tol) << actual.ToString("R") << " vs " << expected.ToString("R");
    EXPECT_NEAR(actual.z, expected.z, tol) << actual.ToString("R") << " vs " << expected.ToString("R");
}

TEST(Vector, EqualityTolerances) {
    // Net::Vector3 == is a squared distance below 0.03; every other comparison uses 1e-10.
    EXPECT_TRUE(Vector3(0, 0, 0) == Vector3(0.1f, 0.1f, 0));
    // The squared distance is 0.01 + 0.01 = 0.02, below 0.03, so the vectors count as equal; the
    // next pair gives 0.04 and does not. Vector2 and Vector4 with the same 0.1 offsets are unequal
    // because 0.02 is far above 1e-10.
    EXPECT_FALSE(Vector3(0, 0, 0) != Vector3(0.1f, 0.1f, 0));
    EXPECT_FALSE(Vector3(0, 0, 0) == Vector3(0.2f, 0, 0));
    EXPECT_FALSE(Vector2(0, 0) == Vector2(0.1f, 0.1f));
    // A difference of 1e-6 squares to 1e-12, which is inside the 1e-10 limit.
    EXPECT_TRUE(Vector2(0, 0) == Vector2(1e-6f, 0));
    EXPECT_FALSE(Vector4(0, 0, 0, 0) == Vector4(0.1f, 0.1f, 0, 0));
    EXPECT_TRUE(Vector4(0, 0, 0, 0) == Vector4(0, 0, 0, 1e-6f));

    // Mixed with the engine's vectors: 1e-10 in either order.
    EXPECT_FALSE(Vector3(0, 0, 0) == Engine::Vector3(0.1f, 0.1f, 0));
    // One engine operand is enough to select the strict limit, so the same pair of values can be
    // equal as two Net::Vector3 and unequal in mixed form.
    EXPECT_FALSE(Engine::Vector3(0.1f, 0.1f, 0) == Vector3(0, 0, 0));
    EXPECT_TRUE(Engine::Vector3(1e-6f, 0, 0) == Vector3(0, 0, 0));
    EXPECT_TRUE(Vector3(0, 0, 0) != Engine::Vector3(0.1f, 0, 0));
    EXPECT_TRUE(Vector2(1, 2) == Engine::Vector2(1, 2));
    EXPECT_TRUE(Engine::Vector4(1, 2, 3, 4) != Vector4(1, 2, 3, 4.1f));
}

TEST(Vector, EqualsIsExactAndHashFollowsIt) {
    // 3.0000002f is the next float above 3, the smallest difference possible there. Equals sees it
    // while operator== does not, so the two must not be swapped for each other.
    EXPECT_FALSE(Vector3(1, 2, 3).Equals(Vector3(1, 2, 3.0000002f)));
    EXPECT_TRUE(Vector3(1, 2, 3) == Vector3(1, 2, 3.0000002f));
    EXPECT_TRUE(Vector3(kNaN, 0, -0.0f).Equals(Vector3(kNaN, 0, 0)));
    // Values that Equals accepts as equal must hash alike. The negated NaN and the negative zero
    // have other bit patterns than their partners, so the hash has to bring them to one form
    // before mixing.
    EXPECT_EQ(Vector3(kNaN, 0, -0.0f).GetHashCode(), Vector3(-kNaN, 0, 0).GetHashCode());
    EXPECT_TRUE(Vector2(-0.0f, 1).Equals(Vector2(0, 1)));
    EXPECT_EQ(Vector2(-0.0f, 1).GetHashCode(), Vector2(0, 1).GetHashCode());
    EXPECT_TRUE(Vector4(kNaN, 1, 2, 3).Equals(Vector4(kNaN, 1, 2, 3)));

    // h(x) ^ h(y) << 2 ^ h(z) >> 2 ^ h(w) >> 1 over the bit patterns, the right shifts arithmetic.
    EXPECT_EQ(Vector2(1, 0).GetHashCode(), 0x3F800000);
    // 1.0f has the bits 0x3F800000. Shifted left by 2 they give 0xFE000000 for y, shifted right by
    // 2 they give 0x0FE00000 for z, and by 1 they give 0x1FC00000 for w. For -1 the bits are
    // 0xBF800000, and the arithmetic shift fills with ones to give 0xEFE00000.
    EXPECT_EQ(Vector2(0, 1).GetHashCode(), static_cast<int32_t>(0xFE000000u));
    EXPECT_EQ(Vector3(0, 0, 1).GetHashCode(), 0x0FE00000);
    EXPECT_EQ(Vector3(0, 0, -1).GetHashCode(), static_cast<int32_t>(0xEFE00000u));
    EXPECT_EQ(Vector4(0, 0, 0, 1).GetHashCode(), 0x1FC00000);
}

TEST(Vector, TextForms) {
    EXPECT_EQ(Vector3(1, 2, 3).ToString(), "(1.0, 2.0, 3.0)");
    // The default form has one decimal. The tie 0.25 rounds away from zero to 0.3, and -0.04
    // rounds to zero but keeps its sign.
    EXPECT_EQ(Vector2(0.25f, -0.04f).ToString(), "(0.3, -0.0)");
    EXPECT_EQ(Vector4(1, 2, 3, 4.56f).ToString(), "(1.0, 2.0, 3.0, 4.6)");
    EXPECT_EQ(Vector3(1, 2, 3).ToString("F3"), "(1.000, 2.000, 3.000)");
    EXPECT_EQ(Vector2(0.5f, 10).ToString("G"), "(0.5, 10)");
    EXPECT_EQ(Vector4(1, 2, 3, 4).ToString("0"), "(1, 2, 3, 4)");
}

TEST(Vector, IndexersAndTheirErrors) {
    Vector3 v(1, 2, 3);
    // The indexer gives write access to the component itself, so the sum becomes 1 + 5 + 3.
    v[1] = 5;
    EXPECT_EQ(v[0] + v[1] + v[2], 9.0f);
    const struct {
        // The access is wrapped in a function so that it runs inside the try block below and not
        // while the table is being built.
        std::function<void()> read;
        const char* message;
    } cases[] = {
        {[] { (void)Vector2(1, 2)[2]; }, "Invalid Vector2 index!"},
        {[] { (void)Vector3(1, 2, 3)[3]; }, "Invalid Vector3 index!"},
        {[] { (void)Vector3(1, 2, 3)[-1]; }, "Invalid Vector3 index!"},
        {[] { (void)Vector4(1, 2, 3, 4)[4]; }, "Invalid Vector4 index!"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            // Reached only when the read returned normally. Without this line a missing range
            // check would pass unnoticed.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Net::IndexOutOfRangeException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// The two limits differ in what they measure: one is a length, the other a squared length. A
// vector of length 0.003 is above 1e-5, but its square, 9e-6, is below it, so the same input is
// normalized by one form and left alone by the other.
TEST(Vector, NormalizationHasTwoThresholds) {
    // Instance and static forms: length above 1e-5 divides, otherwise zero.
    Vector3 tiny(1e-6f, 0, 0);
    tiny.Normalize();
    EXPECT_TRUE(tiny.Equals(Vector3::zero()));
    EXPECT_TRUE(Vector3::Normalize(Vector3(1e-6f, 0, 0)).Equals(Vector3::zero()));
    EXPECT_TRUE(Vector4(0, 1e-6f, 0, 0).normalized().Equals(Vector4::zero()));
    ExpectNear(Vector3(0.003f, 0, 0).normalized(), Vector3(1, 0, 0));

    // By-reference forms (and Vector2's static one): squared length below 1e-5 returns the input unchanged.
    Vector3 r3;
    // Here a tiny input comes back as it was, where the returning form gives zero. A caller that
    // changes from one form to the other gets a different result for short vectors.
    Vector3::Normalize(Vector3(1e-6f, 0, 0), r3);
    EXPECT_TRUE(r3.Equals(Vector3(1e-6f, 0, 0)));
    Vector3::Normalize(Vector3(0.003f, 0, 0), r3);
    EXPECT_TRUE(r3.Equals(Vector3(0.003f, 0, 0)));
    EXPECT_TRUE(Vector2::Normalize(Vector2(0.003f, 0)).Equals(Vector2(0.003f, 0)));
    // In Vector2 the instance property and the static method disagree on this same input: the
    // first divides by the length, the second returns it unchanged.
    EXPECT_TRUE(Vector2(0.003f, 0).normalized().Equals(Vector2(1, 0)));
    Vector4 r4;
    // The length is 5, so the components become 3 / 5 and 4 / 5.
    Vector4::Normalize(Vector4(0, 3, 0, 4), r4);
    EXPECT_NEAR(r4.y, 0.6f, kTol);
    EXPECT_NEAR(r4.w, 0.8f, kTol);
}

TEST(Vector, AnglesInDegrees) {
    // The vectors convert implicitly to Vector2 and Vector4. Their z is 0 in every row, so
    // dropping it or adding a zero w does not change the angle and one table serves all three
    // types. The row with a zero vector expects 0 degrees rather than NaN.
    const struct {
        Vector3 from, to;
        float degrees;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, 90},   {{0, 0, 0}, {0, 1, 0}, 0}, {{1, 1, 0}, {1, 0, 0}, 45},
        {{1, 0, 0}, {-1, 0, 0}, 180}, {{2, 0, 0}, {5, 0, 0}, 0}, {{1, 0, 0}, {1, 1.7320508f, 0}, 60},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(Vector3::Angle(c.from, c.to), c.degrees, 1e-3f) << c.from.ToString() << c.to.ToString();
        EXPECT_NEAR(Vector2::Angle(c.from, c.to), c.degrees, 1e-3f) << c.from.ToString() << c.to.ToString();
        EXPECT_NEAR(Vector4::Angle(c.from, c.to), c.degrees, 1e-3f) << c.from.ToString() << c.to.ToString();
        // A zero vector cannot be brought to length 1, so that row is left out of the by-reference
        // check.
        if (c.from.sqrMagnitude() > 0) {
            // Working copies are needed because the call writes normalized vectors back into its
            // arguments, and the table is constant.
            Vector3 from = c.from, to = c.to;
            float byRef = 0;
            Vector3::Angle(from, to, byRef);
            EXPECT_NEAR(byRef, c.degrees, 1e-3f);
            EXPECT_NEAR(from.magnitude(), 1, kTol) << "the by-reference form normalizes its inputs";
        }
    }
    // The sign depends on the axis: turning from x to y is positive when seen along (0, 0, 1), and
    // exchanging the two vectors makes it negative. Vector2 follows the same direction without an
    // axis.
    EXPECT_NEAR(Vector3::SignedAngle({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 90, 1e-3f);
    EXPECT_NEAR(Vector3::SignedAngle({0, 1, 0}, {1, 0, 0}, {0, 0, 1}), -90, 1e-3f);
    EXPECT_NEAR(Vector2::SignedAngle({1, 0}, {0, 1}), 90, 1e-3f);
    EXPECT_NEAR(Vector2::SignedAngle({0, 1}, {1, 0}), -90, 1e-3f);
    // AngleBetween answers in radians, so a right angle is half of pi. The length 3 of the second
    // vector has no influence.
    EXPECT_NEAR(Vector3::AngleBetween({1, 0, 0}, {0, 3, 0}), 1.5707964f, kTol);
}

TEST(Vector, Interpolation) {
    const Vector3 a(0, 0, 0), b(10, 20, -10);
    ExpectNear(Vector3::Lerp(a, b, 0.25f), {2.5f, 5, -2.5f});
    // The returning Lerp limits the amount to 1 and stops at b. LerpUnclamped and the by-reference
    // Lerp do not, so an amount of 2 runs past b to twice the distance.
    ExpectNear(Vector3::Lerp(a, b, 2), b);
    ExpectNear(Vector3::LerpUnclamped(a, b, 2), {20, 40, -20});
    Vector3 r;
    Vector3::Lerp(a, b, 2, r);
    ExpectNear(r, {20, 40, -20});
    ExpectNear(Vector3::SmoothStep(a, b, 0.5f), {5, 10, -5});
    // The weight is 3t² - 2t³: for t = 0.25 that is 0.1875 - 0.03125 = 0.15625, and times 10 it
    // gives 1.5625. An amount of 3 is limited to 1 first and ends on b.
    ExpectNear(Vector3::SmoothStep(a, b, 0.25f), {1.5625f, 3.125f, -1.5625f});
    ExpectNear(Vector3::SmoothStep(a, b, 3), b);
    EXPECT_NEAR(Vector2::SmoothStep({0, 0}, {10, 0}, 0.25f).x, 1.5625f, kTol);

    // Cubic Hermite: s = 0.5 gives h1 = h2 = 0.5, h3 = 0.125, h4 = -0.125; amount is not clamped.
    ExpectNear(Vector3::Hermite({0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, 0.5f), {0.625f, 0, 0});
    // The arguments are first value, first tangent, second value, second tangent, amount. Amount 0
    // returns the first value. In the next case only the second value is set, and its weight at
    // amount 2 is 3 x 4 - 2 x 8 = -4.
    ExpectNear(Vector3::Hermite({2, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, 0), {2, 0, 0});
    ExpectNear(Vector3::Hermite({0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 2), {-4, -4, -4});
    const Vector4 h = Vector4::Hermite({0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 0}, 0.5f);
    EXPECT_NEAR(h.x, 0.625f, kTol);
    EXPECT_NEAR(h.w, 0.5f, kTol);
}

TEST(Vector, MoveTowardsLandsOnTheTarget) {
    const Vector3 target(10, 0, 0);
    EXPECT_TRUE(Vector3::MoveTowards({0, 0, 0}, target, 50).Equals(target));
    ExpectNear(Vector3::MoveTowards({0, 0, 0}, target, 3), {3, 0, 0});
    // Start and target coincide and the step is 0; the target must come back without a division by
    // the zero distance. The next two cases take a step exactly as long as the distance, 5 and 2,
    // and must also end on the target without rounding error.
    EXPECT_TRUE(Vector3::MoveTowards(target, target, 0).Equals(target));
    EXPECT_TRUE(Vector2::MoveTowards({0, 0}, {3, 4}, 5).Equals(Vector2(3, 4)));
    EXPECT_TRUE(Vector4::MoveTowards({0, 0, 0, 0}, {0, 0, 0, 2}, 2).Equals(Vector4(0, 0, 0, 2)));
}

TEST(Vector, SmoothDampNeverPassesTheTarget) {
    // One step from 0 to 10 with smoothTime 1 and deltaTime 0.1: omega 2, x 0.2, exp 1 / 1.22108.
    Vector3 velocity;
    // The start lies 10 below the target, so the temporary term is 2 x -10 x 0.1 = -2. The new
    // velocity is 4 / 1.22108, about 3.2758, and the output is 10 - 12 / 1.22108, about 0.1726.
    Vector3 out = Vector3::SmoothDamp({0, 0, 0}, {10, 0, 0}, velocity, 1, std::numeric_limits<float>::infinity(), 0.1f);
    EXPECT_NEAR(out.x, 0.172636f, 1e-4f);
    EXPECT_NEAR(velocity.x, 3.275790f, 1e-4f);

    // An overshoot ends exactly on the target with no velocity left.
    velocity = Vector3(100, 0, 0);
    // The start is only 0.01 short of the target and moves at 100 per second, so an unchecked step
    // would shoot past it.
    out = Vector3::SmoothDamp({9.99f, 0, 0}, {10, 0, 0}, velocity, 0.3f, 1000, 0.1f);
    EXPECT_TRUE(out.Equals(Vector3(10, 0, 0)));
    EXPECT_TRUE(velocity.Equals(Vector3::zero()));

    // Over many frames the output approaches and never crosses.
    Vector2 current(0, 0), velocity2;
    // velocity2 is carried from call to call because the method keeps no state of its own. 200
    // frames of 0.02 cover 4 seconds, long against the smoothing time of 0.3, so the value has
    // settled by the end.
    for (int i = 0; i < 200; ++i) {
        current = Vector2::SmoothDamp(current, {10, -10}, velocity2, 0.3f, 50, 0.02f);
        ASSERT_LE(current.x, 10.0f);
        ASSERT_GE(current.y, -10.0f);
    }
    EXPECT_NEAR(current.x, 10, 1e-3f);

    // Without deltaTime the engine's frame time stands in; without maxSpeed there is no limit.
    Engine::Time::BeginFrame(0.1, 1.0);
    // Each call writes its velocity argument, so the two calls that are compared need separate
    // ones, both starting at zero.
    Vector3 v1, v2;
    EXPECT_TRUE(Vector3::SmoothDamp({0, 0, 0}, {10, 0, 0}, v1, 1)
                    .Equals(Vector3::SmoothDamp({0, 0, 0}, {10, 0, 0}, v2, 1, std::numeric_limits<float>::infinity(),
                                                Engine::Time::deltaTime())));
    Vector2 w1, w2;
    EXPECT_TRUE(
        Vector2::SmoothDamp({0, 0}, {0, 5}, w1, 1, 2).Equals(Vector2::SmoothDamp({0, 0}, {0, 5}, w2, 1, 2, 0.1f)));
    EXPECT_TRUE(w1.Equals(w2));

    // maxSpeed limits the change to maxSpeed x smoothTime.
    velocity = Vector3::zero();
    // The distance of 100 is cut to 1 x 1 = 1 before smoothing, so the first step is about 0.017.
    // Without the limit it would be about 1.7.
    out = Vector3::SmoothDamp({0, 0, 0}, {100, 0, 0}, velocity, 1, 1, 0.1f);
    EXPECT_LT(out.x, 0.1f);
}

TEST(Vector, LimitsAndProducts) {
    // Clamp limits to max first, then to min, so min wins when they cross.
    ExpectNear(Vector3::Clamp({5, -5, 0}, {-1, -1, -1}, {1, 1, 1}), {1, -1, 0});
    // The bounds are crossed on purpose: 0 is lowered to -1 by max and then raised to 1 by min.
    ExpectNear(Vector3::Clamp({0, 0, 0}, {1, 1, 1}, {-1, -1, -1}), {1, 1, 1});
    ExpectNear(Vector3::ClampMagnitude({3, 4, 0}, 2.5f), {1.5f, 2, 0});
    ExpectNear(Vector3::ClampMagnitude({3, 4, 0}, 6), {3, 4, 0});
    EXPECT_TRUE(Vector2::ClampMagnitude({0, 10}, 1).Equals(Vector2(0, 1)));
    ExpectNear(Vector3::Min({1, 5, -2}, {3, 0, -1}), {1, 0, -2});
    ExpectNear(Vector3::Max({1, 5, -2}, {3, 0, -1}), {3, 5, -1});
    ExpectNear(Vector3::Cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1});
    // The components are 3x7 - 4x6 = -3, 4x5 - 2x7 = 6 and 2x6 - 3x5 = -3. Three different values
    // show a swapped term or sign that unit axes could miss.
    ExpectNear(Vector3::Cross({2, 3, 4}, {5, 6, 7}), {-3, 6, -3});
    EXPECT_EQ(Vector3::Dot({1, 2, 3}, {4, 5, 6}), 32.0f);
    EXPECT_EQ(Vector3::Distance({0, 0, 0}, {3, 4, 0}), 5.0f);
    float d = 0;
    // No root is taken: the differences 1, 2, 3 give 1 + 4 + 9 = 14.
    Vector3::DistanceSquared({1, 1, 1}, {2, 3, 4}, d);
    EXPECT_EQ(d, 14.0f);
    EXPECT_EQ(Vector4(1, 2, 2, 4).magnitude(), 5.0f);
    EXPECT_EQ(Vector3(2, 3, 6).Length(), 7.0f);
    ExpectNear(Vector3::Scale({1, 2, 3}, {2, 2, 2}), {2, 4, 6});
    ExpectNear(2.0f / Vector3(1, 2, 4), {2, 1, 0.5f});
    // The result is a quarter turn counterclockwise, from (x, y) to (-y, x), with the length kept.
    EXPECT_TRUE(Vector2::Perpendicular({1, 2}).Equals(Vector2(-2, 1)));
}

TEST(Vector, ProjectionAndBases) {
    // The dot product with the normal is -1, so twice the normal is added and the y component
    // changes its sign.
    ExpectNear(Vector3::Reflect({1, -1, 0}, {0, 1, 0}), {1, 1, 0});
    Vector3 r;
    Vector3::Reflect({1, -1, 0}, {0, 1, 0}, r);
    ExpectNear(r, {1, 1, 0});
    EXPECT_TRUE(Vector2::Reflect({1, -1}, {0, 1}).Equals(Vector2(1, 1)));
    // The normal need not have length 1: the dot product 4 is divided by the squared length 4, and
    // the factor 1 gives (0, 2, 0).
    ExpectNear(Vector3::Project({1, 2, 3}, {0, 2, 0}), {0, 2, 0});
    EXPECT_TRUE(Vector3::Project({1, 2, 3}, {0, 0, 0}).Equals(Vector3::zero()));
    Vector3::Project({1, 2, 3}, {0, 0, 0}, r);
    EXPECT_TRUE(std::isnan(r.x)) << "the by-reference Project does not check the normal";
    EXPECT_TRUE(std::isnan(Vector4::Project({1, 2, 3, 4}, {0, 0, 0, 0}).x));
    ExpectNear(Vector3::ProjectOnPlane({1, 2, 3}, {0, 1, 0}), {1, 0, 3});
    // Exclude gives the same result as ProjectOnPlane but takes the normal as its first argument.
    ExpectNear(Vector3::Exclude({0, 1, 0}, {1, 2, 3}), {1, 0, 3});

    Vector3 normal(0, 0, 5), tangent(1, 0, 1), binormal(1, 1, 1);
    // The vectors are changed in place and in order: normal is scaled to 1, tangent loses its part
    // along normal, and binormal loses its parts along both. So (1, 0, 1) becomes (1, 0, 0), and
    // (1, 1, 1) keeps only its y part.
    Vector3::OrthoNormalize(normal, tangent, binormal);
    ExpectNear(normal, {0, 0, 1});
    ExpectNear(tangent, {1, 0, 0});
    ExpectNear(binormal, {0, 1, 0});

    // Degenerate inputs fall back to (1, 0, 0) and a perpendicular of the normal.
    normal = Vector3::zero();
    tangent = Vector3(3, 0, 0);
    // The replaced normal (1, 0, 0) is parallel to this tangent, so nothing of the tangent remains
    // after the projection and the second fallback applies as well.
    Vector3::OrthoNormalize(normal, tangent);
    ExpectNear(normal, {1, 0, 0});
    ExpectNear(tangent, {0, 1, 0});
    ExpectNear(Vector3::orthoNormalVectorFast({0, 0, 1}), {0, -1, 0});
}

TEST(Vector, ConversionsAndMixedArithmetic) {
    // The conversions are implicit: a missing component becomes 0 and a surplus one is dropped
    // without notice, so a trip through a shorter type loses data.
    const Vector3 v3 = Vector2(1, 2);
    EXPECT_TRUE(v3.Equals(Vector3(1, 2, 0)));
    const Vector2 v2 = Vector3(1, 2, 3);
    EXPECT_TRUE(v2.Equals(Vector2(1, 2)));
    const Vector4 v4 = Vector3(1, 2, 3);
    EXPECT_TRUE(v4.Equals(Vector4(1, 2, 3, 0)));
    const Vector3 back = Vector4(1, 2, 3, 4);
    EXPECT_TRUE(back.Equals(Vector3(1, 2, 3)));
    EXPECT_TRUE(Vector4(Vector2(5, 6)).Equals(Vector4(5, 6, 0, 0)));
    EXPECT_TRUE(Vector3(Vector2(1, 2), 7).Equals(Vector3(1, 2, 7)));
    EXPECT_TRUE(Vector3(4).Equals(Vector3(4, 4, 4)));
    EXPECT_TRUE(Vector3(4, 5).Equals(Vector3(4, 5, 0)));

    const Engine::Vector3 e = Vector3(1, 2, 3);
    EXPECT_EQ(e.z, 3.0f);
    const Vector3 n = Engine::Vector3(4, 5, 6);
    EXPECT_EQ(n.x, 4.0f);

    // Mixed operators give the left operand's type.
    static_assert(std::is_same_v<decltype(Vector3() + Engine::Vector3()), Vector3>);
    // These checks run at compile time. The result type matters because it decides which
    // operator== a later comparison uses, the wide one of Net::Vector3 or the strict mixed one.
    static_assert(std::is_same_v<decltype(Engine::Vector3() + Vector3()), Engine::Vector3>);
    static_assert(std::is_same_v<decltype(Engine::Vector2() * Vector2()), Engine::Vector2>);
    static_assert(std::is_same_v<decltype(Vector4() / Engine::Vector4()), Vector4>);
    EXPECT_TRUE((Vector3(1, 2, 3) - Engine::Vector3(1, 1, 1)).Equals(Vector3(0, 1, 2)));
    const Engine::Vector3 product = Engine::Vector3(1, 2, 3) * Vector3(2, 2, 2);
    EXPECT_EQ(product.y, 4.0f);
    EXPECT_TRUE((Vector2(6, 8) / Engine::Vector2(2, 4)).Equals(Vector2(3, 2)));
}

TEST(Vector, Constants) {
    EXPECT_TRUE(Vector3::forward().Equals(Vector3(0, 0, 1)));
    EXPECT_TRUE(Vector3::fwd().Equals(Vector3(0, 0, 1)));
    EXPECT_TRUE(Vector3::back().Equals(Vector3(0, 0, -1)));
    EXPECT_TRUE(Vector3::left().Equals(Vector3(-1, 0, 0)));
    EXPECT_TRUE(Vector2::down().Equals(Vector2(0, -1)));
    EXPECT_TRUE(Vector4::one().Equals(Vector4(1, 1, 1, 1)));
    EXPECT_TRUE(std::isinf(Vector3::negativeInfinity().y));
    // isinf accepts both signs, so the direction needs a check of its own.
    EXPECT_LT(Vector3::negativeInfinity().y, 0.0f);
    EXPECT_EQ(Vector3::k1OverSqrt2, 0.7071068f);
    EXPECT_EQ(Vector2::kEpsilonNormalSqrt, 1e-15f);
}

}  // namespace
