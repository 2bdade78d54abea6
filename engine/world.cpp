/*
 * Runs the object world. One State, reached through GetState, owns the objects, scenes, queued
 * work and registered builders; WorldAccess does the work on it, and the public classes further
 * down forward to WorldAccess. Work that could disturb a running pass is queued: starts wait for
 * RunStarts, destruction for ProcessDestroys, scene loads for RunLoads. A host drives a frame
 * through EarlyPhase, UpdatePhase and EndPhase, in that order. Nothing here locks, so calls belong
 * on the main thread.
 */
#include "engine/world.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <exception>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/file_request.h"
#include "engine/log_console.h"
#include "engine/rotation.h"
#include "engine/routine.h"
#include "engine/scene_object.h"
#include "engine/scenes.h"
#include "engine/time.h"

namespace Engine {
namespace {

// Bits of a script's entry in the frame's list.
constexpr uint8_t kLive = 1;  // active and enabled, started, not marked for destruction
// Hook bits double as indexes: the bit 1 << n belongs to slot n of State's per-hook arrays, so
// kGui = 16 uses slot 4. A further hook needs a bit, a place in kAllHooks, and larger arrays and
// loop bounds.
constexpr uint8_t kFixed = 2;
constexpr uint8_t kFrame = 4;
constexpr uint8_t kLate = 8;
constexpr uint8_t kGui = 16;
constexpr uint8_t kAllHooks = kFixed | kFrame | kLate | kGui;

// Rounds of destroy callbacks that destroy further objects, per end of frame (and per reset).
constexpr int kMaxDestroyRounds = 16;

// One CallLater request. It can run once game time reaches due, in a frame later than the one that
// queued it; order breaks ties between equal due times.
struct DelayedCall {
    uint64_t order = 0;
    double due = 0;
    uint64_t frame = 0;
    Ref<Script> owner;
    const Script* ownerKey = nullptr;  // finds a script's calls; compared, never dereferenced
    std::string name;
    std::function<void()> call;
    bool cancelled = false;
};

// One Destroy with a delay. The target is not marked while it waits, so it goes on running as
// usual until then.
struct DelayedDestroy {
    double due = 0;
    uint64_t frame = 0;
    Ref<Object> target;
};

// A registered prefab or asset, made on its first load. A prefab sets build, and its template is
// owned by State::objects; an asset sets make and is owned by the asset field. loaded finds either
// one again, and tried prevents a second attempt.
struct Resource {
    std::string path;
    std::function<void(SceneObject&)> build;
    std::function<std::unique_ptr<Object>()> make;
    Ref<Object> loaded;
    std::unique_ptr<Object> asset;
    bool tried = false;
};

// Main-thread state of the world. Never destroyed; Reset empties it.
struct State {
    // Owns every object, templates included. The order means nothing, because freeing moves the
    // last object into the gap; worldIndex_ holds an object's position.
    std::vector<std::unique_ptr<SceneObject>> objects;
    // Scripts of non-template objects in creation order, each at its index_. A freed script leaves
    // a null until Compact runs; holes counts those nulls.
    std::vector<Script*> scripts;
    // Per hook bit (1 << n): how many scripts are live and have it, so that a phase nobody needs is skipped, and
    // the phase's list of those scripts in creation order, made again before the phase when it changed.
    int liveWith[5] = {0, 0, 0, 0, 0};
    std::vector<Script*> phase[5];
    bool stale[5] = {true, true, true, true, true};
    size_t holes = 0;
    // Scripts that were enabled but have not started yet; startQueued_ keeps a script from being
    // listed twice.
    std::vector<Ref<Script>> pendingStart;
    std::vector<Ref<Object>> pendingDestroy;
    std::vector<DelayedDestroy> delayedDestroys;
    std::vector<std::shared_ptr<DelayedCall>> calls;
    uint64_t nextCallOrder = 0;
    // The routines of the scripts that started any; a script's entry goes when they are stopped or it is freed.
    std::unordered_map<const Script*, std::vector<std::shared_ptr<detail::RoutineState>>> routines;

    std::vector<std::shared_ptr<Scene>> loaded;
    std::shared_ptr<Scene> kept;
    // Points into loaded, so it must be cleared or moved before that scene is dropped.
    Scene* active = nullptr;
    // Set while a scene's builder runs; new root objects then go here instead of to the active
    // scene.
    Scene* building = nullptr;
    int nextHandle = 0;
    std::map<std::string, std::function<void(Scene&)>, std::less<>> builders;
    std::vector<std::shared_ptr<SceneLoad>> loads;

    std::vector<Resource> resources;
};

// The state is made on first use, so a static initialiser elsewhere can already register scenes
// and resources.
State& GetState() {
    static State& state = *new State;
    return state;
}

}  // namespace

// These operations touch private fields of several classes at once. Gathering them in one struct
// lets a class open itself with a single friend declaration, as Transform does.
struct WorldAccess {
    // ---- scenes ----
    static std::shared_ptr<Scene> NewScene(State& state, std::string name) {
        auto scene = std::make_shared<Scene>();
        scene->name_ = std::move(name);
        scene->handle_ = ++state.nextHandle;
        scene->loaded_ = true;
        return scene;
    }
    // Makes sure that a kept and an active scene exist; call it before reading either. With
    // nothing loaded it makes an unnamed scene, and without an active scene it picks the first
    // loaded one.
    static void EnsureScenes(State& state) {
        if (!state.kept) state.kept = NewScene(state, "KeptAcrossLoads");
        if (!state.active) {
            if (state.loaded.empty()) state.loaded.push_back(NewScene(state, ""));
            state.active = state.loaded.front().get();
        }
    }
    // A child lives in its parent's scene. A root goes to the scene being built, else to the
    // active one, so a builder's objects land in their own scene even while another is active.
    static Scene* SceneForNew(State& state, Transform* parent) {
        if (parent) return parent->object().scene_;
        EnsureScenes(state);
        return state.building ? state.building : state.active;
    }
    // Null for a template root, which has neither parent nor scene and so sits in no list.
    static std::vector<Transform*>* Siblings(const Transform& t) {
        if (t.parent_) return &t.parent_->children_;
        Scene* scene = t.object().scene_;
        return scene ? &scene->roots_ : nullptr;
    }
    // Finds the list through parent_ and scene_, so it must run before either of them changes. The
    // caller then has to put the transform into its new list.
    static void Unlink(Transform& t) {
        if (std::vector<Transform*>* list = Siblings(t)) std::erase(*list, &t);
        t.parent_ = nullptr;
    }
    static void SetSceneOfTree(SceneObject& o, Scene* scene) {
        o.scene_ = scene;
        for (Transform* child : o.transform_->children_)
            SetSceneOfTree(child->object(), scene);
    }

    // ---- callbacks ----
    template <class F>
    static void Call(Script& script, const char* hook, F&& f) {
        // Exceptions stop here, so the caller goes on with its next step. The lifecycle callers
        // set their flags before the call; a callback that threw therefore counts as done and is
        // not repeated.
        try {
            f();
        } catch (const std::exception& e) {
            LogConsole::LogError(fmt::format("{}.{}: {}", script.DisplayText(), hook, e.what()));
        } catch (...) {
            LogConsole::LogError(fmt::format("{}.{}: unknown exception", script.DisplayText(), hook));
        }
    }

    // MarkTree flags whole subtrees, so looking at the script and its own object is enough,
    // without a walk up the parents.
    static bool Pending(const Script& s) { return s.pendingDestroy_ || s.owner_->pendingDestroy_; }

