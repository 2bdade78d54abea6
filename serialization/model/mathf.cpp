/*
 * Scalar maths for single-precision values: rounding, limiting, blending, angles, damping, plane
 * intersections and a random integer. The trigonometric, power and logarithm functions compute in
 * double and narrow once at the end. The later functions build on the earlier ones: Repeat rests
 * on Floor and Clamp, DeltaAngle on Repeat, and the angle versions turn their target into the
 * nearest equivalent angle before using the plain versions. No state is kept here; SmoothDamp's
 * velocity belongs to the caller.
 */
#include "serialization/model/mathf.h"

#include <cmath>
#include <numbers>

#include "containers/exception.h"
#include "runtime/security/random_helper.h"

namespace Net {

namespace {

// Casting a double outside the int range is undefined, so such values stop at the nearest limit
// and not-a-number becomes 0.
int32_t SaturateToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

float Mathf::Sin(float f) {
    return static_cast<float>(std::sin(static_cast<double>(f)));
}
float Mathf::Cos(float f) {
    return static_cast<float>(std::cos(static_cast<double>(f)));
}
float Mathf::Tan(float f) {
    return static_cast<float>(std::tan(static_cast<double>(f)));
}
float Mathf::Asin(float f) {
    return static_cast<float>(std::asin(static_cast<double>(f)));
}
float Mathf::Acos(float f) {
    return static_cast<float>(std::acos(static_cast<double>(f)));
}
float Mathf::Atan(float f) {
    return static_cast<float>(std::atan(static_cast<double>(f)));
}
float Mathf::Atan2(float y, float x) {
    return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

float Mathf::Sqrt(float f) {
    return std::sqrt(f);
}
float Mathf::Pow(float f, float p) {
    return static_cast<float>(std::pow(static_cast<double>(f), static_cast<double>(p)));
}
float Mathf::Exp(float power) {
    return static_cast<float>(std::exp(static_cast<double>(power)));
}
float Mathf::Log(float f) {
    return static_cast<float>(std::log(static_cast<double>(f)));
}
// Change of base by dividing logarithms: f = 8 and p = 2 give 3. The special inputs are settled
// before the division.
float Mathf::Log(float f, float p) {
    const double a = f, base = p;
    if (std::isnan(a)) return f;
    if (std::isnan(base)) return p;
    // The logarithm of 1 is 0 and would be the divisor.
    if (base == 1) return std::numeric_limits<float>::quiet_NaN();
    // A base of 0 or infinity has an infinite logarithm, which would turn any finite quotient into
    // a misleading 0. f = 1 is let through, as its logarithm is 0 anyway.
    if (a != 1 && (base == 0 || (std::isinf(base) && base > 0))) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(std::log(a) / std::log(base));
}
float Mathf::Log10(float f) {
    return static_cast<float>(std::log10(static_cast<double>(f)));
}

float Mathf::Floor(float f) {
    return static_cast<float>(std::floor(static_cast<double>(f)));
}
float Mathf::Ceil(float f) {
    return static_cast<float>(std::ceil(static_cast<double>(f)));
}
// nearbyint honours the default rounding mode, which sends halves to even; std::round would not.
float Mathf::Round(float f) {
    return static_cast<float>(std::nearbyint(static_cast<double>(f)));
}
int32_t Mathf::FloorToInt(float f) {
    return SaturateToInt(std::floor(static_cast<double>(f)));
}
int32_t Mathf::CeilToInt(float f) {
    return SaturateToInt(std::ceil(static_cast<double>(f)));
}
int32_t Mathf::RoundToInt(float f) {
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    return SaturateToInt(std::nearbyint(static_cast<double>(f)));
}

float Mathf::Abs(float f) {
    return std::fabs(f);
}
int32_t Mathf::Abs(int32_t value) {
    // The minimum has no positive counterpart in 32 bits, so negating it would overflow.
    if (value == std::numeric_limits<int32_t>::min()) {
        throw OverflowException("Negating the minimum value of a twos complement number is invalid.");
    }
    return value < 0 ? -value : value;
}

// An empty span gives 0. A not-a-number in first place is kept, because every comparison with it
// is false; one further on is passed over.
float Mathf::Min(std::span<const float> values) {
    if (values.empty()) return 0;
    float m = values[0];
    for (float v : values.subspan(1)) {
        if (v < m) m = v;
    }
    return m;
}

int32_t Mathf::Min(std::span<const int32_t> values) {
    if (values.empty()) return 0;
    int32_t m = values[0];
    for (int32_t v : values.subspan(1)) {
        if (v < m) m = v;
    }
    return m;
}

float Mathf::Max(std::span<const float> values) {
    if (values.empty()) return 0;
    float m = values[0];
    for (float v : values.subspan(1)) {
        if (v > m) m = v;
    }
    return m;
}

int32_t Mathf::Max(std::span<const int32_t> values) {
    if (values.empty()) return 0;
    int32_t m = values[0];
    for (int32_t v : values.subspan(1)) {
        if (v > m) m = v;
    }
    return m;
}

// Not-a-number fails both tests and is returned unchanged; the bounds are not checked for order.
float Mathf::Clamp(float value, float min, float max) {
    if (value < min) return min;
    if (value > max) return max;
    return value;
}

int32_t Mathf::Clamp(int32_t value, int32_t min, int32_t max) {
    if (value < min) return min;
    if (value > max) return max;
    return value;
}

float Mathf::Clamp01(float value) {
    if (value < 0) return 0;
    return value > 1 ? 1.0f : value;
}

float Mathf::Lerp(float a, float b, float t) {
    return a + (b - a) * Clamp01(t);
}
float Mathf::LerpUnclamped(float a, float b, float t) {
    return a + (b - a) * t;
}

float Mathf::InverseLerp(float a, float b, float value) {
    // Equal ends would divide by zero. Descending ends work too: a = 20, b = 10 and value = 15
    // give 0.5.
    if (a == b) return 0;
    return Clamp01((value - a) / (b - a));
}

float Mathf::SmoothStep(float from, float to, float t) {
    t = Clamp01(t);
    // The cubic 3t² - 2t³ is flat at both ends, so the blend starts and stops gently: t = 0.25
    // becomes 0.15625.
    t = -2.0f * t * t * t + 3.0f * t * t;
    return to * t + from * (1.0f - t);
}

float Mathf::MoveTowards(float current, float target, float maxDelta) {
    // Returning the target itself once it is in reach prevents overshoot. A negative maxDelta
    // moves away from the target instead.
    if (Abs(target - current) <= maxDelta) return target;
    return current + Sign(target - current) * maxDelta;
}

float Mathf::Repeat(float t, float length) {
    // Floor, unlike truncation, also wraps negatives upward: t = -30 with length 360 gives -30 +
    // 360 = 330. The clamp absorbs rounding error at the ends.
    return Clamp(t - Floor(t / length) * length, 0.0f, length);
}

// Wraps over twice the length and folds the second half back: t = 4 with length 3 gives 3 - |4 -
// 3| = 2.
float Mathf::PingPong(float t, float length) {
    t = Repeat(t, length * 2.0f);
    return length - Abs(t - length);
}

// Works on the magnitude and restores the sign, since a negative base with a fractional power is
// not a number. Magnitudes above absmax pass unchanged; -0.5 with absmax 1 and gamma 2 gives
// -0.25.
float Mathf::Gamma(float value, float absmax, float gamma) {
    const bool negative = value < 0;
    const float absval = Abs(value);
    if (absval > absmax) return negative ? -absval : absval;
    const float result = Pow(absval / absmax, gamma) * absmax;
    return negative ? -result : result;
}

// One time step of a critically damped spring towards target. The caller keeps currentVelocity
// between steps and passes the same variable each time, as the motion continues from it.
float Mathf::SmoothDamp(float current, float target, float& currentVelocity, float smoothTime, float maxSpeed,
                        float deltaTime) {
    // The lower bound keeps omega finite when smoothTime is zero or negative.
    smoothTime = Max(0.0001f, smoothTime);
    const float omega = 2.0f / smoothTime;
    const float x = omega * deltaTime;
    // A cheap approximation of e to the power -x: x = 1 gives about 0.3683 against 0.3679.
    const float exp = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    float change = current - target;
    const float goal = target;
    const float maxChange = maxSpeed * smoothTime;
    // Limiting the distance used for the step is what limits the speed. The target is then moved
    // to match, which is why goal holds the original.
    change = Clamp(change, -maxChange, maxChange);
    target = current - change;
    const float temp = (currentVelocity + omega * change) * deltaTime;
    currentVelocity = (currentVelocity - omega * temp) * exp;
    float output = target + (change + temp) * exp;
    // True when the step has passed the goal from either side; it then lands exactly there and
    // stops, so it does not swing back.
    if ((goal - current > 0.0f) == (output > goal)) {
        output = goal;
        currentVelocity = 0;
    }
    return output;
}

float Mathf::LerpAngle(float a, float b, float t) {
    // Takes the short way round and does not wrap the result: 350 to 10 at t = 0.5 gives 360.
    return a + DeltaAngle(a, b) * Clamp01(t);
}

float Mathf::MoveTowardsAngle(float current, float target, float maxDelta) {
    const float delta = DeltaAngle(current, target);
    if (-maxDelta < delta && delta < maxDelta) return target;
    // Aims at current + delta, not target, so the step crosses the wrap: from 350 towards 10 with
    // maxDelta 5 it goes to 355.
    return MoveTowards(current, current + delta, maxDelta);
}

// The signed shortest turn, above -180 and up to 180: from 10 to 350 the wrapped difference 340
// becomes -20.
float Mathf::DeltaAngle(float current, float target) {
    float delta = Repeat(target - current, 360.0f);
    if (delta > 180.0f) delta -= 360.0f;
    return delta;
}

float Mathf::SmoothDampAngle(float current, float target, float& currentVelocity, float smoothTime, float maxSpeed,
                             float deltaTime) {
    // Restates target as the equivalent angle nearest to current, so the damping never takes the
    // long way round.
    target = current + DeltaAngle(current, target);
    return SmoothDamp(current, target, currentVelocity, smoothTime, maxSpeed, deltaTime);
}

bool Mathf::LineIntersection(const Vector2& p1, const Vector2& p2, const Vector2& p3, const Vector2& p4,
                             Vector2& result) {
    const float bx = p2.x - p1.x, by = p2.y - p1.y;
    const float dx = p4.x - p3.x, dy = p4.y - p3.y;
    // The cross product of the two directions; it is 0 for parallel lines and for a pair of equal
    // points, and result is then left untouched.
    const float den = bx * dy - by * dx;
    if (den == 0) return false;
    const float cx = p3.x - p1.x, cy = p3.y - p1.y;
    const float t = (cx * dy - cy * dx) / den;
    result = Vector2(p1.x + t * bx, p1.y + t * by);
    return true;
}

// Finds the crossing as LineIntersection does, then requires its position along both segments, t
// and u, to lie in [0, 1], so touching ends count. Segments (0,0)-(2,2) and (0,2)-(2,0) give den =
// -8 and t = u = 0.5, hence (1, 1).
bool Mathf::LineSegmentIntersection(const Vector2& p1, const Vector2& p2, const Vector2& p3, const Vector2& p4,
                                    Vector2& result) {
    const float bx = p2.x - p1.x, by = p2.y - p1.y;
    const float dx = p4.x - p3.x, dy = p4.y - p3.y;
    const float den = bx * dy - by * dx;
    if (den == 0) return false;
    const float cx = p3.x - p1.x, cy = p3.y - p1.y;
    const float t = (cx * dy - cy * dx) / den;
    if (t < 0 || t > 1) return false;
    const float u = (cx * by - cy * bx) / den;
    if (u < 0 || u > 1) return false;
    result = Vector2(p1.x + t * bx, p1.y + t * by);
    return true;
}

float Mathf::Deg2Rad(float degrees) {
    return static_cast<float>(static_cast<double>(degrees) * std::numbers::pi / 180.0);
}
float Mathf::Rad2Deg(float radians) {
    return static_cast<float>(static_cast<double>(radians) * 180.0 / std::numbers::pi);
}
Vector3 Mathf::Deg2Rad(const Vector3& degrees) {
    return Vector3(Deg2Rad(degrees.x), Deg2Rad(degrees.y), Deg2Rad(degrees.z));
}
Vector3 Mathf::Rad2Deg(const Vector3& radians) {
    return Vector3(Rad2Deg(radians.x), Rad2Deg(radians.y), Rad2Deg(radians.z));
}

bool Mathf::CompareApproximate(float f0, float f1, float epsilon) {
    // The comparison is strict, so an epsilon of 0 rejects even identical values.
    return std::fabs(f0 - f1) < epsilon;
}
bool Mathf::CompareApproximate(double f0, double f1, float epsilon) {
    return std::fabs(f0 - f1) < epsilon;
}

int64_t Mathf::RandomToLong(System::RandomSafe& random) {
    uint8_t bytes[8];
    random.NextBytes(std::span<uint8_t>(bytes));
    uint64_t value = 0;
    // Going from the last byte down makes bytes[0] the lowest, whatever the machine's byte order.
    for (int32_t i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    // Clearing the top bit keeps the result from being negative.
    return static_cast<int64_t>(value & 0x7FFFFFFFFFFFFFFFull);
}

}  // namespace Net
