#pragma once
// Rotation arithmetic on the engine's quaternions, as named functions: the framework's math types convert to and
// from the engine's implicitly, so operators here would change which operator their expressions pick.
//
// Euler angles are in degrees and apply as z first, then x, then y (q = y * x * z), each about the fixed axes:
// the same as rotating about the object's own y, then x, then z axes.

#include "engine/math_types.h"

namespace Engine {

struct Rotation {
    // a then b in local terms: the rotation b applied inside a's frame.
    static Quaternion Multiply(Quaternion a, Quaternion b);
    // v rotated by q (q is taken as unit length).
    static Vector3 Apply(Quaternion q, Vector3 v);
    static Quaternion Inverse(Quaternion q);
    static Quaternion Normalize(Quaternion q);
    static Quaternion Euler(Vector3 degrees);
    static Quaternion Euler(float x, float y, float z) { return Euler(Vector3(x, y, z)); }
    // Angles in [0, 360) that Euler turns back into the same rotation.
    static Vector3 ToEuler(Quaternion q);
    static Quaternion AngleAxis(float degrees, Vector3 axis);
    // Spherical interpolation along the shorter arc, t clamped to [0, 1].
    static Quaternion Slerp(Quaternion a, Quaternion b, float t);
    static float Dot(Quaternion a, Quaternion b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
};

// Component-wise vector helpers that the transforms use.
struct Vectors {
    static Vector3 Scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    // a / b per component; a component of b that is 0 gives 0.
    static Vector3 InverseScale(Vector3 a, Vector3 b) {
        return {b.x == 0 ? 0 : a.x / b.x, b.y == 0 ? 0 : a.y / b.y, b.z == 0 ? 0 : a.z / b.z};
    }
};

}  // namespace Engine
