// The scene model on the headless host: the callback order of add, clone, activate, deactivate and destroy, the
// frame's phases, routines and delayed calls, references to destroyed objects, lookups, transforms, scenes and the
// resource folder. Each test starts the engine and shuts it down again, so every test begins with a clean world.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/app_info.h"
#include "engine/host.h"
#include "engine/log_console.h"
#include "engine/rotation.h"
#include "engine/routine.h"
#include "engine/runtime.h"
#include "engine/scene_object.h"
#include "engine/scenes.h"
#include "engine/startup.h"
#include "engine/time.h"
#include "engine/world.h"

namespace {

using Engine::Ref;
using Engine::SceneObject;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Scripts derived from Recorder append their callbacks to this one function-local list, and the
// tests compare it with an expected sequence. The SceneTest fixture starts a headless host,
// advances it by hand through Step and empties the list with TakeCalls, so a check covers just the
// callbacks since the previous take. Small helper scripts add one behaviour apiece, such as
// destroying their object or throwing, and call the Recorder version first where the callback must
// still be logged. The list outlives a single test, which is why SetUp clears it.
std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

// Records every callback as "<object>.<callback>".
class Recorder : public Engine::ComponentT<Recorder> {
public:
    // Classes that derive from Recorder without a kTypeName of their own inherit this one, so an
    // error logged for a Thrower names the type Recorder.
    static constexpr const char* kTypeName = "Recorder";
    void OnCreate() override { Note("OnCreate"); }
    void OnEnabled() override { Note("OnEnabled"); }
    void OnStart() override { Note("OnStart"); }
    void OnFrame() override { Note("OnFrame"); }
    void OnLateFrame() override { Note("OnLateFrame"); }
    void OnGuiPass() override { Note("OnGuiPass"); }
    void OnDisabled() override { Note("OnDisabled"); }
    void OnDestroyed() override { Note("OnDestroyed"); }

    // The entry is built from the object's name and not the component's type, so two recorders on
    // one object leave identical entries.
    void Note(const char* hook) { Calls().push_back(object().name + "." + hook); }
};

// Owns the host for one test. Error messages are gathered in errors, so a refused operation can be
// checked by counting them, and TearDown fails the test if an object is still alive after
// shutdown.
class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::LogConsole::SetEcho(false);
        Calls().clear();
        host_.Start();
        // Added after Start, so errors holds just what is logged from here on. Warnings and plain
        // messages are filtered out.
        errors_ = Engine::LogConsole::AddListener([this](Engine::LogType type, const std::string& text) {
            if (type == Engine::LogType::Error) errors.push_back(text);
        });
    }
    void TearDown() override {
        // Shutdown has to come before the two counts, because objects a test leaves in the world
        // are released by it.
        Engine::Runtime::Shutdown();
        EXPECT_EQ(Engine::World::ObjectCount(), 0);
        EXPECT_EQ(Engine::LiveObjectCount(), 0);
    }
    // The default of 0.25 is exact in binary, as are the other short steps and delays used with
    // it, so sums such as 0.25 + 0.25 reach 0.5 without rounding and a wait ends on a predictable
    // frame.
    void Step(double dt = 0.25) { host_.Step(dt); }
    // Swapping with an empty vector returns the entries and clears the shared list in one go. A
    // call whose result is dropped is used to discard setup callbacks before the part under test.
    std::vector<std::string> TakeCalls() {
        std::vector<std::string> out;
        out.swap(Calls());
        return out;
    }

    std::vector<std::string> errors;

private:
    Engine::HeadlessHost host_;
    int errors_ = 0;
};

class FixedRecorder : public Engine::ComponentT<FixedRecorder, Recorder> {
public:
    // While a fixed step runs, deltaTime must read as the fixed step and not as the length of the
    // frame. The test below checks that it is back to the frame's 0.25 afterwards.
    void OnFixedStep() override {
        Note("OnFixedStep");
        EXPECT_FLOAT_EQ(Engine::Time::deltaTime(), Engine::Time::fixedDeltaTime());
    }
};

TEST_F(SceneTest, AddRunsCreateAndEnableAtOnceThenTheFramePhasesInOrder) {
    SceneObject* a = SceneObject::Create("a");
    a->Add<FixedRecorder>();
    EXPECT_THAT(TakeCalls(), ElementsAre("a.OnCreate", "a.OnEnabled"));
    // Half the frame length, so a frame that advances game time by 0.25 owes exactly two fixed
    // steps.
    Engine::Time::SetFixedDeltaTime(0.125f);
    Step(0.25);  // the first frame starts at game time 0: no fixed step yet
    EXPECT_THAT(TakeCalls(), ElementsAre("a.OnStart", "a.OnFrame", "a.OnLateFrame", "a.OnGuiPass"));
    Step(0.25);  // game time 0.25: two fixed steps of 0.125
    EXPECT_THAT(TakeCalls(),
                ElementsAre("a.OnFixedStep", "a.OnFixedStep", "a.OnFrame", "a.OnLateFrame", "a.OnGuiPass"));
    // The two steps bring fixed time to 0.125 and then to 0.25, level with game time.
    EXPECT_DOUBLE_EQ(Engine::Time::fixedTime(), 0.25);
    EXPECT_FLOAT_EQ(Engine::Time::deltaTime(), 0.25f);
    // A long frame runs a bounded number of fixed steps and drops the rest.
    Step(100.0);
    // At 0.125 a step, 100 seconds would take 800 fixed steps. The list was emptied before this
    // frame, so the count is that of the long frame alone.
    EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "a.OnFixedStep"), Engine::World::kMaxFixedStepsPerFrame);
    // Fixed time ends no more than one step behind game time. The dropped steps are therefore
    // skipped over and not left as a debt for later frames to work off.
    EXPECT_GE(Engine::Time::fixedTime() + Engine::Time::fixedDeltaTime(), Engine::Time::time());
}

