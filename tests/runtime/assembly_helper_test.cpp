/*
 * Exercises type lookup by name, the code-style spelling of type names, interface queries, string
 * helpers, and the compiling and loading of native libraries. A small Lookup module supplies the
 * types, and a fixture listens to the error and log events so that tests can count misses. The
 * type tables, registry, compiler options and loaded libraries are shared by the whole process, so
 * tests measure against sizes taken beforehand, or save a setting and put it back. The build tests
 * derive from the lookup fixture and read compiler errors from the same captured lines.
 */
#include "runtime/assembly_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "runtime/extensions/type_extend.h"
#include "runtime/logging/n_debug.h"
#include "runtime/reflection/reflection.h"

using namespace Net;
using namespace Net::Reflection;
using Net::Event::NDebug;
using Net::Helper::AssemblyHelper;
using Net::Helper::StringHelper;

namespace Lookup {

struct Stats {
    int32_t level = 0;
};
struct Outer {
    struct Inner {
        int32_t x = 0;
    };
};

class IHandler {
public:
    virtual ~IHandler() = default;
};
// OtherHandler reaches IHandler only through this interface, so a query for IHandler has to follow
// inherited interfaces to find it.
class ISpecialHandler : public IHandler {};
class AbstractHandler : public Object, public IHandler {
public:
    virtual void Run() = 0;
};
class ConcreteHandler : public AbstractHandler {
public:
    void Run() override {}
};
class OtherHandler : public Object, public ISpecialHandler {};

// Several tests call this, but the registry belongs to the process, so call_once lets the
// registration run a single time. The order of the lines matters: the result of GetInterfaceTypes
// is compared in this order.
void Register() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto m = TypeRegistry::Instance().Module("Lookup");
        m.Struct<Stats>("Lookup.Stats").Field<&Stats::level>("level");
        m.Struct<Outer::Inner>("Lookup.Outer+Inner").Field<&Outer::Inner::x>("x");
        m.Interface<IHandler>("Lookup.IHandler");
        m.Interface<ISpecialHandler>("Lookup.ISpecialHandler").Implements<IHandler>();
        m.Factory<AbstractHandler>("Lookup.AbstractHandler").Implements<IHandler>();
        m.Factory<ConcreteHandler>("Lookup.ConcreteHandler").Base<AbstractHandler>();
        m.Factory<OtherHandler>("Lookup.OtherHandler").Implements<ISpecialHandler>();
        // A generic or array instance can be found by name only if the process has composed it,
        // and this line composes the ones the tests look up. Adding Queue<int32_t> here would
        // break the test that expects it to be missing.
        m.Use<List<Stats>, Array<Stats>, Array<int32_t>, List<int32_t>, Dictionary<String, List<int32_t>>,
              Dictionary<int32_t, Array<Outer::Inner>>>();
    });
}

}  // namespace Lookup

class AssemblyHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        Lookup::Register();
        // The callbacks capture this, so their handles are kept for TearDown to remove. A line
        // logged after the test would otherwise reach a destroyed fixture.
        handler_ = NDebug::LogErrorHandle().Add([this](const std::string& line) { errors_.push_back(line); });
        log_handler_ = NDebug::LogHandle().Add([this](const std::string& line) { logs_.push_back(line); });
    }
    void TearDown() override {
        NDebug::LogErrorHandle().Remove(handler_);
        NDebug::LogHandle().Remove(log_handler_);
    }
    size_t Misses(std::string_view name) const {
        size_t n = 0;
        for (const std::string& e : errors_) {
            // The name is matched between the fixed prefix and the comma that follows it, so the
            // line for List`1[Lookup.Nope] does not count as a miss of Lookup.Nope.
            if (e.find(std::string("找不到类型:") + std::string(name) +
                       ", 类型太复杂时需要使用 AssemblyHelper.AddFindType(type) "
                       "标记后面要查找的类") != std::string::npos) {
                ++n;
            }
        }
        return n;
    }

    std::vector<std::string> errors_;
    std::vector<std::string> logs_;
    Net::Event::Callback<const std::string&> handler_;
    Net::Event::Callback<const std::string&> log_handler_;
};

