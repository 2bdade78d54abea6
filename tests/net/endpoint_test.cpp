// Endpoints as values and keys, and name resolution (loopback names only).
#include "net/endpoint.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "containers/my_dictionary.h"
#include "net/resolver.h"
#include "net/socket_error.h"

namespace {

using namespace Net::Sockets;

// Checks an endpoint as text, as a socket address, as a hash key and as the result of resolving a
// name. The conversions run over a table that includes the lowest and highest address and port,
// and each entry must survive the trip to a sockaddr_in and back. The map test then relies on
// equality and hashing by value.
TEST(EndpointTest, TextAndSocketAddress) {
    struct Case {
        Endpoint endpoint;
        const char* text;
    };
    const Case cases[] = {
        {Endpoint::Any(), "0.0.0.0:0"},
        {Endpoint::Loopback(9543), "127.0.0.1:9543"},
        {{{192, 168, 1, 2}, 80}, "192.168.1.2:80"},
        {{BroadcastAddress, 65535}, "255.255.255.255:65535"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.endpoint.ToString(), c.text);
        EXPECT_EQ(Endpoint::FromSockAddr(c.endpoint.ToSockAddr()), c.endpoint) << c.text;
    }
    // Network order on the wire side.
    const sockaddr_in s = Endpoint{{10, 0, 0, 1}, 0x1234}.ToSockAddr();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&s.sin_addr.s_addr);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 1);
    // Port 0x1234 must be stored with 0x12 first whatever the byte order of the machine, so single
    // bytes are read instead of the integer.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&s.sin_port)[0], 0x12);
}

TEST(EndpointTest, KeysOfBothKindsOfMap) {
    // Endpoints of one host that differ by port only, and the same port on other hosts.
    std::vector<Endpoint> endpoints;
    // Three ports on two hosts give six distinct keys, so a comparison that ignored either part
    // would merge some of them.
    for (std::uint16_t port : {9543, 9544, 40000})
        for (std::uint8_t last : {1, 2})
            endpoints.push_back({{127, 0, 0, last}, port});
    std::unordered_set<Endpoint> set(endpoints.begin(), endpoints.end());
    Net::System::MyDictionary<Endpoint, int> dictionary;
    for (std::size_t i = 0; i < endpoints.size(); ++i)
        dictionary.Add(endpoints[i], int(i));
    EXPECT_EQ(set.size(), endpoints.size());
    EXPECT_EQ(dictionary.Count(), std::int32_t(endpoints.size()));
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        // Looks up with a newly built endpoint, so the match depends on its contents.
        EXPECT_EQ(set.count(Endpoint{endpoints[i].address, endpoints[i].port}), 1u);
        // Starts at -1, which is no stored index, so a lookup that left it unset would fail the
        // comparison.
        int value = -1;
        EXPECT_TRUE(dictionary.TryGetValue(endpoints[i], value));
        EXPECT_EQ(value, int(i));
    }
    EXPECT_EQ(set.count(Endpoint::Loopback(1)), 0u);
}

TEST(EndpointTest, ResolvesNamesAndDottedText) {
    EXPECT_EQ(Resolve("127.0.0.1", 9543), Endpoint::Loopback(9543));
    // The name has to yield the IPv4 loopback address, as Endpoint holds four address bytes.
    EXPECT_EQ(Resolve("localhost", 80), Endpoint::Loopback(80));
    EXPECT_EQ(Resolve("10.1.2.3", 1), (Endpoint{{10, 1, 2, 3}, 1}));
}

}  // namespace