TEST_F(SceneTest, ActivationCreatesOnceAndEnablesAndDisablesInPreOrder) {
    SceneObject* parent = SceneObject::Create("parent");
    SceneObject* child = SceneObject::Create("child", &parent->transform());
    // Deactivated before the scripts are added, so Add cannot run OnCreate or OnEnabled and both
    // stay due until the first activation.
    parent->Activate(false);
    parent->Add<Recorder>();
    child->Add<Recorder>();
    EXPECT_THAT(TakeCalls(), IsEmpty());  // nothing runs on an inactive hierarchy
    EXPECT_FALSE(child->IsActiveInHierarchy());
    // The child's own flag is untouched by its parent. That is what lets it come back when the
    // parent alone is activated again.
    EXPECT_TRUE(child->IsActiveSelf());

    // One call walks the tree, and each object finishes create and enable before the next begins:
    // the child's OnCreate can rely on the parent being enabled.
    parent->Activate(true);
    EXPECT_THAT(TakeCalls(), ElementsAre("parent.OnCreate", "parent.OnEnabled", "child.OnCreate", "child.OnEnabled"));
    parent->Activate(false);
    EXPECT_THAT(TakeCalls(), ElementsAre("parent.OnDisabled", "child.OnDisabled"));
    // No frame ran while the objects were active, so OnStart is still owed. This inactive frame
    // must not use it up.
    Step();
    EXPECT_THAT(TakeCalls(), IsEmpty());
    parent->Activate(true);
    Step();
    // OnCreate is not repeated on the second activation. The pending OnStart calls run for both
    // objects before either gets OnFrame, and each later phase covers both objects before the next
    // phase begins.
    EXPECT_THAT(TakeCalls(), ElementsAre("parent.OnEnabled", "child.OnEnabled", "parent.OnStart", "child.OnStart",
                                         "parent.OnFrame", "child.OnFrame", "parent.OnLateFrame", "child.OnLateFrame",
                                         "parent.OnGuiPass", "child.OnGuiPass"));

    // Disabling one script: only its own disable callback; enabling it again does not start it twice.
    auto* script = child->Get<Recorder>();
    script->SetEnabled(false);
    script->SetEnabled(true);
    EXPECT_THAT(TakeCalls(), ElementsAre("child.OnDisabled", "child.OnEnabled"));
}

// Destroys its object from the frame it is called in.
class SelfDestroyer : public Engine::ComponentT<SelfDestroyer, Recorder> {
public:
    // Records first and destroys second, so the log shows that the frame callback was reached. The
    // object stays usable until the end of the frame, since Destroy only marks it.
    void OnFrame() override {
        Recorder::OnFrame();
        Engine::Destroy(&object());
    }
};

// Three objects separate the cases: one destroys itself, one is destroyed as its child, and one is
// unrelated and must finish the frame normally.
TEST_F(SceneTest, DestroyIsDeferredToTheEndOfTheFrameAndStopsFurtherCallbacks) {
    SceneObject* root = SceneObject::Create("root");
    root->Add<SelfDestroyer>();
    SceneObject* kid = SceneObject::Create("kid", &root->transform());
    kid->Add<Recorder>();
    SceneObject* other = SceneObject::Create("other");
    other->Add<Recorder>();
    // Refs are taken because plain pointers to root and kid could not be tested once the objects
    // are gone.
    Ref<SceneObject> rootRef(root);
    Ref<Recorder> kidScript(kid->Get<Recorder>());
    TakeCalls();
    Step();
    // kid is marked by root's OnFrame before its own turn: it gets no OnFrame or later; the destroy callbacks run
    // at the end of the frame, after the GUI pass, in pre-order.
    EXPECT_THAT(TakeCalls(), ElementsAre("root.OnStart", "kid.OnStart", "other.OnStart", "root.OnFrame",
                                         "other.OnFrame", "other.OnLateFrame", "other.OnGuiPass", "root.OnDisabled",
                                         "root.OnDestroyed", "kid.OnDisabled", "kid.OnDestroyed"));
    EXPECT_FALSE(rootRef);
    EXPECT_EQ(kidScript.get(), nullptr);
    // A Ref to a destroyed object reads as null but still reports that it was set, which tells it
    // apart from one that never pointed at anything.
    EXPECT_TRUE(kidScript.WasSet());
    // SelfDestroyer is a Recorder too and root was created first, so finding the script on other
    // shows that the destroyed ones have left the lookup.
    EXPECT_EQ(Engine::FindFirst<Recorder>(), other->Get<Recorder>());
}

