/*
 * Registers a small sample model and reads it back through TypeInfo: names, codes, members,
 * methods, attributes and interfaces. Records are compared by address, so a lookup by C++ type
 * through TypeOf and one by text through Find must end at the same object. The fixture calls
 * Game::Register before each of its tests, which lets them run alone or in any order, but the
 * registry itself is shared and keeps whatever an earlier test added. The name-splitting test at
 * the end needs no registered types.
 */
#include "runtime/reflection/type_registry.h"

#include <gtest/gtest.h>

#include <mutex>

#include "runtime/reflection/reflection.h"

using namespace Net;
using namespace Net::Reflection;

namespace Game {

struct Marker : Reflection::Attribute {
    explicit Marker(int32_t v) : value(v) {}
    int32_t value;
};
// Has a fixed value of 99, so a test that asks for the base attribute can tell which object it
// received.
struct SpecialMarker : Marker {
    SpecialMarker() : Marker(99) {}
};

struct Stats {
    int32_t level = 0;
    float speed = 0;
    bool operator==(const Stats&) const = default;
};

// The int16_t base makes the type code Int16, which shows that an enum takes its code from its
// underlying type.
enum class Team : int16_t { Red = 1, Blue = 2 };

class IHandler {
public:
    virtual ~IHandler() = default;
    virtual int32_t Handle() = 0;
};

class Entity : public Object {
public:
    int32_t id = 0;
    // The result depends on the instance as well as the argument, so a call made on the wrong
    // object would show.
    int32_t Twice(int32_t x) const { return 2 * x + id; }
};

class Player : public Entity, public IHandler {
public:
    Player() = default;
    Player(String n, int32_t i) : name(std::move(n)) { id = i; }

    String name;
    Team team = Team::Red;
    List<Stats> history;
    Dictionary<String, List<int32_t>> scores;
    Ref<Entity> target;
    int32_t Handle() override { return 7; }
    float Health() const { return health_; }
    void SetHealth(float h) { health_ = h; }
    static int32_t Count() { return 3; }

    // Class<Player> in Register names no members; they come from here. As a member of Player this
    // function can also name the private health_.
    static void Reflect(TypeBuilder<Player>& t) {
        // Order matters in this chain. Attribute applies to the entry added just before it, so
        // SpecialMarker belongs to name and Marker(5) to Handle, while TypeAttribute marks the
        // class itself. Members are later listed in the order they are added here.
        t.Base<Entity>()
            .Implements<IHandler>()
            .TypeAttribute<Marker>(1)
            .Field<&Player::name>("name")
            .Attribute<SpecialMarker>()
            .Field<&Player::team>("team")
            .Field<&Player::history>("history")
            .Field<&Player::scores>("scores")
            .Field<&Player::target>("target")
            .Property<&Player::Health, &Player::SetHealth>("health")
            .PrivateField<&Player::health_>("health_", "health_")
            .Method<&Player::Handle>("Handle")
            .Attribute<Marker>(5)
            .Method<&Player::Count>("Count")
            .Constructor<String, int32_t>();
    }

private:
    float health_ = 100;
};

class Adapter : public Object {};

void Register() {
    static std::once_flag once;
    // Every fixture test calls Register, and a name or type registered a second time is refused
    // with an exception, so the body may run only once per process.
    std::call_once(once, [] {
        auto m = TypeRegistry::Instance().Module("Game");
        m.Struct<Stats>("Game.Stats", "game/stats.h").Field<&Stats::level>("level").Field<&Stats::speed>("speed");
        m.Enum<Team>("Game.Team").Member(Team::Red, "Red").Member(Team::Blue, "Blue");
        m.Interface<IHandler>("Game.IHandler");
        m.Class<Entity>("Game.Entity").Field<&Entity::id>("id").Method<&Entity::Twice>("Twice");
        m.Class<Player>("Game.Player");
        // Gives Adapter a creation function but not the DataType flag, so Find returns it and
        // FindDataType does not.
        m.Factory<Adapter>("Game.Adapter");
    });
}

}  // namespace Game

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { Game::Register(); }
    TypeRegistry& registry = TypeRegistry::Instance();
};

