// The generator's texts, ids and checks: golden files for a small type set, the refusals that leave no file
// behind, and files left alone when their text is unchanged.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serialization/binding/binding_type.h"
#include "tests/tools/fixture/bindgen_fixture.h"
#include "tests/tools/golden/golden_types.h"
#include "tools/bindgen/fast2_build_method.h"

// Types the generator must refuse, in a module of their own.
namespace Bad {
struct Orphan {  // registered, but no binder exists for it
    int32_t a = 0;
};
// Net::HashSet is the only member, so the refusal has to name Bad.WithSet.set and the collection
// kind.
struct WithSet {
    Net::HashSet<int32_t> set;
};
// The int32_t member is bindable on its own, so the error must single out orphan and name its
// type, not just the struct that holds it.
struct WithOrphan {
    int32_t ok = 0;
    Orphan orphan;
};
// The C++ field is ordinary; what makes this type bad is the name it is given in
// RegisterTestTypes.
struct BadName {
    int32_t a = 0;
};
// A Node refers to another Node, so its type graph loops back to itself; the refusal is expected
// to say "refer back".
class Node : public Net::Object {
public:
    Net::Ref<Node> next;
};
// The value type is a plain int32_t; the struct used as the key is what must be refused.
struct BadKey {
    Net::Dictionary<Golden::Point, int32_t> byPoint;
};
// Nothing is wrong with this type, so the cases that use it fail because of the arguments: the
// sortingOrder, the module or the flag.
struct Plain {
    int32_t a = 0;
};
}  // namespace Bad

