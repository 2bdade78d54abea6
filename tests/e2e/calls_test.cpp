// Calls between the real client and the real servers: every run mode in both directions (on the server: at once
// with the player, at once with the parameters only, the thread pool, the timer thread and the player's own
// methods; on the client: the network thread and the main thread), by name and by hash; calls the server relays
// (back to the sender, to its scene, to everyone); awaited calls from an engine routine, answered or timed out; and
// synchronised variables both ways.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "engine/host.h"
#include "engine/routine.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/temp_folder.h"

namespace E2E {
namespace {

// One call as the called method saw it.
struct Seen {
    std::string call;
    std::string thread;
    std::thread::id threadId;
    std::int32_t uid = 0;  // the player passed first, when the mode passes one
};

class Journal {
public:
    void Add(std::string call, std::int32_t uid = 0) {
        std::lock_guard lock(mutex_);
        seen_.push_back({std::move(call), ThreadName(), std::this_thread::get_id(), uid});
    }
    std::map<std::string, Seen> ByCall() const {
        std::lock_guard lock(mutex_);
        std::map<std::string, Seen> out;
        for (const Seen& s : seen_)
            out[s.call] = s;
        return out;
    }
    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

class CallPlayer : public NetPlayer {
public:
    static inline Journal* journal = nullptr;
    void Own(std::int32_t a) { journal->Add("Own:" + std::to_string(a), UserID); }
    static void Reflect(Net::Reflection::TypeBuilder<CallPlayer>& t) { TARNWELL_RPC(t, CallPlayer, Own); }
};

// The server's targets: one method per run mode, and one that answers an awaited call under its own name.
class Service : public Net::Object {
public:
    Journal* journal = nullptr;
    std::function<void(const Ref<CallPlayer>&, std::int32_t)> answer;

    void Safe(Ref<CallPlayer> p, std::int32_t a) { journal->Add("Safe:" + std::to_string(a), p->UserID); }
    void Plain(std::int32_t a) { journal->Add("Plain:" + std::to_string(a)); }
    void Async(Ref<CallPlayer> p, std::int32_t a) { journal->Add("Async:" + std::to_string(a), p->UserID); }
    void Single(Ref<CallPlayer> p, std::int32_t a) { journal->Add("Single:" + std::to_string(a), p->UserID); }
    void Ask(Ref<CallPlayer> p, std::int32_t a) { answer(p, a); }

    static void Reflect(Net::Reflection::TypeBuilder<Service>& t) {
        TARNWELL_RPC(t, Service, Safe, NetCmd::SafeCall);
        TARNWELL_RPC(t, Service, Plain, NetCmd::CallRpc, std::uint16_t{21});
        TARNWELL_RPC(t, Service, Async, NetCmd::SafeCallAsync);
        TARNWELL_RPC(t, Service, Single, NetCmd::SingleCall);
        TARNWELL_RPC(t, Service, Ask, NetCmd::SafeCall);
    }
};

// The client's targets: the network thread and the main thread.
class Avatar : public Net::Object {
public:
    Journal* journal = nullptr;
    void Fast(std::int32_t a) { journal->Add("Fast:" + std::to_string(a)); }
    void Main(std::int32_t a) { journal->Add("Main:" + std::to_string(a)); }
    void Hashed(std::int32_t a) { journal->Add("Hashed:" + std::to_string(a)); }
    void Relay(std::int32_t a) { journal->Add("Relay:" + std::to_string(a)); }
    static void Reflect(Net::Reflection::TypeBuilder<Avatar>& t) {
        TARNWELL_RPC(t, Avatar, Relay);
        TARNWELL_RPC(t, Avatar, Fast, NetCmd::ThreadRpc);
        TARNWELL_RPC(t, Avatar, Main);
        TARNWELL_RPC(t, Avatar, Hashed, std::uint8_t{0}, std::uint16_t{31});
    }
};

// Synchronised on both ends under the same ids: `up` is changed by the client, `down` by the server.
class Stats : public Net::Object {
public:
    Net::Share::SyncVariable<std::int32_t> up;
    Net::Share::SyncVariable<std::int32_t> down;
    Stats() {
        up.id = 1;
        down.id = 2;
    }
    static void Reflect(Net::Reflection::TypeBuilder<Stats>& t) {
        TARNWELL_SYNC_VARIABLE(t, Stats, up);
        TARNWELL_SYNC_VARIABLE(t, Stats, down);
    }
};

void RegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto m = Net::Reflection::TypeRegistry::Instance().Module("E2ECalls");
        m.Factory<CallPlayer>("E2ECalls.CallPlayer");
        m.Factory<Service>("E2ECalls.Service");
        m.Factory<Avatar>("E2ECalls.Avatar");
        m.Factory<Stats>("E2ECalls.Stats");
    });
}

