#pragma once
// LossyRelay: a UDP relay on loopback between one client and one server that drops, duplicates and reorders the
// datagrams it forwards, at set rates, from a seeded generator (the same seed gives the same decisions for the same
// arrival order). The client sends to Port(); the first sender that is not the server is the client, and whatever
// the server sends goes back to it. Reordering holds a datagram back and lets the next one of the same direction
// pass first; a held datagram also leaves after HoldMs at the latest. The hold queue is bounded (the oldest leaves
// when it is full), every loop is bounded, and the relay thread stops by itself after `lifetime`, or at Stop() or
// destruction. Record(limit) keeps the datagrams that reach the relay from then on (before any drop), with their
// direction, up to `limit` of them, for cases that read the wire.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "net/socket.h"

namespace TestSupport {

class LossyRelay {
public:
    struct Rates {
        double drop = 0.0;       // share of datagrams lost
        double duplicate = 0.0;  // share of the forwarded ones sent twice
        double reorder = 0.0;    // share of the forwarded ones held back behind the next one
    };
    struct Counts {
        std::uint64_t received = 0;
        std::uint64_t dropped = 0;
        std::uint64_t duplicated = 0;
        std::uint64_t reordered = 0;
        std::uint64_t forwarded = 0;
    };

    // A datagram as it reached the relay.
    struct Passage {
        bool toServer = false;
        std::vector<std::uint8_t> bytes;
    };

    static constexpr std::size_t MaxHeld = 64;
    static constexpr std::int64_t HoldMs = 20;

    LossyRelay(Net::Sockets::Endpoint server, Rates rates, std::uint32_t seed,
               std::chrono::milliseconds lifetime = std::chrono::seconds(60))
        : server_(server), rates_(rates), random_(seed), socket_(Net::Sockets::Socket::Udp()) {
        socket_.Bind(Net::Sockets::Endpoint::Loopback(0));
        port_ = socket_.LocalEndpoint().port;
        const auto end = std::chrono::steady_clock::now() + lifetime;
        thread_ = std::jthread([this, end](std::stop_token stop) { Run(stop, end); });
    }
    ~LossyRelay() { Stop(); }
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    std::uint16_t Port() const { return port_; }
    Net::Sockets::Endpoint Endpoint() const { return Net::Sockets::Endpoint::Loopback(port_); }
    void Stop() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }
    Counts Stats() const {
        std::lock_guard lock(mutex_);
        return counts_;
    }
    // Keeps, from now on, at most `limit` arriving datagrams (those kept before are forgotten).
    void Record(std::size_t limit) {
        std::lock_guard lock(mutex_);
        recorded_.clear();
        recordLimit_ = limit;
    }
    std::vector<Passage> Recorded() const {
        std::lock_guard lock(mutex_);
        return recorded_;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        std::vector<std::uint8_t> bytes;
        Net::Sockets::Endpoint to;
        Clock::time_point due;
    };

    bool Chance(double rate) { return rate > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) < rate; }

    void Send(const std::vector<std::uint8_t>& bytes, const Net::Sockets::Endpoint& to) {
        socket_.SendTo(bytes, to);
        std::lock_guard lock(mutex_);
        ++counts_.forwarded;
    }

    // Sends what is held for `to` (all of it when `to` is null), or what is due.
    void Release(const Net::Sockets::Endpoint* to, Clock::time_point now) {
        for (auto it = held_.begin(); it != held_.end();) {
            if ((to != nullptr && it->to == *to) || (to == nullptr && it->due <= now)) {
                Send(it->bytes, it->to);
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void Forward(std::vector<std::uint8_t> bytes, const Net::Sockets::Endpoint& to) {
        {
            std::lock_guard lock(mutex_);
            ++counts_.received;
            if (recorded_.size() < recordLimit_) recorded_.push_back({to == server_, bytes});
        }
        if (Chance(rates_.drop)) {
            std::lock_guard lock(mutex_);
            ++counts_.dropped;
            return;
        }
        const bool twice = Chance(rates_.duplicate);
        if (Chance(rates_.reorder)) {
            // Held: the next datagram in this direction overtakes it.
            if (held_.size() >= MaxHeld) {
                Send(held_.front().bytes, held_.front().to);
                held_.pop_front();
            }
            if (twice) Send(bytes, to);
            held_.push_back({std::move(bytes), to, Clock::now() + std::chrono::milliseconds(HoldMs)});
            std::lock_guard lock(mutex_);
            ++counts_.reordered;
            if (twice) ++counts_.duplicated;
            return;
        }
        Send(bytes, to);
        if (twice) {
            Send(bytes, to);
            std::lock_guard lock(mutex_);
            ++counts_.duplicated;
        }
        Release(&to, Clock::now());
    }

    void Run(std::stop_token stop, Clock::time_point end) {
        std::vector<std::uint8_t> buffer(65536);
        while (!stop.stop_requested() && Clock::now() < end) {
            socket_.PollRead(std::chrono::milliseconds(2));
            for (int i = 0; i < 1024; ++i) {
                Net::Sockets::Endpoint from;
                const Net::Sockets::IoResult r = socket_.ReceiveFrom(buffer, from);
                if (!r.Done()) break;
                std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + r.bytes);
                if (from == server_) {
                    if (client_.port != 0) Forward(std::move(bytes), client_);
                } else {
                    if (client_.port == 0) client_ = from;
                    if (from == client_) Forward(std::move(bytes), server_);
                }
            }
            Release(nullptr, Clock::now());
        }
        Release(nullptr, Clock::time_point::max());
    }

    const Net::Sockets::Endpoint server_;
    const Rates rates_;
    std::mt19937 random_;
    Net::Sockets::Socket socket_;
    std::uint16_t port_ = 0;
    Net::Sockets::Endpoint client_{};
    std::deque<Held> held_;
    mutable std::mutex mutex_;
    Counts counts_;
    std::size_t recordLimit_ = 0;
    std::vector<Passage> recorded_;
    std::jthread thread_;
};

}  // namespace TestSupport