    // Sets a script's bits, keeping the per-hook counts and lists of live scripts.
    static void SetBits(State& state, Script& s, uint8_t next) {
        const uint8_t before = s.hooks_;
        if (before == next) return;
        s.hooks_ = next;
        // A slot changes only when the script starts or stops being both live and hooked. A live
        // script with all bits (31) that drops kFrame (4) goes to 27: slot 2 alone differs, so
        // liveWith[2] falls by one and that list is made again.
        for (int b = 1; b < 5; ++b) {
            const bool was = (before & kLive) && (before & (1u << b));
            const bool is = (next & kLive) && (next & (1u << b));
            if (was == is) continue;
            state.liveWith[b] += is ? 1 : -1;
            state.stale[b] = true;
        }
    }

    // Works out kLive afresh from the flags and leaves the hook bits as they are. Call it after
    // changing a flag it reads, else the script stays in, or out of, the passes wrongly. A
    // negative index_ means the script is not registered, as on a template.
    static void Refresh(Script& s) {
        if (s.index_ < 0) return;
        const bool live = s.enabled_ && s.started_ && s.owner_->activeInHierarchy_ && !Pending(s);
        SetBits(GetState(), s, static_cast<uint8_t>((s.hooks_ & kAllHooks) | (live ? kLive : 0)));
    }

    static void Register(Script& s) {
        State& state = GetState();
        s.index_ = static_cast<int32_t>(state.scripts.size());
        // Starts with all hooks but without kLive, so no count changes yet; Refresh adds kLive
        // once the script has started.
        s.hooks_ = kAllHooks;
        state.scripts.push_back(&s);
    }

    static void Unregister(Script& s) {
        if (s.index_ < 0) return;
        State& state = GetState();
        // The slot is emptied, not erased, so the index_ of later scripts stays right until
        // Compact.
        state.scripts[static_cast<size_t>(s.index_)] = nullptr;
        // Clearing the bits of a live script marks its lists stale, so RunPass makes them again
        // before it could reach the freed pointer.
        SetBits(state, s, 0);
        s.index_ = -1;
        ++state.holes;
    }

    // Closes the holes that freed scripts left, keeping creation order.
    static void Compact(State& state) {
        if (state.holes == 0) return;
        // Shifts the survivors down in place: [A, null, B] becomes [A, B], and B's index_ goes
        // from 2 to 1.
        size_t out = 0;
        for (size_t i = 0; i < state.scripts.size(); ++i) {
            Script* s = state.scripts[i];
            if (!s) continue;
            state.scripts[out] = s;
            s->index_ = static_cast<int32_t>(out);
            ++out;
        }
        state.scripts.resize(out);
        state.holes = 0;
    }

    // Calls OnEnabled, then queues the first start. The flag is set before the callback and tested
    // again after it: a script that disables itself in OnEnabled has it cleared by Disable and is
    // not queued. A script that had started earlier becomes live again through Refresh.
    static void Enable(Script& s) {
        s.enabledNotified_ = true;
        Call(s, "OnEnabled", [&] { s.OnEnabled(); });
        if (!s.started_ && !s.startQueued_ && s.enabledNotified_) {
            s.startQueued_ = true;
            GetState().pendingStart.emplace_back(&s);
        }
        Refresh(s);
    }

    // The caller must already have cleared enabled_ or activeInHierarchy_, since Refresh reads
    // them to take the script out of the passes before OnDisabled runs. Without an earlier
    // OnEnabled nothing is called, so the two callbacks stay paired.
    static void Disable(Script& s) {
        if (!s.enabledNotified_) return;
        s.enabledNotified_ = false;
        Refresh(s);
        Call(s, "OnDisabled", [&] { s.OnDisabled(); });
    }

    // Creation and enable callbacks of one script whose object is active in the hierarchy.
    static void Wake(Script& s) {
        const SceneObject& o = *s.owner_;
        // Set before the call, so that OnCreate runs once even if it switches its own object off
        // and on.
        if (!s.created_) {
            s.created_ = true;
            Call(s, "OnCreate", [&] { s.OnCreate(); });
        }
        // Everything is tested again because OnCreate may have disabled the script, deactivated or
        // destroyed the object, or enabled the script already.
        if (s.enabled_ && !s.enabledNotified_ && o.activeInHierarchy_ && !Pending(s)) Enable(s);
    }

    // Returns a copy, so callbacks may add components while the caller loops over it.
    static std::vector<Script*> ScriptsOf(const SceneObject& o) {
        std::vector<Script*> out;
        for (const auto& c : o.components_)
            if (Script* s = c->AsScript()) out.push_back(s);
        return out;
    }

    static std::vector<std::shared_ptr<detail::RoutineState>>* RoutinesOf(const Script& s) {
        // The flag spares scripts without routines the map lookup.
        if (!s.hasRoutines_) return nullptr;
        auto it = GetState().routines.find(&s);
        return it == GetState().routines.end() ? nullptr : &it->second;
    }

    static void StartRoutine(Script& s, const std::shared_ptr<detail::RoutineState>& routine) {
        auto& list = GetState().routines[&s];
        s.hasRoutines_ = true;
        // Entries whose handle is gone are dropped here, so the list does not grow with each
        // routine ever started.
        std::erase_if(list, [](const auto& r) { return !r->handle; });
        routine->owner = &s;
        list.push_back(routine);
    }

    static void StopRoutines(Script& s) {
        if (!s.hasRoutines_) return;
        // The list leaves the map before anything is destroyed: destroying a coroutine frame runs
        // the destructors of its locals, and these may start or stop routines of the same script.
        std::vector<std::shared_ptr<detail::RoutineState>> routines;
        State& state = GetState();
        if (auto it = state.routines.find(&s); it != state.routines.end()) {
            routines.swap(it->second);
            state.routines.erase(it);
        }
        s.hasRoutines_ = false;
        for (auto& r : routines) {
            r->owner = nullptr;
            if (!r->handle) continue;
            // A coroutine must not be destroyed while it is executing, which happens when a
            // routine stops its own script. It gets a request instead.
            if (r->running) {
                r->stopRequested = true;
            } else {
                std::coroutine_handle<> h = r->handle;
                h.destroy();
            }
        }
    }

    // Applies the active-in-hierarchy state that follows from the parent's, with the callbacks, in pre-order.
    static void SetHierarchy(SceneObject& o, bool parentActive) {
        if (o.template_) return;
        // An object is active in the hierarchy when its parent is and its own switch is on. If the
        // result is the old one, the walk ends here, because nothing changes for the subtree: a
        // child switched off by itself stays off when its parent comes on.
        const bool now = parentActive && o.activeSelf_;
        if (now == o.activeInHierarchy_) return;
        // Stored before the callbacks, which read it through Wake, Refresh and isActiveAndEnabled.
        o.activeInHierarchy_ = now;
        for (Script* s : ScriptsOf(o)) {
            Ref<Script> alive(s);
            if (!alive || o.activeInHierarchy_ != now) break;  // a callback changed it again; that call went on
            if (now) {
                if (!Pending(*s)) Wake(*s);
            } else {
                Disable(*s);
                // Deactivating an object ends its routines, whereas SetEnabled(false) on a script
                // leaves them running.
                StopRoutines(*s);
                Refresh(*s);
            }
        }
        if (o.activeInHierarchy_ != now) return;
        // Listed after the callbacks, which may have changed the children. Each is tested again
        // before its turn, since a sibling's callback can free it or move it to another parent.
        std::vector<Ref<SceneObject>> children;
        for (Transform* child : o.transform_->children_)
            children.emplace_back(&child->object());
        for (auto& child : children)
            if (SceneObject* c = child.get(); c && c->transform_->parent_ == o.transform_)
                SetHierarchy(*c, o.activeInHierarchy_);
    }

