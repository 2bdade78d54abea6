// LAN discovery against a raw UDP responder on loopback (the probe bytes, the reply's decoding, time-out, close),
// the Ping records and their callbacks against the scripted server, and PingServer on 127.0.0.1.

#include <gtest/gtest.h>

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/icmp_echo.h"
#include "protocol/md5_data_adapters.h"
#include "tests/client/scripted_server.h"

namespace ClientTesting {
namespace {

using Net::Share::NetCmd;

// The probe with the default DataAdapter: body length 3, its check byte, lead 'J', command 20, length 0.
const Bytes DataAdapterProbe = {0x03, 0x00, 0x00, 0x00, 0x54, 0x4A, 0x14, 0x00};

// The open descriptors of this process.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

// A UDP socket standing in for the datagram server: it reads probes and answers their source.
struct Responder {
    explicit Responder(Endpoint at = Endpoint::Loopback(0)) { socket.Bind(at); }
    std::uint16_t Port() const { return socket.LocalEndpoint().port; }
    // The next datagram within `wait`.
    std::optional<Bytes> Next(std::chrono::milliseconds wait = Patience) {
        if (!socket.PollRead(wait)) return std::nullopt;
        std::uint8_t buf[2048];
        const auto r = socket.ReceiveFrom(buf, from);
        if (!r.Done()) return std::nullopt;
        return Bytes(buf, buf + r.bytes);
    }
    bool Answer(std::span<const std::uint8_t> reply) { return socket.SendTo(reply, from).Done(); }

    Socket socket = Socket::Udp();
    Endpoint from;
};

// What a discovery handed to its result callback, and how often.
struct Outcome {
    int calls = 0;
    bool ok = false;
    std::string text;
    std::function<void(bool, const std::string&)> Callback() {
        return [this](bool o, const std::string& t) {
            ++calls;
            ok = o;
            text = t;
        };
    }
};

class ClientDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { client.lanDiscovery.target = Net::Sockets::LoopbackAddress; }
    void TearDown() override { client.Close(false, 0); }

    // Waits (bounded) for the discovery to end, then runs the main-thread jobs it posted.
    void Finish(const std::shared_future<void>& done) {
        ASSERT_EQ(done.wait_for(Patience), std::future_status::ready);
        client.NetworkUpdate();
    }

