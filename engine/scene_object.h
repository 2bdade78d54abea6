#pragma once
// Scene objects: named objects with a transform and components, owned by the world. Each belongs to a scene (the
// active one when it was made, or its parent's), or is a template: an object of the resource folder that no
// frame calls and no scene holds, which Clone copies into the scene.
//
// Activation: an object is active in the hierarchy when it and every ancestor are active. Becoming active in the
// hierarchy creates and enables its scripts (in pre-order, components in order); ceasing to be disables them and
// stops their routines.
//
// Destruction is deferred: Destroy marks the object and its subtree (or the one component) at once, so that they
// get no further callbacks, stops their routines, and leaves them in place until the end of the frame, where the
// disable and destroy callbacks run in pre-order and the objects are freed. Refs to them read null from then on.
// Templates are never destroyed by Destroy: they belong to the resource folder.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/component.h"
#include "engine/math_types.h"
#include "engine/transform.h"

namespace Engine {

class Scene;

class SceneObject final : public Object {
public:
    // A live object in the active scene (or under parent, in the parent's scene).
    static SceneObject* Create(std::string name = "New Object", Transform* parent = nullptr);
    // A template object (or under a template parent): what prefab builders make.
    static SceneObject* CreateTemplate(std::string name, Transform* parent = nullptr);

    std::string name;

    Transform& transform() const { return *transform_; }
    bool IsActiveSelf() const { return activeSelf_; }
    bool IsActiveInHierarchy() const { return activeInHierarchy_; }
    void Activate(bool active);
    bool IsPendingDestroy() const { return pendingDestroy_; }
    bool IsTemplate() const { return template_; }
    // nullptr for a template.
    Scene* scene() const { return scene_; }

    int32_t layer = 0;

    // Adds a component; when the object is active in the hierarchy its creation and enable callbacks run at once.
    template <class T, class... A>
    T* Add(A&&... args) {
        static_assert(std::is_base_of_v<Component, T> && !std::is_same_v<T, Transform>,
                      "Add takes a component type; every object has its one transform");
        auto component = std::make_unique<T>(std::forward<A>(args)...);
        T* raw = component.get();
        Attach(std::move(component));
        return raw;
    }

    // The first component of type T on this object; nullptr when there is none.
    template <class T>
    T* Get() const {
        for (const auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetAll() const {
        std::vector<T*> out;
        for (const auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
        return out;
    }
    // On this object first, then up the parents. Objects not active in the hierarchy are skipped unless
    // includeInactive.
    template <class T>
    T* GetInParent(bool includeInactive = false) const {
        for (const Transform* t = transform_; t; t = t->parent()) {
            const SceneObject& o = t->object();
            if (!includeInactive && !o.activeInHierarchy_ && !o.template_) continue;
            if (T* found = o.Get<T>()) return found;
        }
        return nullptr;
    }
    // On this object first, then its descendants in pre-order.
    template <class T>
    T* GetInChildren(bool includeInactive = false) const {
        T* found = nullptr;
        Walk(includeInactive, [&found](const SceneObject& o) {
            found = o.Get<T>();
            return found == nullptr;
        });
        return found;
    }
    template <class T>
    std::vector<T*> GetAllInChildren(bool includeInactive = false) const {
        std::vector<T*> out;
        Walk(includeInactive, [&out](const SceneObject& o) {
            for (const auto& c : o.components_)
                if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
            return true;
        });
        return out;
    }

    // The components in order; the transform first.
    const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }

    ~SceneObject() override;

    // Pre-order walk over this object and its descendants; `visit` returns false to stop. Skips subtrees that are
    // not active in the hierarchy unless includeInactive.
    template <class F>
    bool Walk(bool includeInactive, F&& visit) const {
        if (!includeInactive && !activeInHierarchy_ && !template_) return true;
        if (!visit(*this)) return false;
        for (const Transform* child : transform_->children_)
            if (!child->object().Walk(includeInactive, visit)) return false;
        return true;
    }

private:
    friend struct WorldAccess;
    friend class Transform;
    SceneObject(std::string name, bool isTemplate);
    void Attach(std::unique_ptr<Component> component);

    Transform* transform_ = nullptr;
    std::vector<std::unique_ptr<Component>> components_;
    Scene* scene_ = nullptr;
    bool activeSelf_ = true;
    bool activeInHierarchy_ = false;
    bool template_ = false;
    bool pendingDestroy_ = false;
    bool freeing_ = false;    // in the end of frame's batch of frees
    bool unlinking_ = false;  // leaving its sibling list in a batch
    size_t worldIndex_ = 0;
};

inline Transform& Component::transform() const {
    return owner_->transform();
}

inline const std::string& Component::name() const {
    return owner_->name;
}

// Marks a scene object (with its subtree) or a component for destruction at the end of the frame, or, with a
// delay, at the end of the first frame whose game time is delaySeconds later. Null is ignored; a transform cannot
// be destroyed on its own (destroy its object); a template is not destroyed (both logged as errors).
void Destroy(Object* object, float delaySeconds = 0);

// A live copy of a template or a live object, with all its descendants and components (names, layers, activation
// and local transforms as they are), under parent (nullptr: a root of the active scene). References among the copied
// components are remapped into the copy. The copy's creation and enable callbacks run before Clone returns, in
// pre-order, when it is active in the hierarchy.
SceneObject* Clone(const SceneObject& original, Transform* parent = nullptr);
SceneObject* Clone(const SceneObject& original, Vector3 position, Quaternion rotation, Transform* parent = nullptr);

// The first component of type T in the loaded scenes (scenes in load order, then the kept objects; roots in
// sibling order, pre-order), skipping objects marked for destruction; inactive ones only when asked.
namespace detail {
// Visits the roots of the loaded scenes in that order, then the kept roots; stops when visit returns false.
void VisitLoadedRoots(const std::function<bool(SceneObject&)>& visit);
}  // namespace detail

template <class T>
T* FindFirst(bool includeInactive = false) {
    T* found = nullptr;
    detail::VisitLoadedRoots([&](SceneObject& root) {
        root.Walk(includeInactive, [&](const SceneObject& o) {
            if (o.IsPendingDestroy()) return true;
            for (const auto& c : o.Components()) {
                auto* t = dynamic_cast<T*>(c.get());
                if (t && !c->IsPendingDestroy()) {
                    found = t;
                    return false;
                }
            }
            return true;
        });
        return found == nullptr;
    });
    return found;
}

// Keeps a root object (and its subtree) across single-mode scene loads; a child is refused with an error.
void KeepAcrossLoads(SceneObject* object);

}  // namespace Engine
