/*
 * Builds and reads transform matrices element by element, without keeping state. SetPosition and
 * Rotate write separate elements, so either can be applied first to the same matrix.
 */
#include "protocol/matrix4_utils.h"

#include <cmath>

namespace Net::Component {

Net::Matrix4x4 Matrix4Utils::GetPosition(const Net::Vector3& position) {
    Net::Matrix4x4 m = Net::Matrix4x4::identity();
    SetPosition(m, position);
    return m;
}

Net::Matrix4x4 Matrix4Utils::GetPosition(const Net::Matrix4x4& /*self*/, const Net::Vector3& position) {
    return GetPosition(position);
}

void Matrix4Utils::SetPosition(Net::Matrix4x4& matrix, const Net::Vector3& position) {
    matrix.m03 = position.x;
    matrix.m13 = position.y;
    matrix.m23 = position.z;
}

Net::Vector3 Matrix4Utils::GetPosition(const Net::Matrix4x4& matrix4X4) {
    // Only NaN is replaced; an infinite component passes through unchanged.
    auto finite = [](float v) { return std::isnan(v) ? 0.0f : v; };
    return {finite(matrix4X4.m03), finite(matrix4X4.m13), finite(matrix4X4.m23)};
}

Net::Quaternion Matrix4Utils::GetRotation(const Net::Matrix4x4& m) {
    // For a unit quaternion the trace is 4w² - 1, so s is 2|w| and k is 1 / (4|w|). A quarter turn
    // about z has trace 1, which gives s = 1.414 and z = w = 0.707.
    const float t = m.m00 + m.m11 + m.m22;
    if (t > 0) {
        const float s = std::sqrt(t + 1);
        const float k = 0.5f / s;
        return {(m.m21 - m.m12) * k, (m.m02 - m.m20) * k, (m.m10 - m.m01) * k, 0.5f * s};
    }
    // With w near zero the largest diagonal element picks the component to solve for, which keeps
    // the divisor s away from zero. A half turn about x has the diagonal (1, -1, -1), so s = 2 and
    // x = 1.
    if (m.m00 >= m.m11 && m.m00 >= m.m22) {
        const float s = std::sqrt(m.m00 + 1 - m.m11 - m.m22);
        const float k = 0.5f / s;
        return {0.5f * s, (m.m01 + m.m10) * k, (m.m02 + m.m20) * k, (m.m21 - m.m12) * k};
    }
    if (m.m11 > m.m22) {
        const float s = std::sqrt(m.m11 + 1 - m.m00 - m.m22);
        const float k = 0.5f / s;
        return {(m.m01 + m.m10) * k, 0.5f * s, (m.m12 + m.m21) * k, (m.m02 - m.m20) * k};
    }
    const float s = std::sqrt(m.m22 + 1 - m.m00 - m.m11);
    const float k = 0.5f / s;
    return {(m.m02 + m.m20) * k, (m.m12 + m.m21) * k, 0.5f * s, (m.m10 - m.m01) * k};
}

Net::Vector3 Matrix4Utils::GetScale(const Net::Matrix4x4& m) {
    // Lengths are never negative, so the sign of a mirrored axis is lost.
    return {Net::Vector3(m.m00, m.m10, m.m20).magnitude(), Net::Vector3(m.m01, m.m11, m.m21).magnitude(),
            Net::Vector3(m.m02, m.m12, m.m22).magnitude()};
}

void Matrix4Utils::Rotate(Net::Matrix4x4& self, const Net::Quaternion& q) {
    // The formulas hold for a unit quaternion; q is not normalized here. Any scale held in the 3 x
    // 3 part is overwritten. For z = w = 0.707, m00 becomes 0 and m10 becomes 1, which turns the x
    // axis onto y.
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    self.m00 = 1 - 2 * (y * y + z * z);
    self.m01 = 2 * (x * y - w * z);
    self.m02 = 2 * (x * z + w * y);
    self.m10 = 2 * (x * y + w * z);
    self.m11 = 1 - 2 * (x * x + z * z);
    self.m12 = 2 * (y * z - w * x);
    self.m20 = 2 * (x * z - w * y);
    self.m21 = 2 * (y * z + w * x);
    self.m22 = 1 - 2 * (x * x + y * y);
    self.m33 = 1;
}

}  // namespace Net::Component
