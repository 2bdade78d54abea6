#pragma once
// Loopback fixtures for the socket tests: a connected TCP pair on 127.0.0.1 (the system picks the port) and
// bounded helpers that move exact byte counts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "net/socket.h"

namespace NetTesting {

using namespace std::chrono_literals;
using Net::Sockets::Endpoint;
using Net::Sockets::IoResult;
using Net::Sockets::IoStatus;
using Net::Sockets::Socket;

// The longest any readiness a test waits for may take; reached only when the code under test is broken.
inline constexpr std::chrono::milliseconds Patience = 5s;

// A listener, a client connected to it and the server side that the listener accepted.
struct TcpPair {
    Socket listener = Socket::Tcp();
    Socket client = Socket::Tcp();
    Socket server;

    explicit TcpPair(int backlog = 8) {
        listener.Bind(Endpoint::Loopback(0));
        listener.Listen(backlog);
        client.Connect(listener.LocalEndpoint(), Patience);
        if (!listener.PollRead(Patience)) throw std::runtime_error("no connection to accept");
        auto accepted = listener.Accept();
        if (!accepted) throw std::runtime_error("the pending connection vanished");
        server = std::move(*accepted);
    }
};

// Sends all of `data`, waiting for the send window as needed. False when a send failed or the window stayed shut.
inline bool SendAll(Socket& socket, std::span<const std::uint8_t> data) {
    for (int pass = 0; pass < 10000 && !data.empty(); ++pass) {
        const IoResult r = socket.Send(data);
        if (r.Failed()) return false;
        if (r.WouldBlock() && !socket.PollWrite(Patience)) return false;
        data = data.subspan(std::size_t(r.bytes));
    }
    return data.empty();
}

// Receives exactly `count` bytes; fewer when the stream failed, closed or stayed silent.
inline std::vector<std::uint8_t> ReceiveExactly(Socket& socket, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t got = 0;
    for (int pass = 0; pass < 10000 && got < count; ++pass) {
        if (!socket.PollRead(Patience)) break;
        const IoResult r = socket.Receive(std::span(out).subspan(got));
        if (r.Failed()) break;
        got += std::size_t(r.bytes);
    }
    out.resize(got);
    return out;
}

inline std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace NetTesting
