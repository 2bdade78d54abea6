#pragma once
// Local port probing and the host's own IPv4 address, read from the host's socket tables.

#include <cstdint>
#include <string>
#include <vector>

namespace Net::Share {

class NetPort {
public:
    // The lowest port in [startPort, MaxPort) that no listener or connection uses, or -1. The host's tables are
    // read again for every port tried. The answer is a snapshot: another process may take the port before the
    // caller binds it.
    static int32_t GetFirstAvailablePort(int32_t startPort = 667, int32_t MaxPort = 65535);

    // False when port appears in PortIsUsed().
    static bool PortIsAvailable(int32_t port);

    // The local ports in use, read afresh: the TCP listeners, then the UDP sockets, then the local ports of the
    // other TCP connections, IPv4 before IPv6 in each group; a port used twice is listed twice. Throws
    // Net::Exception when the IPv4 tables cannot be read (a host without IPv6 has no IPv6 tables, which is no
    // error).
    static std::vector<int32_t> PortIsUsed();

    // The first IPv4 address the host's own name resolves to, as dotted text; "" when the name has no IPv4
    // address. Throws Net::Exception when the name cannot be resolved.
    static std::string GetIP();

    // Parses one table in the layout of /proc/net/tcp: a header line, then one socket a line with the local
    // address as hexadecimal "ADDR:PORT" in the second field and the state as hexadecimal in the fourth. Appends
    // the local port of every entry whose state is accepted by the filter (listen: state 0A only; connection:
    // every other state; all: every entry). Lines that do not follow the layout are skipped.
    enum class Entries { Listen, Connection, All };
    static void ParseTable(const std::string& text, Entries which, std::vector<int32_t>& ports);
};

}  // namespace Net::Share
