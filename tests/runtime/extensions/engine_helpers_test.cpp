// The helpers on engine objects: activation, enabling, destroying and ordering through collections, calls by name,
// the fixed-point transform moves and the scene-component singleton, on the headless engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/host.h"
#include "engine/log_console.h"
#include "engine/members.h"
#include "engine/rotation.h"
#include "engine/runtime.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "runtime/extensions/array_extend.h"
#include "runtime/extensions/fp_extend.h"
#include "runtime/extensions/singleton.h"

namespace {

using Engine::SceneObject;
using ::testing::ElementsAre;

// A script component whose members are reached in two ways: directly, and by name once the test of
// calls by name has published them. Its kTypeName constant gives the type name that Plain supplies
// by overriding TypeName.
class Unit : public Engine::ComponentT<Unit> {
public:
    static constexpr const char* kTypeName = "Unit";
    int hits = 0;
    float speed = 0;
    std::string label;
    void Hit(int by) { hits += by; }
    void SetLabel(std::string text) { label = std::move(text); }
};

// A component that is no script.
class Plain : public Engine::Component {
public:
    const char* TypeName() const override { return "Plain"; }
    // Plain has no state, so a newly made one is a complete copy. A field added here would also
    // have to be copied.
    std::unique_ptr<Engine::Component> CloneInto() const override { return std::make_unique<Plain>(); }
};

// Each test gets a freshly started host, and the runtime is shut down afterwards. The tests hold
// scene objects by raw pointer and never free them. Where an object's end matters they use a Ref,
// which can be tested after the object is gone.
class HelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::LogConsole::SetEcho(false);
        host_.Start();
    }
    void TearDown() override { Engine::Runtime::Shutdown(); }
    // Objects that were only marked for destruction are gone after this call, so tests check a Ref
    // before and after it to tell deferred destruction from immediate.
    void Step() { host_.Step(0.25); }

    static std::vector<SceneObject*> Make(int n) {
        std::vector<SceneObject*> out;
        for (int i = 0; i < n; ++i)
            out.push_back(SceneObject::Create("o" + std::to_string(i)));
        return out;
    }
    static std::vector<bool> Actives(const std::vector<SceneObject*>& objects) {
        std::vector<bool> out;
        for (auto* o : objects)
            out.push_back(o->IsActiveSelf());
        return out;
    }

private:
    Engine::HeadlessHost host_;
};

