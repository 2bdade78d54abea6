#pragma once
// Truncating quantisers in single precision: to quantise v with num is (float)(int32)(v * num) / num, the
// conversion saturating where the product leaves the 32-bit range.

#include "engine/math_types.h"
#include "engine/transform.h"

class FPExtend {
public:
    static float ToFloat(float value, float num = 1000);
    static Engine::Vector3 ToVector3(const Engine::Vector3& value, float num = 1000);
    // Each component truncated toward zero (saturating).
    static Engine::Vector3Int ToVector3Int(const Engine::Vector3& value);

    // Turns the local direction into a world direction (rotation only), adds each component quantised with num to
    // the world position, then quantises each component of the new position with num.
    static void FPTranslate(Engine::Transform& transform, const Engine::Vector3& dir, float num = 100);
    static void FPTranslate(Engine::Transform& transform, float x, float y, float z, float num = 100);
    // Rotates by the Euler angles (degrees) about the transform's own axes, then quantises each of the four
    // components of the resulting world rotation with num and sets it back, not normalised.
    static void FPRotate(Engine::Transform& transform, float x, float y, float z, float num = 100);
};
