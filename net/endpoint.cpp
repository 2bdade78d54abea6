/*
 * Turns an IPv4 address and port into text, a hash and the kernel's sockaddr_in, and back; address
 * bytes are copied as they stand because both sides keep them in network order, while the port is
 * held in host order and swapped at this boundary.
 */
#include "net/endpoint.h"

#include <arpa/inet.h>

#include <cstring>

#include <fmt/format.h>

namespace Net::Sockets {

std::string AddressText(const Address& a) {
    return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
}

std::string Endpoint::ToString() const {
    return fmt::format("{}:{}", AddressText(address), port);
}

std::int32_t Endpoint::GetHashCode() const noexcept {
    const std::uint32_t a = std::uint32_t(address[0]) << 24 | std::uint32_t(address[1]) << 16 |
                            std::uint32_t(address[2]) << 8 | std::uint32_t(address[3]);
    // The port spread over the whole word, so that endpoints of one host do not share low bits.
    return std::int32_t(a ^ (std::uint32_t(port) * 0x9E3779B1u));
}

sockaddr_in Endpoint::ToSockAddr() const noexcept {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(port);
    std::memcpy(&s.sin_addr.s_addr, address.data(), 4);
    return s;
}

Endpoint Endpoint::FromSockAddr(const sockaddr_in& s) noexcept {
    Endpoint e;
    std::memcpy(e.address.data(), &s.sin_addr.s_addr, 4);
    e.port = ntohs(s.sin_port);
    return e;
}

}  // namespace Net::Sockets
