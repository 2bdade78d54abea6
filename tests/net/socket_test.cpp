// Sockets on loopback: connect, accept and transfer; the connected flag through every way a connection ends; "nothing
// now" never taken for a failure; partial sends; datagrams; connect failures.
#include "net/socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "loopback.h"

namespace {

using namespace NetTesting;
using Net::Sockets::SocketException;

TEST(SocketTest, ConnectAcceptSendReceive) {
    TcpPair pair;
    EXPECT_TRUE(pair.client.Connected());
    EXPECT_TRUE(pair.server.Connected());
    EXPECT_FALSE(pair.listener.Connected());
    EXPECT_EQ(pair.client.RemoteEndpoint(), pair.listener.LocalEndpoint());
    EXPECT_EQ(pair.server.RemoteEndpoint(), pair.client.LocalEndpoint());
    EXPECT_EQ(pair.client.LocalEndpoint().address, Net::Sockets::LoopbackAddress);
    EXPECT_NE(pair.client.LocalEndpoint().port, 0);

    EXPECT_FALSE(pair.client.NoDelay());
    pair.client.SetNoDelay(true);
    EXPECT_TRUE(pair.client.NoDelay());

    const auto hello = Bytes("hello"), reply = Bytes("welcome back");
    ASSERT_TRUE(SendAll(pair.client, hello));
    EXPECT_EQ(ReceiveExactly(pair.server, hello.size()), hello);
    ASSERT_TRUE(SendAll(pair.server, reply));
    EXPECT_EQ(ReceiveExactly(pair.client, reply.size()), reply);
    EXPECT_TRUE(pair.client.Connected());
    EXPECT_TRUE(pair.server.Connected());
}

TEST(SocketTest, NothingNowIsNotAFailure) {
    TcpPair pair;
    std::uint8_t buffer[16];
    EXPECT_FALSE(pair.server.PollRead());
    const IoResult r = pair.server.Receive(buffer);
    EXPECT_EQ(r.status, IoStatus::WouldBlock);
    EXPECT_FALSE(r.Failed());
    EXPECT_TRUE(pair.server.Connected());
    EXPECT_TRUE(pair.server.PollWrite());
    EXPECT_FALSE(pair.listener.PollRead());
    EXPECT_FALSE(pair.listener.Accept());

    Socket udp = Socket::Udp();
    udp.Bind(Endpoint::Loopback(0));
    Endpoint from;
    EXPECT_EQ(udp.ReceiveFrom(buffer, from).status, IoStatus::WouldBlock);
    EXPECT_EQ(udp.ReceiveFromWait(buffer, from).status, IoStatus::WouldBlock);  // time-out 0: no wait
    udp.SetReceiveTimeout(20ms);
    EXPECT_EQ(udp.ReceiveTimeout(), 20ms);
    EXPECT_EQ(udp.ReceiveFromWait(buffer, from).status, IoStatus::WouldBlock);

    // The connection goes on after all of it.
    ASSERT_TRUE(SendAll(pair.client, Bytes("x")));
    EXPECT_EQ(ReceiveExactly(pair.server, 1), Bytes("x"));
}

// A stream pattern that shows a lost, doubled or reordered byte.
std::uint8_t PatternAt(std::size_t i) {
    return std::uint8_t((i * 7 + i / 251) & 0xFF);
}

TEST(SocketTest, PartialSendKeepsItsTail) {
    TcpPair pair;
    constexpr std::size_t Chunk = 256 * 1024;
    std::vector<std::uint8_t> chunk(Chunk);
    std::size_t offset = 0;  // stream bytes the sends took
    std::size_t partials = 0;
    bool full = false;
    // Fill the connection while its peer reads nothing: the window closes with a short send or "nothing now".
    for (int pass = 0; pass < 4096 && !full; ++pass) {
        for (std::size_t i = 0; i < Chunk; ++i)
            chunk[i] = PatternAt(offset + i);
        const IoResult r = pair.client.Send(chunk);
        ASSERT_FALSE(r.Failed()) << r.error;
        if (r.WouldBlock()) {
            full = true;
        } else {
            if (std::size_t(r.bytes) < Chunk) ++partials;
            offset += std::size_t(r.bytes);
        }
    }
    ASSERT_TRUE(full) << "the window never closed";
    EXPECT_TRUE(pair.client.Connected());
    EXPECT_FALSE(pair.client.PollWrite());

    // The sender goes on from the first byte not taken while the peer reads: every byte arrives once, in order.
    const std::size_t total = offset + 3 * Chunk + 17;
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::size_t received = 0;
    for (int pass = 0; pass < 100000 && received < total; ++pass) {
        if (offset < total && pair.client.PollWrite()) {
            const std::size_t n = std::min(Chunk, total - offset);
            for (std::size_t i = 0; i < n; ++i)
                chunk[i] = PatternAt(offset + i);
            const IoResult r = pair.client.Send(std::span(chunk).first(n));
            ASSERT_FALSE(r.Failed()) << r.error;
            if (r.Done() && std::size_t(r.bytes) < n) ++partials;
            offset += std::size_t(r.bytes);
        }
        if (!pair.server.PollRead(offset < total ? 0ms : Patience)) continue;
        const IoResult r = pair.server.Receive(buffer);
        ASSERT_FALSE(r.Failed()) << r.error;
        for (std::int32_t i = 0; i < r.bytes; ++i)
            ASSERT_EQ(buffer[std::size_t(i)], PatternAt(received + std::size_t(i))) << "stream byte " << received + i;
        received += std::size_t(r.bytes);
    }
    EXPECT_EQ(received, total);
    EXPECT_GT(partials, 0u) << "no send took only part of its bytes";
}

// Waits on the raw descriptor, so that the socket's own flag sees nothing of it.
bool RawPoll(const Socket& s, short events) {
    pollfd p{s.Handle(), events, 0};
    return ::poll(&p, 1, int(Patience.count())) == 1;
}

void Linger0(Socket& s) {
    const linger l{1, 0};
    ASSERT_EQ(::setsockopt(s.Handle(), SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
}

TEST(SocketTest, EveryWayAConnectionEndsTurnsConnectedFalse) {
    struct Case {
        const char* name;
        // Ends the connection; the client's flag must still be true afterwards.
        std::function<void(TcpPair&)> end;
        // The client's call that notices it.
        std::function<void(Socket&)> notice;
    };
    std::uint8_t buffer[16];
    const auto closePeer = [](TcpPair& p) { p.server = Socket(); };
    const auto resetPeer = [](TcpPair& p) {
        Linger0(p.server);
        p.server = Socket();
    };
    const std::vector<Case> cases = {
        {"peer closes, receive gives 0", closePeer,
         [&](Socket& c) {
             ASSERT_TRUE(RawPoll(c, POLLIN));
             EXPECT_EQ(c.Receive(buffer).status, IoStatus::Closed);
         }},
        {"peer closes, poll sees the hang-up", closePeer, [&](Socket& c) { EXPECT_TRUE(c.PollRead(Patience)); }},
        {"peer resets, receive fails", resetPeer,
         [&](Socket& c) {
             ASSERT_TRUE(RawPoll(c, POLLIN));
             const IoResult r = c.Receive(buffer);
             EXPECT_EQ(r.status, IoStatus::Error);
             EXPECT_EQ(r.error, ECONNRESET);
         }},
        {"peer resets, send fails", resetPeer,
         [&](Socket& c) {
             ASSERT_TRUE(RawPoll(c, POLLIN));
             const IoResult r = c.Send(Bytes("late"));
             EXPECT_EQ(r.status, IoStatus::Error);
             EXPECT_TRUE(r.error == ECONNRESET || r.error == EPIPE) << r.error;
         }},
        {"our own dispose", [](TcpPair&) {}, [](Socket& c) { c.Dispose(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpPair pair;
        c.end(pair);
        EXPECT_TRUE(pair.client.Connected());
        c.notice(pair.client);
        EXPECT_FALSE(pair.client.Connected());
    }
}

TEST(SocketTest, DisposeWakesAThreadWaitingOnTheSocket) {
    TcpPair pair;
    bool readable = false;
    std::thread waiter([&] { readable = pair.server.PollRead(30s); });
    pair.server.Dispose();
    waiter.join();
    EXPECT_TRUE(readable);  // woken by the shutdown, not by the end of the wait
    EXPECT_TRUE(pair.server.Disposed());
    EXPECT_FALSE(pair.server.Connected());
    EXPECT_TRUE(pair.server.Valid());  // the descriptor stays until the destructor
    std::uint8_t buffer[4];
    EXPECT_TRUE(pair.server.Receive(buffer).Failed());
    EXPECT_TRUE(pair.server.Send(Bytes("x")).Failed());
}

TEST(SocketTest, Datagrams) {
    Socket a = Socket::Udp(), b = Socket::Udp();
    a.Bind(Endpoint::Loopback(0));
    b.Bind(Endpoint::Loopback(0));
    std::uint8_t buffer[64];
    Endpoint from;

    const auto ping = Bytes("ping");
    IoResult r = a.SendTo(ping, b.LocalEndpoint());
    ASSERT_TRUE(r.Done());
    EXPECT_EQ(r.bytes, 4);
    ASSERT_TRUE(b.PollRead(Patience));
    r = b.ReceiveFrom(buffer, from);
    ASSERT_TRUE(r.Done());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + r.bytes), ping);
    EXPECT_EQ(from, a.LocalEndpoint());

    // An empty datagram is a datagram, not a close.
    ASSERT_TRUE(a.SendTo({}, b.LocalEndpoint()).Done());
    ASSERT_TRUE(b.PollRead(Patience));
    r = b.ReceiveFrom(buffer, from);
    EXPECT_EQ(r.status, IoStatus::Done);
    EXPECT_EQ(r.bytes, 0);

    // A datagram longer than the buffer is cut to it; the next read starts with the next datagram.
    ASSERT_TRUE(a.SendTo(Bytes("0123456789"), b.LocalEndpoint()).Done());
    ASSERT_TRUE(a.SendTo(Bytes("next"), b.LocalEndpoint()).Done());
    ASSERT_TRUE(b.PollRead(Patience));
    r = b.ReceiveFrom(std::span(buffer).first(4), from);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + r.bytes), Bytes("0123"));
    b.SetReceiveTimeout(Patience);
    r = b.ReceiveFromWait(buffer, from);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + r.bytes), Bytes("next"));

