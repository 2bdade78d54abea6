// The registry under threads: dispatch from several threads while targets come and go, an awaited reply read on
// another thread, and the server's deferred modes on the shared pool and the shared timer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "protocol/rpc/rpc_adapter.h"
#include "runtime/threading/thread_manager.h"
#include "tests/protocol/log_capture.h"
#include "tests/protocol/rpc/rpc_fixture.h"

namespace {

using namespace RpcTest;
using Net::ObjectArray;
using Net::Value;
using Net::Share::CallSiteRpcAdapter;
using Net::Share::RpcHelper;
using Net::Share::RPCModel;

// Counts calls of Tick and lets a test wait for a number of them.
class Counter : public Net::Object {
public:
    std::mutex mutex;
    std::condition_variable changed;
    int32_t ticks = 0;
    std::thread::id lastThread;

    // Notes the thread along with the count, so a test can tell where the call was run.
    void Tick(Ref<TestPlayer>, int32_t) {
        std::lock_guard lock(mutex);
        ++ticks;
        lastThread = std::this_thread::get_id();
        changed.notify_all();
    }
    void Fail(Ref<TestPlayer>) { throw Net::InvalidOperationException("async failure"); }
    // Does not notify, so WaitFor is of no use for it; the test that calls it joins its threads
    // first and then reads ticks.
    void Count(int32_t) {
        std::lock_guard lock(mutex);
        ++ticks;
    }
    bool WaitFor(int32_t n) {
        std::unique_lock lock(mutex);
        // The predicate is checked before the first wait, so a count already reached returns at
        // once. False means that ten seconds passed with fewer than n ticks, which turns a lost
        // call into a failed assertion instead of a hang.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return ticks >= n; });
    }
    static void Reflect(Net::Reflection::TypeBuilder<Counter>& t) {
        // The ids 40, 41 and 42 are what the tests pass to CallHash, so change them in both places
        // together.
        TARNWELL_RPC(t, Counter, Tick, NetCmd::SafeCallAsync, uint16_t{40});
        TARNWELL_RPC(t, Counter, Fail, NetCmd::SafeCallAsync, uint16_t{41});
        TARNWELL_RPC(t, Counter, Count, uint8_t{0}, uint16_t{42});
    }
};

class SingleCounter : public Counter {
public:
    static void Reflect(Net::Reflection::TypeBuilder<SingleCounter>& t) {
        // Publishes the inherited body under another mode and id. The class is named for the
        // invoker because &SingleCounter::Tick by itself has the type of a pointer to a member of
        // Counter.
        t.Method<&SingleCounter::Tick>("Tick")
            .Attribute<Net::Share::RPC>(NetCmd::SingleCall, uint16_t{50})
            .Attribute<Net::Share::RpcInvoker>(Net::Share::RpcInvoker::For<SingleCounter, &SingleCounter::Tick>());
    }
};

void RegisterCounters() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Nested inside this call_once, but it waits on a flag of its own, so the two cannot block
        // each other.
        RegisterTypes();
        auto m = Net::Reflection::TypeRegistry::Instance().Module("RpcConcurrencyTest");
        m.Factory<Counter>("RpcTest.Counter");
        m.Factory<SingleCounter>("RpcTest.SingleCounter");
    });
}

TEST(RpcRegistryConcurrency, DispatchWhileTargetsComeAndGo) {
    RegisterCounters();
    Holder holder;
    CallSiteRpcAdapter<TestPlayer> server(holder);
    auto permanent = std::make_shared<Counter>();
    // Registered before any thread starts, so every dispatch below has to find it.
    server.AddRpcHandle(permanent, false, {});
    auto player = std::make_shared<TestPlayer>();
    constexpr int Threads = 4, Calls = 2000;
    std::atomic<bool> stop{false};
    // Adds and removes a second target with the same method id, so the tables change under the
    // dispatchers. A passing target may be called too, but it counts for itself and does not
    // disturb the final sum.
    std::thread churn([&] {
        for (int i = 0; i < 500 && !stop.load(); ++i) {
            auto passing = std::make_shared<Counter>();
            server.AddRpcHandle(passing, false, {});
            server.RemoveRpc(passing);
        }
    });
    std::vector<std::thread> dispatchers;
    for (int t = 0; t < Threads; ++t) {
        dispatchers.emplace_back([&] {
            // Each thread builds its own model, so the threads share the server, the player and
            // the targets but not the call.
            RPCModel call = RPCModel::CallHash(1, 42, ObjectArray{Value(int32_t{1})});
            for (int i = 0; i < Calls; ++i)
                server.OnRpcExecute(player, call);
        });
    }
    for (auto& d : dispatchers)
        d.join();
    stop = true;
    churn.join();
    std::lock_guard lock(permanent->mutex);
    // 4 threads with 2000 calls must give exactly 8000. Fewer means that a dispatch missed the
    // permanent target during a change of the tables, more that one reached it twice.
    EXPECT_EQ(permanent->ticks, Threads * Calls);
}

