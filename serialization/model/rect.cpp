/*
 * Tests points and overlaps, reorders edges, maps points to and from rectangle-relative
 * coordinates, and compares, hashes and prints rectangles. The tests read edges derived from the
 * stored origin and signed size, so a negative width puts xMax below xMin. Plain tests take the
 * edges as they are; the allowInverse forms handle swapped edges, Contains by a second comparison
 * and Overlaps by ordering copies first.
 */
#include "serialization/model/rect.h"

#include "serialization/model/float_bits.h"
#include "serialization/model/mathf.h"
#include "serialization/model/number_format.h"

namespace Net {

bool Rect::Contains(const Vector2& point) const {
    return point.x >= xMin() && point.x < xMax() && point.y >= yMin() && point.y < yMax();
}

bool Rect::Contains(const Vector3& point) const {
    return point.x >= xMin() && point.x < xMax() && point.y >= yMin() && point.y < yMax();
}

bool Rect::ContainsXZ(const Vector3& point) const {
    return point.x >= xMin() && point.x < xMax() && point.z >= yMin() && point.z < yMax();
}

bool Rect::Contains(const Vector3& point, bool allowInverse) const {
    if (!allowInverse) return Contains(point);
    // With x 10 and width -4, xMin is 10 and xMax is 6, so 6 < x <= 10 passes: the origin edge
    // stays inclusive whichever way the size points. A zero size matches nothing.
    const bool xAxis = (m_Width < 0 && point.x <= xMin() && point.x > xMax()) ||
                       (m_Width >= 0 && point.x >= xMin() && point.x < xMax());
    const bool yAxis = (m_Height < 0 && point.y <= yMin() && point.y > yMax()) ||
                       (m_Height >= 0 && point.y >= yMin() && point.y < yMax());
    return xAxis && yAxis;
}

Rect Rect::OrderMinMax(Rect rect) {
    if (rect.xMin() > rect.xMax()) {
        // SetXMin overwrites the origin, so its old value is saved first. From x 10 and width -4,
        // SetXMin(6) leaves width 0 and SetXMax(10) then gives width 4.
        const float temp = rect.xMin();
        rect.SetXMin(rect.xMax());
        rect.SetXMax(temp);
    }
    if (rect.yMin() > rect.yMax()) {
        const float temp = rect.yMin();
        rect.SetYMin(rect.yMax());
        rect.SetYMax(temp);
    }
    return rect;
}

bool Rect::Overlaps(const Rect& other) const {
    // Strict comparisons: x ranges 0 to 4 and 4 to 8 only touch, so they do not overlap.
    return other.xMax() > xMin() && other.xMin() < xMax() && other.yMax() > yMin() && other.yMin() < yMax();
}

bool Rect::Overlaps(const Rect& other, bool allowInverse) const {
    if (!allowInverse) return Overlaps(other);
    return OrderMinMax(*this).Overlaps(OrderMinMax(other));
}

Vector2 Rect::NormalizedToPoint(const Rect& rectangle, const Vector2& normalizedRectCoordinates) {
    return {Mathf::Lerp(rectangle.xMin(), rectangle.xMax(), normalizedRectCoordinates.x),
            Mathf::Lerp(rectangle.yMin(), rectangle.yMax(), normalizedRectCoordinates.y)};
}

Vector2 Rect::PointToNormalized(const Rect& rectangle, const Vector2& point) {
    return {Mathf::InverseLerp(rectangle.xMin(), rectangle.xMax(), point.x),
            Mathf::InverseLerp(rectangle.yMin(), rectangle.yMax(), point.y)};
}

bool Rect::Equals(const Rect& other) const {
    return FloatEquals(m_XMin, other.m_XMin) && FloatEquals(m_YMin, other.m_YMin) &&
           FloatEquals(m_Width, other.m_Width) && FloatEquals(m_Height, other.m_Height);
}

int32_t Rect::GetHashCode() const {
    // Without the shifts equal values would cancel: an x and a width of 5 would XOR to 0.
    return FloatHash(m_XMin) ^ (FloatHash(m_Width) << 2) ^ (FloatHash(m_YMin) >> 2) ^ (FloatHash(m_Height) >> 1);
}

std::string Rect::ToString() const {
    return "(x:" + NumberFormat::Fixed(m_XMin, 2) + ", y:" + NumberFormat::Fixed(m_YMin, 2) +
           ", width:" + NumberFormat::Fixed(m_Width, 2) + ", height:" + NumberFormat::Fixed(m_Height, 2) + ")";
}

std::string Rect::ToString(std::string_view format) const {
    return "(x:" + NumberFormat::Format(m_XMin, format) + ", y:" + NumberFormat::Format(m_YMin, format) +
           ", width:" + NumberFormat::Format(m_Width, format) + ", height:" + NumberFormat::Format(m_Height, format) +
           ")";
}

}  // namespace Net