    // ---- objects ----
    static SceneObject* NewObject(std::string name, bool isTemplate, Transform* parent) {
        State& state = GetState();
        // A mismatched parent is dropped with an error, but the object is still made; callers get
        // a root instead of null.
        if (parent && parent->object().template_ != isTemplate) {
            LogConsole::LogError(fmt::format("\"{}\": a template and a live object cannot be parent and child", name));
            parent = nullptr;
        }
        auto owned = std::unique_ptr<SceneObject>(new SceneObject(std::move(name), isTemplate));
        SceneObject* o = owned.get();
        // Remembers the slot so that FreeUnlinked can remove the object without a search.
        o->worldIndex_ = state.objects.size();
        state.objects.push_back(std::move(owned));
        auto transform = std::unique_ptr<Transform>(new Transform());
        transform->owner_ = o;
        o->transform_ = transform.get();
        // The transform is made here and not through Attach; it is the first component of an
        // object and has no lifecycle.
        o->components_.push_back(std::move(transform));
        o->scene_ = isTemplate ? nullptr : SceneForNew(state, parent);
        if (parent) {
            o->transform_->parent_ = parent;
            parent->children_.push_back(o->transform_);
            // A child made under a dying parent is dying too, so scripts attached to it are not
            // woken and it goes with the parent's tree.
            if (parent->object().pendingDestroy_) o->pendingDestroy_ = true;
        } else if (o->scene_) {
            o->scene_->roots_.push_back(o->transform_);
        }
        o->activeInHierarchy_ = !isTemplate && (!parent || parent->object().activeInHierarchy_);
        return o;
    }

    // Takes ownership of the component and, with lifecycle set, runs OnCreate and OnEnabled at
    // once on an active object. Cloning passes false, because its callbacks must wait until the
    // whole copy is wired up. Scripts on templates are not registered, so no pass reaches them.
    static void Attach(SceneObject& o, std::unique_ptr<Component> component, bool lifecycle) {
        Component* c = component.get();
        c->owner_ = &o;
        if (o.pendingDestroy_) c->pendingDestroy_ = true;
        o.components_.push_back(std::move(component));
        Script* s = c->AsScript();
        if (!s || o.template_) return;
        Register(*s);
        if (lifecycle && o.activeInHierarchy_ && !Pending(*s)) Wake(*s);
    }

    // Flags the subtree, ends its routines and takes its scripts out of the passes. Nothing is
    // unlinked or freed yet, so pointers to these objects hold until ProcessDestroys, which also
    // runs the callbacks.
    static void MarkTree(SceneObject& o) {
        o.pendingDestroy_ = true;
        for (const auto& c : o.components_) {
            c->pendingDestroy_ = true;
            if (Script* s = c->AsScript()) {
                StopRoutines(*s);
                Refresh(*s);
            }
        }
        for (Transform* child : o.transform_->children_)
            MarkTree(child->object());
    }

    // Queues a target for ProcessDestroys. Of a tree, just the root is queued, and an already
    // flagged target is ignored, so destroying the same object twice has the effect of once.
    static void Mark(Object& target) {
        State& state = GetState();
        if (auto* o = dynamic_cast<SceneObject*>(&target)) {
            if (o->template_) {
                LogConsole::LogError(
                    fmt::format("\"{}\": a template belongs to the resource folder and is not "
                                "destroyed",
                                o->name));
                return;
            }
            if (o->pendingDestroy_) return;
            MarkTree(*o);
            state.pendingDestroy.emplace_back(o);
            return;
        }
        // Must come before the Component test, since a Transform is a Component too and would
        // otherwise be freed from under its object.
        if (auto* t = dynamic_cast<Transform*>(&target)) {
            LogConsole::LogError(
                fmt::format("\"{}\": a transform is destroyed with its object, not on its own", t->object().name));
            return;
        }
        if (auto* c = dynamic_cast<Component*>(&target)) {
            if (c->owner_->template_) {
                LogConsole::LogError(fmt::format("{}: a template's component is not destroyed", c->DisplayText()));
                return;
            }
            if (c->pendingDestroy_) return;
            c->pendingDestroy_ = true;
            if (Script* s = c->AsScript()) {
                StopRoutines(*s);
                Refresh(*s);
            }
            state.pendingDestroy.emplace_back(c);
            return;
        }
        LogConsole::LogError("not a scene object or component; assets stay until a shutdown");
    }

    // Disable and destroy callbacks of one script that is going away.
    static void Farewell(Script& s) {
        // OnDisabled goes to scripts that had been told they were enabled, OnDestroyed to those
        // that had OnCreate. A script on an object that was never active gets neither.
        if (s.enabledNotified_) {
            s.enabledNotified_ = false;
            Call(s, "OnDisabled", [&] { s.OnDisabled(); });
        }
        if (s.created_) {
            s.created_ = false;  // once, also when it was marked both on its own and with its object
            Call(s, "OnDestroyed", [&] { s.OnDestroyed(); });
        }
        StopRoutines(s);
    }

    // Runs a parent's callbacks before its children's. The children are listed afterwards, so
    // those that a callback added or moved are taken as they then stand.
    static void FarewellTree(SceneObject& o) {
        for (Script* s : ScriptsOf(o))
            Farewell(*s);
        std::vector<Ref<SceneObject>> children;
        for (Transform* child : o.transform_->children_)
            children.emplace_back(&child->object());
        for (auto& child : children)
            if (SceneObject* c = child.get()) FarewellTree(*c);
    }

    // Lists parents before their children; FreeUnlinked relies on this when it walks the list
    // backwards.
    static void CollectTree(SceneObject& o, std::vector<SceneObject*>& out) {
        out.push_back(&o);
        for (Transform* child : o.transform_->children_)
            CollectTree(child->object(), out);
    }

    // Takes every listed root out of its sibling list, one pass per list.
    static void UnlinkAll(const std::vector<SceneObject*>& roots) {
        std::vector<std::vector<Transform*>*> lists;
        for (SceneObject* o : roots) {
            // Flagging first makes removal one pass per list: 1000 dying siblings cost one sweep
            // of their list instead of 1000 erases.
            o->unlinking_ = true;
            if (std::vector<Transform*>* list = Siblings(*o->transform_)) {
                if (std::find(lists.begin(), lists.end(), list) == lists.end()) lists.push_back(list);
            }
        }
        for (auto* list : lists)
            std::erase_if(*list, [](Transform* t) { return t->object().unlinking_; });
        // Cleared last, because Siblings needs parent_ to find the list. unlinking_ has to go back
        // to false for objects that live on.
        for (SceneObject* o : roots) {
            o->unlinking_ = false;
            o->transform_->parent_ = nullptr;
        }
    }

    // Frees an object and its subtree, without callbacks.
    static void Free(SceneObject& root) {
        // A template root sits in no list, so there is nothing to unlink.
        if (root.transform_->parent_ || root.scene_) UnlinkAll({&root});
        FreeUnlinked(root);
    }

