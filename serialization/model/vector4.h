/*
 * Defines a plain four-float value type whose simple arithmetic is inline here, while the longer
 * numeric routines are only declared. Many operations come in two shapes, one returning a new
 * vector and one writing to a result reference; for the arithmetic the second simply forwards to
 * the first. Mixed expressions with the engine's vector are first converted to this type, computed
 * by its own operators and converted back if the engine's type stood on the left. Callers must
 * choose between two kinds of equality: the operator tolerates small differences, whereas Equals
 * is exact and is the one to pair with the hash.
 */
#pragma once
// Net::Vector4, the framework's own 4-component vector (single precision). Converts implicitly to and from
// Engine::Vector4, Net::Vector3 (w = 0 / dropped) and Net::Vector2 (z = w = 0 / dropped).

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "engine/math_types.h"
#include "serialization/model/vector2.h"
#include "serialization/model/vector3.h"

namespace Net {

// Holds its components directly and owns nothing else, so copies are independent. A
// default-constructed vector is all zeros.
struct Vector4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    // Length threshold used by the instance and by-value Normalize; operator== and the
    // by-reference Normalize have their own limits.
    static constexpr float kEpsilon = 1e-5f;

    // Only declared here, because Vector4 is still an incomplete type inside its own body; the
    // definitions follow the struct.
    static const Vector4 zeroVector;
    static const Vector4 oneVector;
    static const Vector4 positiveInfinityVector;
    static const Vector4 negativeInfinityVector;

    constexpr Vector4() = default;
    constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // The shorter constructors fill the missing components with 0, w included, so a point that
    // needs w = 1 must use the four-argument form.
    constexpr Vector4(float x_, float y_, float z_) : x(x_), y(y_), z(z_), w(0) {}
    constexpr Vector4(float x_, float y_) : x(x_), y(y_), z(0), w(0) {}
    constexpr Vector4(const Vector3& v) : x(v.x), y(v.y), z(v.z), w(0) {}
    // Implicit and lossy: (1, 2, 3, 4) passed through a Vector3 and back becomes (1, 2, 3, 0).
    constexpr operator Vector3() const { return {x, y, z}; }
    constexpr Vector4(const Vector2& v) : x(v.x), y(v.y), z(0), w(0) {}
    constexpr operator Vector2() const { return {x, y}; }
    // Carries all four components, so a round trip through the engine's type loses nothing.
    constexpr Vector4(const Engine::Vector4& v) : x(v.x), y(v.y), z(v.z), w(v.w) {}
    constexpr operator Engine::Vector4() const { return {x, y, z, w}; }

    static Vector4 zero() { return zeroVector; }
    static Vector4 one() { return oneVector; }
    static Vector4 positiveInfinity() { return positiveInfinityVector; }
    static Vector4 negativeInfinity() { return negativeInfinityVector; }

    void Set(float newX, float newY, float newZ, float newW) {
        x = newX;
        y = newY;
        z = newZ;
        w = newW;
    }
    // x, y, z, w for 0 to 3; any other index throws IndexOutOfRangeException("Invalid Vector4 index!").
    float operator[](int32_t index) const;
    // Returns a reference into this vector, so assigning to it changes the component, and it must
    // not outlive the vector.
    float& operator[](int32_t index);

    // Lengths. Length and LengthSquared sum in double precision.
    float magnitude() const;
    // Sums in single precision, so a component beyond roughly 1.8e19 already gives infinity;
    // LengthSquared forms the sum in double. Skipping the square root makes this the cheaper
    // choice for comparing lengths.
    float sqrMagnitude() const { return x * x + y * y + z * z + w * w; }
    float SqrMagnitude() const { return x * x + y * y + z * z + w * w; }
    // The static overload takes the vector as an argument, which lets operator== apply it to a
    // temporary difference.
    static float SqrMagnitude(const Vector4& v) { return v.sqrMagnitude(); }
    static float Magnitude(const Vector4& v) { return v.magnitude(); }
    float Length() const;
    float LengthSquared() const;

