// Scenes between real clients and the real servers: the operations each client sends reach every member of its
// scene exactly once (the sender included) and no one outside it; a player switched to another scene, and back
// by the removal of that scene, follows the stream of the scene it is in.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/e2e_fixture.h"

namespace E2E {
namespace {

constexpr std::uint8_t OperationCode = 200;

template <class Transport>
class Scenes : public EndToEnd<Transport> {
protected:
    using Client = typename EndToEnd<Transport>::Client;

    // A member: its client, its player and the operation names its client received, in order.
    struct Member {
        Client* client = nullptr;
        PlayerRef player;
        std::mutex mutex;
        std::vector<std::string> names;

        std::int32_t Count(const std::string& name) {
            std::lock_guard lock(mutex);
            return std::int32_t(std::count(names.begin(), names.end(), name));
        }
    };

    void SetUp() override {
        EndToEnd<Transport>::SetUp();
        this->Start();
        for (auto& m : members) {
            m = std::make_unique<Member>();
            Member* member = m.get();
            m->client = &this->NewClient();
            m->client->OnOperationSync.Add([member](const Net::Share::OperationList& list) {
                if (list.operations.IsNull()) return;
                std::lock_guard lock(member->mutex);
                for (const Net::Share::Operation& op : list.operations)
                    member->names.push_back(op.name.str());
            });
            m->player = this->Login(*m->client);
            ASSERT_TRUE(m->player);
        }
    }
    std::size_t InScene(const std::string& name) { return this->server[name]->PlayersCopy().size(); }
    void Operate(Member& member, const std::string& name) {
        member.client->AddOperation(Net::Share::Operation(OperationCode, Net::String(name)));
    }
    // Waits until each of `to` has received `name`.
    bool Reached(std::initializer_list<Member*> to, const std::string& name) {
        return WaitFor(
            [&] { return std::all_of(to.begin(), to.end(), [&](Member* m) { return m->Count(name) > 0; }); });
    }

    std::unique_ptr<Member> members[3];
};

TYPED_TEST_SUITE(Scenes, Transports);

TYPED_TEST(Scenes, OperationsReachEveryMemberOnceAndFollowSceneSwitches) {
    auto& [a, b, c] = this->members;
    const std::string main = this->server.MainSceneName;
    ASSERT_TRUE(WaitFor([&] { return this->InScene(main) == 3; }));

    for (auto* m : {a.get(), b.get(), c.get()})
        this->Operate(*m, "first of " + m->player->Name);
    // An end marker from each: everything sent before it has been multicast before it.
    for (auto* m : {a.get(), b.get(), c.get()})
        this->Operate(*m, "end of " + m->player->Name);
    for (auto* m : {a.get(), b.get(), c.get()})
        ASSERT_TRUE(this->Reached({a.get(), b.get(), c.get()}, "end of " + m->player->Name));
    for (auto* to : {a.get(), b.get(), c.get()})
        for (auto* from : {a.get(), b.get(), c.get()})
            EXPECT_EQ(to->Count("first of " + from->player->Name), 1)
                << to->player->Name << " from " << from->player->Name;

    // b moves to a scene of its own: the two streams no longer meet.
    ASSERT_TRUE(this->server.CreateScene("Arena"));
    ASSERT_TRUE(this->server.SwitchScene(b->player, std::string("Arena")));
    ASSERT_TRUE(WaitFor([&] { return this->InScene(main) == 2 && this->InScene("Arena") == 1; }));
    EXPECT_EQ(b->player->SceneName(), "Arena");
    this->Operate(*a, "main only");
    this->Operate(*b, "arena only");
    ASSERT_TRUE(this->Reached({a.get(), c.get()}, "main only"));
    ASSERT_TRUE(this->Reached({b.get()}, "arena only"));
    // One more round in the main scene: whatever b's operations could have reached a or c came before it.
    this->Operate(*c, "main again");
    ASSERT_TRUE(this->Reached({a.get(), c.get()}, "main again"));
    EXPECT_EQ(a->Count("arena only"), 0);
    EXPECT_EQ(c->Count("arena only"), 0);
    EXPECT_EQ(b->Count("main only"), 0);
    EXPECT_EQ(b->Count("main again"), 0);
    EXPECT_EQ(a->Count("main only"), 1);
    EXPECT_EQ(c->Count("main only"), 1);
    EXPECT_EQ(b->Count("arena only"), 1);

    // The arena goes; its player comes back into the main scene and shares its stream again.
    ASSERT_TRUE(this->server.RemoveScene("Arena"));
    ASSERT_TRUE(WaitFor([&] { return this->InScene(main) == 3; }));
    EXPECT_FALSE(this->server.IsHasScene("Arena"));
    this->Operate(*b, "back");
    ASSERT_TRUE(this->Reached({a.get(), b.get(), c.get()}, "back"));
    for (auto* m : {a.get(), b.get(), c.get()})
        EXPECT_EQ(m->Count("back"), 1);
}

}  // namespace
}  // namespace E2E
