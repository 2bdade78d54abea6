// Config with no "network.config": the first read gives the defaults, the failed load is logged and writes the
// file; then the setters' saves and the line rules of the reader.

#include "runtime/storage/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "containers/exception.h"
#include "runtime/logging/n_debug.h"
#include "tests/runtime/test_host.h"

namespace {

using Net::Config::Config;
using Net::Event::NDebug;

// The exact bytes of a file saved with the default values: the order of the keys, the description
// after "#" and the CR LF line ends all count.
const char* const kDefaultFile =
    "useMemoryStream=True#使用运行内存作为缓冲区? 否则使用文件流作为缓冲区\r\n"
    "baseCapacity=1024#当客户端连接时分配的初始缓冲区大小\r\n"
    "mainThreadTick=False#在主线程处理所有网络功能? 否则会在多线程进行\r\n";

// Config is process-wide and the tests share its folder and values, so they depend on order: the
// first needs a load that has not happened yet, and later ones put the defaults back for those
// that follow.
class ConfigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestHost::Start(); }
    void SetUp() override {
        // Drops the first 29 bytes of each logged line so that only the message is compared.
        // substr throws if a line is shorter than that.
        handler_ =
            NDebug::LogErrorHandle().Add([this](const std::string& line) { errors_.push_back(line.substr(29)); });
    }
    // The handler holds a pointer to this fixture object, which is gone after the test, so it must
    // be removed before then.
    void TearDown() override { NDebug::LogErrorHandle().Remove(handler_); }

    std::filesystem::path File() { return TestHost::Streaming() / "network.config"; }
    std::vector<std::string> FolderEntries() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(TestHost::Streaming())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::vector<std::string> errors_;
    NDebug::LineHandler handler_;
};

// Runs first: the load of the missing file.
TEST_F(ConfigTest, AMissingFileIsLoggedAndWrittenWithTheValuesInForce) {
    ASSERT_FALSE(std::filesystem::exists(File()));
    // This first read starts the load but does not wait for it, so the defaults are returned at
    // once.
    EXPECT_EQ(Config::BaseCapacity(), 1024);
    EXPECT_TRUE(Config::UseMemoryStream());
    EXPECT_FALSE(Config::MainThreadTick());
    EXPECT_TRUE(errors_.empty());  // the request completes at a later frame
    TestHost::Step(2);
    // The message joins a fixed text, the system's error and the full path.
    EXPECT_THAT(errors_, ::testing::ElementsAre("初始化配置错误:No such file or directory " + File().string()));
    EXPECT_EQ(TestHost::ReadFile(File()), kDefaultFile);
    EXPECT_THAT(FolderEntries(), ::testing::ElementsAre("network.config"));  // no temporary file left
    EXPECT_EQ(Config::ConfigPath(), TestHost::Streaming().string());
    EXPECT_EQ(Config::BasePath(), (TestHost::Folder() / "PersistentData").string());
    EXPECT_EQ(Config::DataPath(), (TestHost::Folder() / "Data").string());
}

TEST_F(ConfigTest, SettersSaveOnAChangeAndUseMemoryStreamAlways) {
    // With the file gone, any save shows itself by bringing the file back.
    std::filesystem::remove(File());
    Config::SetBaseCapacity(Config::BaseCapacity());
    Config::SetMainThreadTick(Config::MainThreadTick());
    EXPECT_FALSE(std::filesystem::exists(File()));
    // Setting the same value still writes here, while the two setters above write only on a
    // change.
    Config::SetUseMemoryStream(Config::UseMemoryStream());
    EXPECT_EQ(TestHost::ReadFile(File()), kDefaultFile);
    Config::SetBaseCapacity(4096);
    EXPECT_EQ(Config::BaseCapacity(), 4096);
    EXPECT_THAT(TestHost::ReadFile(File()), ::testing::HasSubstr("\r\nbaseCapacity=4096#"));
    Config::SetBaseCapacity(1024);
}

TEST_F(ConfigTest, AFailedSaveReachesTheSetterAndLeavesNoTemporaryFile) {
    std::filesystem::remove(File());
    // A non-empty folder under the file's name cannot be replaced by a file, which forces the save
    // to fail.
    std::filesystem::create_directories(File() / "blocker");  // a folder in the file's place
    EXPECT_THROW(Config::SetUseMemoryStream(true), Net::Exception);
    EXPECT_THAT(FolderEntries(), ::testing::ElementsAre("network.config"));
    std::filesystem::remove_all(File());
    // Once the obstacle is gone, a plain Save writes the values in force, which the failed attempt
    // left at their defaults.
    Config::Save();
    EXPECT_EQ(TestHost::ReadFile(File()), kDefaultFile);
}

TEST_F(ConfigTest, RowsAreSplitAtLineFeedsWithCarriageReturnsAndAByteOrderMarkRemoved) {
    using Rows = std::vector<std::string>;
    // A line end after the last row yields one more, empty row; text without it, as in the next
    // check, does not.
    EXPECT_EQ(Config::SplitRows("a=1\r\nb=2\r\n"), (Rows{"a=1", "b=2", ""}));
    EXPECT_EQ(Config::SplitRows("a=1\nb=2"), (Rows{"a=1", "b=2"}));
    EXPECT_EQ(Config::SplitRows("\xEF\xBB\xBF"
                                "a=1\r\nb=2\n"),
              (Rows{"a=1", "b=2", ""}));
    EXPECT_EQ(Config::SplitRows(""), (Rows{""}));
    // A carriage return at the very end is removed even when no line feed follows.
    EXPECT_EQ(Config::SplitRows("only\r"), (Rows{"only"}));
}

