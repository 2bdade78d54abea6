#pragma once
// Conversions between Net::Matrix4x4 and position, rotation and scale. Matrices act on column vectors; mRC is the
// element of row R and column C, so the translation is (m03, m13, m23) and the upper 3 x 3 part is rotation times
// scale, one column per axis.

#include "serialization/model/matrix4x4.h"
#include "serialization/model/quaternion.h"
#include "serialization/model/vector3.h"

namespace Net::Component {

class Matrix4Utils {
public:
    // The translation matrix of position: the identity with m03, m13, m23 = position.
    static Net::Matrix4x4 GetPosition(const Net::Vector3& position);
    // The same translation matrix; self is not used.
    static Net::Matrix4x4 GetPosition(const Net::Matrix4x4& self, const Net::Vector3& position);
    // m03, m13, m23 = position; nothing else changes.
    static void SetPosition(Net::Matrix4x4& matrix, const Net::Vector3& position);
    // (m03, m13, m23), each not-a-number component read as 0.
    static Net::Vector3 GetPosition(const Net::Matrix4x4& matrix4X4);
    // The rotation of the upper 3 x 3 part, which must be a pure rotation (no scale).
    static Net::Quaternion GetRotation(const Net::Matrix4x4& matrix4X4);
    // The scale: the lengths of the first three columns (the transformed unit axes).
    static Net::Vector3 GetScale(const Net::Matrix4x4& m);
    // Writes the rotation matrix of q into the upper 3 x 3 part and m33 = 1; the other elements stay.
    static void Rotate(Net::Matrix4x4& self, const Net::Quaternion& q);
};

}  // namespace Net::Component
