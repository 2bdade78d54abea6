// Net::Mathf against known values, within 1e-5 unless exact.

#include "serialization/model/mathf.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "runtime/security/random_helper.h"

namespace {

using Net::Mathf;
using Net::Vector2;

// An absolute tolerance, suited to results of small size. Floats between 256 and 512 are about
// 3e-5 apart, so the angle checks near 360 use 1e-4 instead.
constexpr float kTol = 1e-5f;
// Serves as input only: NaN is unequal even to itself, so NaN results are checked with std::isnan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Mathf, Constants) {
    EXPECT_EQ(Mathf::Epsilon, 1e-5f);
    EXPECT_EQ(Mathf::PI, 3.1415927f);
    EXPECT_EQ(Mathf::_Rad2Deg, 57.29578f);
    // The reference is computed in double, so the bound only has to cover the rounding of the
    // constant to float, at most about 3e-8 at this size.
    EXPECT_NEAR(Mathf::CosAngle20, std::cos(20 * std::numbers::pi / 180), 1e-7);
    EXPECT_TRUE(std::isinf(Mathf::NegativeInfinity) && Mathf::NegativeInfinity < 0);
}

// A half goes to the even neighbour: 0.5 gives 0 and 2.5 gives 2, but 1.5 gives 2 and 3.5 gives 4.
// A negative zero, as -0.4 may give, still passes because it compares equal to 0.
TEST(Mathf, RoundingSendsHalvesToEven) {
    const struct {
        float in, round, floor, ceil;
    } cases[] = {
        {0.5f, 0, 0, 1},     {1.5f, 2, 1, 2},   {2.5f, 2, 2, 3}, {3.5f, 4, 3, 4},
        {-2.5f, -2, -3, -2}, {-0.4f, 0, -1, 0}, {2.6f, 3, 2, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Mathf::Round(c.in), c.round) << c.in;
        EXPECT_EQ(Mathf::RoundToInt(c.in), static_cast<int32_t>(c.round)) << c.in;
        EXPECT_EQ(Mathf::Floor(c.in), c.floor) << c.in;
        EXPECT_EQ(Mathf::FloorToInt(c.in), static_cast<int32_t>(c.floor)) << c.in;
        EXPECT_EQ(Mathf::Ceil(c.in), c.ceil) << c.in;
        EXPECT_EQ(Mathf::CeilToInt(c.in), static_cast<int32_t>(c.ceil)) << c.in;
    }
    // Out of range and not-a-number convert without undefined behaviour.
    EXPECT_EQ(Mathf::FloorToInt(3e9f), std::numeric_limits<int32_t>::max());
    // -3e9 lies below the smallest int32_t and saturates there, and NaN becomes 0; a bare cast of
    // either would be undefined.
    EXPECT_EQ(Mathf::CeilToInt(-3e9f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(Mathf::RoundToInt(kNaN), 0);
}

TEST(Mathf, ScalarInterpolation) {
    // A range of zero width gives 0 instead of a division by zero.
    EXPECT_EQ(Mathf::InverseLerp(3, 3, 5), 0.0f);
    EXPECT_EQ(Mathf::InverseLerp(0, 10, 5), 0.5f);
    EXPECT_EQ(Mathf::InverseLerp(0, 10, 20), 1.0f);
    // Lerp cuts t = 1.5 down to 1 and stops at 4, while LerpUnclamped goes on to 2 + 2 * 1.5 = 5.
    EXPECT_EQ(Mathf::Lerp(2, 4, 1.5f), 4.0f);
    EXPECT_EQ(Mathf::LerpUnclamped(2, 4, 1.5f), 5.0f);
    EXPECT_EQ(Mathf::SmoothStep(0, 10, 0.5f), 5.0f);
    // With t = 0.25, 3t² - 2t³ = 0.1875 - 0.03125 = 0.15625, and ten times that is 1.5625.
    EXPECT_NEAR(Mathf::SmoothStep(0, 10, 0.25f), 1.5625f, kTol);
    EXPECT_EQ(Mathf::MoveTowards(0, 10, 3), 3.0f);
    EXPECT_EQ(Mathf::MoveTowards(0, 10, 20), 10.0f);
    EXPECT_EQ(Mathf::MoveTowards(10, 0, 4), 6.0f);
    // Within the limit 1 the size is raised to the power 2 and the sign kept, so -0.5 gives -0.25;
    // beyond the limit, as with -2, the input comes back unchanged.
    EXPECT_NEAR(Mathf::Gamma(0.5f, 1, 2), 0.25f, kTol);
    EXPECT_NEAR(Mathf::Gamma(-0.5f, 1, 2), -0.25f, kTol);
    EXPECT_EQ(Mathf::Gamma(-2, 1, 2), -2.0f);
    EXPECT_EQ(Mathf::Clamp(5.0f, 0.0f, 3.0f), 3.0f);
    EXPECT_EQ(Mathf::Clamp(-5, 0, 3), 0);
    EXPECT_EQ(Mathf::Clamp01(1.5f), 1.0f);
    EXPECT_EQ(Mathf::Clamp01(-0.5f), 0.0f);
}

TEST(Mathf, RepeatPingPongAndAngles) {
    const struct {
        float a, b, repeat, pingPong, delta;
    } cases[] = {
        // Repeat(a, b), PingPong(a, b), DeltaAngle(a, b)
        {-1, 360, 359, 1, 1},   {370, 360, 10, 350, -10}, {350, 10, 0, 10, 20},
        {10, 350, 10, 10, -20}, {0, 180, 0, 0, 180},      {0, 190, 0, 0, -170},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(Mathf::Repeat(c.a, c.b), c.repeat, 1e-4f) << c.a << ", " << c.b;
        // PingPong folds a period of 2b: for (370, 360), 370 lies 10 past the turning point, which
        // gives 360 - 10 = 350.
        EXPECT_NEAR(Mathf::PingPong(c.a, c.b), c.pingPong, 1e-4f) << c.a << ", " << c.b;
        // The shorter way round, signed: 0 to 190 is -170, while exactly 180 stays positive.
        EXPECT_NEAR(Mathf::DeltaAngle(c.a, c.b), c.delta, 1e-4f) << c.a << ", " << c.b;
    }
    EXPECT_EQ(Mathf::PingPong(3, 2), 1.0f);
    EXPECT_EQ(Mathf::PingPong(5, 2), 1.0f);
    // The result is not wrapped: 350 + 20 * 0.5 stays 360 and does not become 0.
    EXPECT_NEAR(Mathf::LerpAngle(350, 10, 0.5f), 360, 1e-4f);
    EXPECT_NEAR(Mathf::LerpAngle(10, 350, 2), -10, 1e-4f);  // t clamped to 1
    EXPECT_NEAR(Mathf::MoveTowardsAngle(350, 10, 5), 355, 1e-4f);
    // The step of 30 covers the remaining 20, so the target comes back as it was passed in, 10 and
    // not 370.
    EXPECT_EQ(Mathf::MoveTowardsAngle(350, 10, 30), 10.0f);
}

TEST(Mathf, SmoothDamp) {
    // smoothTime 1, deltaTime 0.1: omega 2, x 0.2, exp = 1 / (1 + 0.2 + 0.0192 + 0.00188).
    float velocity = 0;
    EXPECT_NEAR(Mathf::SmoothDamp(0, 10, velocity, 1, Mathf::Infinity, 0.1f), 0.172636f, 1e-4f);
    // The velocity is updated through the reference: the step term is (0 - 2 * 10) * 0.1 = -2, and
    // (0 + 2 * 2) * 0.818947 = 3.27579.
    EXPECT_NEAR(velocity, 3.275790f, 1e-4f);
    // An overshoot lands on the target and stops.
    velocity = 100;
    EXPECT_EQ(Mathf::SmoothDamp(9.99f, 10, velocity, 0.3f, 1000, 0.1f), 10.0f);
    EXPECT_EQ(velocity, 0.0f);
    // The angle form takes the short way from 350 towards 10 (through 360).
    velocity = 0;
    const float angle = Mathf::SmoothDampAngle(350, 10, velocity, 1, Mathf::Infinity, 0.1f);
    EXPECT_GT(angle, 350.0f);
    // The short way is 20 degrees, twice the distance of the first case, so the step doubles too:
    // 2 * 0.172636 = 0.345272.
    EXPECT_NEAR(angle, 350 + 0.345272f, 1e-3f);
}

TEST(Mathf, MinMaxAbsSign) {
    EXPECT_EQ(Mathf::Max(1.0f, 2.0f), 2.0f);
    EXPECT_EQ(Mathf::Min(-1, 2), -1);
    EXPECT_EQ(Mathf::Max({3.0f, 7.0f, 5.0f}), 7.0f);
    EXPECT_EQ(Mathf::Min({3, 1, 2}), 1);
    // An empty span gives 0 and does not throw.
    EXPECT_EQ(Mathf::Max(std::span<const float>()), 0.0f);
    EXPECT_EQ(Mathf::Min(std::span<const int32_t>()), 0);
    EXPECT_EQ(Mathf::Sign(0), 1.0f);
    EXPECT_EQ(Mathf::Sign(-0.0f), 1.0f);
    EXPECT_EQ(Mathf::Sign(-2), -1.0f);
    EXPECT_EQ(Mathf::Abs(-3), 3);
    EXPECT_EQ(Mathf::Abs(-3.5f), 3.5f);
    // The positive counterpart, 2147483648, does not fit in int32_t.
    EXPECT_THROW(Mathf::Abs(std::numeric_limits<int32_t>::min()), Net::OverflowException);
}

TEST(Mathf, PowersLogsAndConversions) {
    EXPECT_NEAR(Mathf::Log(8, 2), 3, kTol);
    // Base 1 would divide by ln 1 = 0, so the answer is NaN; base 0 gives NaN as well, except for
    // the number 1, whose logarithm is 0.
    EXPECT_TRUE(std::isnan(Mathf::Log(2, 1)));
    EXPECT_TRUE(std::isnan(Mathf::Log(2, 0)));
    EXPECT_EQ(Mathf::Log(1, 0), 0.0f);
    EXPECT_NEAR(Mathf::Log10(1000), 3, kTol);
    // Neighbouring floats around 1024 are further apart than kTol, so in effect this demands the
    // exact value.
    EXPECT_NEAR(Mathf::Pow(2, 10), 1024, kTol);
    EXPECT_NEAR(Mathf::Exp(0), 1, kTol);
    EXPECT_EQ(Mathf::Sqrt(16), 4.0f);
    EXPECT_NEAR(Mathf::Atan2(1, 1), std::numbers::pi_v<float> / 4, kTol);
    EXPECT_NEAR(Mathf::Deg2Rad(180), std::numbers::pi_v<float>, kTol);
    EXPECT_NEAR(Mathf::Rad2Deg(std::numbers::pi_v<float> / 2), 90, kTol);
    const Net::Vector3 r = Mathf::Deg2Rad(Net::Vector3(90, 180, -90));
    EXPECT_NEAR(r.y, std::numbers::pi_v<float>, kTol);
    EXPECT_NEAR(Mathf::Rad2Deg(r).z, -90, 1e-4f);

    // Epsilon is 1e-5, so it accepts a difference of 0.000009; the default epsilon 1e-6 does not.
    EXPECT_TRUE(Mathf::CompareApproximate(1.0f, 1.000009f, Mathf::Epsilon));
    EXPECT_FALSE(Mathf::CompareApproximate(1.0f, 1.000009f));
    EXPECT_TRUE(Mathf::CompareApproximate(1.0, 1.0000005));
}

TEST(Mathf, RandomToLongReadsEightBytes) {
    // Equal seeds give equal byte streams, so b can foretell what a will read.
    Net::System::RandomSafe a(1234), b(1234);
    uint8_t bytes[8];
    b.NextBytes(std::span<uint8_t>(bytes));
    uint64_t expected = 0;
    // Starts from the last byte, which makes bytes[0] the lowest eight bits whatever the byte
    // order of the host.
    for (int i = 7; i >= 0; --i)
        expected = expected << 8 | bytes[i];
    // The mask clears the sign bit, which is why the results are never negative.
    EXPECT_EQ(Mathf::RandomToLong(a), static_cast<int64_t>(expected & 0x7FFFFFFFFFFFFFFFull));
    for (int i = 0; i < 100; ++i)
        ASSERT_GE(Mathf::RandomToLong(a), 0);
}

TEST(Mathf, LineIntersection) {
    // A marker that is not an intersection point in these cases, so an unwanted write shows up.
    Vector2 result(-1, -1);
    EXPECT_TRUE(Mathf::LineIntersection({0, 0}, {2, 2}, {0, 2}, {2, 0}, result));
    EXPECT_TRUE(result.Equals(Vector2(1, 1)));
    result = Vector2(-1, -1);
    EXPECT_FALSE(Mathf::LineIntersection({0, 0}, {1, 1}, {0, 1}, {1, 2}, result));
    EXPECT_TRUE(result.Equals(Vector2(-1, -1))) << "parallel lines leave the result untouched";

    // The lines meet at (1.5, 1.5), beyond the end of the first segment.
    EXPECT_TRUE(Mathf::LineIntersection({0, 0}, {1, 1}, {3, 0}, {0, 3}, result));
    EXPECT_TRUE(result.Equals(Vector2(1.5f, 1.5f)));
    // The first segment would have to be 1.5 times as long to reach the meeting point; ending it
    // at (2, 2) puts the point at 0.75 of its length.
    EXPECT_FALSE(Mathf::LineSegmentIntersection({0, 0}, {1, 1}, {3, 0}, {0, 3}, result));
    EXPECT_TRUE(Mathf::LineSegmentIntersection({0, 0}, {2, 2}, {3, 0}, {0, 3}, result));
    EXPECT_TRUE(result.Equals(Vector2(1.5f, 1.5f)));
    // Beyond the end of the second segment only.
    EXPECT_FALSE(Mathf::LineSegmentIntersection({0, 0}, {4, 4}, {3, 0}, {2, 1}, result));
}

}  // namespace
