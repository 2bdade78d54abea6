#pragma once
// Address and Endpoint: an IPv4 address, and an address with a port, as values.
//
// Address holds a.b.c.d in that order (network order). Text forms: "a.b.c.d" and "a.b.c.d:port". An Endpoint is a
// key of the framework's hashed containers (GetHashCode, operator==, ToString) and of std::unordered_map.

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Net::Sockets {

using Address = std::array<std::uint8_t, 4>;

inline constexpr Address AnyAddress{0, 0, 0, 0};
inline constexpr Address LoopbackAddress{127, 0, 0, 1};
inline constexpr Address BroadcastAddress{255, 255, 255, 255};

// "a.b.c.d".
std::string AddressText(const Address& address);

struct Endpoint {
    Address address{};
    std::uint16_t port = 0;

    static constexpr Endpoint Any(std::uint16_t port = 0) noexcept { return {AnyAddress, port}; }
    static constexpr Endpoint Loopback(std::uint16_t port = 0) noexcept { return {LoopbackAddress, port}; }

    // "a.b.c.d:port".
    std::string ToString() const;
    std::int32_t GetHashCode() const noexcept;
    friend bool operator==(const Endpoint&, const Endpoint&) noexcept = default;

    sockaddr_in ToSockAddr() const noexcept;
    static Endpoint FromSockAddr(const sockaddr_in& address) noexcept;
};

}  // namespace Net::Sockets

template <>
struct std::hash<Net::Sockets::Endpoint> {
    std::size_t operator()(const Net::Sockets::Endpoint& e) const noexcept {
        return std::size_t(std::uint32_t(e.GetHashCode()));
    }
};