    // Frees a tree whose root is already out of its sibling list; otherwise that list would keep a
    // dangling pointer.
    static void FreeUnlinked(SceneObject& root) {
        State& state = GetState();
        std::vector<SceneObject*> tree;
        CollectTree(root, tree);
        // Routines and registrations go for the whole tree before the first object is freed, while
        // owners and components still exist.
        for (SceneObject* o : tree) {
            for (const auto& c : o->components_)
                if (Script* s = c->AsScript()) {
                    StopRoutines(*s);
                    Unregister(*s);
                }
        }
        // Children before their parents.
        for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
            SceneObject* o = *it;
            const size_t i = o->worldIndex_;
            std::unique_ptr<SceneObject> owned = std::move(state.objects[i]);
            // Fills the gap with the last object: with [A, B, C, D], freeing B at 1 moves D to
            // slot 1 and sets its worldIndex_ to 1. The object is held in owned meanwhile, so its
            // destructor runs after the table is in order.
            if (i + 1 != state.objects.size()) {
                state.objects[i] = std::move(state.objects.back());
                state.objects[i]->worldIndex_ = i;
            }
            state.objects.pop_back();
            // The children were freed in earlier rounds of this loop, so these pointers are stale.
            owned->transform_->children_.clear();
            owned.reset();
        }
    }

    static void FreeComponent(Component& c) {
        SceneObject& o = *c.owner_;
        if (Script* s = c.AsScript()) {
            // Done while the component still exists; erasing it below deletes it.
            StopRoutines(*s);
            Unregister(*s);
        }
        auto it = std::find_if(o.components_.begin(), o.components_.end(),
                               [&c](const std::unique_ptr<Component>& p) { return p.get() == &c; });
        if (it != o.components_.end()) o.components_.erase(it);
    }

    // Runs the destroy callbacks and frees what Mark queued. It must not run inside a pass, since
    // RunPass walks raw script pointers.
    static void ProcessDestroys() {
        State& state = GetState();
        for (int round = 0; round < kMaxDestroyRounds && !state.pendingDestroy.empty(); ++round) {
            std::vector<Ref<Object>> now;
            // The queue is taken over whole, so whatever the callbacks mark goes into the next
            // round instead of growing the list being walked.
            now.swap(state.pendingDestroy);
            // Callbacks first, for the whole list, then the frees: a callback may still look at another dying
            // object of the same frame.
            for (auto& ref : now) {
                Object* target = ref.get();
                if (!target) continue;
                if (auto* o = dynamic_cast<SceneObject*>(target)) {
                    FarewellTree(*o);
                } else if (auto* s = dynamic_cast<Script*>(target)) {
                    Farewell(*s);
                }
            }
            std::vector<SceneObject*> roots;
            for (auto& ref : now) {
                Object* target = ref.get();
                if (!target) continue;
                if (auto* o = dynamic_cast<SceneObject*>(target)) {
                    // A root marked inside another marked tree goes with that tree.
                    bool inside = false;
                    for (Transform* t = o->transform_->parent_; t && !inside; t = t->parent_)
                        inside = t->object().freeing_;
                    if (!inside) {
                        o->freeing_ = true;
                        roots.push_back(o);
                    }
                } else if (auto* c = dynamic_cast<Component*>(target)) {
                    // Trees are freed after this loop, so the component's owner still exists even
                    // if it was queued ahead of it.
                    FreeComponent(*c);
                }
            }
            // The test above misses a child queued before its ancestor, which had no flag yet. For
            // the queue [child, parent] both get into roots, and here the child goes, so that it
            // is not freed twice.
            std::erase_if(roots, [](SceneObject* o) {
                for (Transform* t = o->transform_->parent_; t; t = t->parent_)
                    if (t->object().freeing_) return true;
                return false;
            });
            UnlinkAll(roots);
            for (SceneObject* o : roots)
                FreeUnlinked(*o);
        }
        if (!state.pendingDestroy.empty()) {
            LogConsole::LogWarning(
                fmt::format("destroy: {} objects marked by destroy callbacks wait for the next "
                            "frame",
                            state.pendingDestroy.size()));
        }
        // Runs after the frees, when the script table is not being walked.
        Compact(state);
    }

    // ---- the frame ----
    static void RunStarts() {
        State& state = GetState();
        if (state.pendingStart.empty()) return;
        std::vector<Ref<Script>> now;
        // Scripts enabled by an OnStart go into the fresh queue and wait for the next RunStarts.
        now.swap(state.pendingStart);
        for (auto& ref : now) {
            Script* s = ref.get();
            if (!s) continue;
            s->startQueued_ = false;
            // A script disabled since it was queued is let go here. With startQueued_ cleared,
            // Enable queues it again when it comes back.
            if (s->started_ || Pending(*s) || !s->enabledNotified_) continue;
            // Set before the call, with Refresh, so the script is live during OnStart and still
            // joins the passes if OnStart throws.
            s->started_ = true;
            Refresh(*s);
            Call(*s, "OnStart", [s] { s->OnStart(); });
        }
    }

    // Calls one hook on the live scripts that have its bit. The bit number picks the slot: kFrame
    // = 4 gives slot 2.
    template <uint8_t Bit, void (Script::*Hook)()>
    static void RunPass(const char* name) {
        State& state = GetState();
        constexpr int b = std::countr_zero(Bit);
        if (state.liveWith[b] == 0) return;
        constexpr uint8_t want = kLive | Bit;
        std::vector<Script*>& list = state.phase[b];
        // Lists are made again here and not when a script changes, so many changes between two
        // passes cost one rebuild. A change during the pass takes effect in the list at the next
        // one.
        if (state.stale[b]) {
            list.clear();
            for (Script* s : state.scripts)
                if (s && (s->hooks_ & want) == want) list.push_back(s);
            state.stale[b] = false;
        }
        // Scripts are freed only at the end of the frame, so every entry is alive; one that a callback of this
        // pass has switched off is skipped.
        const size_t n = list.size();
        for (size_t i = 0; i < n; ++i) {
            Script* s = list[i];
            if ((s->hooks_ & want) != want) continue;
            try {
                (s->*Hook)();
            } catch (const std::exception& e) {
                LogConsole::LogError(fmt::format("{}.{}: {}", s->DisplayText(), name, e.what()));
            } catch (...) {
                LogConsole::LogError(fmt::format("{}.{}: unknown exception", s->DisplayText(), name));
            }
        }
    }

    // Drops one hook bit for good: Refresh carries the remaining hook bits over and does not bring
    // it back.
    static void ClearHook(Script& s, uint8_t hook) {
        if (s.index_ < 0) return;
        SetBits(GetState(), s, static_cast<uint8_t>(s.hooks_ & ~hook));
    }

    static void RunFixedSteps() {
        State& state = GetState();
        int steps = 0;
        // Runs steps until the next one would pass game time. At time 0.05 with a step of 0.02,
        // steps end at 0.02 and 0.04; 0.06 is too far, and the remaining 0.01 is left for a later
        // frame.
        while (Time::fixedTime() + Time::fixedDeltaTime() <= Time::time()) {
            // After the allowed number of steps the rest is given up; otherwise slow steps would
            // make the next frame owe still more of them.
            if (steps++ == World::kMaxFixedStepsPerFrame) {
                Time::DropFixedBacklog();
                break;
            }
            Time::BeginFixedStep();
            // The fixed clock moves on even when no script wants the hook, so a script that starts
            // later does not get the old steps all at once.
            if (state.liveWith[1] > 0) RunPass<kFixed, &Script::OnFixedStep>("OnFixedStep");
            Time::EndFixedStep();
        }
    }

