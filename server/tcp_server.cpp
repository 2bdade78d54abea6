#include "server/tcp_server.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>

#include <fmt/format.h>

#include "buffers/buffer_pool.h"
#include "containers/queue_safe.h"
#include "engine/clock.h"
#include "net/reactor.h"
#include "net/send_tail.h"
#include "protocol/connection_records.h"
#include "runtime/storage/config.h"
#include "runtime/threading/thread_name.h"

namespace Net::Server {

using Event::NDebug;
using Share::NetCmd;
using Sockets::IoStatus;
using Sockets::Reactor;
using Sockets::Socket;

namespace {

std::uint32_t Now() {
    return Engine::Clock::TickCount();
}

using Engine::Clock;

// A pending socket is closed this long after its accept when no hello decided it.
constexpr std::uint32_t PendingTimeout = 10000;
// How long after the hello the token frame is waited for.
constexpr std::uint32_t TokenWait = 1000;
// Bytes one pending socket may hold before the hello is decided: the varint and one token frame fit many times.
constexpr std::size_t PendingLimit = 4096;
// One receive of a connection.
constexpr std::size_t ReceiveChunk = 65536;

System::SegmentRef SegmentOf(std::span<const std::uint8_t> bytes) {
    System::SegmentRef segment = System::BufferPool::Take(std::int32_t(bytes.size()));
    segment->Write(bytes.data(), std::int32_t(bytes.size()));
    segment->Position = segment->Offset;
    segment->Count = std::int32_t(bytes.size());
    return segment;
}

}  // namespace

void TcpHost::OnConnectLost(const PlayerRef& client) {
    NDebug::Log(fmt::format("[{0}]连接中断!", client->ToString()));
}

void TcpHost::OnReconnecting(const PlayerRef& client) {
    NDebug::Log(fmt::format("[{0}]断线重连成功", client->ToString()));
}

// ---- state ---------------------------------------------------------------------------------------------------------

namespace {

// The transport's part of one player. `mutex` guards every field but `tail`, which the send mutex of the player
// guards (the writer's), and the two flags that count the tail.
struct PlayerState {
    std::mutex mutex;
    // False until the accept step has queued Identify and the token: the player's bytes wait until then.
    bool ready = false;
    std::optional<Protocol::ReconnectToken> token;
    // The completion-set key of the current socket (completion server), 0 when none is armed.
    std::uint64_t key = 0;
    std::shared_ptr<Socket> socket;
    Sockets::SendTail tail;
    // Whether the tail is counted in Impl::tails; set once the transport has forgotten the player.
    std::atomic<bool> tailCounted{false};
    std::atomic<bool> forgotten{false};
};

// Work for a group's processing thread: a new player's admission (no socket: its early bytes, then its socket
// armed), or a re-attach of a lost player onto a new socket.
struct Inbound {
    std::shared_ptr<Socket> socket;
    Sockets::Endpoint remote;
    // Bytes that came with the hello, fed to the player before anything read later.
    std::vector<std::uint8_t> early;
    PlayerRef player;
};

struct GroupState {
    explicit GroupState(const ThreadGroup* g) : group(g) {}
    const ThreadGroup* group;
    Reactor reactor;
    System::QueueSafe<std::shared_ptr<Inbound>> inbox;
    // The keys (user ids) of the sockets the last wait reported readable, hang-ups and errors included; sorted.
    // Touched by the group's processing thread only.
    std::vector<std::uint64_t> ready;
};

// The group whose processing thread this is (null on every other thread).
thread_local GroupState* passGroup = nullptr;

// The players' states, spread over shards so that the processing and completion threads rarely meet on a lock.
struct StateShard {
    std::mutex mutex;
    std::unordered_map<const NetPlayer*, std::shared_ptr<PlayerState>> states;
};
constexpr std::size_t StateShards = 16;

struct Pending {
    std::shared_ptr<Socket> socket;
    Sockets::Endpoint remote;
    std::uint32_t acceptTick = 0;
    std::vector<std::uint8_t> bytes;
    bool heard = false;
    std::uint32_t helloTick = 0;
};

}  // namespace

struct TcpTransport::Impl {
    Impl(ServerCore& c, TcpHost& h, bool comp) : core(c), host(h), completion(comp) {}

