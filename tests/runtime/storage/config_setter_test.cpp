// A setter called before the file has been applied keeps the file's other values in the file it writes, and the
// later background load does not undo the setter.

#include "runtime/storage/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/runtime/test_host.h"

namespace {

using Net::Config::Config;

TEST(ConfigSetterTest, ASetterBeforeTheLoadAppliesTheFileFirst) {
    auto file = TestHost::Streaming() / "network.config";
    TestHost::WriteFile(file, "useMemoryStream=False\r\nbaseCapacity=2048\r\n");
    TestHost::Start();
    Config::SetMainThreadTick(true);
    EXPECT_EQ(TestHost::ReadFile(file),
              "useMemoryStream=False#使用运行内存作为缓冲区? 否则使用文件流作为缓冲区\r\n"
              "baseCapacity=2048#当客户端连接时分配的初始缓冲区大小\r\n"
              "mainThreadTick=True#在主线程处理所有网络功能? 否则会在多线程进行\r\n");
    EXPECT_EQ(Config::BaseCapacity(), 2048);                // starts the background load
    TestHost::WriteFile(file, "mainThreadTick=False\r\n");  // whatever it finds, it does not apply it again
    TestHost::Step(3);
    EXPECT_TRUE(Config::MainThreadTick());
    EXPECT_FALSE(Config::UseMemoryStream());
}

TestHost::Cleanup cleanup;

}  // namespace
