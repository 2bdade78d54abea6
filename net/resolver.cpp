/*
 * Looks up IPv4 addresses with the blocking getaddrinfo: one entry takes the first usable result
 * or throws, the other resolves the machine's own name, takes the last usable result and falls
 * back to 0.0.0.0. Both share one lookup whose list is freed by its owner on each way out.
 */
#include "net/resolver.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "net/socket_error.h"

namespace Net::Sockets {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// The IPv4 results of `host`; 0 and a list, or the getaddrinfo code.
int Lookup(const std::string& host, AddrInfoList& out) noexcept {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one result per address, not one per socket type
    addrinfo* list = nullptr;
    const int code = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    // A null unique_ptr does not call its deleter, so freeaddrinfo runs for real lists only.
    out.reset(code == 0 ? list : nullptr);
    return code;
}

Address AddressOf(const addrinfo& info) noexcept {
    sockaddr_in s{};
    // The copy takes sizeof(sockaddr_in) bytes, so callers check ai_addrlen first.
    std::memcpy(&s, info.ai_addr, sizeof s);
    return Endpoint::FromSockAddr(s).address;
}

}  // namespace

Endpoint Resolve(std::string_view host, std::uint16_t port) {
    // getaddrinfo needs zero-terminated text, which a string_view does not promise.
    const std::string name(host);
    AddrInfoList list;
    const int code = Lookup(name, list);
    if (code != 0)
        throw SocketException(code, fmt::format("No IPv4 address for host '{}': {}", name, gai_strerror(code)));
    for (const addrinfo* p = list.get(); p; p = p->ai_next)
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) return {AddressOf(*p), port};
    throw SocketException(EAI_NONAME, fmt::format("No IPv4 address for host '{}'", name));
}

Address HostAddress() noexcept {
    try {
        std::array<char, 256> name{};
        // The last byte is held back and stays zero, so a name cut at 255 characters still ends.
        if (gethostname(name.data(), name.size() - 1) != 0) return AnyAddress;
        AddrInfoList list;
        if (Lookup(name.data(), list) != 0) return AnyAddress;
        Address last = AnyAddress;
        for (const addrinfo* p = list.get(); p; p = p->ai_next)
            if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) last = AddressOf(*p);
        return last;
    } catch (...) {
        return AnyAddress;  // no memory for the name
    }
}

}  // namespace Net::Sockets