Engine::HeadlessHost& Host() {
    static const std::filesystem::path folder = TestSupport::ProcessTempFolder("tarnwell-e2e-calls");
    static Engine::HeadlessHost host(
        {.paths = {folder / "persistent", folder / "streaming", folder / "data"}, .virtualTicks = false});
    return host;
}

template <class Transport>
class Calls : public EndToEnd<Transport, CallPlayer> {
protected:
    void SetUp() override {
        RegisterTypes();
        EndToEnd<Transport, CallPlayer>::SetUp();
        CallPlayer::journal = &serverSide;
        service->journal = &serverSide;
        service->answer = [this](const Ref<CallPlayer>& p, std::int32_t a) {
            this->server.Call(p, std::string("Ask"), Ints({a * 2}));
        };
        this->server.AddRpc(service);
        this->Start();
    }

    Journal serverSide;
    Journal clientSide;
    std::shared_ptr<Service> service = std::make_shared<Service>();
};

TYPED_TEST_SUITE(Calls, Transports);

TYPED_TEST(Calls, ClientToServerInEveryRunMode) {
    typename TestFixture::Client* client = nullptr;
    auto player = this->LoginNew(client);
    ASSERT_TRUE(player);
    client->Send(std::string("Safe"), Ints({1}));
    client->Send(std::string("Plain"), Ints({2}));
    client->Send(std::uint16_t{21}, Ints({3}));  // Plain by its hash
    client->Send(std::string("Async"), Ints({4}));
    client->Send(std::string("Single"), Ints({5}));
    client->Send(NetCmd::EntityRpc, std::string("Own"), Ints({6}));
    ASSERT_TRUE(WaitFor([&] { return this->serverSide.Count() == 6; }));
    auto by = this->serverSide.ByCall();
    const std::int32_t uid = player->UserID;
    // At once on a thread that receives (the player's processing thread, or a completion thread of the completion
    // servers), the player first where the mode passes one.
    const auto receiving = ::testing::AnyOf(::testing::StartsWith("NetProc"), ::testing::StartsWith("TcpIocp"),
                                            ::testing::StartsWith("UdpIocp"));
    for (const char* call : {"Safe:1", "Plain:2", "Plain:3", "Own:6"}) {
        SCOPED_TRACE(call);
        EXPECT_THAT(by[call].thread, receiving);
    }
    EXPECT_EQ(by["Safe:1"].uid, uid);
    EXPECT_EQ(by["Own:6"].uid, uid);
    // The pool and the timer thread, with the player.
    EXPECT_EQ(by["Async:4"].thread, "ThreadPool");
    EXPECT_EQ(by["Async:4"].uid, uid);
    EXPECT_EQ(by["Single:5"].thread, "EventThread");
    EXPECT_EQ(by["Single:5"].uid, uid);
    // The player's count of outstanding calls goes back to 0 once they have returned.
    EXPECT_TRUE(WaitFor([&] { return player->AsyncCalls.load() == 0; }));
}

TYPED_TEST(Calls, ServerToClientOnTheNetworkThreadOrTheMainThread) {
    typename TestFixture::Client* client = nullptr;
    // The test thread is the client's main thread: main-thread calls run only in its NetworkUpdate.
    auto player = this->LoginNew(client, true);
    ASSERT_TRUE(player);
    auto avatar = std::make_shared<Avatar>();
    avatar->journal = &this->clientSide;
    client->AddRpc(avatar);
    this->server.Call(player, std::string("Fast"), Ints({1}));
    this->server.Call(player, std::string("Main"), Ints({2}));
    this->server.Call(player, std::uint16_t{31}, Ints({3}));
    // The network-thread call runs without the main thread.
    ASSERT_TRUE(WaitFor([&] { return this->clientSide.Count() == 1; }));
    // Thread names are cut to the system's 15 characters.
    EXPECT_EQ(this->clientSide.ByCall()["Fast:1"].thread, std::string("NetworkProcessing").substr(0, 15));
    ASSERT_TRUE(WaitFor([&] { return this->clientSide.Count() == 3; }, Patience, [&] { client->NetworkUpdate(); }));
    auto by = this->clientSide.ByCall();
    EXPECT_EQ(by["Main:2"].threadId, std::this_thread::get_id());
    EXPECT_EQ(by["Hashed:3"].threadId, std::this_thread::get_id());
}