    ServerCore& core;
    TcpHost& host;
    const bool completion;

    // Made by CreateServerSocket, read-only until Clear (every thread is joined before).
    std::unordered_map<const ThreadGroup*, std::unique_ptr<GroupState>> groups;
    std::unique_ptr<Reactor> completions;

    mutable std::array<StateShard, StateShards> shards;
    // Completion keys to their players.
    std::mutex keyedMutex;
    std::unordered_map<std::uint64_t, PlayerRef> keyed;
    std::uint64_t nextKey = 1;
    // Players whose send tail is pending now: while there is none, a pass does not look at a player's tail.
    std::atomic<std::int32_t> tails{0};

    mutable std::mutex pendingMutex;
    std::deque<Pending> pending;
    // The sockets pending now, the ones a check pass has taken out included.
    std::atomic<std::size_t> pendingCount{0};

    StateShard& ShardOf(const NetPlayer* player) const {
        return shards[(reinterpret_cast<std::uintptr_t>(player) >> 6) % StateShards];
    }
    std::shared_ptr<PlayerState> State(const NetPlayer* player) const {
        StateShard& shard = ShardOf(player);
        std::lock_guard lock(shard.mutex);
        auto it = shard.states.find(player);
        return it == shard.states.end() ? nullptr : it->second;
    }
    // Whether the last wait of this processing thread reported the player's socket readable.
    bool Readable(const PlayerRef& player) const {
        const GroupState* group = passGroup;
        if (!group || group->ready.empty() || player->Group() != group->group) return false;
        return std::binary_search(group->ready.begin(), group->ready.end(), std::uint64_t(player->UserID));
    }
    void NoteTail(PlayerState& state);
    void Collect(GroupState& group, std::chrono::milliseconds wait);
    void Admit(const Inbound& r);
    GroupState* Group(const PlayerRef& player) const {
        auto it = groups.find(player->Group());
        return it == groups.end() ? nullptr : it->second.get();
    }

