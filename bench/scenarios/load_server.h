#pragma once
// The server child of the RPC, connection-storm and idle scenarios: a TcpServer whose target answers a call by
// name, "Echo"(stamp), with a call by name back to the caller, "Back"(stamp). Run as the child "load-server --threads T
// --online-limit L"; "stats" answers players (held), queued (waiting for admission) and drops (window-full).

#include <atomic>
#include <string>

#include "bench/scenario_support.h"
#include "runtime/reflection/reflection.h"
#include "serialization/model/net_cmd.h"
#include "server/tcp_server.h"

namespace Scenario::Load {

class EchoServer;

inline std::atomic<EchoServer*> g_server{nullptr};

class EchoPlayer : public Net::Server::NetPlayer {
public:
    static void Reflect(Net::Reflection::TypeBuilder<EchoPlayer>&) {}
};

class EchoScene : public Net::Server::NetScene<EchoPlayer> {};
class EchoServer : public Net::Server::TcpServer<EchoPlayer, EchoScene> {};

// The server's target: Echo runs on the player's processing thread with the player first.
class EchoService : public Net::Object {
public:
    void Echo(Net::Ref<EchoPlayer> player, std::int64_t stamp) {
        if (EchoServer* server = g_server.load())
            server->Call(player, std::string("Back"), Net::ObjectArray{Net::Value(stamp)});
    }
    static void Reflect(Net::Reflection::TypeBuilder<EchoService>& t) {
        TARNWELL_RPC(t, EchoService, Echo, Net::Share::NetCmd::SafeCall);
    }
};

inline void RegisterServerTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto m = Net::Reflection::TypeRegistry::Instance().Module("ScenarioServer");
        m.Factory<EchoPlayer>("ScenarioServer.EchoPlayer");
        m.Factory<EchoService>("ScenarioServer.EchoService");
    });
}

inline int LoadServerChild(const Args& args) {
    ParentLink link(std::chrono::seconds(args.Int("lifetime", 600)));
    WindowFullCounter drops;
    RaiseFileLimit();
    RegisterServerTypes();
    EchoServer server;
    server.MaxThread = std::int32_t(args.Int("threads", 8));
    server.OnlineLimit = std::int32_t(args.Int("online-limit", 100000));
    server.LineUp = std::int32_t(args.Int("line-up", 5000));
    g_server.store(&server);
    server.AddRpc(std::make_shared<EchoService>());
    server.Start(0);
    link.Reply("ready " + std::to_string(server.Server->LocalEndpoint().port));
    bool closed = false;
    while (!closed) {
        const std::string cmd = link.Next(100ms, closed);
        if (cmd == "stats") {
            link.Reply("players=" + std::to_string(server.AllClients.Count()) +
                       " queued=" + std::to_string(server.QueueUpCount()) + " drops=" + std::to_string(drops.Count()));
        } else if (cmd == "quit") {
            break;
        }
    }
    server.Close();
    g_server.store(nullptr);
    link.Reply("closed=1");
    return 0;
}

}  // namespace Scenario::Load
