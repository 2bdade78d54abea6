#include "runtime/extensions/fp_extend.h"

#include <cmath>
#include <cstdint>

namespace {

int32_t Truncate(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

float FPExtend::ToFloat(float value, float num) {
    const float scaled = value * num;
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