// Destroys its own object while it is being created, as a duplicate singleton does.
class ShortLived : public Engine::ComponentT<ShortLived, Recorder> {
public:
    // The mark is set while Add is still running, before OnEnabled would have its turn.
    void OnCreate() override {
        Recorder::OnCreate();
        Engine::Destroy(&object());
    }
};

TEST_F(SceneTest, NoStartForAComponentMarkedForDestructionBeforeItsFirstFrame) {
    SceneObject* o = SceneObject::Create("o");
    o->Add<ShortLived>();
    EXPECT_TRUE(o->IsPendingDestroy());
    Step();
    // OnEnabled is skipped because the object was marked during OnCreate, and without it there is
    // no OnDisabled either. OnDestroyed still runs, so whatever OnCreate acquired can be released
    // there.
    EXPECT_THAT(TakeCalls(), ElementsAre("o.OnCreate", "o.OnDestroyed"));
}

TEST_F(SceneTest, DestroyingOneComponentLeavesItsObjectAndADelayedDestroyWaitsForGameTime) {
    SceneObject* o = SceneObject::Create("o");
    // Both recorders sit on the same object and log under the same name, so the test tells them
    // apart by how often an entry appears.
    Ref<Recorder> first(o->Add<Recorder>());
    Recorder* second = o->Add<Recorder>();
    Step();
    TakeCalls();
    Engine::Destroy(first.get());
    Engine::Destroy(o->transform().parent());  // null: ignored
    Engine::Destroy(&o->transform());          // refused with an error
    Step();
    // One set of frame entries comes from the second recorder. The first was marked before the
    // frame and adds just its disable and destroy entries at the end. Had it still run, the frame
    // entries would appear twice.
    EXPECT_THAT(TakeCalls(), ElementsAre("o.OnFrame", "o.OnLateFrame", "o.OnGuiPass", "o.OnDisabled", "o.OnDestroyed"));
    EXPECT_FALSE(first);
    EXPECT_EQ(o->Get<Recorder>(), second);
    // The single error belongs to the refused transform. The null destroy before it logged
    // nothing.
    EXPECT_EQ(errors.size(), 1u);

    // Marked on its own and with its object in the same frame: its callbacks run once.
    SceneObject* kid = SceneObject::Create("kid", &o->transform());
    kid->Add<Recorder>();
    Step();
    TakeCalls();
    Engine::Destroy(kid->Get<Recorder>());
    Engine::Destroy(kid);
    Step();
    EXPECT_THAT(TakeCalls(),
                ElementsAre("o.OnFrame", "o.OnLateFrame", "o.OnGuiPass", "kid.OnDisabled", "kid.OnDestroyed"));
    EXPECT_EQ(o->transform().childCount(), 0);

    Ref<SceneObject> ref(o);
    // The delay counts from the current game time, so two steps of 0.25 reach it: the object
    // survives the first and is gone after the second.
    Engine::Destroy(o, 0.5f);
    Step(0.25);
    EXPECT_TRUE(ref);
    Step(0.25);
    EXPECT_FALSE(ref);
}

// A script with a reference into its own tree and one outside it.
class Aimer : public Engine::ComponentT<Aimer, Recorder> {
public:
    Ref<Engine::Transform> target;
    Ref<Engine::Transform> outside;
    // The clone passes a map from originals to copies. A reference into the cloned tree is
    // switched to the copy, and one that leads outside keeps its target. A script that holds
    // references has to list each of them here, or its clone would go on pointing into the
    // original tree.
    void RemapRefs(const Engine::CloneMap& map) override {
        map.Remap(target);
        map.Remap(outside);
    }
};

