// Each kernel is driven the way the datagram transports drive it: one thread sends and updates, another feeds the
// peer's datagrams in and takes the delivered messages out.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "protocol/qdp_kernel.h"
#include "tests/protocol/support/link_simulator.h"

namespace {

using Net::Plugins::FlowControlMode;
using Net::Plugins::QdpKernel;
using Net::System::Bytes;
using Net::System::SegmentRef;
using Datagram = std::vector<std::uint8_t>;

// A lossy wire between two threads.
class Wire {
public:
    explicit Wire(std::uint64_t seed) : random_(seed) {}
    void Push(std::span<const std::uint8_t> d) {
        // The lock guards the random generator as well as the queue. Both threads of a kernel can
        // emit datagrams, one through Update and the other through Input, so Push is called from
        // two threads at once.
        std::lock_guard lock(mutex_);
        if (random_.Chance(0.1)) return;
        queue_.emplace_back(d.begin(), d.end());
        if (random_.Chance(0.05)) queue_.emplace_back(d.begin(), d.end());
    }
    std::deque<Datagram> TakeAll() {
        std::lock_guard lock(mutex_);
        // The whole queue is swapped out under the lock, so the caller feeds the datagrams to
        // Input without holding it and the other side can keep pushing meanwhile.
        return std::exchange(queue_, {});
    }

private:
    std::mutex mutex_;
    Net::Testing::SimRandom random_;
    std::deque<Datagram> queue_;
};

Datagram Message(std::size_t n, std::uint32_t seed) {
    Datagram m(n);
    for (std::size_t k = 0; k < n; ++k)
        m[k] = std::uint8_t((k * 13 + seed) % 253);
    return m;
}

TEST(QdpKernelConcurrency, SenderAndReceiverThreadsShareEachKernel) {
    constexpr int kMessages = 300;
    QdpKernel a, b;
    Wire ab(1), ba(2);
    for (QdpKernel* k : {&a, &b}) {
        k->FlowControl = FlowControlMode::Quick;
        // A short resend time lets the fragments and acknowledgements that the wire drops be
        // repeated many times within the deadline.
        k->RTO = 15;
    }
    a.OnSender = [&](std::span<const std::uint8_t> d) { ab.Push(d); };
    b.OnSender = [&](std::span<const std::uint8_t> d) { ba.Push(d); };

    std::vector<Datagram> sent, received;
    // Every fifth message is over 4000 bytes and needs several fragments; the others run from 2 to
    // 300 bytes. No size is 0, because the kernel refuses an empty message.
    for (int n = 0; n < kMessages; ++n)
        sent.push_back(Message(n % 5 == 0 ? 4000 + std::size_t(n) : 1 + std::size_t(n), std::uint32_t(n)));

    std::atomic<bool> stop{false};
    // If delivery stalls, the loops end here and the size check below fails, instead of the test
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto expired = [&] { return std::chrono::steady_clock::now() > deadline; };

    std::jthread aSend([&] {
        for (int n = 0; n < kMessages && !expired(); ++n) {
            a.Send(Bytes::CopyOf(sent[std::size_t(n)]));
            a.Update();
        }
        while (!stop && !expired()) {
            a.Update();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::jthread aReceive([&] {
        while (!stop && !expired()) {
            for (const auto& d : ba.TakeAll())
                a.Input(d);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::jthread bSend([&] {
        while (!stop && !expired()) {
            b.Update();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::jthread bReceive([&] {
        while (!stop && !expired()) {
            for (const auto& d : ab.TakeAll())
                b.Input(d);
            SegmentRef s;
            while (b.Receive(s) > 0) {
                // Only this thread touches the received list while it runs, so the list needs no
                // lock. The bytes are copied before Dispose gives the segment up.
                received.emplace_back(s->Buffer.Data(), s->Buffer.Data() + s->Count);
                s->Dispose();
            }
            if (received.size() == sent.size()) stop = true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // This thread decides when the run is over, so it is joined first. Setting stop afterwards
    // also releases the others if it ended by the deadline, and the join makes its list readable
    // here.
    bReceive.join();
    stop = true;
    aSend.join();
    aReceive.join();
    bSend.join();

    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

}  // namespace