TEST_F(RegistryTest, BuiltinTypesCarryTheRuntimeNamesAndCodes) {
    struct Row {
        // Held by reference so that &r.type is the address of the registry's own record and can be
        // compared with the result of Find.
        const TypeInfo& type;
        const char* name;
        TypeCode code;
        bool value_type;
    };
    // TimeSpan and DateTimeOffset are value types but have TypeCode::Object, the same code as
    // System.Type. The code alone therefore cannot tell a value type from a reference type;
    // IsValueType can.
    const Row rows[] = {
        {TypeOf<bool>(), "System.Boolean", TypeCode::Boolean, true},
        {TypeOf<char16_t>(), "System.Char", TypeCode::Char, true},
        {TypeOf<int8_t>(), "System.SByte", TypeCode::SByte, true},
        {TypeOf<uint8_t>(), "System.Byte", TypeCode::Byte, true},
        {TypeOf<int16_t>(), "System.Int16", TypeCode::Int16, true},
        {TypeOf<uint16_t>(), "System.UInt16", TypeCode::UInt16, true},
        {TypeOf<int32_t>(), "System.Int32", TypeCode::Int32, true},
        {TypeOf<uint32_t>(), "System.UInt32", TypeCode::UInt32, true},
        {TypeOf<int64_t>(), "System.Int64", TypeCode::Int64, true},
        {TypeOf<uint64_t>(), "System.UInt64", TypeCode::UInt64, true},
        {TypeOf<float>(), "System.Single", TypeCode::Single, true},
        {TypeOf<double>(), "System.Double", TypeCode::Double, true},
        {TypeOf<Decimal>(), "System.Decimal", TypeCode::Decimal, true},
        {TypeOf<DateTime>(), "System.DateTime", TypeCode::DateTime, true},
        {TypeOf<TimeSpan>(), "System.TimeSpan", TypeCode::Object, true},
        {TypeOf<DateTimeOffset>(), "System.DateTimeOffset", TypeCode::Object, true},
        {TypeOf<String>(), "System.String", TypeCode::String, false},
        {TypeOf<DBNull>(), "System.DBNull", TypeCode::DBNull, false},
        {TypeOf<Value>(), "System.Object", TypeCode::Object, false},
        {TypeOf<TypeInfo>(), "System.Type", TypeCode::Object, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.type.full_name, r.name);
        EXPECT_EQ(r.type.code, r.code);
        EXPECT_EQ(r.type.IsValueType(), r.value_type);
        EXPECT_EQ(registry.Find(r.name), &r.type);
        EXPECT_EQ(r.type.module->name, "mscorlib");
    }
    // Two C++ types may share one record: std::string stands for String, and Object for Value.
    // Code that maps a record back to C++ cannot tell the pair apart.
    EXPECT_EQ(&TypeOf<std::string>(), &TypeOf<String>());
    EXPECT_EQ(&TypeOf<Object>(), &TypeOf<Value>());
    EXPECT_TRUE(TypeOf<int32_t>().Is(TypeFlag::DataType));
    // System.Type and System.Object can be found by name but are not data types, so the flag has
    // to be checked separately from the lookup.
    EXPECT_FALSE(TypeOf<TypeInfo>().Is(TypeFlag::DataType));
    EXPECT_FALSE(TypeOf<Value>().Is(TypeFlag::DataType));
    EXPECT_EQ(TypeOf<int32_t>().name, "Int32");
    EXPECT_EQ(TypeOf<int32_t>().ns, "System");
}

