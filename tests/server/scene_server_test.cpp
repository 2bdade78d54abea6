// The scene server in process: registration, the update and its batches, moves and their hooks, removals, the
// scene relay and operation lists, and moves asked for from hooks.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "../protocol/log_capture.h"
#include "scene_fixture.h"

namespace SceneTest {
namespace {

using Net::Testing::LogCapture;
using Strings = std::vector<std::string>;

// Each test gets its own server, started before the test body, and steps it by hand. Deliver hands
// in a frame as coming from a player, Tick runs the scene updates, and Take drains what was sent
// to one player, from which Lists picks out the operation lists. Hook calls are recorded in
// server.log, whose Take also empties it. A test therefore drains both after its setup, so that
// later expectations see just the step under test.
class Scenes : public ::testing::Test {
protected:
    void SetUp() override { server.Start(9543); }
    SceneServer server;
};

TEST_F(Scenes, StartRegistersTheMainSceneAndEveryLoginEntersIt) {
    ASSERT_TRUE(server.IsHasScene("MainScene"));
    EXPECT_EQ(server.Main()->Capacity, 1000);
    // The group set holds exactly the main scene, so registration at Start adds it once and adds
    // nothing else.
    EXPECT_EQ(server.groupSet, (std::vector<Ref<TestScene>>{server.Main()}));
    Ref<ScenePlayer> p = server.Player("p");
    EXPECT_EQ(p->SceneName(), "MainScene");
    EXPECT_EQ(p->SceneHash.load(), server.Main()->hash);
    EXPECT_EQ(SceneServer::SceneOf(p), server.Main());
    EXPECT_EQ(server.Main()->Count(), 1);
    // Both instances of the server, each for its own pair of types, until Close.
    EXPECT_EQ(Net::Server::ServerBase<ScenePlayer>::Instance.load(), &server);
    EXPECT_EQ(SceneServer::ServerBase::Instance.load(), &server);
    // The pointer must be cleared by Close itself: the server object lives on as a fixture member
    // after it, so waiting for the destructor would leave Instance set to a closed server.
    server.Close();
    EXPECT_EQ(SceneServer::ServerBase::Instance.load(), nullptr);
}

TEST_F(Scenes, CreateSceneRefusesEmptyAndTakenNames) {
    LogCapture logs;
    EXPECT_EQ(server.CreateScene(""), nullptr);
    // The capture begins before the call, and the comparison is with the whole list, so an empty
    // name must log this one error and no other.
    EXPECT_EQ(logs.Errors(), Strings{"创建的场景必须给名称,场景名称必须是唯一的!"});
    Ref<TestScene> a = server.Make("A");
    ASSERT_NE(a, nullptr);
    // A taken name returns nullptr rather than the existing scene, and the lookup below shows that
    // A is still the object registered first.
    EXPECT_EQ(server.CreateScene("A"), nullptr);
    EXPECT_EQ(server["A"], a);
    // Lookup by index throws for an unknown name, unlike CreateScene and SwitchScene, which report
    // failure with nullptr.
    EXPECT_THROW(server["none"], Net::KeyNotFoundException);

    // The player form with a taken name leaves the player where it was.
    Ref<ScenePlayer> p = server.Player("p");
    EXPECT_EQ(server.CreateScene(p, "A"), nullptr);
    EXPECT_EQ(SceneServer::SceneOf(p), server.Main());
    Ref<TestScene> b = server.CreateScene(p, "B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SceneServer::SceneOf(p), b);
    // Creating B with the player is a move, not a second membership: the main scene's count falls
    // from 1 to 0.
    EXPECT_EQ(server.Main()->Count(), 0);
}

TEST(SceneServerTypes, TheNonGenericServerIsClosedOverNetPlayerAndDefaultScene) {
    using Plain = Net::Server::ServerBase<NetPlayer, Net::Server::DefaultScene>;
    // Checked at compile time: the form with a scene type derives from the form with the player
    // type alone, so code written for the latter accepts either server.
    static_assert(std::is_base_of_v<Net::Server::ServerBase<NetPlayer>, Plain>);
    Plain server;
    server.MaxThread = 1;
    server.Start(9543);
    ASSERT_TRUE(server.IsHasScene("MainScene"));
    EXPECT_EQ(Plain::Instance.load(), &server);
    server.Close();
    EXPECT_EQ(Plain::Instance.load(), nullptr);
}

TEST(SceneIdentity, HashesAreUniqueAndNeverZeroOrMinusOne) {
    std::set<std::int32_t> seen;
    // Keeps all 1000 scenes alive together, so uniqueness is tested among scenes that exist at the
    // same time, and live[0] and live[5] can be used after the loop.
    std::vector<std::shared_ptr<Net::Server::DefaultScene>> live;
    for (int i = 0; i < 1000; ++i) {
        live.push_back(std::make_shared<Net::Server::DefaultScene>(i));
        const std::int32_t h = live.back()->hash;
        // Both values have a meaning on a player: 0 is the hash of one that has entered no scene
        // yet, -1 of one that has left its scene. A scene with such a hash could not be told from
        // no scene.
        EXPECT_NE(h, 0);
        EXPECT_NE(h, -1);
        // insert gives false in second when the hash is already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(seen.insert(h).second);
    }
    // A split of 0 is refused with an exception, and the next line checks that the refusal left
    // the default of 500 in place.
    EXPECT_THROW(live[0]->SetSplit(0), Net::ArgumentOutOfRangeException);
    EXPECT_EQ(live[0]->Split(), 500);
    // The loop index is the capacity, so live[5] prints 0/5: no players out of 5. It was given no
    // name, hence nothing before the colon.
    EXPECT_EQ(live[5]->ToString(), ":0/5 opts:0");

    // A new player (hash 0) enters a scene made with any constructor.
    auto p = std::make_shared<NetPlayer>();
    // The player is already inside when WithPlayer returns; the 3 after it goes on to the scene's
    // constructor as the capacity.
    auto made = Net::Server::DefaultScene::WithPlayer<Net::Server::DefaultScene>(p, 3);
    EXPECT_EQ(made->Capacity, 3);
    EXPECT_EQ(made->Count(), 1);
    EXPECT_EQ(p->SceneHash.load(), made->hash);
    // A scene that goes away leaves its players in no scene.
    made.reset();
    EXPECT_EQ(p->SceneHash.load(), -1);
    EXPECT_EQ(p->SceneName(), "");
}

TEST_F(Scenes, OperationsQueuedBeforeAnyPlayerGoOutAtTheFirstJoinInOneUpdate) {
    Ref<TestScene> a = server.Make("A");
    for (int i = 0; i < 3; ++i)
        a->AddOperation(Numbered(i));
    // With nobody in A, the update neither sends nor drains. The three operations stay queued and
    // the frame stays 0, which is why the first list sent after the join carries frame 1.
    server.Tick();
    EXPECT_EQ(a->OperationCount(), 3);
    EXPECT_EQ(a->frame.load(), 0u);

    Ref<ScenePlayer> p = server.Player("p");
    Ref<ScenePlayer> other = server.Player("other");
    server.SwitchScene(p, "A");
    server.Tick();
    const auto lists = SceneServer::Lists(server.Take(p));
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].frame, 1u);
    // One list holds all three, in the order they were queued; waiting for a player does not split
    // or reorder them.
    ASSERT_EQ(lists[0].operations.Length(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lists[0].operations[i].index, i);
    EXPECT_EQ(a->OperationCount(), 0);
    // A player of another scene gets none of them.
    EXPECT_TRUE(SceneServer::Lists(server.Take(other)).empty());
}

TEST_F(Scenes, AListTooLargeToSerializeIsLoggedAndNotSent) {
    LogCapture logs;
    Ref<TestScene> a = server.Make("A");
    Ref<ScenePlayer> p = server.Player("p");
    server.SwitchScene(p, "A");
    // This update and the Take after it clear out whatever the join produced, so the later Take
    // can be blamed on the oversized list alone.
    server.Tick();
    server.Take(p);
    Operation big(std::uint8_t{7});
    // The size of a single buffer is enough to make the list fail: the count of operations, one,
    // is far below the split.
    big.buffer = Net::ByteArray::New(70000);
    a->AddOperation(big);
    server.Tick();
    const Strings errors = logs.Errors();
    ASSERT_EQ(errors.size(), 1u);
    // rfind with start position 0 can match only at index 0, so this asks whether the error begins
    // with the prefix and leaves the rest of the message open.
    EXPECT_EQ(errors[0].rfind("序列化:", 0), 0u);
    // No empty list reaches the members; the next one goes out as usual.
    EXPECT_TRUE(SceneServer::Lists(server.Take(p)).empty());
    a->AddOperation(Numbered(1));
    server.Tick();
    EXPECT_EQ(SceneServer::Lists(server.Take(p)).size(), 1u);
}

TEST_F(Scenes, AnUpdateSendsListsOfAtMostSplitAllWithOneFrame) {
    struct Case {
        int operations;
        std::vector<int> lists;
    };
    // The split is the default 500. Exactly 500 operations make one list with no empty list after
    // it, 501 make 500 and 1, and 1200 make 500, 500 and 200.
    const Case cases[] = {{1, {1}}, {500, {500}}, {501, {500, 1}}, {1200, {500, 500, 200}}};
    Ref<TestScene> a = server.Make("A");
    Ref<ScenePlayer> p = server.Player("p"), q = server.Player("q");
    server.SwitchScene(p, "A");
    server.SwitchScene(q, "A");
    std::uint32_t frame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operations);
        for (int i = 0; i < c.operations; ++i)
            a->AddOperation(Numbered(i));
        server.Tick();
        // The frame advances once per update, not once per list. The third case runs at frame 3,
        // and both of its lists must carry 3.
        ++frame;
        const auto lists = SceneServer::Lists(server.Take(p));
        ASSERT_EQ(lists.size(), c.lists.size());
        // Runs on across the lists of one update, so order is checked over the split too: with 501
        // operations the second list has to begin with index 500.
        int next = 0;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            EXPECT_EQ(lists[i].frame, frame);
            ASSERT_EQ(lists[i].operations.Length(), c.lists[i]);
            for (const Operation& o : lists[i].operations)
                EXPECT_EQ(o.index, next++);
        }
        // The sender's neighbour gets the same lists.
        EXPECT_EQ(SceneServer::Lists(server.Take(q)).size(), c.lists.size());
    }
}