    static void RunDelayedCalls() {
        State& state = GetState();
        if (state.calls.empty()) return;
        const uint64_t frame = Time::frameCount();
        const double now = Time::time();
        std::vector<std::shared_ptr<DelayedCall>> all;
        all.swap(state.calls);
        std::vector<std::shared_ptr<DelayedCall>> due;
        std::vector<std::shared_ptr<DelayedCall>> keep;
        for (auto& c : all) {
            if (c->cancelled) continue;
            (c->frame < frame && c->due <= now ? due : keep).push_back(std::move(c));
        }
        // Earlier due times go first and equal ones in the order queued: a call due at 0.9 runs
        // before one due at 1.0 that was queued ahead of it.
        std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
            return a->due != b->due ? a->due < b->due : a->order < b->order;
        });
        // Put back before the callbacks run, so calls they queue are added to this list and are
        // not overwritten.
        state.calls = std::move(keep);
        for (auto& c : due) {
            Script* s = c->owner.get();
            // Only destruction of the owner drops a call here; a disabled script or an inactive
            // object still gets it.
            if (c->cancelled || !s || Pending(*s)) continue;
            c->cancelled = true;
            Call(*s, c->name.c_str(), c->call);
        }
    }

    static void RunDelayedDestroys() {
        State& state = GetState();
        if (state.delayedDestroys.empty()) return;
        const uint64_t frame = Time::frameCount();
        const double now = Time::time();
        std::vector<DelayedDestroy> keep;
        std::vector<DelayedDestroy> all;
        all.swap(state.delayedDestroys);
        for (auto& d : all) {
            if (!d.target) continue;
            // The same rule as for delayed calls: not in the frame that asked for it, and not
            // before due. Marked targets are freed by the ProcessDestroys that follows in
            // EndPhase.
            if (d.frame < frame && d.due <= now) {
                Mark(*d.target.get());
            } else {
                keep.push_back(std::move(d));
            }
        }
        // Mark ends routines, and destructors in their frames may ask for further delayed
        // destroys. These landed in the emptied list and are joined to the kept ones.
        keep.insert(keep.end(), state.delayedDestroys.begin(), state.delayedDestroys.end());
        state.delayedDestroys = std::move(keep);
    }

    static void Build(State& state, Scene& scene, const std::function<void(Scene&)>& build) {
        // The previous value is put back even after an exception, so later objects do not go into
        // this scene by mistake. What a throwing builder had already made stays.
        Scene* previous = state.building;
        state.building = &scene;
        try {
            build(scene);
        } catch (const std::exception& e) {
            LogConsole::LogError(fmt::format("scene \"{}\": {}", scene.name_, e.what()));
        } catch (...) {
            LogConsole::LogError(fmt::format("scene \"{}\": unknown exception", scene.name_));
        }
        state.building = previous;
    }

    static void RunLoad(SceneLoad& load) {
        State& state = GetState();
        EnsureScenes(state);
        auto it = state.builders.find(load.name_);
        if (it == state.builders.end()) {
            LogConsole::LogError(fmt::format("scene \"{}\" is not registered", load.name_));
            load.done_ = true;
            return;
        }
        // A copy, because a destroy callback or the builder itself may register the same name
        // again and replace the stored function while it is in use.
        std::function<void(Scene&)> build = it->second;
        // Single replaces the loaded scenes. The kept scene is not in that list, so its objects
        // survive.
        if (load.mode_ == SceneLoadMode::Single) {
            for (auto& scene : state.loaded) {
                std::vector<Transform*> roots = scene->roots_;
                for (Transform* root : roots)
                    Mark(root->object());
            }
            // Runs the destroy callbacks while the old scenes are still in place, so that lookups
            // from them still work.
            ProcessDestroys();
            for (auto& scene : state.loaded) {
                // Whatever a destroy callback made in a dying scene goes with it, without callbacks.
                std::vector<Transform*> roots;
                // Emptying the list stands in for unlinking, which FreeUnlinked expects to have
                // been done.
                roots.swap(scene->roots_);
                for (Transform* root : roots)
                    FreeUnlinked(root->object());
                scene->loaded_ = false;
            }
            state.loaded.clear();
            state.active = nullptr;
        }
        auto scene = NewScene(state, load.name_);
        state.loaded.push_back(scene);
        // After a Single load the new scene becomes active; an additive load leaves the active
        // scene as it was.
        if (!state.active) state.active = scene.get();
        Build(state, *scene, build);
        load.scene_ = scene;
        // Set after the build, so a finished load has its scene_ filled. It is also set for a name
        // that is not registered, where scene_ is left alone.
        load.done_ = true;
    }

    static void RunLoads() {
        State& state = GetState();
        if (state.loads.empty()) return;
        std::vector<std::shared_ptr<SceneLoad>> loads;
        // A load requested by a builder or a destroy callback goes into the new queue and waits
        // for the next RunLoads.
        loads.swap(state.loads);
        for (auto& load : loads)
            RunLoad(*load);
    }

    static void AllScripts(const std::function<void(Script&)>& visit) {
        State& state = GetState();
        // Works on a snapshot of Refs, so a visit may create or free scripts; a freed one is
        // skipped and a new one is not visited.
        std::vector<Ref<Script>> refs;
        for (Script* s : state.scripts)
            if (s) refs.emplace_back(s);
        for (auto& r : refs)
            if (Script* s = r.get()) visit(*s);
    }

    // ---- cloning ----
    static SceneObject* CopyTree(const SceneObject& source, Transform* parent, CloneMap& map,
                                 std::vector<Component*>& made) {
        // The copy is a live object even when the source is a template; this is how a prefab turns
        // into scene objects.
        SceneObject* copy = NewObject(source.name, false, parent);
        copy->layer = source.layer;
        copy->activeSelf_ = source.activeSelf_;
        copy->activeInHierarchy_ = false;  // SetHierarchy below runs the callbacks
        Transform& t = *copy->transform_;
        t.localPosition_ = source.transform_->localPosition_;
        t.localRotation_ = source.transform_->localRotation_;
        t.localScale_ = source.transform_->localScale_;
        map.Add(&source, copy);
        map.Add(source.transform_, &t);
        for (const auto& c : source.components_) {
            if (c.get() == source.transform_) continue;
            std::unique_ptr<Component> duplicate = c->CloneInto();
            if (!duplicate) {
                LogConsole::LogError(c->DisplayText() + ": cannot be cloned; left out of the copy");
                continue;
            }
            // Pairs the source with its copy, so that RemapRefs can later tell which references
            // point inside the tree.
            map.Add(c.get(), duplicate.get());
            made.push_back(duplicate.get());
            // Callbacks are held back: at this point the references may still point into the
            // source and the children do not exist yet.
            Attach(*copy, std::move(duplicate), false);
        }
        for (const Transform* child : source.transform_->children_)
            CopyTree(child->object(), &t, map, made);
        return copy;
    }

    // Copies the tree, remaps references, places the root and runs the callbacks last, so OnCreate
    // sees a complete copy in its final place. A refused parent is logged and the copy becomes a
    // root.
    static SceneObject* Clone(const SceneObject& original, Transform* parent, const Vector3* position,
                              const Quaternion* rotation) {
        if (parent && parent->object().template_) {
            LogConsole::LogError(fmt::format("\"{}\": a clone cannot go under a template", original.name));
            parent = nullptr;
        }
        if (parent && parent->object().pendingDestroy_) {
            LogConsole::LogError(
                fmt::format("\"{}\": a clone cannot go under an object that is being destroyed", original.name));
            parent = nullptr;
        }
        CloneMap map;
        std::vector<Component*> made;
        SceneObject* copy = CopyTree(original, parent, map, made);
        // Waits for the whole tree, since a component may refer to an object that was copied after
        // it.
        for (Component* c : made)
            c->RemapRefs(map);
        // These are world values, applied after the parent link exists. A null pointer keeps the
        // copied local value.
        if (position) copy->transform_->SetPosition(*position);
        if (rotation) copy->transform_->SetRotation(*rotation);
        SetHierarchy(*copy, parent ? parent->object().activeInHierarchy_ : true);
        return copy;
    }

    static void Keep(SceneObject& o) {
        State& state = GetState();
        EnsureScenes(state);
        if (o.template_) {
            LogConsole::LogError(
                fmt::format("\"{}\": a template is not kept across loads; it is never unloaded", o.name));
            return;
        }
        if (o.transform_->parent_) {
            LogConsole::LogError(fmt::format("\"{}\": only root objects are kept across loads", o.name));
            return;
        }
        if (o.scene_ == state.kept.get()) return;
        // Unlink looks up the old scene's root list through scene_, so it has to come before
        // SetSceneOfTree.
        Unlink(*o.transform_);
        SetSceneOfTree(o, state.kept.get());
        state.kept->roots_.push_back(o.transform_);
    }

    static Object* LoadResource(std::string_view path) {
        State& state = GetState();
        // Paths are compared in registration order and the first match decides, so a second entry
        // with the same path is not reached.
        for (Resource& r : state.resources) {
            if (r.path != path) continue;
            if (Object* o = r.loaded.get()) return o;
            if (r.tried) return nullptr;
            // Set before the build, so a builder that loads its own path gets null instead of
            // recursing without end. It also means that a failed asset is not tried again until a
            // Reset and a new registration.
            r.tried = true;
            if (r.build) {
                const size_t slash = r.path.rfind('/');
                // The template is named after the last part of the path: "UI/Window" gives
                // "Window", and a path without a slash is used whole.
                SceneObject* root =
                    NewObject(slash == std::string::npos ? r.path : r.path.substr(slash + 1), true, nullptr);
                try {
                    r.build(*root);
                } catch (const std::exception& e) {
                    LogConsole::LogError(fmt::format("prefab \"{}\": {}", r.path, e.what()));
                } catch (...) {
                    LogConsole::LogError(fmt::format("prefab \"{}\": unknown exception", r.path));
                }
                // Set even when the builder threw, so the part it had built is what this and later
                // loads return.
                r.loaded = Ref<Object>(root);
                std::vector<SceneObject*> tree;
                CollectTree(*root, tree);
                // Runs after the whole tree is built, so a check can look at the other components
                // and children. OnCreate and OnEnabled do not run on a template.
                for (SceneObject* o : tree)
                    for (Script* s : ScriptsOf(*o))
                        Call(*s, "OnEditCheck", [s] { s->OnEditCheck(); });
                return root;
            }
            try {
                r.asset = r.make ? r.make() : nullptr;
            } catch (const std::exception& e) {
                LogConsole::LogError(fmt::format("asset \"{}\": {}", r.path, e.what()));
            }
            r.loaded = Ref<Object>(r.asset.get());
            return r.asset.get();
        }
        return nullptr;
    }

    // The caller shares the SceneLoad with the queue and can watch it; nothing is loaded before
    // RunLoads at the end of the frame.
    static std::shared_ptr<SceneLoad> QueueLoad(std::string name, SceneLoadMode mode) {
        auto load = std::make_shared<SceneLoad>();
        load->name_ = std::move(name);
        load->mode_ = mode;
        GetState().loads.push_back(load);
        return load;
    }

    static void QuitHooks() {
        AllScripts([](Script& s) {
            // Scripts that never had OnCreate have nothing to wind down, and those marked for
            // destruction get OnDestroyed instead.
            if (s.created_ && !Pending(s)) Call(s, "OnAppQuit", [&s] { s.OnAppQuit(); });
        });
    }

    // Loads at once and frees the old scenes' scripts, so it must be called outside the frame's
    // passes, which hold raw pointers to them.
    static void LoadNow(const std::string& name) {
        SceneLoad load;
        load.name_ = name;
        load.mode_ = SceneLoadMode::Single;
        RunLoad(load);
    }

    static void Reset() {
        State& state = GetState();
        // Makes sure that kept is not null, since its roots are read below.
        EnsureScenes(state);
        state.loads.clear();
        state.delayedDestroys.clear();
        // Destroy callbacks can create new roots, so the scenes are swept again until a round
        // finds nothing, up to the limit.
        for (int round = 0; round < kMaxDestroyRounds; ++round) {
            std::vector<std::shared_ptr<Scene>> scenes = state.loaded;
            scenes.push_back(state.kept);
            bool any = false;
            for (auto& scene : scenes) {
                std::vector<Transform*> roots = scene->roots_;
                for (Transform* root : roots) {
                    Mark(root->object());
                    any = true;
                }
            }
            if (!any && state.pendingDestroy.empty()) break;
            ProcessDestroys();
        }
        // What destroy callbacks kept making, and every template: freed without callbacks.
        while (!state.objects.empty()) {
            SceneObject* o = state.objects.back().get();
            // Climbs to the root first, because Free takes a whole tree and the last object in the
            // table may be anywhere in one.
            while (o->transform_->parent_)
                o = &o->transform_->parent_->object();
            Free(*o);
        }
        state.pendingDestroy.clear();
        state.pendingStart.clear();
        state.calls.clear();
        state.routines.clear();
        state.scripts.clear();
        for (int b = 0; b < 5; ++b) {
            state.liveWith[b] = 0;
            state.phase[b].clear();
            state.stale[b] = true;
        }
        state.holes = 0;
        state.resources.clear();
        state.builders.clear();
        // Code that still holds a shared pointer to a scene can see that it is gone.
        for (auto& scene : state.loaded)
            scene->loaded_ = false;
        state.loaded.clear();
        state.kept.reset();
        state.active = nullptr;
        state.building = nullptr;
        // Leaves an empty active scene and a kept one, ready for use. Scene handles and call
        // orders go on counting from before, so a handle from before the reset is not given out
        // again.
        EnsureScenes(state);
    }
};