TEST_F(RegistryTest, ComposedTypesTakeTheirNamesFromTheArguments) {
    const TypeInfo& arr = TypeOf<Array<int32_t>>();
    EXPECT_EQ(arr.full_name, "System.Int32[]");
    EXPECT_EQ(arr.name, "Int32[]");
    EXPECT_TRUE(arr.IsArray());
    EXPECT_EQ(arr.element, &TypeOf<int32_t>());
    EXPECT_EQ(arr.collection->kind, CollectionKind::Array);
    // Each array level adds one pair of empty brackets to the full name of its element.
    EXPECT_EQ(TypeOf<Array<Array<uint8_t>>>().full_name, "System.Byte[][]");
    EXPECT_EQ(TypeOf<ObjectArray>().full_name, "System.Object[]");

    // The full name nests the full names of the arguments, without assembly names. The short name
    // drops the arguments and keeps the arity, giving Dictionary`2.
    const TypeInfo& map = TypeOf<Dictionary<String, List<int32_t>>>();
    EXPECT_EQ(map.full_name,
              "System.Collections.Generic.Dictionary`2[System.String,System.Collections.Generic.List`1[System.Int32]]");
    EXPECT_EQ(map.name, "Dictionary`2");
    EXPECT_EQ(map.ns, "System.Collections.Generic");
    ASSERT_EQ(map.generic_args.size(), 2u);
    EXPECT_EQ(map.generic_args[1], &TypeOf<List<int32_t>>());
    // The open definition is a record of its own, registered under the name without an argument
    // list.
    EXPECT_EQ(map.generic_definition, registry.Find("System.Collections.Generic.Dictionary`2"));
    EXPECT_EQ(map.collection->kind, CollectionKind::Dictionary);
    // For a dictionary, item is the key type and value the mapped type.
    EXPECT_EQ(map.collection->item, &TypeOf<String>());
    EXPECT_EQ(map.collection->value, &TypeOf<List<int32_t>>());
    EXPECT_EQ(registry.Find(map.full_name), &map);

    EXPECT_EQ(TypeOf<HashSet<int64_t>>().full_name, "System.Collections.Generic.HashSet`1[System.Int64]");
    EXPECT_EQ(TypeOf<Queue<String>>().collection->kind, CollectionKind::EnumerableOnly);
    EXPECT_EQ(TypeOf<Stack<float>>().full_name, "System.Collections.Generic.Stack`1[System.Single]");
    EXPECT_EQ(TypeOf<List<Game::Stats>>().full_name, "System.Collections.Generic.List`1[Game.Stats]");
    // Filled brackets hold type arguments and empty ones mean an array, so this reads as an array
    // of lists and not as a list of arrays.
    EXPECT_EQ(TypeOf<Array<List<int32_t>>>().full_name, "System.Collections.Generic.List`1[System.Int32][]");
    EXPECT_EQ(TypeOf<Array<List<int32_t>>>().name, "List`1[]");
}

TEST_F(RegistryTest, MakeGenericTypeFindsComposedInstancesAndChecksArity) {
    const TypeInfo& def = *registry.Find("System.Collections.Generic.List`1");
    EXPECT_TRUE(def.IsGenericTypeDefinition());
    EXPECT_EQ(def.generic_arity, 1);
    const TypeInfo* one[] = {&TypeOf<int32_t>()};
    // A composed type is found, not built: the result is the record that TypeOf already made for
    // the list.
    EXPECT_EQ(registry.MakeGenericType(def, one), &TypeOf<List<int32_t>>());
    const TypeInfo* never[] = {&TypeOf<Game::Team>()};
    // A valid request for a type that was never composed gives null, not an exception. Composing
    // List<Game::Team> earlier in the same process would make it findable and break this
    // expectation.
    EXPECT_EQ(registry.MakeGenericType(def, never), nullptr);
    const TypeInfo* two[] = {&TypeOf<int32_t>(), &TypeOf<int32_t>()};
    // A wrong number of arguments and a type that is not a generic definition are caller errors,
    // so they throw where a missing instance gives null.
    EXPECT_THROW(registry.MakeGenericType(def, two), ArgumentException);
    EXPECT_THROW(registry.MakeGenericType(TypeOf<int32_t>(), one), ArgumentException);
}