TEST_F(Scenes, SwitchSceneHooksByNameAndByObject) {
    Ref<TestScene> a = server.Make("A"), b = server.Make("B");
    struct Case {
        const char* name;
        std::function<Ref<TestScene>(SceneServer&, const Ref<ScenePlayer>&)> call;
        Ref<TestScene> result;
        Ref<TestScene> after;
        Strings hooks;
    };
    // The name form and the object form differ for the scene the player is already in. By name
    // nothing happens and the scene is returned; by object the player goes through a full exit and
    // enter of the same scene. An unknown or empty name returns nullptr and leaves the player in A
    // without running a hook.
    const Case cases[] = {
        {"by name to the current scene",
         [](SceneServer& s, const Ref<ScenePlayer>& p) { return s.SwitchScene(p, "A"); },
         a,
         a,
         {}},
        {"by object to the current scene",
         [a](SceneServer& s, const Ref<ScenePlayer>& p) { return s.SwitchScene(p, a); },
         a,
         a,
         {"A.beginExit p", "A.exit p", "p.exit", "A.enter p", "p.enter"}},
        {"by name to another scene",
         [](SceneServer& s, const Ref<ScenePlayer>& p) { return s.JoinScene(p, "B"); },
         b,
         b,
         {"A.beginExit p", "A.exit p", "p.exit", "B.enter p", "p.enter"}},
        {"by an unknown name",
         [](SceneServer& s, const Ref<ScenePlayer>& p) { return s.EnterScene(p, "none"); },
         nullptr,
         a,
         {}},
        {"by an empty name",
         [](SceneServer& s, const Ref<ScenePlayer>& p) { return s.SwitchScene(p, ""); },
         nullptr,
         a,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<ScenePlayer> p = server.Player("p");
        server.SwitchScene(p, a);
        // Drops the hooks of the login and of the move into A, leaving just those of the call
        // under test.
        server.log.Take();
        EXPECT_EQ(c.call(server, p), c.result);
        EXPECT_EQ(server.log.Take(), c.hooks);
        EXPECT_EQ(SceneServer::SceneOf(p), c.after);
        EXPECT_EQ(p->SceneName(), c.after->Name);
        EXPECT_EQ(p->SceneHash.load(), c.after->hash);
        // Takes this case's player out before the next case logs in another one. It also makes the
        // count of 1 checked after the loop stand for the last player alone.
        server.RemoveClient(p);
    }
    // Adding a player who is here, or removing one who is not, does nothing.
    Ref<ScenePlayer> p = server.Player("p");
    server.log.Take();
    server.Main()->AddPlayer(p);
    a->Remove(p);
    EXPECT_EQ(server.log.Take(), Strings{});
    EXPECT_EQ(server.Main()->Count(), 1);
}

TEST_F(Scenes, RemoveSceneMovesItsPlayersToTheMainSceneOrToNone) {
    // Both rounds use the name R, so the second one also shows that a removed scene's name can be
    // taken again.
    for (bool addToMain : {true, false}) {
        SCOPED_TRACE(addToMain);
        Ref<TestScene> r = server.Make("R");
        std::vector<Ref<ScenePlayer>> players;
        for (const char* n : {"a", "b", "c"}) {
            players.push_back(server.Player(n));
            server.SwitchScene(players.back(), r);
        }
        server.log.Take();
        std::vector<Ref<TestScene>> called;
        // The callback receives the removed scene. The second removal finds no R and returns
        // false, and the comparison below shows that the callback ran once.
        EXPECT_TRUE(server.RemoveScene("R", addToMain, [&](const Ref<TestScene>& s) { called.push_back(s); }));
        EXPECT_FALSE(server.RemoveScene("R"));
        EXPECT_EQ(called, std::vector<Ref<TestScene>>{r});
        EXPECT_FALSE(server.IsHasScene("R"));
        EXPECT_EQ(r->Count(), 0);
        const Strings hooks = server.log.Take();
        // R.remove comes last: by then the players have run their exit hooks and, with addToMain,
        // their enter hooks in the main scene.
        EXPECT_EQ(hooks.back(), "R.remove");
        for (const auto& p : players) {
            // The hooks are searched for rather than compared as a sequence, so the order in which
            // the three players leave is not fixed here.
            EXPECT_NE(std::find(hooks.begin(), hooks.end(), "R.exit " + p->Name), hooks.end());
            if (addToMain) {
                EXPECT_NE(std::find(hooks.begin(), hooks.end(), "MainScene.enter " + p->Name), hooks.end());
                EXPECT_EQ(SceneServer::SceneOf(p), server.Main());
                EXPECT_EQ(p->SceneName(), "MainScene");
            } else {
                EXPECT_EQ(p->Scene(), nullptr);
                EXPECT_EQ(p->SceneHash.load(), -1);
                EXPECT_EQ(p->SceneName(), "");
            }
        }
        for (const auto& p : players)
            server.RemoveClient(p);
    }
}

TEST_F(Scenes, WithoutAMainSceneLeavingPlayersEndInNoScene) {
    Ref<ScenePlayer> p = server.Player("p"), q = server.Player("q");
    Ref<TestScene> a = server.Make("A");
    server.SwitchScene(q, a);
    // The main scene removing itself has no main scene to move its players to.
    EXPECT_TRUE(server.RemoveScene("MainScene", true));
    EXPECT_EQ(p->Scene(), nullptr);
    EXPECT_EQ(p->SceneHash.load(), -1);
    // Leaving a scene for the main scene when none is registered.
    EXPECT_TRUE(server.RemoveScenePlayer(q, true));
    EXPECT_EQ(q->Scene(), nullptr);
    EXPECT_EQ(q->SceneName(), "");
    // q left its scene just above, so there is nothing to exit and the call reports false instead
    // of throwing.
    EXPECT_FALSE(server.ExitScene(q));
    // A login without a main scene enters none.
    Ref<ScenePlayer> r = server.Player("r");
    EXPECT_EQ(r->Scene(), nullptr);
    // 0 and not -1, because r has never been in a scene; p and q have -1 because they left one.
    EXPECT_EQ(r->SceneHash.load(), 0);
}

TEST_F(Scenes, RemovalAndSignOutTakeThePlayerOutOfItsScene) {
    Ref<ScenePlayer> p = server.Player("p"), q = server.Player("q");
    // Main held two players. Signing out takes it to 1 and removing the other client to 0, and on
    // both ways the player's hash becomes -1.
    server.SignOut(q);
    EXPECT_EQ(server.Main()->Count(), 1);
    EXPECT_EQ(q->SceneHash.load(), -1);
    server.RemoveClient(p);
    EXPECT_EQ(server.Main()->Count(), 0);
    EXPECT_EQ(p->SceneHash.load(), -1);
}

TEST_F(Scenes, SceneRecordsGoToTheScenesPlayersOrBackToASenderInNoScene) {
    Ref<TestScene> a = server.Make("A");
    Ref<ScenePlayer> p = server.Player("p"), q = server.Player("q"), out = server.Player("out");
    server.SwitchScene(p, a);
    server.SwitchScene(q, a);
    const Bytes payload{1, 2, 3};
    // The relay needs no Tick: the record reaches the scene's players during Deliver. The sender
    // gets it as well, while out, who is in the main scene, gets nothing.
    server.Deliver(p, RawFrame(NetCmd::Scene, payload));
    const Record expected{false, NetCmd::Scene, payload};
    EXPECT_EQ(server.Take(p), std::vector<Record>{expected});
    EXPECT_EQ(server.Take(q), std::vector<Record>{expected});
    EXPECT_TRUE(server.Take(out).empty());

    // With false the player is not passed on to the main scene, which is the way to get a
    // connected player in no scene.
    server.RemoveScenePlayer(out, false);
    ASSERT_EQ(out->Scene(), nullptr);
    server.Deliver(out, RawFrame(NetCmd::SceneRT, payload));
    EXPECT_EQ(server.Take(out), (std::vector<Record>{{false, NetCmd::SceneRT, payload}}));
    EXPECT_TRUE(server.Take(p).empty());
    EXPECT_TRUE(server.Take(q).empty());
}

TEST_F(Scenes, OperationListsReachTheSceneUnlessThePlayerConsumesThem) {
    Ref<TestScene> a = server.Make("A");
    Ref<ScenePlayer> p = server.Player("p"), q = server.Player("q");
    server.SwitchScene(p, a);
    server.SwitchScene(q, a);
    // The two operations go into A's queue and stay there until the update; nothing is sent to the
    // players before the Tick.
    server.Deliver(p, OperationFrame({Numbered(1), Numbered(2)}));
    EXPECT_EQ(a->OperationCount(), 2);
    server.Tick();
    const auto lists = SceneServer::Lists(server.Take(q));
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].operations.Length(), 2);
    // The sender gets its own operations back.
    EXPECT_EQ(SceneServer::Lists(server.Take(p)).size(), 1u);

    // From here the player handles its lists itself, so the operation does not reach the scene's
    // queue and the count stays 0.
    p->consumeOperations = true;
    server.Deliver(p, OperationFrame({Numbered(3)}));
    EXPECT_EQ(a->OperationCount(), 0);
    // A player in no scene drops the list.
    server.RemoveScenePlayer(q, false);
    server.Deliver(q, OperationFrame({Numbered(4)}));
    EXPECT_EQ(a->OperationCount(), 0);
}