TEST_F(AssemblyHelperTest, FindsRegisteredTypesAndCachesThem) {
    // Results are compared by address: lookup must return the same TypeInfo object that TypeOf
    // gives, not an equal copy.
    EXPECT_EQ(AssemblyHelper::GetType("System.Int32"), &TypeOf<int32_t>());
    EXPECT_EQ(AssemblyHelper::GetType("Lookup.Stats"), &TypeOf<Lookup::Stats>());
    EXPECT_EQ(AssemblyHelper::GetType("Lookup.Outer+Inner"), &TypeOf<Lookup::Outer::Inner>());
    EXPECT_EQ(AssemblyHelper::GetType("System.Collections.Generic.List`1[Lookup.Stats]"),
              &TypeOf<List<Lookup::Stats>>());
    EXPECT_EQ(AssemblyHelper::GetType("Lookup.Stats[]"), &TypeOf<Array<Lookup::Stats>>());
    EXPECT_EQ(AssemblyHelper::GetType("Lookup.Stats, Lookup"), &TypeOf<Lookup::Stats>());  // assembly-qualified
    EXPECT_EQ(AssemblyHelper::TypeDict().at("Lookup.Stats"), &TypeOf<Lookup::Stats>());
    EXPECT_EQ(AssemblyHelper::GetType("Lookup.Stats"), &TypeOf<Lookup::Stats>());
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(AssemblyHelper::GetTypeNotOptimized("Lookup.Stats"), &TypeOf<Lookup::Stats>());
    // Unlike GetType, this lookup reports a miss by its null result alone; the error list stays
    // empty.
    EXPECT_EQ(AssemblyHelper::GetTypeNotOptimized("Lookup.Missing"), nullptr);
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(AssemblyHelper::GetRunAssembly("Lookup")->name, "Lookup");
    EXPECT_EQ(AssemblyHelper::GetRunAssembly("lookup"), nullptr);
}

TEST_F(AssemblyHelperTest, GenericNamesThatTheRegistryDoesNotKnowAreTakenApart) {
    // An assembly-qualified argument: the outer list resolves by steps 6 to 8, the argument by its own lookup.
    const char* qualified = "System.Collections.Generic.List`1[System.Int32, mscorlib]";
    EXPECT_EQ(AssemblyHelper::GetType(qualified), &TypeOf<List<int32_t>>());
    // The key is the whole spelling as it was passed, assembly qualifier included, not the name of
    // the type it led to.
    EXPECT_EQ(AssemblyHelper::TypeDict().at(qualified), &TypeOf<List<int32_t>>());

    // The text after the bracket that matches the first one is cut off; the rest splits at its one comma.
    const char* map =
        "System.Collections.Generic.Dictionary`2[System.String,System.Collections.Generic.List`1[System."
        "Int32]]trailing";
    EXPECT_EQ(AssemblyHelper::GetType(map), (&TypeOf<Dictionary<String, List<int32_t>>>()));
    EXPECT_TRUE(errors_.empty());

    // An argument with two arguments of its own is split apart; its definition then gets one argument.
    EXPECT_THROW(AssemblyHelper::GetType("System.Collections.Generic.Dictionary`2[System.String,System.Collections."
                                         "Generic.Dictionary`2[System.Int16,System.Int16]]"),
                 ArgumentException);

    // An instance this process never composed is not found (nothing is instantiated at run time).
    const char* never = "System.Collections.Generic.Queue`1[System.Int32, mscorlib]";
    EXPECT_EQ(AssemblyHelper::GetType(never), nullptr);
    EXPECT_EQ(Misses(never), 1u);
    // A non-generic outer with arguments is the construction error.
    EXPECT_THROW(AssemblyHelper::GetType("System.Int32[System.Int32]"), ArgumentException);
}

