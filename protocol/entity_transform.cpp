/*
 * Moves, turns and scales an entity by updating its three public fields directly. The float
 * overloads and the one-argument LookAt only supply defaults or build vectors. Translate in Self
 * space depends on the current rotation, so swapping it with a Rotate or LookAt changes where the
 * entity ends up.
 */
#include "protocol/entity_transform.h"

namespace Net::Common {

EntityTransform::EntityTransform() : position(0, 0, 0), rotation(Net::Quaternion::identity()), scale(1, 1, 1) {}

EntityTransform::EntityTransform(const Net::Vector3& position, const Net::Quaternion& rotation)
    : position(position), rotation(rotation), scale(1, 1, 1) {}

void EntityTransform::Translate(float x, float y, float z, Space relativeTo) {
    Translate(Net::Vector3(x, y, z), relativeTo);
}

void EntityTransform::Translate(const Net::Vector3& translation, Space relativeTo) {
    // For an entity whose forward is the x axis, (0, 0, 1) moves it along x in Self but along z in
    // World.
    if (relativeTo == Space::Self)
        position = position + rotation * translation;
    else
        position = position + translation;
}

void EntityTransform::Rotate(float x, float y, float z) {
    rotation = rotation * Net::Quaternion::Euler(x, y, z);
}

void EntityTransform::Rotate(const Net::Vector3& eulerRotation) {
    rotation = rotation * Net::Quaternion::Euler(eulerRotation);
}

void EntityTransform::ScaleBy(const Net::Vector3& scaleFactor) {
    scale = Net::Vector3::Scale(scale, scaleFactor);
}

void EntityTransform::LookAt(const Net::Vector3& targetPosition) {
    LookAt(targetPosition, Net::Vector3(0, 1, 0));
}

void EntityTransform::LookAt(const Net::Vector3& targetPosition, const Net::Vector3& worldUp) {
    const Net::Vector3 d = targetPosition - position;
    // The limit is on the squared length, about 0.032 units: a target 0.03 away is ignored, one
    // 0.04 away is faced. A zero offset has no direction to look along.
    if (Net::Vector3::SqrMagnitude(d) <= 0.001f) return;
    rotation = Net::Quaternion::LookRotation(d, worldUp);
}

}  // namespace Net::Common
