/*
 * Checks how synchronised variables travel between two holders: a target's value changes,
 * CheckSyncVar gathers the changes of one table into a payload, and SyncVarHandler applies that
 * payload to the table of a peer. No network lies between them, and the time is passed in as a
 * number, so no test has to sleep. The first part uses SyncVariable members, which carry their own
 * id and change mark. The second uses plain fields marked with an attribute, which cannot register
 * until a provider has installed an accessor for them; holders share those accessors, so the last
 * test installs them itself before it adds a target.
 */
#include <gtest/gtest.h>

#include <thread>

#include "buffers/buffer_pool.h"
#include "protocol/rpc/rpc_registry.h"
#include "protocol/sync/sync_var.h"
#include "serialization/net_convert_binary.h"
#include "tests/protocol/rpc/rpc_fixture.h"

namespace {

using namespace RpcTest;
using Net::Share::SyncVarHelper;

// gtest builds the fixture anew for each test, so every test starts with an empty holder and an id
// such as 6 can be used in more than one of them.
class SyncVars : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTypes();
        Net::Serialize::NetConvertBinary::Init();
    }
    // A target with variable `id`, registered.
    std::shared_ptr<Gauge> Add(uint16_t id, bool authorize = true) {
        auto g = std::make_shared<Gauge>();
        // Set before AddRpc, because registration goes by the id: a variable with id 0 would go to
        // the collector and not into the table.
        g->level.id = id;
        g->level.authorize = authorize;
        Net::Share::RpcHelper::AddRpc(holder, g);
        return g;
    }
    // Null means that there is nothing to send. A payload uses up the changes it carries, so a
    // second check without a new Set gives null.
    Net::System::Bytes Check(bool isLocal, uint32_t now) {
        return SyncVarHelper::CheckSyncVar(isLocal, holder.Tables()->SyncVarDic, now);
    }
    Holder holder;
};

TEST_F(SyncVars, RoundTripAndUnknownIdStopsPayload) {
    Holder peer;
    auto g1 = Add(1);
    auto g2 = Add(2);
    g1->level.Set(11);
    g2->level.Set(22);
    auto payload = Check(true, 0);
    ASSERT_FALSE(payload.IsNull());
    EXPECT_TRUE(Check(true, 0).IsNull());  // nothing changed since

    // The peer knows only id 2: [1, 2] applies nothing.
    auto p2 = std::make_shared<Gauge>();
    p2->level.id = 2;
    Net::Share::RpcHelper::AddRpc(peer, p2);
    // Id 1 is unknown to the peer and ends the reading without a throw, so the 22 that follows is
    // not applied although the peer has id 2.
    SyncVarHelper::SyncVarHandler(peer.Tables()->SyncVarDic, payload, 0);
    EXPECT_EQ(p2->level.Value(), 0);
    // [2] alone applies.
    g2->level.Set(23);
    // Only variable 2 was set since the last check, so no unknown id stands in front of it this
    // time.
    SyncVarHelper::SyncVarHandler(peer.Tables()->SyncVarDic, Check(true, 0), 0);
    EXPECT_EQ(p2->level.Value(), 23);
    EXPECT_FALSE(p2->level.IsChanged());  // reading does not mark it
}

TEST_F(SyncVars, MuteWindowOnManualClock) {
    auto g = Add(3);
    Holder sender;
    auto s = std::make_shared<Gauge>();
    s->level.id = 3;
    Net::Share::RpcHelper::AddRpc(sender, s);
    s->level.Set(5);
    auto payload = SyncVarHelper::CheckSyncVar(true, sender.Tables()->SyncVarDic, 0);
    const uint32_t received = 0xFFFFFF00u;  // near the wrap of the tick
    SyncVarHelper::SyncVarHandler(holder.Tables()->SyncVarDic, payload, received);
    EXPECT_EQ(g->level.Value(), 5);
    g->level.Set(6);  // a local change 100 ms later
    // The tick wraps inside the window: received is 256 below the wrap, so received + 499 is 243
    // and received + 500 is 244. Elapsed time has to be an unsigned difference, as 243 -
    // 0xFFFFFF00 is 499 in 32 bits. Comparing now >= received + 500 directly would already hold at
    // received + 100 and end the window too early.
    EXPECT_TRUE(Check(true, received + 100).IsNull());
    EXPECT_TRUE(Check(true, received + 499).IsNull());
    // The change made inside the window was held back, not dropped, and goes out once 500 ms have
    // passed.
    EXPECT_FALSE(Check(true, received + 500).IsNull());
}