    // Products.
    static float Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    static Vector4 Scale(const Vector4& a, const Vector4& b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
    // Changes this vector in place, unlike the static Scale, which returns a new one. Each line
    // reads only its own component of s, so passing the vector itself squares every component.
    void Scale(const Vector4& s) {
        x *= s.x;
        y *= s.y;
        z *= s.z;
        w *= s.w;
    }

    // Named arithmetic, by value and by reference.
    static Vector4 Add(const Vector4& a, const Vector4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
    // The by-value call finishes its temporary before result is assigned, so result may be the
    // same object as a or b. The other by-reference arithmetic forms below work the same way.
    static void Add(const Vector4& a, const Vector4& b, Vector4& result) { result = Add(a, b); }
    static Vector4 Sub(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
    static void Sub(const Vector4& a, const Vector4& b, Vector4& result) { result = Sub(a, b); }
    static Vector4 Multiply(const Vector4& a, const Vector4& b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
    static void Multiply(const Vector4& a, const Vector4& b, Vector4& result) { result = Multiply(a, b); }
    static Vector4 Multiply(const Vector4& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
    static void Multiply(const Vector4& a, float scaleFactor, Vector4& result) { result = Multiply(a, scaleFactor); }
    // Divides without checking for zero: under IEEE arithmetic 1 / 0 gives infinity and 0 / 0
    // not-a-number, with no exception.
    static Vector4 Divide(const Vector4& a, const Vector4& b) { return {a.x / b.x, a.y / b.y, a.z / b.z, a.w / b.w}; }
    static void Divide(const Vector4& a, const Vector4& b, Vector4& result) { result = Divide(a, b); }
    static Vector4 Divide(const Vector4& a, float d) { return {a.x / d, a.y / d, a.z / d, a.w / d}; }
    static void Divide(const Vector4& a, float divider, Vector4& result) { result = Divide(a, divider); }
    static Vector4 Negate(const Vector4& v) { return {-v.x, -v.y, -v.z, -v.w}; }
    static void Negate(const Vector4& v, Vector4& result) { result = Negate(v); }

    // Distance; the by-reference forms sum in double precision.
    static float Distance(const Vector4& a, const Vector4& b);
    static void Distance(const Vector4& a, const Vector4& b, float& result);
    static float DistanceSquared(const Vector4& a, const Vector4& b);
    // Writes result once, after the whole sum is formed, so it may refer to a component of a or b.
    static void DistanceSquared(const Vector4& a, const Vector4& b, float& result);

    // Normalization. The instance and static forms give the zero vector for a length of 1e-5 or less; the
    // by-reference form returns the input unchanged when the squared length (double precision) is below 1e-5.
    void Normalize();
    // Works on a copy and leaves this vector as it was; Normalize() without arguments overwrites
    // it.
    Vector4 normalized() const;
    static Vector4 Normalize(const Vector4& v);
    static void Normalize(const Vector4& v, Vector4& result);

    // Limits.
    static Vector4 Min(const Vector4& a, const Vector4& b);
    static Vector4 Max(const Vector4& a, const Vector4& b);
    // Works per component, so it limits to a box and can change the direction of the vector.
    static Vector4 Clamp(const Vector4& value, const Vector4& min, const Vector4& max);

    // Interpolation. Lerp clamps t to [0, 1]; the by-reference Lerp and Hermite do not clamp.
    static Vector4 Lerp(const Vector4& a, const Vector4& b, float t);
    static Vector4 LerpUnclamped(const Vector4& a, const Vector4& b, float t);
    // Unlike the by-value Lerp, an amount of 1.5 runs past b by half the distance instead of
    // stopping there.
    static void Lerp(const Vector4& a, const Vector4& b, float amount, Vector4& result);
    // Both SmoothStep forms clamp amount, since this one forwards to the by-reference form.
    static Vector4 SmoothStep(const Vector4& a, const Vector4& b, float amount);
    static void SmoothStep(const Vector4& a, const Vector4& b, float amount, Vector4& result);
    static Vector4 Hermite(const Vector4& value1, const Vector4& tangent1, const Vector4& value2,
                           const Vector4& tangent2, float amount);
    static void Hermite(const Vector4& value1, const Vector4& tangent1, const Vector4& value2, const Vector4& tangent2,
                        float amount, Vector4& result);
    // Moves at most maxDistanceDelta along the straight line: from the origin toward (10, 0, 0, 0)
    // with 3 gives (3, 0, 0, 0), and with 12 gives the target.
    static Vector4 MoveTowards(const Vector4& current, const Vector4& target, float maxDistanceDelta);

    // Angle in degrees.
    static float Angle(const Vector4& from, const Vector4& to);

    // Projection onto a normal, without a check: a zero normal gives not-a-number components.
    static Vector4 Project(const Vector4& a, const Vector4& b);

    // Exact per component (not-a-number equals not-a-number, +0 equals -0).
    bool Equals(const Vector4& other) const;
    // Built from the individual components, so two vectors that are merely close, and equal under
    // operator==, can have different hashes. Use Equals, not operator==, for hashed keys.
    int32_t GetHashCode() const;
    // "(x, y, z, w)" with one decimal each; the second form formats each component with format.
    std::string ToString() const;
    // The format applies to each number alone; the brackets and the comma separators stay fixed.
    std::string ToString(std::string_view format) const;

    friend Vector4 operator+(const Vector4& a, const Vector4& b) {
        return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
    }
    friend Vector4 operator-(const Vector4& a, const Vector4& b) {
        return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
    }
    friend Vector4 operator-(const Vector4& a) { return {-a.x, -a.y, -a.z, -a.w}; }
    // Multiplies component by component and yields a vector; use Dot for the scalar product.
    friend Vector4 operator*(const Vector4& a, const Vector4& b) {
        return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w};
    }
    friend Vector4 operator/(const Vector4& a, const Vector4& b) {
        return {a.x / b.x, a.y / b.y, a.z / b.z, a.w / b.w};
    }
    friend Vector4 operator*(const Vector4& a, float d) { return {a.x * d, a.y * d, a.z * d, a.w * d}; }
    friend Vector4 operator*(float d, const Vector4& a) { return {a.x * d, a.y * d, a.z * d, a.w * d}; }
    friend Vector4 operator/(const Vector4& a, float d) { return {a.x / d, a.y / d, a.z / d, a.w / d}; }
    // Divides the scalar by each component: 12 / (1, 2, 3, 4) gives (12, 6, 4, 3). A zero
    // component is not checked.
    friend Vector4 operator/(float d, const Vector4& a) { return {d / a.x, d / a.y, d / a.z, d / a.w}; }
    // Equal when the squared distance is below 1e-10.
    friend bool operator==(const Vector4& a, const Vector4& b) { return SqrMagnitude(a - b) < 1e-10f; }

    // With the engine's vector: component-wise, the result of the left operand's type; equal below 1e-10.
    friend Vector4 operator+(const Vector4& a, const Engine::Vector4& b) { return a + Vector4(b); }
    // The explicit conversion selects the operator for two Vector4 operands; a bare a - b would
    // match this very overload and call itself without end.
    friend Vector4 operator-(const Vector4& a, const Engine::Vector4& b) { return a - Vector4(b); }
    friend Vector4 operator*(const Vector4& a, const Engine::Vector4& b) { return a * Vector4(b); }
    friend Vector4 operator/(const Vector4& a, const Engine::Vector4& b) { return a / Vector4(b); }
    // The sum is computed as a Net::Vector4 and turned into the engine's type by the implicit
    // conversion on return.
    friend Engine::Vector4 operator+(const Engine::Vector4& a, const Vector4& b) { return Vector4(a) + b; }
    friend Engine::Vector4 operator-(const Engine::Vector4& a, const Vector4& b) { return Vector4(a) - b; }
    friend Engine::Vector4 operator*(const Engine::Vector4& a, const Vector4& b) { return Vector4(a) * b; }
    friend Engine::Vector4 operator/(const Engine::Vector4& a, const Vector4& b) { return Vector4(a) / b; }
    // Uses the same tolerance as two Net vectors: a difference of 1e-6 in one component squares to
    // 1e-12 and counts as equal, while 1e-4 squares to 1e-8 and does not.
    friend bool operator==(const Vector4& a, const Engine::Vector4& b) { return a == Vector4(b); }
    // Delegating keeps both operand orders in agreement. A not-a-number component makes the
    // comparison false, as does the same infinity on both sides, since infinity minus infinity is
    // not-a-number.
    friend bool operator==(const Engine::Vector4& a, const Vector4& b) { return Vector4(a) == b; }
};

// Being inline, these definitions can sit in a header included by many sources and still name one
// object. The constexpr constructor with constant arguments initializes them before any dynamic
// initialization runs, so other static objects can use them.
inline const Vector4 Vector4::zeroVector{0, 0, 0, 0};
inline const Vector4 Vector4::oneVector{1, 1, 1, 1};
inline const Vector4 Vector4::positiveInfinityVector{
    std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
// Every component is negative infinity, which makes it a natural starting value when collecting a
// maximum; the positive one suits a minimum.
inline const Vector4 Vector4::negativeInfinityVector{
    -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};

}  // namespace Net