TEST_F(HelpersTest, SetActivesAndSetActiveAllSwitchObjectsAndTheObjectsOfScripts) {
    struct Case {
        const char* what;
        std::function<void(const std::vector<SceneObject*>&)> apply;
        std::vector<bool> expected;
    };
    // SetActives changes the chosen items and leaves the others as they were. SetActiveAll gives
    // the chosen items the value and all the others its opposite. Ranges have a start and an
    // exclusive end, so 1, 3 means indices 1 and 2, and 3, 5 means 3 and 4.
    const std::vector<Case> cases = {
        {"all off", [](const auto& v) { ArrayExtend::SetActives(v, false); }, {0, 0, 0, 0, 0}},
        {"range on",
         [](const auto& v) {
             // New objects start active, so they are switched off first. Otherwise items 0, 3 and
             // 4 would be on whatever the range call did.
             ArrayExtend::SetActives(v, false);
             ArrayExtend::SetActives(v, true, 1, 3);
         },
         {0, 1, 1, 0, 0}},
        {"all but index 2", [](const auto& v) { ArrayExtend::SetActiveAll(v, false, 2); }, {1, 1, 0, 1, 1}},
        {"range and opposite", [](const auto& v) { ArrayExtend::SetActiveAll(v, true, 3, 5); }, {0, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, because the cases change the active flags and would otherwise
        // depend on their order.
        std::vector<SceneObject*> objects = Make(5);
        c.apply(objects);
        EXPECT_EQ(Actives(objects), c.expected) << c.what;
    }

    // Scripts switch their objects; other components and null items are skipped; Refs work as items.
    std::vector<SceneObject*> objects = Make(3);
    // Item 1 is no script, so its object stays on. Object 2 is in no item and stays on as well,
    // which gives false, true, true.
    Net::List<Engine::Ref<Engine::Component>> items = {objects[0]->Add<Unit>(), objects[1]->Add<Plain>(), nullptr};
    ArrayExtend::SetActives(items, false);
    EXPECT_EQ(Actives(objects), (std::vector<bool>{false, true, true}));
    std::vector<Engine::Ref<SceneObject>> refs = {objects[1], objects[2]};
    // Index 5 lies past the two items and is not an error here: no item is chosen, so both get the
    // opposite of true.
    ArrayExtend::SetActiveAll(refs, true, 5);
    EXPECT_EQ(Actives(objects), (std::vector<bool>{false, false, false}));
    EXPECT_THROW(ArrayExtend::SetActives(refs, true, 1, 3), Net::ArgumentOutOfRangeException);
    EXPECT_NO_THROW(ArrayExtend::SetActives(refs, true, -1, -1));  // an empty range: nothing to switch
    // The refused range 1 to 3 included item 1, which is objects[2]. That it is still off shows
    // that the bounds are checked before anything is switched.
    EXPECT_EQ(Actives(objects), (std::vector<bool>{false, false, false}));
}

TEST_F(HelpersTest, SetEnabledsSetsScriptsOnly) {
    SceneObject* o = SceneObject::Create("o");
    std::vector<Engine::Component*> items = {o->Add<Unit>(), o->Add<Plain>(), o->Add<Unit>(), nullptr, o->Add<Unit>()};
    // Reads back the flags of the scripts alone. The plain component and the null are left out, so
    // the three results stand for items 0, 2 and 4.
    auto enabled = [&] {
        std::vector<int> out;
        for (auto* c : items)
            if (auto* s = c ? c->AsScript() : nullptr) out.push_back(s->enabled());
        return out;
    };
    ArrayExtend::SetEnableds(items, false);
    EXPECT_EQ(enabled(), (std::vector<int>{0, 0, 0}));
    // The index counts every item, skipped ones included. Index 2 is therefore the second script,
    // and the result is 0, 1, 0.
    ArrayExtend::SetEnabledsAll(items, true, 2);
    EXPECT_EQ(enabled(), (std::vector<int>{0, 1, 0}));
    // The range covers items 0, 1 and 2. Item 1 is no script and is passed over, items 0 and 2 go
    // on, and item 4 gets the opposite.
    ArrayExtend::SetEnabledsAll(items, true, 0, 3);
    EXPECT_EQ(enabled(), (std::vector<int>{1, 1, 0}));
}

TEST_F(HelpersTest, ClearObjectsDestroysAtTheEndOfTheFrameAndEmptiesListsAndMaps) {
    std::vector<SceneObject*> objects = Make(6);
    // Taken before anything is destroyed, since the raw pointers in objects cannot show whether
    // their targets still exist.
    std::vector<Engine::Ref<SceneObject>> refs(objects.begin(), objects.end());
    std::vector<SceneObject*> list = {objects[0], nullptr};
    Net::List<Engine::Ref<Unit>> components = {objects[1]->Add<Unit>()};
    // The element type is the common base of scene objects and components, so one array can hold
    // both. Each item is destroyed as what it is: objects[2] goes as a whole, while objects[3]
    // loses only its Unit.
    Net::Array<Engine::Ref<Engine::Object>> array = {objects[2], objects[3]->Add<Unit>()};
    std::map<int, SceneObject*> map = {{1, objects[4]}, {2, nullptr}};
    ArrayExtend::ClearObjects(list);
    ArrayExtend::ClearObjects(components);
    ArrayExtend::ClearObjects(array);
    ArrayExtend::ClearObjects(map);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(components.Count(), 0);
    EXPECT_EQ(array.Length(), 2);  // an array keeps its items
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(refs[0]);  // deferred
    Step();
    EXPECT_FALSE(refs[0]);
    EXPECT_FALSE(refs[1]);  // a list of components destroys their objects
    EXPECT_FALSE(refs[2]);
    EXPECT_TRUE(refs[3]);  // an array of components destroys the components only
    EXPECT_EQ(objects[3]->Get<Unit>(), nullptr);
    EXPECT_FALSE(refs[4]);
    // Object 5 was put in no collection and serves as the control.
    EXPECT_TRUE(refs[5]);
}

TEST_F(HelpersTest, ChildrenAreClearedAndRelayeredOneLevelDeep) {
    SceneObject* root = SceneObject::Create("root");
    std::vector<Engine::Ref<SceneObject>> children;
    for (int i = 0; i < 4; ++i)
        children.emplace_back(SceneObject::Create("c" + std::to_string(i), &root->transform()));
    // Sits two levels below root, to show that SetLayer stops at the direct children. Root itself
    // keeps its layer too.
    SceneObject* grandchild = SceneObject::Create("g", &children[0]->transform());
    ArrayExtend::SetLayer(*root, 5);
    EXPECT_EQ(root->layer, 0);
    EXPECT_EQ(children[3]->layer, 5);
    EXPECT_EQ(grandchild->layer, 0);

    ArrayExtend::ClearChildObjects(*root);
    // Destruction is deferred, so the children stay attached during the walk and no index shifts
    // under it. The count drops to 0 only after the step.
    EXPECT_EQ(root->transform().childCount(), 4);  // all four marked in one walk
    Step();
    EXPECT_EQ(root->transform().childCount(), 0);
    for (auto& c : children)
        EXPECT_FALSE(c);
}

TEST_F(HelpersTest, SpritesTogglesAndSiblingOrder) {
    SceneObject* panel = SceneObject::Create("panel");
    std::vector<Engine::Image*> images;
    std::vector<Engine::Toggle*> toggles;
    for (int i = 0; i < 3; ++i) {
        SceneObject* item = SceneObject::Create("item" + std::to_string(i), &panel->transform());
        images.push_back(item->Add<Engine::Image>());
        toggles.push_back(item->Add<Engine::Toggle>());
    }
    Engine::Sprite sprite("icon");
    ArrayExtend::SetSprites(images, &sprite);
    for (auto* image : images)
        EXPECT_EQ(image->sprite.get(), &sprite);

    std::vector<std::string> events;
    toggles[1]->isOn = true;  // already on: the event is raised all the same
    // The listeners are added after toggle 1 was switched on, so events holds only what SetIsOn
    // raises. The index is captured by value because the callbacks run after the loop has ended.
    for (int i = 0; i < 3; ++i)
        toggles[i]->onValueChanged.AddListener(
            [&events, i](bool on) { events.push_back(std::to_string(i) + (on ? "on" : "off")); });
    ArrayExtend::SetIsOn(toggles, 1);
    EXPECT_THAT(events, ElementsAre("0off", "1on", "2off"));
    EXPECT_TRUE(toggles[1]->isOn);

    // Each item takes its list position as sibling index, so the children become item2, item0,
    // item1.
    std::vector<Engine::Component*> order = {images[2], images[0], images[1]};
    ArrayExtend::SortTransforms(order);
    EXPECT_EQ(panel->transform().GetChild(0)->object().name, "item2");
    EXPECT_EQ(panel->transform().GetChild(2)->object().name, "item1");
    // The second argument is the sibling index given to the first item. Item0 stood at 1 after the
    // sort above and moves to 2.
    ArrayExtend::SortTransforms(std::vector<Engine::Component*>{images[0]}, 2);
    EXPECT_EQ(images[0]->transform().GetSiblingIndex(), 2);
}

TEST_F(HelpersTest, CallsByNameReachEveryItemAndRefuseUnknownNamesAndWrongTypes) {
    // Calls by name see only what is published here. The field and property tables are separate:
    // label is published as a property, so SetField refuses it although Unit has a data member of
    // that name. Hit takes its int from args[0].
    Engine::Members::Of<Unit>()
        .Method("Hit", [](Unit& u, std::span<const std::any> args) { u.Hit(std::any_cast<int>(args[0])); })
        .Field<&Unit::speed>("speed")
        .Property<&Unit::SetLabel>("label");
    SceneObject* o = SceneObject::Create("o");
    std::vector<Unit*> units = {o->Add<Unit>(), nullptr, o->Add<Unit>()};
    // The null in the middle is skipped, and the item after it is still reached.
    ArrayExtend::InvokeMethod(units, "Hit", {std::any(3)});
    ArrayExtend::SetField(units, "speed", std::any(2.5f));
    ArrayExtend::SetProperty(units, "label", std::any(std::string("tank")));
    EXPECT_EQ(units[2]->hits, 3);
    EXPECT_EQ(units[0]->speed, 2.5f);
    EXPECT_EQ(units[2]->label, "tank");
    EXPECT_THROW(ArrayExtend::InvokeMethod(units, "Fly"), Net::ArgumentException);
    EXPECT_THROW(ArrayExtend::SetField(units, "label", std::any(1)), Net::ArgumentException);
    // The value must hold exactly the field's type. An int is not converted to float, and the
    // mismatch raises a different exception from an unknown name.
    EXPECT_THROW(ArrayExtend::SetField(units, "speed", std::any(1)), Net::InvalidCastException);
    // Nothing was published for Plain, so every name is unknown for it.
    std::vector<Plain*> unpublished = {o->Add<Plain>()};
    EXPECT_THROW(ArrayExtend::SetProperty(unpublished, "label", std::any(1)), Net::ArgumentException);
}

bool MultipleOf(float v, float step) {
    const float k = std::round(v / step);
    return std::fabs(v - k * step) < 1e-4f;
}

TEST_F(HelpersTest, FixedPointMovesLeaveQuantisedPositionsAndRotations) {
    SceneObject* o = SceneObject::Create("o");
    Engine::Transform& t = o->transform();
    // The start position is deliberately not quantised: y is not moved at all and must still come
    // out as -7.89.
    t.SetPosition({0.123456f, -7.891f, 3.0f});
    t.SetEulerAngles({0, 90, 0});
    FPExtend::FPTranslate(t, 0.0f, 0.0f, 1.23456f, 100);  // local forward is world +x
    const Engine::Vector3 p = t.position();
    EXPECT_NEAR(p.x, 1.35f, 1e-4f);  // 0.12 + 1.23
    EXPECT_NEAR(p.y, -7.89f, 1e-4f);
    EXPECT_NEAR(p.z, 3.0f, 1e-4f);
    for (float v : {p.x, p.y, p.z})
        EXPECT_TRUE(MultipleOf(v, 0.01f)) << v;
    // No scale is given, and two decimals are kept: 0.555 is cut to 0.55, and 3.00 - 0.55 gives
    // 2.45, not 2.445.
    FPExtend::FPTranslate(t, Engine::Vector3(0.555f, 0, 0));  // local right is world -z
    EXPECT_NEAR(t.position().z, 2.45f, 1e-4f);

    FPExtend::FPRotate(t, 0, 33.3f, 0, 100);
    const Engine::Quaternion q = t.rotation();
    for (float v : {q.x, q.y, q.z, q.w})
        EXPECT_TRUE(MultipleOf(v, 0.01f)) << v;
    // The turn of 33.3 is added to the 90 degrees set above. The exact y and w are about 0.8801
    // and 0.4749, cut to 0.88 and 0.47. Since each part is cut on its own, the stored quaternion
    // is no longer exactly of unit length.
    const Engine::Quaternion exact = Engine::Rotation::Euler(0, 123.3f, 0);
    EXPECT_NEAR(q.y, std::trunc(exact.y * 100) / 100, 1e-6f);
    EXPECT_NEAR(q.w, std::trunc(exact.w * 100) / 100, 1e-6f);
}

class Audio : public Engine::ComponentT<Audio, Net::Common::SingletonMono<Audio>> {
public:
    int starts = 0;
    void OnStart() override { ++starts; }
};

TEST_F(HelpersTest, TheFirstSingletonComponentWinsAndALaterOneDestroysItsObject) {
    SceneObject* first = SceneObject::Create("first");
    Audio* one = first->Add<Audio>();
    SceneObject* second = SceneObject::Create("second");
    Engine::Ref<SceneObject> secondRef(second);
    // The check runs inside Add: second is already marked for destruction before any step, and the
    // earlier component remains the instance.
    Audio* two = second->Add<Audio>();
    EXPECT_TRUE(second->IsPendingDestroy());
    EXPECT_EQ(Audio::Instance(), one);
    Step();
    EXPECT_FALSE(secondRef);
    EXPECT_EQ(one->starts, 1);
    (void)two;

    // After the first is destroyed, Instance finds the next one, inactive ones included.
    SceneObject* third = SceneObject::Create("third");
    // Must come before Add. The first component is still the instance, so adding to an active
    // object would mark third for destruction, as happened to second.
    third->Activate(false);
    Audio* three = third->Add<Audio>();  // not created while inactive: no check yet
    Engine::Destroy(first);
    EXPECT_EQ(Audio::I(), three);
    Step();
    EXPECT_EQ(Audio::Instance(), three);
    third->Activate(true);  // its creation step finds itself the instance
    EXPECT_FALSE(third->IsPendingDestroy());
}

}  // namespace
