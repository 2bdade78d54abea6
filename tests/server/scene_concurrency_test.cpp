// Scene moves from many threads at once, under a watchdog: players swapped between two scenes in opposite
// directions, scenes made and removed with their players moved to the main scene, and scene updates whose players'
// OnUpdate switch scenes. Nothing deadlocks, and afterwards every player is listed by exactly the scene it names.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "scene_fixture.h"

namespace SceneTest {
namespace {

TEST(SceneConcurrency, OppositeMovesRemovalsAndUpdateHooksNeverDeadlock) {
    SceneServer server;
    server.Start(9543);
    Ref<TestScene> a = server.Make("A"), b = server.Make("B");
    constexpr int PlayersPerSide = 16;
    std::vector<Ref<ScenePlayer>> left, right;
    for (int i = 0; i < PlayersPerSide; ++i) {
        left.push_back(server.Player("l" + std::to_string(i)));
        right.push_back(server.Player("r" + std::to_string(i)));
        server.SwitchScene(left.back(), a);
        server.SwitchScene(right.back(), b);
    }
    // Every update of a player's scene switches it to the other one.
    for (auto& p : left)
        p->onUpdate = [&server, p] { server.SwitchScene(p, SceneServer::SceneOf(p) == server["A"] ? "B" : "A"); };

    {
        Watchdog watchdog(std::chrono::seconds(60));
        constexpr int Rounds = 300;
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        // Opposite directions: A -> B for the left players, B -> A for the right ones, and back.
        auto mover = [&](std::vector<Ref<ScenePlayer>>& players, const char* first, const char* second) {
            for (int r = 0; r < Rounds; ++r)
                for (auto& p : players)
                    server.SwitchScene(p, r % 2 == 0 ? first : second);
        };
        threads.emplace_back(mover, std::ref(left), "B", "A");
        threads.emplace_back(mover, std::ref(right), "A", "B");
        // A scene made, filled from both sides and removed into the main scene, again and again.
        threads.emplace_back([&] {
            for (int r = 0; r < Rounds / 3; ++r) {
                Ref<TestScene> c = server.Make("C");
                if (!c) continue;
                server.SwitchScene(left[std::size_t(r) % left.size()], c);
                server.SwitchScene(right[std::size_t(r) % right.size()], c);
                server.RemoveScene("C", true);
            }
        });
        threads.emplace_back([&] {
            while (!stop.load())
                server.SceneHost().UpdateScenes();
        });
        for (std::size_t i = 0; i + 1 < threads.size(); ++i)
            threads[i].join();
        stop.store(true);
        threads.back().join();
        for (auto& p : left)
            p->onUpdate = nullptr;
    }

    // Every player is listed once, by the scene whose number and name it carries.
    std::map<const NetPlayer*, int> listed;
    for (const Ref<TestScene>& scene : server.GetScenes()) {
        for (const PlayerRef& p : *scene->Snapshot()) {
            ++listed[p.get()];
            EXPECT_EQ(p->SceneHash.load(), scene->hash);
            EXPECT_EQ(p->SceneName(), scene->Name);
        }
    }
    for (const auto* side : {&left, &right}) {
        for (const auto& p : *side) {
            EXPECT_EQ(listed[p.get()], 1) << p->Name;
        }
    }
    server.Close();
}

}  // namespace
}  // namespace SceneTest