TEST_F(SceneTest, CloneCopiesTheTreeRemapsReferencesAndRunsCreationInPreOrder) {
    // The builder fills in a template root. Its children are made with CreateTemplate and not
    // Create, so they belong to the template and get no callbacks while it is built.
    Engine::ResourceFolder::RegisterPrefab("Units/Tank", [](SceneObject& root) {
        root.layer = 3;
        root.transform().SetLocalPosition({1, 2, 3});
        auto* aimer = root.Add<Aimer>();
        SceneObject* turret = SceneObject::CreateTemplate("turret", &root.transform());
        turret->Add<Recorder>();
        SceneObject* hidden = SceneObject::CreateTemplate("hidden", &root.transform());
        // Inactive in the template, hence inactive in the clone: its recorder is copied but not
        // created, and no hidden entry appears in the log below.
        hidden->Activate(false);
        hidden->Add<Recorder>();
        aimer->target = &turret->transform();
    });
    SceneObject* world = SceneObject::Create("world");
    auto* prefab = Engine::ResourceFolder::Load<SceneObject>("Units/Tank");
    ASSERT_NE(prefab, nullptr);
    // The name comes from the last part of the resource path.
    EXPECT_EQ(prefab->name, "Tank");
    EXPECT_TRUE(prefab->IsTemplate());
    // Set on the template itself, to a live object outside its tree, so the clone has one
    // reference to remap and one to leave alone.
    prefab->Get<Aimer>()->outside = &world->transform();
    EXPECT_THAT(TakeCalls(), IsEmpty());  // a template gets no callbacks

    SceneObject* tank = Engine::Clone(*prefab, Engine::Vector3(10, 0, 0), Engine::Quaternion::identity());
    EXPECT_THAT(TakeCalls(), ElementsAre("Tank.OnCreate", "Tank.OnEnabled", "turret.OnCreate", "turret.OnEnabled"));
    EXPECT_FALSE(tank->IsTemplate());
    EXPECT_EQ(tank->layer, 3);
    // The position given to Clone replaces the (1, 2, 3) that the builder stored in the template.
    EXPECT_TRUE(tank->transform().position() == Engine::Vector3(10, 0, 0));
    auto* aimer = tank->Get<Aimer>();
    // The clone aims at its own turret and not at the template's.
    EXPECT_EQ(aimer->target.get(), tank->transform().Find("turret"));
    EXPECT_EQ(aimer->outside.get(), &world->transform());
    ASSERT_NE(tank->transform().Find("hidden"), nullptr);
    EXPECT_FALSE(tank->transform().Find("hidden")->object().IsActiveInHierarchy());

    // A clone of a live object is a live object as well; the template stays untouched by destroys.
    SceneObject* second = Engine::Clone(*tank, &world->transform());
    EXPECT_EQ(second->transform().parent(), &world->transform());
    // Later loads hand out this same template, so destroying it must have no effect. The pointer
    // comparison after the frame confirms both.
    Engine::Destroy(prefab);
    Step();
    EXPECT_EQ(Engine::ResourceFolder::Load<SceneObject>("Units/Tank"), prefab);
    EXPECT_EQ(Engine::ResourceFolder::LoadAll("Units").size(), 1u);
    // The folder has to match as a whole path part: "Unit" is a prefix of "Units" but finds
    // nothing.
    EXPECT_THAT(Engine::ResourceFolder::LoadAll("Unit"), IsEmpty());
}

// Sets the flag from its destructor, which makes the end of a coroutine frame visible from
// outside.
struct Guard {
    bool* flag;
    ~Guard() { *flag = true; }
};

// Walk loops forever, so unwound can become true only when the suspended coroutine is destroyed
// from outside.
class Walker : public Engine::ComponentT<Walker> {
public:
    int steps = 0;
    bool unwound = false;
    // Static with an explicit pointer, so the coroutine frame holds that pointer and nothing else
    // of the component. It is valid only while the component lives.
    static Engine::Routine Walk(Walker* self) {
        // A local of the coroutine is stored in its frame, so it is destroyed when the frame is,
        // even though the body never returns.
        Guard guard{&self->unwound};
        for (;;) {
            ++self->steps;
            co_await Engine::NextFrame{};
        }
    }
    void OnStart() override { StartRoutine(Walk(this)); }
};

TEST_F(SceneTest, RoutinesStopOnDeactivationButNotOnDisable) {
    SceneObject* o = SceneObject::Create("o");
    auto* walker = o->Add<Walker>();
    Step();  // OnStart starts it: one step at once
    Step();
    // One step from OnStart in the first frame and one resume in the second. The first frame does
    // not resume it a second time.
    EXPECT_EQ(walker->steps, 2);
    // Disabling stops the script's callbacks but leaves its routine waiting, so the next frame
    // still raises steps to 3.
    walker->SetEnabled(false);
    Step();
    EXPECT_EQ(walker->steps, 3);
    EXPECT_EQ(walker->RoutineCount(), 1);
    o->Activate(false);
    EXPECT_TRUE(walker->unwound);  // the frame was destroyed at its wait
    EXPECT_EQ(walker->RoutineCount(), 0);
    o->Activate(true);
    Step();
    // Activating again does not bring the routine back: it was destroyed, and OnStart, which
    // launched it, has already had its one run.
    EXPECT_EQ(walker->steps, 3);
    EXPECT_EQ(Engine::Routines::WaitingCount(), 0);
}

// Takes name by value because the coroutine outlives the call: a reference to the caller's
// temporary string would dangle after the first wait. The log is a reference, so it must outlive
// the waits.
Engine::Routine WaitFor(std::vector<std::string>& log, std::string name, int kind) {
    switch (kind) {
        case 0:
            co_await Engine::NextFrame{};
            break;
        case 1:
            co_await Engine::WaitSeconds{0.5f};
            break;
        case 2:
            co_await Engine::WaitRealSeconds{0.75f};
            break;
        default:
            // Has no due time of its own. The condition is tested until it holds, which here
            // depends on game time.
            co_await Engine::WaitUntil{[] { return Engine::Time::time() >= 1.0; }};
    }
    log.push_back(name + "@" + std::to_string(Engine::Time::frameCount()));
}

