/*
 * Scales one vector by another axis by axis: (1, 2, 3) with (4, 5, 6) gives (4, 10, 18).
 */
#pragma once

#include "engine/math_types.h"

class OtherExtend {
public:
    // The component-wise product.
    static Engine::Vector3 Multiply(const Engine::Vector3& self, const Engine::Vector3& value) {
        return Engine::Vector3(self.x * value.x, self.y * value.y, self.z * value.z);
    }
};
