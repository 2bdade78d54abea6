// The datagram client's receive path over seeded random datagrams, with no socket: each datagram goes through the
// read step's frame check, the ReliableTransport records into the kernel and every delivered message back through
// the frame reader, then one kernel Update and one main-thread pump. The datagrams are mostly well-formed frames of
// forged kernel datagrams (fragments of small messages that hold random records, acknowledgements, resend
// requests), then mutated. Every input must end in dispatched records or logged drops, with the kernel and the
// queues within their bounds.

#include <gtest/gtest.h>

#include <random>

#include "buffers/buffer_pool.h"
#include "buffers/pooled_segment.h"
#include "client/udp_client.h"
#include "tests/client/scripted_server.h"

namespace ClientTesting {
namespace {

using Net::Share::NetCmd;

class OfflineUdpClient : public Net::Client::UdpClient {
public:
    OfflineUdpClient() {
        UseEngineThread = true;
        LimitQueueCount = 64;
        openClient_.store(true);
        Connected.store(true);
    }
    // One datagram as the read step handles it; a failure goes to the tick's exception handling.
    void Read(std::span<const std::uint8_t> bytes) {
        Net::System::PooledSegment segment(Net::System::BufferPool::Take(65536));
        auto& s = *segment;
        std::copy(bytes.begin(), bytes.end(), s.Buffer.Data());
        s.Offset = 0;
        s.Position = 0;
        s.Count = std::int32_t(bytes.size());
        try {
            OnReceived(s);
            Kernel().Update();
            DrainQdp();
            SendDirect();
        } catch (const std::exception& e) {
            NetworkException(e);
        }
    }
};

Bytes Varint(std::uint32_t v) {
    Bytes out;
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(b);
    } while (v);
    return out;
}

TEST(UdpClientReceiveRandom, ForgedKernelTrafficStaysBounded) {
    Net::Testing::LogCapture quiet;
    std::mt19937 rng(20261228);
    const auto pick = [&](std::uint32_t n) { return std::uint32_t(rng() % n); };
    int dispatched = 0;  // over all rounds: the generator reaches the application
    for (int round = 0; round < 40; ++round) {
        OfflineUdpClient client;
        int seen = 0;
        client.OnReceiveDataHandle.Add([&seen, &dispatched](const Net::Share::RPCModel& m) {
            ++dispatched;
            // Touch the payload, so that the address sanitizer sees a stale view.
            if (m.buffer && m.count > 0) seen += m.buffer.Data()[m.index + m.count - 1];
        });
        std::uint32_t next = 0;  // the package the client expects next, as far as the generator knows
        for (int step = 0; step < 100; ++step) {
            Bytes kernelDatagram;
            switch (pick(5)) {
                case 0:
                case 1: {  // a whole small message: a frame of random raw records
                    Bytes records;
                    for (std::uint32_t r = pick(4); r > 0; --r) {
                        Bytes payload(pick(40));
                        for (auto& b : payload)
                            b = std::uint8_t(rng());
                        const std::uint8_t cmds[] = {40,
                                                     NetCmd::CallRpc,
                                                     NetCmd::RevdHeartbeat,
                                                     NetCmd::QueueUp,
                                                     NetCmd::ReliableTransport,
                                                     NetCmd::PingCallback};
                        records = Concat({records, Raw(cmds[pick(6)], payload)});
                    }
                    Bytes message(5);
                    Net::Protocol::WriteFrameHead(message.data(), std::int32_t(records.size()));
                    message = Concat({message, records});
                    const std::uint32_t package = pick(4) == 0 ? pick(3000) : next++;
                    kernelDatagram = Concat({Bytes{Net::Plugins::Cmd::Frame}, Varint(package), Varint(0),
                                             Varint(std::uint32_t(message.size())), message});
                    break;
                }
                case 2:  // one fragment of a larger message, perhaps never completed
                    kernelDatagram = Concat({Bytes{Net::Plugins::Cmd::Frame}, Varint(pick(2000)), Varint(pick(8)),
                                             Varint(1300 * (1 + pick(8))), Bytes(1300, std::uint8_t(rng()))});
                    break;
                case 3:
                    kernelDatagram =
                        Concat({Bytes{Net::Plugins::Cmd::Ack}, Varint(pick(50)), Varint(pick(4)), Varint(pick(5000))});
                    break;
                default:
                    kernelDatagram = Concat({Bytes{Net::Plugins::Cmd::DAck}, Varint(pick(50))});
                    break;
            }
            Bytes datagram = Frame({Raw(NetCmd::ReliableTransport, kernelDatagram)});
            // Mutations: a flipped bit, a random byte or a cut, now and then.
            for (std::uint32_t e = pick(3) == 0 ? 1 + pick(3) : 0; e > 0 && !datagram.empty(); --e) {
                const std::size_t at = pick(std::uint32_t(datagram.size()));
                switch (pick(3)) {
                    case 0:
                        datagram[at] ^= std::uint8_t(1u << pick(8));
                        break;
                    case 1:
                        datagram[at] = std::uint8_t(rng());
                        break;
                    default:
                        datagram.resize(at + 1);
                        break;
                }
            }
            client.Read(datagram);
            try {
                client.NetworkUpdate();
            } catch (const std::exception&) {
                // a posted job's failure reaches the pump's caller, as for the application
            }
            ASSERT_LE(client.RpcModels.Count(), client.LimitQueueCount);
            ASSERT_LE(client.Kernel().BufferedBytes(), client.Kernel().MaxBufferedBytes);
            ASSERT_LE(client.Kernel().ReassemblingPackages(), std::size_t(client.Kernel().ReceiveWindow) + 1);
        }
        (void)seen;
        client.Close(false, 0);
    }
    EXPECT_GT(dispatched, 100);
}

}  // namespace
}  // namespace ClientTesting