TEST_F(AssemblyHelperTest, MissesLogEveryTimeAndAreRememberedOnce) {
    const std::string name = "Lookup.NotThere";
    EXPECT_EQ(AssemblyHelper::GetType(name), nullptr);
    // By now the name is already in NotTypes, yet the lookup must log again: two misses, one
    // remembered entry.
    EXPECT_EQ(AssemblyHelper::GetType(name), nullptr);
    EXPECT_EQ(Misses(name), 2u);
    EXPECT_EQ(AssemblyHelper::NotTypes().count(name), 1u);

    // A failing generic name is not remembered; its failing inner name logs for itself and for each enclosing one.
    const std::string generic = "System.Collections.Generic.List`1[Lookup.Nope]";
    EXPECT_EQ(AssemblyHelper::GetType(generic), nullptr);
    EXPECT_EQ(Misses("Lookup.Nope"), 1u);
    EXPECT_EQ(Misses(generic), 1u);
    EXPECT_EQ(AssemblyHelper::NotTypes().count(generic), 0u);

    // AddFindType wins over an earlier miss.
    static TypeInfo phantom;
    phantom.full_name = "Lookup.Phantom";
    EXPECT_EQ(AssemblyHelper::GetType("Lookup.Phantom"), nullptr);
    EXPECT_EQ(AssemblyHelper::NotTypes().count("Lookup.Phantom"), 1u);
    AssemblyHelper::AddFindType(phantom);
    EXPECT_EQ(AssemblyHelper::GetType("Lookup.Phantom"), &phantom);
}

TEST_F(AssemblyHelperTest, TablesFedByPeersStayBounded) {
    const int32_t saved_not = AssemblyHelper::NotTypesMax.load();
    const int32_t saved_dict = AssemblyHelper::TypeDictMax.load();
    const size_t misses = AssemblyHelper::NotTypes().size();
    // The table may already hold misses from earlier tests, so the limit is set from its present
    // size. Of the five new names two are stored, and the other three are only answered and
    // logged.
    AssemblyHelper::NotTypesMax = static_cast<int32_t>(misses + 2);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(AssemblyHelper::GetType("Peer.Junk" + std::to_string(i)), nullptr);
    EXPECT_EQ(AssemblyHelper::NotTypes().size(), misses + 2);
    EXPECT_EQ(Misses("Peer.Junk4"), 1u);  // still answered and logged

    // Spellings that resolve through the generic steps are cached only up to the bound.
    AssemblyHelper::TypeDictMax = 0;
    const std::string spelled = "System.Collections.Generic.List`1[System.Int32]junk";
    EXPECT_EQ(AssemblyHelper::GetType(spelled), &TypeOf<List<int32_t>>());
    EXPECT_EQ(AssemblyHelper::TypeDict().count(spelled), 0u);
    // The limits are process-wide, so they are restored before the next check. A failed EXPECT
    // does not leave the function, so these lines run even then.
    AssemblyHelper::NotTypesMax = saved_not;
    AssemblyHelper::TypeDictMax = saved_dict;

    // Deep nesting from a peer ends in a miss, not a stack overflow.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "System.Collections.Generic.List`1[";
    EXPECT_EQ(AssemblyHelper::GetType(deep), nullptr);
}