TEST_F(SceneTest, WaitsAndDelayedCallsResumeOnTheFramesTheirTimesGive) {
    std::vector<std::string> log;
    Step(0.25);  // frame 1, game time 0, real time 0.25
    // Expected frames are written relative to this one, so the check does not depend on how many
    // frames came before.
    const uint64_t f = Engine::Time::frameCount();
    // Started in the reverse of the order in which they should finish, so the log can come out
    // right only if the times decide and not the order of starting.
    WaitFor(log, "until", 3);
    WaitFor(log, "real", 2);
    WaitFor(log, "seconds", 1);
    WaitFor(log, "frame", 0);
    SceneObject* o = SceneObject::Create("o");
    auto* caller = o->Add<Recorder>();
    caller->CallLater(
        "later", [&log] { log.push_back("later@" + std::to_string(Engine::Time::frameCount())); }, 0.25f);
    caller->CallLater(
        "cancelled", [&log] { log.push_back("cancelled"); }, 0.25f);
    // Cancels by name. Both calls have the same delay, so the survival of "later" shows that just
    // the named one was removed.
    caller->CancelCallLater("cancelled");
    o->Activate(false);  // delayed calls survive deactivation
    // The last wait ends on the fourth step. The fifth would reveal a call or routine that fired
    // twice.
    for (int i = 0; i < 5; ++i)
        Step(0.25);
    auto at = [f](const char* name, uint64_t frames) { return std::string(name) + "@" + std::to_string(f + frames); };
    // Game time after n steps is 0.25 n; real time 0.25 (n + 1). The delayed call runs before the routines.
    EXPECT_THAT(log, ElementsAre(at("later", 1), at("frame", 1), at("seconds", 2), at("real", 3), at("until", 4)));

    caller->CallLater(
        "dropped", [&log] { log.push_back("dropped"); }, 0.25f);
    Engine::Destroy(o);
    Step();
    Step();
    EXPECT_EQ(log.size(), 5u);  // cancelled by the destroy
}

TEST_F(SceneTest, ALogFromAnotherThreadReachesTheMainThreadCallbackOnTheNextFrame) {
    std::vector<std::string> seen;
    int id = Engine::LogConsole::AddMainThreadListener([&seen](Engine::LogType type, const std::string& text) {
        seen.push_back((type == Engine::LogType::Warning ? "W:" : "L:") + text +
                       (std::this_thread::get_id() == std::this_thread::get_id() ? "" : "?"));
    });
    std::thread::id callbackThread;
    int idThread = Engine::LogConsole::AddMainThreadListener(
        [&callbackThread](Engine::LogType, const std::string&) { callbackThread = std::this_thread::get_id(); });
    // The thread is joined before the check, so both messages have already been logged when the
    // listener is found not to have run. The delay comes from queueing and not from a race.
    std::thread([] {
        Engine::LogConsole::Log("from worker");
        Engine::LogConsole::LogWarning("second");
    }).join();
    EXPECT_THAT(seen, IsEmpty());
    Engine::LogConsole::Log("on main");  // the main thread's own message arrives at once
    // The main thread's message overtakes the two that were queued earlier, so order is kept
    // within the queue but not between threads.
    EXPECT_THAT(seen, ElementsAre("L:on main"));
    Step();
    EXPECT_THAT(seen, ElementsAre("L:on main", "L:from worker", "W:second"));
    EXPECT_EQ(callbackThread, std::this_thread::get_id());
    // Both listeners refer to locals of this test, so they are removed before those locals go out
    // of scope.
    Engine::LogConsole::RemoveListener(id);
    Engine::LogConsole::RemoveListener(idThread);
}

TEST_F(SceneTest, TheQueueForTheMainThreadIsBoundedAndSaysWhatItDropped) {
    std::vector<std::string> seen;
    Engine::LogConsole::AddMainThreadListener(
        [&seen](Engine::LogType, const std::string& text) { seen.push_back(text); });
    // Nothing drains the queue while the worker runs, so the last five of its messages are over
    // the limit.
    std::thread([] {
        for (int i = 0; i < Engine::LogConsole::kMaxQueuedMessages + 5; ++i)
            Engine::LogConsole::Log("x");
    }).join();
    Step();
    // A full queue plus one notice. The notice is delivered ahead of the kept messages and gives
    // the number lost.
    ASSERT_EQ(seen.size(), static_cast<size_t>(Engine::LogConsole::kMaxQueuedMessages) + 1);
    EXPECT_THAT(seen.front(), ::testing::HasSubstr("5 messages"));
}