TEST_F(RegistryTest, ApplicationTypesKeepMembersInDeclarationOrder) {
    const TypeInfo& player = *registry.Find("Game.Player");
    EXPECT_EQ(&player, &TypeOf<Game::Player>());
    EXPECT_TRUE(player.IsClass());
    EXPECT_TRUE(player.Is(TypeFlag::DataType | TypeFlag::DefaultCtor));
    EXPECT_EQ(player.base, &TypeOf<Game::Entity>());
    // The check follows the whole base chain: Player derives from Entity, which in turn leads to
    // System.Object.
    EXPECT_TRUE(player.IsSubclassOf(TypeOf<Value>()));
    EXPECT_EQ(player.code, TypeCode::Object);
    EXPECT_EQ(player.module->name, "Game");

    // A type's own members come first in the order of Reflect, and inherited ones follow, which
    // puts id from Entity last.
    std::vector<std::string> names;
    for (const MemberInfo& m : player.members)
        names.push_back(m.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"name", "team", "history", "scores", "target", "health", "health_", "id"}));
    const MemberInfo& health = *player.FindMember("health");
    EXPECT_FALSE(health.is_field);
    EXPECT_EQ(health.cpp_get, "health()");
    EXPECT_EQ(health.cpp_set, "SetHealth");
    // Private members are listed and found like the others; a caller that wants public ones has to
    // check is_public.
    EXPECT_FALSE(player.FindMember("health_")->is_public);
    // An inherited member keeps the type that declared it, even when it is found through the
    // derived type.
    EXPECT_EQ(player.FindMember("id")->declaring, &TypeOf<Game::Entity>());
    EXPECT_EQ(player.FindMember("history")->declared, &TypeOf<List<Game::Stats>>());
    // A Ref<Entity> field is declared as Entity itself; the pointer wrapper does not appear as a
    // type.
    EXPECT_EQ(player.FindMember("target")->declared, &TypeOf<Game::Entity>());

    const TypeInfo& team = TypeOf<Game::Team>();
    EXPECT_TRUE(team.IsEnum());
    EXPECT_EQ(team.code, TypeCode::Int16);
    EXPECT_EQ(team.enum_underlying, &TypeOf<int16_t>());

    const TypeInfo& stats = TypeOf<Game::Stats>();
    EXPECT_TRUE(stats.IsValueType());
    // The C++ name starts at the global namespace, so it means the same wherever it is written.
    // The header is the text passed at registration.
    EXPECT_EQ(stats.cpp_name, "::Game::Stats");
    EXPECT_EQ(stats.cpp_header, "game/stats.h");
    ASSERT_EQ(stats.members.size(), 2u);
    EXPECT_EQ(stats.members[1].declared, &TypeOf<float>());
}

TEST_F(RegistryTest, MembersReadAndWriteThroughValues) {
    auto p = std::make_shared<Game::Player>();
    // v and p share one Player, so each write through a member can be checked on p.
    Value v = p;
    EXPECT_EQ(v.Type(), &TypeOf<Game::Player>());
    const TypeInfo& t = *v.Type();
    t.FindMember("name")->SetValue(v, Value("ann"));
    t.FindMember("id")->SetValue(v, Value(12));
    // This goes through the SetHealth setter of the property; health_ is a separate entry for the
    // field behind it.
    t.FindMember("health")->SetValue(v, Value(5.5f));
    t.FindMember("team")->SetValue(v, Value(Game::Team::Blue));
    EXPECT_EQ(p->name, String("ann"));
    EXPECT_EQ(p->id, 12);
    EXPECT_EQ(p->Health(), 5.5f);
    EXPECT_EQ(p->team, Game::Team::Blue);
    EXPECT_EQ(t.FindMember("team")->GetValue(v).ToString(), "Blue");
    // No narrowing takes place: an int64_t is refused for an int32_t field even though 1 would
    // fit.
    EXPECT_THROW(t.FindMember("id")->SetValue(v, Value(int64_t{1})), InvalidCastException);

    // A base-typed member keeps the run-time type of what it holds.
    t.FindMember("target")->SetValue(v, Value(std::make_shared<Game::Player>()));
    EXPECT_EQ(t.FindMember("target")->GetValue(v).Type(), &TypeOf<Game::Player>());

    // A struct is changed inside its box.
    Value s = Game::Stats{3, 1.5f};
    TypeOf<Game::Stats>().FindMember("level")->SetValue(s, Value(4));
    EXPECT_EQ(s.To<Game::Stats>().level, 4);

    // A member applied to an instance of another type is refused, never a stray write.
    EXPECT_THROW(t.FindMember("id")->SetValue(s, Value(1)), ArgumentException);
    // A null instance gives a different error from an instance of the wrong type.
    EXPECT_THROW(t.FindMember("id")->GetValue(Value()), NullReferenceException);
}