TEST_F(Scenes, CallOperationsAreSerializedAndAnUnregisteredSceneFails) {
    Ref<TestScene> a = server.Make("A");
    // Calls with no arguments, by function name and by number. Each becomes one queued operation,
    // hence the count of 2.
    a->AddOperation("Fire", {});
    a->AddOperation(std::uint8_t{9}, std::uint16_t{77}, {});
    ASSERT_EQ(a->OperationCount(), 2);

    LogCapture logs;
    auto loose = std::make_shared<TestScene>();
    loose->Name = "loose";
    // A call has to be serialized when it is added, which fails at once in a scene that no server
    // has registered. The ready-made operation added below is accepted, and its failure appears
    // only when the list is built in the update.
    EXPECT_THROW(loose->AddOperation("Fire", {}), Net::InvalidOperationException);
    Ref<ScenePlayer> p = server.Player("p");
    // Without a player the update would keep the operation queued and not try to build a list, so
    // the failure would not occur.
    loose->AddPlayer(p);
    loose->AddOperation(Numbered(1));
    // Called directly because loose is not among the server's scenes. The exception stays inside:
    // it is logged, and the caller sees none.
    server.SceneHost().UpdateScene(*loose);
    ASSERT_EQ(logs.Errors().size(), 1u);
    EXPECT_EQ(logs.Errors()[0].rfind("场景轮询异常:", 0), 0u);
    // The failed update is not counted towards the frame rate.
    EXPECT_EQ(loose->currFps.load(), 0);
    // The operations taken out for the failed list are dropped.
    EXPECT_EQ(loose->OperationCount(), 0);
}

