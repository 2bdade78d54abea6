#pragma once
// Scenes: a named group of players on the server that shares one stream of replication operations. A scene
// collects the operations its players send (and those server code adds) and, at every scene update, multicasts
// the pending ones as OperationLists (command OperationSync) to every player in it, the sender included.
//
// SceneCore is the type-erased scene the server works on (players as NetPlayer); NetScene<Player> is the typed
// scene applications derive from; DefaultScene is NetScene<NetPlayer> with nothing added. A scene is always held
// by a shared pointer (std::make_shared): its players refer back to it weakly.
//
// Locking. Each scene has one re-entrant lock (Lock()). Joins and leaves, the update and the hooks run under it;
// the pending operations have a short lock of their own, so adding an operation never waits for an update.
//   - A move (a player leaving one scene for another) takes both scene locks together, re-checks the player's
//     scene once it holds them and starts again when it changed; moves of one player never run at once.
//   - Every join, leave or move requested while this thread already holds a scene lock (from a hook: OnEnter,
//     OnBeginExit, OnExit, a player's OnUpdate, OnEnter or OnExit) is deferred: it runs on the same
//     thread right after the thread's outermost scene lock is released, in the order requested. So a hook that
//     calls AddPlayer, Remove or a server's SwitchScene returns before the move has happened; the move sees the
//     state of that later moment.
//   - Code that walks a scene's players takes Snapshot() (no lock) or holds Lock(). Lock() from a thread that holds
//     another scene's lock is refused (InvalidOperationException): it could deadlock.
//   - The frame-rate counters are atomic.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "buffers/bytes.h"
#include "containers/fast_list.h"
#include "containers/shared_snapshot.h"
#include "runtime/reflection/object.h"
#include "serialization/model/operation.h"
#include "serialization/model/rpc_model.h"
#include "server/net_player.h"

namespace Net::Server {

class ServerCore;
class SceneCore;

// Holds one or two scene locks for its lifetime. Blocks only when the thread holds no other scene lock (or
// already holds these); the release of the thread's outermost scene lock runs the moves deferred meanwhile.
class SceneLock {
public:
    explicit SceneLock(const SceneCore& scene);
    SceneLock(const SceneCore& a, const SceneCore& b);
    ~SceneLock();
    SceneLock(const SceneLock&) = delete;
    SceneLock& operator=(const SceneLock&) = delete;

    // Whether this thread holds any scene lock, or is inside a move.
    static bool Busy();
    // Runs `move` now when the thread is not Busy(), else queues it for the end of the outermost lock.
    static void RunOrDefer(std::function<void()> move);

private:
    const SceneCore* a_;
    const SceneCore* b_;
};

class SceneCore : public Object, public std::enable_shared_from_this<SceneCore> {
public:
    using SerializeOpt = std::function<System::Bytes(const Share::OperationList&)>;
    using SerializeRpc = std::function<System::Bytes(const Share::RPCModel&)>;
    using PlayerList = std::vector<PlayerRef>;

    SceneCore();
    // Capacity = number.
    explicit SceneCore(std::int32_t number);
    // Lets go of the serializers; players still listed are left in no scene (no hooks).
    ~SceneCore() override;
    SceneCore(const SceneCore&) = delete;
    SceneCore& operator=(const SceneCore&) = delete;

    // The scene's name, its key in the server's table; set before the scene is registered.
    std::string Name;
    // For applications only: nothing checks it when a player is added.
    std::int32_t Capacity = 0;
    // Number of updates that sent operations; written into each OperationList.
    std::atomic<std::uint32_t> frame{0};
    // The identity number: unique among live scenes, never 0 or -1.
    const std::int32_t hash;
    // Updates completed in the last full second, and in the current one.
    std::atomic<std::int32_t> preFps{0};
    std::atomic<std::int32_t> currFps{0};

    std::int32_t FPS() const { return preFps.load(std::memory_order_relaxed); }
    // Most operations per sent list (500); below 1: ArgumentOutOfRangeException.
    std::int32_t Split() const { return split_.load(std::memory_order_relaxed); }
    void SetSplit(std::int32_t split);
    std::int32_t Count() const;
    std::int32_t SceneNumber() const { return Count(); }
    bool IsFull() const { return Count() >= Capacity; }
    // Pending operations now.
    std::int32_t OperationCount() const;

