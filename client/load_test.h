#pragma once
// The load-test harness: many test clients against one server, each adding an operation of a chosen size at a
// chosen rate, all pinged once a second, their counters handed to a callback once a second.
//
// Test clients (TcpClientTest, UdpClientTest) connect without waiting for the server's Identify reply, start no
// thread of their own and send each frame straight to the socket; the harness's threads tick them. A run
// (LoadTest<Client>: TcpLoadTest, UdpLoadTest):
//   1. makes clientLen clients and connects them one after another: onInit(client) when given, AddAdapter(adapter)
//      when given, Connect(ip, port). A failed connect is logged; by default it ends the run (the clients made so
//      far are closed), with stopOnConnectFailure false the run goes on without that client;
//   2. one data buffer of dataLen zero bytes, shared by every operation;
//   3. a ping thread: every second fpsAct(clients) when given, then Ping() on every client; each reply stores its
//      round trip in the client's `delay` (and counts it in `pingReplies`);
//   4. one ticking thread per block of 1000 clients (LoadTestBlocks): it loops over its clients without sleeping;
//      once per millisecondsTimeout ms (LoadTestPacer) every client that is ready for ticks (Client::TickReady)
//      gets an Operation of Client::OperationCmd with the data buffer, and every such client runs one NetworkTick
//      per loop;
//   5. on cancel (the stop source): 100 ms, then the ping and ticking threads end and every client is closed
//      without waiting (Close(false, 100)).
// What differs between the transports is the client's policy:
//                 OperationCmd   TickReady                   Pacing
//   TCP           66             the socket is connected     FixedRate (Event::TimerTick)
//   UDP           3              Connected                   Deadline
// The clients do not set UseEngineThread, so each tick also runs their NetworkUpdate: their events and callbacks
// (onInit's handlers included) run on the ticking threads.
//
// Counters: the clients' traffic counters are never reset during a run (no per-second timer runs for them), so they
// are totals since the connect; the ping thread reads what the ticking threads write, so every counter is atomic.
// On the server, each client's first OperationSync is its login request and is not relayed, and pings sent before
// the login get no reply: measurements skip the first second.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "client/tcp_client.h"
#include "client/udp_client.h"
#include "net/send_tail.h"
#include "runtime/threading/timer_event.h"

namespace Net::Client {

// Clients per ticking thread.
inline constexpr std::int32_t LoadTestBlockSize = 1000;

// The sizes of the ticking blocks for `clients` clients, in order: full blocks of blockSize, the last one shorter
// (2500 -> 1000, 1000, 500). None for clients <= 0; blockSize below 1 counts as 1.
std::vector<std::int32_t> LoadTestBlocks(std::int32_t clients, std::int32_t blockSize = LoadTestBlockSize);

// When an operation is due on a ticking thread, given the interval in ms and the tick count of each loop:
//   FixedRate  the fixed-rate limiter Event::TimerTick: due times interval ms apart from the start of each second,
//              so ten a second at 100 ms, at most 1000 / interval + 1, and one a second for 1000 ms or more;
//   Deadline   due once the tick reaches a deadline (at first the start tick), which then moves on by the
//              interval; a deadline a whole interval or more behind (a stalled loop) moves to the tick plus the
//              interval instead, so a stall is not made up by a burst of operations.
// An interval below 1 makes every loop due.
enum class LoadTestPacing : std::uint8_t { FixedRate, Deadline };

class LoadTestPacer {
public:
    LoadTestPacer(LoadTestPacing pacing, std::int32_t interval, std::uint32_t startTick);
    bool Due(std::uint32_t tick);

private:
    LoadTestPacing pacing_;
    std::uint32_t interval_;
    std::uint32_t deadline_;
    Event::TimerTick timer_;
};

// A TCP client ticked by the harness. Its connect sends the hello and returns at once; it runs no thread.
class TcpClientTest : public TcpClient {
public:
    TcpClientTest();
    ~TcpClientTest() override;

    // The harness's policy for this transport (see the table above).
    static constexpr std::uint8_t OperationCmd = 66;
    static constexpr LoadTestPacing Pacing = LoadTestPacing::FixedRate;
    bool TickReady() const { return SocketConnected(); }

    // The last ping round trip in ms, and the number of ping replies so far.
    std::atomic<std::uint32_t> delay{0};
    std::atomic<std::int64_t> pingReplies{0};
    // Operations the harness added, and frames dropped whole because the socket took nothing more.
    std::atomic<std::int64_t> operationCount{0};
    std::atomic<std::int64_t> droppedFrames{0};

    // Totals since the connect: bytes received, bytes sent, frames sent, reads, records dispatched.
    std::int32_t revdSize() const { return receiveCount.load(); }
    std::int32_t sendSize() const { return sendCount.load(); }
    std::int32_t sendNum() const { return sendAmount.load(); }
    std::int32_t revdNum() const { return receiveAmount.load(); }
    std::int32_t resolveNum() const { return resolveAmount.load(); }

    // True while the socket is there and connected.
    bool SocketConnected() const;
    // "uid:{UID} conv:{Connected}" (True or False).
    std::string ToString() const;

