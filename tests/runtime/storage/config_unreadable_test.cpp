// Config with a "network.config" that is there but cannot be read: a file without read permission, a FIFO, a
// folder, a file far too large. The failed read is logged and the values in force stay in memory; the thing at the
// path is left as it was, by the load and by a setter. A symbolic link at the path stays one: saves go to its
// target.
//
// The program drops the two capabilities by which root reads any file, before any thread starts, so that a file
// of mode 000 is unreadable here as it is for an ordinary user.

#include "runtime/storage/config.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "containers/exception.h"
#include "runtime/logging/n_debug.h"
#include "tests/runtime/test_host.h"
#include "tests/support/fifo_watchdog.h"

namespace {

using namespace std::chrono_literals;
using Net::Config::Config;
using Net::Event::NDebug;

const char* const kUserFile = "baseCapacity=2048\r\nmainThreadTick=True\r\n";

// Clears CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the calling thread's effective set; threads started later
// inherit it.
bool DropReadOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

class UnreadableEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        DropReadOverride();
        TestHost::WriteFile(File(), kUserFile);
        ::chmod(File().c_str(), 0);
        TestHost::Start();
    }
    static std::filesystem::path File() { return TestHost::Streaming() / "network.config"; }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new UnreadableEnvironment);

class ConfigUnreadableTest : public ::testing::Test {
protected:
    void SetUp() override {
        handler_ =
            NDebug::LogErrorHandle().Add([this](const std::string& line) { errors_.push_back(line.substr(29)); });
    }
    void TearDown() override { NDebug::LogErrorHandle().Remove(handler_); }

    static std::filesystem::path File() { return UnreadableEnvironment::File(); }
    // Lets the background load that the first getter starts finish, so that its log line comes now, whether or not
    // the first test already saw it.
    void FinishFirstLoad() {
        Config::BaseCapacity();
        TestHost::Step(2);
        errors_.clear();
    }
    // Runs frames until an error has been logged, at most 100 of them.
    void StepUntilLogged() {
        for (int i = 0; i < 100 && errors_.empty(); ++i) {
            TestHost::Step();
            if (errors_.empty()) std::this_thread::sleep_for(5ms);
        }
    }
    static bool Unreadable() {
        int fd = ::open(File().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return fd < 0;
    }

    std::vector<std::string> errors_;
    NDebug::LineHandler handler_;
};

// Runs first: the background load finds the file without read permission.
TEST_F(ConfigUnreadableTest, AFileThatCannotBeReadIsLoggedAndLeftAlone) {
    if (!Unreadable()) GTEST_SKIP() << "a file of mode 000 is readable here";
    EXPECT_EQ(Config::BaseCapacity(), 1024);
    TestHost::Step(2);
    EXPECT_THAT(errors_, ::testing::ElementsAre("初始化配置错误:Permission denied " + File().string()));
    EXPECT_EQ(Config::BaseCapacity(), 1024);
    EXPECT_FALSE(Config::MainThreadTick());

    // A setter does not write over the file it could not read; the value holds in memory.
    EXPECT_THROW(Config::SetMainThreadTick(true), Net::Exception);
    EXPECT_TRUE(Config::MainThreadTick());
    ::chmod(File().c_str(), 0644);
    EXPECT_EQ(TestHost::ReadFile(File()), kUserFile);
}

TEST_F(ConfigUnreadableTest, AFifoAFolderOrAHugeFileAtThePathIsLoggedAndLeftAsItWas) {
    FinishFirstLoad();
    std::filesystem::remove_all(File());
    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<bool()> unchanged;
        std::string error;
    };
    const std::string huge = std::string(2 << 20, '#') + "\r\nbaseCapacity=4096\r\n";
    auto isFifo = [] {
        struct stat info {};
        return ::lstat(File().c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    };
    const Case cases[] = {
        {"fifo", [] { ::mkfifo(File().c_str(), 0644); }, isFifo, "Not a regular file: a FIFO"},
        {"folder", [] { std::filesystem::create_directories(File() / "kept"); },
         [] { return std::filesystem::is_directory(File() / "kept"); }, "Is a directory"},
        {"huge", [&huge] { TestHost::WriteFile(File(), huge); }, [&huge] { return TestHost::ReadFile(File()) == huge; },
         "File too large: more than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        std::optional<TestSupport::FifoWatchdog> watchdog;
        if (isFifo()) watchdog.emplace(File(), 3s);
        errors_.clear();
        Config::LoadConfigFile(File().string());
        StepUntilLogged();
        EXPECT_THAT(errors_, ::testing::ElementsAre("初始化配置错误:" + c.error + " " + File().string()));
        EXPECT_TRUE(c.unchanged());
        EXPECT_EQ(Config::BaseCapacity(), 1024);

        errors_.clear();
        EXPECT_THROW(Config::SetBaseCapacity(512), Net::Exception);
        EXPECT_TRUE(c.unchanged());
        EXPECT_FALSE(watchdog && watchdog->Fired())
            << "a read blocked on the FIFO until the watchdog opened its write end";
        EXPECT_TRUE(errors_.empty());
        Config::Init({"baseCapacity=1024"});
        std::filesystem::remove_all(File());
    }
}

TEST_F(ConfigUnreadableTest, ALinkAtThePathStaysALinkAndSavesGoToItsTarget) {
    FinishFirstLoad();
    std::filesystem::remove_all(File());
    auto target = TestHost::Folder() / "elsewhere" / "real.config";
    TestHost::WriteFile(target, kUserFile);
    std::filesystem::create_symlink("../elsewhere/real.config", File());

    Config::SetUseMemoryStream(false);  // applies the file behind the link first, then saves through it
    ASSERT_TRUE(std::filesystem::is_symlink(File()));
    EXPECT_EQ(std::filesystem::read_symlink(File()), "../elsewhere/real.config");
    EXPECT_EQ(TestHost::ReadFile(target),
              "useMemoryStream=False#使用运行内存作为缓冲区? 否则使用文件流作为缓冲区\r\n"
              "baseCapacity=2048#当客户端连接时分配的初始缓冲区大小\r\n"
              "mainThreadTick=True#在主线程处理所有网络功能? 否则会在多线程进行\r\n");

    // A link whose target is missing counts as a missing file: the load writes the target, the link stays.
    std::filesystem::remove(target);
    errors_.clear();
    Config::LoadConfigFile(File().string());
    StepUntilLogged();
    EXPECT_THAT(errors_, ::testing::ElementsAre("初始化配置错误:No such file or directory " + File().string()));
    EXPECT_TRUE(std::filesystem::is_symlink(File()));
    EXPECT_THAT(TestHost::ReadFile(target), ::testing::HasSubstr("baseCapacity=2048#"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);  // no temporary
}

TestHost::Cleanup cleanup;

}  // namespace
