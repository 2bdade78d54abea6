#pragma once
// Name resolution for IPv4 endpoints.

#include <cstdint>
#include <string>
#include <string_view>

#include "net/endpoint.h"

namespace Net::Sockets {

// The first IPv4 address that getaddrinfo gives for `host` (a name or dotted text), with `port`. SocketException
// (its code the negative getaddrinfo code) when the name has no IPv4 address.
Endpoint Resolve(std::string_view host, std::uint16_t port);

// The host's own address: the last IPv4 address that the host's name (gethostname) resolves to; 0.0.0.0 when the
// name cannot be had or has none. Never throws.
Address HostAddress() noexcept;

}  // namespace Net::Sockets
