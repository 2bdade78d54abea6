#pragma once
// Net::Rect, the framework's own rectangle: origin corner (x, y) and size (width, height), single precision.
// Converts implicitly to and from Engine::Rect. The four stored values are reached through x(), y(), width() and
// height() and their setters; the derived edges and corners follow from them.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/math_types.h"
#include "serialization/model/vector2.h"
#include "serialization/model/vector3.h"

namespace Net {

class Rect {
public:
    constexpr Rect() = default;
    constexpr Rect(float x, float y, float width, float height)
        : m_XMin(x), m_YMin(y), m_Width(width), m_Height(height) {}
    constexpr Rect(const Vector2& position, const Vector2& size)
        : m_XMin(position.x), m_YMin(position.y), m_Width(size.x), m_Height(size.y) {}
    constexpr Rect(const Engine::Rect& r) : m_XMin(r.x), m_YMin(r.y), m_Width(r.width), m_Height(r.height) {}
    constexpr operator Engine::Rect() const { return {m_XMin, m_YMin, m_Width, m_Height}; }

    static Rect zero() { return {}; }
    // (xmin, ymin, xmax - xmin, ymax - ymin).
    static Rect MinMaxRect(float xmin, float ymin, float xmax, float ymax) {
        return {xmin, ymin, xmax - xmin, ymax - ymin};
    }
    void Set(float x, float y, float width, float height) {
        m_XMin = x;
        m_YMin = y;
        m_Width = width;
        m_Height = height;
    }

    float x() const { return m_XMin; }
    void SetX(float value) { m_XMin = value; }
    float y() const { return m_YMin; }
    void SetY(float value) { m_YMin = value; }
    float width() const { return m_Width; }
    void SetWidth(float value) { m_Width = value; }
    float height() const { return m_Height; }
    void SetHeight(float value) { m_Height = value; }

    Vector2 position() const { return {m_XMin, m_YMin}; }
    void SetPosition(const Vector2& value) {
        m_XMin = value.x;
        m_YMin = value.y;
    }
    Vector2 size() const { return {m_Width, m_Height}; }
    void SetSize(const Vector2& value) {
        m_Width = value.x;
        m_Height = value.y;
    }
    // (x + width / 2, y + height / 2); setting it moves the rectangle.
    Vector2 center() const { return {m_XMin + m_Width / 2.0f, m_YMin + m_Height / 2.0f}; }
    void SetCenter(const Vector2& value) {
        m_XMin = value.x - m_Width / 2.0f;
        m_YMin = value.y - m_Height / 2.0f;
    }

    // Setting xMin (yMin) keeps xMax (yMax); setting xMax (yMax) changes only the width (height).
    float xMin() const { return m_XMin; }
    void SetXMin(float value) {
        const float oldXMax = xMax();
        m_XMin = value;
        m_Width = oldXMax - m_XMin;
    }
    float yMin() const { return m_YMin; }
    void SetYMin(float value) {
        const float oldYMax = yMax();
        m_YMin = value;
        m_Height = oldYMax - m_YMin;
    }
    float xMax() const { return m_Width + m_XMin; }
    void SetXMax(float value) { m_Width = value - m_XMin; }
    float yMax() const { return m_Height + m_YMin; }
    void SetYMax(float value) { m_Height = value - m_YMin; }
    Vector2 min() const { return {xMin(), yMin()}; }
    void SetMin(const Vector2& value) {
        SetXMin(value.x);
        SetYMin(value.y);
    }
    Vector2 max() const { return {xMax(), yMax()}; }
    void SetMax(const Vector2& value) {
        SetXMax(value.x);
        SetYMax(value.y);
    }

    float left() const { return m_XMin; }
    float right() const { return m_XMin + m_Width; }
    float top() const { return m_YMin; }
    float bottom() const { return m_YMin + m_Height; }

    // xMin <= p.x < xMax and yMin <= p.y < yMax.
    bool Contains(const Vector2& point) const;
    bool Contains(const Vector3& point) const;
    // The same test on (p.x, p.z).
    bool ContainsXZ(const Vector3& point) const;
    // With allowInverse, a negative width or height extends to the left or upward from the origin corner.
    bool Contains(const Vector3& point, bool allowInverse) const;
    // The same rectangle with non-negative width and height.
    static Rect OrderMinMax(Rect rect);
    bool Overlaps(const Rect& other) const;
    bool Overlaps(const Rect& other, bool allowInverse) const;
    static Vector2 NormalizedToPoint(const Rect& rectangle, const Vector2& normalizedRectCoordinates);
    static Vector2 PointToNormalized(const Rect& rectangle, const Vector2& point);

    // Exact per value (not-a-number equals not-a-number, +0 equals -0); == is plain float equality.
    bool Equals(const Rect& other) const;
    int32_t GetHashCode() const;
    // "(x:{0}, y:{1}, width:{2}, height:{3})" with two decimals each, or each value formatted with format.
    std::string ToString() const;
    std::string ToString(std::string_view format) const;

    friend bool operator==(const Rect& a, const Rect& b) {
        return a.m_XMin == b.m_XMin && a.m_YMin == b.m_YMin && a.m_Width == b.m_Width && a.m_Height == b.m_Height;
    }

    // With the engine's rectangle: value by value, the result of the left operand's type; equality is exact.
    friend Rect operator+(const Rect& a, const Engine::Rect& b) {
        return {a.m_XMin + b.x, a.m_YMin + b.y, a.m_Width + b.width, a.m_Height + b.height};
    }
    friend Rect operator-(const Rect& a, const Engine::Rect& b) {
        return {a.m_XMin - b.x, a.m_YMin - b.y, a.m_Width - b.width, a.m_Height - b.height};
    }
    friend Rect operator*(const Rect& a, const Engine::Rect& b) {
        return {a.m_XMin * b.x, a.m_YMin * b.y, a.m_Width * b.width, a.m_Height * b.height};
    }
    friend Rect operator/(const Rect& a, const Engine::Rect& b) {
        return {a.m_XMin / b.x, a.m_YMin / b.y, a.m_Width / b.width, a.m_Height / b.height};
    }
    friend Engine::Rect operator+(const Engine::Rect& a, const Rect& b) {
        return {a.x + b.m_XMin, a.y + b.m_YMin, a.width + b.m_Width, a.height + b.m_Height};
    }
    friend Engine::Rect operator-(const Engine::Rect& a, const Rect& b) {
        return {a.x - b.m_XMin, a.y - b.m_YMin, a.width - b.m_Width, a.height - b.m_Height};
    }
    friend Engine::Rect operator*(const Engine::Rect& a, const Rect& b) {
        return {a.x * b.m_XMin, a.y * b.m_YMin, a.width * b.m_Width, a.height * b.m_Height};
    }
    friend Engine::Rect operator/(const Engine::Rect& a, const Rect& b) {
        return {a.x / b.m_XMin, a.y / b.m_YMin, a.width / b.m_Width, a.height / b.m_Height};
    }
    friend bool operator==(const Rect& a, const Engine::Rect& b) { return a == Rect(b); }
    friend bool operator==(const Engine::Rect& a, const Rect& b) { return Rect(a) == b; }

    // Lists the members for the reflection layer, the non-public fields first (defined with the registration of
    // the model's types).
    template <class Builder>
    static void Reflect(Builder& t);

private:
    float m_XMin = 0;
    float m_YMin = 0;
    float m_Width = 0;
    float m_Height = 0;
};

}  // namespace Net
