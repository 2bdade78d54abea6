/*
 * Keeps each scene's player list and pending operations, moves players between scenes, and sends
 * the pending operations at an update. A move goes from AddSteps through the player's stripe and
 * the scene locks to AddLocked, which takes the player out of the old scene and publishes a fresh
 * snapshot. What a thread holds and has put off is thread-local, so a request made under a lock is
 * queued there and run by Drain. Locks are taken in the order stripe, scene locks, then the short
 * mutexes for operations or serializers. SetSerializers must come before operations can be packed.
 */
#include "server/net_scene.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "containers/exception.h"
#include "runtime/logging/n_debug.h"
#include "serialization/model/net_cmd.h"
#include "server/server_base.h"

namespace Net::Server {

using Event::NDebug;
using Share::Operation;
using Share::OperationList;
using Share::RPCModel;

namespace {

// The scene locks this thread holds (with repeats for re-entry), the locks and move scopes it is inside, and the
// moves it deferred until its outermost one ends.
struct ThreadState {
    std::vector<const SceneCore*> held;
    // Counts move scopes as well as locks, so it can be above zero while held is empty.
    std::int32_t depth = 0;
    std::deque<std::function<void()>> deferred;
    // Set while Drain runs, so that a deferred move releasing its own locks does not start a
    // second, nested drain.
    bool draining = false;
};
thread_local ThreadState t_state;

// Deferred moves one release may run; a hook that keeps requesting moves for ever is cut off here.
constexpr std::size_t MaxDeferredMoves = 65536;
// Attempts of one move whose player keeps changing scenes under it.
constexpr int MaxMoveAttempts = 1000;

// Runs the queue with depth at 0, so each deferred request finds the thread not busy and really
// executes. Requests its hooks make go to the back of the same queue and are picked up by this
// loop, which keeps request order without recursion.
void Drain() {
    ThreadState& s = t_state;
    if (s.draining || s.depth != 0) return;
    s.draining = true;
    std::size_t ran = 0;
    while (!s.deferred.empty()) {
        // The count is per drain: 65536 moves run, and on the next pass whatever is still queued
        // is dropped.
        if (++ran > MaxDeferredMoves) {
            NDebug::LogError(fmt::format("scene moves deferred without end: {0} dropped", s.deferred.size()));
            s.deferred.clear();
            break;
        }
        // Taken out of the queue before it runs, because the move may push further entries onto
        // the deque.
        std::function<void()> move = std::move(s.deferred.front());
        s.deferred.pop_front();
        // Drain is called from destructors, where an escaping exception would end the process, so
        // a failed move is logged and the next one still runs.
        try {
            move();
        } catch (const std::exception& e) {
            NDebug::LogError(e.what());
        } catch (...) {
            NDebug::LogError("scene move: unknown exception");
        }
    }
    s.draining = false;
}

// A move in progress on this thread: moves requested inside it are deferred to its end.
struct MoveScope {
    MoveScope() { ++t_state.depth; }
    ~MoveScope() {
        --t_state.depth;
        Drain();
    }
    MoveScope(const MoveScope&) = delete;
    MoveScope& operator=(const MoveScope&) = delete;
};

// Moves of one player never run at once: each holds its player's stripe, taken before any scene lock and only by a
// thread that holds no scene lock.
std::mutex& MoveMutex(const NetPlayer* player) {
    // Never freed, so the stripes stay usable by threads still running during static destruction.
    static auto* stripes = new std::array<std::mutex, 256>();
    return (*stripes)[(reinterpret_cast<std::uintptr_t>(player) >> 4) % stripes->size()];
}

bool Holds(const SceneCore* scene) {
    const auto& held = t_state.held;
    return std::find(held.begin(), held.end(), scene) != held.end();
}

// Scene identity numbers: a process-wide counter that skips 0, -1 and numbers still held by a live scene.
struct HashTable {
    std::mutex mutex;
    std::unordered_set<std::int32_t> live;
    std::uint32_t next = 0;
};
HashTable& Hashes() {
    static auto* table = new HashTable();
    return *table;
}
std::int32_t NewHash() {
    HashTable& t = Hashes();
    std::lock_guard lock(t.mutex);
    while (true) {
        // The unsigned counter wraps cleanly: after 0xFFFFFFFE (-2) come -1 and 0, both skipped,
        // then 1 again. From there the live set is what prevents a number from being handed out
        // twice.
        const auto candidate = std::int32_t(++t.next);
        if (candidate == 0 || candidate == -1) continue;
        if (t.live.insert(candidate).second) return candidate;
    }
}
void FreeHash(std::int32_t hash) {
    HashTable& t = Hashes();
    std::lock_guard lock(t.mutex);
    t.live.erase(hash);
}

}  // namespace

// ---- SceneLock ---------------------------------------------------------------------------------------------------

SceneLock::SceneLock(const SceneCore& scene) : a_(&scene), b_(nullptr) {
    // Checked before anything is locked or recorded, so a throw leaves the thread's state
    // untouched. Re-entry on a held scene passes, since its mutex is recursive.
    if (!t_state.held.empty() && !Holds(&scene))
        throw InvalidOperationException("a scene lock is held on this thread: lock another scene only outside it");
    scene.mutex_.lock();
    t_state.held.push_back(&scene);
    ++t_state.depth;
}

// The same scene given twice is reduced to a single lock with b_ null, so the destructor releases
// it once.
SceneLock::SceneLock(const SceneCore& a, const SceneCore& b) : a_(&a), b_(&a == &b ? nullptr : &b) {
    if (b_ == nullptr) {
        if (!t_state.held.empty() && !Holds(&a))
            throw InvalidOperationException("a scene lock is held on this thread: lock another scene only outside it");
        a.mutex_.lock();
    } else if (t_state.held.empty()) {
        // std::lock takes both without deadlock, even when another thread asks for the same pair
        // in the opposite order.
        std::lock(a.mutex_, b.mutex_);
    } else if (Holds(&a) && Holds(&b)) {
        // This thread already owns both recursive mutexes, so plain locking in any order cannot
        // block here.
        a.mutex_.lock();
        b.mutex_.lock();
    } else {
        throw InvalidOperationException("a scene lock is held on this thread: lock another scene only outside it");
    }
    t_state.held.push_back(&a);
    if (b_ != nullptr) t_state.held.push_back(&b);
    ++t_state.depth;
}

SceneLock::~SceneLock() {
    auto& held = t_state.held;
    auto drop = [&held](const SceneCore* scene) {
        // Removes the latest entry for the scene, leaving those of outer locks. With held = [A, B,
        // A], dropping A finds index 2 from the back, and std::next(it).base() is the forward
        // iterator to that same element.
        auto it = std::find(held.rbegin(), held.rend(), scene);
        if (it != held.rend()) held.erase(std::next(it).base());
        scene->mutex_.unlock();
    };
    if (b_ != nullptr) drop(b_);
    drop(a_);
    // Lowered only after the mutexes are unlocked, so the moves Drain starts can lock other
    // scenes.
    --t_state.depth;
    Drain();
}

bool SceneLock::Busy() {
    return t_state.depth > 0;
}

// A move run at once passes its exceptions to the caller; a queued one has them logged by Drain
// instead. An empty function is ignored.
void SceneLock::RunOrDefer(std::function<void()> move) {
    if (!move) return;
    if (Busy()) {
        t_state.deferred.push_back(std::move(move));
        return;
    }
    move();
}

// ---- SceneCore ---------------------------------------------------------------------------------------------------

SceneCore::SceneCore() : hash(NewHash()), snapshot_(std::make_shared<const PlayerList>()) {}

SceneCore::SceneCore(std::int32_t number) : SceneCore() {
    Capacity = number;
}

SceneCore::~SceneCore() {
    {
        std::lock_guard lock(serializeMutex_);
        onSerializeOpt_ = nullptr;
        onSerializeRpc_ = nullptr;
    }
    // Nobody else can reach the scene now: players still listed are left in no scene, so that a later scene
    // given this number never takes them for its own.
    for (std::int32_t i = 0; i < players_.Count(); ++i) {
        const PlayerRef& p = players_._items[std::size_t(i)];
        if (!p || p->SceneHash.load() != hash) continue;
        p->SetScene(nullptr);
        p->SetSceneName("");
        p->SceneHash.store(-1);
    }
    // Comes after the loop, because NewHash may give the number to another scene as soon as it is
    // erased.
    FreeHash(hash);
}

void SceneCore::SetSplit(std::int32_t split) {
    // A split of 0 would never shrink the remaining size in SendOperitions, and its loop would not
    // end.
    if (split < 1) throw ArgumentOutOfRangeException("Split must be at least 1.", "Split");
    split_.store(split, std::memory_order_relaxed);
}

// Reads the published snapshot, so it needs no scene lock. Inside OnBeginExit the leaving player
// is still counted; inside OnExit it no longer is.
std::int32_t SceneCore::Count() const {
    return std::int32_t(Snapshot()->size());
}

std::int32_t SceneCore::OperationCount() const {
    std::lock_guard lock(opsMutex_);
    return operations_.Count();
}

// Null when the player has no scene or its scene is not a SceneCore.
Ref<SceneCore> SceneCore::Of(const NetPlayer& player) {
    return std::dynamic_pointer_cast<SceneCore>(player.Scene());
}

// Call it under the scene's lock after every change to players_. It stores a new list instead of
// editing the old one, so readers still walking an earlier snapshot are not disturbed.
void SceneCore::Publish() {
    PlayerList copy;
    copy.reserve(std::size_t(players_.Count()));
    for (std::int32_t i = 0; i < players_.Count(); ++i)
        copy.push_back(players_._items[std::size_t(i)]);
    snapshot_.Store(std::make_shared<const PlayerList>(std::move(copy)));
}

// ---- membership --------------------------------------------------------------------------------------------------

namespace {
Ref<SceneCore> Shared(SceneCore& scene) {
    Ref<SceneCore> self = scene.weak_from_this().lock();
    if (!self) throw InvalidOperationException("a scene is held by a shared pointer: make it with std::make_shared");
    return self;
}
}  // namespace

void SceneCore::AddSteps(const PlayerRef& client) {
    if (!client) return;
    Ref<SceneCore> self = Shared(*this);
    if (SceneLock::Busy()) {
        // The captured pointers keep scene and player alive until the queue runs. The retry enters
        // at AddSteps, so an overridden AddPlayer is not run a second time for one request.
        SceneLock::RunOrDefer([self, client] { self->AddSteps(client); });
        return;
    }
    MoveScope scope;
    std::lock_guard move(MoveMutex(client.get()));
    for (int attempt = 0; attempt < MaxMoveAttempts; ++attempt) {
        Ref<SceneCore> old = Of(*client);
        // Lives inside the loop so that continue releases the locks before the next look. The old
        // scene must be read before locking, since it decides which locks to take.
        std::optional<SceneLock> lock;
        if (old && old.get() != this) {
            lock.emplace(*old, *this);
        } else {
            lock.emplace(*this);
        }
        // The player's scene changed between the look and the lock: look again.
        if (Of(*client) != old) continue;
        AddLocked(client, old);
        return;
    }
    throw InvalidOperationException("the player kept changing scenes: the move was given up");
}

void SceneCore::AddStepsEach(std::span<const PlayerRef> collection) {
    // The collection as it is now, each player once, in order; each one moves on its own.
    std::vector<PlayerRef> each;
    each.reserve(collection.size());
    std::unordered_set<const NetPlayer*> seen;
    for (const PlayerRef& p : collection)
        if (p && seen.insert(p.get()).second) each.push_back(p);
    Ref<SceneCore> self = Shared(*this);
    if (SceneLock::Busy()) {
        // Queued as one entry, so the whole collection counts as a single move against
        // MaxDeferredMoves.
        SceneLock::RunOrDefer([self, each = std::move(each)] {
            for (const PlayerRef& p : each)
                self->AddSteps(p);
        });
        return;
    }
    // No lock spans the loop. When called directly, moves requested by one player's hooks run
    // before the next player joins; inside a drain they wait behind the whole collection.
    for (const PlayerRef& p : each)
        AddSteps(p);
}

// The caller holds this scene's lock and, when old is another scene, that one too.
void SceneCore::AddLocked(const PlayerRef& client, const Ref<SceneCore>& old) {
    if (client->SceneHash.load() == hash) return;
    // Must come first: the remove steps clear the player's scene, name and number, and would wipe
    // the new values if they ran later.
    if (old) old->RemoveLocked(client);
    client->SetSceneName(Name);
    client->SetScene(shared_from_this());
    players_.Add(client);
    // Published before the hooks, so a snapshot or Count() taken in OnEnter already includes the
    // new player.
    Publish();
    RaiseEnter(client);
    client->OnEnter();
    // Stored last: while the enter hooks run, the player does not yet carry this scene's number,
    // and whoever reads the number finds a player whose hooks have finished.
    client->SceneHash.store(hash);
}

// Membership is decided by SceneHash under the lock, so a second removal, or one for a player who
// has since moved on, does nothing. The scene pointer and name are cleared after both exit hooks,
// which can therefore still read them.
void SceneCore::RemoveLocked(const PlayerRef& client) {
    if (client->SceneHash.load() != hash) return;
    RaiseBeginExit(client);
    players_.Remove(client);
    Publish();
    RaiseExit(client);
    client->OnExit();
    client->SetScene(nullptr);
    client->SceneHash.store(-1);
    client->SetSceneName("");
}

// Needs no retry as AddSteps does: only this scene is locked, and RemoveLocked checks membership
// again under that lock. The thread must not be busy when it is called.
void SceneCore::RemoveOne(const PlayerRef& client) {
    MoveScope scope;
    std::lock_guard move(MoveMutex(client.get()));
    SceneLock lock(*this);
    RemoveLocked(client);
}

void SceneCore::Remove(const PlayerRef& client) {
    if (!client) return;
    Ref<SceneCore> self = Shared(*this);
    if (SceneLock::Busy()) {
        SceneLock::RunOrDefer([self, client] { self->Remove(client); });
        return;
    }
    RemoveOne(client);
}

void SceneCore::RemoveAll() {
    Ref<SceneCore> self = Shared(*this);
    if (SceneLock::Busy()) {
        SceneLock::RunOrDefer([self] { self->RemoveAll(); });
        return;
    }
    // Player by player, each under its own move; players that entered meanwhile go as well. A player listed here
    // whose number is not this scene's (a hook that re-entered mid-join) is dropped from the list at the end.
    for (int round = 0; round < 3; ++round) {
        std::shared_ptr<const PlayerList> now = Snapshot();
        if (now->empty()) return;
        for (const PlayerRef& p : *now)
            RemoveOne(p);
    }
    SceneLock lock(*this);
    players_.Clear();
    Publish();
}

void SceneCore::RemoveScene() {
    Ref<SceneCore> self = Shared(*this);
    if (SceneLock::Busy()) {
        SceneLock::RunOrDefer([self] { self->RemoveScene(); });
        return;
    }
    RemoveAll();
    // Runs after the players are out and with no scene lock held by this thread, unlike the enter
    // and exit hooks.
    OnRemove();
}

// ---- operations --------------------------------------------------------------------------------------------------

void SceneCore::AddOperation(const Operation& opt) {
    std::lock_guard lock(opsMutex_);
    operations_.Add(opt);
}

void SceneCore::AddOperations(const std::vector<Operation>& opts) {
    // One lock for the whole batch, so operations added by other threads cannot land in the middle
    // of it.
    std::lock_guard lock(opsMutex_);
    for (const Operation& opt : opts)
        operations_.Add(opt);
}

void SceneCore::AddOperations(const Array<Operation>& opts) {
    if (opts.IsNull()) return;
    std::lock_guard lock(opsMutex_);
    for (const Operation& opt : opts)
        operations_.Add(opt);
}

namespace {
ByteArray ToByteArray(const System::Bytes& bytes) {
    if (!bytes) return ByteArray();
    return ByteArray::From(std::span<const std::uint8_t>(bytes.Data(), std::size_t(bytes.Length())));
}
}  // namespace

void SceneCore::AddOperation(std::uint8_t cmd, const std::string& func, ObjectArray pars) {
    // A copy of the function, so serializing runs without the serializer mutex and stays valid if
    // the serializers are replaced meanwhile. The call is serialized here on the caller's thread,
    // not at the next update.
    SerializeRpc serialize = RpcSerializer();
    if (!serialize) throw InvalidOperationException("the scene was never registered: it has no RPC serializer");
    const System::Bytes bytes = serialize(RPCModel(0, String(func), std::move(pars)));
    AddOperation(Operation(cmd, ToByteArray(bytes)));
}

void SceneCore::AddOperation(std::uint8_t cmd, std::uint16_t func, ObjectArray pars) {
    SerializeRpc serialize = RpcSerializer();
    if (!serialize) throw InvalidOperationException("the scene was never registered: it has no RPC serializer");
    const System::Bytes bytes = serialize(RPCModel(0, func, std::move(pars)));
    AddOperation(Operation(cmd, ToByteArray(bytes)));
}

void SceneCore::AddOperation(const std::string& func, ObjectArray pars) {
    AddOperation(Share::NetCmd::CallRpc, func, std::move(pars));
}

void SceneCore::AddOperation(std::uint16_t func, ObjectArray pars) {
    AddOperation(Share::NetCmd::CallRpc, func, std::move(pars));
}

void SceneCore::RemoveOperations() {
    std::lock_guard lock(opsMutex_);
    operations_.Clear();
}

// The list passed in must be one that opsMutex_ guards. The count is only an upper limit, since
// RemoveOperations may have run since it was measured: asking for 500 with 200 left takes 200.
std::vector<Operation> SceneCore::TakeOperations(std::int32_t count, System::FastList<Operation>& from) {
    std::lock_guard lock(opsMutex_);
    const std::int32_t n = std::min(count, from.Count());
    if (n <= 0) return {};
    std::optional<std::vector<Operation>> taken = from.GetRemoveRange(0, n);
    return taken ? std::move(*taken) : std::vector<Operation>();
}

// ---- update ------------------------------------------------------------------------------------------------------

void SceneCore::UpdateLock(ServerCore& handle, std::uint8_t cmd) {
    // A thread already holding this scene's lock goes on and re-enters it; one busy with anything
    // else has to wait for its outermost release.
    if (SceneLock::Busy() && !Holds(this)) {
        Ref<SceneCore> self = Shared(*this);
        // The server is captured by reference, so it must outlive the lock or move that delays
        // this update.
        SceneLock::RunOrDefer([self, &handle, cmd] { self->UpdateLock(handle, cmd); });
        return;
    }
    SceneLock lock(*this);
    Update(handle, cmd);
}

// Takes no lock itself; UpdateLock supplies it. Under that lock, joins and leaves asked for by an
// OnUpdate are deferred until after the operations have been sent.
void SceneCore::Update(ServerCore& handle, std::uint8_t cmd) {
    if (players_.Count() == 0) return;
    // A copy: an OnUpdate may change the list.
    const std::shared_ptr<const PlayerList> walk = Snapshot();
    for (const PlayerRef& p : *walk)
        p->OnUpdate();
    if (OperationCount() > 0) {
        frame.fetch_add(1, std::memory_order_relaxed);
        SendOperitions(handle, cmd);
    }
}

void SceneCore::SendOperitions(ServerCore& handle, std::uint8_t cmd) {
    // Measured once, so operations that arrive while sending stay queued for a later update
    // instead of prolonging this one.
    std::int32_t size = OperationCount();
    const std::int32_t split = Split();
    // Strictly less, so an exact multiple leaves a full last list and no empty one: 1000 with a
    // split of 500 sends 500 in the loop and 500 after it.
    while (split < size) {
        OnPacket(handle, cmd, split);
        size -= split;
    }
    if (size > 0) OnPacket(handle, cmd, size);
}

void SceneCore::SendOperitions(ServerCore& handle, std::uint8_t cmd, const PlayerRef& client) {
    std::int32_t size = OperationCount();
    const std::int32_t split = Split();
    while (split < size) {
        // Takes from the scene's shared pending list, so what goes to this client is gone from the
        // next multicast.
        OnPacket(handle, cmd, split, client, operations_);
        size -= split;
    }
    if (size > 0) OnPacket(handle, cmd, size, client, operations_);
}

void SceneCore::OnPacket(ServerCore& handle, std::uint8_t cmd, std::int32_t count) {
    // Needed even when called outside an update: the span below points into the storage of
    // players_, which a join or leave could move.
    SceneLock lock(*this);
    std::span<const PlayerRef> players(players_._items.data(), std::size_t(players_.Count()));
    OnPacket(handle, cmd, count, players, operations_);
}

void SceneCore::OnPacket(ServerCore& handle, std::uint8_t cmd, std::int32_t count, std::span<const PlayerRef> players,
                         System::FastList<Operation>& operations) {
    std::vector<Operation> taken = TakeOperations(count, operations);
    SerializeOpt serialize = OptSerializer();
    if (!serialize) throw InvalidOperationException("the scene was never registered: it has no operation serializer");
    System::Bytes bytes = serialize(OperationList(frame.load(), Array<Operation>::From(taken)));
    // A list the serializer could not write (it has logged why) is not sent as an empty record.
    if (bytes.Length() == 0) return;
    handle.Multicast(players, cmd, std::move(bytes), false, false);
}

void SceneCore::OnPacket(ServerCore& handle, std::uint8_t cmd, std::int32_t count, const PlayerRef& client,
                         System::FastList<Operation>& operations) {
    std::vector<Operation> taken = TakeOperations(count, operations);
    SerializeOpt serialize = OptSerializer();
    if (!serialize) throw InvalidOperationException("the scene was never registered: it has no operation serializer");
    System::Bytes bytes = serialize(OperationList(frame.load(), Array<Operation>::From(taken)));
    if (bytes.Length() == 0) return;
    handle.SendRT(client, cmd, std::move(bytes), false, false);
}

// ---- registration ------------------------------------------------------------------------------------------------

std::pair<SceneCore::SerializeOpt, SceneCore::SerializeRpc> SceneCore::SetSerializers(SerializeOpt opt,
                                                                                      SerializeRpc rpc) {
    std::lock_guard lock(serializeMutex_);
    // The old pair is handed to the caller rather than destroyed here, so whatever the functions
    // captured is not torn down under the mutex.
    std::pair<SerializeOpt, SerializeRpc> replaced{std::move(onSerializeOpt_), std::move(onSerializeRpc_)};
    onSerializeOpt_ = std::move(opt);
    onSerializeRpc_ = std::move(rpc);
    return replaced;
}

bool SceneCore::HasSerializers() const {
    std::lock_guard lock(serializeMutex_);
    return bool(onSerializeOpt_);
}

SceneCore::SerializeOpt SceneCore::OptSerializer() const {
    std::lock_guard lock(serializeMutex_);
    return onSerializeOpt_;
}

SceneCore::SerializeRpc SceneCore::RpcSerializer() const {
    std::lock_guard lock(serializeMutex_);
    return onSerializeRpc_;
}

std::string SceneCore::ToString() const {
    // A scene "lobby" with 3 players, capacity 10 and 42 pending operations gives "lobby:3/10
    // opts:42". The two counts are read one after the other, not as a single consistent state.
    return fmt::format("{0}:{1}/{2} opts:{3}", Name, Count(), Capacity, OperationCount());
}

}  // namespace Net::Server