TEST_F(Scenes, AMoveAskedForFromAHookRunsWhenTheOutermostSceneLockIsReleased) {
    Ref<TestScene> a = server.Make("A"), b = server.Make("B");
    Ref<ScenePlayer> p = server.Player("p");
    bool resultSeen = false;
    a->onEnter = [&](const Ref<ScenePlayer>& player) {
        // Not yet done when the call returns: the player is still entering A.
        resultSeen = server.SwitchScene(player, "B") == b;
        EXPECT_EQ(SceneServer::SceneOf(player), a);
    };
    server.log.Take();
    // Both moves are over when this call returns. Entering A queues the move to B, and the release
    // of the outermost lock runs it before control comes back here, so p is already in B below.
    server.SwitchScene(p, a);
    EXPECT_TRUE(resultSeen);
    EXPECT_EQ(SceneServer::SceneOf(p), b);
    // p.enter for A stands before A.beginExit: the entry into A is completed, including the
    // player's own hook, before the queued move starts.
    EXPECT_EQ(server.log.Take(), (Strings{"MainScene.beginExit p", "MainScene.exit p", "p.exit", "A.enter p", "p.enter",
                                          "A.beginExit p", "A.exit p", "p.exit", "B.enter p", "p.enter"}));
    EXPECT_EQ(a->Count(), 0);
    EXPECT_EQ(b->Count(), 1);

    // From a player's OnUpdate during the scene update, in request order.
    a->onEnter = nullptr;
    std::vector<std::string> order;
    // Once: A's own update may meet the player again after it has moved there.
    p->onUpdate = [&] {
        if (!order.empty()) return;
        // Both requests wait until the scene's lock is released, so the scene recorded below is
        // still B. They then run in turn, first to A and then to the main scene, where the player
        // ends up.
        server.SwitchScene(p, "A");
        server.SwitchScene(p, "MainScene");
        order.push_back(SceneServer::SceneOf(p)->Name);
    };
    server.Tick();
    // The hook refers to locals of this test, while the server is a fixture member and outlives
    // them.
    p->onUpdate = nullptr;
    EXPECT_EQ(order, Strings{"B"});
    EXPECT_EQ(SceneServer::SceneOf(p), server.Main());
    EXPECT_EQ(server.Main()->Count(), 1);
    EXPECT_EQ(a->Count() + b->Count(), 0);
}