namespace {

namespace fs = std::filesystem;
using Net::Reflection::TypeInfo;
using Net::Reflection::TypeOf;
using Net::Reflection::TypeRegistry;
using Net::Serialize::Fast2BuildMethod;
using Net::Serialize::GeneratedFile;

// The registry is one instance for the whole process, so the GoldenSet lookup makes a second call,
// as under --gtest_repeat, return before anything is registered twice.
void RegisterTestTypes() {
    auto& registry = TypeRegistry::Instance();
    if (registry.FindModule("GoldenSet") != nullptr) return;
    Net::Serialize::RegisterBinders(registry);
    TarnRegisterTypes(registry);
    constexpr const char* golden = "tests/tools/golden/golden_types.h";
    auto g = registry.Module("GoldenSet");
    g.Struct<Golden::Point>("Golden.Point", golden).Field<&Golden::Point::x>("x").Field<&Golden::Point::label>("label");
    g.Class<Golden::Box>("Golden.Box", golden)
        .Field<&Golden::Box::corner>("corner")
        .Field<&Golden::Box::ids>("ids")
        .Field<&Golden::Box::marks>("marks");
    constexpr const char* bad = "tests/tools/bindgen_test.cpp";
    auto b = registry.Module("BadSet");
    b.Struct<Bad::Orphan>("Bad.Orphan", bad).Field<&Bad::Orphan::a>("a");
    b.Struct<Bad::WithSet>("Bad.WithSet", bad).Field<&Bad::WithSet::set>("set");
    b.Struct<Bad::WithOrphan>("Bad.WithOrphan", bad)
        .Field<&Bad::WithOrphan::ok>("ok")
        .Field<&Bad::WithOrphan::orphan>("orphan");
    // The first argument is the name the generator sees. Its spaces make it unusable as an
    // identifier, and the error must quote it as "Bad.BadName.not an identifier".
    b.Struct<Bad::BadName>("Bad.BadName", bad).Field<&Bad::BadName::a>("not an identifier", "a");
    b.Class<Bad::Node>("Bad.Node", bad).Field<&Bad::Node::next>("next");
    b.Struct<Bad::BadKey>("Bad.BadKey", bad).Field<&Bad::BadKey::byPoint>("byPoint");
    b.Struct<Bad::Plain>("Bad.Plain", bad).Field<&Bad::Plain::a>("a");
}

// Types are registered once per suite, before the first test looks one up by name; the folder is
// made anew for each test, so no test sees another's files.
class Bindgen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterTestTypes(); }

    // An unknown name is recorded as a failure but does not stop the test, so the caller then
    // receives null.
    static const TypeInfo* Type(const char* name) {
        const TypeInfo* t = TypeRegistry::Instance().Find(name);
        EXPECT_NE(t, nullptr) << name;
        return t;
    }

    // A private folder for one test.
    void SetUp() override {
        // The process id and the test name together keep tests that run in parallel processes out
        // of each other's folders.
        folder_ = fs::temp_directory_path() / ("tarnwell-bindgen-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before TearDown may have left a folder with the same process id and
        // test name; its files would upset the counts below.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder_))
            out.push_back(e.path().filename().string());
        // directory_iterator gives no particular order, so the names are sorted to make the result
        // repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path folder_;
};

std::string ReadFile(const fs::path& path) {
    // Binary mode keeps line endings as they are. A file that cannot be opened reads as an empty
    // string, so a missing golden file shows up as a text mismatch.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Bindgen, TheSmallTypeSetGivesTheGoldenTexts) {
    const std::vector<GeneratedFile> files =
        Fast2BuildMethod::Build("GoldenSet", true, 3, {Type("Golden.Point"), Type("Golden.Box")});
    // The golden files are found relative to this source file's path as compiled:
    // GoldenPointBind.h is compared with golden/GoldenPointBind.h.golden.
    const fs::path dir = fs::path(__FILE__).parent_path() / "golden";
    std::vector<std::string> names;
    for (const GeneratedFile& f : files) {
        names.push_back(f.name);
        EXPECT_EQ(f.text, ReadFile(dir / (f.name + ".golden"))) << f.name;
    }
    // The loop above would pass on an empty result, so the names are checked too, order included:
    // the two types as passed, then the dictionary binder, which was not asked for by name, then
    // the module's two files.
    EXPECT_EQ(names, (std::vector<std::string>{"GoldenPointBind.h", "GoldenBoxBind.h",
                                               "Dictionary_SystemString_NetVector3Bind_Bind.h",
                                               "BindingExtension_GoldenSet.h", "BindingType_GoldenSet.cpp"}));
}

TEST_F(Bindgen, DictionaryBinderNames) {
    struct Case {
        const TypeInfo* type;
        const char* name;
    };
    // The expected pattern is Dictionary_, the key, an underscore, the value, then Bind_Bind, with
    // dots dropped: Fixture.Team and Fixture.Stats give FixtureTeam and FixtureStats. An array
    // shortens to Int32Array, while a list spells out its full generic name.
    const Case cases[] = {
        {&TypeOf<Net::Dictionary<Net::String, Net::Vector3>>(), "Dictionary_SystemString_NetVector3Bind_Bind"},
        {&TypeOf<Net::Dictionary<int32_t, Net::Array<int32_t>>>(), "Dictionary_SystemInt32_Int32ArrayBind_Bind"},
        {&TypeOf<Net::Dictionary<int32_t, Net::List<int32_t>>>(),
         "Dictionary_SystemInt32_SystemCollectionsGenericListSystemInt32Bind_Bind"},
        {&TypeOf<Net::Dictionary<Fixture::Team, Fixture::Stats>>(), "Dictionary_FixtureTeam_FixtureStatsBind_Bind"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fast2BuildMethod::GetDictionaryBindTypeName(*c.type), c.name) << c.type->full_name;
}

TEST_F(Bindgen, TypesThatCannotBeBoundAreRefusedBeforeAnyFileIsWritten) {
    struct Case {
        const char* what;
        std::string module;
        int32_t sortingOrder;
        std::vector<const char*> types;
        std::vector<std::string> says;  // each in the error text
    };
    // Order 66 lies within the "1 to 156" that the first case quotes, yet must still be refused,
    // since the ids it leads to would pass 65535, the largest 16-bit value.
    const Case cases[] = {
        {"sortingOrder 0 meets the framework's ids", "BadSet", 0, {"Bad.Plain"}, {"sortingOrder 0", "1 to 156"}},
        {"a negative sortingOrder", "BadSet", -2, {"Bad.Plain"}, {"sortingOrder -2"}},
        {"ids past 65535 would wrap", "BadSet", 66, {"Bad.Plain"}, {"Bad.Plain", "65535"}},
        {"a collection kind without a binder", "BadSet", 5, {"Bad.WithSet"}, {"Bad.WithSet.set", "HashSet"}},
        {"a member type without a binder", "BadSet", 5, {"Bad.WithOrphan"}, {"Bad.WithOrphan.orphan", "Bad.Orphan"}},
        {"a member name that is no identifier", "BadSet", 5, {"Bad.BadName"}, {"Bad.BadName.not an identifier"}},
        {"a type that holds itself", "BadSet", 5, {"Bad.Node"}, {"Bad.Node", "refer back"}},
        {"a dictionary keyed by a struct", "BadSet", 5, {"Bad.BadKey"}, {"Bad.BadKey.byPoint", "key type"}},
        {"a type of another module", "BadSet", 5, {"Bad.Plain", "Golden.Point"}, {"Golden.Point", "module BadSet"}},
        {"an enumeration", "BindgenFixture", 5, {"Fixture.Team"}, {"Fixture.Team", "struct and class"}},
        {"every problem at once",
         "BadSet",
         5,
         {"Bad.WithSet", "Bad.WithOrphan"},
         {"Bad.WithSet.set", "Bad.WithOrphan.orphan"}},
    };
    for (const Case& c : cases) {
        std::vector<const TypeInfo*> types;
        for (const char* n : c.types)
            types.push_back(Type(n));
        try {
            // Build runs first, as an argument of WriteFiles, so when it throws, WriteFiles is
            // never entered.
            Fast2BuildMethod::WriteFiles(folder_.string(),
                                         Fast2BuildMethod::Build(c.module, true, c.sortingOrder, types));
            ADD_FAILURE() << c.what << ": generated";
        } catch (const Net::Exception& e) {
            // Each fragment must appear in the one message. The last case lists two bad types, so
            // Build has to gather its problems instead of stopping at the first.
            for (const std::string& s : c.says)
                EXPECT_NE(std::string(e.what()).find(s), std::string::npos) << c.what << ": " << e.what();
        }
        // The cases share one folder, so a file left by one case also fails those after it.
        EXPECT_TRUE(Files().empty()) << c.what;
    }
    // A false flag has its own exception type, expected even though Bad.Plain is bindable.
    EXPECT_THROW(Fast2BuildMethod::Build("BadSet", false, 5, {Type("Bad.Plain")}), Net::NotSupportedException);
}

TEST_F(Bindgen, ARunOverUnchangedTypesRewritesNoFile) {
    // The module must be registered by now, because the lookup's result is dereferenced directly.
    const std::vector<const TypeInfo*> types =
        Fast2BuildMethod::ModuleTypes(*TypeRegistry::Instance().FindModule("BindgenFixture"));
    const std::vector<std::string> first = Fast2BuildMethod::BuildAll(folder_.string(), true, 2, types);
    EXPECT_EQ(first.size(), 7u);
    EXPECT_EQ(Files().size(), 7u);
    const fs::path stats = folder_ / "FixtureStatsBind.h";
    const fs::path player = folder_ / "FixturePlayerBind.h";
    // An hour back is far enough that a rewrite shows in the file time even where the file system
    // keeps coarse times.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(stats, old);
    fs::last_write_time(player, old);
    std::ofstream(player, std::ios::app) << "// edited\n";
    // Appending has just updated the time, so it is set back again; otherwise the later check for
    // a changed time would pass without any rewrite.
    fs::last_write_time(player, old);

    const std::vector<std::string> second = Fast2BuildMethod::BuildAll(folder_.string(), true, 2, types);
    EXPECT_EQ(second, std::vector<std::string>{"FixturePlayerBind.h"});  // only the file that differed
    EXPECT_EQ(fs::last_write_time(stats), old);
    EXPECT_NE(fs::last_write_time(player), old);
    // The second run restored the edited file, so a third finds nothing that differs and returns
    // no names.
    EXPECT_TRUE(Fast2BuildMethod::BuildAll(folder_.string(), true, 2, types).empty());
    EXPECT_EQ(Files().size(), 7u);  // no temporary file left behind
}

}  // namespace
