/*
 * Snaps floats to multiples of 1/num by scaling, cutting toward zero and dividing back, then uses
 * that to move and turn transforms in such steps.
 */
#include "runtime/extensions/fp_extend.h"

#include <cmath>
#include <cstdint>

#include "engine/rotation.h"

namespace {

int32_t Truncate(float v) {
    // Casting NaN or an out-of-range float to int32_t is undefined, so NaN becomes 0 and the rest
    // clamp.
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

float FPExtend::ToFloat(float value, float num) {
    const float scaled = value * num;
    // With num 100, 1.239 scales to about 123.9, is cut to 123 and returns 1.23; -1.239 gives
    // -1.23.
    return static_cast<float>(Truncate(scaled)) / num;
}

Engine::Vector3 FPExtend::ToVector3(const Engine::Vector3& value, float num) {
    return Engine::Vector3(ToFloat(value.x, num), ToFloat(value.y, num), ToFloat(value.z, num));
}

Engine::Vector3Int FPExtend::ToVector3Int(const Engine::Vector3& value) {
    Engine::Vector3Int out;
    out.x = Truncate(value.x);
    out.y = Truncate(value.y);
    out.z = Truncate(value.z);
    return out;
}

void FPExtend::FPTranslate(Engine::Transform& transform, const Engine::Vector3& dir, float num) {
    FPTranslate(transform, dir.x, dir.y, dir.z, num);
}

void FPExtend::FPTranslate(Engine::Transform& transform, float x, float y, float z, float num) {
    const Engine::Vector3 world = transform.TransformDirection(Engine::Vector3(x, y, z));
    Engine::Vector3 position = transform.position();
    // The offset is cut before it is added, so with num 100 a world step of 0.009 moves nothing.
    position.x += ToFloat(world.x, num);
    position.y += ToFloat(world.y, num);
    position.z += ToFloat(world.z, num);
    // The sum is snapped again because the starting position may lie off the grid.
    transform.SetPosition(ToVector3(position, num));
}

void FPExtend::FPRotate(Engine::Transform& transform, float x, float y, float z, float num) {
    const Engine::Quaternion q =
        Engine::Rotation::Multiply(transform.rotation(), Engine::Rotation::Euler(Engine::Vector3(x, y, z)));
    transform.SetRotation(
        Engine::Quaternion(ToFloat(q.x, num), ToFloat(q.y, num), ToFloat(q.z, num), ToFloat(q.w, num)));
}
