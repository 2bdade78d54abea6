/*
 * Checks how static methods marked with StartupMethod are recorded in runtimeOnLoad.json and later
 * called from it. App::Collect writes one entry of type name and method name for a type with such
 * methods; App::Init and App::Setup look the entries up again and call them. The sample types
 * append their names to the shared calls list, which shows both what ran and in which order. Types
 * are registered once per process, while SetUp removes the file's folder and empties the list
 * before each test.
 */
#include "runtime/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "containers/exception.h"
#include "engine/paths.h"
#include "runtime/reflection/type_builder.h"
#include "runtime/reflection/type_registry.h"
#include "runtime/startup_method.h"
#include "runtime/storage/persist_helper.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using Net::Config::App;
using Net::Helper::PersistHelper;
using Net::Share::StartupMethod;

namespace {

std::vector<std::string> calls;

struct Alpha {
    static void First() { calls.push_back("Alpha.First"); }
    static void Second() { calls.push_back("Alpha.Second"); }
    static void Unmarked() { calls.push_back("Alpha.Unmarked"); }
    void Instance() { calls.push_back("Alpha.Instance"); }
};
struct Beta {
    static void Go() { calls.push_back("Beta.Go"); }
};
struct Failing {
    static void Throw() {
        calls.push_back("Failing.Throw");
        throw std::runtime_error("start-up failed");
    }
};
struct TwiceInCore {
    static void Run() { calls.push_back("Twice.Core"); }
};
struct TwiceInExtra {
    static void Run() { calls.push_back("Twice.Extra"); }
};
class Marker {
public:
    virtual ~Marker() = default;
    static void Hidden() { calls.push_back("Marker.Hidden"); }
};

// The lambda runs once, on the first call, because the registry and the published paths belong to
// the process and outlast a single test. Each Attribute call applies to the method named just
// before it.
const fs::path& Root() {
    static const fs::path root = [] {
        const std::string pattern = TestSupport::ProcessTempFolder("tarnwell-app").string();
        Engine::Paths::Publish({pattern + "/persistent", pattern + "/assets", pattern});

        auto& registry = Net::Reflection::TypeRegistry::Instance();
        auto core = registry.Module("AppTest.Core");
        core.Struct<Alpha>("AppTest.Alpha")
            .Method<&Alpha::First>("First")
            .Attribute<StartupMethod>()
            .PrivateMethod<&Alpha::Second>("Second")
            .Attribute<StartupMethod>()
            .Method<&Alpha::Unmarked>("Unmarked")
            .Method<&Alpha::Instance>("Instance")
            .Attribute<StartupMethod>();  // not static: never collected
        core.Interface<Marker>("AppTest.Marker").Method<&Marker::Hidden>("Hidden").Attribute<StartupMethod>();
        core.Struct<Beta>("AppTest.Beta").Method<&Beta::Go>("Go").Attribute<StartupMethod>();
        core.Struct<TwiceInCore>("AppTest.Twice").Method<&TwiceInCore::Run>("Run").Attribute<StartupMethod>();
        // Throw carries no StartupMethod mark. With one, Collect would record it and the Setup
        // call in the collect test would end in its exception.
        core.Struct<Failing>("AppTest.Failing").Method<&Failing::Throw>("Throw");
        auto extra = registry.Module("AppTest.Extra");
        extra.Struct<TwiceInExtra>("AppTest.Twice").Method<&TwiceInExtra::Run>("Run");
        return fs::path(pattern);
    }();
    return root;
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The paths must be published before GetPath is asked for the folder to remove.
        Root();
        fs::remove_all(PersistHelper::GetPath());
        calls.clear();
    }
    static void WriteRegistry(const std::string& text) {
        fs::create_directories(PersistHelper::GetPath());
        std::ofstream(PersistHelper::GetFilePath("runtimeOnLoad.json"), std::ios::binary) << text;
    }
    static std::string ReadRegistry() {
        std::ifstream in(PersistHelper::GetFilePath("runtimeOnLoad.json"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

}  // namespace

TEST_F(AppTest, InitWithoutARegistryDoesNothing) {
    App::Init();
    WriteRegistry("{}");
    App::Setup();
    WriteRegistry("");
    App::Init();
    EXPECT_TRUE(calls.empty());
}

TEST_F(AppTest, CollectRecordsOneMarkedStaticMethodPerTypeInRegistrationOrder) {
    App::Collect();
    // Alpha has two marked static methods, and the later one, Second, takes the type's single
    // entry. Marker is left out as an interface, Failing because its method is unmarked.
    EXPECT_EQ(ReadRegistry(), R"({"AppTest.Alpha":"Second","AppTest.Beta":"Go","AppTest.Twice":"Run"})");
    EXPECT_TRUE(calls.empty());

    App::Setup();
    // Every module that defines a recorded type name runs its method.
    EXPECT_EQ(calls, (std::vector<std::string>{"Alpha.Second", "Beta.Go", "Twice.Core", "Twice.Extra"}));
}

TEST_F(AppTest, InitRunsEntriesInFileOrderAndSkipsWhatIsGone) {
    // Three entries are passed over without an error: a type that is not registered, a method that
    // Failing does not have, and one that neither Twice type has.
    WriteRegistry(R"({"AppTest.Beta": "Go", "AppTest.Gone": "Run", "AppTest.Failing": "Missing",
                      "AppTest.Alpha": "First", "AppTest.Marker": "Hidden", "AppTest.Twice": "Unmarked"})");
    App::Init();
    // Init calls what the file names, marked or not; Collect is what leaves interfaces out.
    EXPECT_EQ(calls, (std::vector<std::string>{"Beta.Go", "Alpha.First", "Marker.Hidden"}));
}

TEST_F(AppTest, AThrowingMethodEndsInit) {
    // Beta has already run when the exception leaves Init, and Alpha, which comes after it, is not
    // reached.
    WriteRegistry(R"({"AppTest.Beta": "Go", "AppTest.Failing": "Throw", "AppTest.Alpha": "First"})");
    EXPECT_THROW(App::Init(), std::runtime_error);
    EXPECT_EQ(calls, (std::vector<std::string>{"Beta.Go", "Failing.Throw"}));
}

TEST_F(AppTest, BadRegistriesAreErrors) {
    // In turn: an object that is cut off, an array at the top, a number in place of a method name,
    // and a bare string.
    for (const char* text : {"{", "[\"AppTest.Beta\"]", R"({"AppTest.Beta": 5})", "\"text\""}) {
        WriteRegistry(text);
        EXPECT_THROW(App::Init(), Net::FormatException) << text;
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(AppTest, ADeeplyNestedRegistryIsRefusedAndRunsNothing) {
    // The valid Beta entry stands in front of the nesting, so the empty calls list shows that the
    // text is parsed to its end before a method is called.
    std::string deep = R"({"AppTest.Beta": "Go", "AppTest.Alpha": )";
    for (int i = 0; i < 20000; ++i)
        deep += "[";
    for (int i = 0; i < 20000; ++i)
        deep += "]";
    WriteRegistry(deep + "}");
    EXPECT_THROW(App::Init(), Net::FormatException);
    EXPECT_TRUE(calls.empty());
}