    // A connected datagram socket: plain send and receive reach only its peer.
    a.Connect(b.LocalEndpoint(), Patience);
    EXPECT_TRUE(a.Connected());
    EXPECT_EQ(a.RemoteEndpoint(), b.LocalEndpoint());
    ASSERT_TRUE(a.Send(Bytes("over")).Done());
    r = b.ReceiveFromWait(buffer, from);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + r.bytes), Bytes("over"));
    ASSERT_TRUE(b.SendTo(Bytes("back"), a.LocalEndpoint()).Done());
    a.SetReceiveTimeout(Patience);
    r = a.ReceiveWait(buffer);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + r.bytes), Bytes("back"));

    EXPECT_FALSE(a.Broadcast());
    a.SetBroadcast(true);
    EXPECT_TRUE(a.Broadcast());
    EXPECT_THROW(a.SetNoDelay(true), SocketException);  // a stream option
}

TEST(SocketTest, ConnectRefusedAndTimedOut) {
    // A port that is bound but not listening refuses.
    Socket reserved = Socket::Tcp();
    reserved.Bind(Endpoint::Loopback(0));
    Socket refused = Socket::Tcp();
    try {
        refused.Connect(reserved.LocalEndpoint(), Patience);
        ADD_FAILURE() << "connected to a port nobody listens on";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.ErrorCode(), ECONNREFUSED) << e.Message();
    }
    EXPECT_FALSE(refused.Connected());

    // A listener that accepts nothing: once its queue is full, a further connect waits until its time-out.
    Socket listener = Socket::Tcp();
    listener.Bind(Endpoint::Loopback(0));
    listener.Listen(0);
    std::vector<Socket> queued;
    int timedOut = 0;
    for (int attempt = 0; attempt < 16 && timedOut == 0; ++attempt) {
        Socket s = Socket::Tcp();
        try {
            s.Connect(listener.LocalEndpoint(), 200ms);
            queued.push_back(std::move(s));
        } catch (const SocketException& e) {
            ASSERT_EQ(e.ErrorCode(), ETIMEDOUT) << e.Message();
            EXPECT_FALSE(s.Connected());
            ++timedOut;
        }
    }
    EXPECT_EQ(timedOut, 1) << queued.size() << " connects went through";
}

