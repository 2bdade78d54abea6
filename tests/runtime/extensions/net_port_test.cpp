/*
 * Checks the port lookup from two sides. ParseTable gets fixed text in the layout of the Linux
 * socket tables, so its results are exact and need no network. The other queries run against the
 * real machine, with loopback sockets opened by the tests as known entries. Since the remaining
 * ports and the host name differ between machines, those tests check for their own ports, for
 * ranges or for a valid form.
 */
#include "runtime/extensions/net_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

using Net::Share::NetPort;

namespace {

bool Contains(const std::vector<int32_t>& ports, int32_t port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// A socket on 127.0.0.1 with a port chosen by the kernel; closed on scope exit.
struct LoopbackSocket {
    int fd = -1;
    int32_t port = 0;
    explicit LoopbackSocket(int type) {
        fd = socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On failure port stays 0, which the tests catch with ASSERT_GT. A descriptor that was
        // opened is still closed by the destructor.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        socklen_t size = sizeof address;
        // The bind was made with port 0, so the number the kernel picked has to be read back. It
        // arrives in network byte order.
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~LoopbackSocket() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

TEST(NetPort, ParsesListenersConnectionsAndSkipsJunk) {
    // Ports are the hexadecimal digits after the colon: 1F90 is 8080, C350 is 50000 and 0016 is
    // 22. State 0A is a listener, while 01 and 06 count as connections. Row 2 has the longer IPv6
    // addresses.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
        "   1: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        "   2: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A 0 0 0 0\n"
        "   3: garbage\n"
        "   4: 0100007F:ZZZZ 00000000:0000 0A 0\n"
        "   5: 0100007F:1F90 0100007F:C351 06 0\n";
    std::vector<int32_t> listen, connected, all;
    NetPort::ParseTable(table, NetPort::Entries::Listen, listen);
    NetPort::ParseTable(table, NetPort::Entries::Connection, connected);
    NetPort::ParseTable(table, NetPort::Entries::All, all);
    EXPECT_EQ(listen, (std::vector<int32_t>{8080, 22}));
    // Only local ports are reported: C351 in row 5 is the remote side and does not appear.
    EXPECT_EQ(connected, (std::vector<int32_t>{50000, 8080}));  // repeats stay
    EXPECT_EQ(all, (std::vector<int32_t>{8080, 50000, 22, 8080}));
    std::vector<int32_t> none;
    NetPort::ParseTable("", NetPort::Entries::All, none);
    EXPECT_TRUE(none.empty());
}

TEST(NetPort, SeesLoopbackListenerUdpSocketAndOutgoingConnection) {
    LoopbackSocket listener(SOCK_STREAM);
    ASSERT_GT(listener.port, 0);
    ASSERT_EQ(listen(listener.fd, 1), 0);
    LoopbackSocket datagram(SOCK_DGRAM);
    ASSERT_GT(datagram.port, 0);

    LoopbackSocket client(SOCK_STREAM);  // bound first, so its local port is known
    ASSERT_GT(client.port, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<uint16_t>(listener.port));
    // This succeeds without an accept, because the kernel completes the connection and keeps it in
    // the listener's queue.
    ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);

    std::vector<int32_t> used = NetPort::PortIsUsed();
    EXPECT_TRUE(Contains(used, listener.port));
    EXPECT_TRUE(Contains(used, datagram.port));
    EXPECT_TRUE(Contains(used, client.port));
    EXPECT_FALSE(NetPort::PortIsAvailable(listener.port));
    EXPECT_FALSE(NetPort::PortIsAvailable(client.port));
    // The end is exclusive, so the listener's port is the only candidate. It is taken, and the
    // result is -1.
    EXPECT_EQ(NetPort::GetFirstAvailablePort(listener.port, listener.port + 1), -1);
}

TEST(NetPort, FindsAFreePortThatCanBeBound) {
    int32_t port = NetPort::GetFirstAvailablePort(40000);
    ASSERT_GE(port, 40000);
    // Without an end argument the search stops before 65535, which is why starting at 65535 finds
    // nothing in the next test.
    ASSERT_LT(port, 65535);
    EXPECT_FALSE(Contains(NetPort::PortIsUsed(), port));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The real proof: the bind works only if the port is unused and the lookup itself does not
    // hold it.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

TEST(NetPort, EmptyRangesGiveMinusOne) {
    EXPECT_EQ(NetPort::GetFirstAvailablePort(65535), -1);
    EXPECT_EQ(NetPort::GetFirstAvailablePort(5000, 5000), -1);
    EXPECT_EQ(NetPort::GetFirstAvailablePort(6000, 5000), -1);
}

TEST(NetPort, GetIPIsEmptyOrDottedIPv4) {
    std::string ip;
    try {
        ip = NetPort::GetIP();
    } catch (const std::exception&) {
        // Whether the host name resolves depends on the machine, so a failure there skips the test
        // instead of failing it.
        GTEST_SKIP() << "the host name does not resolve here";
    }
    if (ip.empty()) return;
    in_addr parsed{};
    // inet_pton returns 1 only for a well-formed dotted address, and 0 for other text.
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
}
