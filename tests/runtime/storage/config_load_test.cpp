// Config with a "network.config" that uses LF line ends and a byte-order mark: the first reads, on any thread,
// give the defaults; the file's values arrive some frames later.

#include "runtime/storage/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/startup.h"
#include "runtime/threading/engine_thread_context.h"
#include "tests/runtime/test_host.h"

namespace {

using Net::Config::Config;

class LoadEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        TestHost::WriteFile(TestHost::Streaming() / "network.config",
                            "\xEF\xBB\xBF"
                            "baseCapacity=2048#c\nmainThreadTick=True\nuseMemoryStream=false\n");
        Engine::Startup::AddHook(Engine::LoadPhase::AfterAssembliesLoaded, "EngineThreadContext.Initialize",
                                 [] { Net::Engine::EngineThreadContext::Initialize(); });
        TestHost::Start();
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new LoadEnvironment);

TEST(ConfigLoadTest, TheFirstReadGivesTheDefaultAndTheFileArrivesFramesLater) {
    int32_t firstOnWorker = 0;
    std::thread([&] { firstOnWorker = Config::BaseCapacity(); }).join();
    EXPECT_EQ(firstOnWorker, 1024);
    EXPECT_EQ(Config::BaseCapacity(), 1024);
    TestHost::Step();  // the worker's read queued the load: it starts at this frame
    EXPECT_EQ(Config::BaseCapacity(), 1024);
    TestHost::Step();  // and its file request completes at this one
    EXPECT_EQ(Config::BaseCapacity(), 2048);
    EXPECT_TRUE(Config::MainThreadTick());
    EXPECT_FALSE(Config::UseMemoryStream());
}

TEST(ConfigLoadTest, AnyFileCanBeLoadedAndCrLfFilesAgree) {
    // Let the streaming-assets file arrive first, whether or not the test above already did.
    Config::BaseCapacity();
    TestHost::Step();
    TestHost::Step();
    ASSERT_EQ(Config::BaseCapacity(), 2048);

    auto other = TestHost::Folder() / "other.config";
    TestHost::WriteFile(other, "baseCapacity=512\r\nmainThreadTick=False\r\nuseMemoryStream=True\r\n");
    Config::LoadConfigFile(other.string());
    EXPECT_EQ(Config::BaseCapacity(), 2048);
    TestHost::Step();
    EXPECT_EQ(Config::BaseCapacity(), 512);
    EXPECT_FALSE(Config::MainThreadTick());
    EXPECT_TRUE(Config::UseMemoryStream());
}

TestHost::Cleanup cleanup;

}  // namespace