// ---------------------------------------------------------------------------------------------------------------
// SceneObject

SceneObject::SceneObject(std::string objectName, bool isTemplate) : name(std::move(objectName)) {
    template_ = isTemplate;
}

SceneObject::~SceneObject() = default;

SceneObject* SceneObject::Create(std::string name, Transform* parent) {
    return WorldAccess::NewObject(std::move(name), false, parent);
}

SceneObject* SceneObject::CreateTemplate(std::string name, Transform* parent) {
    return WorldAccess::NewObject(std::move(name), true, parent);
}

void SceneObject::Attach(std::unique_ptr<Component> component) {
    WorldAccess::Attach(*this, std::move(component), true);
}

void SceneObject::Activate(bool active) {
    if (activeSelf_ == active) return;
    activeSelf_ = active;
    // A template has no hierarchy state, so just its own switch changes, which clones copy. A
    // dying object can be switched off but not on again, and without callbacks, since Farewell
    // will run them.
    if (template_ || pendingDestroy_) {
        if (pendingDestroy_) activeInHierarchy_ = activeInHierarchy_ && active;
        return;
    }
    const Transform* parent = transform_->parent_;
    WorldAccess::SetHierarchy(*this, parent ? parent->object().activeInHierarchy_ : true);
}

// ---------------------------------------------------------------------------------------------------------------
// Component and Script

