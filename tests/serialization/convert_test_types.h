/*
 * Gives the serializer and deep copy suites a common set of object shapes, from flat members to
 * cycles, shared references and nested collections. Register describes these types to the
 * reflection registry and then hands a chosen part of them to the two converters, so it has to run
 * before a test uses them through reflection. SameValue reads two values back through the same
 * reflection data and walks them side by side. A member that Register leaves out is therefore
 * invisible to that comparison too.
 */
#pragma once
// Application types for the call serializer and deep copy suites, registered once per test program, and a
// structural comparison of two values through the reflection layer.

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "runtime/reflection/reflection.h"
#include "serialization/clone_helper.h"
#include "serialization/model/model_types.h"
#include "serialization/model/vector3.h"
#include "serialization/net_convert_binary.h"
#include "serialization/net_convert_fast.h"

namespace ConvTest {

using Net::Ref;

// No enumerator is zero, so a zeroed Team matches neither name, and 200 fits the byte only because
// it is unsigned.
enum class Team : uint8_t { Red = 1, Blue = 200 };

// A value type without the Net::Object base: it is stored inline in its owner, so it can be
// neither null nor shared between two owners.
struct Stats {
    int32_t level = 0;
    Net::String title;
};

class Base : public Net::Object {
public:
    int32_t id = 0;
    Net::String name;
};

class Derived : public Base {
public:
    float power = 0;
    Net::List<int32_t> tags;
};

// A graph with a base-typed member, nested lists, dictionaries, enumerations and a time span.
class Holder : public Net::Object {
public:
    // Declared as Base but free to hold a Derived, so a copy has to follow the run-time type and
    // not the declared one.
    Ref<Base> item;
    Net::List<Ref<Base>> items;
    // One object may sit both here and in items; the deep copy suite expects a single copy that
    // both collections then refer to.
    Net::Dictionary<Net::String, Ref<Base>> byName;
    Net::Dictionary<int32_t, Net::List<int32_t>> lists;
    Net::List<Net::List<int32_t>> nested;
    Net::Vector3 where;
    Team team = Team::Red;
    Net::Array<Team> teams;
    Net::List<Team> teamList;
    Net::TimeSpan span;
    Stats stats;
};

// A constructor that puts non-default values in its members.
class Fiver : public Net::Object {
public:
    int32_t value = 5;
    Net::String text = "x";
    // Each new Fiver makes its own Base, so this member is already non-null before a reader fills
    // in the object.
    Ref<Base> base = std::make_shared<Base>();
    Stats stats{7, "seven"};
};

class Nine : public Net::Object {
public:
    int32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, i = 0;
};

// Two links allow a cycle through another node as well as a node that refers to itself. References
// are counted, so a test that closes a cycle must clear a link afterwards or the nodes are never
// freed.
class Node : public Net::Object {
public:
    int32_t value = 0;
    Ref<Node> next;
    Ref<Node> other;
};

// SameValue pairs items by position for these containers, the set included, so equal contents that
// are visited in a different order compare as different.
class Bag : public Net::Object {
public:
    Net::HashSet<int32_t> set;
    Net::Queue<int32_t> queue;
    Net::Stack<Net::String> stack;
    Net::Queue<Ref<Base>> bases;
};

class Trio : public Net::Object {
public:
    Net::List<Ref<Base>> items;
};

// The marks are not visible here: Register attaches them to skipped, reference and list, while
// kept has none.
class Marked : public Net::Object {
public:
    int32_t kept = 0;
    int32_t skipped = 0;
    Ref<Base> reference;
    Net::List<int32_t> list;
};

// Refused by the body writer: a dictionary keyed by a class.
class ObjectKeyed : public Net::Object {
public:
    Net::Dictionary<Ref<Base>, int32_t> map;
};

// Never registered with NetConvertBinary before the suite uses it.
class Late : public Net::Object {
public:
    int32_t a = 0;
    int32_t b = 0;
};

// Not registered with NetConvertBinary: a nested member of this type needs ignore true.
class Unlisted : public Net::Object {
public:
    int32_t n = 0;
};
// This class is handed to both converters but the type of its member to neither, so the gap lies
// one level down, at inner.
class HasUnlisted : public Net::Object {
public:
    Ref<Unlisted> inner;
};

// More members than a body can carry.
class Wide : public Net::Object {
public:
    int32_t a = 0;
};

// A scene object: shared by deep copy, never serialized.
class SceneThing : public Net::Object {
public:
    int32_t hp = 0;
};
// One Base can be put in owned, array and list at once, which lets a test check that the copy
// keeps the sharing.
class WithScene : public Net::Object {
public:
    Ref<SceneThing> thing;
    Ref<Base> owned;
    Net::Array<Ref<Base>> array;
    Net::List<Ref<Base>> list;
};

// No serialisable members: its body is the single byte 0x00.
class Empty : public Net::Object {};

// A creatable class that is not a data type.
class Gadget : public Net::Object {
public:
    int32_t n = 0;
};

// The static local runs the lambda on the first call only, so each suite can call this from its
// own setup without registering twice. If the lambda throws, done stays uninitialised and the next
// call starts again from the top.
inline void Register() {
    static const bool done = [] {
        Net::RegisterModelTypes();
        auto m = Net::Reflection::TypeRegistry::Instance().Module("ConvTest");
        m.Enum<Team>("ConvTest.Team").Member(Team::Red, "Red").Member(Team::Blue, "Blue");
        m.Struct<Stats>("ConvTest.Stats").Field<&Stats::level>("level").Field<&Stats::title>("title");
        m.Class<Base>("ConvTest.Base").Field<&Base::id>("id").Field<&Base::name>("name");
        // Lists just the members Derived adds; id and name were registered with Base on the line
        // before.
        m.Class<Derived>("ConvTest.Derived").Base<Base>().Field<&Derived::power>("power").Field<&Derived::tags>("tags");
        m.Class<Holder>("ConvTest.Holder")
            .Field<&Holder::item>("item")
            .Field<&Holder::items>("items")
            .Field<&Holder::byName>("byName")
            .Field<&Holder::lists>("lists")
            .Field<&Holder::nested>("nested")
            .Field<&Holder::where>("where")
            .Field<&Holder::team>("team")
            .Field<&Holder::teams>("teams")
            .Field<&Holder::teamList>("teamList")
            .Field<&Holder::span>("span")
            .Field<&Holder::stats>("stats");
        m.Class<Fiver>("ConvTest.Fiver")
            .Field<&Fiver::value>("value")
            .Field<&Fiver::text>("text")
            .Field<&Fiver::base>("base")
            .Field<&Fiver::stats>("stats");
        m.Class<Nine>("ConvTest.Nine")
            .Field<&Nine::a>("a")
            .Field<&Nine::b>("b")
            .Field<&Nine::c>("c")
            .Field<&Nine::d>("d")
            .Field<&Nine::e>("e")
            .Field<&Nine::f>("f")
            .Field<&Nine::g>("g")
            .Field<&Nine::h>("h")
            .Field<&Nine::i>("i");
        m.Class<Node>("ConvTest.Node")
            .Field<&Node::value>("value")
            .Field<&Node::next>("next")
            .Field<&Node::other>("other");
        m.Class<Bag>("ConvTest.Bag")
            .Field<&Bag::set>("set")
            .Field<&Bag::queue>("queue")
            .Field<&Bag::stack>("stack")
            .Field<&Bag::bases>("bases");
        m.Class<Trio>("ConvTest.Trio").Field<&Trio::items>("items");
        // An Attribute call marks the field registered just before it, so keep each pair together
        // when reordering. Two different mark types are in use: one on skipped, the other on
        // reference and list.
        m.Class<Marked>("ConvTest.Marked")
            .Field<&Marked::kept>("kept")
            .Field<&Marked::skipped>("skipped")
            .Attribute<Net::Serialize::NonSerialized>()
            .Field<&Marked::reference>("reference")
            .Attribute<Net::NonSerializedAttribute>()
            .Field<&Marked::list>("list")
            .Attribute<Net::NonSerializedAttribute>();
        m.Class<ObjectKeyed>("ConvTest.ObjectKeyed").Field<&ObjectKeyed::map>("map");
        // Known to reflection but deliberately absent from the converter lists below; adding it
        // there would defeat the suite that needs it unregistered.
        m.Class<Late>("ConvTest.Late").Field<&Late::a>("a").Field<&Late::b>("b");
        m.Class<Unlisted>("ConvTest.Unlisted").Field<&Unlisted::n>("n");
        m.Class<HasUnlisted>("ConvTest.HasUnlisted").Field<&HasUnlisted::inner>("inner");
        // The builder is kept in a variable so that the loop can go on adding to it. It yields 256
        // members, m0 to m255, which all read and write the one field a.
        auto wide = m.Class<Wide>("ConvTest.Wide");
        for (int k = 0; k < 256; ++k)
            wide.Field<&Wide::a>("m" + std::to_string(k));
        // The EngineObject flag is what sets this type apart from the plain classes; without it
        // nothing here would tell a scene object from ordinary data.
        m.Class<SceneThing>("ConvTest.SceneThing")
            .Field<&SceneThing::hp>("hp")
            .Flags(Net::Reflection::TypeFlag::EngineObject);
        m.Class<WithScene>("ConvTest.WithScene")
            .Field<&WithScene::thing>("thing")
            .Field<&WithScene::owned>("owned")
            .Field<&WithScene::array>("array")
            .Field<&WithScene::list>("list");
        m.Class<Empty>("ConvTest.Empty");
        m.Factory<Gadget>("ConvTest.Gadget").Field<&Gadget::n>("n");

        using Net::Serialize::NetConvertBinary;
        using Net::Serialize::NetConvertFast;
        // The trailing numbers follow the order of the calls, so a new type belongs at the end:
        // put in the middle, it would shift the ones after it.
        NetConvertBinary::AddSerializeType<Stats>();        // 79
        NetConvertBinary::AddSerializeType<Base>();         // 80
        NetConvertBinary::AddSerializeType<Derived>();      // 81
        NetConvertBinary::AddSerializeType<Holder>();       // 82
        NetConvertBinary::AddSerializeType<Fiver>();        // 83
        NetConvertBinary::AddSerializeType<Nine>();         // 84
        NetConvertBinary::AddSerializeType<Node>();         // 85
        NetConvertBinary::AddSerializeType<Bag>();          // 86
        NetConvertBinary::AddSerializeType<Trio>();         // 87
        NetConvertBinary::AddSerializeType<Marked>();       // 88
        NetConvertBinary::AddSerializeType<ObjectKeyed>();  // 89
        NetConvertBinary::AddSerializeType<Team>();         // 90
        NetConvertBinary::AddSerializeType<HasUnlisted>();  // 91
        // The same thirteen types in the same order as above; keep the two lists in step. They are
        // held as pointers because an initializer list cannot hold references.
        for (const Net::Reflection::TypeInfo* t :
             {&Net::Reflection::TypeOf<Stats>(), &Net::Reflection::TypeOf<Base>(), &Net::Reflection::TypeOf<Derived>(),
              &Net::Reflection::TypeOf<Holder>(), &Net::Reflection::TypeOf<Fiver>(), &Net::Reflection::TypeOf<Nine>(),
              &Net::Reflection::TypeOf<Node>(), &Net::Reflection::TypeOf<Bag>(), &Net::Reflection::TypeOf<Trio>(),
              &Net::Reflection::TypeOf<Marked>(), &Net::Reflection::TypeOf<ObjectKeyed>(),
              &Net::Reflection::TypeOf<Team>(), &Net::Reflection::TypeOf<HasUnlisted>()})
            NetConvertFast::AddSerializeType(*t);
        // The value itself carries nothing; it only gives the static something to be initialised
        // with.
        return true;
    }();
    (void)done;
}

// Structural equality: same run-time types, equal scalars, equal items in order, equal members.
inline ::testing::AssertionResult SameValue(const Net::Value& a, const Net::Value& b, int depth = 0) {
    using Net::Reflection::CollectionKind;
    // Two nulls are equal and one null is a difference. This comes first because the code below
    // dereferences both types.
    if (a.IsNull() || b.IsNull()) {
        if (a.IsNull() == b.IsNull()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "one side is null";
    }
    // Compares run-time types, so a Derived that came back as a plain Base fails here, before its
    // members are looked at.
    if (a.Type() != b.Type()) {
        return ::testing::AssertionFailure() << a.Type()->full_name << " vs " << b.Type()->full_name;
    }
    const Net::Reflection::TypeInfo& t = *a.Type();
    // A cyclic graph would otherwise recurse without end. Levels 0 to 32 are compared in full;
    // from level 33 on, values that pass the null and type checks count as equal.
    if (depth > 32) return ::testing::AssertionSuccess();
    bool holdsReferences = false;  // a struct whose own Equals compares references by identity
    for (const Net::Reflection::MemberInfo& m : t.members)
        holdsReferences |=
            m.is_public && m.declared->IsClass() && m.declared->code == Net::Reflection::TypeCode::Object;
    // Scalars are settled by their own Equals, and so are structs without a public class-typed
    // member. Classes with code Object are walked instead, since two separate copies must match by
    // content and not by identity.
    const bool byEquals = t.code != Net::Reflection::TypeCode::Object || (t.IsValueType() && !holdsReferences);
    if (byEquals) {
        if (Net::Value::Equals(a, b)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << t.full_name << ": " << a.ToString() << " vs " << b.ToString();
    }
    if (const Net::Reflection::CollectionOps* ops = t.collection) {
        std::vector<Net::Value> x, y;
        // Each pair is flattened into two entries, so keys land on even positions and values on
        // odd ones: item 1 in a failure message is the value of the first pair. Pairs are matched
        // in the order they are visited, not looked up by key.
        if (ops->kind == CollectionKind::Dictionary) {
            ops->for_each_pair(*a.GetObject(), [&](const Net::Value& k, const Net::Value& v) {
                x.push_back(k);
                x.push_back(v);
            });
            ops->for_each_pair(*b.GetObject(), [&](const Net::Value& k, const Net::Value& v) {
                y.push_back(k);
                y.push_back(v);
            });
        } else {
            ops->for_each(*a.GetObject(), [&](const Net::Value& v) { x.push_back(v); });
            ops->for_each(*b.GetObject(), [&](const Net::Value& v) { y.push_back(v); });
        }
        // Must come before the loop, which indexes y by the size of x.
        if (x.size() != y.size()) return ::testing::AssertionFailure() << t.full_name << ": item counts differ";
        for (size_t i = 0; i < x.size(); ++i) {
            auto r = SameValue(x[i], y[i], depth + 1);
            // Each level appends its own position as the recursion unwinds, so a message starts
            // with the innermost difference and then names the path outwards.
            if (!r) return r << " (item " << i << " of " << t.full_name << ")";
        }
        return ::testing::AssertionSuccess();
    }
    for (const Net::Reflection::MemberInfo& m : t.members) {
        // Members without a getter and non-public ones are skipped, so a difference in them is not
        // reported.
        if (!m.get || !m.is_public) continue;
        auto r = SameValue(m.get(a.Data()), m.get(b.Data()), depth + 1);
        if (!r) return r << " (member " << m.name << " of " << t.full_name << ")";
    }
    // An object without members, such as Empty, gets here as soon as the types agree.
    return ::testing::AssertionSuccess();
}

}  // namespace ConvTest
