#include "server/udp_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "buffers/buffer_pool.h"
#include "buffers/varint.h"
#include "engine/clock.h"
#include "net/reactor.h"
#include "protocol/frame_format.h"
#include "protocol/frame_writer.h"
#include "runtime/logging/n_debug.h"
#include "runtime/threading/thread_name.h"
#include "serialization/model/net_cmd.h"

namespace Net::Server {

using Engine::Clock;
using Event::NDebug;
using Sockets::Endpoint;
using Sockets::Reactor;
using Sockets::Socket;

namespace {

// Bounds of every player kernel's reassembly: packages past the next one to deliver, and bytes held for messages
// not yet delivered.
constexpr std::uint32_t KernelReceiveWindow = 1024;
constexpr std::int64_t KernelBufferedBytes = 16 * 1024 * 1024;
// Datagrams the completion thread takes one after the other before it re-arms its receive.
constexpr std::int32_t ReceivesPerWake = 256;
// Longest wait of the completion thread; a stop wakes it at once.
constexpr std::chrono::milliseconds ReceiveWait{100};

// A player's kernel with the sizes of the frames handed to it and not yet cut, for MaxKernelQueuedBytes. The
// ledger is changed under the kernel's own lock.
class PlayerKernel final : public Plugins::QdpKernel {
public:
    // True while the player's accept runs.
    std::atomic<bool> accepting{true};
    std::deque<std::int32_t> uncut;
    std::int64_t uncutBytes = 0;

    // Bytes held: frames not yet cut, and MTU per fragment not yet acknowledged. Under SyncRoot.
    std::int64_t QueuedBytes() {
        const std::size_t pending = PendingSend();
        while (uncut.size() > pending) {
            uncutBytes -= uncut.front();
            uncut.pop_front();
        }
        return uncutBytes + std::int64_t(UnackedFragments()) * MTU;
    }
};

std::shared_ptr<PlayerKernel> KernelOf(const PlayerRef& client) {
    return std::dynamic_pointer_cast<PlayerKernel>(client->Qdp());
}

// Writes one kernel datagram as one frame holding one raw ReliableTransport record, packed by the adapter, and
// sends it to `to`.
void SendKernelDatagram(ServerCore& core, Socket& socket, const Endpoint& to, std::span<const std::uint8_t> datagram) {
    Share::IPackageAdapter* adapter = core.PackageAdapter.get();
    const std::int32_t reserve = core.frame + (adapter ? adapter->HeadCount() : 0);
    const std::int32_t n = std::int32_t(datagram.size());
    System::SegmentRef segment = System::BufferPool::Take(reserve + 2 + System::Varint::Size(std::uint32_t(n)) + n);
    struct GiveBack {
        System::SegmentRef& s;
        ~GiveBack() { s->Dispose(); }
    } giveBack{segment};
    segment->Count = reserve;
    segment->Position = reserve;
    segment->WriteByte(Protocol::LeadRaw);
    segment->WriteByte(Share::NetCmd::ReliableTransport);
    segment->Write(n);
    if (n > 0) segment->Write(datagram.data(), n);
    Protocol::FrameWriter::PackFrame(*segment, adapter, core.frame);
    socket.SendTo({segment->Buffer.Data() + segment->Offset, std::size_t(segment->Count)}, to);
}

// Set while this thread dispatches a message its kernel delivered.
thread_local bool t_delivering = false;
// Set while this thread runs an accept step; the kernel it made for the new player.
thread_local bool t_accepting = false;
thread_local std::shared_ptr<PlayerKernel> t_acceptKernel;

}  // namespace

struct UdpTransport::Impl {
    Impl(ServerCore& c, bool completionForm) : core(c), completion(completionForm) {}

    ServerCore& core;
    const bool completion;

    mutable std::mutex quarantineMutex;
    std::unordered_map<Endpoint, std::uint32_t> quarantine;  // end point -> tick until which it is ignored
    std::size_t sweepAt = 1024;

