#pragma once
// The transform of a scene object: its place in the hierarchy (parent, children in sibling order) and its local
// position, rotation and scale relative to the parent. World values are computed from the chain of parents on
// every read; setting one sets the local value that gives it. Scale is per axis along the object's own axes; a
// world scale read back under a rotated, unevenly scaled parent is the product of the local scales.

#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/math_types.h"

namespace Engine {

enum class Space { Self, World };

class Transform final : public Component {
public:
    Vector3 localPosition() const { return localPosition_; }
    void SetLocalPosition(Vector3 v) { localPosition_ = v; }
    Quaternion localRotation() const { return localRotation_; }
    void SetLocalRotation(Quaternion q) { localRotation_ = q; }
    Vector3 localScale() const { return localScale_; }
    void SetLocalScale(Vector3 v) { localScale_ = v; }
    Vector3 localEulerAngles() const;
    void SetLocalEulerAngles(Vector3 degrees);

    Vector3 position() const;
    void SetPosition(Vector3 world);
    Quaternion rotation() const;
    void SetRotation(Quaternion world);
    Vector3 eulerAngles() const;
    void SetEulerAngles(Vector3 degrees);
    Vector3 lossyScale() const;

    Vector3 forward() const;
    Vector3 right() const;
    Vector3 up() const;

    // Local point to world point, and back.
    Vector3 TransformPoint(Vector3 local) const;
    Vector3 InverseTransformPoint(Vector3 world) const;
    // Local direction to world direction, rotation only.
    Vector3 TransformDirection(Vector3 local) const;

    // Moves by `by`, along the object's own axes (Self) or the world's.
    void Translate(Vector3 by, Space relativeTo = Space::Self);
    // Rotates by Euler angles in degrees, about the object's own axes (Self) or the world's.
    void Rotate(Vector3 eulerDegrees, Space relativeTo = Space::Self);

    Transform* parent() const { return parent_; }
    // Moves the object under `parent` (nullptr: a root of the parent's scene, or of its own), as its last child.
    // With worldPositionStays the world position, rotation and scale are kept, else the local ones. Refused, with
    // an error in the log, when the parent is the object itself or one of its descendants, is being destroyed, or
    // mixes a template with a live object.
    void SetParent(Transform* parent, bool worldPositionStays = true);
    int childCount() const { return static_cast<int>(children_.size()); }
    // The child at index; nullptr outside [0, childCount).
    Transform* GetChild(int index) const;
    // The descendant at a path of child names separated by '/', each matched among the direct children in
    // sibling order ("UIWindow/Slider/txt_tips"); nullptr when a step finds nothing. An empty path is this one.
    Transform* Find(std::string_view path) const;
    Transform* root() const;
    bool IsChildOf(const Transform& ancestor) const;  // true for itself too

    int GetSiblingIndex() const;
    // Moves the object to that position among its siblings, clamped to [0, count - 1].
    void SetSiblingIndex(int index);
    void SetAsFirstSibling() { SetSiblingIndex(0); }
    void SetAsLastSibling();

    const char* TypeName() const override { return "Transform"; }
    std::unique_ptr<Component> CloneInto() const override;

private:
    friend class SceneObject;
    friend struct WorldAccess;
    Transform() = default;
    Transform(const Transform& other);

    // The list this transform sits in: its parent's children, or its scene's roots.
    std::vector<Transform*>* Siblings() const;

    Vector3 localPosition_{};
    Quaternion localRotation_ = Quaternion::identity();
    Vector3 localScale_{1, 1, 1};
    Transform* parent_ = nullptr;
    std::vector<Transform*> children_;
};

}  // namespace Engine
