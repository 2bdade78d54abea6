#pragma once
// Two QdpKernels joined by a pair of simulated links on one virtual clock. Each Step is one millisecond: the links
// deliver what is due (each end's Input), both ends Update, and every delivered message is taken out with Receive,
// copied, and its segment given back to the pool.

#include <cstdint>
#include <span>
#include <vector>

#include "buffers/buffer_pool.h"
#include "protocol/qdp_kernel.h"
#include "tests/protocol/support/link_simulator.h"

namespace Net::Testing {

class QdpPair {
public:
    struct End {
        Net::Plugins::QdpKernel kernel;
        std::vector<std::vector<std::uint8_t>> received;
        std::vector<std::uint64_t> receivedAt;  // virtual ms of each delivery
    };

    // The kernels' tick count is startTick + the virtual time, wrapping as a 32-bit value.
    QdpPair(LinkProfile profile, std::uint64_t seed, std::uint32_t startTick = 1000)
        : startTick_(startTick), ab_(profile, seed * 2 + 1), ba_(profile, seed * 2 + 2) {
        Wire(a, ab_);
        Wire(b, ba_);
    }
    QdpPair(const QdpPair&) = delete;
    QdpPair& operator=(const QdpPair&) = delete;

    void Step(std::uint64_t ms = 1) {
        for (std::uint64_t k = 0; k < ms; ++k) {
            ++now_;
            ab_.DeliverDue(now_, [&](std::vector<std::uint8_t>& d) { b.kernel.Input(d); });
            ba_.DeliverDue(now_, [&](std::vector<std::uint8_t>& d) { a.kernel.Input(d); });
            a.kernel.Update();
            b.kernel.Update();
            Drain(a);
            Drain(b);
        }
    }

    // Steps until `done` holds or `limitMs` pass; true when it held.
    template <class F>
    bool RunUntil(F&& done, std::uint64_t limitMs) {
        for (std::uint64_t k = 0; k < limitMs; ++k) {
            if (done()) return true;
            Step();
        }
        return done();
    }

    std::uint64_t Now() const { return now_; }
    std::uint32_t Tick() const { return std::uint32_t(startTick_ + now_); }
    SimLink& AtoB() { return ab_; }
    SimLink& BtoA() { return ba_; }

    // Nothing pending on either end or on the wire.
    bool Idle() {
        for (End* e : {&a, &b}) {
            auto& k = e->kernel;
            if (k.PendingSend() || k.UnackedPackages() || k.ReassemblingPackages() || k.DeliveredWaiting() ||
                k.BufferedBytes())
                return false;
        }
        return ab_.InFlight() == 0 && ba_.InFlight() == 0;
    }

    End a;
    End b;

private:
    void Wire(End& end, SimLink& out) {
        end.kernel.TickSource = [this] { return Tick(); };
        end.kernel.OnSender = [this, &out](std::span<const std::uint8_t> d) { out.Send(now_, d); };
    }
    void Drain(End& end) {
        Net::System::SegmentRef segment;
        while (end.kernel.Receive(segment) > 0) {
            const std::uint8_t* p = segment->Buffer.Data() + segment->Offset;
            end.received.emplace_back(p, p + segment->Count);
            end.receivedAt.push_back(now_);
            segment->Dispose();
        }
    }

    std::uint64_t now_ = 0;
    std::uint32_t startTick_;
    SimLink ab_;
    SimLink ba_;
};

}  // namespace Net::Testing