    void Quarantine(const Endpoint& remote);
    void Deliver(const PlayerRef& client, Plugins::QdpKernel& kernel);
    void ReceiveLoop(std::stop_token stop);
    void OnIOCompleted(const Sockets::IoResult& result, const Endpoint& from, System::ISegment& segment);
};

UdpTransport::AcceptScope::AcceptScope() {
    t_accepting = true;
}

UdpTransport::AcceptScope::~AcceptScope() {
    if (t_acceptKernel) t_acceptKernel->accepting.store(false);
    t_acceptKernel.reset();
    t_accepting = false;
}

UdpTransport::UdpTransport(ServerCore& core, bool completion) : impl_(std::make_unique<Impl>(core, completion)) {}

UdpTransport::~UdpTransport() = default;

void UdpTransport::CreateServerSocket(std::uint16_t port) {
    auto socket = std::make_shared<Socket>(Socket::Udp());
    socket->Bind(Endpoint::Any(port));
    impl_->core.Server = std::move(socket);
}

std::vector<std::pair<std::string, std::jthread>> UdpTransport::CreateThreads() {
    std::vector<std::pair<std::string, std::jthread>> threads;
    if (!impl_->completion) return threads;
    std::jthread receive([impl = impl_.get()](std::stop_token stop) { impl->ReceiveLoop(stop); });
    System::NameThread(receive.native_handle(), "UdpIocp");
    threads.emplace_back("UdpCompletion", std::move(receive));
    return threads;
}

// ---- per player --------------------------------------------------------------------------------------------------

void UdpTransport::AcceptHander(const PlayerRef& client) {
    ServerCore& core = impl_->core;
    auto kernel = std::make_shared<PlayerKernel>();
    kernel->MTU = std::uint16_t(std::clamp(core.MTU, 1, 65535));
    kernel->RTO = core.RTO;
    kernel->MTPS = core.MTPS;
    kernel->FlowControl = core.FlowControl;
    kernel->RemotePoint = client->RemotePoint.ToString();
    // A delivered message is one frame: its head and a body of at most PackageSize.
    kernel->MaxMessageBytes = core.frame + core.PackageSize;
    kernel->ReceiveWindow = KernelReceiveWindow;
    kernel->MaxBufferedBytes = KernelBufferedBytes;
    // The sender holds neither the player nor the socket: a kernel outliving either sends nothing.
    std::weak_ptr<Socket> socket = core.Server;
    const Endpoint to = client->RemotePoint;
    kernel->OnSender = [&core, socket, to](std::span<const std::uint8_t> datagram) {
        if (std::shared_ptr<Socket> s = socket.lock()) SendKernelDatagram(core, *s, to, datagram);
    };
    if (t_accepting) {
        t_acceptKernel = kernel;
    } else {
        kernel->accepting.store(false);
    }
    client->SetQdp(std::move(kernel));
}

void UdpTransport::AfterSend(const PlayerRef& client) {
    if (!t_accepting || !t_acceptKernel || client->Qdp() != t_acceptKernel) return;
    // The refusal's flush only handed Identify and ServerFull to the kernel, and the player is removed at its
    // thread's next pass, before any Update of that thread would send them.
    t_acceptKernel->Update();
}

void UdpTransport::Forget(const PlayerRef& client) {
    if (client) impl_->Quarantine(client->RemotePoint);
}

void UdpTransport::Impl::Quarantine(const Endpoint& remote) {
    if (core.EndpointQuarantine <= 0) return;
    const std::uint32_t now = Clock::TickCount();
    std::lock_guard lock(quarantineMutex);
    quarantine.insert_or_assign(remote, now + std::uint32_t(core.EndpointQuarantine));
    // Entries come only from players accepted before (MaxAcceptsPerSecond), and expired ones go at each sweep.
    if (quarantine.size() >= sweepAt) {
        std::erase_if(quarantine, [now](const auto& entry) { return Clock::Reached(now, entry.second); });
        sweepAt = std::max<std::size_t>(1024, quarantine.size() * 2);
    }
}

bool UdpTransport::Quarantined(const Endpoint& remote) {
    std::lock_guard lock(impl_->quarantineMutex);
    auto it = impl_->quarantine.find(remote);
    if (it == impl_->quarantine.end()) return false;
    if (!Clock::Reached(Clock::TickCount(), it->second)) return true;
    impl_->quarantine.erase(it);
    return false;
}

std::size_t UdpTransport::QuarantineCount() const {
    std::lock_guard lock(impl_->quarantineMutex);
    return impl_->quarantine.size();
}

void UdpTransport::SendByteData(const PlayerRef& client, std::span<const std::uint8_t> buffer) {
    impl_->core.ServerCore::SendByteData(client, buffer);
    if (std::int32_t(buffer.size()) <= impl_->core.frame) return;
    std::shared_ptr<PlayerKernel> kernel = KernelOf(client);
    if (!kernel) return;
    std::lock_guard lock(kernel->SyncRoot());
    kernel->Send(System::Bytes::CopyOf(buffer));
    kernel->uncut.push_back(std::int32_t(buffer.size()));
    kernel->uncutBytes += std::int64_t(buffer.size());
}

bool UdpTransport::MaySend(const PlayerRef& client) {
    std::shared_ptr<PlayerKernel> kernel = KernelOf(client);
    if (!kernel) return true;
    if (kernel->accepting.load() && kernel != t_acceptKernel) return false;
    std::lock_guard lock(kernel->SyncRoot());
    return kernel->QueuedBytes() <= impl_->core.MaxKernelQueuedBytes;
}

void UdpTransport::Input(const PlayerRef& client, const Share::RPCModel& model) {
    // Kernel datagrams come as datagrams only: one nested in a delivered message would let a peer recurse through
    // the kernel once per nesting level.
    if (t_delivering) {
        // The text is this server's own.
        if (impl_->core.AllowLog(*client, LogKind::ProtocolError))
            NDebug::LogError(fmt::format("[{0}]嵌套的可靠传输数据报已丢弃!", client->ToString()));
        return;
    }
    std::shared_ptr<Plugins::QdpKernel> kernel = client->Qdp();
    if (!kernel) return;
    if (model.buffer && model.count > 0)
        kernel->Input(std::span<const std::uint8_t>(model.buffer.Data() + model.index, std::size_t(model.count)));
    impl_->Deliver(client, *kernel);
}

void UdpTransport::Update(const PlayerRef& client) {
    std::shared_ptr<Plugins::QdpKernel> kernel = client->Qdp();
    if (!kernel) return;
    kernel->Update();
    // Messages left by a dispatch that failed. In the completion form only the completion thread dispatches, so
    // that a player's messages are never dispatched by two threads at once.
    if (!impl_->completion) impl_->Deliver(client, *kernel);
}

void UdpTransport::Impl::Deliver(const PlayerRef& client, Plugins::QdpKernel& kernel) {
    if (t_delivering) return;
    struct Delivering {
        Delivering() { t_delivering = true; }
        ~Delivering() { t_delivering = false; }
    } delivering;
    // Each Receive takes one message the kernel holds already; the loop ends when none is left.
    for (;;) {
        System::SegmentRef message;
        kernel.Receive(message);
        if (!message) return;
        struct GiveBack {
            System::SegmentRef& s;
            ~GiveBack() { s->Dispose(); }
        } giveBack{message};
        message->Position = message->Offset;
        // One message's failing handler ends that message only, as for a frame.
        try {
            core.DataCRCHandler(client, *message, false);
        } catch (const std::exception& e) {
            NDebug::LogError(e.what());
        } catch (...) {
            NDebug::LogError("UdpServer: unknown exception");
        }
    }
}

void UdpTransport::Clear() {
    std::lock_guard lock(impl_->quarantineMutex);
    impl_->quarantine.clear();
    impl_->sweepAt = 1024;
}

// ---- completion receive ------------------------------------------------------------------------------------------

void UdpTransport::Impl::ReceiveLoop(std::stop_token stop) {
    std::shared_ptr<Socket> socket = core.Server;
    if (!socket) return;
    // The receive state: one pooled segment of the pool's default size and the remote end point of the last
    // receive, the socket's own end point at first.
    System::SegmentRef segment = System::BufferPool::Take();
    struct GiveBack {
        System::SegmentRef& s;
        ~GiveBack() { s->Dispose(); }
    } giveBack{segment};
    Endpoint remote = socket->LocalEndpoint();
    constexpr std::uint64_t key = 1;
    try {
        Reactor reactor;
        reactor.AddOneShot(*socket, Reactor::Read, key);
        std::stop_callback wake(stop, [&reactor] { reactor.Wake(); });
        std::array<Reactor::Event, 4> events;
        while (core.IsRunServer.load() && !stop.stop_requested()) {
            const Reactor::WaitResult waited = reactor.Wait(events, ReceiveWait);
            bool ready = false;
            for (std::int32_t i = 0; i < waited.count; ++i)
                ready = ready || events[std::size_t(i)].key == key;
            if (!ready) continue;
            // One receive at a time: each completion is handled before the next receive starts.
            for (std::int32_t i = 0; i < ReceivesPerWake && !stop.stop_requested(); ++i) {
                const Sockets::IoResult result = socket->ReceiveFrom(
                    std::span<std::uint8_t>(segment->Buffer.Data() + segment->Offset, std::size_t(segment->Length)),
                    remote);
                if (result.WouldBlock()) break;
                OnIOCompleted(result, remote, *segment);
            }
            reactor.Rearm(*socket, Reactor::Read, key);
        }
    } catch (const std::exception& e) {
        if (core.IsRunServer.load()) NDebug::LogError(e.what());
    }
}

void UdpTransport::Impl::OnIOCompleted(const Sockets::IoResult& result, const Endpoint& from,
                                       System::ISegment& segment) {
    // An empty or failed receive is dropped; the caller re-arms in every case.
    if (!result.Done() || result.bytes <= 0) return;
    segment.Position = segment.Offset;
    segment.Count = result.bytes;
    core.receiveAmount.fetch_add(1, std::memory_order_relaxed);
    core.receiveCount.fetch_add(result.bytes, std::memory_order_relaxed);
    try {
        core.ReceiveProcessedDirect(from, segment, false);
    } catch (const std::exception& e) {
        NDebug::LogError(e.what());
    } catch (...) {
        NDebug::LogError("UdpServerIocp: unknown exception");
    }
}

}  // namespace Net::Server