    // The players (list order; a removal moves the last one into the freed place). Players() is for a caller
    // that holds Lock(); Snapshot() is a copy, taken without waiting, valid on any thread.
    const System::FastList<PlayerRef>& Players() const { return players_; }
    const System::FastList<PlayerRef>& Clients() const { return players_; }
    std::shared_ptr<const PlayerList> Snapshot() const { return snapshot_.Load(); }
    SceneLock Lock() const { return SceneLock(*this); }
    std::recursive_mutex& SyncRoot() const { return mutex_; }

    // ---- membership (the add and remove steps; see the locking rules above) ---------------------------------
    // Nothing when the player is here (its SceneHash is this scene's); otherwise it leaves its scene (the remove
    // steps there), takes this scene's name and object, is appended, then OnEnter of the scene and the player's
    // own OnEnter, then its SceneHash. Through the typed AddPlayer of the scene.
    void JoinPlayer(const PlayerRef& client) { JoinPlayerErased(client); }
    // The add steps for every player of the collection as it is now, each once, in order, player by player.
    void JoinPlayers(std::span<const PlayerRef> collection) { JoinPlayersErased(collection); }
    // Nothing when the player is not here; otherwise OnBeginExit, out of the list, OnExit, the player's OnExit,
    // and the player is in no scene (Scene null, SceneHash -1, SceneName "").
    void Remove(const PlayerRef& client);
    // Every player through the remove steps.
    void RemoveAll();
    // RemoveAll, then OnRemove.
    void RemoveScene();
    virtual void OnRemove() {}
    static Ref<SceneCore> Of(const NetPlayer& player);

    // ---- operations -----------------------------------------------------------------------------------------
    virtual void AddOperation(const Share::Operation& opt);
    virtual void AddOperations(const std::vector<Share::Operation>& opts);
    virtual void AddOperations(const Array<Share::Operation>& opts);
    // A call (command 0, by name or hash) serialized with the scene's RPC serializer into an operation of `cmd`;
    // the forms without cmd use CallRpc (1). A scene that was never registered: InvalidOperationException.
    virtual void AddOperation(std::uint8_t cmd, const std::string& func, ObjectArray pars);
    virtual void AddOperation(std::uint8_t cmd, std::uint16_t func, ObjectArray pars);
    virtual void AddOperation(const std::string& func, ObjectArray pars);
    virtual void AddOperation(std::uint16_t func, ObjectArray pars);
    void RemoveOperations();

    // ---- update ---------------------------------------------------------------------------------------------
    // Update under the scene's lock.
    void UpdateLock(ServerCore& handle, std::uint8_t cmd);
    // No players: nothing (the operations wait). Otherwise every player's OnUpdate in list order, then, when
    // operations are pending, frame + 1 and SendOperitions.
    virtual void Update(ServerCore& handle, std::uint8_t cmd);
    // The first `count` pending operations as one OperationList(frame, ...) multicast raw to the players.
    virtual void OnPacket(ServerCore& handle, std::uint8_t cmd, std::int32_t count);
    virtual void OnPacket(ServerCore& handle, std::uint8_t cmd, std::int32_t count, std::span<const PlayerRef> players,
                          System::FastList<Share::Operation>& operations);
    virtual void OnPacket(ServerCore& handle, std::uint8_t cmd, std::int32_t count, const PlayerRef& client,
                          System::FastList<Share::Operation>& operations);
    // The pending operations in lists of at most Split, in arrival order, all with the current frame
    // (1200 -> 500, 500, 200).
    void SendOperitions(ServerCore& handle, std::uint8_t cmd);
    void SendOperitions(ServerCore& handle, std::uint8_t cmd, const PlayerRef& client);

    // ---- registration (the scene server) --------------------------------------------------------------------
    // Replaces both serializers; returns the ones replaced.
    std::pair<SerializeOpt, SerializeRpc> SetSerializers(SerializeOpt opt, SerializeRpc rpc);
    bool HasSerializers() const;

