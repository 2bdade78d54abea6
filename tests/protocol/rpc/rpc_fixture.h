/*
 * Supplies reflected target types and small helpers with which tests register methods and then see
 * which of them ran. Avatar turns a recorded call into a line of text under a lock, so a test
 * compares strings. The Reflect functions attach the attributes that registration reads, and
 * RegisterTypes puts the types into the reflection registry before a test adds a target.
 * ManualExecutor takes the place of the pool and the timer: deferred work stays in its two lists
 * until a test calls Run.
 */
#pragma once
// Targets for the registry and dispatch tests: a player type that stands for the server's players, and a target
// class with one method per run mode.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/rpc/rpc_adapter.h"
#include "runtime/reflection/reflection.h"
#include "serialization/model/net_cmd.h"

namespace RpcTest {

using Net::Ref;
using Net::Share::NetCmd;

class TestPlayer : public Net::Object {
public:
    int32_t id = 0;
    std::string ToString() const override { return "Player" + std::to_string(id); }
};

// Records every call as "Method:args" with the calling thread.
class Avatar : public Net::Object {
public:
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<Ref<TestPlayer>> players;
    Net::Share::SyncVariable<int32_t> hp;

    // Takes the lock once for both pushes, so the text and the player of a call are stored
    // together. A null player is left out, so the two lists need not line up: Foo and then Login
    // with a player give two calls but one player.
    void Record(std::string call, Ref<TestPlayer> player = nullptr) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        if (player) players.push_back(std::move(player));
    }
    // Returns a copy made under the lock, so the caller can go through it while other threads
    // still record.
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex);
        return calls;
    }

    void Foo() { Record("Foo"); }
    void Bar(int32_t a, Net::String s, float f) {
        // The float is cut to an int to keep decimals out of the text: 1, "x" and 2.9f give
        // "Bar:1,x,2".
        Record("Bar:" + std::to_string(a) + "," + s.str() + "," + std::to_string(static_cast<int>(f)));
    }
    void Login(Ref<TestPlayer> p, int32_t a) { Record("Login:" + std::to_string(a), p); }
    void Plain(int32_t a) { Record("Plain:" + std::to_string(a)); }
    void Async(Ref<TestPlayer> p, int32_t a) { Record("Async:" + std::to_string(a), p); }
    void Single(Ref<TestPlayer> p, int32_t a) { Record("Single:" + std::to_string(a), p); }
    void Fast(int32_t a) { Record("Fast:" + std::to_string(a)); }
    // Throws before anything is recorded, so the call list stays as it was.
    void Boom(int32_t) { throw Net::InvalidOperationException("boom"); }
    void AsyncBoom(Ref<TestPlayer>) { throw Net::InvalidOperationException("pool boom"); }
    int32_t Twice(int32_t a) {
        // Records the argument and not the result: Twice(4) leaves "Twice:4" and returns 8.
        Record("Twice:" + std::to_string(a));
        return a * 2;
    }

    static void Reflect(Net::Reflection::TypeBuilder<Avatar>& t) {
        TARNWELL_RPC(t, Avatar, Foo);
        TARNWELL_RPC(t, Avatar, Bar, uint8_t{0}, uint16_t{7});
        TARNWELL_RPC_AS(t, Net::Share::Rpc, Avatar, Login, NetCmd::SafeCall);
        TARNWELL_RPC_AS(t, Net::Share::rpc, Avatar, Plain, NetCmd::CallRpc);
        TARNWELL_RPC(t, Avatar, Async, NetCmd::SafeCallAsync);
        TARNWELL_RPC(t, Avatar, Single, NetCmd::SingleCall);
        TARNWELL_RPC(t, Avatar, Fast, NetCmd::ThreadRpc);
        TARNWELL_RPC(t, Avatar, Boom);
        TARNWELL_RPC(t, Avatar, AsyncBoom, NetCmd::SafeCallAsync);
        TARNWELL_RPC(t, Avatar, Twice, uint8_t{0}, uint16_t{9});
        TARNWELL_SYNC_VARIABLE(t, Avatar, hp);
    }
};

// Only a synchronised variable, and nothing marked.
class Gauge : public Net::Object {
public:
    Net::Share::SyncVariable<int32_t> level;
    static void Reflect(Net::Reflection::TypeBuilder<Gauge>& t) { TARNWELL_SYNC_VARIABLE(t, Gauge, level); }
};
class Plain : public Net::Object {
public:
    int32_t x = 0;
    static void Reflect(Net::Reflection::TypeBuilder<Plain>& t) { t.Field<&Plain::x>("x"); }
};
// Two marked methods with one name.
class Twin : public Net::Object {
public:
    void Go(int32_t) {}
    void Go2(int32_t) {}
    static void Reflect(Net::Reflection::TypeBuilder<Twin>& t) {
        t.Method<&Twin::Go>("Go").Attribute<Net::Share::RPC>();
        // Published under the same text as the line above although the member differs, so the name
        // alone cannot tell the two apart.
        t.Method<&Twin::Go2>("Go").Attribute<Net::Share::RPC>();
    }
};
// Twelve parameters: no typed invoker.
class Wide : public Net::Object {
public:
    void Many(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
              int32_t) {}
    static void Reflect(Net::Reflection::TypeBuilder<Wide>& t) { TARNWELL_RPC(t, Wide, Many); }
};

inline void RegisterTypes() {
    // Makes repeated calls harmless, so a test can call this first whatever ran before it; a
    // second thread waits until the first has finished registering.
    static std::once_flag once;
    std::call_once(once, [] {
        auto m = Net::Reflection::TypeRegistry::Instance().Module("RpcTest");
        m.Factory<TestPlayer>("RpcTest.TestPlayer");
        m.Factory<Avatar>("RpcTest.Avatar");
        m.Factory<Gauge>("RpcTest.Gauge");
        m.Factory<Plain>("RpcTest.Plain");
        m.Factory<Twin>("RpcTest.Twin");
        m.Factory<Wide>("RpcTest.Wide");
    });
}

class Holder : public Net::Share::IRpcHandler {};

// Deferred work that a test runs when it chooses.
struct ManualExecutor {
    std::mutex mutex;
    std::vector<std::function<void()>> pool, timer;
    Net::Share::RpcExecutors Executors() {
        Net::Share::RpcExecutors e;
        // Captures this, so the executor must outlive whatever holds the returned functions. The
        // work is only queued here, and the caller goes on at once.
        e.pool = [this](std::function<void()> w) {
            std::lock_guard lock(mutex);
            pool.push_back(std::move(w));
        };
        e.timer = [this](std::function<void()> w) {
            std::lock_guard lock(mutex);
            timer.push_back(std::move(w));
        };
        return e;
    }
    // Runs the items in the order they were queued. It takes no lock, and an item that added to
    // the same list would invalidate the loop, so call it when nothing else is queuing.
    static void Run(std::vector<std::function<void()>>& work) {
        for (auto& w : work)
            w();
        work.clear();
    }
};

}  // namespace RpcTest
