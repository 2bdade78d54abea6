#pragma once

#include "engine/math_types.h"

class RectExt {
public:
    // For each axis the point's position in the rectangle, (coordinate - minimum) / size clamped to [0, 1] (0 on
    // an axis of size 0), mapped to [-1, 1]: the centre is (0, 0), the minimum corner (-1, -1), and a point outside
    // gives the nearest edge.
    static Engine::Vector2 PointToAxis(const Engine::Rect& rectangle, const Engine::Vector2& point);
};