// A listener's port is bound again while a connection it accepted is in TIME_WAIT (the server closed first) only
// with address reuse; two listeners on one port are refused either way.
TEST(SocketTest, AddressReuseRebindsAPortWithConnectionsInTimeWait) {
    for (const bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "reuse" : "no reuse");
        std::uint16_t port = 0;
        {
            Socket listener = Socket::Tcp();
            listener.SetReuseAddress(reuse);
            listener.Bind(Endpoint::Loopback(0));
            listener.Listen(1);
            port = listener.LocalEndpoint().port;
            Socket client = Socket::Tcp();
            client.Connect(listener.LocalEndpoint(), Patience);
            ASSERT_TRUE(listener.PollRead(Patience));
            auto accepted = listener.Accept();
            ASSERT_TRUE(accepted);
            accepted->Dispose();  // the accepted side closes first and keeps the TIME_WAIT
            char byte = 0;
            ASSERT_TRUE(client.PollRead(Patience));
            (void)client.Receive(std::span(reinterpret_cast<std::uint8_t*>(&byte), 1));
            client.Dispose();
            Socket second = Socket::Tcp();
            second.SetReuseAddress(true);
            EXPECT_THROW(second.Bind(Endpoint::Loopback(port)), SocketException);  // the listener is still there
        }
        Socket again = Socket::Tcp();
        again.SetReuseAddress(reuse);
        if (reuse)
            EXPECT_NO_THROW(again.Bind(Endpoint::Loopback(port)));
        else
            EXPECT_THROW(again.Bind(Endpoint::Loopback(port)), SocketException);
    }
}

}  // namespace