    SteppedTcpClient client;
    Outcome outcome;
};

Bytes Utf16(std::initializer_list<char16_t> units) {
    Bytes out;
    for (char16_t u : units) {
        out.push_back(std::uint8_t(u));
        out.push_back(std::uint8_t(u >> 8));
    }
    return out;
}

TEST_F(ClientDiscoveryTest, FirstReplyIsCheckedThenPostedOnTheMainThread) {
    struct Case {
        const char* name;
        Bytes reply;
        bool ok;
        std::string text;  // the text when ok
    };
    Bytes sevens;
    for (int i = 0; i < 512; ++i)
        sevens.insert(sevens.end(), {0x37, 0x00});
    Bytes tooLong = sevens;
    tooLong.insert(tooLong.end(), {0x37, 0x00});
    const std::vector<Case> cases = {
        {"dotted address", Net::Protocol::WriteLanReply("192.168.1.2"), true, "192.168.1.2"},
        {"surrogate pair", Utf16({u'1', 0xD83D, 0xDE00}), true, "1\xF0\x9F\x98\x80"},
        {"exactly the size limit", sevens, true, std::string(512, '7')},
        {"odd length", {0x31, 0x00, 0x39}, false, ""},
        {"lone high surrogate at the end", Utf16({u'1', 0xD83D}), false, ""},
        {"high surrogate before a digit", Utf16({0xD83D, u'1'}), false, ""},
        {"lone low surrogate", Utf16({u'1', 0xDE00}), false, ""},
        {"longer than the size limit", tooLong, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Responder server;
        Outcome seen;
        const int descriptors = OpenDescriptors();
        auto done = client.Broadcast(server.Port(), seen.Callback());
        const auto probe = server.Next();
        ASSERT_TRUE(probe.has_value());
        EXPECT_EQ(*probe, DataAdapterProbe);
        ASSERT_TRUE(server.Answer(c.reply));
        ASSERT_EQ(done.wait_for(Patience), std::future_status::ready);
        EXPECT_EQ(seen.calls, 0) << "the result runs only on the main thread";
        EXPECT_EQ(OpenDescriptors(), descriptors) << "the probe socket is closed";
        client.NetworkUpdate();
        ASSERT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.ok, c.ok) << seen.text;
        if (c.ok)
            EXPECT_EQ(seen.text, c.text);
        else
            EXPECT_FALSE(seen.text.empty());
    }
}

// The probe repeats until the reply, packed with the client's package adapter, and stops once it came.
TEST_F(ClientDiscoveryTest, ProbesRepeatWithThePackageAdapterUntilTheReply) {
    auto md5 = std::make_shared<Net::Adapter::MD5EncryptDataHeadAdapter>(123456789);
    const std::vector<std::pair<std::shared_ptr<Net::Share::IPackageAdapter>, Bytes>> cases = {
        {nullptr, DataAdapterProbe},
        {md5, Net::Protocol::LanProbeFrame(md5.get())},
    };
    client.lanDiscovery.probeInterval = 5;
    for (const auto& [adapter, expected] : cases) {
        client.SetPackageAdapter(adapter);
        Responder server;
        auto done = client.Broadcast(server.Port(), outcome.Callback());
        for (int i = 0; i < 3; ++i) {
            const auto probe = server.Next();
            ASSERT_TRUE(probe.has_value()) << "probe " << i;
            EXPECT_EQ(*probe, expected) << "probe " << i;
        }
        ASSERT_TRUE(server.Answer(Net::Protocol::WriteLanReply("10.0.0.7")));
        ASSERT_NO_FATAL_FAILURE(Finish(done));
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.text, "10.0.0.7");
        // Probes sent before the reply arrived may still be queued; none follows the end of the discovery.
        for (int i = 0; i < 1000 && server.Next(std::chrono::milliseconds(0)); ++i) {
        }
        EXPECT_FALSE(server.Next(std::chrono::milliseconds(50)).has_value());
    }
}

TEST_F(ClientDiscoveryTest, NoReplyReportsTheTimeOut) {
    client.lanDiscovery.receiveTimeout = 30;
    client.lanDiscovery.probeInterval = 10;
    Responder silent;
    ASSERT_NO_FATAL_FAILURE(Finish(client.Broadcast(silent.Port(), outcome.Callback())));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.text.find("timed out"), std::string::npos) << outcome.text;
    EXPECT_TRUE(silent.Next(std::chrono::milliseconds(0)).has_value()) << "the first probe goes at once";
}

// A broadcast address takes the socket's broadcast permission: without it the system refuses every probe.
TEST_F(ClientDiscoveryTest, LoopbackBroadcastAddressReachesTheResponder) {
    client.lanDiscovery.target = {127, 255, 255, 255};
    Responder server(Endpoint::Any(0));  // a broadcast reaches only sockets bound to the wildcard address
    auto done = client.Broadcast(server.Port(), outcome.Callback());
    const auto probe = server.Next();
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(*probe, DataAdapterProbe);
    ASSERT_TRUE(server.Answer(Net::Protocol::WriteLanReply("127.0.0.1")));
    ASSERT_NO_FATAL_FAILURE(Finish(done));
    EXPECT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.text, "127.0.0.1");
}

TEST_F(ClientDiscoveryTest, CloseEndsADiscoveryWithoutWaitingItOut) {
    ASSERT_EQ(client.lanDiscovery.receiveTimeout, 5000);
    Responder silent;
    auto done = client.Broadcast(silent.Port(), outcome.Callback());
    ASSERT_TRUE(silent.Next().has_value());
    client.Close(false, 0);
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    client.NetworkUpdate();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "LAN discovery cancelled");
}

