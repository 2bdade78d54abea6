/*
 * Normalises each axis separately, then stretches it: x 30 in a rectangle starting at 10 with
 * width 40 gives 0.5, then 0.
 */
#include "runtime/extensions/rect_ext.h"

#include <algorithm>

namespace {

float Normalized(float minimum, float size, float v) {
    // Avoids a division by zero; the caller maps this 0 to -1.
    if (size == 0) return 0;
    return std::clamp((v - minimum) / size, 0.0f, 1.0f);
}

}  // namespace

Engine::Vector2 RectExt::PointToAxis(const Engine::Rect& rectangle, const Engine::Vector2& point) {
    const float x = Normalized(rectangle.x, rectangle.width, point.x);
    const float y = Normalized(rectangle.y, rectangle.height, point.y);
    return Engine::Vector2(x * 2.0f - 1.0f, y * 2.0f - 1.0f);
}