TEST_F(RegistryTest, MethodsConstructorsAndAttributes) {
    const TypeInfo& t = TypeOf<Game::Player>();
    Value p = t.CreateInstance();
    ASSERT_EQ(p.Type(), &t);
    // The new player has id 0, so Twice(20) returns 2 * 20 + 0 = 40.
    const Value two[] = {Value(20)};
    EXPECT_EQ(t.FindMethod("Twice")->Invoke(p, two).To<int32_t>(), 40);  // inherited from Entity
    EXPECT_EQ(t.FindMethod("Handle")->Invoke(p, {}).To<int32_t>(), 7);
    EXPECT_TRUE(t.FindMethod("Count")->is_static);
    // A static method needs no instance, so a null Value is accepted in its place.
    EXPECT_EQ(t.FindMethod("Count")->Invoke(Value(), {}).To<int32_t>(), 3);
    // A wrong number of arguments throws ArgumentException, while the right number with a wrong
    // type throws InvalidCastException.
    EXPECT_THROW(t.FindMethod("Twice")->Invoke(p, {}), ArgumentException);
    const Value wrong[] = {Value("x")};
    EXPECT_THROW(t.FindMethod("Twice")->Invoke(p, wrong), InvalidCastException);
    EXPECT_EQ(t.FindMethod("Twice")->parameters, std::vector<const TypeInfo*>{&TypeOf<int32_t>()});
    EXPECT_EQ(t.FindMethod("Twice")->return_type, &TypeOf<int32_t>());

    // Only the constructor named in Reflect is listed. The default constructor does not appear
    // here, although CreateInstance works without arguments.
    ASSERT_EQ(t.constructors.size(), 1u);
    const Value args[] = {Value("bo"), Value(9)};
    Value made = t.constructors[0].invoke(args);
    EXPECT_EQ(made.As<Game::Player>()->name, String("bo"));
    EXPECT_EQ(made.As<Game::Player>()->id, 9);

    ASSERT_NE(t.GetAttribute<Game::Marker>(), nullptr);
    EXPECT_EQ(t.GetAttribute<Game::Marker>()->value, 1);
    const MemberInfo& name = *t.FindMember("name");
    ASSERT_NE(name.GetAttribute<Game::Marker>(), nullptr);  // a subclass counts as its base
    EXPECT_EQ(name.GetAttribute<Game::Marker>()->value, 99);
    // Lookup by typeid compares the exact type, unlike GetAttribute above: name carries a
    // SpecialMarker, so asking for Marker this way finds nothing.
    EXPECT_TRUE(name.HasAttribute(typeid(Game::SpecialMarker)));
    EXPECT_FALSE(name.HasAttribute(typeid(Game::Marker)));
    EXPECT_EQ(t.FindMethod("Handle")->GetAttribute<Game::Marker>()->value, 5);
    // team is added right after the attribute on name, so this shows that an attribute does not
    // carry over to the next member.
    EXPECT_FALSE(t.FindMember("team")->HasAttribute<Game::Marker>());
}

TEST_F(RegistryTest, InterfacesFactoriesAndDataTypes) {
    const TypeInfo& handler = TypeOf<Game::IHandler>();
    EXPECT_TRUE(handler.IsInterface());
    EXPECT_TRUE(TypeOf<Game::Player>().Implements(handler));
    EXPECT_TRUE(handler.IsAssignableFrom(TypeOf<Game::Player>()));
    EXPECT_FALSE(TypeOf<Game::Entity>().Implements(handler));
    // The result is compared as a whole, so another registered type that implements IHandler would
    // have to be added here.
    EXPECT_EQ(registry.Implementing(handler), std::vector<const TypeInfo*>{&TypeOf<Game::Player>()});

    const TypeInfo& adapter = *registry.Find("Game.Adapter");
    EXPECT_FALSE(adapter.Is(TypeFlag::DataType));
    EXPECT_EQ(registry.FindDataType("Game.Adapter"), nullptr);
    EXPECT_EQ(registry.FindDataType("Game.Player"), &TypeOf<Game::Player>());
    ASSERT_NE(adapter.factory, nullptr);
    // The factory's result is known only by a base type at this point; GetType shows that the
    // object made is an Adapter.
    EXPECT_EQ(&adapter.factory()->GetType(), &adapter);
    // Composed collections count as data types and are found by their full name.
    EXPECT_EQ(registry.FindDataType("System.Collections.Generic.List`1[System.Int32]"), &TypeOf<List<int32_t>>());
}

