#include "client/udp_client.h"

#include "protocol/connection_records.h"
#include "protocol/frame_writer.h"

namespace Net::Client {

using Share::NetCmd;

namespace {

// Writes the one frame of a kernel datagram through the ordinary frame writer and puts it on the socket.
class DatagramFrameHost final : public Protocol::IFrameWriterHost {
public:
    DatagramFrameHost(Share::IPackageAdapter* adapter, Sockets::Socket& socket, std::string name)
        : adapter_(adapter), socket_(socket), name_(std::move(name)) {}

    Share::IPackageAdapter* PackageAdapter() override { return adapter_; }
    System::Bytes SerializeRpc(const Share::RPCModel&) override { return {}; }  // raw records only
    // A datagram that the system does not take (a full buffer, a refused peer) is lost like any other: the kernel
    // sends a fragment again until it is acknowledged, and the read step reports a dead peer.
    void SendFrame(std::span<const std::uint8_t> frame) override { (void)socket_.Send(frame); }
    std::string LogName() const override { return name_; }

private:
    Share::IPackageAdapter* adapter_;
    Sockets::Socket& socket_;
    std::string name_;
};

// Frame head, adapter head and the record head (lead, command, a length varint of up to 3 bytes) around the
// datagram, with room to spare.
constexpr std::int32_t DatagramFrameSlack = 8;

}  // namespace

UdpClient::UdpClient() : kernel_(std::make_shared<Plugins::QdpKernel>()) {
    kernel_->OnSender = [this](std::span<const std::uint8_t> datagram) { SendDatagram(datagram); };
    SetQdp(kernel_);
}

UdpClient::UdpClient(bool useEngineThread) : UdpClient() {
    UseEngineThread = useEngineThread;
}

UdpClient::~UdpClient() {
    Close(false, 0);
}

void UdpClient::SendDatagram(std::span<const std::uint8_t> datagram) {
    // Inside the kernel's lock, on the thread that runs the kernel: never takes sendMutex_.
    auto socket = Socket();
    if (!socket || datagram.empty()) return;
    auto adapter = GetPackageAdapter();
    DatagramFrameHost host(adapter.get(), *socket, LogName());
    const Protocol::FrameSettings settings = Settings();
    const std::int32_t size =
        settings.frame + (adapter ? adapter->HeadCount() : 0) + std::int32_t(datagram.size()) + DatagramFrameSlack;
    Protocol::FrameWriter::Pass pass(host, settings, size);
    pass.Add(Share::RPCModel::Raw(NetCmd::ReliableTransport, System::Bytes::CopyOf(datagram)));
    pass.Finish();
}

std::int32_t UdpClient::MTU() const {
    std::lock_guard lock(kernel_->SyncRoot());
    return kernel_->MTU;
}

void UdpClient::SetMTU(std::int32_t value) {
    if (value < 1 || value > 65535)
        throw ArgumentOutOfRangeException("MTU must lie in 1..65535 (the kernel keeps it in 16 bits).", "value");
    std::lock_guard lock(kernel_->SyncRoot());
    kernel_->MTU = std::uint16_t(value);
}

std::int32_t UdpClient::RTO() const {
    std::lock_guard lock(kernel_->SyncRoot());
    return kernel_->RTO;
}

void UdpClient::SetRTO(std::int32_t value) {
    std::lock_guard lock(kernel_->SyncRoot());
    kernel_->RTO = value;
}

std::int32_t UdpClient::MTPS() const {
    std::lock_guard lock(kernel_->SyncRoot());
    return kernel_->MTPS;
}

void UdpClient::SetMTPS(std::int32_t value) {
    std::lock_guard lock(kernel_->SyncRoot());
    kernel_->MTPS = value;
}

Plugins::FlowControlMode UdpClient::FlowControl() const {
    std::lock_guard lock(kernel_->SyncRoot());
    return kernel_->FlowControl;
}

void UdpClient::SetFlowControl(Plugins::FlowControlMode value) {
    std::lock_guard lock(kernel_->SyncRoot());
    kernel_->FlowControl = value;
}

ClientBase::RTProgressHandler UdpClient::OnRevdRTProgress() const {
    std::lock_guard lock(kernel_->SyncRoot());
    return kernel_->OnRevdProgress;
}

void UdpClient::SetOnRevdRTProgress(RTProgressHandler handler) {
    std::lock_guard lock(kernel_->SyncRoot());
    kernel_->OnRevdProgress = std::move(handler);
}

ClientBase::RTProgressHandler UdpClient::OnSendRTProgress() const {
    std::lock_guard lock(kernel_->SyncRoot());
    return kernel_->OnSendProgress;
}

void UdpClient::SetOnSendRTProgress(RTProgressHandler handler) {
    std::lock_guard lock(kernel_->SyncRoot());
    kernel_->OnSendProgress = std::move(handler);
}

void UdpClient::GetP2P(std::int32_t uid) {
    SendRT(NetCmd::P2P, Protocol::WriteP2PRequest(uid));
}

}  // namespace Net::Client
