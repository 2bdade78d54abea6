#pragma once
// A deterministic, seeded one-way datagram link on a virtual millisecond clock, for driving protocol code without
// sockets. Each datagram handed to Send may be lost, duplicated, delayed (base delay plus jitter) and reordered (held
// back by an extra delay); the same seed and the same calls give the same deliveries, bit for bit, on every platform
// (the generator is splitmix64 and every draw is integer arithmetic or an exact double in [0, 1)).
//
// Time is a 64-bit count of virtual milliseconds, so a run may cross the 32-bit tick wrap of the code under test.

#include <cstdint>
#include <queue>
#include <span>
#include <utility>
#include <vector>

namespace Net::Testing {

class SimRandom {
public:
    explicit SimRandom(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1), 53 bits.
    double NextDouble() { return double(Next() >> 11) * 0x1.0p-53; }
    // True with probability p.
    bool Chance(double p) { return p > 0 && NextDouble() < p; }
    // Uniform in [0, n]; 0 when n is 0.
    std::uint32_t UpTo(std::uint32_t n) { return n == 0 ? 0 : std::uint32_t(Next() % (std::uint64_t(n) + 1)); }

private:
    std::uint64_t state_;
};

struct LinkProfile {
    double loss = 0;             // probability that a datagram (and each duplicate) is lost
    double duplicate = 0;        // probability that a datagram is delivered a second time
    double reorder = 0;          // probability that a datagram is held back by 1 .. reorderMs extra
    std::uint32_t delayMs = 0;   // base one-way delay
    std::uint32_t jitterMs = 0;  // extra delay, uniform in 0 .. jitterMs
    std::uint32_t reorderMs = 20;
};

struct LinkCounters {
    std::uint64_t sent = 0;        // datagrams handed to Send
    std::uint64_t lost = 0;        // copies dropped
    std::uint64_t duplicated = 0;  // extra copies made
    std::uint64_t delivered = 0;   // copies handed to the receiver
    std::uint64_t bytes = 0;       // bytes handed to Send
};

class SimLink {
public:
    SimLink(LinkProfile profile, std::uint64_t seed) : profile_(profile), random_(seed) {}

    // Queues one datagram sent at virtual time `now`.
    void Send(std::uint64_t now, std::span<const std::uint8_t> datagram) {
        ++counters_.sent;
        counters_.bytes += datagram.size();
        const int copies = random_.Chance(profile_.duplicate) ? 2 : 1;
        if (copies == 2) ++counters_.duplicated;
        for (int c = 0; c < copies; ++c) {
            if (random_.Chance(profile_.loss)) {
                ++counters_.lost;
                continue;
            }
            std::uint64_t due = now + profile_.delayMs + random_.UpTo(profile_.jitterMs);
            if (random_.Chance(profile_.reorder))
                due += 1 + random_.UpTo(profile_.reorderMs > 0 ? profile_.reorderMs - 1 : 0);
            queue_.push(Item{due, seq_++, std::vector<std::uint8_t>(datagram.begin(), datagram.end())});
        }
    }

    // Hands every datagram due at or before `now` to deliver(std::vector<uint8_t>&), earliest first (ties in send
    // order). The callback may send on any link, this one included; what it sends is due at the earliest at `now` +
    // the base delay. Returns how many were delivered.
    template <class F>
    std::size_t DeliverDue(std::uint64_t now, F&& deliver) {
        std::size_t n = 0;
        while (!queue_.empty() && queue_.top().due <= now) {
            Item item = std::move(const_cast<Item&>(queue_.top()));
            queue_.pop();
            ++counters_.delivered;
            ++n;
            deliver(item.data);
        }
        return n;
    }

    std::size_t InFlight() const { return queue_.size(); }
    // The virtual time of the next delivery; UINT64_MAX when nothing is in flight.
    std::uint64_t NextDue() const { return queue_.empty() ? UINT64_MAX : queue_.top().due; }
    const LinkCounters& Counters() const { return counters_; }
    LinkProfile& Profile() { return profile_; }

private:
    struct Item {
        std::uint64_t due;
        std::uint64_t seq;
        std::vector<std::uint8_t> data;
    };
    struct Later {
        bool operator()(const Item& a, const Item& b) const { return a.due != b.due ? a.due > b.due : a.seq > b.seq; }
    };

    LinkProfile profile_;
    SimRandom random_;
    std::uint64_t seq_ = 0;
    LinkCounters counters_;
    std::priority_queue<Item, std::vector<Item>, Later> queue_;
};

}  // namespace Net::Testing
