#pragma once
// Truncating quantisers in single precision: to quantise v with num is (float)(int32)(v * num) / num, the
// conversion saturating where the product leaves the 32-bit range. FPTranslate and FPRotate, which move
// transforms, belong with the engine's scene objects.

#include "engine/math_types.h"

class FPExtend {
public:
    static float ToFloat(float value, float num = 1000);
    static Engine::Vector3 ToVector3(const Engine::Vector3& value, float num = 1000);
    // Each component truncated toward zero (saturating).
    static Engine::Vector3Int ToVector3Int(const Engine::Vector3& value);
};
