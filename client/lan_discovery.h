#pragma once
// LanDiscovery: finding a server on the local network. One discovery owns an IPv4 UDP socket with broadcasting
// allowed (bound to an ephemeral port before anything is sent) and runs two tasks on the shared thread pool:
//   - the prober sends a probe to (target, port) through the caller's SendProbe, then again every probeInterval ms,
//     until the discovery is done; a probe that throws is logged and ends the probing (the wait goes on);
//   - the waiter waits up to receiveTimeout ms for the first datagram on the socket and hands the outcome to the
//     caller's Result exactly once: (true, the text) for a well-formed reply, (false, the failure's text) for a
//     time-out, a socket failure, a reply that is not well-formed UTF-16 little-endian (an odd length, a lone
//     surrogate), a reply longer than LanReplyLimit bytes, or a Cancel.
// The waiter marks the discovery done, wakes the prober and shuts the socket down before it reports; the socket's
// descriptor is closed when both tasks have ended, on every path, and Finished() is ready from then on.
//
// The two tasks share only the socket, whose calls may come from several threads, and the done state, which is
// guarded. SendProbe and Result run on the pool threads; neither runs once Finished() is ready.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "net/endpoint.h"
#include "net/socket.h"

namespace Net::Client {

// Where the probes go and how long a discovery lasts (defaults as given).
struct LanDiscoverySettings {
    // The probes' destination address; the port is the discovery's. Tests point it at a loopback address.
    Sockets::Address target = Sockets::BroadcastAddress;
    // How long the waiter waits for the reply, in ms.
    std::int32_t receiveTimeout = 5000;
    // The time between two probes, in ms.
    std::int32_t probeInterval = 1000;
};

// The longest reply taken, in bytes: a longer datagram is refused, never cut to size.
inline constexpr std::size_t LanReplyLimit = 1024;

class LanDiscovery {
public:
    using SendProbe = std::function<void(Sockets::Socket& socket, const Sockets::Endpoint& target)>;
    using Result = std::function<void(bool ok, const std::string& text)>;

    // Starts a discovery of servers on `port`. Never throws for the network's sake: when the socket cannot be set up
    // (or the settings are out of range), result(false, why) runs at once on the caller's thread and the discovery
    // is finished.
    static std::shared_ptr<LanDiscovery> Start(const LanDiscoverySettings& settings, std::int32_t port, SendProbe send,
                                               Result result);

    LanDiscovery(const LanDiscovery&) = delete;
    LanDiscovery& operator=(const LanDiscovery&) = delete;
    ~LanDiscovery() = default;

    // Ready once both tasks have ended.
    std::shared_future<void> Finished() const { return finished_; }
    // Ends the discovery now: the waiter reports (false, "LAN discovery cancelled") unless it has reported already.
    // Returns when neither task runs any more, or, called from inside SendProbe or Result, when the other one has
    // ended. Idempotent; safe from any thread.
    void Cancel();

private:
    LanDiscovery(const LanDiscoverySettings& settings, SendProbe send, Result result);
    void Probe();
    void Wait();
    void Report(bool ok, const std::string& text);
    // The end of one task; the last one closes the socket and makes Finished() ready.
    void Leave();

    LanDiscoverySettings settings_;
    Sockets::Endpoint target_;
    Sockets::Socket socket_;
    SendProbe send_;
    Result result_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;       // the waiter has its outcome: no more probes
    bool cancelled_ = false;  // Cancel came first
    int running_ = 0;         // tasks not yet ended
    std::promise<void> finishedPromise_;
    std::shared_future<void> finished_;
};

}  // namespace Net::Client
