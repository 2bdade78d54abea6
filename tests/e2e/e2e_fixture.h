#pragma once
// The end-to-end fixture: a real server and real clients over 127.0.0.1, with the transport behind a trait so that
// every case runs over each server type with its client.
//
// A transport trait names:
//   - Server<Player, Scene>: the server type over the application's player and scene types;
//   - Client: the client type that speaks to it;
//   - Start(server): starts the server on a port the system picks and returns that port;
//   - Prepare(client): the client settings the cases rely on (a short reconnection interval).
// Transports lists every transport for the cases that hold for all of them; StreamTransports lists the ones
// whose peers speak the TCP stream (hello, reconnect token, frames on a byte stream), for the cases that use a raw
// socket or the token; DatagramTransports the ones whose peers exchange kernel datagrams over UDP. A new transport
// is one more trait added to the lists; no case changes.
//
// Every wait is bounded: WaitFor polls a condition until a deadline and reports whether it came true.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <pthread.h>

#include "client/tcp_client.h"
#include "client/udp_client.h"
#include "server/tcp_server.h"
#include "server/udp_server.h"
#include "tests/protocol/log_capture.h"

namespace E2E {

using namespace std::chrono_literals;
using Net::ObjectArray;
using Net::Ref;
using Net::Value;
using Net::Server::DefaultScene;
using Net::Server::NetPlayer;
using Net::Server::PlayerRef;
using Net::Share::NetCmd;
using Net::Share::RPCModel;
using Bytes = std::vector<std::uint8_t>;

// The longest any condition of a case may take to come true; reached only when something is broken.
inline constexpr std::chrono::milliseconds Patience = 10s;

// Polls `condition` (running `pump` between polls) until it holds or `limit` has passed.
template <class F>
bool WaitFor(F&& condition, std::chrono::milliseconds limit = Patience, const std::function<void()>& pump = {}) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (pump) pump();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

inline std::string ThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

inline bool Logged(const Net::Testing::LogCapture& log, const std::string& text) {
    for (auto type : {Net::Event::LogType::Log, Net::Event::LogType::Warning, Net::Event::LogType::Error})
        for (const auto& line : log.Texts(type))
            if (line.find(text) != std::string::npos) return true;
    return false;
}

inline Net::System::Bytes BytesOf(const std::string& text) {
    return Net::System::Bytes::CopyOf(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

inline Bytes Pattern(std::size_t n, std::uint8_t seed = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(i * 11 + seed);
    return b;
}

// The bytes of a raw model (a view over a received frame or a buffer of its own).
inline Bytes Payload(const RPCModel& model) {
    if (!model.buffer || model.count <= 0) return {};
    const std::uint8_t* at = model.buffer.Data() + model.index;
    return Bytes(at, at + model.count);
}
inline std::string Text(const RPCModel& model) {
    const Bytes b = Payload(model);
    return std::string(b.begin(), b.end());
}

inline ObjectArray Ints(std::initializer_list<std::int32_t> values) {
    ObjectArray pars = ObjectArray::New(std::int32_t(values.size()));
    std::int32_t i = 0;
    for (std::int32_t v : values)
        pars[i++] = Value::From(v);
    return pars;
}

// ---- transports ----------------------------------------------------------------------------------------------------

template <template <class, class> class ServerTemplate>
struct TcpTransport {
    template <class Player, class Scene>
    using Server = ServerTemplate<Player, Scene>;
    using Client = Net::Client::TcpClient;

    static std::uint16_t Start(Net::Server::ServerCore& server) {
        server.Start(0);
        return server.Server->LocalEndpoint().port;
    }
    static void Prepare(Client& client) { client.ReconnectInterval = 100; }
};

using TcpServerTransport = TcpTransport<Net::Server::TcpServer>;
using TcpIocpTransport = TcpTransport<Net::Server::TcpServerIocp>;

// A datagram server with a datagram client. Both ends keep the kernel's defaults (MTU 1300, RTO 1000 ms); the
// server's one socket is bound at the port the system picks.
template <template <class, class> class ServerTemplate, class ClientType>
struct DatagramTransport {
    template <class Player, class Scene>
    using Server = ServerTemplate<Player, Scene>;
    using Client = ClientType;

    static std::uint16_t Start(Net::Server::ServerCore& server) {
        server.Start(0);
        return server.Server->LocalEndpoint().port;
    }
    static void Prepare(Client& client) { client.ReconnectInterval = 100; }
};

using UdpServerTransport = DatagramTransport<Net::Server::UdpServer, Net::Client::UdpClient>;
using QdpServerTransport = DatagramTransport<Net::Server::QdpServer, Net::Client::QdpClient>;
using QdpServerUdpClientTransport = DatagramTransport<Net::Server::QdpServer, Net::Client::UdpClient>;
using UdpIocpTransport = DatagramTransport<Net::Server::UdpServerIocp, Net::Client::UdpClient>;

using StreamTransports = ::testing::Types<TcpServerTransport, TcpIocpTransport>;
using DatagramTransports =
    ::testing::Types<UdpServerTransport, QdpServerTransport, QdpServerUdpClientTransport, UdpIocpTransport>;
using Transports = ::testing::Types<TcpServerTransport, TcpIocpTransport, UdpServerTransport, QdpServerTransport,
                                    QdpServerUdpClientTransport, UdpIocpTransport>;

// ---- the fixture ---------------------------------------------------------------------------------------------------

// The scene type of a player type: DefaultScene for NetPlayer, as the non-generic servers use.
template <class Player>
using SceneFor = std::conditional_t<std::is_same_v<Player, NetPlayer>, DefaultScene, Net::Server::NetScene<Player>>;

// ServerType and ClientType default to the transport's own; a case may name a subclass of them that observes more.
template <class Transport, class Player = NetPlayer, class Scene = SceneFor<Player>,
          class ServerType = typename Transport::template Server<Player, Scene>,
          class ClientType = typename Transport::Client>
class EndToEnd : public ::testing::Test {
public:
    using Server = ServerType;
    using Client = ClientType;

protected:
    void SetUp() override { server.MaxThread = 2; }
    void TearDown() override {
        for (auto& client : clients)
            client->Close();
        server.Close();
    }

    void Start() { port = Transport::Start(server); }

    // A new client (not connected). With useEngineThread, posted work and main-thread calls run only in the
    // test's own NetworkUpdate calls.
    Client& NewClient(bool useEngineThread = false) {
        clients.push_back(std::make_unique<Client>());
        Client& client = *clients.back();
        client.UseEngineThread = useEngineThread;
        Transport::Prepare(client);
        return client;
    }
    // Connects and waits for the outcome (pumping the client's main-thread queue meanwhile).
    static bool Connect(Client& client, std::uint16_t port) {
        auto connected = client.Connect("127.0.0.1", port);
        const bool ready = WaitFor([&] { return connected.wait_for(0ms) == std::future_status::ready; }, Patience,
                                   [&] { Pump(client); });
        return ready && connected.get();
    }
    static void Pump(Client& client) {
        if (client.UseEngineThread) client.NetworkUpdate();
    }

    Ref<Player> PlayerOf(std::int32_t uid) {
        PlayerRef p;
        server.UIDClients.TryGetValue(uid, p);
        return std::static_pointer_cast<Player>(p);
    }
    // Connects `client` and logs its player in (the first ordinary request logs a player in and is consumed). `at`
    // is the port to connect to when it is not the server's own (a relay's).
    Ref<Player> Login(Client& client, std::uint16_t at = 0) {
        if (!Connect(client, at != 0 ? at : port)) return nullptr;
        const std::int32_t uid = client.UID.load();
        Ref<Player> player;
        if (!WaitFor([&] { return (player = PlayerOf(uid)) != nullptr; })) return nullptr;
        // Sent once: a second request would reach the application once the first had logged the player in.
        client.Send(BytesOf("login"));
        // Login is set as the login starts; the player is listed online once it has ended.
        const auto loggedIn = [&] { return player->Login.load() && server.IsOnline(player->PlayerID()); };
        WaitFor(loggedIn, Patience, [&] { Pump(client); });
        return loggedIn() ? player : nullptr;
    }
    // A new client, connected and logged in; its player.
    Ref<Player> LoginNew(Client*& out, bool useEngineThread = false) {
        out = &NewClient(useEngineThread);
        return Login(*out);
    }

    Server server;
    std::uint16_t port = 0;
    std::vector<std::unique_ptr<Client>> clients;
};

}  // namespace E2E
