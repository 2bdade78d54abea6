#pragma once
// Position, rotation and scale of an entity in the framework's own math types, for server-side and other
// engine-independent code. Directions are the rotation applied to the unit axes; Rotate turns the entity in its own
// frame; angles are degrees.

#include "engine/math_types.h"
#include "serialization/model/quaternion.h"
#include "serialization/model/vector3.h"

namespace Net::Common {

enum class Space : int32_t { World = 0, Self = 1 };

class EntityTransform {
public:
    Net::Vector3 position;
    Net::Quaternion rotation;
    Net::Vector3 scale;

    // Position zero, identity rotation, scale one.
    EntityTransform();
    // The given position and rotation, scale one.
    EntityTransform(const Net::Vector3& position, const Net::Quaternion& rotation);
    virtual ~EntityTransform() = default;

    Net::Vector3 Position() const { return position; }
    void SetPosition(const Net::Vector3& value) { position = value; }
    Net::Quaternion Rotation() const { return rotation; }
    void SetRotation(const Net::Quaternion& value) { rotation = value; }
    Net::Vector3 Scale() const { return scale; }
    void SetScale(const Net::Vector3& value) { scale = value; }
    // The same storage as Scale and Rotation.
    Net::Vector3 LocalScale() const { return scale; }
    void SetLocalScale(const Net::Vector3& value) { scale = value; }
    Net::Quaternion LocalRotation() const { return rotation; }
    void SetLocalRotation(const Net::Quaternion& value) { rotation = value; }
    // The rotation's Euler angles in degrees; setting makes rotation = Quaternion::Euler(value).
    Net::Vector3 EulerAngles() const { return rotation.eulerAngles(); }
    void SetEulerAngles(const Net::Vector3& value) { rotation = Net::Quaternion::Euler(value); }

    Net::Vector3 Right() const { return rotation * Net::Vector3(1, 0, 0); }
    Net::Vector3 Up() const { return rotation * Net::Vector3(0, 1, 0); }
    Net::Vector3 Forward() const { return rotation * Net::Vector3(0, 0, 1); }
    Net::Vector3 Left() const { return -Right(); }
    Net::Vector3 Down() const { return -Up(); }
    Net::Vector3 Back() const { return -Forward(); }

    // Self: moves by the translation turned by rotation; World: moves by the translation as given.
    void Translate(float x, float y, float z, Space relativeTo = Space::Self);
    void Translate(const Net::Vector3& translation, Space relativeTo = Space::Self);
    // rotation = rotation x Quaternion::Euler(angles): the turn is applied in the entity's own frame.
    void Rotate(float x, float y, float z);
    void Rotate(const Net::Vector3& eulerRotation);
    // scale = scale x factor, component by component.
    void ScaleBy(const Net::Vector3& scaleFactor);
    // Turns forward towards the target, with worldUp as up; a target 0.001 or less away (squared) changes nothing.
    void LookAt(const Net::Vector3& targetPosition);
    void LookAt(const Net::Vector3& targetPosition, const Net::Vector3& worldUp);
};

class TransformEntity : public EntityTransform {
public:
    TransformEntity() = default;
};

}  // namespace Net::Common

namespace Net::Component {

// EntityTransform with lower-case accessors in the engine's types, for code written against the engine's transform.
class NTransform : public Net::Common::EntityTransform {
public:
    NTransform() = default;
    NTransform(const Net::Vector3& position, const Net::Quaternion& rotation) : EntityTransform(position, rotation) {}

    Engine::Vector3 localScale() const { return scale; }
    Engine::Quaternion localRotation() const { return rotation; }
    void SetlocalRotation(const Engine::Quaternion& value) { rotation = value; }
    Net::Vector3 eulerAngles() const { return EulerAngles(); }
    void SeteulerAngles(const Net::Vector3& value) { SetEulerAngles(value); }
    Net::Vector3 left() const { return Left(); }
    Net::Vector3 right() const { return Right(); }
    Net::Vector3 up() const { return Up(); }
    Net::Vector3 down() const { return Down(); }
    Net::Vector3 forward() const { return Forward(); }
    Net::Vector3 back() const { return Back(); }
};

}  // namespace Net::Component