TEST_F(SyncVars, WhatIsSent) {
    struct Case {
        bool authorize, isLocal, dispose, sameValue, sent;
    };
    const Case cases[] = {
        {true, true, false, true, true},      // Set with the current value is still sent
        {false, true, false, false, true},    // authorize false: sent by the owner
        {false, false, false, false, false},  // but not by an object that is not locally owned
        {true, true, true, false, false},     // a disposed variable never
    };
    uint16_t id = 10;
    for (const Case& c : cases) {
        // A holder and an id of its own for each row keep the changes of one row out of the next.
        Holder h;
        auto g = std::make_shared<Gauge>();
        g->level.id = id++;
        g->level.authorize = c.authorize;
        Net::Share::RpcHelper::AddRpc(h, g);
        // The variable starts at 0, so Set(0) repeats the current value and Set(4) is a real
        // change.
        g->level.Set(c.sameValue ? 0 : 4);
        // Removed after the Set, so a change is already waiting when the variable goes, and it
        // must still not be sent.
        if (c.dispose) SyncVarHelper::RemoveSyncVar(h.Tables()->SyncVarDic, g.get());
        auto bytes = SyncVarHelper::CheckSyncVar(c.isLocal, h.Tables()->SyncVarDic, 0);
        EXPECT_EQ(!bytes.IsNull(), c.sent);
    }
}

TEST_F(SyncVars, RemovingATargetRemovesItsOwnVariables) {
    auto a = Add(4);
    auto b = Add(5);
    holder.RemoveRpc(a);
    auto t = holder.Tables();
    EXPECT_FALSE(t->SyncVarDic.ContainsKey(4));
    EXPECT_TRUE(t->SyncVarDic.ContainsKey(5));
}

// The one-load check of a holder follows its tables: variables registered, removed, or only collected.
TEST_F(SyncVars, HasSyncVarsFollowsTheTables) {
    EXPECT_FALSE(holder.HasSyncVars());
    auto a = Add(6);
    EXPECT_TRUE(holder.HasSyncVars());
    holder.RemoveRpc(a);
    EXPECT_FALSE(holder.HasSyncVars());
    auto collected = std::make_shared<Gauge>();
    // The level has no id here, so it is given to the callback and the table stays empty.
    Net::Share::RpcHelper::AddRpc(holder, collected, false, [](const Net::Share::SyncVarRef&) {});
    EXPECT_FALSE(holder.HasSyncVars());
}

// A variable without an id goes to the collector, not into the table; the collector may register with the same
// holder.
TEST_F(SyncVars, IdZeroGoesToTheCollector) {
    auto g = std::make_shared<Gauge>();
    auto other = std::make_shared<Gauge>();
    other->level.id = 30;
    std::vector<Net::Share::SyncVarRef> collected;
    Net::Share::RpcHelper::AddRpc(holder, g, false, [&](const Net::Share::SyncVarRef& v) {
        collected.push_back(v);
        // Registers with the holder while the outer AddRpc is still under way. This would hang if
        // the callback ran under a lock that cannot be taken twice, and one target would be lost
        // if the outer call then stored an older copy of the tables; hence the checks for both
        // targets below. The other variable has id 30, so it does not come back to this collector.
        Net::Share::RpcHelper::AddRpc(holder, other);
    });
    ASSERT_EQ(collected.size(), 1u);
    // The reference leads to the member itself and not to a copy, so a change made through it
    // reaches g.
    EXPECT_EQ(collected[0].get(), &g->level);
    auto t = holder.Tables();
    EXPECT_FALSE(t->SyncVarDic.ContainsKey(0));
    EXPECT_TRUE(t->SyncVarDic.ContainsKey(30));
    EXPECT_TRUE(t->RpcTargetHash.ContainsKey(g));
    EXPECT_TRUE(t->RpcTargetHash.ContainsKey(other));
}

TEST_F(SyncVars, EntryKeepsItsTargetAlive) {
    std::weak_ptr<Gauge> weak;
    {
        auto g = Add(6);
        weak = g;
    }
    ASSERT_FALSE(weak.expired());  // the registry shares the target
    auto entry = holder.Tables()->SyncVarDic.GetValueOrDefault(6);
    // The entry leads to a member inside the Gauge, so this would touch freed memory if the
    // registry did not share the target. Set without an argument marks the current value for
    // sending.
    entry->Set();
    EXPECT_FALSE(Check(true, 0).IsNull());
}