// Calls that the server sends on instead of running: back to the sender, to the sender's scene, to everyone logged
// in; each reaches the registered method of every client it is meant for, and no other.
TYPED_TEST(Calls, RelayedCallsReachTheirReceiversOnly) {
    typename TestFixture::Client* a = nullptr;
    typename TestFixture::Client* b = nullptr;
    ASSERT_TRUE(this->LoginNew(a));
    ASSERT_TRUE(this->LoginNew(b));
    Journal seenByB;
    auto avatarA = std::make_shared<Avatar>();
    auto avatarB = std::make_shared<Avatar>();
    avatarA->journal = &this->clientSide;
    avatarB->journal = &seenByB;
    a->AddRpc(avatarA);
    b->AddRpc(avatarB);
    ASSERT_TRUE(WaitFor([&] { return this->server[this->server.MainSceneName]->PlayersCopy().size() == 2; }));
    struct Case {
        std::uint8_t cmd;
        std::int32_t value;
        bool toOther;
    };
    const Case cases[] = {
        {NetCmd::Local, 1, false},  {NetCmd::LocalRT, 2, false}, {NetCmd::Scene, 3, true},
        {NetCmd::SceneRT, 4, true}, {NetCmd::Notice, 5, true},   {NetCmd::NoticeRT, 6, true},
    };
    for (const Case& c : cases)
        a->Send(c.cmd, std::string("Relay"), Ints({c.value}));
    // A marker that reaches both after everything above.
    a->Send(NetCmd::Notice, std::string("Relay"), Ints({99}));
    ASSERT_TRUE(WaitFor(
        [&] { return this->clientSide.ByCall().contains("Relay:99") && seenByB.ByCall().contains("Relay:99"); }));
    const auto mine = this->clientSide.ByCall();
    const auto other = seenByB.ByCall();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.cmd));
        const std::string call = "Relay:" + std::to_string(c.value);
        EXPECT_TRUE(mine.contains(call));
        EXPECT_EQ(other.contains(call), c.toOther);
    }
    EXPECT_EQ(this->clientSide.Count(), std::size(cases) + 1);
}

Engine::Routine AwaitRoutine(Net::Client::ClientBase& client, std::string name, ObjectArray pars, std::int32_t timeout,
                             Net::Share::RPCModelTaskRef& out) {
    out = co_await client.Call(name, pars, timeout);
}
// The parameters are made outside the routine's frame.
void AwaitCall(Net::Client::ClientBase& client, std::string name, std::int32_t value, std::int32_t timeout,
               Net::Share::RPCModelTaskRef& out) {
    AwaitRoutine(client, std::move(name), Ints({value}), timeout, out);
}

TYPED_TEST(Calls, AwaitedCallsResumeWithTheAnswerOrAfterTheTimeOut) {
    Host().Start();
    typename TestFixture::Client* client = nullptr;
    ASSERT_TRUE(this->LoginNew(client));
    auto step = [] { Host().Step(1, 0.001); };

    Net::Share::RPCModelTaskRef answered;
    AwaitCall(*client, "Ask", 21, 5000, answered);
    ASSERT_TRUE(WaitFor([&] { return answered != nullptr; }, Patience, step));
    ASSERT_TRUE(answered->IsCompleted.load());
    EXPECT_EQ(answered->model.func.str(), "Ask");
    ASSERT_EQ(answered->model.pars.Length(), 1);
    EXPECT_EQ(answered->model.pars[0].template To<std::int32_t>(), 42);

    // Nobody answers: the routine resumes once the time-out has passed, with the task not completed.
    Net::Share::RPCModelTaskRef unanswered;
    AwaitCall(*client, "Unanswered", 1, 50, unanswered);
    ASSERT_TRUE(WaitFor([&] { return unanswered != nullptr; }, Patience, step));
    EXPECT_FALSE(unanswered->IsCompleted.load());
    // Several calls in flight at once each get their own answer.
    std::vector<Net::Share::RPCModelTaskRef> many(3);
    for (std::int32_t i = 0; i < 3; ++i)
        AwaitCall(*client, "Ask", 100 + i, 5000, many[std::size_t(i)]);
    ASSERT_TRUE(WaitFor([&] { return many[0] && many[1] && many[2]; }, Patience, step));
    std::vector<std::int32_t> values;
    for (const auto& task : many) {
        ASSERT_TRUE(task->IsCompleted.load());
        values.push_back(task->model.pars[0].template To<std::int32_t>());
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::int32_t>{200, 202, 204}));
}

TYPED_TEST(Calls, SynchronisedVariablesTravelBothWays) {
    typename TestFixture::Client* client = nullptr;
    auto player = this->LoginNew(client);
    ASSERT_TRUE(player);
    auto mine = std::make_shared<Stats>();
    auto theirs = std::make_shared<Stats>();
    client->AddRpc(mine);
    player->AddRpc(theirs);
    mine->up.Set(7);
    ASSERT_TRUE(WaitFor([&] { return theirs->up.Value() == 7; }));
    theirs->down.Set(9);
    ASSERT_TRUE(WaitFor([&] { return mine->down.Value() == 9; }));
    // Later changes follow; a received value is not echoed back as a change of the receiver.
    mine->up.Set(8);
    theirs->down.Set(10);
    ASSERT_TRUE(WaitFor([&] { return theirs->up.Value() == 8 && mine->down.Value() == 10; }));
    EXPECT_EQ(mine->up.Value(), 8);
    EXPECT_EQ(theirs->down.Value(), 10);
}

}  // namespace
}  // namespace E2E