bool Component::IsPendingDestroy() const {
    return pendingDestroy_ || (owner_ && owner_->IsPendingDestroy());
}

std::string Component::DisplayText() const {
    // Gives "Door (Transform)" for the transform of an object named "Door"; log messages use it to
    // name the source.
    return (owner_ ? owner_->name : std::string()) + " (" + TypeName() + ")";
}

void Script::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    SceneObject* o = &object();
    // In these cases the flag is stored without callbacks. Wake and SetHierarchy read it when the
    // object becomes active.
    if (o->IsTemplate() || !created_ || IsPendingDestroy() || !o->IsActiveInHierarchy()) return;
    if (enabled) {
        WorldAccess::Enable(*this);
    } else {
        WorldAccess::Disable(*this);
    }
}

bool Script::isActiveAndEnabled() const {
    // Unlike kLive this does not ask whether the script has started, so it can be true before
    // OnStart.
    return enabled_ && object().IsActiveInHierarchy() && !IsPendingDestroy();
}

// The four base hooks switch themselves off. Registration gives a script all hook bits, and one
// whose class does not override a hook lands here in its first pass and is then left out. An
// override must not call the base version, or it loses its own hook.
void Script::OnFixedStep() {
    WorldAccess::ClearHook(*this, kFixed);
}
void Script::OnFrame() {
    WorldAccess::ClearHook(*this, kFrame);
}
void Script::OnLateFrame() {
    WorldAccess::ClearHook(*this, kLate);
}
void Script::OnGuiPass() {
    WorldAccess::ClearHook(*this, kGui);
}

RoutineHandle Script::StartRoutine(Routine routine) {
    const auto& state = routine.State();
    // A routine without a handle has nothing left to run, so it is handed back without being
    // listed.
    if (!state || !state->handle) return routine;
    // The script's own enabled_ is not tested: a disabled script on an active object may run
    // routines.
    if (!object().IsActiveInHierarchy() || IsPendingDestroy() || object().IsTemplate()) {
        LogConsole::LogWarning(DisplayText() + ": a routine cannot run on an object that is not active; stopped");
        routine.Stop();
        return routine;
    }
    WorldAccess::StartRoutine(*this, state);
    return routine;
}

void Script::StopRoutine(const RoutineHandle& routine) {
    const auto& state = routine.State();
    if (!state) return;
    // Taken off the list before the stop, so code that runs while the routine is torn down no
    // longer finds it there.
    if (auto* list = WorldAccess::RoutinesOf(*this)) std::erase(*list, state);
    state->owner = nullptr;
    routine.Stop();
}

void Script::StopAllRoutines() {
    WorldAccess::StopRoutines(*this);
}

int Script::RoutineCount() const {
    int n = 0;
    const auto* list = WorldAccess::RoutinesOf(*this);
    if (!list) return 0;
    // Ended routines stay listed until the next StartRoutine clears them out, so they are left out
    // of the count by their missing handle.
    for (const auto& r : *list)
        n += r->handle ? 1 : 0;
    return n;
}

void Script::CallLater(std::string callName, std::function<void()> call, float delaySeconds) {
    if (IsPendingDestroy() || object().IsTemplate()) return;
    State& state = GetState();
    auto c = std::make_shared<DelayedCall>();
    c->order = ++state.nextCallOrder;
    // A negative delay counts as zero. At time 10 a delay of 0.5 gives 10.5, and the call runs in
    // the first later frame whose time has reached that.
    c->due = Time::time() + (delaySeconds > 0 ? delaySeconds : 0);
    c->frame = Time::frameCount();
    c->owner = Ref<Script>(this);
    c->ownerKey = this;
    c->name = std::move(callName);
    c->call = std::move(call);
    state.calls.push_back(std::move(c));
}

void Script::CancelCallLater(std::string_view callName) {
    // An empty name matches all of this script's calls. ownerKey alone could match a freed script
    // whose address a new one has taken; owner rules that out. Entries are flagged here and
    // removed by RunDelayedCalls.
    for (auto& c : GetState().calls)
        if (c->ownerKey == this && c->owner.get() == this && (callName.empty() || c->name == callName))
            c->cancelled = true;
}