TEST_F(SyncVars, CutValueThrowsToTheDispatcher) {
    auto g = Add(7);
    g->level.Set(300);
    auto payload = Check(true, 0);
    // Keeps the first two bytes only, so the payload ends before the value is complete. Unlike an
    // unknown id, this must reach the caller as an exception.
    auto cut = Net::System::Bytes::CopyOf(std::span<const uint8_t>(payload.Data(), 2));
    EXPECT_ANY_THROW(SyncVarHelper::SyncVarHandler(holder.Tables()->SyncVarDic, cut, 0));
}

TEST_F(SyncVars, MissingGeneratedAccessorText) {
    try {
        Net::Reflection::MemberInfo m;
        // Gauge has no accessor under this name, and no provider here installs one, so the lookup
        // fails whichever tests ran before.
        m.name = "power";
        m.attributes.push_back(std::make_shared<Net::Share::SyncVar>(uint16_t{1}));
        SyncVarHelper::InitSyncVar(m, Net::Reflection::TypeOf<Gauge>(), {});
        FAIL();
    } catch (const Net::Exception& e) {
        EXPECT_STREQ(e.what(), "请使用Engine菜单Tarnwell/Network/InvokeHelper工具生成字段，属性同步辅助类!");
    }
}

// Changes from another thread while the sending thread checks: every last value arrives.
TEST_F(SyncVars, ChangesFromAnotherThreadArrive) {
    auto g = Add(8);
    Holder peer;
    auto p = std::make_shared<Gauge>();
    p->level.id = 8;
    Net::Share::RpcHelper::AddRpc(peer, p);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int32_t i = 1; i <= 2000; ++i)
            g->level.Set(i);
        done = true;
    });
    for (int pass = 0; pass < 1000000; ++pass) {
        // Read before the check on purpose. If the writer was already done at this point, all its
        // Sets came before the check, and a null result proves that nothing is left. Read
        // afterwards, the flag could hide a Set made between the check and the load.
        bool finished = done.load();
        auto bytes = Check(true, 0);
        if (!bytes.IsNull()) SyncVarHelper::SyncVarHandler(peer.Tables()->SyncVarDic, bytes, 0);
        if (finished && bytes.IsNull()) break;
    }
    writer.join();
    // The loop can also end by its pass limit. After the join no further Set can come, so one more
    // check picks up whatever remains.
    auto bytes = Check(true, 0);
    if (!bytes.IsNull()) SyncVarHelper::SyncVarHandler(peer.Tables()->SyncVarDic, bytes, 0);
    // Values in between may be skipped, since several Sets can fall between two checks; only the
    // last one has to arrive.
    EXPECT_EQ(p->level.Value(), 2000);
}

}  // namespace

