/*
 * Converts between local and world space by recursing through the parents, with nothing cached.
 * Points go up the chain through scale, rotation and offset; the inverse starts at the root and
 * undoes these in the opposite order. Setters of world values convert into the parent's space and
 * store a local value, so the object still follows its parent afterwards.
 */
#include "engine/transform.h"

#include "engine/rotation.h"
#include "engine/scene_object.h"

namespace Engine {

Vector3 Transform::localEulerAngles() const {
    return Rotation::ToEuler(localRotation_);
}

void Transform::SetLocalEulerAngles(Vector3 degrees) {
    localRotation_ = Rotation::Euler(degrees);
}

Vector3 Transform::TransformPoint(Vector3 local) const {
    Vector3 p = localPosition_ + Rotation::Apply(localRotation_, Vectors::Scale(localScale_, local));
    return parent_ ? parent_->TransformPoint(p) : p;
}

Vector3 Transform::InverseTransformPoint(Vector3 world) const {
    Vector3 inParent = parent_ ? parent_->InverseTransformPoint(world) : world;
    return Vectors::InverseScale(Rotation::Apply(Rotation::Inverse(localRotation_), inParent - localPosition_),
                                 localScale_);
}

Vector3 Transform::TransformDirection(Vector3 local) const {
    return Rotation::Apply(rotation(), local);
}

Vector3 Transform::position() const {
    return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_;
}

void Transform::SetPosition(Vector3 world) {
    localPosition_ = parent_ ? parent_->InverseTransformPoint(world) : world;
}

Quaternion Transform::rotation() const {
    return parent_ ? Rotation::Multiply(parent_->rotation(), localRotation_) : localRotation_;
}

void Transform::SetRotation(Quaternion world) {
    // World rotation is parent times local, so the local one is the parent's inverse times the
    // wanted world rotation; the order of the factors matters.
    localRotation_ = parent_ ? Rotation::Multiply(Rotation::Inverse(parent_->rotation()), world) : world;
}

Vector3 Transform::eulerAngles() const {
    return Rotation::ToEuler(rotation());
}

void Transform::SetEulerAngles(Vector3 degrees) {
    SetRotation(Rotation::Euler(degrees));
}

Vector3 Transform::lossyScale() const {
    return parent_ ? Vectors::Scale(parent_->lossyScale(), localScale_) : localScale_;
}

Vector3 Transform::forward() const {
    return Rotation::Apply(rotation(), {0, 0, 1});
}

Vector3 Transform::right() const {
    return Rotation::Apply(rotation(), {1, 0, 0});
}

Vector3 Transform::up() const {
    return Rotation::Apply(rotation(), {0, 1, 0});
}

void Transform::Translate(Vector3 by, Space relativeTo) {
    // TransformDirection leaves scale out, so a Self move of 1 covers one world unit even on an
    // object scaled by 2.
    SetPosition(position() + (relativeTo == Space::Self ? TransformDirection(by) : by));
}

void Transform::Rotate(Vector3 eulerDegrees, Space relativeTo) {
    const Quaternion turn = Rotation::Euler(eulerDegrees);
    if (relativeTo == Space::Self) {
        // A turn multiplied on the right is about the object's own axes; on the left, as below,
        // about the world's.
        localRotation_ = Rotation::Multiply(localRotation_, turn);
    } else {
        SetRotation(Rotation::Multiply(turn, rotation()));
    }
}

Transform* Transform::GetChild(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    return children_[static_cast<size_t>(index)];
}

Transform* Transform::Find(std::string_view path) const {
    const Transform* at = this;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view step = path.substr(0, slash);
        // For "A/B" the first round looks for "A" and leaves "B"; the second leaves nothing and
        // ends the loop. A trailing slash is ignored, since "A/" also leaves an empty rest.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        const Transform* next = nullptr;
        for (const Transform* child : at->children_) {
            if (child->object().name == step) {
                // The first child of that name is taken for good; if a later step fails below it,
                // a sibling of the same name is not tried.
                next = child;
                break;
            }
        }
        if (!next) return nullptr;
        at = next;
    }
    return const_cast<Transform*>(at);
}

Transform* Transform::root() const {
    const Transform* t = this;
    while (t->parent_)
        t = t->parent_;
    return const_cast<Transform*>(t);
}

bool Transform::IsChildOf(const Transform& ancestor) const {
    for (const Transform* t = this; t; t = t->parent_)
        if (t == &ancestor) return true;
    return false;
}

}  // namespace Engine
