// Feeds arbitrary datagrams, clock steps and receives into one QdpKernel that also has messages of its own in flight.
//
// Input: byte 0 picks the MTU (1 to 64), byte 1 the flow-control mode and the start tick (just below the 32-bit wrap);
// then records of [op][length][length bytes]: op % 4 of 0 or 1 hands the bytes to Input, 2 advances the clock by
// op x 4 ms and calls Update, 3 takes every delivered message out.
//
// Checked besides memory safety: every emitted datagram is a fragment or an acknowledgement, progress stays within
// 0 to 100, every delivered message has a length the kernel accepts, and the bytes held for reassembly stay within
// the budget plus the one message that is always accepted.

#include <cstddef>
#include <cstdint>
#include <span>

#include "buffers/bytes.h"
#include "fuzz/quiet_log.h"
#include "protocol/qdp_kernel.h"

namespace {

using Net::Plugins::FlowControlMode;
using Net::Plugins::QdpKernel;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::QuietLog();
    if (size < 2) return 0;

    QdpKernel k;
    k.MTU = std::uint16_t(1 + data[0] % 64);
    k.FlowControl = (data[1] & 1) ? FlowControlMode::Quick : FlowControlMode::Normal;
    k.RTO = 50;
    k.MaxMessageBytes = 4096;
    k.ReceiveWindow = 8;
    k.MaxBufferedBytes = 8192;
    k.ProgressDataLen = 1;
    std::uint32_t now = 0xFFFFF000u + data[1];
    k.TickSource = [&] { return now; };
    k.OnSender = [](std::span<const std::uint8_t> d) { Check(!d.empty() && (d[0] == 2 || d[0] == 4)); };
    auto progress = [](Net::Share::RTProgress p) { Check(p.progress >= 0 && p.progress <= 100); };
    k.OnRevdProgress = progress;
    k.OnSendProgress = progress;

    // Messages of our own, so that acknowledgements and resend requests find packages.
    k.Send(Net::System::Bytes::Allocate(300));
    k.Send(Net::System::Bytes::Allocate(5));
    k.Update();
    k.Update();

    const std::int64_t maxFragments = (k.MaxMessageBytes + k.MTU - 1) / k.MTU;
    const std::int64_t bound = k.MaxBufferedBytes + k.MaxMessageBytes + maxFragments * 64 + 2 * 256;
    auto drain = [&] {
        Net::System::SegmentRef s;
        while (const std::int32_t n = k.Receive(s)) {
            Check(n >= 1 && n <= k.MaxMessageBytes && n == s->Count);
            s->Dispose();
        }
    };

    std::size_t pos = 2;
    while (pos < size) {
        const std::uint8_t op = data[pos++];
        std::size_t length = pos < size ? data[pos++] : 0;
        if (length > size - pos) length = size - pos;
        const std::span<const std::uint8_t> chunk(data + pos, length);
        pos += length;
        switch (op % 4) {
            case 0:
            case 1:
                k.Input(chunk);
                break;
            case 2:
                now += std::uint32_t(op) * 4;
                k.Update();
                break;
            default:
                drain();
                break;
        }
        Check(k.BufferedBytes() >= 0 && k.BufferedBytes() <= bound);
    }
    drain();
    k.Dispose();
    Check(k.BufferedBytes() == 0 && k.ReassemblingPackages() == 0);
    return 0;
}
