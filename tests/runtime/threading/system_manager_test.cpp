// SystemManager: hooks run by index with the count read anew, so a hook added during a run is called in it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/threading/thread_manager.h"

namespace {

using Net::System::ISystemManager;
using Net::System::SystemManager;

struct Hook : ISystemManager {
    Hook(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    void Update() override {
        log.push_back(name);
        if (onUpdate) onUpdate();
    }
    std::vector<std::string>& log;
    std::string name;
    std::function<void()> onUpdate;
};

TEST(SystemManagerTest, AHookAddedDuringARunIsCalledInItAndRemovalMovesTheLastIntoItsPlace) {
    SystemManager manager;
    std::vector<std::string> log;
    Hook a(log, "a"), b(log, "b"), c(log, "c"), late(log, "late");
    a.onUpdate = [&] {
        if (log.size() == 1) manager.AddManager(&late);
    };
    manager.AddManager(&a);
    manager.AddManager(&b);
    manager.AddManager(&c);
    manager.Run();
    EXPECT_THAT(log, ::testing::ElementsAre("a", "b", "c", "late"));
    log.clear();
    manager.RemoveManager(&a);
    manager.RemoveManager(&a);  // absent: nothing happens
    manager.Run();
    EXPECT_THAT(log, ::testing::ElementsAre("late", "b", "c"));
    EXPECT_EQ(&SystemManager::Instance(), &SystemManager::Instance());
}

}  // namespace
