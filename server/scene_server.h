#pragma once
// The scene server: ServerBase<Player, Scene> derives from ServerBase<Player> and adds the table of scenes, the
// main scene that every player enters at login, the "SceneTickHandle" thread and the scene operations. Every
// transport server derives from it; the non-generic transports close it over NetPlayer and DefaultScene.
//
// SceneServerCore is its type-erased part (the table, the tick, the relay, the removals), working on SceneCore and
// NetPlayer; ServerBase<Player, Scene> is the typed layer whose virtual operations applications override.
//
// The scene tick: every SyncSceneTime ms (33: 31 updates a second) every scene in the table updates on the scene
// pool, all in parallel, and the tick waits for them; each update sends its pending operations as OperationSync
// records. Once a second each scene's FPS takes the updates of the second that ended.
//
// Moves from hooks: a scene operation of this server called while the calling thread holds a scene lock (from a
// scene's OnEnter, OnBeginExit or OnExit, or a player's OnUpdate, OnEnter or OnExit) returns at once with
// the result it will have; its moves run on the same thread right after the thread's outermost scene lock is
// released, in the order requested (see server/net_scene.h). OnSceneGroupSet runs under no scene lock.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "containers/exception.h"
#include "runtime/threading/thread_name.h"
#include "serialization/model/net_cmd.h"
#include "server/concurrent_map.h"
#include "server/net_scene.h"
#include "server/server_base.h"

namespace Net::Server {

class SceneServerCore {
public:
    using SceneCall = std::function<void(const Ref<SceneCore>&)>;

    explicit SceneServerCore(ServerCore& server) : server_(server) {}
    SceneServerCore(const SceneServerCore&) = delete;
    SceneServerCore& operator=(const SceneServerCore&) = delete;
    // Lets the scenes still in the table go of this server's serializers.
    ~SceneServerCore();

    // Scene name -> scene.
    ConcurrentMap<std::string, Ref<SceneCore>> Scenes;

    Ref<SceneCore> Find(const std::string& name) const;
    // Stores the scene under its name with the server's serializers; false for an empty name (logged when `log`)
    // or a name that is taken. The serializers are in place before any tick can see the scene.
    bool Store(const Ref<SceneCore>& scene, bool log);
    // The player's scene from its name in the table; the remove, the call and the move into the main scene.
    bool RemoveScenePlayer(const PlayerRef& player, bool isEntMain, SceneCall exitCurrentSceneCall);
    bool RemoveScene(const std::string& name, bool addToMainScene, SceneCall exitCurrentSceneCall);
    void OnSceneRelay(const PlayerRef& client, const Share::RPCModel& model);
    void OnOperationSync(const PlayerRef& client, const Share::OperationList& list);

