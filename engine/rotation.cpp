/*
 * Builds, combines and applies quaternion rotations, with degrees at the interface and radians
 * inside. Euler and AngleAxis form unit quaternions from half angles, Multiply chains them, Apply
 * turns a vector, and ToEuler undoes Euler's y * x * z order. No state is kept; Inverse, Normalize
 * and AngleAxis test for zero length before dividing.
 */
#include "engine/rotation.h"

#include <algorithm>
#include <cmath>

namespace Engine {
namespace {

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;
constexpr float kRadToDeg = 180.0f / 3.14159265358979323846f;

float Wrap360(float degrees) {
    float r = std::fmod(degrees, 360.0f);
    if (r < 0) r += 360.0f;
    // A tiny negative remainder plus 360 can round to exactly 360, which becomes 0 here; -90 has
    // already become 270.
    if (r >= 360.0f) r -= 360.0f;
    return r;
}

}  // namespace

Quaternion Rotation::Multiply(Quaternion a, Quaternion b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// For q = (0, 0, 0.7071, 0.7071), a quarter turn about z, (1, 0, 0) gives ty = 1.4142 and comes
// out as (0, 1, 0).
Vector3 Rotation::Apply(Quaternion q, Vector3 v) {
    // v + 2w (u x v) + 2 u x (u x v), u the vector part.
    const float tx = 2 * (q.y * v.z - q.z * v.y);
    const float ty = 2 * (q.z * v.x - q.x * v.z);
    const float tz = 2 * (q.x * v.y - q.y * v.x);
    return {v.x + q.w * tx + (q.y * tz - q.z * ty), v.y + q.w * ty + (q.z * tx - q.x * tz),
            v.z + q.w * tz + (q.x * ty - q.y * tx)};
}

Quaternion Rotation::Inverse(Quaternion q) {
    const float n = Dot(q, q);
    if (n == 0) return q;
    // Dividing by the squared length makes this hold for a q that is not of unit length too.
    return {-q.x / n, -q.y / n, -q.z / n, q.w / n};
}

Quaternion Rotation::Normalize(Quaternion q) {
    const float n = std::sqrt(Dot(q, q));
    // The negated test also catches NaN, which n <= 0 would let through.
    if (!(n > 0)) return Quaternion::identity();
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

Quaternion Rotation::Euler(Vector3 degrees) {
    const float hx = degrees.x * kDegToRad * 0.5f;
    const float hy = degrees.y * kDegToRad * 0.5f;
    const float hz = degrees.z * kDegToRad * 0.5f;
    const Quaternion qx(std::sin(hx), 0, 0, std::cos(hx));
    const Quaternion qy(0, std::sin(hy), 0, std::cos(hy));
    const Quaternion qz(0, 0, std::sin(hz), std::cos(hz));
    return Multiply(Multiply(qy, qx), qz);
}

Vector3 Rotation::ToEuler(Quaternion q) {
    q = Normalize(q);
    // Rows of the rotation matrix that the y-x-z decomposition reads.
    const float sinX = 2 * (q.w * q.x - q.y * q.z);
    float x, y, z;
    // Within about 0.26 degrees of the pole the general atan2 arguments tend to 0, and rounding
    // could push sinX past 1, where asin gives NaN.
    if (std::fabs(sinX) >= 0.99999f) {
        // Looking straight up or down: y and z turn about the same axis; all of it goes to y.
        x = std::copysign(90.0f, sinX);
        // At x = 90 only the difference y - z can be recovered: Euler(90, 50, 20) comes back as
        // (90, 30, 0).
        y = std::atan2(2 * (q.w * q.y - q.x * q.z), 1 - 2 * (q.y * q.y + q.z * q.z)) * kRadToDeg;
        z = 0;
    } else {
        x = std::asin(sinX) * kRadToDeg;
        y = std::atan2(2 * (q.x * q.z + q.w * q.y), 1 - 2 * (q.x * q.x + q.y * q.y)) * kRadToDeg;
        z = std::atan2(2 * (q.x * q.y + q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z)) * kRadToDeg;
    }
    return {Wrap360(x), Wrap360(y), Wrap360(z)};
}

Quaternion Rotation::AngleAxis(float degrees, Vector3 axis) {
    const float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    if (!(len > 0)) return Quaternion::identity();
    const float h = degrees * kDegToRad * 0.5f;
    const float s = std::sin(h) / len;
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(h)};
}

Quaternion Rotation::Slerp(Quaternion a, Quaternion b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    float cosTheta = Dot(a, b);
    if (cosTheta < 0) {
        // q and -q are the same rotation, so flipping b picks the shorter arc.
        b = {-b.x, -b.y, -b.z, -b.w};
        cosTheta = -cosTheta;
    }
    float wa, wb;
    // Nearly equal inputs would divide by a sine close to 0, so they are mixed linearly and
    // Normalize restores the length.
    if (cosTheta > 0.9995f) {
        wa = 1 - t;
        wb = t;
    } else {
        const float theta = std::acos(cosTheta);
        const float s = std::sin(theta);
        wa = std::sin((1 - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    return Normalize({a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb});
}

}  // namespace Engine