namespace Other {
struct Stats {
    int32_t x = 0;
};
struct Twin {};
}  // namespace Other

TEST_F(RegistryTest, DuplicatesAreRefusedAndTheFirstModuleWins) {
    // Running this test again in the same process would otherwise register the same name in Later
    // a second time and throw.
    static std::once_flag once;
    std::call_once(once, [] {
        auto later = TypeRegistry::Instance().Module("Later");
        later.Struct<Other::Stats>("Game.Stats");  // same name, later module
    });
    // A name without a module resolves to the module created first. The later type stays reachable
    // when its module is given too.
    EXPECT_EQ(registry.Find("Game.Stats"), &TypeOf<Game::Stats>());
    EXPECT_EQ(registry.Find("Later", "Game.Stats"), &TypeOf<Other::Stats>());
    // Two separate rules: a name may be used once within a module, and a C++ type may have one
    // record in the whole registry. Twin breaks the first, and Game::Stats under a new name breaks
    // the second.
    EXPECT_THROW(registry.Module("Game").Struct<Other::Twin>("Game.Stats"), ArgumentException);
    EXPECT_THROW(registry.Module("Other").Struct<Game::Stats>("Other.Stats"), ArgumentException);
    const auto modules = registry.Modules();
    // A lower bound, because other tests in the same program may have added modules of their own.
    ASSERT_GE(modules.size(), 3u);
    EXPECT_EQ(modules[0]->name, "mscorlib");
    // Compares relative order rather than fixed positions, since modules from other tests may lie
    // in between.
    EXPECT_LT(registry.FindModule("Game")->index, registry.FindModule("Later")->index);
}

TEST_F(RegistryTest, UnregisteredTypesAreReportedByName) {
    struct Unknown {};
    try {
        TypeOf<Unknown>();
        // FAIL returns from the test function and does not throw an InvalidOperationException, so
        // the handler below cannot hide it.
        FAIL() << "no error";
    } catch (const InvalidOperationException& e) {
        EXPECT_NE(e.Message().find("Unknown"), std::string::npos);
    }
    // Composing over an unregistered item fails as well, so no list record with an unknown item
    // type comes about.
    EXPECT_THROW(TypeOf<List<Unknown>>(), InvalidOperationException);
    EXPECT_EQ(registry.Find("No.Such.Type"), nullptr);
}

TEST(TypeNames, SplitIntoNamespaceAndName) {
    struct Row {
        const char* full;
        const char* ns;
        const char* name;
    };
    // The namespace ends at the last dot before the first bracket, so dots inside arguments do not
    // count. An outer type before + is dropped: Game.Outer+Inner gives Game and Inner. Argument
    // lists are cut but array brackets stay, so List`1[A.B[]][] becomes List`1[], where the inner
    // [] belonged to the argument.
    const Row rows[] = {
        {"System.Int32", "System", "Int32"},
        {"Game.Outer+Inner", "Game", "Inner"},
        {"Plain", "", "Plain"},
        {"System.Int32[][]", "System", "Int32[][]"},
        {"System.Collections.Generic.List`1[System.Int32]", "System.Collections.Generic", "List`1"},
        {"System.Collections.Generic.List`1[A.B[]][]", "System.Collections.Generic", "List`1[]"},
    };
    for (const Row& r : rows) {
        std::string ns, name;
        TypeRegistry::SplitName(r.full, ns, name);
        EXPECT_EQ(ns, r.ns) << r.full;
        EXPECT_EQ(name, r.name) << r.full;
    }
}
