#pragma once
// UdpClient: the client over one connected IPv4 UDP socket with one reliable-datagram kernel (QdpKernel). The
// connect, the handshake (identify requests until the Identify reply), the read step and the heartbeat are
// ClientBase's datagram forms; this class makes the kernel, forwards the datagram settings to it and puts its
// datagrams on the socket.
//
// Wire form, both ends alike:
//   message   one frame as the frame writer builds it (frame head, adapter head, records);
//   kernel    the frame, whole, is one kernel message, cut into fragments of at most MTU bytes and acknowledged;
//   datagram  one UDP datagram = one frame holding exactly one raw ReliableTransport (15) record whose payload is
//             one kernel datagram (fragment or acknowledgement).
// With the default MTU of 1300 no datagram exceeds 1341 bytes: fragment head <= 16, record head 4, frame head 5,
// adapter head 0 or 16.
//
// Sending: the send pass hands each frame to the kernel (ClientBase::SendByteData); the kernel's datagrams leave at
// once from its sender, not through the send queue, so they also leave during the handshake and are not subject to
// the queue limit.
//
// Threads: the kernel locks itself. Its Update and Input run on the network thread (or the connect thread during
// the handshake) and the sender runs inside the kernel's lock on that thread; the send pass calls the kernel under
// sendMutex_, so the lock order is sendMutex_, then the kernel's, and the sender never takes sendMutex_. The
// forwarding properties read and write the kernel's settings under its lock; its progress events run on the
// network thread. A new socket (every connect and reconnection attempt) starts a new kernel state, keeping the
// settings and the sender; Close disposes the kernel after stopping the threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "client/client_base.h"
#include "protocol/qdp_kernel.h"

namespace Net::Client {

class UdpClientTest;

class UdpClient : public ClientBase {
public:
    UdpClient();
    explicit UdpClient(bool useEngineThread);
    ~UdpClient() override;

    // Forwarded to the kernel. MTU must lie in 1..65535 (the kernel keeps it as an unsigned 16-bit value):
    // ArgumentOutOfRangeException otherwise. Both ends must use the same MTU.
    std::int32_t MTU() const override;
    void SetMTU(std::int32_t value) override;
    std::int32_t RTO() const override;
    void SetRTO(std::int32_t value) override;
    std::int32_t MTPS() const override;
    void SetMTPS(std::int32_t value) override;
    Plugins::FlowControlMode FlowControl() const override;
    void SetFlowControl(Plugins::FlowControlMode value) override;
    RTProgressHandler OnRevdRTProgress() const override;
    void SetOnRevdRTProgress(RTProgressHandler handler) override;
    RTProgressHandler OnSendRTProgress() const override;
    void SetOnSendRTProgress(RTProgressHandler handler) override;

    // Asks the server for another player's end point: a raw P2P (28) record of uid as 4 little-endian bytes. The
    // reply reaches OnP2PCallback on the main thread; an unknown uid gets none.
    void GetP2P(std::int32_t uid);

    // The load test over datagrams (client/load_test.h), as TcpClient::Testing: clientLen test clients against
    // ip:port, each adding an operation of dataLen bytes every millisecondsTimeout ms, all pinged once a second.
    // Returns the source that stops it.
    static std::stop_source Testing(const std::string& ip, std::int32_t port, std::int32_t clientLen,
                                    std::int32_t dataLen, std::int32_t millisecondsTimeout,
                                    std::function<void(UdpClientTest&)> onInit = {},
                                    std::function<void(const std::vector<UdpClientTest*>&)> fpsAct = {},
                                    std::shared_ptr<Share::IAdapter> adapter = {});

    // The kernel itself (the same object as Qdp()).
    Plugins::QdpKernel& Kernel() const { return *kernel_; }

private:
    // The kernel's sender: one frame with one raw ReliableTransport record of `datagram`, sent as one datagram.
    void SendDatagram(std::span<const std::uint8_t> datagram);

    std::shared_ptr<Plugins::QdpKernel> kernel_;
};

// The client that the transport name Qdp selects: a UdpClient with nothing added.
class QdpClient : public UdpClient {
public:
    QdpClient() = default;
    explicit QdpClient(bool useEngineThread) : UdpClient(useEngineThread) {}
};

}  // namespace Net::Client
