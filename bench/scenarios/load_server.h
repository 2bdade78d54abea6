#pragma once
// The server child of the RPC, connection-storm and idle scenarios: a TcpServer whose players answer a call by
// name, "Echo"(stamp), with a call by name back, "Back"(stamp). Run as the child "load-server --threads T
// --online-limit L"; "stats" answers players (held), queued (waiting for admission) and drops (window-full).

#include <atomic>
#include <string>

#include "bench/scenario_support.h"
#include "runtime/reflection/reflection.h"
#include "server/tcp_server.h"

namespace Scenario::Load {

class EchoServer;

inline std::atomic<EchoServer*> g_server{nullptr};

class EchoPlayer : public Net::Server::NetPlayer {
public:
    void Echo(std::int64_t stamp);
    static void Reflect(Net::Reflection::TypeBuilder<EchoPlayer>& t) { TARNWELL_RPC(t, EchoPlayer, Echo); }
};

class EchoScene : public Net::Server::NetScene<EchoPlayer> {};
class EchoServer : public Net::Server::TcpServer<EchoPlayer, EchoScene> {};

inline void EchoPlayer::Echo(std::int64_t stamp) {
    EchoServer* server = g_server.load();
    Net::Server::PlayerRef self;
    if (!server || !server->UIDClients.TryGetValue(UserID, self)) return;
    server->Call(self, std::string("Back"), Net::ObjectArray{Net::Value(stamp)});
}

inline void RegisterServerTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        Net::Reflection::TypeRegistry::Instance()
            .Module("ScenarioServer")
            .Factory<EchoPlayer>("ScenarioServer.EchoPlayer");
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