    // "{0}:{1}/{2} opts:{3}": name, players, capacity, pending operations.
    std::string ToString() const override;

protected:
    // The typed scene routes these to its typed virtuals.
    virtual void JoinPlayerErased(const PlayerRef& client) { AddSteps(client); }
    virtual void JoinPlayersErased(std::span<const PlayerRef> collection) { AddStepsEach(collection); }
    virtual void RaiseEnter(const PlayerRef& client) { (void)client; }
    virtual void RaiseBeginExit(const PlayerRef& client) { (void)client; }
    virtual void RaiseExit(const PlayerRef& client) { (void)client; }

public:
    // The player's operation list reached this scene: by default AddOperations(list.operations).
    virtual void RaiseOperationSync(const PlayerRef& client, const Share::OperationList& list) {
        (void)client;
        AddOperations(list.operations);
    }

protected:
    // The add steps of one player, and of each player of a collection, with the locking rules above.
    void AddSteps(const PlayerRef& client);
    void AddStepsEach(std::span<const PlayerRef> collection);

private:
    friend class SceneLock;
    void AddLocked(const PlayerRef& client, const Ref<SceneCore>& old);
    void RemoveLocked(const PlayerRef& client);
    void Publish();
    SerializeOpt OptSerializer() const;
    SerializeRpc RpcSerializer() const;
    std::vector<Share::Operation> TakeOperations(std::int32_t count, System::FastList<Share::Operation>& from);
    void RemoveOne(const PlayerRef& client);

    mutable std::recursive_mutex mutex_;
    System::FastList<PlayerRef> players_;
    System::SharedSnapshot<const PlayerList> snapshot_;
    mutable std::mutex opsMutex_;
    System::FastList<Share::Operation> operations_;
    mutable std::mutex serializeMutex_;
    SerializeOpt onSerializeOpt_;
    SerializeRpc onSerializeRpc_;
    std::atomic<std::int32_t> split_{500};
};

// The typed scene over the application's player type.
template <class Player>
requires std::is_base_of_v<NetPlayer, Player>
class NetScene : public SceneCore {
public:
    using SceneCore::SceneCore;

    // A scene of Capacity `number` that `client` has entered (the scene is shared before the player enters).
    template <class S = NetScene>
    static Ref<S> WithPlayer(const Ref<Player>& client, std::int32_t number) {
        Ref<S> scene = std::make_shared<S>();
        scene->Capacity = number;
        scene->AddPlayer(client);
        return scene;
    }

    static Ref<Player> As(const PlayerRef& player) { return std::static_pointer_cast<Player>(player); }

    // The add steps (see SceneCore::JoinPlayer).
    virtual void AddPlayer(const Ref<Player>& client) { AddSteps(client); }
    virtual void AddPlayers(std::span<const Ref<Player>> collection) {
        std::vector<PlayerRef> erased(collection.begin(), collection.end());
        AddStepsEach(erased);
    }
    // The hooks run under the scene's lock (and, in a move, the other scene's). A join, leave or move asked for
    // from them (AddPlayer, Remove, the server's SwitchScene ...) runs right after this thread's outermost scene
    // lock is released, in request order: the call returns before it has happened.
    virtual void OnEnter(const Ref<Player>& client) { (void)client; }
    virtual void OnBeginExit(const Ref<Player>& client) { (void)client; }
    virtual void OnExit(const Ref<Player>& client) { (void)client; }
    virtual void OnOperationSync(const Ref<Player>& client, const Share::OperationList& list) {
        (void)client;
        AddOperations(list.operations);
    }
    // The players now, typed (a copy).
    std::vector<Ref<Player>> PlayersCopy() const {
        std::shared_ptr<const PlayerList> all = Snapshot();
        std::vector<Ref<Player>> typed;
        typed.reserve(all->size());
        for (const PlayerRef& p : *all)
            typed.push_back(As(p));
        return typed;
    }

    void RaiseOperationSync(const PlayerRef& client, const Share::OperationList& list) override {
        OnOperationSync(As(client), list);
    }

protected:
    void JoinPlayerErased(const PlayerRef& client) override { AddPlayer(As(client)); }
    void JoinPlayersErased(std::span<const PlayerRef> collection) override {
        std::vector<Ref<Player>> typed;
        typed.reserve(collection.size());
        for (const PlayerRef& p : collection)
            typed.push_back(As(p));
        AddPlayers(typed);
    }
    void RaiseEnter(const PlayerRef& client) override { OnEnter(As(client)); }
    void RaiseBeginExit(const PlayerRef& client) override { OnBeginExit(As(client)); }
    void RaiseExit(const PlayerRef& client) override { OnExit(As(client)); }
};

class DefaultScene : public NetScene<NetPlayer> {
public:
    using NetScene<NetPlayer>::NetScene;
};

}  // namespace Net::Server
