/*
 * Connects over TCP on a connect thread, sends the hello, completes the handshake and then starts
 * the client's own thread. Outgoing frames pass through tail_, which holds the unsent rest of a
 * short send under sendMutex_; incoming segments pass through reader_ under readMutex_. Both are
 * emptied before a new socket is set, so bytes of one connection do not leak into the next. A
 * failed connect ends as a false result, while a lost connection found in a network tick is
 * thrown.
 */
#include "client/tcp_client.h"

#include <fmt/format.h>

#include "engine/clock.h"
#include "net/resolver.h"
#include "runtime/logging/n_debug.h"
#include "runtime/storage/config.h"

namespace Net::Client {

using Event::NDebug;
using Share::NetCmd;

TcpClient::TcpClient() : reader_(Config::Config::BaseCapacity()) {}

TcpClient::TcpClient(bool useEngineThread) : TcpClient() {
    UseEngineThread = useEngineThread;
}

// Qualified because derived parts are already destroyed; no override can be reached from here.
TcpClient::~TcpClient() {
    TcpClient::Close(false, 0);
}

// Writes directly to the socket and not through tail_, so it returns only once the whole hello is
// handed over and throws otherwise.
void TcpClient::SendHello(Sockets::Socket& socket) {
    const std::vector<std::uint8_t> hello =
        Protocol::WriteHello(PreUserId.load(), Token(), GetPackageAdapter().get(), Settings());
    // One send: a fresh connection's window takes these few bytes at once. Should it take part only, the rest
    // follows within the connect time-out, so the server still reads one hello.
    std::span<const std::uint8_t> rest(hello);
    const std::uint32_t start = Engine::Clock::TickCount();
    // Bounded twice: by ConnectTimeout, and by the pass count should PollWrite return at once each
    // time. A 40-byte hello of which 25 are taken leaves 15 for the next pass.
    for (int pass = 0; pass < 1000 && !rest.empty(); ++pass) {
        const Sockets::IoResult r = socket.Send(rest);
        if (r.Failed()) throw Sockets::SocketException(r.error, "hello send failed");
        if (r.Done()) rest = rest.subspan(std::size_t(r.bytes));
        if (rest.empty()) return;
        // The unsigned difference survives a wrap of the tick counter: start 4294967290 and now 10
        // give 16 ms.
        if (static_cast<std::int32_t>(Engine::Clock::TickCount() - start) >= std::int32_t(ConnectTimeout)) break;
        socket.PollWrite(std::chrono::milliseconds(10));
    }
    if (!rest.empty()) throw Exception("hello not sent");
}

// The socket is returned only when connected. On an exception the local pointer releases it, so
// the client never holds a half-open one.
std::shared_ptr<Sockets::Socket> TcpClient::OpenSocket(const std::string& h, std::int32_t p, std::int32_t local) {
    auto socket = std::make_shared<Sockets::Socket>(Sockets::Socket::Tcp());
    socket->SetNoDelay(true);
    if (local != -1) socket->Bind(Sockets::Endpoint::Any(std::uint16_t(local)));
    // Non-blocking and bounded: a dead address fails within the time-out, not the system's SYN time-out.
    socket->Connect(Sockets::Resolve(h, std::uint16_t(p)), std::chrono::milliseconds(ConnectTimeout));
    return socket;
}

// Returns at once; the outcome arrives through both result and the future. result runs before the
// future is ready, so it must not wait on that future.
std::shared_future<bool> TcpClient::ConnectResult(const std::string& h, std::int32_t p, std::int32_t local,
                                                  std::function<void(bool)> result) {
    // Shared because a promise cannot be copied, and the lambda that captures it has to stay
    // copyable to fit a std::function.
    auto promise = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> future = promise->get_future().share();
    localPort = local;
    RunConnectThread([this, h, p, local, result, promise](std::stop_token) {
        try {
            auto socket = OpenSocket(h, p, local);
            {
                std::lock_guard lock(sendMutex_);
                tail_.Clear();
            }
            {
                std::lock_guard lock(readMutex_);
                reader_.Reset();
            }
            // Set before the handshake, which needs the connection in place, but after the resets
            // above.
            SetSocket(socket);
            SendHello(*socket);
            Handshake(Engine::Clock::TickCount(), "uid赋值失败!连接超时处理");
            StartupThread();
            if (result) result(true);
            promise->set_value(true);
        } catch (const std::exception& e) {
            NDebug::LogError(std::string("连接错误:") + e.what());
            Connected.store(false);
            SetSocket(nullptr);
            if (result) result(false);
            promise->set_value(false);
        }
    });
    return future;
}

void TcpClient::OnNetworkTick() {
    auto socket = Socket();
    if (!socket) return;
    {
        // A pending rest goes first, so the stream continues where the last frame broke off. The
        // lock is released before the check below can throw.
        std::lock_guard lock(sendMutex_);
        if (tail_.Pending()) tail_.Flush(*socket);
    }
    if (!socket->Connected()) throw SocketFailure(10101, "socket no longer connected (10101)");
}

void TcpClient::OnReceived(System::ISegment& segment) {
    // One reader at a time; a Close on another thread resets the reader only between reads.
    std::lock_guard lock(readMutex_);
    reader_.Feed(segment, *this, Settings());
}

// Converted to float before multiplying, since received * 100 would overflow an int32 above about
// 21 MB. 512 of 2048 gives 25. A total of zero or less is ignored, which also avoids the division.
void TcpClient::OnReceiveProgress(std::int32_t received, std::int32_t total) {
    if (total <= 0) return;
    Share::RTProgress progress(float(received) * 100.0f / float(total), Share::RTState::Sending);
    // The handler is looked up when the queued call runs, so one removed in the meantime is not
    // called.
    WorkerQueue.Call([this, progress] {
        if (auto handler = OnRevdRTProgress()) handler(progress);
    });
}

// Counts the frame before trying to send it, so the counters include frames that did not go out.
void TcpClient::SendByteData(std::span<const std::uint8_t> frameBytes) {
    sendCount += std::int32_t(frameBytes.size());
    sendAmount += 1;
    auto socket = Socket();
    if (!socket) return;
    const auto r = tail_.Send(*socket, frameBytes);
    switch (r.status) {
        case Sockets::SendTail::Status::Sent:
            break;
        case Sockets::SendTail::Status::WindowFull:
            NDebug::LogError("发送窗口已满,等待对方接收中!");
            break;
        case Sockets::SendTail::Status::Partial:
            // Logs what is still unsent: 600 bytes taken of a 1000-byte frame reports 400. Those
            // stay in tail_ for OnNetworkTick to flush.
            NDebug::LogError(fmt::format("发送了{0}个字节失败!", std::int64_t(frameBytes.size()) - r.sent));
            break;
        case Sockets::SendTail::Status::Failed:
            if (OnSendErrorHandle) OnSendErrorHandle(frameBytes);
            break;
    }
}

bool TcpClient::HeartHandler() {
    try {
        // This method never lowers heart, so once past the limit each further call acts again
        // until it is reset elsewhere. With a limit of 5, the count of 6 is the first to act.
        const std::int32_t h = ++heart;
        if (h > HeartLimit()) {
            if (Connected.load())
                Send(NetCmd::SendHeartbeat, Protocol::EmptyPayload());
            else
                InternalReconnection();
        }
    } catch (...) {
    }
    // Still evaluated after a swallowed exception, so a failed heartbeat or reconnect attempt
    // alone does not turn the answer false; closing the client or using up ReconnectCount does.
    return openClient_.load() && CurrReconnect.load() < ReconnectCount;
}

// Shuts the connection down first and then empties the buffers. On the client's own thread the
// reader is skipped, because OnReceived may be holding readMutex_ further up the same stack.
void TcpClient::Close(bool await, std::int32_t millisecondsTimeout) {
    CloseConnection(true, await, millisecondsTimeout);
    {
        std::lock_guard lock(sendMutex_);
        tail_.Clear();
    }
    // A Close from inside a read (a ThreadRpc handler) leaves the reader to the next connect, which resets it.
    if (!OnClientThread()) {
        std::lock_guard lock(readMutex_);
        reader_.Reset();
    }
    NDebug::Log("客户端已关闭！");
}

}  // namespace Net::Client