TEST(RpcRegistryConcurrency, AwaitedReplyReadOnAnotherThread) {
    RegisterCounters();
    Holder holder;
    CallSiteRpcAdapter<> client(holder);
    client.AddRpcHandle(std::make_shared<Counter>(), false, {});
    auto entry = client.OnRpcTaskRegister(42, {});
    ASSERT_TRUE(entry);
    for (int round = 0; round < 50; ++round) {
        // Added before the network thread starts; otherwise the reply could arrive with nothing
        // waiting for it.
        auto task = RpcHelper::AddTask(*entry, RpcHelper::TickNow(), 60000, true);
        std::thread network([&] {
            auto frame = Net::System::Bytes::Allocate(4);
            frame.Data()[1] = static_cast<uint8_t>(round);
            // The model covers 2 of the 4 bytes, starting at index 1. The round written to
            // Data()[1] is therefore byte 0 of the reply's buffer, as checked below.
            RPCModel reply(1, true, frame, 1, 2);
            reply.methodHash = 42;
            client.OnRpcExecute(reply);
        });
        bool done = false;
        // The bounded spin ends in a failed assertion if the reply never completes the task.
        for (int spin = 0; spin < 50'000'000 && !done; ++spin) {
            done = task->IsCompleted.load(std::memory_order_acquire);
            if (!done) std::this_thread::yield();
        }
        // Join comes before the assertion, because a failing ASSERT returns from the test, and
        // destroying a thread that is still joinable ends the process.
        network.join();
        ASSERT_TRUE(done);
        ASSERT_EQ(task->model.Buffer().Length(), 2);
        EXPECT_EQ(task->model.Buffer().Data()[0], round);
    }
    EXPECT_EQ(holder.RpcWorkQueue.Count(), 0);  // intercepted: no target ran
}

TEST(RpcRegistryConcurrency, DeferredModesOnTheSharedPoolAndTimer) {
    RegisterCounters();
    // Has to be in place before the failing call, whose error text is looked for at the end.
    Net::Testing::LogCapture logs;
    Holder holder;
    CallSiteRpcAdapter<TestPlayer> server(holder);  // the shared executors
    auto pooled = std::make_shared<Counter>();
    auto timed = std::make_shared<SingleCounter>();
    server.AddRpcHandle(pooled, false, {});
    server.AddRpcHandle(timed, false, {});
    auto player = std::make_shared<TestPlayer>();

    server.OnRpcExecute(player, RPCModel::CallHash(1, 41, ObjectArray{}));  // throws on the pool
    server.OnRpcExecute(player, RPCModel::CallHash(1, 40, ObjectArray{Value(int32_t{1})}));
    ASSERT_TRUE(pooled->WaitFor(1));
    EXPECT_NE(pooled->lastThread, std::this_thread::get_id());

    server.OnRpcExecute(player, RPCModel::CallHash(1, 50, ObjectArray{Value(int32_t{2})}));
    {
        std::lock_guard lock(timed->mutex);
        EXPECT_EQ(timed->ticks, 0);  // waits for the timer list
    }
    Net::System::ThreadManager::Event().UpdateEvent(1);  // this thread drives the shared list here
    Net::System::ThreadManager::Event().UpdateEvent(1);
    ASSERT_TRUE(timed->WaitFor(1));
    // Equal ids show that the call ran inside UpdateEvent, on the thread that drives it, and not
    // on the pool.
    EXPECT_EQ(timed->lastThread, std::this_thread::get_id());

    bool logged = false;
    for (int i = 0; i < 1000 && !logged; ++i) {  // the failing item was queued first, so it has run
        for (const auto& e : logs.Errors())
            logged = logged || e.find("async failure") != std::string::npos;
        if (!logged) std::this_thread::yield();
    }
    EXPECT_TRUE(logged);
}

}  // namespace
