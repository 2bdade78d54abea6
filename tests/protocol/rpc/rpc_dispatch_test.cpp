/*
 * Tests how RPC targets are registered in a holder and how a received model finds and runs their
 * methods, on the server and on the client. Registration fills the holder's name and hash tables.
 * A dispatch looks up an entry there, then calls each target at once, hands the call to an
 * executor, or leaves it in the holder's work queue. Recorded calls, captured logs and queue
 * counts are compared after each step. The last tests add awaited calls, where a task put on an
 * entry before the reply arrives is completed by that reply.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers/buffer_pool.h"
#include "protocol/rpc/rpc_adapter.h"
#include "tests/protocol/log_capture.h"
#include "tests/protocol/rpc/rpc_fixture.h"

namespace {

using namespace RpcTest;
using Net::ObjectArray;
using Net::Value;
using Net::Share::CallSiteRpcAdapter;
using Net::Share::RpcHelper;
using Net::Share::RPCModel;

// Both adapters are built on the same holder, so a target added through one is found by the other;
// several tests register through the client and dispatch through the server. GoogleTest builds a
// new fixture for each test, so every test starts with its own holder, queues and log capture.
class RpcDispatch : public ::testing::Test {
protected:
    void SetUp() override { RegisterTypes(); }

    static RPCModel ByName(const char* name, ObjectArray pars = {}) { return RPCModel::Call(1, name, pars); }
    static RPCModel ByHash(uint16_t hash, ObjectArray pars = {}) { return RPCModel::CallHash(1, hash, pars); }

    // Must stay above the adapters: members are initialised in declaration order, and both
    // adapters receive the holder in their initialisers.
    Holder holder;
    // Keeps deferred server work in its pool and timer lists until a test calls Run, so a test can
    // check the state before and after that work without threads or sleeps.
    ManualExecutor manual;
    CallSiteRpcAdapter<TestPlayer> server{holder, manual.Executors()};
    // Gets no executors: a client call either runs inside OnRpcExecute or waits in
    // holder.RpcWorkQueue until RunWorkQueue is called.
    CallSiteRpcAdapter<> client{holder};
    Net::Testing::LogCapture logs;
};

// The registry's shape after registration and removal.
TEST_F(RpcDispatch, RegistryEntriesByNameAndHash) {
    auto a = std::make_shared<Avatar>();
    auto b = std::make_shared<Avatar>();
    RpcHelper::AddRpc(holder, a);
    RpcHelper::AddRpc(holder, a);  // again without append: no change
    RpcHelper::AddRpc(holder, b);
    auto t = holder.Tables();
    Net::Share::RPCMethodBodyRef foo, bar, byHash;
    ASSERT_TRUE(t->RpcDic.TryGetValue("Foo", foo));
    ASSERT_TRUE(t->RpcDic.TryGetValue("Bar", bar));
    ASSERT_TRUE(t->RpcHashDic.TryGetValue(7, byHash));
    // Methods that declare no hash must stay out of the hash table; otherwise they would all meet
    // under key 0.
    EXPECT_FALSE(t->RpcHashDic.ContainsKey(0));
    // Counts targets, not AddRpc calls: three calls were made above, but a was passed twice, so
    // each entry holds two.
    EXPECT_EQ(foo->Count(), 2);
    EXPECT_EQ(byHash->Count(), 2);
    EXPECT_TRUE(foo->RpcDict.ContainsKey(a));
    EXPECT_TRUE(foo->RpcDict.ContainsKey(b));
    EXPECT_EQ(t->RpcTargetHash.Count(), 2);

    holder.RemoveRpc(a);
    holder.RemoveRpc(std::make_shared<Avatar>());  // never registered: nothing
    // The tables are fetched again so that the checks below read the state after the removal.
    t = holder.Tables();
    ASSERT_TRUE(t->RpcDic.TryGetValue("Foo", foo));
    ASSERT_TRUE(t->RpcHashDic.TryGetValue(7, byHash));
    EXPECT_EQ(foo->Count(), 1);
    EXPECT_EQ(byHash->Count(), 1);
    EXPECT_FALSE(foo->RpcDict.ContainsKey(a));
    holder.RemoveRpc(b);
    ASSERT_TRUE(holder.Tables()->RpcDic.TryGetValue("Foo", foo));  // entries stay
    EXPECT_EQ(foo->Count(), 0);
}

TEST_F(RpcDispatch, TargetsRecordedOnlyWithMarkedMembers) {
    RpcHelper::AddRpc(holder, std::make_shared<Gauge>());
    RpcHelper::AddRpc(holder, std::make_shared<Plain>());
    // Two targets go in and one is recorded, since a target without marked members has nothing to
    // dispatch to.
    EXPECT_EQ(holder.Tables()->RpcTargetHash.Count(), 1);
}

TEST_F(RpcDispatch, DuplicateKeyText) {
    auto a = std::make_shared<Avatar>();
    RpcHelper::AddRpc(holder, a);
    try {
        // The third argument asks for an append. The same repeated registration without it is
        // silently accepted, so this flag alone turns the duplicate into an exception.
        RpcHelper::AddRpc(holder, a, true);
        FAIL() << "append of a registered target must throw";
    } catch (const Net::Exception& e) {
        EXPECT_STREQ(e.what(), "已经有RpcTest.Avatar键存在!, 添加失败!");
    }
    auto twin = std::make_shared<Twin>();
    // Twin fails on its first registration, without append. The failure is not rolled back: the
    // entry for "Go" is still there afterwards with one target.
    EXPECT_THROW(RpcHelper::AddRpc(holder, twin), Net::Exception);
    Net::Share::RPCMethodBodyRef go;
    ASSERT_TRUE(holder.Tables()->RpcDic.TryGetValue("Go", go));
    EXPECT_EQ(go->Count(), 1);  // the first Add stays
}

TEST_F(RpcDispatch, TwelveParametersFailAtRegistration) {
    // The limit is enforced when the target is added, so an unsupported signature shows up at
    // startup and not on the first call.
    EXPECT_THROW(client.AddRpcHandle(std::make_shared<Wide>(), false, {}), Net::NotSupportedException);
}

// Lookup misses: which warning, and that nothing runs.
TEST_F(RpcDispatch, LookupMissesAndWarnings) {
    auto a = std::make_shared<Avatar>();
    client.AddRpcHandle(a, false, {});
    // The id appears in the server's warnings as "Player4", which is how the expected texts below
    // tell the server's wording from the client's.
    auto player = std::make_shared<TestPlayer>();
    player->id = 4;
    struct Case {
        RPCModel model;
        bool onServer;
        std::string warning;  // empty: no warning at all
    };
    // A non-zero hash selects the hash table and its own message, even when a name is also given.
    // Without a hash the name is looked up, and an empty or default-constructed name is dropped
    // silently on both sides.
    std::vector<Case> cases = {
        // Foo is registered by name only: hash 5 misses and the name is not tried.
        {RPCModel(1, Net::String("Foo"), ObjectArray{}, true, true, 5), false,
         "[mask:5]的远程方法未被收集!请定义[Rpc(hash = 5)] void xx方法和参数, 并使用client.AddRpc方法收集rpc方法!"},
        {RPCModel(1, Net::String("Foo"), ObjectArray{}, true, true, 5), true,
         "Player4 [mask:5]的远程方法未被收集!请定义[Rpc(hash = 5)] void xx方法和参数, "
         "并使用server.AddRpc方法收集rpc方法!"},
        {ByName("Nope"), false,
         "Nope的远程方法未被收集!请定义[Rpc]void Nope方法和参数, 并使用client.AddRpc方法收集rpc方法!"},
        {ByName("Nope"), true,
         "Player4 Nope的远程方法未被收集!请定义[Rpc]void Nope方法和参数, 并使用server.AddRpc方法收集rpc方法!"},
        {ByName(""), false, ""},
        {ByName(""), true, ""},
        {RPCModel(1, Net::String(), ObjectArray{}), false, ""},
    };
    for (const Case& c : cases) {
        logs.Clear();
        if (c.onServer) {
            server.OnRpcExecute(player, c.model);
        } else {
            client.OnRpcExecute(c.model);
        }
        auto warnings = logs.Texts(Net::Event::LogType::Warning);
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << c.model.ToString();
        } else {
            // ASSERT rather than EXPECT, because warnings[0] on the next line would be out of
            // range if nothing was logged.
            ASSERT_EQ(warnings.size(), 1u) << c.model.ToString();
            EXPECT_EQ(warnings[0], c.warning);
        }
    }
    EXPECT_TRUE(a->Calls().empty());
    EXPECT_EQ(holder.RpcWorkQueue.Count(), 0);
}

TEST_F(RpcDispatch, EntryWithoutTargetsWarns) {
    auto a = std::make_shared<Avatar>();
    client.AddRpcHandle(a, false, {});
    // Removal empties the entry but leaves it in the table. The lookup for "Foo" therefore
    // succeeds, and the warning comes from the empty target list; its text carries the whole model
    // instead of just the name.
    client.RemoveRpc(a);
    RPCModel m = ByName("Foo");
    client.OnRpcExecute(m);
    auto player = std::make_shared<TestPlayer>();
    server.OnRpcExecute(player, m);
    auto w = logs.Texts(Net::Event::LogType::Warning);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0],
              m.ToString() + "的远程方法未被收集!请定义[Rpc]void xx方法和参数, 并使用client.AddRpc方法收集rpc方法!");
    EXPECT_EQ(w[1], "Player0 " + m.ToString() +
                        "的远程方法未被收集!请定义[Rpc]void xx方法和参数, 并使用server.AddRpc方法收集rpc方法!");
}

// Server modes: the player goes first only in the three modes that take it; the deferred ones run where their
// executor runs them.
TEST_F(RpcDispatch, ServerModesAndThePlayer) {
    auto a = std::make_shared<Avatar>();
    auto b = std::make_shared<Avatar>();
    server.AddRpcHandle(a, false, {});
    server.AddRpcHandle(b, false, {});
    auto player = std::make_shared<TestPlayer>();
    player->id = 9;
    server.OnRpcExecute(player, ByName("Login", ObjectArray{Value(int32_t{1})}));
    server.OnRpcExecute(player, ByName("Plain", ObjectArray{Value(int32_t{2})}));
    server.OnRpcExecute(player, ByName("Async", ObjectArray{Value(int32_t{3})}));
    server.OnRpcExecute(player, ByName("Single", ObjectArray{Value(int32_t{4})}));
    // Sent last but recorded before "Async:3" and "Single:4", because a direct call does not wait
    // for the deferred ones sent earlier.
    server.OnRpcExecute(player, ByHash(7, ObjectArray{Value(int32_t{5}), Value("s"), Value(2.0f)}));
    for (const auto& t : {a, b})
        EXPECT_EQ(t->Calls(), (std::vector<std::string>{"Login:1", "Plain:2", "Bar:5,s,2"}));
    // One item per target: the Async call puts two in the pool and the Single call two in the
    // timer.
    ASSERT_EQ(manual.pool.size(), 2u);
    ASSERT_EQ(manual.timer.size(), 2u);
    // The pool is run before the timer, which fixes the order of the last two records; swapping
    // these lines would put "Single:4" ahead of "Async:3".
    ManualExecutor::Run(manual.pool);
    ManualExecutor::Run(manual.timer);
    for (const auto& t : {a, b}) {
        EXPECT_EQ(t->Calls(), (std::vector<std::string>{"Login:1", "Plain:2", "Bar:5,s,2", "Async:3", "Single:4"}));
        // Five calls reached each target but only three handed over the player, so the list is
        // shorter than Calls().
        ASSERT_EQ(t->players.size(), 3u);
        for (const auto& p : t->players)
            EXPECT_EQ(p, player);
    }
    EXPECT_TRUE(logs.Errors().empty());
}

// A method that fails, by a mismatched parameter or by throwing, is logged and the walk goes on; so are failures on
// the pool.
TEST_F(RpcDispatch, FailuresAreLoggedAndTheWalkGoesOn) {
    auto a = std::make_shared<Avatar>();
    auto b = std::make_shared<Avatar>();
    server.AddRpcHandle(a, false, {});
    server.AddRpcHandle(b, false, {});
    auto player = std::make_shared<TestPlayer>();
    RPCModel wrong = ByName("Plain", ObjectArray{Value("not a number")});
    server.OnRpcExecute(player, wrong);
    RPCModel few = ByName("Plain", ObjectArray{});
    server.OnRpcExecute(player, few);
    server.OnRpcExecute(player, ByName("Boom", ObjectArray{Value(int32_t{1})}));
    server.OnRpcExecute(player, ByName("AsyncBoom"));
    // The exception is thrown, and logged, only when the pool runs. Running it here puts those two
    // errors after the six direct ones, at indexes 6 and 7.
    ManualExecutor::Run(manual.pool);
    server.OnRpcExecute(player, ByName("Plain", ObjectArray{Value(int32_t{8})}));
    auto errors = logs.Errors();
    ASSERT_EQ(errors.size(), 8u);  // four failures on each of two targets
    // rfind with position 0 can match only at the start, so this is a prefix test; the exception
    // details that follow are left unchecked.
    EXPECT_EQ(errors[0].rfind("方法:Void Plain(Int32) " + wrong.ToString() + " 详细信息:", 0), 0u) << errors[0];
    EXPECT_NE(errors[6].find("pool boom"), std::string::npos);
    EXPECT_EQ(a->Calls(), (std::vector<std::string>{"Plain:8"}));
    EXPECT_EQ(b->Calls(), (std::vector<std::string>{"Plain:8"}));
}

// On the client ThreadRpc runs before OnRpcExecute returns; the rest waits in the work queue.
TEST_F(RpcDispatch, ClientThreadRpcAndWorkQueue) {
    auto a = std::make_shared<Avatar>();
    client.AddRpcHandle(a, false, {});
    client.OnRpcExecute(ByName("Fast", ObjectArray{Value(int32_t{1})}));
    client.OnRpcExecute(ByName("Plain", ObjectArray{Value(int32_t{2})}));
    // The wrong parameter type is not noticed here. The call is queued like the others, and the
    // mismatch is logged when the queue runs.
    client.OnRpcExecute(ByName("Plain", ObjectArray{Value("x")}));
    client.OnRpcExecute(ByHash(9, ObjectArray{Value(int32_t{3})}));
    EXPECT_EQ(a->Calls(), (std::vector<std::string>{"Fast:1"}));
    EXPECT_EQ(holder.RpcWorkQueue.Count(), 3);
    // The result counts the items taken from the queue, including the one that fails, so it is 3
    // although only two methods record a call.
    EXPECT_EQ(RpcHelper::RunWorkQueue(holder), 3);
    EXPECT_EQ(a->Calls(), (std::vector<std::string>{"Fast:1", "Plain:2", "Twice:3"}));
    auto errors = logs.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(
        errors[0].rfind("参数不匹配! 请检查服务器Send或SendRT时的参数是否与Void Plain(Int32)方法的参数类型一致?", 0),
        0u)
        << errors[0];
}

// The built-in reflection registration dispatches the same way.
TEST_F(RpcDispatch, ReflectionRegistrationRunsToo) {
    auto a = std::make_shared<Avatar>();
    RpcHelper::AddRpc(holder, a);
    client.OnRpcExecute(ByName("Fast", ObjectArray{Value(int32_t{1})}));
    client.OnRpcExecute(ByName("Plain", ObjectArray{Value(int32_t{2})}));
    RpcHelper::RunWorkQueue(holder);
    EXPECT_EQ(a->Calls(), (std::vector<std::string>{"Fast:1", "Plain:2"}));
}

// Awaited calls: stale tasks are dropped, the oldest live one completes, and intercept keeps the targets out.
TEST_F(RpcDispatch, AwaitedCalls) {
    auto a = std::make_shared<Avatar>();
    client.AddRpcHandle(a, false, {});
    auto entry = client.OnRpcTaskRegister(0, "Plain");
    ASSERT_TRUE(entry);
    // A name with no entry gives an empty result, unlike GetOrAddEntry, which creates the entry.
    EXPECT_FALSE(client.OnRpcTaskRegister(0, "Missing"));  // never creates an entry
    EXPECT_FALSE(holder.Tables()->RpcDic.ContainsKey("Missing"));

    struct Case {
        bool firstStale;
        bool intercept;
        bool targetsRun;
    };
    const Case cases[] = {{true, false, true}, {false, true, false}, {true, true, false}, {false, false, true}};
    for (const Case& c : cases) {
        // Time is passed in as a number, so timeouts are exact: a task started at 1000 with a
        // timeout of 50 is still live when Invoke runs at 1000.
        const uint32_t now = 1000;
        if (c.firstStale) RpcHelper::AddTask(*entry, now - 200, 100, c.intercept);  // timed out at 900
        auto live = RpcHelper::AddTask(*entry, now, 50, c.intercept);
        // Never intercepts, even in the rounds where live does. The targets are still kept out
        // there, so the decision belongs to the task that was completed, not to others still
        // waiting.
        auto later = RpcHelper::AddTask(*entry, now, 50, false);
        const int32_t before = holder.RpcWorkQueue.Count();
        RPCModel reply = ByName("Plain", ObjectArray{Value(int32_t{6})});
        RpcHelper::Invoke(
            holder, nullptr, reply,
            [&](const Net::Share::RpcMethodDict& m, std::nullptr_t, const RPCModel& r) {
                client.AddRpcWorkQueue(m, r);
            },
            [](int, std::nullptr_t, const RPCModel&) {}, now);
        EXPECT_TRUE(live->IsCompleted.load());
        EXPECT_EQ(live->model.func.str(), "Plain");
        EXPECT_FALSE(later->IsCompleted.load());
        EXPECT_EQ(holder.RpcWorkQueue.Count() - before, c.targetsRun ? 1 : 0);
        EXPECT_EQ(entry->CallWaitQueue->Count(), 1);  // the stale one was dropped, the later one waits
        Net::Share::RPCModelTaskRef left;
        // Empties the wait queue for the next round. A leftover task would still be live at 1000
        // and older than the new one, so it would take the next reply in its place.
        while (entry->CallWaitQueue->TryDequeue(left)) {
        }
        RpcHelper::RunWorkQueue(holder);
    }
}

// The completed task's model owns its bytes: the received frame's segment goes back to the pool and is taken and
// written again before the waiting side reads the reply.
TEST_F(RpcDispatch, AwaitedReplyOutlivesItsSegment) {
    auto a = std::make_shared<Avatar>();
    client.AddRpcHandle(a, false, {});
    auto entry = client.OnRpcTaskRegister(0, "Foo");
    auto task = RpcHelper::AddTask(*entry, 0, 1000, true);
    {
        Net::System::SegmentRef frame = Net::System::BufferPool::Take(64);
        for (int i = 0; i < 16; ++i)
            frame->Buffer.Data()[i] = static_cast<uint8_t>(i);
        // The model covers 8 bytes from offset 4 of the frame, values 4 to 11, which is why the
        // final loop expects i + 4.
        RPCModel received(1, true, frame->Buffer, 4, 8);
        received.func = "Foo";
        RpcHelper::Invoke(
            holder, nullptr, received, [](const Net::Share::RpcMethodDict&, std::nullptr_t, const RPCModel&) {},
            [](int, std::nullptr_t, const RPCModel&) {}, 10);
        Net::System::BufferPool::Push(frame);
        // The same size is requested right after the Push, so the pool can hand out the same
        // storage. If the task only pointed into the frame, the check below could then read 0xEE.
        Net::System::SegmentRef next = Net::System::BufferPool::Take(64);
        for (int i = 0; i < 16; ++i)
            next->Buffer.Data()[i] = 0xEE;  // the next taker writes over the storage
        Net::System::BufferPool::Push(next);
    }
    ASSERT_TRUE(task->IsCompleted.load(std::memory_order_acquire));
    auto bytes = task->model.Buffer();
    ASSERT_EQ(bytes.Length(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bytes.Data()[i], i + 4);
}

// The waiting side may create the reply method's entry before any target owns it; a later registration keeps the
// waiting task, and the reply completes it.
TEST_F(RpcDispatch, TaskWaitsAcrossRegistration) {
    auto entry = RpcHelper::GetOrAddEntry(holder, 0, "Plain");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(RpcHelper::GetOrAddEntry(holder, 0, ""));
    // Asking twice must give the same entry, because waiting tasks hang on it; a second entry
    // would leave them where no reply looks.
    EXPECT_EQ(RpcHelper::GetOrAddEntry(holder, 0, "Plain"), entry);
    // Added without intercept, so the one reply must do both: complete the task and queue the call
    // for the target registered afterwards.
    auto task = RpcHelper::AddTask(*entry, 0, 1000, false);
    auto a = std::make_shared<Avatar>();
    client.AddRpcHandle(a, false, {});
    RpcHelper::Invoke(
        holder, nullptr, ByName("Plain", ObjectArray{Value(int32_t{5})}),
        [&](const Net::Share::RpcMethodDict& m, std::nullptr_t, const RPCModel& r) { client.AddRpcWorkQueue(m, r); },
        [](int, std::nullptr_t, const RPCModel&) {}, 10);
    EXPECT_TRUE(task->IsCompleted.load());
    RpcHelper::RunWorkQueue(holder);
    EXPECT_EQ(a->Calls(), (std::vector<std::string>{"Plain:5"}));
}

// A holder that cached the type through the reflection registration still dispatches targets added through the
// typed adapter.
TEST_F(RpcDispatch, TypedAfterReflectionRegistration) {
    RpcHelper::AddRpc(holder, std::make_shared<Avatar>());
    // Only this second Avatar is checked, since the first one is registered without keeping a
    // pointer to it.
    auto b = std::make_shared<Avatar>();
    client.AddRpcHandle(b, false, {});
    client.OnRpcExecute(ByName("Fast", ObjectArray{Value(int32_t{1})}));
    EXPECT_EQ(b->Calls(), (std::vector<std::string>{"Fast:1"}));
}

}  // namespace
