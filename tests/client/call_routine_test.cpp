// The awaitable Call inside an engine routine: the routine resumes in the first frame after the reply came, with
// the completed task; with no reply it resumes once the time-out has passed, with the task not completed.

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/host.h"
#include "engine/routine.h"
#include "tests/client/scripted_server.h"

namespace ClientTesting {
namespace {

using Net::Share::NetCmd;

Engine::HeadlessHost& Host() {
    static const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tarnwell_call_routine";
    static Engine::HeadlessHost host(
        {.paths = {folder / "persistent", folder / "streaming", folder / "data"}, .virtualTicks = false});
    return host;
}

Engine::Routine Await(SteppedTcpClient& client, std::string name, std::int32_t timeout,
                      Net::Share::RPCModelTaskRef& out) {
    out = co_await client.Call(name, Net::ObjectArray::New(0), timeout);
}

TEST(CallRoutineTest, ResumesWithTheReplyOrAfterTheTimeOut) {
    Host().Start();
    ScriptedServer server;
    SteppedTcpClient client;
    client.UseEngineThread = true;
    ASSERT_NO_FATAL_FAILURE(Handshake(client, server, 10000));

    Net::Share::RPCModelTaskRef replied;
    Await(client, "Pong", 5000, replied);
    client.Tick();  // the request goes out
    auto payload = client.SerializeHooks().Load()->OnSerializeRPC(
        Net::Share::RPCModel::Call(NetCmd::CallRpc, Net::String("Pong"), Net::ObjectArray::New(0)));
    const Bytes request = Frame({Record(Net::Protocol::LeadCall, NetCmd::CallRpc, payload.Span())});
    EXPECT_EQ(server.Read(request.size()), request);
    Host().Step(2, 0.01);
    EXPECT_EQ(replied, nullptr);         // still waiting
    ASSERT_TRUE(server.Write(request));  // the server answers under the same name
    client.Step();
    Host().Step(1, 0.01);
    ASSERT_NE(replied, nullptr);
    EXPECT_TRUE(replied->IsCompleted.load());
    EXPECT_EQ(replied->model.func.str(), "Pong");

    Engine::Clock::UseVirtualTicks(5000);
    Net::Share::RPCModelTaskRef late;
    Await(client, "Never", 30, late);
    // Frames of no duration, so that only the test moves the tick clock.
    Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(29));
    Host().Step(1, 0.0);
    EXPECT_EQ(late, nullptr);
    Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(1));
    Host().Step(1, 0.0);
    Engine::Clock::UseSystemTicks();
    ASSERT_NE(late, nullptr);
    EXPECT_FALSE(late->IsCompleted.load());
    client.Close(false, 0);
}

}  // namespace
}  // namespace ClientTesting