TEST_F(SceneTest, ASingleModeLoadDestroysTheLoadedRootsButKeepsTheKeptOnes) {
    Engine::Scenes::Register("Home", [](Engine::Scene&) {
        SceneObject::Create("home")->Add<Recorder>();
        SceneObject::Create("manager")->Add<Recorder>();
    });
    Engine::Scenes::Register("Battle", [](Engine::Scene&) { SceneObject::Create("arena")->Add<Recorder>(); });
    Ref<SceneObject> loose(SceneObject::Create("loose"));
    auto load = Engine::Scenes::Load("Home");
    ASSERT_TRUE(load);
    // Load only requests the change. The returned handle becomes done, and its scene can be used,
    // after the next frame.
    EXPECT_FALSE(load->isDone());
    Step();
    ASSERT_TRUE(load->isDone());
    EXPECT_FALSE(loose);  // the untitled scene went with the single load
    EXPECT_EQ(&Engine::Scenes::Active(), load->scene());
    // Roots are listed in the order the builder created them: home at 0 and manager at 1.
    auto* manager = load->scene()->GetRootObjects().at(1);
    EXPECT_EQ(manager->name, "manager");
    // Moves the object into the separate scene returned by Kept, which a single-mode load does not
    // clear.
    Engine::KeepAcrossLoads(manager);
    Ref<SceneObject> home(load->scene()->GetRootObjects().at(0));
    TakeCalls();

    Engine::Scenes::Load("Battle");
    Step();
    EXPECT_FALSE(home);
    ASSERT_TRUE(Engine::FindFirst<Recorder>());
    EXPECT_EQ(Engine::Scenes::Active().name(), "Battle");
    EXPECT_EQ(manager->scene(), &Engine::Scenes::Kept());
    // The old scene gets its whole frame before the switch, including the OnStart its objects were
    // still owed. Home is then torn down before the new builder runs, so the two scenes do not
    // overlap, and manager gets neither a disable nor a destroy.
    EXPECT_THAT(TakeCalls(),
                ElementsAre("home.OnStart", "manager.OnStart", "home.OnFrame", "manager.OnFrame", "home.OnLateFrame",
                            "manager.OnLateFrame", "home.OnGuiPass", "manager.OnGuiPass", "home.OnDisabled",
                            "home.OnDestroyed", "arena.OnCreate", "arena.OnEnabled"));
    // An additive load leaves what is loaded; the first loaded scene stays active.
    Engine::Scenes::Load("Home", Engine::SceneLoadMode::Additive);
    Step();
    // Battle and the added Home are counted. The scene for kept objects is not, although it still
    // holds manager.
    EXPECT_EQ(Engine::Scenes::Loaded().size(), 2u);
    EXPECT_EQ(Engine::Scenes::Active().name(), "Battle");
    // An unregistered name returns null and logs one error, so the result must be tested before
    // use.
    EXPECT_EQ(Engine::Scenes::Load("Nowhere"), nullptr);
    EXPECT_EQ(errors.size(), 1u);
}

// These two have no behaviour and differ only in type, which is what the typed lookups go by.
class Marker : public Engine::ComponentT<Marker> {};
class Other : public Engine::ComponentT<Other> {};

TEST_F(SceneTest, TypedLookupsOnSelfParentsChildrenAndTheScene) {
    SceneObject* root = SceneObject::Create("root");
    SceneObject* a = SceneObject::Create("a", &root->transform());
    SceneObject* b = SceneObject::Create("b", &a->transform());
    auto* rootMarker = root->Add<Marker>();
    auto* bMarker = b->Add<Marker>();
    auto* aOther = a->Add<Other>();
    // The search begins at the object itself, so b's own marker is found before the one on root.
    EXPECT_EQ(b->GetInParent<Marker>(), bMarker);
    EXPECT_EQ(bMarker->name(), "b");  // a component goes by its object's name
    EXPECT_EQ(b->GetInParent<Other>(), aOther);
    EXPECT_EQ(root->GetInChildren<Other>(), aOther);
    // Results come in pre-order, with the object the call is made on first.
    EXPECT_EQ(root->GetAllInChildren<Marker>(), (std::vector<Marker*>{rootMarker, bMarker}));
    a->Activate(false);
    // By default a lookup skips components that are inactive in the hierarchy. Passing true
    // includes them.
    EXPECT_EQ(root->GetInChildren<Other>(), nullptr);
    EXPECT_EQ(root->GetInChildren<Other>(true), aOther);
    // The upward search skips inactive objects too: a holds the only Other and is now inactive.
    EXPECT_EQ(b->GetInParent<Other>(), nullptr);
    EXPECT_EQ(Engine::FindFirst<Other>(), nullptr);
    EXPECT_EQ(Engine::FindFirst<Other>(true), aOther);
    EXPECT_EQ(root->Get<Engine::Transform>(), &root->transform());
    // A component aligned beyond the slabs' 8 bytes gets its alignment.
    struct alignas(64) Wide : Engine::ComponentT<Wide> {
        float lanes[16] = {};
    };
    EXPECT_EQ(reinterpret_cast<uintptr_t>(root->Add<Wide>()) % 64, 0u);
}