    void Close(bool await = true, std::int32_t millisecondsTimeout = 100) override;

protected:
    // Socket, bounded connect, no-delay, the hello, Connected; ready true at once, without waiting for Identify and
    // without calling `result`. A failed connect throws (SocketException) to the caller of Connect.
    std::shared_future<bool> ConnectResult(const std::string& host, std::int32_t port, std::int32_t localPort,
                                           std::function<void(bool)> result) override;
    // Counters, then the frame to the socket at once. A short send keeps the rest, which goes out first (the next
    // tick or send), so the stream stays aligned; a frame that finds such a rest still pending, or the socket not
    // writable, is dropped whole and counted in droppedFrames (not logged: under load that would flood the log).
    void SendByteData(std::span<const std::uint8_t> frame) override;
    // Flushes a pending rest, then the TCP socket check.
    void OnNetworkTick() override;

private:
    Sockets::SendTail tail_;  // under sendMutex_
};

// A datagram client ticked by the harness. Its connect sends a raw Connect (21) record and returns at once, without
// the identify handshake; it runs no thread, and its frames bypass the kernel: each is one datagram on the socket.
// The server's replies still come through the server's kernel, which this client's read step feeds and
// acknowledges as usual.
class UdpClientTest : public UdpClient {
public:
    UdpClientTest();
    ~UdpClientTest() override;

    static constexpr std::uint8_t OperationCmd = 3;
    static constexpr LoadTestPacing Pacing = LoadTestPacing::Deadline;
    bool TickReady() const { return Connected.load(); }

    std::atomic<std::uint32_t> delay{0};
    std::atomic<std::int64_t> pingReplies{0};
    // Operations the harness added, and frames the socket refused (a full buffer, a datagram too long).
    std::atomic<std::int64_t> operationCount{0};
    std::atomic<std::int64_t> droppedFrames{0};
    // Kept for callers that expect it; nothing reads or writes it.
    std::vector<std::uint8_t> addressBuffer;

    std::int32_t revdSize() const { return receiveCount.load(); }
    std::int32_t sendSize() const { return sendCount.load(); }
    std::int32_t sendNum() const { return sendAmount.load(); }
    std::int32_t revdNum() const { return receiveAmount.load(); }
    std::int32_t resolveNum() const { return resolveAmount.load(); }

    // "uid:{UID} conv:{Connected}" (True or False).
    std::string ToString() const;
    // One NetworkTick when Connected.
    void Update();

protected:
    // A UDP socket (bound to localPort unless it is -1), connected to the server, non-blocking; a fresh kernel
    // state; a raw Connect record with an empty payload, flushed at once; Connected; result(true); ready true. A
    // socket or address failure throws to the caller of Connect.
    std::shared_future<bool> ConnectResult(const std::string& host, std::int32_t port, std::int32_t localPort,
                                           std::function<void(bool)> result) override;
    // Frames of a bare head or less are dropped (as the kernel path drops them); every other frame is counted, then
    // sent as one datagram. One the socket refuses is counted in droppedFrames (not logged: under load that would
    // flood the log).
    void SendByteData(std::span<const std::uint8_t> frame) override;
};

struct LoadTestSettings {
    std::string ip = "127.0.0.1";
    std::int32_t port = 9543;
    std::int32_t clientLen = 1;
    // Bytes of the operation's buffer (zeros).
    std::int32_t dataLen = 0;
    // Milliseconds between a client's operations.
    std::int32_t millisecondsTimeout = 100;
    // A failed connect ends the run (true) or leaves that client out (false).
    bool stopOnConnectFailure = true;
};

// One harness run over the transport of Client (TcpClientTest or UdpClientTest). The constructor starts it; the
// destructor cancels it and waits for its end.
template <class Client>
class LoadTest {
public:
    using ClientList = std::vector<Client*>;
    using InitAction = std::function<void(Client&)>;
    // Once a second on the ping thread, before the pings, with every client made.
    using FpsAction = std::function<void(const ClientList&)>;

    LoadTest(LoadTestSettings settings, InitAction onInit = {}, FpsAction fpsAct = {},
             std::shared_ptr<Share::IAdapter> adapter = {});
    ~LoadTest();
    LoadTest(const LoadTest&) = delete;
    LoadTest& operator=(const LoadTest&) = delete;

    // Cancelling it ends the run (as Cancel does).
    std::stop_source StopSource() { return runner_.get_stop_source(); }
    void Cancel() { runner_.request_stop(); }
    // Waits at most `limit` for the run to end (every client closed); true when it has.
    bool WaitFinished(std::chrono::milliseconds limit);
    bool Finished() const { return finished_.load(); }

    // Clients made (connected or not) and connects that failed so far.
    std::int32_t ClientsMade() const { return made_.load(); }
    std::int32_t ConnectFailures() const { return connectFailures_.load(); }
    // Every client made; read it only once Finished() is true (before that, fpsAct gets the list).
    const ClientList& Clients() const { return view_; }

private:
    void Run(std::stop_token stop);
    void PingLoop(std::stop_token stop);
    static void TickLoop(std::stop_token stop, std::vector<Client*> block, Share::Operation operation,
                         std::int32_t interval);

    LoadTestSettings settings_;
    InitAction onInit_;
    FpsAction fpsAct_;
    std::shared_ptr<Share::IAdapter> adapter_;
    std::vector<std::unique_ptr<Client>> clients_;
    ClientList view_;
    std::atomic<std::int32_t> made_{0};
    std::atomic<std::int32_t> connectFailures_{0};
    std::atomic<bool> finished_{false};
    std::mutex finishMutex_;
    std::condition_variable finishedCv_;
    std::jthread runner_;  // last: it starts once every member above exists
};

extern template class LoadTest<TcpClientTest>;
extern template class LoadTest<UdpClientTest>;
using TcpLoadTest = LoadTest<TcpClientTest>;
using UdpLoadTest = LoadTest<UdpClientTest>;

}  // namespace Net::Client
