#pragma once
// Components: what a scene object is made of. Script is the component with callbacks; ComponentT gives a
// component class its copy for cloning.
//
// Callbacks, all on the main thread, in the order the frame documents (engine/world.h):
//   OnCreate     once, when the component first is in an active hierarchy (at Add, Clone or first activation)
//   OnEnabled    each time it becomes active and enabled; right after OnCreate when it is both
//   OnStart      once, before its first OnFrame, at the frame's next start point; never for a component already
//                marked for destruction, and not before it is active and enabled
//   OnFixedStep  every fixed step, OnFrame every frame, OnLateFrame after every OnFrame of the frame, OnGuiPass
//                in the frame's GUI pass: while active and enabled and started
//   OnDisabled   each time it stops being active and enabled (and before OnDestroyed when it was)
//   OnDestroyed  once, at the end of the frame in which it (or its object) was destroyed, when it had been created
//   OnAppQuit    when the application quits, before everything is destroyed
//   OnEditCheck  when a prefab builder has finished the template it sits on
// Components are called in creation order. An exception that leaves a callback is logged as an error
// ("<object> (<type>).<callback>: <what>") and the frame goes on.
//
// The per-frame callbacks (OnFixedStep, OnFrame, OnLateFrame, OnGuiPass) that a class does not override are not
// called again after their first call: their base versions take the component off that phase's list. So an
// override never calls Script's own version of them.

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/object.h"
#include "engine/routine.h"

namespace Engine {

class SceneObject;
class Transform;
class Script;
class Collider;
struct WorldAccess;

// Source objects of a clone and their copies; RemapRefs turns references into the template into references into
// the clone.
class CloneMap {
public:
    // The copy of `source`, or nullptr when source is not part of the cloned tree.
    Object* Find(const Object* source) const {
        auto it = map_.find(source);
        return it == map_.end() ? nullptr : it->second;
    }
    // Points ref at the copy of what it points at, when that is part of the cloned tree.
    template <class T>
    void Remap(Ref<T>& ref) const {
        if (Object* copy = Find(ref.get())) ref = Ref<T>(static_cast<T*>(copy));
    }
    void Add(const Object* source, Object* copy) { map_[source] = copy; }

private:
    std::unordered_map<const Object*, Object*> map_;
};

class Component : public Object {
public:
    SceneObject& object() const { return *owner_; }
    // The scene object's name: a component has none of its own.
    const std::string& name() const;
    Transform& transform() const;
    // Marked by Destroy (itself or its scene object); it gets no further callbacks.
    bool IsPendingDestroy() const;
    // Object name + " (" + type name + ")".
    std::string DisplayText() const;
    virtual const char* TypeName() const = 0;
    // A copy for a clone: everything the component holds, not its place in the world. ComponentT writes it.
    virtual std::unique_ptr<Component> CloneInto() const = 0;
    // Called on the copy once the whole tree is copied, to remap its references into the template.
    virtual void RemapRefs(const CloneMap&) {}

    virtual Script* AsScript() { return nullptr; }

    // Components come from the engine's slabs, one run of memory per size, so that a frame's pass over thousands
    // of scripts reads memory in order. Main thread only, as every engine object. A component type aligned beyond
    // 8 bytes takes the global aligned allocation instead.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
    static void* operator new(std::size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
    static void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept {
        ::operator delete(p, alignment);  // the unsized form: clang declares the sized ones only on request
    }

protected:
    Component() = default;
    Component(const Component& other) : Object(other) {}

private:
    friend class SceneObject;
    friend struct WorldAccess;
    bool pendingDestroy_ = false;  // first, to sit in the object's tail padding
    SceneObject* owner_ = nullptr;
};

// Handle of a routine started by a script.
using RoutineHandle = Routine;

class Script : public Component {
public:
    bool enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Enabled, and its scene object active in the hierarchy.
    bool isActiveAndEnabled() const;

    virtual void OnCreate() {}
    virtual void OnEnabled() {}
    virtual void OnStart() {}
    virtual void OnFixedStep();
    virtual void OnFrame();
    virtual void OnLateFrame();
    virtual void OnGuiPass();
    virtual void OnDisabled() {}
    virtual void OnDestroyed() {}
    virtual void OnAppQuit() {}
    virtual void OnEditCheck() {}
    virtual void OnTriggerEntered(Collider&) {}
    virtual void OnTriggerExited(Collider&) {}

    // Makes the routine this script's: it stops when the scene object is deactivated or destroyed. A routine
    // started on a script that is not active in the hierarchy, or is marked for destruction, is stopped at once.
    RoutineHandle StartRoutine(Routine routine);
    void StopRoutine(const RoutineHandle& routine);
    void StopAllRoutines();
    // Routines of this script that have not ended.
    int RoutineCount() const;

    // Calls `call` once game time has moved on by delaySeconds (at the earliest in the next frame), in the frame's
    // delayed-call phase. Delayed calls survive deactivation and disabling and are cancelled when the script is
    // destroyed.
    void CallLater(std::string name, std::function<void()> call, float delaySeconds);
    // Cancels the delayed calls of that name; all of them when the name is empty.
    void CancelCallLater(std::string_view name = {});
    bool IsCallLaterPending(std::string_view name = {}) const;

    Script* AsScript() override { return this; }
    const char* TypeName() const override { return "Script"; }

protected:
    Script() = default;
    // A copy starts afresh: created, enabled-notified and started are the copy's own; `enabled` is copied.
    Script(const Script& other) : Component(other), enabled_(other.enabled_) {}

private:
    friend struct WorldAccess;
    friend class SceneObject;
    int32_t index_ = -1;  // in the world's script list
    bool enabled_ : 1 = true;
    bool created_ : 1 = false;
    bool enabledNotified_ : 1 = false;  // OnEnabled ran and OnDisabled has not since
    bool started_ : 1 = false;
    bool startQueued_ : 1 = false;
    bool hasRoutines_ : 1 = false;  // the world holds a routine list for it: most scripts run none
    uint8_t hooks_ = 0;             // the world's bits: live, and which per-frame hooks it still wants
};

// Gives component class D its copy for cloning (copy construction) and its type name (D::kTypeName when D
// declares one). Derive as `class Player : public Engine::ComponentT<Player> { ... };`, or with another base:
// `ComponentT<Door, Engine::Image>`.
template <class D, class Base = Script>
class ComponentT : public Base {
public:
    const char* TypeName() const override {
        if constexpr (requires { D::kTypeName; }) {
            return D::kTypeName;
        } else {
            return Base::TypeName();
        }
    }
    std::unique_ptr<Component> CloneInto() const override { return std::make_unique<D>(static_cast<const D&>(*this)); }

protected:
    ComponentT() = default;
    ComponentT(const ComponentT&) = default;
};

}  // namespace Engine
