#pragma once
// Scenes, registered in code by name, and the resource folder, whose prefabs and assets are registered in code
// by path.
//
// A scene load runs at the end of the frame it was asked for in (after the frame's destroys), or of the next
// frame when asked for outside one. Single mode first destroys every root of every loaded scene except the kept
// objects (KeepAcrossLoads), unloads those scenes, then builds the new one and makes it the active scene. Additive
// mode builds the new scene beside the loaded ones; it becomes active only when no other scene is loaded. Objects
// made while a scene builds belong to it. Before any load, one untitled scene ("") is loaded and active.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/scene_object.h"

namespace Engine {

enum class SceneLoadMode { Single, Additive };

class Scene {
public:
    const std::string& name() const { return name_; }
    int handle() const { return handle_; }
    bool isLoaded() const { return loaded_; }
    std::vector<SceneObject*> GetRootObjects() const;
    int rootCount() const { return static_cast<int>(roots_.size()); }

private:
    friend struct WorldAccess;
    friend class Transform;
    std::string name_;
    int handle_ = 0;
    bool loaded_ = false;
    std::vector<Transform*> roots_;
};

// The progress of a scene load.
class SceneLoad {
public:
    bool isDone() const { return done_; }
    // The scene it built, once done; nullptr before.
    Scene* scene() const { return scene_.get(); }
    const std::string& name() const { return name_; }

private:
    friend struct WorldAccess;
    std::string name_;
    SceneLoadMode mode_ = SceneLoadMode::Single;
    bool done_ = false;
    std::shared_ptr<Scene> scene_;
};

class Scenes {
public:
    // Registers (or replaces) the builder of a scene.
    static void Register(std::string name, std::function<void(Scene&)> build);
    static bool IsRegistered(std::string_view name);
    // Asks for a load. An unknown name logs an error and returns nullptr.
    static std::shared_ptr<SceneLoad> Load(std::string name, SceneLoadMode mode = SceneLoadMode::Single);
    static Scene& Active();
    static void SetActive(Scene& scene);
    // The loaded scenes in load order (the kept objects' scene not among them).
    static std::vector<Scene*> Loaded();
    // The loaded scene of that name that was loaded first; nullptr when none is.
    static Scene* Find(std::string_view name);
    // The scene of the objects kept across loads.
    static Scene& Kept();
};

// Prefabs and assets of the resource folder. A prefab's builder gets a template root object named after the last
// path segment and fills it (components, children); it runs on the first Load of the path, after which each
// script on the template gets OnEditCheck. Assets are made by their factory on first Load. Either is kept until a
// shutdown.
class ResourceFolder {
public:
    static void RegisterPrefab(std::string path, std::function<void(SceneObject& root)> build);
    static void RegisterAsset(std::string path, std::function<std::unique_ptr<Object>()> make);
    // The object at path as a T (the template root of a prefab); nullptr when nothing is registered there or it is
    // no T.
    template <class T>
    static T* Load(std::string_view path) {
        return dynamic_cast<T*>(LoadObject(path));
    }
    static Object* LoadObject(std::string_view path);
    // Every object whose path lies in folder ("" for all), in registration order.
    static std::vector<Object*> LoadAll(std::string_view folder);
};

}  // namespace Engine