TEST_F(AssemblyHelperTest, CodeStyleTypeNames) {
    const auto wrapped = [](const TypeInfo& t) {
        // The marks show which branch spelled each part: b for built-in types, n for others, ba
        // and a for their arrays, bg and g for generic arguments. Array<Stats> grows from the
        // inside: the element gives n(Lookup.Stats), [] is added, and a( ) goes around both. An
        // array of a built-in type gets the outer mark only, and the outermost generic type gets
        // none.
        return AssemblyHelper::GetTypeName(t, "b(", ")", "n(", ")", "ba(", ")", "a(", ")", "bg(", ")", "g(", ")");
    };
    EXPECT_EQ(wrapped(TypeOf<Array<Lookup::Stats>>()), "a(n(Lookup.Stats)[])");
    EXPECT_EQ(wrapped(TypeOf<Array<int32_t>>()), "ba(System.Int32[])");
    EXPECT_EQ(wrapped(TypeOf<int32_t>()), "b(System.Int32)");
    EXPECT_EQ(wrapped(TypeOf<String>()), "b(System.String)");
    EXPECT_EQ(wrapped(TypeOf<Lookup::Outer::Inner>()), "n(Lookup.Outer.Inner)");
    EXPECT_EQ(wrapped(TypeOf<Dictionary<String, List<int32_t>>>()),
              "System.Collections.Generic.Dictionary<bg(System.String),g(System.Collections.Generic.List<bg(System."
              "Int32)>)>");
    EXPECT_EQ(AssemblyHelper::GetTypeName(TypeOf<Dictionary<int32_t, Array<Lookup::Outer::Inner>>>()),
              "System.Collections.Generic.Dictionary<System.Int32,Lookup.Outer.Inner[]>");

    struct Row {
        const char* full;
        const char* code;
    };
    // The conversion works on the text alone: A+B is registered nowhere and still converts, and
    // its + stays, whereas GetTypeName turns it into a dot. The arity mark is dropped and argument
    // brackets become angle brackets, but an empty pair is kept as an array, so
    // List`1[System.Int32][] becomes List<System.Int32>[].
    const Row rows[] = {
        {"System.Int32", "System.Int32"},
        {"System.Int32[]", "System.Int32[]"},
        {"System.Collections.Generic.List`1[System.Int32]", "System.Collections.Generic.List<System.Int32>"},
        {"System.Collections.Generic.List`1[System.Int32][]", "System.Collections.Generic.List<System.Int32>[]"},
        {"System.Collections.Generic.Dictionary`2[System.String,System.Collections.Generic.List`1[A+B]]",
         "System.Collections.Generic.Dictionary<System.String,System.Collections.Generic.List<A+B>>"},
        {"System.Collections.Generic.List`1<System.Int32>", "System.Collections.Generic.List<System.Int32>"},
        {"System.Collections.Generic.List`1[System.Int32[]]", "System.Collections.Generic.List<System.Int32[]>"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AssemblyHelper::GetCodeTypeName(r.full), r.code) << r.full;
}

TEST_F(AssemblyHelperTest, InterfaceImplementersAndTheirInstances) {
    const TypeInfo& handler = TypeOf<Lookup::IHandler>();
    // The interface asked for is not part of its own result. ConcreteHandler is found through its
    // base class, which alone is registered as implementing IHandler.
    const auto types = AssemblyHelper::GetInterfaceTypes(handler);
    EXPECT_EQ(types,
              (std::vector<const TypeInfo*>{&TypeOf<Lookup::ISpecialHandler>(), &TypeOf<Lookup::AbstractHandler>(),
                                            &TypeOf<Lookup::ConcreteHandler>(), &TypeOf<Lookup::OtherHandler>()}));
    // The interface and the abstract class cannot be made and are skipped.
    const auto instances = AssemblyHelper::GetInterfaceInstances<Lookup::IHandler>();
    // Of the four types found, two can be made. The ASSERT stops the test on another size, so the
    // indexes below stay in range.
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<Lookup::ConcreteHandler>(instances[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Lookup::OtherHandler>(instances[1]), nullptr);

    const TypeInfo* none[] = {&TypeOf<Lookup::IHandler>()};
    EXPECT_TRUE(TypeExtend::IsInterfaceType(TypeOf<Lookup::OtherHandler>(), none));
    EXPECT_FALSE(TypeExtend::IsInterfaceType(TypeOf<Lookup::OtherHandler>(), {}));
    EXPECT_FALSE(TypeExtend::IsInterfaceType(TypeOf<Lookup::Stats>(), none));
}

TEST(TypeExtendTest, ItemTypesOfCollections) {
    Lookup::Register();
    EXPECT_EQ(TypeExtend::GetArrayItemType(TypeOf<Array<int32_t>>()), &TypeOf<int32_t>());
    EXPECT_EQ(TypeExtend::GetArrayItemType(TypeOf<List<String>>()), &TypeOf<String>());
    // The item type is the first generic argument, so for a dictionary it is the key type, not the
    // value type.
    EXPECT_EQ(TypeExtend::GetArrayItemType(TypeOf<Dictionary<String, List<int32_t>>>()), &TypeOf<String>());
    EXPECT_EQ(TypeExtend::GetArrayItemType(TypeOf<Lookup::Stats>()), nullptr);
    EXPECT_EQ(TypeExtend::GetInterfaceGenericTypeArguments(TypeOf<Dictionary<String, List<int32_t>>>()),
              (std::vector<const TypeInfo*>{&TypeOf<String>(), &TypeOf<List<int32_t>>()}));
    try {
        TypeExtend::GetInterfaceGenericTypeArguments(TypeOf<Lookup::Stats>());
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "获取接口失败!");
    }
}

TEST(StringHelperTest, CountsCutsAndEscapes) {
    EXPECT_EQ(StringHelper::FindHitCount("a]b]c]", u']'), 3);
    EXPECT_EQ(StringHelper::FindHitCount("中文中", u'中'), 2);
    struct Cut {
        const char* text;
        int32_t hit;
        const char* result;
    };
    // hit is the zero-based number of the match at which the text is cut, and the match itself
    // goes too. In "a]b]c]" hit 1 is the second bracket and leaves "a]b"; hit 5 lies past the last
    // of three matches and leaves the text unchanged.
    const Cut cuts[] = {{"a]b]c]", 1, "a]b"}, {"a]b]c]", 5, "a]b]c]"}, {"a]b]c]", 0, "a"}, {"中]文]", 1, "中]文"}};
    for (const Cut& c : cuts) {
        std::string s = c.text;
        StringHelper::RemoveHit(s, u']', c.hit);
        EXPECT_EQ(s, c.result) << c.text << " " << c.hit;
    }
    std::string mixed = "一x二x";
    StringHelper::RemoveHit(mixed, u'二', 0);
    EXPECT_EQ(mixed, "一x");

    struct Sql {
        const char* value;
        int32_t length;
        const char* result;
    };
    // The length limits the input, not the result: "abc'def" is cut to the four units "abc'", and
    // the added backslash then makes the result five long.
    const Sql sql[] = {
        {"abc'def", 4, "abc\\'"},  // the quote at length - 1 is escaped as a whole
        {"a\\b", 10, "a\\\\b"},
        {"it's", 10, "it\\'s"},
        {"中文字", 2, "中文"},  // cut in UTF-16 code units
        {"", 3, ""},
    };
    for (const Sql& c : sql) {
        std::string v = c.value;
        StringHelper::CheckSqlString(v, c.length);
        EXPECT_EQ(v, c.result) << c.value;
    }
    std::string v = "x";
    EXPECT_THROW(StringHelper::CheckSqlString(v, -1), ArgumentOutOfRangeException);
}

TEST(StringHelperTest, CharacterListsAndReplaceClear) {
    const std::vector<char16_t> abc = {u'a', u'b', u'c'};
    EXPECT_EQ(StringHelper::IndexOf(abc, "bc"), 1);
    EXPECT_EQ(StringHelper::IndexOf(abc, "cxyz"), 2);  // the list ends after the first character matched
    EXPECT_EQ(StringHelper::IndexOf(abc, "z"), -1);
    EXPECT_EQ(StringHelper::IndexOf(abc, "abc"), 0);
    EXPECT_EQ(StringHelper::IndexOf({}, "a"), -1);
    EXPECT_EQ(StringHelper::ToString({u'中', u'a'}), "中a");
    EXPECT_EQ(StringHelper::Substring(abc, 1, 2), (std::vector<char16_t>{u'b', u'c'}));
    // Start 2 plus count 2 reaches 4, past the three characters, and is refused instead of being
    // shortened to what is there.
    EXPECT_THROW(StringHelper::Substring(abc, 2, 2), ArgumentOutOfRangeException);
    std::vector<char16_t> list = abc;
    StringHelper::Remove(list, 0, 2);
    EXPECT_EQ(list, std::vector<char16_t>{u'c'});
    EXPECT_THROW(StringHelper::Remove(list, -1, 1), ArgumentOutOfRangeException);

    EXPECT_EQ(StringHelper::ReplaceClear("a.b+c<d>", ".", "+", "<", ">"), "abcd");
    // The arguments are applied in turn: removing "ab" from "xaabby" leaves "xaby", and the second
    // "ab" then leaves "xy".
    EXPECT_EQ(StringHelper::ReplaceClear("xaabby", "ab", "ab"), "xy");  // the first removal joins a later match
    EXPECT_THROW(StringHelper::ReplaceClear("abc", ""), ArgumentException);
}

// ---- compiling and loading ----

class DynamicBuildTest : public AssemblyHelperTest {
protected:
    // Compiler() keeps its options for the whole process, so they are saved here and put back in
    // TearDown; otherwise later builds would stay at -O0. Only an option spelled exactly "-O2" is
    // replaced.
    void SetUp() override {
        AssemblyHelperTest::SetUp();
        saved_ = AssemblyHelper::Compiler().options;
        for (std::string& o : AssemblyHelper::Compiler().options) {
            if (o == "-O2") o = "-O0";  // quicker; the tests check behaviour, not speed
        }
    }
    void TearDown() override {
        AssemblyHelper::Compiler().options = saved_;
        AssemblyHelperTest::TearDown();
    }
    std::vector<std::string> saved_;
};

TEST_F(DynamicBuildTest, CompilesSourcesIntoALibraryAndCallsIntoIt) {
    // sum.cpp includes sum.h by its plain name, so the build has to put the given files where they
    // can find each other. extern "C" keeps the function's name unmangled for the Symbol lookup.
    const std::pair<std::string, std::string> codes[] = {
        {"sum.h", "#pragma once\ninline int sum_impl(int a, int b) { return a + b; }\n"},
        {"sum.cpp", "#include \"sum.h\"\nextern \"C\" int tarn_test_sum(int a, int b) { return sum_impl(a, b); }\n"},
    };
    const Library* library = AssemblyHelper::DynamicBuild(codes);
    ASSERT_NE(library, nullptr) << (errors_.empty() ? "" : errors_.back());
    auto sum = reinterpret_cast<int (*)(int, int)>(library->Symbol("tarn_test_sum"));
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum(2, 40), 42);
    EXPECT_TRUE(library->Location().empty());  // loaded from memory
    ASSERT_FALSE(logs_.empty());
    EXPECT_NE(logs_.back().find("动态编译完成!"), std::string::npos);
}