TEST_F(ConfigTest, LinesApplyByKeyInAnyCaseAndBadLinesAreLoggedAndSkipped) {
    struct Case {
        std::vector<std::string> rows;
        bool useMemoryStream;
        int32_t baseCapacity;
        bool mainThreadTick;
        std::vector<std::string> logged;
    };
    // Text from "#" on is dropped and blanks are trimmed, so "baseCapacity= +2048 #size" gives
    // 2048. Unreadable numbers and rows without "=" are logged, whereas unknown keys, blank rows
    // and unreadable booleans are skipped silently. When a key is repeated, the last valid row
    // wins.
    const Case cases[] = {
        {{"  UseMemoryStream = FALSE  # comment"}, false, 1024, false, {}},
        {{"baseCapacity= +2048 #size", "MAINTHREADTICK=true"}, true, 2048, true, {}},
        // A capacity outside 1..1048576 sizes no buffer: it is logged and the value in force stays.
        {{"baseCapacity=-7", "baseCapacity=0", "baseCapacity=2147483647", "baseCapacity=1048577"},
         true,
         1024,
         false,
         {"初始化配置错误:baseCapacity=-7 p", "初始化配置错误:baseCapacity=0 p",
          "初始化配置错误:baseCapacity=2147483647 p", "初始化配置错误:baseCapacity=1048577 p"}},
        {{"baseCapacity=1"}, true, 1, false, {}},
        {{"baseCapacity=1048576"}, true, 1048576, false, {}},
        {{"baseCapacity=1=2", "baseCapacity=3#x=4"}, true, 3, false, {}},  // text after a second "=" is ignored
        {{"baseCapacity=abc", "mainThreadTick=true"}, true, 1024, true, {"初始化配置错误:baseCapacity=abc p"}},
        {{"baseCapacity=99999999999", "baseCapacity="},
         true,
         1024,
         false,
         {"初始化配置错误:baseCapacity=99999999999 p", "初始化配置错误:baseCapacity= p"}},
        {{"no equals sign", "useMemoryStream=false"}, false, 1024, false, {"初始化配置错误:no equals sign p"}},
        {{"useMemoryStream=yes", "mainThreadTick=1", "unknown=5", "", "   "}, true, 1024, false, {}},
        {{"baseCapacity=10", "baseCapacity=20"}, true, 20, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows[0]);
        // Puts all three values back to their defaults before each case, since a row changes only
        // its own key and the rest would carry over from the case before.
        Config::Init({"useMemoryStream=True", "baseCapacity=1024", "mainThreadTick=False"});
        errors_.clear();
        // The second argument is put after the row in each logged message, which is why the
        // expected texts end in " p".
        Config::Init(c.rows, "p");
        EXPECT_EQ(Config::UseMemoryStream(), c.useMemoryStream);
        EXPECT_EQ(Config::BaseCapacity(), c.baseCapacity);
        EXPECT_EQ(Config::MainThreadTick(), c.mainThreadTick);
        EXPECT_EQ(errors_, c.logged);
    }
    Config::Init({"useMemoryStream=True", "baseCapacity=1024", "mainThreadTick=False"});
}

TEST_F(ConfigTest, ALongBadLineIsLoggedCutToItsFirstBytesAndItsLength) {
    struct Case {
        std::string row;
        std::string logged;
    };
    // 64 << 20 is 67108864 nines; with the 13 bytes of "baseCapacity=" the row has the 67108877
    // bytes named in the message.
    const std::string longRow = "baseCapacity=" + std::string(64 << 20, '9');
    const std::string wide = "键" + std::string(200, 'x');  // 3 + 197 bytes: the cut falls between characters
    // The limit is 200 bytes: a row of exactly 200 is logged whole. With 199 letters and a
    // three-byte character, a cut at 200 would split the character, so it moves back to 199 and
    // the message gives the full 202 bytes.
    const Case cases[] = {
        {longRow, "初始化配置错误:" + longRow.substr(0, 200) + "... (67108877 bytes) p"},
        {std::string(200, 'z'), "初始化配置错误:" + std::string(200, 'z') + " p"},
        {wide, "初始化配置错误:" + wide.substr(0, 200) + "... (203 bytes) p"},
        {std::string(199, 'z') + "键", "初始化配置错误:" + std::string(199, 'z') + "... (202 bytes) p"},
    };
    for (const Case& c : cases) {
        // Traces the length and not the row, which can be 64 MB long.
        SCOPED_TRACE(c.row.size());
        errors_.clear();
        Config::Init({c.row}, "p");
        EXPECT_EQ(errors_, std::vector<std::string>{c.logged});
    }
    EXPECT_EQ(Config::BaseCapacity(), 1024);
}

TEST_F(ConfigTest, ASetterRefusesACapacityOutsideItsRangeAndSavesNothing) {
    std::filesystem::remove(File());
    // Values on both sides of the accepted range 1 to 1048576, including the first one above it.
    for (int32_t bad : {-5, 0, 1048577, 2147483647}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Config::SetBaseCapacity(bad), Net::ArgumentOutOfRangeException);
        EXPECT_EQ(Config::BaseCapacity(), 1024);
    }
    // The file was removed at the start, so its absence shows that no refused value led to a save.
    EXPECT_FALSE(std::filesystem::exists(File()));
    Config::SetBaseCapacity(1);
    EXPECT_EQ(Config::BaseCapacity(), 1);
    // Puts the default back, because the value lives on after this test.
    Config::SetBaseCapacity(1024);
}

TestHost::Cleanup cleanup;

}  // namespace