TEST_F(SceneTest, TransformsComposeThroughTheHierarchyAndKeepSiblingOrder) {
    SceneObject* parent = SceneObject::Create("parent");
    parent->transform().SetLocalPosition({1, 0, 0});
    parent->transform().SetLocalEulerAngles({0, 90, 0});
    parent->transform().SetLocalScale({2, 2, 2});
    SceneObject* child = SceneObject::Create("child", &parent->transform());
    child->transform().SetLocalPosition({0, 0, 1});
    // (0, 0, 1) scaled by 2 and turned 90 degrees about y is (2, 0, 0); plus the parent's (1, 0, 0).
    EXPECT_TRUE(child->transform().position() == Engine::Vector3(3, 0, 0));
    EXPECT_TRUE(child->transform().forward() == Engine::Vector3(1, 0, 0)) << child->transform().forward().x;
    // A world position is converted back through the parent: (1, 0, 4) less (1, 0, 0) is (0, 0,
    // 4), turned back by 90 degrees it is (-4, 0, 0), and divided by the scale of 2 it is (-2, 0,
    // 0).
    child->transform().SetPosition({1, 0, 4});
    EXPECT_TRUE(child->transform().localPosition() == Engine::Vector3(-2, 0, 0));

    // Leaving the parent with the world values kept.
    child->transform().SetParent(nullptr);
    EXPECT_TRUE(child->transform().position() == Engine::Vector3(1, 0, 4));
    // The child's own scale was 1. Without a parent it has to carry the inherited factor of 2 and
    // the 90 degree turn itself to look unchanged.
    EXPECT_TRUE(child->transform().localScale() == Engine::Vector3(2, 2, 2));
    EXPECT_NEAR(child->transform().eulerAngles().y, 90.0f, 1e-3f);

    SceneObject* ui = SceneObject::Create("UIWindow");
    SceneObject* slider = SceneObject::Create("Slider", &ui->transform());
    SceneObject* tips = SceneObject::Create("txt_tips", &slider->transform());
    SceneObject* box = SceneObject::Create("MessgeBox", &ui->transform());
    EXPECT_EQ(ui->transform().Find("Slider/txt_tips"), &tips->transform());
    EXPECT_EQ(ui->transform().Find("Slider/nope"), nullptr);
    EXPECT_EQ(ui->transform().Find(""), &ui->transform());
    // Moving box to the front shifts slider from 0 to 1. Sending box to the end gives both their
    // old places back.
    box->transform().SetSiblingIndex(0);
    EXPECT_EQ(ui->transform().GetChild(0), &box->transform());
    EXPECT_EQ(slider->transform().GetSiblingIndex(), 1);
    box->transform().SetAsLastSibling();
    EXPECT_EQ(box->transform().GetSiblingIndex(), 1);

    ui->transform().SetParent(&tips->transform());  // under its own descendant: refused
    EXPECT_EQ(ui->transform().parent(), nullptr);
    EXPECT_EQ(errors.size(), 1u);

    // Moving under an inactive parent deactivates in the hierarchy, with the callbacks.
    parent->Activate(false);
    // Slider is still under the active window here, so it is created and enabled at once. Those
    // entries are discarded to leave just what the move causes.
    slider->Add<Recorder>();
    TakeCalls();
    slider->transform().SetParent(&parent->transform());
    EXPECT_FALSE(slider->IsActiveInHierarchy());
    EXPECT_THAT(TakeCalls(), ElementsAre("Slider.OnDisabled"));
}

TEST_F(SceneTest, RotationsFromEulerAnglesRoundTripAndInterpolate) {
    struct Case {
        Engine::Vector3 euler;
    };
    const Case cases[] = {{{0, 0, 0}}, {{30, 0, 0}}, {{0, 45, 0}}, {{0, 0, 60}}, {{10, 20, 30}}, {{350, 270, 5}}};
    for (const Case& c : cases) {
        const Engine::Quaternion q = Engine::Rotation::Euler(c.euler);
        // Compares rotations and not angles, because different Euler triples can describe the same
        // rotation.
        EXPECT_TRUE(Engine::Rotation::Euler(Engine::Rotation::ToEuler(q)) == q) << c.euler.x << c.euler.y;
    }
    // z first, then x, then y.
    const Engine::Quaternion q = Engine::Rotation::Euler(90, 90, 0);
    // The x turn takes (0, 0, 1) to (0, -1, 0), and the y turn leaves that alone. With y first the
    // result would be (1, 0, 0), so this input tells the two orders apart.
    EXPECT_TRUE(Engine::Rotation::Apply(q, {0, 0, 1}) == Engine::Vector3(0, -1, 0));
    const Engine::Quaternion half =
        Engine::Rotation::Slerp(Engine::Quaternion::identity(), Engine::Rotation::Euler(0, 90, 0), 0.5f);
    EXPECT_TRUE(half == Engine::Rotation::Euler(0, 45, 0));
}

class Thrower : public Engine::ComponentT<Thrower, Recorder> {
public:
    // Logs before it throws, so the entry shows the callback was entered.
    void OnFrame() override {
        Recorder::OnFrame();
        throw std::runtime_error("bad frame");
    }
};