// A Close from inside the probe task ends the discovery without waiting for that task itself.
TEST_F(ClientDiscoveryTest, CloseFromInsideTheProbeDoesNotWaitForItself) {
    struct ClosingClient : SteppedTcpClient {
        ~ClosingClient() override { Close(false, 0); }
        void BroadcastSend(Net::Sockets::Socket& socket, const Endpoint& target) override {
            SteppedTcpClient::BroadcastSend(socket, target);
            Close(false, 0);
        }
    } closing;
    closing.lanDiscovery.target = Net::Sockets::LoopbackAddress;
    Responder silent;
    auto done = closing.Broadcast(silent.Port(), outcome.Callback());
    ASSERT_EQ(done.wait_for(Patience), std::future_status::ready);
    closing.NetworkUpdate();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.text, "LAN discovery cancelled");
    EXPECT_TRUE(silent.Next().has_value());
}

TEST_F(ClientDiscoveryTest, SettingsOutOfRangeFailAtOnce) {
    struct Case {
        const char* name;
        std::int32_t port;
        std::int32_t receiveTimeout;
        std::int32_t probeInterval;
    };
    const std::vector<Case> cases = {
        {"negative port", -1, 5000, 1000},
        {"port past 65535", 65536, 5000, 1000},
        {"negative time-out", 9543, -1, 1000},
        {"zero probe interval", 9543, 5000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome seen;
        client.lanDiscovery.receiveTimeout = c.receiveTimeout;
        client.lanDiscovery.probeInterval = c.probeInterval;
        auto done = client.Broadcast(c.port, seen.Callback());
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
        client.NetworkUpdate();
        EXPECT_EQ(seen.calls, 1);
        EXPECT_FALSE(seen.ok);
        EXPECT_FALSE(seen.text.empty());
    }
}

// Ping records on the tick clock: the request holds the tick count, the answer's round trip reaches every callback
// added so far, once per time it was added.
TEST_F(ClientDiscoveryTest, PingCallbacksAddUpAndGetTheRoundTrip) {
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(Handshake(client, server, 10000));
    client.NetworkUpdate();
    Engine::Clock::UseVirtualTicks(1000);
    std::vector<std::uint32_t> delays;
    Net::Event::Callback<std::uint32_t> cb = [&delays](std::uint32_t ms) { delays.push_back(ms); };
    client.Ping(cb);
    client.Ping(cb);
    client.Tick();
    const auto ping = Net::Protocol::WritePing(1000);
    const Bytes request = Frame({Raw(NetCmd::Ping, ping), Raw(NetCmd::Ping, ping)});
    EXPECT_EQ(server.Read(request.size()), request);

    Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(30));
    ASSERT_TRUE(server.Write(Frame({Raw(NetCmd::PingCallback, ping)})));
    client.Step();
    client.NetworkUpdate();
    EXPECT_EQ(delays, (std::vector<std::uint32_t>{30, 30}));

    // A plain Ping adds nothing; a removed callback runs one time fewer.
    client.OnPingCallback.Remove(cb);
    client.Ping();
    client.Tick();
    const auto later = Net::Protocol::WritePing(1030);
    EXPECT_EQ(server.Read(Frame({Raw(NetCmd::Ping, later)}).size()), Frame({Raw(NetCmd::Ping, later)}));
    Engine::Clock::AdvanceVirtual(std::chrono::milliseconds(7));
    ASSERT_TRUE(server.Write(Frame({Raw(NetCmd::PingCallback, later)})));
    client.Step();
    client.NetworkUpdate();
    EXPECT_EQ(delays, (std::vector<std::uint32_t>{30, 30, 7}));
    Engine::Clock::UseSystemTicks();
}

TEST(ClientPingServerTest, LoopbackAnswersWhenPingSocketsArePermitted) {
    const auto probe = Net::Sockets::IcmpEcho(Net::Sockets::LoopbackAddress, {}, std::chrono::milliseconds(1000));
    if (probe.status == Net::Sockets::EchoStatus::NotPermitted) {
        // No socket, so no echo: PingServer says false at once.
        EXPECT_FALSE(Net::Client::ClientBase::PingServer("127.0.0.1"));
        GTEST_SKIP() << "ping sockets are not permitted here (net.ipv4.ping_group_range), errno " << probe.error;
    }
    EXPECT_TRUE(Net::Client::ClientBase::PingServer("127.0.0.1"));
}

}  // namespace
}  // namespace ClientTesting