TEST_F(Scenes, AMalformedOperationListIsDroppedAndThePlayerStaysServed) {
    Ref<TestScene> a = server.Make("A");
    Ref<ScenePlayer> p = server.Player("p");
    server.SwitchScene(p, a);
    LogCapture logs;
    const Bytes garbage{0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01};
    server.Deliver(p, RawFrame(NetCmd::OperationSync, garbage));
    EXPECT_EQ(a->OperationCount(), 0);
    // A valid list from the same player is still accepted after the bad one, so the bad one cost
    // neither the connection nor the scene's queue.
    server.Deliver(p, OperationFrame({Numbered(5)}));
    EXPECT_EQ(a->OperationCount(), 1);
    EXPECT_TRUE(p->Connected.load());
}

// Waits (bounded) until `done` holds; the tick thread cannot be stepped.
template <class F>
bool Eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so one that already holds succeeds even when
    // the thread was held up for long. It is called repeatedly and may do work of its own, as the
    // sending pass in the tick test does.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(SceneTick, TheTickThreadUpdatesScenesUntilClose) {
    SceneServer server;
    // Set before Start, whose list of threads then includes the tick thread; no test code calls
    // Tick here.
    server.tickThread = true;
    server.Start(9543);
    const auto names = server.ServerThreadNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "SceneTickHandle"), names.end());
    Ref<ScenePlayer> p = server.Player("p");
    server.Main()->AddOperation(Numbered(1));
    std::size_t lists = 0;
    EXPECT_TRUE(Eventually([&] {
        server.Pass();
        // Take drains the player, so the lists are added up over the polls. One operation must
        // give a total of 1, however many updates ran meanwhile.
        lists += SceneServer::Lists(server.Take(p)).size();
        return lists > 0;
    }));
    EXPECT_EQ(lists, 1u);
    // The frame-rate counter takes the updates of each full second.
    EXPECT_TRUE(Eventually([&] { return server.Main()->FPS() > 0; }));
    server.Close();
    EXPECT_TRUE(server.ServerThreadNames().empty());
}