    void AcceptLoop(std::stop_token stop);
    void CheckPending();
    void Decide(Pending& p, const Protocol::Hello& hello);
    void CompletionLoop(std::stop_token stop);
    void OnCompleted(std::uint64_t key);
    void ProcessLoop(ThreadGroup& group, std::stop_token stop);
    void DrainInbox(GroupState& group);
    void Apply(const Inbound& r);
    void Arm(const PlayerRef& player, PlayerState& state, GroupState* group);
    void Disarm(const PlayerRef& player, PlayerState& state, GroupState* group);
    void Feed(const PlayerRef& player, std::span<const std::uint8_t> bytes);
    void Lost(const PlayerRef& player, std::uint32_t tick, const Socket* only = nullptr);
};

TcpTransport::TcpTransport(ServerCore& core, TcpHost& host, bool completion)
    : impl_(std::make_unique<Impl>(core, host, completion)) {}

TcpTransport::~TcpTransport() = default;

void TcpTransport::CreateServerSocket(std::uint16_t port) {
    auto socket = std::make_shared<Socket>(Socket::Tcp());
    socket->SetNoDelay(true);
    // A restart binds the port again while the connections closed by the last Close are in TIME_WAIT.
    socket->SetReuseAddress(true);
    socket->Bind(Sockets::Endpoint::Any(port));
    socket->Listen(std::max(1, impl_->core.LineUp));
    impl_->groups.clear();
    for (const auto& group : impl_->core.ThreadGroups)
        impl_->groups.emplace(group.get(), std::make_unique<GroupState>(group.get()));
    if (impl_->completion) impl_->completions = std::make_unique<Reactor>();
    impl_->core.Server = std::move(socket);
}

std::vector<std::pair<std::string, std::jthread>> TcpTransport::CreateThreads() {
    std::vector<std::pair<std::string, std::jthread>> threads;
    std::jthread accept([impl = impl_.get()](std::stop_token stop) { impl->AcceptLoop(stop); });
    System::NameThread(accept.native_handle(), "AcceptConnect");
    threads.emplace_back("ProcessAcceptConnect", std::move(accept));
    if (impl_->completion) {
        const std::int32_t n = std::max(1, impl_->core.MaxThread);
        for (std::int32_t i = 0; i < n; ++i) {
            std::jthread t([impl = impl_.get()](std::stop_token stop) { impl->CompletionLoop(stop); });
            System::NameThread(t.native_handle(), "TcpIocp" + std::to_string(i));
            threads.emplace_back("TcpCompletion" + std::to_string(i), std::move(t));
        }
    }
    return threads;
}

std::jthread TcpTransport::ProcessThread(ThreadGroup& group) {
    std::jthread thread([impl = impl_.get(), &group](std::stop_token stop) { impl->ProcessLoop(group, stop); });
    System::NameThread(thread.native_handle(), "NetProc" + std::to_string(group.Id - 1));
    return thread;
}

std::size_t TcpTransport::PendingCount() const {
    return impl_->pendingCount.load();
}

// ---- accept thread -------------------------------------------------------------------------------------------------

void TcpTransport::Impl::AcceptLoop(std::stop_token stop) {
    std::shared_ptr<Socket> listener = core.Server;
    while (core.IsRunServer.load() && !stop.stop_requested()) {
        try {
            // The bounded wait stands in for the idle sleep.
            if (listener->PollRead(std::chrono::milliseconds(1))) {
                if (std::optional<Socket> accepted = listener->Accept()) {
                    Pending p;
                    p.socket = std::make_shared<Socket>(std::move(*accepted));
                    p.remote = p.socket->RemoteEndpoint();
                    p.acceptTick = Now();
                    std::lock_guard lock(pendingMutex);
                    pending.push_back(std::move(p));
                    // The oldest sockets go first past the cap.
                    while (std::int32_t(pending.size()) > std::max(1, core.LineUp)) {
                        pending.front().socket->Dispose();
                        pending.pop_front();
                    }
                    pendingCount.store(pending.size());
                }
            }
            CheckPending();
        } catch (const std::exception& e) {
            NDebug::LogError(fmt::format("接受异常:{0}", e.what()));
        } catch (...) {
            NDebug::LogError("接受异常:unknown");
        }
    }
}

void TcpTransport::Impl::CheckPending() {
    std::deque<Pending> list;
    {
        std::lock_guard lock(pendingMutex);
        list.swap(pending);
    }
    std::deque<Pending> keep;
    const std::uint32_t tick = Now();
    while (!list.empty()) {
        Pending p = std::move(list.front());
        list.pop_front();
        bool drop = !p.socket->Connected() || Clock::Reached(tick, p.acceptTick + PendingTimeout);
        if (!drop && p.socket->PollRead() && p.bytes.size() < PendingLimit) {
            std::uint8_t chunk[PendingLimit];
            const Sockets::IoResult r = p.socket->Receive({chunk, PendingLimit - p.bytes.size()});
            if (r.Done() && r.bytes > 0) {
                p.bytes.insert(p.bytes.end(), chunk, chunk + r.bytes);
                if (!p.heard) p.helloTick = tick;
                p.heard = true;
            } else if (r.Failed()) {
                drop = true;
            }
        }
        if (!drop && p.heard) {
            const bool final = Clock::Reached(tick, p.helloTick + TokenWait) || p.bytes.size() >= PendingLimit;
            try {
                const Protocol::Hello hello =
                    Protocol::ReadHello(p.bytes, core.PackageAdapter.get(), final, core.FrameSettings());
                if (hello.complete) {
                    Decide(p, hello);
                    continue;
                }
            } catch (const std::exception&) {
                // A malformed hello: the connection never became a player.
                drop = true;
            }
        }
        if (drop) {
            p.socket->Dispose();
            continue;
        }
        keep.push_back(std::move(p));
    }
    std::lock_guard lock(pendingMutex);
    // Sockets accepted meanwhile stay behind the older ones.
    for (auto& p : pending)
        keep.push_back(std::move(p));
    pending.swap(keep);
    pendingCount.store(pending.size());
}

void TcpTransport::Impl::Decide(Pending& p, const Protocol::Hello& hello) {
    std::vector<std::uint8_t> early(p.bytes.begin() + std::ptrdiff_t(hello.consumed), p.bytes.end());
    if (hello.preUserId != 0 && hello.token) {
        PlayerRef player;
        if (core.UIDClients.TryGetValue(hello.preUserId, player) && !player->isDispose.load()) {
            std::shared_ptr<PlayerState> state = State(player.get());
            bool lost = !player->Connected.load();
            bool match = false;
            if (state) {
                std::lock_guard lock(state->mutex);
                match = state->token && Protocol::TokenEquals(*state->token, *hello.token);
                // A break its owner has not seen yet counts as lost too.
                lost = lost || !state->socket || !state->socket->Connected();
            }
            GroupState* group = Group(player);
            if (lost && match && group) {
                auto r = std::make_shared<Inbound>();
                r->socket = p.socket;
                r->remote = p.remote;
                r->early = std::move(early);
                r->player = player;
                group->inbox.Enqueue(std::move(r));
                group->reactor.Wake();
                return;
            }
        }
    }
    // A new player, made on this thread by the accept hook.
    PlayerRef player = core.AcceptHander(p.socket, p.remote);
    if (!player) return;
    std::shared_ptr<PlayerState> state = State(player.get());
    if (!state) return;
    if (completion) {
        // Nothing receives for the player before it is armed: its early bytes go first, from here.
        Feed(player, early);
        std::lock_guard lock(state->mutex);
        state->ready = true;
        Arm(player, *state, Group(player));
        return;
    }
    // The owner thread feeds the early bytes and only then arms the socket, so that nothing read later overtakes
    // them.
    GroupState* group = Group(player);
    if (!group) return;
    auto r = std::make_shared<Inbound>();
    r->early = std::move(early);
    r->player = std::move(player);
    group->inbox.Enqueue(std::move(r));
    group->reactor.Wake();
}

// ---- per player ----------------------------------------------------------------------------------------------------

void TcpTransport::AcceptHander(const PlayerRef& client) {
    auto state = std::make_shared<PlayerState>();
    state->socket = client->Client;
    StateShard& shard = impl_->ShardOf(client.get());
    std::lock_guard lock(shard.mutex);
    shard.states.insert_or_assign(client.get(), std::move(state));
}

void TcpTransport::IssueReconnectToken(const PlayerRef& client) {
    std::shared_ptr<PlayerState> state = impl_->State(client.get());
    if (!state) return;
    const Protocol::ReconnectToken token = Protocol::NewReconnectToken();
    {
        std::lock_guard lock(state->mutex);
        state->token = token;
    }
    impl_->core.Call(client, Protocol::ReconnectTokenCmd, Protocol::WriteReconnectToken(token));
}

// Registers the player's current socket: in its group's set (polling server) or in the completion set.
// state->mutex is held.
void TcpTransport::Impl::Arm(const PlayerRef& player, PlayerState& state, GroupState* group) {
    if (!state.socket || !state.socket->Valid()) return;
    if (completion) {
        if (!completions) return;
        std::lock_guard lock(keyedMutex);
        state.key = nextKey++;
        keyed.insert_or_assign(state.key, player);
        completions->AddOneShot(*state.socket, Reactor::Read, state.key);
    } else if (group) {
        group->reactor.Add(*state.socket, Reactor::Read, std::uint64_t(player->UserID));
    }
}

void TcpTransport::Impl::Disarm(const PlayerRef& player, PlayerState& state, GroupState* group) {
    (void)player;
    if (!state.socket) return;
    if (completion) {
        std::lock_guard lock(keyedMutex);
        if (state.key) keyed.erase(state.key);
        state.key = 0;
        if (completions) completions->Remove(*state.socket);
    } else if (group) {
        group->reactor.Remove(*state.socket);
    }
}

void TcpTransport::Impl::Feed(const PlayerRef& player, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    core.receiveAmount.fetch_add(1, std::memory_order_relaxed);
    core.receiveCount.fetch_add(std::int32_t(bytes.size()), std::memory_order_relaxed);
    player->BytesReceived.fetch_add(std::int64_t(bytes.size()), std::memory_order_relaxed);
    System::SegmentRef segment = SegmentOf(bytes);
    struct GiveBack {
        System::SegmentRef& s;
        ~GiveBack() {
            if (s) s->Dispose();
        }
    } giveBack{segment};
    core.ResolveBuffer(player, *segment);
}

bool TcpTransport::CheckIsConnected(const PlayerRef& client, std::uint32_t tick) {
    if (client->Connected.load()) {
        const std::shared_ptr<Socket>& socket = client->Client;
        if (socket && socket->Connected()) return true;
        ConnectLost(client, tick);
        return false;
    }
    if (Clock::Reached(tick, client->ReconnectTimeout.load())) impl_->core.RemoveClient(client);
    return false;
}

void TcpTransport::ConnectLost(const PlayerRef& client, std::uint32_t tick) {
    impl_->Lost(client, tick);
}

void TcpTransport::Impl::Lost(const PlayerRef& client, std::uint32_t tick, const Socket* only) {
    std::shared_ptr<PlayerState> state = State(client.get());
    {
        std::unique_lock<std::mutex> lock;
        if (state) lock = std::unique_lock(state->mutex);
        // A failure of a socket the player no longer has (replaced by a re-attach) is not the player's.
        if (only && (!state || state->socket.get() != only)) return;
        if (!client->Connected.load()) return;
        // The deadline is there before anyone can see the player lost.
        client->ReconnectTimeout.store(tick + core.ReconnectionTimeout);
        if (!client->Connected.exchange(false)) return;
        if (state) Disarm(client, *state, Group(client));
    }
    client->OnConnectLost();
    host.OnConnectLost(client);
}

// The receive runs on the group's processing thread, for the sockets its last wait reported readable (a hang-up or
// an error is read too: the receive reports it). An idle player costs a look at that set and at the count of
// pending tails; its state, its locks and its socket are touched only when it has something to do.
void TcpTransport::ResolveDataQueue(const PlayerRef& client, bool& isSleep, std::uint32_t tick) {
    // The completion server receives on its completion threads.
    const bool readable = !impl_->completion && impl_->Readable(client);
    if (!readable && impl_->tails.load(std::memory_order_relaxed) == 0) return;
    std::shared_ptr<PlayerState> state = impl_->State(client.get());
    if (!state) return;
    {
        std::lock_guard lock(state->mutex);
        if (!state->ready) return;
    }
    if (state->tailCounted.load(std::memory_order_relaxed)) {
        std::lock_guard lock(client->SendMutex());
        if (state->tail.Pending() && client->Client) state->tail.Flush(*client->Client);
        impl_->NoteTail(*state);
    }
    if (!readable) return;
    const std::shared_ptr<Socket> socket = client->Client;
    if (!socket || !socket->Connected()) return;
    thread_local std::vector<std::uint8_t> scratch(ReceiveChunk);
    const Sockets::IoResult r = socket->Receive(scratch);
    if (r.Done() && r.bytes > 0) {
        impl_->Feed(client, {scratch.data(), std::size_t(r.bytes)});
        isSleep = false;
    } else if (r.Failed()) {
        ConnectLost(client, tick);
    }
}

void TcpTransport::CheckHeart(const PlayerRef& client, std::uint32_t tick) {
    (void)tick;
    const std::int32_t limit = impl_->core.HeartLimit;
    if (client->heart.load() > 5 * limit) {
        client->Redundant.store(true);
        impl_->core.RemoveClient(client);
        return;
    }
    if (client->heart.fetch_add(1) + 1 > limit)
        impl_->core.Call(client, NetCmd::SendHeartbeat, Protocol::EmptyPayload());
}

void TcpTransport::SendByteData(const PlayerRef& client, std::span<const std::uint8_t> buffer) {
    if (std::int32_t(buffer.size()) <= impl_->core.frame) return;
    const std::shared_ptr<Socket> socket = client->Client;
    if (!socket || !socket->Connected()) return;
    std::shared_ptr<PlayerState> state = impl_->State(client.get());
    if (!state) return;
    // The caller holds the player's send mutex: the tail has one writer.
    const Sockets::SendTail::Result r = state->tail.Send(*socket, buffer);
    impl_->NoteTail(*state);
    switch (r.status) {
        case Sockets::SendTail::Status::WindowFull:
            client->WindowFullError.fetch_add(1, std::memory_order_relaxed);
            return;
        case Sockets::SendTail::Status::Failed:
            if (impl_->host.OnSendErrorHandle) impl_->host.OnSendErrorHandle(client, buffer);
            return;
        case Sockets::SendTail::Status::Sent:
        case Sockets::SendTail::Status::Partial:
            break;
    }
    impl_->core.sendCount.fetch_add(std::int32_t(buffer.size()), std::memory_order_relaxed);
    impl_->core.sendAmount.fetch_add(1, std::memory_order_relaxed);
}

void TcpTransport::OnCheckPerSecond(const PlayerRef& client) {
    if (const std::int32_t n = client->WindowFullError.exchange(0); n > 0)
        NDebug::LogError(fmt::format("[{0}]发送窗口已满,等待对方接收中! {1}/秒", client->ToString(), n));
    if (const std::int32_t n = client->DataSizeError.exchange(0); n > 0)
        NDebug::LogError(fmt::format("[{0}]数据被拦截修改或数据量太大, 如果想传输大数据, 请设置PackageSize属性! {1}/秒",
                                     client->ToString(), n));
}

void TcpTransport::Forget(const PlayerRef& client) {
    std::shared_ptr<PlayerState> state;
    {
        StateShard& shard = impl_->ShardOf(client.get());
        std::lock_guard lock(shard.mutex);
        auto it = shard.states.find(client.get());
        if (it == shard.states.end()) return;
        // Only once the player is gone from the server's maps.
        if (!client->isDispose.load()) return;
        state = it->second;
        shard.states.erase(it);
    }
    // Its tail no longer counts (a sender still holding the state sees the mark and takes its own count back).
    state->forgotten.store(true);
    if (state->tailCounted.exchange(false)) impl_->tails.fetch_sub(1);
    std::lock_guard lock(state->mutex);
    impl_->Disarm(client, *state, impl_->Group(client));
    state->socket.reset();
}

void TcpTransport::Clear() {
    {
        std::lock_guard lock(impl_->pendingMutex);
        for (auto& p : impl_->pending)
            p.socket->Dispose();
        impl_->pending.clear();
        impl_->pendingCount.store(0);
    }
    for (StateShard& shard : impl_->shards) {
        std::lock_guard lock(shard.mutex);
        shard.states.clear();
    }
    {
        std::lock_guard lock(impl_->keyedMutex);
        impl_->keyed.clear();
    }
    impl_->tails.store(0);
    impl_->groups.clear();
    impl_->completions.reset();
}

// ---- processing threads --------------------------------------------------------------------------------------------

void TcpTransport::Impl::ProcessLoop(ThreadGroup& group, std::stop_token stop) {
    group.ThreadId.store(std::int64_t(::gettid()));
    auto it = groups.find(&group);
    GroupState* state = it == groups.end() ? nullptr : it->second.get();
    passGroup = state;
    while (core.IsRunServer.load() && !stop.stop_requested()) {
        bool sleep = true;
        try {
            if (state) DrainInbox(*state);
            sleep = core.NetworkPass(group);
        } catch (const std::exception& e) {
            NDebug::LogError(e.what());
        } catch (...) {
            NDebug::LogError("NetworkProcessing: unknown exception");
        }
        // A pass that found work is followed at once by the next one: its readiness is taken without waiting.
        if (state) {
            Collect(*state, std::chrono::milliseconds(sleep ? 1 : 0));
        } else if (sleep) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    passGroup = nullptr;
}

// The readiness for the next pass: one wait, then, while a wait came back full, the rest without waiting.
void TcpTransport::Impl::Collect(GroupState& group, std::chrono::milliseconds wait) {
    group.ready.clear();
    Reactor::Event events[64];
    constexpr std::int32_t MaxWaits = 256;
    for (std::int32_t n = 0; n < MaxWaits; ++n) {
        const Reactor::WaitResult w = group.reactor.Wait(events, n == 0 ? wait : std::chrono::milliseconds(0));
        for (std::int32_t i = 0; i < w.count; ++i)
            group.ready.push_back(events[i].key);
        // Less than a full wait (the wake-up may have taken a place): nothing is left behind.
        if (w.count + 1 < std::int32_t(std::size(events))) break;
    }
    std::sort(group.ready.begin(), group.ready.end());
    group.ready.erase(std::unique(group.ready.begin(), group.ready.end()), group.ready.end());
}

// Under the player's send mutex, after the tail changed: keeps `tails` counting the players whose tail is pending.
void TcpTransport::Impl::NoteTail(PlayerState& state) {
    const bool pending = state.tail.Pending();
    if (state.tailCounted.exchange(pending) != pending) tails.fetch_add(pending ? 1 : -1);
    // Forgotten meanwhile: Forget either saw this count or is seen here, and the count is taken back once.
    if (pending && state.forgotten.load() && state.tailCounted.exchange(false)) tails.fetch_sub(1);
}

void TcpTransport::Impl::DrainInbox(GroupState& group) {
    std::shared_ptr<Inbound> r;
    // Bounded: what is queued now, not what arrives while draining.
    for (std::int32_t n = 0; n < 1024 && group.inbox.TryDequeue(r); ++n) {
        if (!r->socket) {
            Admit(*r);
            continue;
        }
        try {
            Apply(*r);
        } catch (const std::exception& e) {
            r->socket->Dispose();
            NDebug::LogError(fmt::format("接受异常:{0}", e.what()));
        }
    }
}

// The owner thread takes a new player's early bytes, then arms its socket.
void TcpTransport::Impl::Admit(const Inbound& r) {
    const PlayerRef& player = r.player;
    std::shared_ptr<PlayerState> state = State(player.get());
    if (!state || player->isDispose.load()) return;
    // A record whose handling fails loses the rest of its frame, not the connection, as in a pass.
    try {
        Feed(player, r.early);
    } catch (const std::exception& e) {
        NDebug::LogError(e.what());
    } catch (...) {
        NDebug::LogError("NetworkProcessing: unknown exception");
    }
    std::lock_guard lock(state->mutex);
    state->ready = true;
    // A player refused at the accept (the server is full) is not read; it goes at its next check.
    if (player->Connected.load()) Arm(player, *state, Group(player));
}

// The owner thread takes a lost player back onto a new connection.
void TcpTransport::Impl::Apply(const Inbound& r) {
    const PlayerRef& player = r.player;
    std::shared_ptr<PlayerState> state = State(player.get());
    PlayerRef held;
    const bool present = core.AllClients.TryGetValue(player->RemotePoint, held) && held == player;
    if (!state || !present || player->isDispose.load()) {
        // Removed meanwhile: the client's next attempt gets a new player.
        r.socket->Dispose();
        return;
    }
    if (player->Connected.load()) {
        if (player->Client && player->Client->Connected()) {
            r.socket->Dispose();
            return;
        }
        Lost(player, Now());
    }
    GroupState* group = Group(player);
    {
        std::lock_guard stateLock(state->mutex);
        Disarm(player, *state, group);
        std::lock_guard sendLock(player->SendMutex());
        if (player->Client) player->Client->Dispose();
        player->Client = r.socket;
        state->socket = r.socket;
        state->tail.Clear();
        NoteTail(*state);
        state->ready = false;
    }
    // The new end point is the player's key; a reused old end point must not find it.
    core.AllClients.TryRemoveIf(player->RemotePoint, player);
    player->RemotePoint = r.remote;
    if (!core.AllClients.TryAdd(r.remote, player)) {
        NDebug::LogError(fmt::format("接受异常:{0}", "end point in use"));
    }
    player->stackStream = std::make_unique<Protocol::TcpStreamReader>(Config::Config::BaseCapacity());
    player->heart.store(0);
    player->Connected.store(true);
    core.SetClientIdentity(player);
    core.IssueReconnectToken(player);
    player->OnReconnecting();
    host.OnReconnecting(player);
    // The bytes that came with the hello go before anything the new socket delivers later.
    Feed(player, r.early);
    std::lock_guard stateLock(state->mutex);
    state->ready = true;
    Arm(player, *state, group);
}

// ---- completion threads --------------------------------------------------------------------------------------------

void TcpTransport::Impl::CompletionLoop(std::stop_token stop) {
    Reactor::Event events[16];
    while (core.IsRunServer.load() && !stop.stop_requested()) {
        try {
            if (!completions) return;
            const Reactor::WaitResult w = completions->Wait(events, std::chrono::milliseconds(10));
            for (std::int32_t i = 0; i < w.count; ++i)
                OnCompleted(events[i].key);
        } catch (const std::exception& e) {
            NDebug::LogError(e.what());
        } catch (...) {
            NDebug::LogError("OnIOCompleted: unknown exception");
        }
    }
}

// One readiness of one player's socket: one receive, its frames dispatched, then the socket re-armed.
void TcpTransport::Impl::OnCompleted(std::uint64_t key) {
    PlayerRef player;
    {
        std::lock_guard lock(keyedMutex);
        auto it = keyed.find(key);
        if (it == keyed.end()) return;
        player = it->second;
    }
    std::shared_ptr<PlayerState> state = State(player.get());
    if (!state) return;
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard lock(state->mutex);
        if (state->key != key) return;
        socket = state->socket;
    }
    if (!socket) return;
    // A record whose handling fails loses the rest of its frame, not the connection: the failure is logged and the
    // socket re-armed below, as the polling server goes on with the player at its next pass. Without the re-arm the
    // player would never be read again, not even its end of stream.
    bool failed = false;
    try {
        thread_local std::vector<std::uint8_t> scratch(ReceiveChunk);
        const Sockets::IoResult r = socket->Receive(scratch);
        if (r.Done() && r.bytes > 0) {
            Feed(player, {scratch.data(), std::size_t(r.bytes)});
        } else if (r.Failed()) {
            failed = true;
        }
    } catch (const std::exception& e) {
        NDebug::LogError(e.what());
    } catch (...) {
        NDebug::LogError("OnIOCompleted: unknown exception");
    }
    if (failed) {
        // Disarmed here; a re-attach arms its new socket under a new key.
        Lost(player, Now(), socket.get());
        return;
    }
    std::lock_guard lock(state->mutex);
    if (state->key == key && socket->Connected() && completions) completions->Rearm(*socket, Reactor::Read, key);
}

}  // namespace Net::Server
