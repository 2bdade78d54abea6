/*
 * Works out which local ports are taken by parsing the kernel's socket tables, and finds the
 * machine's own IPv4 address by resolving its host name. ReadTable loads one table as text,
 * ParseTable picks out the ports that pass a state filter, and PortIsUsed gathers six such passes
 * into one vector. The availability check and the port search are built on that vector. No result
 * is kept between calls, so checking a single port costs a full round of reads.
 */
#include "runtime/extensions/net_port.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "containers/exception.h"

namespace Net::Share {

namespace {

// TCP_LISTEN in the kernel's state numbering, as written in the tables.
constexpr unsigned kTcpListen = 0x0A;

// Reads a table whole; false when it does not exist. Any other failure throws.
bool ReadTable(const char* path, bool optional, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Copied at once, because building the message below could overwrite errno.
        int err = errno;
        if (optional && err == ENOENT) return false;
        throw Net::Exception(std::string("cannot read ") + path + ": " + std::strerror(err));
    }
    // Files under /proc report a size of zero, so the text is streamed to its end instead of being
    // sized first.
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) throw Net::Exception(std::string("cannot read ") + path);
    text = all.str();
    return true;
}

void AddTable(const char* path, bool optional, NetPort::Entries which, std::vector<int32_t>& ports) {
    std::string text;
    if (ReadTable(path, optional, text)) NetPort::ParseTable(text, which, ports);
}

bool ParseHex(const std::string& text, unsigned long& value) {
    // Eight digits give at most FFFFFFFF, which fits even a 32-bit unsigned long.
    if (text.empty() || text.size() > 8) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text.c_str(), &end, 16);
    // strtoul also accepts leading blanks, a sign and a 0x prefix, so the digits are checked one
    // by one as well: "0x1F" is consumed whole but fails on the x.
    return errno == 0 && end == text.c_str() + text.size() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

void NetPort::ParseTable(const std::string& text, Entries which, std::vector<int32_t>& ports) {
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // column header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        // The port follows the last colon: "0100007F:1F90" yields 1F90, which is 8080.
        size_t colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned long port = 0, st = 0;
        if (!ParseHex(local.substr(colon + 1), port) || port > 0xFFFF) continue;
        if (!ParseHex(state, st)) continue;
        bool take = which == Entries::All || (which == Entries::Listen ? st == kTcpListen : st != kTcpListen);
        if (take) ports.push_back(static_cast<int32_t>(port));
    }
}

std::vector<int32_t> NetPort::PortIsUsed() {
    std::vector<int32_t> ports;
    AddTable("/proc/net/tcp", false, Entries::Listen, ports);
    AddTable("/proc/net/tcp6", true, Entries::Listen, ports);
    AddTable("/proc/net/udp", false, Entries::All, ports);
    AddTable("/proc/net/udp6", true, Entries::All, ports);
    AddTable("/proc/net/tcp", false, Entries::Connection, ports);
    AddTable("/proc/net/tcp6", true, Entries::Connection, ports);
    return ports;
}

bool NetPort::PortIsAvailable(int32_t port) {
    std::vector<int32_t> used = PortIsUsed();
    return std::find(used.begin(), used.end(), port) == used.end();
}

int32_t NetPort::GetFirstAvailablePort(int32_t startPort, int32_t MaxPort) {
    // MaxPort itself is not tried, and a startPort at or above it gives -1 without reading a
    // table.
    for (int32_t port = startPort; port < MaxPort; ++port)
        if (PortIsAvailable(port)) return port;
    return -1;
}

std::string NetPort::GetIP() {
    // The spare last byte stays zero, since gethostname need not terminate a name it cuts short.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        throw Net::Exception(std::string("cannot read the host name: ") + std::strerror(errno));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int code = getaddrinfo(name, nullptr, &hints, &found);
    if (code == EAI_NODATA || code == EAI_ADDRFAMILY) return "";
    if (code != 0) throw Net::Exception(std::string("cannot resolve the host name: ") + gai_strerror(code));
    // Frees the whole result list on every way out, including the return inside the loop.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(found, &freeaddrinfo);
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) return text;
    }
    return "";
}

}  // namespace Net::Share