TEST_F(DynamicBuildTest, CompileErrorsAreLoggedAndGiveNull) {
    const std::pair<std::string, std::string> codes[] = {{"broken.cpp", "int f() { return undefined_name; }\n"}};
    EXPECT_EQ(AssemblyHelper::DynamicBuild(codes), nullptr);
    // The ASSERT protects the two indexes below. The first error line is the heading, and the
    // second carries the compiler's text, which names the unknown identifier.
    ASSERT_GE(errors_.size(), 2u);
    EXPECT_NE(errors_[0].find("编译错误："), std::string::npos);
    EXPECT_NE(errors_[1].find("undefined_name"), std::string::npos);
}

TEST_F(DynamicBuildTest, FileNamesCannotLeaveThePrivateFolder) {
    // The source text is valid C++, so only the name can cause the refusal: two names contain a
    // folder separator, one is empty and one is the parent folder.
    for (const char* name : {"../escape.cpp", "sub/dir.cpp", "", ".."}) {
        const std::pair<std::string, std::string> codes[] = {{name, "int x;\n"}};
        EXPECT_THROW(AssemblyHelper::DynamicBuild(codes), ArgumentException) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "escape.cpp"));
}

TEST_F(DynamicBuildTest, HotfixLoadCallsTheEntryMethodOfTheLoadedLibrary) {
    if (!HostExportsSymbols()) {
        GTEST_SKIP() << "this executable does not export its symbols (link it with ENABLE_EXPORTS), so a loaded "
                        "library cannot bind to the reflection registry";
    }
    // Loading has to register Hot.GameEntry through the module entry before HotfixLoad can find
    // the class by name and call Start. The counter has C linkage, so the test can read it from
    // the library and see that Start ran exactly once.
    const std::pair<std::string, std::string> codes[] = {
        {"entry.cpp",
         "#include \"runtime/reflection/reflection.h\"\n"
         "#include \"runtime/reflection/library.h\"\n"
         "extern \"C\" int tarn_hot_started = 0;\n"
         "namespace Hot { class GameEntry : public Net::Object { public: static void Start() { ++tarn_hot_started; } "
         "}; }\n"
         "TARNWELL_MODULE_ENTRY(registry) {\n"
         "    registry->Module(\"HotGame\").Factory<Hot::GameEntry>(\"Hot.GameEntry\").Method<&Hot::GameEntry::Start>("
         "\"Start\");\n"
         "}\n"},
    };
    CompileResult built = CompileLibrary(AssemblyHelper::Compiler(), codes);
    ASSERT_TRUE(built.succeeded) << built.output;
    const auto path =
        std::filesystem::temp_directory_path() / ("tarnwell-hotfix-" + std::to_string(::getpid()) + ".so");
    {
        // The inner scope closes the stream, so the whole library is on disk before HotfixLoad
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(built.library.data()),
                  static_cast<std::streamsize>(built.library.size()));
    }
    AssemblyHelper::HotfixLoad(path.string(), "Hot.GameEntry", "Start");
    // On POSIX systems a loaded library stays mapped after its file is unlinked, so the symbol
    // lookup below still works.
    std::filesystem::remove(path);
    const Library* loaded = Libraries().back();
    EXPECT_EQ(loaded->Location(), path.string());
    ASSERT_EQ(loaded->Modules().size(), 1u);
    EXPECT_EQ(loaded->Modules()[0]->name, "HotGame");
    EXPECT_EQ(AssemblyHelper::GetRunAssembly("HotGame"), loaded->Modules()[0]);
    EXPECT_EQ(*static_cast<int*>(loaded->Symbol("tarn_hot_started")), 1);
}