    // The body of "SceneTickHandle": ticks until the server stops or `stop` is requested.
    void Run(std::stop_token stop);
    // One tick: every scene of the table updates on the scene pool; returns once all have finished.
    void UpdateScenes();
    // The per-scene step of a tick.
    void UpdateScene(SceneCore& scene);
    // Every scene's FPS takes the updates of the second that ended.
    void RollFps();
    // Close called from a scene update: the tick stops waiting for the update that called it.
    void AbandonWaits() { abandon_.store(true); }
    static bool InSceneUpdate();

private:
    ServerCore& server_;
    std::atomic<bool> abandon_{false};
};

template <class Player, class Scene>
requires(!std::is_void_v<Scene>) &&
    std::is_base_of_v<NetScene<Player>, Scene>&& std::is_default_constructible_v<Scene> class ServerBase<Player, Scene>
    : public ServerBase<Player, void> {
    using Core = ServerBase<Player, void>;

public:
    using SceneCall = std::function<void(const Ref<Scene>&)>;

    ServerBase() = default;
    ~ServerBase() override {
        if (this->IsRunServer.load()) ServerCore::Close();
        FreeInstance();
    }

    // The first server of this pair of types that started while none was registered.
    static inline std::atomic<ServerBase*> Instance{nullptr};

    // Scene name -> scene; every scene in it is a Scene.
    ConcurrentMap<std::string, Ref<SceneCore>>& Scenes() { return scenes_.Scenes; }
    static Ref<Scene> AsScene(const Ref<SceneCore>& scene) { return std::static_pointer_cast<Scene>(scene); }
    static Ref<Player> AsPlayer(const PlayerRef& player) { return std::static_pointer_cast<Player>(player); }
    // The player's scene, or null.
    static Ref<Scene> SceneOf(const Ref<Player>& player) {
        return player ? std::dynamic_pointer_cast<Scene>(SceneCore::Of(*player)) : nullptr;
    }

    using Core::operator[];
    // A name not in the table: KeyNotFoundException.
    Ref<Scene> operator[](const std::string& sceneID) const {
        Ref<SceneCore> scene = scenes_.Find(sceneID);
        if (!scene) throw KeyNotFoundException("The given key was not present in the dictionary.");
        return AsScene(scene);
    }
    std::vector<Ref<Scene>> GetScenes() const {
        std::vector<Ref<Scene>> all;
        for (const Ref<SceneCore>& s : scenes_.Scenes.SnapshotValues())
            all.push_back(AsScene(s));
        return all;
    }
    bool IsHasScene(const std::string& sceneID) const { return scenes_.Scenes.ContainsKey(sceneID); }

    // ---- creating scenes ------------------------------------------------------------------------------------
    // Empty name: "创建的场景必须给名称,场景名称必须是唯一的!" and null; a taken name: null.
    Ref<Scene> CreateScene(const Ref<Scene>& scene) {
        if (!scene || !scenes_.Store(scene, true)) return nullptr;
        OnSceneGroupSet(scene);
        return scene;
    }
    Ref<Scene> CreateScene(const std::string& name) { return CreateScene(name, std::make_shared<Scene>()); }
    Ref<Scene> CreateScene(const std::string& name, const Ref<Scene>& scene) {
        if (!scene) return nullptr;
        scene->Name = name;
        return CreateScene(scene);
    }
    // The player leaves its scene for the new one; an empty or taken name: null and nothing changes.
    Ref<Scene> CreateScene(const Ref<Player>& player, const Ref<Scene>& scene, Ref<Scene>& oldScene) {
        oldScene = SceneOf(player);
        if (!scene || !scenes_.Store(scene, false)) return nullptr;
        if (oldScene) oldScene->Remove(player);
        OnSceneGroupSet(scene);
        scene->AddPlayer(player);
        return scene;
    }
    virtual Ref<Scene> CreateScene(const Ref<Player>& player, const std::string& name) {
        return CreateScene(player, name, std::make_shared<Scene>());
    }
    virtual Ref<Scene> CreateScene(const Ref<Player>& player, const std::string& name, const Ref<Scene>& scene) {
        if (!scene) return nullptr;
        scene->Name = name;
        Ref<Scene> old;
        return CreateScene(player, scene, old);
    }
    Ref<Scene> CreateScene(const Ref<Player>& player, const Ref<Scene>& scene) {
        Ref<Scene> old;
        return CreateScene(player, scene, old);
    }
    // Raised once for every scene that enters the table.
    virtual void OnSceneGroupSet(const Ref<Scene>& scene) { (void)scene; }
    // The main scene made at start: MainSceneName, Capacity 1000 (never enforced). Null: no main scene.
    virtual Ref<Scene> OnAddDefaultScene() {
        Ref<Scene> scene = std::make_shared<Scene>();
        scene->Name = this->MainSceneName;
        scene->Capacity = 1000;
        return scene;
    }

    // ---- moving players -------------------------------------------------------------------------------------
    // Empty name: null; the player's scene has that name: it, nothing changes; else the scene of that name (the
    // object form), or null when there is none.
    Ref<Scene> SwitchScene(const Ref<Player>& player, const std::string& name, Ref<Scene>& oldScene) {
        oldScene = SceneOf(player);
        if (name.empty()) return nullptr;
        if (oldScene && oldScene->Name == name) return oldScene;
        Ref<SceneCore> found = scenes_.Find(name);
        if (!found) return nullptr;
        return SwitchScene(player, AsScene(found), oldScene);
    }
    // The player leaves its scene (also when it is enterScene), then enters enterScene.
    Ref<Scene> SwitchScene(const Ref<Player>& player, const Ref<Scene>& enterScene, Ref<Scene>& oldScene) {
        oldScene = SceneOf(player);
        if (!enterScene) return nullptr;
        if (oldScene) oldScene->Remove(player);
        enterScene->AddPlayer(player);
        return enterScene;
    }
    virtual Ref<Scene> SwitchScene(const Ref<Player>& player, const std::string& name) {
        Ref<Scene> old;
        return SwitchScene(player, name, old);
    }
    Ref<Scene> SwitchScene(const Ref<Player>& player, const Ref<Scene>& enterScene) {
        Ref<Scene> old;
        return SwitchScene(player, enterScene, old);
    }
    virtual Ref<Scene> JoinScene(const Ref<Player>& player, const std::string& name) {
        return SwitchScene(player, name);
    }
    Ref<Scene> JoinScene(const Ref<Player>& player, const Ref<Scene>& scene) { return SwitchScene(player, scene); }
    virtual Ref<Scene> EnterScene(const Ref<Player>& player, const std::string& name) {
        return SwitchScene(player, name);
    }
    Ref<Scene> EnterScene(const Ref<Player>& player, const Ref<Scene>& scene) { return SwitchScene(player, scene); }

    // ---- leaving and removing -------------------------------------------------------------------------------
    // False when the player's scene name is empty or not in the table; else the player leaves that scene, then
    // exitCurrentSceneCall(scene), then, with isEntMain, it enters the main scene (none registered: it stays in no
    // scene).
    virtual bool RemoveScenePlayer(const Ref<Player>& player, bool isEntMain = true,
                                   SceneCall exitCurrentSceneCall = nullptr) {
        return scenes_.RemoveScenePlayer(player, isEntMain, Erase(std::move(exitCurrentSceneCall)));
    }
    virtual bool ExitScene(const Ref<Player>& player, bool isEntMain = true, SceneCall exitCurrentSceneCall = nullptr) {
        return RemoveScenePlayer(player, isEntMain, std::move(exitCurrentSceneCall));
    }
    // False when the table has no such scene; else it leaves the table, exitCurrentSceneCall(scene), its players
    // move into the main scene with addToMainScene (player by player; with no main scene, or when it was the main
    // scene, they end in no scene), then its RemoveScene().
    virtual bool RemoveScene(const std::string& name, bool addToMainScene = true,
                             SceneCall exitCurrentSceneCall = nullptr) {
        return scenes_.RemoveScene(name, addToMainScene, Erase(std::move(exitCurrentSceneCall)));
    }

    void Close() override {
        if (SceneServerCore::InSceneUpdate()) scenes_.AbandonWaits();
        Core::Close();
    }

protected:
    // Removal and sign-out: ExitScene(client, false).
    void ExitSceneHandler(const PlayerRef& client) override { ExitScene(AsPlayer(client), false, nullptr); }
    void OnAddPlayerToScene(const PlayerRef& client) override {
        if (Ref<SceneCore> main = scenes_.Find(this->MainSceneName)) AsScene(main)->AddPlayer(AsPlayer(client));
    }
    void OnOperationSync(const PlayerRef& client, const Share::OperationList& list) override {
        scenes_.OnOperationSync(client, list);
    }
    void OnSceneRelay(const PlayerRef& client, const Share::RPCModel& model) override {
        scenes_.OnSceneRelay(client, model);
    }
    void CheckInstance() override {
        Core::CheckInstance();
        ServerBase* expected = nullptr;
        Instance.compare_exchange_strong(expected, this);
    }
    void FreeInstance() override {
        Core::FreeInstance();
        ServerBase* expected = this;
        Instance.compare_exchange_strong(expected, nullptr);
    }
    void AddDefaultScene() override {
        Ref<Scene> scene = OnAddDefaultScene();
        if (!scene) return;
        this->MainSceneName = scene->Name;
        CreateScene(scene);
    }
    void CreateSceneTickThread() override {
        std::jthread thread([this](std::stop_token stop) { SceneUpdateHandle(stop); });
        System::NameThread(thread.native_handle(), "SceneTickHandle");
        this->AddServerThread("SceneTickHandle", std::move(thread));
    }
    virtual void SceneUpdateHandle(std::stop_token stop) { scenes_.Run(stop); }

    SceneServerCore& SceneHost() { return scenes_; }

private:
    static SceneServerCore::SceneCall Erase(SceneCall call) {
        if (!call) return nullptr;
        return [call = std::move(call)](const Ref<SceneCore>& scene) { call(AsScene(scene)); };
    }

    SceneServerCore scenes_{*this};
};

}  // namespace Net::Server