bool Script::IsCallLaterPending(std::string_view callName) const {
    for (const auto& c : GetState().calls)
        if (!c->cancelled && c->ownerKey == this && c->owner.get() == this && (callName.empty() || c->name == callName))
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------------------
// Hierarchy parts of Transform

Transform::Transform(const Transform& other)
    : Component(other),
      localPosition_(other.localPosition_),
      localRotation_(other.localRotation_),
      localScale_(other.localScale_) {}

std::unique_ptr<Component> Transform::CloneInto() const {
    return nullptr;  // every object has its own; Clone copies the values
}

std::vector<Transform*>* Transform::Siblings() const {
    return WorldAccess::Siblings(*this);
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
    SceneObject& self = object();
    // The same parent again is a no-op, so the sibling position is kept too.
    if (parent == parent_ && parent) return;
    if (parent) {
        if (parent->IsChildOf(*this)) {
            LogConsole::LogError(
                fmt::format("\"{}\": cannot become a child of itself or of its descendant", self.name));
            return;
        }
        if (parent->object().IsTemplate() != self.IsTemplate()) {
            LogConsole::LogError(
                fmt::format("\"{}\": a template and a live object cannot be parent and child", self.name));
            return;
        }
        if (parent->object().IsPendingDestroy() && !self.IsPendingDestroy()) {
            LogConsole::LogError(fmt::format("\"{}\": cannot move under an object that is being destroyed", self.name));
            return;
        }
    } else if (!parent_) {
        return;  // already a root
    }
    // The world values are read while the old parent is still linked; after Unlink they would come
    // out relative to nothing.
    const Vector3 position = this->position();
    const Quaternion rotation = this->rotation();
    const Vector3 scale = lossyScale();
    // An object that becomes a root stays in its scene, so a child taken out of a kept object
    // remains kept.
    Scene* scene = parent ? parent->object().scene() : self.scene();
    WorldAccess::Unlink(*this);
    parent_ = parent;
    if (parent) {
        parent->children_.push_back(this);
    }
    if (scene != self.scene()) WorldAccess::SetSceneOfTree(self, scene);
    if (!parent && scene) scene->roots_.push_back(this);
    if (worldPositionStays) {
        SetPosition(position);
        SetRotation(rotation);
        const Vector3 parentScale = parent ? parent->lossyScale() : Vector3(1, 1, 1);
        // The local scale is the old world scale divided by the new parent's: 2 under a parent of
        // 4 becomes 0.5.
        localScale_ = Vectors::InverseScale(scale, parentScale);
    }
    // The new parent may be active where the old one was not, or the reverse; the callbacks run
    // last, when links, scene and placement are final.
    WorldAccess::SetHierarchy(self, parent ? parent->object().IsActiveInHierarchy() : true);
}

int Transform::GetSiblingIndex() const {
    const std::vector<Transform*>* list = Siblings();
    if (!list) return 0;
    auto it = std::find(list->begin(), list->end(), this);
    return it == list->end() ? 0 : static_cast<int>(it - list->begin());
}

void Transform::SetSiblingIndex(int index) {
    std::vector<Transform*>* list = Siblings();
    if (!list || list->empty()) return;
    // Removed first, so the index is clamped against the other siblings. With four siblings and
    // index 9, three remain, the index becomes 3 and the object goes last.
    std::erase(*list, this);
    index = std::clamp(index, 0, static_cast<int>(list->size()));
    list->insert(list->begin() + index, this);
}

void Transform::SetAsLastSibling() {
    std::vector<Transform*>* list = Siblings();
    if (!list) return;
    SetSiblingIndex(static_cast<int>(list->size()) - 1);
}

// ---------------------------------------------------------------------------------------------------------------
// Free functions

void Destroy(Object* object, float delaySeconds) {
    if (!object) return;
    if (delaySeconds > 0) {
        // The frame number keeps even a tiny delay from ending in the same frame.
        GetState().delayedDestroys.push_back(
            DelayedDestroy{Time::time() + delaySeconds, Time::frameCount(), Ref<Object>(object)});
        return;
    }
    WorldAccess::Mark(*object);
}

SceneObject* Clone(const SceneObject& original, Transform* parent) {
    return WorldAccess::Clone(original, parent, nullptr, nullptr);
}

SceneObject* Clone(const SceneObject& original, Vector3 position, Quaternion rotation, Transform* parent) {
    return WorldAccess::Clone(original, parent, &position, &rotation);
}

void KeepAcrossLoads(SceneObject* object) {
    if (object) WorldAccess::Keep(*object);
}

void detail::VisitLoadedRoots(const std::function<bool(SceneObject&)>& visit) {
    State& state = GetState();
    WorldAccess::EnsureScenes(state);
    std::vector<Scene*> scenes;
    for (auto& s : state.loaded)
        scenes.push_back(s.get());
    scenes.push_back(state.kept.get());
    // Goes through the loaded scenes and then the kept one; a visit that returns false ends the
    // whole walk. GetRootObjects returns a copy, so a visit may add or move roots.
    for (Scene* scene : scenes)
        for (SceneObject* root : scene->GetRootObjects())
            if (!visit(*root)) return;
}

// ---------------------------------------------------------------------------------------------------------------
// Scenes and the resource folder

std::vector<SceneObject*> Scene::GetRootObjects() const {
    std::vector<SceneObject*> out;
    out.reserve(roots_.size());
    for (Transform* t : roots_)
        out.push_back(&t->object());
    return out;
}

void Scenes::Register(std::string name, std::function<void(Scene&)> build) {
    // Registering a name again replaces its builder; scenes already built from it are not touched.
    GetState().builders[std::move(name)] = std::move(build);
}

bool Scenes::IsRegistered(std::string_view name) {
    const State& state = GetState();
    return state.builders.find(name) != state.builders.end();
}

std::shared_ptr<SceneLoad> Scenes::Load(std::string name, SceneLoadMode mode) {
    // Checked right away so that the caller sees null for an unknown name. RunLoad checks again,
    // since a Reset may have come in between.
    if (!IsRegistered(name)) {
        LogConsole::LogError(fmt::format("scene \"{}\" is not registered", name));
        return nullptr;
    }
    return WorldAccess::QueueLoad(std::move(name), mode);
}

Scene& Scenes::Active() {
    State& state = GetState();
    WorldAccess::EnsureScenes(state);
    return *state.active;
}

void Scenes::SetActive(Scene& scene) {
    State& state = GetState();
    // A scene that is not in the loaded list is ignored, and that includes the kept scene.
    for (auto& s : state.loaded)
        if (s.get() == &scene) state.active = &scene;
}

std::vector<Scene*> Scenes::Loaded() {
    State& state = GetState();
    WorldAccess::EnsureScenes(state);
    std::vector<Scene*> out;
    for (auto& s : state.loaded)
        out.push_back(s.get());
    return out;
}

Scene* Scenes::Find(std::string_view name) {
    for (Scene* s : Loaded())
        if (s->name() == name) return s;
    return nullptr;
}

Scene& Scenes::Kept() {
    State& state = GetState();
    WorldAccess::EnsureScenes(state);
    return *state.kept;
}

// Entries are added without a check for duplicates; LoadResource uses the first one with the path.
void ResourceFolder::RegisterPrefab(std::string path, std::function<void(SceneObject& root)> build) {
    Resource r;
    r.path = std::move(path);
    r.build = std::move(build);
    GetState().resources.push_back(std::move(r));
}

void ResourceFolder::RegisterAsset(std::string path, std::function<std::unique_ptr<Object>()> make) {
    Resource r;
    r.path = std::move(path);
    r.make = std::move(make);
    GetState().resources.push_back(std::move(r));
}

Object* ResourceFolder::LoadObject(std::string_view path) {
    return WorldAccess::LoadResource(path);
}

std::vector<Object*> ResourceFolder::LoadAll(std::string_view folder) {
    // Loading runs builders, so the paths are copied out before the first load.
    std::vector<std::string> paths;
    for (const Resource& r : GetState().resources) {
        // The slash test keeps folder names whole: "UI" takes "UI/Window", where index 2 is '/',
        // but not "UIKit/Window", where it is 'K'. A folder given with a trailing slash does not
        // match its contents.
        const bool inside =
            folder.empty() || r.path == folder ||
            (r.path.size() > folder.size() && r.path.starts_with(folder) && r.path[folder.size()] == '/');
        if (inside) paths.push_back(r.path);
    }
    std::vector<Object*> out;
    for (const std::string& p : paths)
        if (Object* o = LoadObject(p)) out.push_back(o);
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// The frame

void World::EarlyPhase() {
    LogConsole::DeliverQueued();
    FileRequest::CompletePending();
    WorldAccess::RunStarts();
    WorldAccess::RunFixedSteps();
}

void World::UpdatePhase() {
    // Catches the scripts that the fixed steps enabled, so that they get OnFrame in this frame.
    WorldAccess::RunStarts();
    WorldAccess::RunPass<kFrame, &Script::OnFrame>("OnFrame");
    WorldAccess::RunDelayedCalls();
    Routines::ResumeWaiting();
    // A script created in OnFrame, a delayed call or a routine starts here and gets OnLateFrame in
    // the same frame, while its first OnFrame comes in the next.
    WorldAccess::RunStarts();
    WorldAccess::RunPass<kLate, &Script::OnLateFrame>("OnLateFrame");
}

void World::EndPhase() {
    WorldAccess::RunPass<kGui, &Script::OnGuiPass>("OnGuiPass");
    // Due destroys are marked just before the frees, so they go in this frame. Loads come last,
    // after the passes, because a Single load frees scripts.
    WorldAccess::RunDelayedDestroys();
    WorldAccess::ProcessDestroys();
    WorldAccess::RunLoads();
}

void World::RunQuitHooks() {
    WorldAccess::QuitHooks();
}

void World::LoadSceneNow(const std::string& name) {
    WorldAccess::LoadNow(name);
}

void World::Reset() {
    WorldAccess::Reset();
}

int World::ObjectCount() {
    // Counts templates too, and objects that are marked but not yet freed.
    return static_cast<int>(GetState().objects.size());
}

int World::ScriptCount() {
    // Nulls left by freed scripts are taken off. Disabled scripts count; those on templates do
    // not, as they are not registered.
    return static_cast<int>(GetState().scripts.size() - GetState().holes);
}

}  // namespace Engine
