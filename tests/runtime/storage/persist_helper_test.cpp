/*
 * Writes settings as JSON files, reads them back, and checks what happens with missing, blank,
 * broken, too deeply nested and unreadable ones. The folders are published once per process and
 * the settings folder is emptied before each test, so files do not carry over. The cache of source
 * positions does carry over: once loaded it stays for the rest of the process, so the tests that
 * expect its load to fail must run before the one that fills it.
 */
#include "runtime/storage/persist_helper.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "engine/paths.h"
#include "runtime/storage/script_helper.h"
#include "tests/support/temp_folder.h"

using Net::Helper::PersistHelper;
namespace fs = std::filesystem;

namespace {

// The defaults differ from the values the tests store, so a field that was not read shows up. The
// filled slots reveal whether reading replaces a list or appends to it.
struct Settings {
    std::string name = "default";
    int32_t level = 1;
    std::vector<int32_t> slots{7, 8, 9};
};
// A key missing from the JSON takes its value from a default-constructed Settings instead of
// raising an error. The macro has to stand in the namespace of Settings, where the JSON library
// looks for the conversions.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Settings, name, level, slots)

// The engine's folders are published once per process, into a private temporary folder.
const fs::path& Root() {
    // A static local runs its initializer once, however many tests ask for the folder.
    static const fs::path root = [] {
        const std::string pattern = TestSupport::ProcessTempFolder("tarnwell-persist").string();
        Engine::Paths::Publish({pattern + "/persistent", pattern + "/assets", pattern});
        return fs::path(pattern);
    }();
    return root;
}

class PersistHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders must be published before GetPath is asked for a path below them.
        Root();
        fs::remove_all(PersistHelper::GetPath());
    }
    // Goes around Serialize so that a test can store broken text; binary mode keeps line ends and
    // byte order marks as given.
    static void Write(const std::string& name, const std::string& text) {
        fs::create_directories(PersistHelper::GetPath());
        std::ofstream(PersistHelper::GetFilePath(name), std::ios::binary) << text;
    }
    static std::string Read(const std::string& name) {
        // A file that cannot be opened reads as an empty text here, without an error.
        std::ifstream in(PersistHelper::GetFilePath(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// JSON nested `depth` levels deep: arrays in arrays, or objects of one member each.
std::string Nested(int depth, bool objects = false) {
    // Nested(2) gives [[1]], and Nested(2, true) gives {"a":{"a":1}}.
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += objects ? "{\"a\":" : "[";
    text += "1";
    for (int i = 0; i < depth; ++i)
        text += objects ? '}' : ']';
    return text;
}

}  // namespace

TEST_F(PersistHelperTest, PathsLieInTheSettingsFolder) {
    EXPECT_EQ(PersistHelper::GetPath(), (Root() / "persistent/ProjectSettings/tarnnet/").string());
    EXPECT_EQ(PersistHelper::GetFilePath("a.json"), PersistHelper::GetPath() + "a.json");
    EXPECT_FALSE(PersistHelper::Exists("a.json"));
    Write("a.json", "{}");
    EXPECT_TRUE(PersistHelper::Exists("a.json"));
}

TEST_F(PersistHelperTest, RoundTripsCompactJsonInOrder) {
    Settings settings{"hero", 5, {1}};
    PersistHelper::Serialize(settings, "settings.json");
    EXPECT_EQ(Read("settings.json"), R"({"level":5,"name":"hero","slots":[1]})");  // nlohmann::json sorts
    Settings back = PersistHelper::Deserialize<Settings>("settings.json");
    EXPECT_EQ(back.name, "hero");
    EXPECT_EQ(back.slots, std::vector<int32_t>{1});  // replaced, not merged into the default 7, 8, 9

    // The keys are inserted against alphabetical order, so a sorting container anywhere on the way
    // would swap them.
    nlohmann::ordered_map<std::string, std::string> map{{"Z.Type", "Last"}, {"A.Type", "First"}};
    PersistHelper::Serialize(map, "map.json");
    EXPECT_EQ(Read("map.json"), R"({"Z.Type":"Last","A.Type":"First"})");
    auto mapBack = PersistHelper::Deserialize<nlohmann::ordered_json>("map.json");
    ASSERT_EQ(mapBack.size(), 2u);
    EXPECT_EQ(mapBack.begin().key(), "Z.Type");

    struct stat info {};
    ASSERT_EQ(stat(PersistHelper::GetFilePath("map.json").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
    // may read.
    EXPECT_EQ(info.st_mode & 0777, 0644);
    // Just the two saved files may be in the folder, so a leftover temporary file would be
    // counted.
    EXPECT_EQ(std::distance(fs::directory_iterator(PersistHelper::GetPath()), fs::directory_iterator()), 2);
}

TEST_F(PersistHelperTest, MissingNullAndEmptyFilesGiveTheFallback) {
    EXPECT_EQ(PersistHelper::Deserialize<Settings>("missing.json").name, "default");
    EXPECT_TRUE(fs::is_directory(PersistHelper::GetPath()));  // made by the read
    // With std::nullopt as the fallback the caller can tell "nothing stored" from stored defaults.
    EXPECT_EQ(PersistHelper::Deserialize<Settings>("missing.json", std::nullopt), std::nullopt);
    EXPECT_EQ(PersistHelper::Deserialize<int32_t>("missing.json", 42), 42);
    // A JSON null, no bytes, white space alone and a byte order mark alone all count as nothing
    // stored.
    for (const char* text : {"null", "", "  \r\n", "\xEF\xBB\xBF"}) {
        Write("blank.json", text);
        EXPECT_EQ(PersistHelper::Deserialize<Settings>("blank.json", std::nullopt), std::nullopt) << text;
        EXPECT_EQ(PersistHelper::Deserialize<Settings>("blank.json").level, 1) << text;
    }
    Write("partial.json", "\xEF\xBB\xBF{\"level\": 3}");
    Settings partial = PersistHelper::Deserialize<Settings>("partial.json");
    EXPECT_EQ(partial.level, 3);
    EXPECT_EQ(partial.name, "default");
}

TEST_F(PersistHelperTest, BadFilesRaiseAndFailedWritesKeepTheOldFile) {
    for (const char* text : {"{", "{\"level\": 3", "[1, 2", "nonsense"}) {
        Write("bad.json", text);
        EXPECT_THROW(PersistHelper::Deserialize<Settings>("bad.json"), Net::FormatException) << text;
    }
    // This is valid JSON of the wrong shape, a text for a number and then an array for an object;
    // it is reported like broken syntax.
    Write("bad.json", R"({"level": "high"})");
    EXPECT_THROW(PersistHelper::Deserialize<Settings>("bad.json"), Net::FormatException);
    Write("bad.json", R"([1, 2])");
    EXPECT_THROW(PersistHelper::Deserialize<Settings>("bad.json"), Net::FormatException);

    PersistHelper::Serialize(Settings{"kept", 2, {}}, "keep.json");
    std::string before = Read("keep.json");
    fs::create_directory(PersistHelper::GetFilePath("keep.json.dir"));
    EXPECT_THROW(PersistHelper::Serialize(Settings{}, "keep.json.dir"), Net::Exception);  // a folder is in the way
    EXPECT_EQ(Read("keep.json"), before);
    // Root may write to a folder whatever its mode, so this part would prove nothing there.
    if (geteuid() != 0) {
        // Without write permission on the folder no entry can be created or renamed in it, though
        // keep.json itself could still be overwritten in place. The exception therefore shows that
        // a save does not write into the old file.
        fs::permissions(PersistHelper::GetPath(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(PersistHelper::Serialize(Settings{"lost", 9, {}}, "keep.json"), Net::Exception);
        // Write permission has to come back, or the next SetUp could not empty the folder.
        fs::permissions(PersistHelper::GetPath(), fs::perms::owner_all);
        EXPECT_EQ(Read("keep.json"), before);
    }
    for (const auto& entry : fs::directory_iterator(PersistHelper::GetPath()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(PersistHelperTest, DeeplyNestedFilesAreRefusedWithAClearError) {
    // Arrays and objects are both tried, with several target types, since the limit has to hold
    // whichever type the caller asks for.
    for (bool objects : {false, true}) {
        Write("deep.json", Nested(20000, objects));
        EXPECT_THROW(PersistHelper::Deserialize<nlohmann::ordered_json>("deep.json"), Net::FormatException);
        EXPECT_THROW(PersistHelper::Deserialize<nlohmann::json>("deep.json"), Net::FormatException);
        EXPECT_THROW(PersistHelper::Deserialize<Settings>("deep.json"), Net::FormatException);
        EXPECT_THROW((PersistHelper::Deserialize<std::map<std::string, nlohmann::json>>("deep.json")),
                     Net::FormatException);
    }
    // The depth sits inside an otherwise fitting entry. The load fails only while the cache is
    // still unfilled, as a filled one no longer reads the file.
    Write("sourceCodeTextPoint.json", "{\"A.B\": " + Nested(20000, true) + "}");
    EXPECT_THROW(Net::Helper::ScriptHelper::Cache(), Net::FormatException);  // tried again on the next use

    // The bound lies far above what a settings file needs.
    Write("deep.json", Nested(255));
    // The limit is 256 levels: 255 and 256 are read, 257 is refused. Dumping gives back the same
    // text, so no level is lost.
    EXPECT_EQ(PersistHelper::Deserialize<nlohmann::ordered_json>("deep.json").dump(), Nested(255));
    Write("deep.json", Nested(256, true));
    EXPECT_NO_THROW(PersistHelper::Deserialize<nlohmann::ordered_json>("deep.json"));
    Write("deep.json", Nested(257));
    // Caught by hand because the message matters: it must name the file and the limit.
    try {
        PersistHelper::Deserialize<nlohmann::ordered_json>("deep.json");
        ADD_FAILURE() << "a file nested 257 levels deep was read";
    } catch (const Net::FormatException& e) {
        EXPECT_THAT(e.Message(), ::testing::HasSubstr(PersistHelper::GetFilePath("deep.json")));
        EXPECT_THAT(e.Message(), ::testing::HasSubstr("256"));
    }
}

TEST_F(PersistHelperTest, AFileThatCannotBeReadIsAnErrorNotTheFallback) {
    // A folder where the file should be: the fallback would let a later Serialize replace a file the reader
    // never saw, so the read fails naming the path and the cause.
    fs::create_directories(PersistHelper::GetFilePath("settings.json"));
    // Handlers are tried in order, so the one for FormatException stands first to tell bad JSON
    // from a failed read.
    try {
        PersistHelper::Deserialize<Settings>("settings.json");
        ADD_FAILURE() << "a folder read as a settings file";
    } catch (const Net::FormatException& e) {
        ADD_FAILURE() << "a read error reported as bad JSON: " << e.Message();
    } catch (const Net::Exception& e) {
        EXPECT_THAT(e.Message(), ::testing::HasSubstr(PersistHelper::GetFilePath("settings.json")));
        // On Linux a folder can be opened for reading, but reading from it fails with EISDIR, and
        // that cause must reach the message.
        EXPECT_THAT(e.Message(), ::testing::HasSubstr(std::strerror(EISDIR)));
    }
    EXPECT_THROW(PersistHelper::ReadText("settings.json"), Net::Exception);
    EXPECT_TRUE(fs::is_directory(PersistHelper::GetFilePath("settings.json")));
}

TEST_F(PersistHelperTest, ScriptHelperLoadsTheSourcePositionsOnce) {
    // A failed load must leave nothing cached, or the good file written next would go unseen.
    Write("sourceCodeTextPoint.json", "{");
    EXPECT_THROW(Net::Helper::ScriptHelper::Cache(), Net::FormatException);  // tried again on the next use
    Write("sourceCodeTextPoint.json",
          R"({"MyGame.Player.Move": {"FilePath": "/src/Player.cs", "StartLine": 42},
              "MyGame.Player.Jump": {"FilePath": null, "StartLine": 7}})");
    const auto& cache = Net::Helper::ScriptHelper::Cache();
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.at("MyGame.Player.Move"), Net::Helper::SequencePoint("/src/Player.cs", 42));
    // A null FilePath becomes an empty text and the line number is kept.
    EXPECT_EQ(cache.at("MyGame.Player.Jump"), Net::Helper::SequencePoint("", 7));
    Write("sourceCodeTextPoint.json", "{}");
    // Comparing addresses shows that the same map is handed out again, not an equal copy.
    EXPECT_EQ(&Net::Helper::ScriptHelper::Cache(), &cache);
    EXPECT_EQ(Net::Helper::ScriptHelper::Cache().size(), 2u);  // later changes are not seen

    nlohmann::ordered_json json = Net::Helper::SequencePoint("a.cs", 3);
    EXPECT_EQ(json.dump(), R"({"FilePath":"a.cs","StartLine":3})");
}
