#include "server/scene_server.h"

#include <condition_variable>
#include <mutex>

#include "engine/clock.h"
#include "runtime/logging/n_debug.h"
#include "runtime/threading/thread_pool.h"
#include "runtime/threading/timer_event.h"

namespace Net::Server {

using Event::NDebug;
using Share::NetCmd;
using Share::RPCModel;

namespace {

// The scene updates run here, apart from the general pool, so that blocking application work there cannot delay
// a tick. Made on first use, never destroyed.
System::ThreadPool& ScenePool() {
    static auto* pool = new System::ThreadPool(System::ThreadPool::DefaultMinThreads(), 64);
    return *pool;
}

thread_local bool t_inSceneUpdate = false;

}  // namespace

SceneServerCore::~SceneServerCore() {
    for (const Ref<SceneCore>& scene : Scenes.SnapshotValues())
        scene->SetSerializers(nullptr, nullptr);
}

bool SceneServerCore::InSceneUpdate() {
    return t_inSceneUpdate;
}

Ref<SceneCore> SceneServerCore::Find(const std::string& name) const {
    Ref<SceneCore> scene;
    if (!Scenes.TryGetValue(name, scene)) return nullptr;
    return scene;
}

bool SceneServerCore::Store(const Ref<SceneCore>& scene, bool log) {
    if (scene->Name.empty()) {
        if (log) NDebug::LogError("创建的场景必须给名称,场景名称必须是唯一的!");
        return false;
    }
    if (Scenes.ContainsKey(scene->Name)) return false;
    // In place before the scene is in the table, so that no tick updates it without them; the former ones come back
    // when another thread stored the name first.
    ServerCore* server = &server_;
    auto hooks = server_.SerializeHooks.Load();
    auto former =
        scene->SetSerializers([server](const Share::OperationList& list) { return server->OnSerializeOpt(list); },
                              [hooks](const RPCModel& model) { return hooks->OnSerializeRPC(model); });
    if (!Scenes.TryAdd(scene->Name, scene)) {
        scene->SetSerializers(std::move(former.first), std::move(former.second));
        return false;
    }
    return true;
}

bool SceneServerCore::RemoveScenePlayer(const PlayerRef& player, bool isEntMain, SceneCall exitCurrentSceneCall) {
    if (!player) return false;
    const std::string name = player->SceneName();
    if (name.empty()) return false;
    Ref<SceneCore> scene = Find(name);
    if (!scene) return false;
    // Deferred as one when asked from a hook, so that the call keeps its place between the two moves.
    SceneLock::RunOrDefer([this, player, isEntMain, scene, call = std::move(exitCurrentSceneCall)] {
        scene->Remove(player);
        if (call) call(scene);
        if (!isEntMain) return;
        if (Ref<SceneCore> main = Find(server_.MainSceneName)) main->JoinPlayer(player);
    });
    return true;
}

bool SceneServerCore::RemoveScene(const std::string& name, bool addToMainScene, SceneCall exitCurrentSceneCall) {
    Ref<SceneCore> scene;
    if (!Scenes.TryRemove(name, scene)) return false;
    SceneLock::RunOrDefer([this, scene, addToMainScene, call = std::move(exitCurrentSceneCall)] {
        if (call) call(scene);
        if (addToMainScene) {
            // Looked up after the removal: the main scene removing itself has no main scene to go to.
            Ref<SceneCore> main = Find(server_.MainSceneName);
            if (main && main != scene) {
                std::shared_ptr<const SceneCore::PlayerList> players = scene->Snapshot();
                main->JoinPlayers(*players);
            }
        }
        scene->RemoveScene();
    });
    return true;
}

void SceneServerCore::OnSceneRelay(const PlayerRef& client, const RPCModel& model) {
    // The payload copied out of the receive buffer and sent raw.
    const RPCModel relay(model.cmd, model.Buffer(), model.kernel, false, model.methodHash);
    if (Ref<SceneCore> scene = SceneCore::Of(*client)) {
        std::shared_ptr<const SceneCore::PlayerList> players = scene->Snapshot();
        server_.Multicast(*players, relay);
        return;
    }
    // In no scene: back to the sender only.
    server_.Call(client, relay);
}

void SceneServerCore::OnOperationSync(const PlayerRef& client, const Share::OperationList& list) {
    if (client->OnOperationSync(list)) return;
    if (Ref<SceneCore> scene = SceneCore::Of(*client)) scene->RaiseOperationSync(client, list);
}

void SceneServerCore::Run(std::stop_token stop) {
    abandon_.store(false);
    Event::TimerTick timer;
    std::uint32_t rollOver = Engine::Clock::TickCount() + 1000;
    while (server_.IsRunServer.load() && !stop.stop_requested()) {
        try {
            const std::uint32_t tick = Engine::Clock::TickCount();
            if (timer.CheckTimeout(tick, std::uint32_t(server_.SyncSceneTime), true)) UpdateScenes();
            if (Engine::Clock::Reached(tick, rollOver)) {
                RollFps();
                rollOver = tick + 1000;
            }
        } catch (const std::exception& e) {
            NDebug::LogError(std::string("场景更新异常:") + e.what());
        } catch (...) {
            NDebug::LogError("场景更新异常:unknown exception");
        }
    }
}

void SceneServerCore::UpdateScenes() {
    const std::vector<Ref<SceneCore>> scenes = Scenes.SnapshotValues();
    if (scenes.empty()) return;
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t remaining;
    };
    auto wait = std::make_shared<Wait>();
    wait->remaining = scenes.size();
    for (const Ref<SceneCore>& scene : scenes) {
        ScenePool().QueueUserWorkItem([this, scene, wait] {
            UpdateScene(*scene);
            std::lock_guard lock(wait->mutex);
            if (--wait->remaining == 0) wait->done.notify_all();
        });
    }
    std::unique_lock lock(wait->mutex);
    while (wait->remaining > 0) {
        // Close from inside an update joins this thread: it must not wait for that update any more.
        if (abandon_.load()) return;
        wait->done.wait_for(lock, std::chrono::milliseconds(1));
    }
}

void SceneServerCore::UpdateScene(SceneCore& scene) {
    struct Mark {
        Mark() { t_inSceneUpdate = true; }
        ~Mark() { t_inSceneUpdate = false; }
    } mark;
    try {
        scene.UpdateLock(server_, NetCmd::OperationSync);
        scene.currFps.fetch_add(1, std::memory_order_relaxed);
    } catch (const std::exception& e) {
        NDebug::LogError(std::string("场景轮询异常:") + e.what());
    } catch (...) {
        NDebug::LogError("场景轮询异常:unknown exception");
    }
}

void SceneServerCore::RollFps() {
    for (const Ref<SceneCore>& scene : Scenes.SnapshotValues()) {
        scene->preFps.store(scene->currFps.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

}  // namespace Net::Server