TEST(SceneTick, CloseFromAPlayersUpdateDoesNotWaitForItself) {
    // A Close that waited for its own thread would hang the test rather than fail it, so the whole
    // run has a time limit.
    Watchdog watchdog(std::chrono::seconds(60));
    auto server = std::make_unique<SceneServer>();
    server->tickThread = true;
    server->Start(9543);
    Ref<ScenePlayer> p = server->Player("p");
    std::atomic<bool> closed{false};
    {
        // Under the scene's lock: the tick may be updating the player right now.
        auto lock = server->Main()->Lock();
        p->onUpdate = [&] {
            // Later updates of the player must not call Close again.
            if (closed.load()) return;
            server->Close();
            // Set after Close has returned, so seeing it from the test thread proves the return
            // and not merely that the hook ran.
            closed.store(true);
        };
    }
    // Close returned inside the update: it did not wait for the tick thread that waits for this update.
    ASSERT_TRUE(Eventually([&] { return closed.load(); }));
    EXPECT_FALSE(server->IsRunServer.load());
    EXPECT_TRUE(server->ServerThreadNames().empty());
    // Destroyed here while closed, which the hook refers to, still exists. At the end of the scope
    // closed would go first, being declared after the server.
    server.reset();
}

}  // namespace
}  // namespace SceneTest