TEST_F(DynamicBuildTest, HotfixLoadOfAMissingFileReachesTheCaller) {
    EXPECT_THROW(AssemblyHelper::HotfixLoad("/nonexistent/tarnwell.so", "A", "B"), Exception);
    const std::string junk =
        (std::filesystem::temp_directory_path() / ("tarnwell-not-a-library-" + std::to_string(::getpid()) + ".so"))
            .string();
    // The temporary stream closes at the end of this statement, so the file is complete when it is
    // loaded.
    std::ofstream(junk) << "not an ELF file";
    EXPECT_THROW(AssemblyHelper::HotfixLoad(junk, "A", "B"), Exception);
    std::filesystem::remove(junk);
}

TEST(LibraryFileTest, AFolderOrAMissingFileIsAPlainErrorNamingThePath) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("tarnwell-library-dir-" + std::to_string(::getpid()) + ".so");
    std::filesystem::create_directories(folder);
    // Earlier tests may have loaded libraries that are still listed, so the final check compares
    // with this count, not with zero. Failed loads must add no entry.
    const size_t before = Libraries().size();
    for (const std::string& path : {folder.string(), (folder / "missing.so").string()}) {
        // Both ways of loading must give the same kind of error, so each path is tried directly
        // and through HotfixLoad.
        for (int via = 0; via < 2; ++via) {
            try {
                if (via == 0) LoadLibraryFile(path);
                if (via == 1) AssemblyHelper::HotfixLoad(path, "A", "B");
                ADD_FAILURE() << path << " was loaded as a library";
            } catch (const Exception& e) {
                EXPECT_THAT(e.Message(), ::testing::HasSubstr(path));
                // The message must tell the two causes apart: the system's text for EISDIR when
                // the path is the folder, and for ENOENT when the file inside it does not exist.
                EXPECT_THAT(e.Message(),
                            ::testing::HasSubstr(std::strerror(path == folder.string() ? EISDIR : ENOENT)));
            }
        }
    }
    std::filesystem::remove_all(folder);
    EXPECT_EQ(Libraries().size(), before);
}
