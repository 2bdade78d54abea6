#pragma once
// TcpClient: the client over one TCP connection. It adds to ClientBase the hello, the reassembly of frames from the
// byte stream, the write-ready check and the out-buffer of each send, the socket check of every tick, its own
// heartbeat rule and its own Close.
//
// Hello: the first send of a connection is the varint PreUserId; on a reconnection with a reconnect token held, the
// same send goes on with one frame holding one raw record 16 of the token.
//
// Sending: every frame is sent, a bare head included. A frame that finds the socket not writable, or a tail of an
// earlier frame still pending, is dropped whole with "发送窗口已满,等待对方接收中!"; a short send logs
// "发送了{0}个字节失败!" and keeps the rest, which goes out before any later frame, so the stream stays aligned.
//
// Heartbeat: past HeartLimit silent intervals a SendHeartbeat goes out every interval with no upper bound; the
// connection is declared lost only by a socket failure (a failed read, the socket check, a failed send).

#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "client/client_base.h"
#include "net/send_tail.h"
#include "protocol/tcp_stream_reader.h"

namespace Net::Client {

class TcpClientTest;

class TcpClient : public ClientBase {
public:
    TcpClient();
    explicit TcpClient(bool useEngineThread);
    ~TcpClient() override;

    std::int32_t HeartInterval() const override { return tcpHeartInterval_.load(); }
    void SetHeartIntervalValue(std::int32_t value) override { tcpHeartInterval_.store(value); }
    std::uint8_t HeartLimit() const override { return tcpHeartLimit_.load(); }
    void SetHeartLimit(std::uint8_t value) override { tcpHeartLimit_.store(value); }

    bool HeartHandler() override;
    // Queues and flushes Disconnect in any state; keeps the send queue.
    void Close(bool await = true, std::int32_t millisecondsTimeout = 100) override;

    // The time a connect (the TCP handshake) and the wait for the server's Identify reply may take each, in ms.
    static constexpr std::uint32_t ConnectTimeout = 8000;

    // The load test (client/load_test.h): clientLen test clients against ip:port, each adding an operation of
    // dataLen bytes every millisecondsTimeout ms, all pinged once a second. Returns the source that stops it. A
    // run is kept until it has ended (the next Testing call lets go of ended runs); one still going when the
    // process exits is stopped and waited for then.
    static std::stop_source Testing(const std::string& ip, std::int32_t port, std::int32_t clientLen,
                                    std::int32_t dataLen, std::int32_t millisecondsTimeout,
                                    std::function<void(TcpClientTest&)> onInit = {},
                                    std::function<void(const std::vector<TcpClientTest*>&)> fpsAct = {},
                                    std::shared_ptr<Share::IAdapter> adapter = {});

protected:
    std::shared_future<bool> ConnectResult(const std::string& host, std::int32_t port, std::int32_t localPort,
                                           std::function<void(bool)> result) override;
    void OnNetworkTick() override;
    void OnReceived(System::ISegment& segment) override;
    void SendByteData(std::span<const std::uint8_t> frame) override;
    bool SendsBareFrames() const override { return true; }
    void OnReceiveProgress(std::int32_t received, std::int32_t total) override;
    // The hello of a connection, sent whole within the connect time-out.
    void SendHello(Sockets::Socket& socket);
    // A no-delay TCP socket, bound to localPort unless it is -1, connected to host:port within ConnectTimeout
    // (SocketException otherwise).
    std::shared_ptr<Sockets::Socket> OpenSocket(const std::string& host, std::int32_t port, std::int32_t localPort);

private:
    std::atomic<std::int32_t> tcpHeartInterval_{600000};
    std::atomic<std::uint8_t> tcpHeartLimit_{2};
    std::mutex readMutex_;
    Protocol::TcpStreamReader reader_;
    Sockets::SendTail tail_;
};

}  // namespace Net::Client