namespace {

// A SyncVar member served by a hand-written accessor, as a provider of generated accessors would serve it.
class Ship : public Net::Object {
public:
    int32_t speed = 0;
    std::vector<std::pair<int32_t, int32_t>> hooks;
    void OnSpeed(int32_t oldValue, int32_t newValue) { hooks.emplace_back(oldValue, newValue); }
    void Bad(int32_t) {}
    static void Reflect(Net::Reflection::TypeBuilder<Ship>& t) {
        // The hook is given by name, so OnSpeed must also be published as a method below.
        t.Field<&Ship::speed>("speed").Attribute<Net::Share::SyncVar>(uint16_t{20}, "OnSpeed");
        t.Method<&Ship::OnSpeed>("OnSpeed").Method<&Ship::Bad>("Bad");
    }
};
class BadShip : public Net::Object {
public:
    int32_t speed = 0;
    void Bad(int32_t) {}
    static void Reflect(Net::Reflection::TypeBuilder<BadShip>& t) {
        // Names a hook with one parameter, which makes the registration of this type fail.
        t.Field<&BadShip::speed>("speed").Attribute<Net::Share::SyncVar>(uint16_t{21}, "Bad");
        t.Method<&BadShip::Bad>("Bad");
    }
};

// Serves both directions, with v as the value last sent or received. On write an unchanged field
// returns without touching the segment, while a speed going from 3 to 8 appends id 20 and then 8.
// On read only the value is taken, because the caller has already used the id to find this
// accessor.
template <class T>
void SpeedAccessor(T& t, int32_t& v, uint16_t id, Net::System::SegmentRef& segment, Net::Share::SyncVarInfo&,
                   bool isWrite, const std::function<void(const int32_t&, const int32_t&)>& onValueChanged) {
    if (isWrite) {
        if (t.speed == v) return;
        // Without this the same change would be written again at every check.
        v = t.speed;
        // Taken only when there is something to write; a segment that already exists is appended
        // to.
        if (!segment) segment = Net::System::BufferPool::Take();
        segment->Write(id);
        segment->Write(v);
        return;
    }
    const int32_t old = t.speed;
    // Sets the field and v together, so a received value is not taken for a local change at the
    // next write.
    v = t.speed = segment->ReadInt32();
    if (onValueChanged) onValueChanged(old, v);
}

class ShipProvider : public Net::Share::ISyncVarHandler {
public:
    int32_t SortingOrder() const override { return 1; }
    void Init() override {
        // Accessors are found by type and field name, so each class needs its own entry although
        // both use the same template.
        Net::Share::SyncVarGetSetHelper::Register(
            Net::Reflection::TypeOf<Ship>(), "speed",
            std::make_shared<Net::Share::SyncVarInfoPtr<Ship, int32_t>>(&SpeedAccessor<Ship>));
        Net::Share::SyncVarGetSetHelper::Register(
            Net::Reflection::TypeOf<BadShip>(), "speed",
            std::make_shared<Net::Share::SyncVarInfoPtr<BadShip, int32_t>>(&SpeedAccessor<BadShip>));
    }
};
// Ships no accessors: clears the table.
class EmptyProvider : public Net::Share::ISyncVarHandler {
public:
    int32_t SortingOrder() const override { return 0; }
    void Init() override { Net::Share::SyncVarGetSetHelper::Clear(); }
};

void RegisterShips() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto m = Net::Reflection::TypeRegistry::Instance().Module("SyncTest");
        m.Factory<Ship>("SyncTest.Ship");
        m.Factory<BadShip>("SyncTest.BadShip");
    });
}

TEST_F(SyncVars, GeneratedAccessorsAndTheirProvider) {
    RegisterShips();
    EmptyProvider empty;
    ShipProvider ships;
    Net::Share::ISyncVarHandler* providers[] = {&empty, &ships};
    // If the empty provider ran as well and came last, it would clear the accessors just
    // installed, and the AddRpc below would throw.
    Net::Share::SyncVarGetSetHelper::Init(providers);  // the highest order only

    auto a = std::make_shared<Ship>();
    a->speed = 3;
    Net::Share::RpcHelper::AddRpc(holder, a);
    EXPECT_TRUE(Check(true, 0).IsNull());  // the value seen at registration is not a change
    a->speed = 8;
    auto payload = Check(true, 0);
    ASSERT_FALSE(payload.IsNull());

    Holder peer;
    auto b = std::make_shared<Ship>();
    Net::Share::RpcHelper::AddRpc(peer, b);
    SyncVarHelper::SyncVarHandler(peer.Tables()->SyncVarDic, payload, 0);
    EXPECT_EQ(b->speed, 8);
    EXPECT_EQ(b->hooks, (std::vector<std::pair<int32_t, int32_t>>{{0, 8}}));
    // The hook runs for received values; assigning the field on the sending side does not call it.
    EXPECT_TRUE(a->hooks.empty());

    try {
        // BadShip does have an accessor, so the failure comes from the hook's signature and not
        // from a missing accessor.
        Net::Share::RpcHelper::AddRpc(holder, std::make_shared<BadShip>());
        FAIL() << "a hook of one parameter must fail";
    } catch (const Net::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "SyncTest.BadShip.Void Bad(Int32) 方法必须有两个参数, 第一个是oldValue, 第二个是newValue!");
    }

    // The array keeps its length, so Init meets a null entry here and has to pass over it.
    providers[1] = nullptr;
    Net::Share::SyncVarGetSetHelper::Init(providers);  // now the empty one: SyncVar members fail to register
    Holder fresh;                                      // a holder that has not cached the type yet
    try {
        Net::Share::RpcHelper::AddRpc(fresh, std::make_shared<Ship>());
        FAIL() << "no accessor must fail";
    } catch (const Net::Exception& e) {
        EXPECT_STREQ(e.what(), "请使用Engine菜单Tarnwell/Network/InvokeHelper工具生成字段，属性同步辅助类!");
    }
}

}  // namespace