TEST_F(SceneTest, AThrowingCallbackIsLoggedAndTheFrameGoesOn) {
    SceneObject::Create("t")->Add<Thrower>();
    SceneObject::Create("next")->Add<Recorder>();
    Step();
    // The message is made of the object's name, the component's type name, the callback and the
    // exception text.
    EXPECT_THAT(errors, ElementsAre("t (Recorder).OnFrame: bad frame"));
    // This object was created after the throwing one, so its OnFrame in the same frame shows that
    // the loop carried on past the exception.
    EXPECT_THAT(TakeCalls(), ::testing::Contains("next.OnFrame"));
}

TEST_F(SceneTest, ShutdownLeavesACleanWorldAndReferencesNull) {
    Engine::Scenes::Register("S", [](Engine::Scene&) {});
    Ref<SceneObject> o(SceneObject::Create("o"));
    o->Add<Recorder>();
    Step();
    // Called by the test itself, and TearDown calls it again, so a second shutdown must be
    // harmless.
    Engine::Runtime::Shutdown();
    EXPECT_FALSE(o);
    EXPECT_THAT(TakeCalls(), ::testing::Contains("o.OnDestroyed"));
    EXPECT_EQ(Engine::Time::frameCount(), 0u);
    EXPECT_FALSE(Engine::Scenes::IsRegistered("S"));
    EXPECT_EQ(Engine::World::ScriptCount(), 0);
    EXPECT_EQ(Engine::Scenes::Active().name(), "");
    // The engine takes new objects and frames after a shutdown without another Start, and the
    // frame count begins again at 1.
    SceneObject::Create("fresh");
    Step();
    EXPECT_EQ(Engine::Time::frameCount(), 1u);
}

class Quitter : public Engine::ComponentT<Quitter, Recorder> {
public:
    void OnAppQuit() override { Note("OnAppQuit"); }
};

TEST_F(SceneTest, QuitRunsTheQuitHooksOnceAndShutdownRunsTheResetHooks) {
    SceneObject::Create("q")->Add<Quitter>();
    SceneObject* asleep = SceneObject::Create("asleep");
    asleep->Activate(false);
    asleep->Add<Quitter>();  // never created: no quit hook
    TakeCalls();
    Engine::Application::Quit();
    // The second request must not run the hooks again: the list below holds one entry.
    Engine::Application::Quit();
    EXPECT_TRUE(Engine::Application::IsQuitRequested());
    EXPECT_THAT(TakeCalls(), ElementsAre("q.OnAppQuit"));

    // Headless values and the machine's own.
    EXPECT_EQ(Engine::Screen::width(), 0);
    EXPECT_EQ(Engine::Application::platform(), Engine::RuntimePlatform::LinuxServer);
    EXPECT_GE(Engine::SystemInfo::processorCount(), 1);
    EXPECT_GT(Engine::SystemInfo::systemMemorySize(), 0);
    EXPECT_THAT(Engine::SystemInfo::operatingSystem(), ::testing::StartsWith("Linux "));
    Engine::Application::SetProduct("Shooter", "2.1", "Tarnwell");
    Engine::QualitySettings::SetQualityLevel(7);  // no such level: ignored
    EXPECT_EQ(Engine::QualitySettings::GetQualityLevel(), 0);

    static int resets = 0;
    static bool once = false;
    // The counter is static because the hook can run after this test has returned. Registration
    // happens once per process and the result is compared with the value just before shutdown, so
    // repeating the test still expects a rise of one.
    if (!once) Engine::Runtime::AddResetHook("counter", [] { ++resets; });
    once = true;
    const int before = resets;
    Engine::Runtime::Shutdown();
    EXPECT_EQ(resets, before + 1);
    EXPECT_FALSE(Engine::Application::IsQuitRequested());
    EXPECT_EQ(Engine::Application::productName(), "Tarnwell");
}

// Uses plain TEST because the fixture's SetUp would already have started a host, and the hooks and
// the first scene have to be registered before Start.
TEST(SceneStartTest, TheFirstSceneIsBuiltBetweenTheSceneLoadPhases) {
    Engine::LogConsole::SetEcho(false);
    // Has to precede the registrations below, since Shutdown also forgets registered scenes.
    Engine::Runtime::Shutdown();  // a world of its own
    std::vector<std::string> order;
    Engine::Startup::AddHook(Engine::LoadPhase::BeforeSceneLoad, "before", [&order] { order.push_back("before"); });
    Engine::Startup::AddHook(Engine::LoadPhase::AfterSceneLoad, "after", [&order] {
        // Looks for the recorder that the builder adds, so the entry proves the scene's objects
        // exist by then and not just that the builder was called.
        order.push_back(Engine::FindFirst<Recorder>() ? "after, scene built" : "after, no scene");
    });
    Engine::Scenes::Register("Boot", [&order](Engine::Scene& scene) {
        order.push_back("build " + scene.name());
        SceneObject::Create("boot")->Add<Recorder>();
    });
    Engine::HeadlessHost host({.firstScene = "Boot"});
    host.Start();
    EXPECT_THAT(order, ElementsAre("before", "build Boot", "after, scene built"));
    EXPECT_EQ(Engine::Scenes::Active().name(), "Boot");
    Engine::Runtime::Shutdown();
}

}  // namespace
