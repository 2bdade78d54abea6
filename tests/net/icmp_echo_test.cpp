// ICMP echo through a ping socket, to 127.0.0.1 only. Where the system grants this process no ping socket
// (net.ipv4.ping_group_range) the tests that need one are skipped with the reason.

#include "net/icmp_echo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Net::Sockets::EchoStatus;
using Net::Sockets::IcmpEcho;
using Net::Sockets::LoopbackAddress;

std::string Why(const Net::Sockets::EchoResult& r) {
    return "errno " + std::to_string(r.error) + ": " + std::system_category().message(r.error);
}

TEST(IcmpEchoTest, LoopbackAnswersEveryDataSize) {
    const auto probe = IcmpEcho(LoopbackAddress, {}, 1000ms);
    if (probe.status == EchoStatus::NotPermitted)
        GTEST_SKIP() << "ping sockets are not permitted here (net.ipv4.ping_group_range): " << Why(probe);
    // Empty, odd, the client's four bytes, and a long one: the reply must match the request's data exactly.
    const std::vector<std::size_t> sizes = {0, 1, 4, 8000};
    for (std::size_t size : sizes) {
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = std::uint8_t(i * 7 + 1);
        const auto r = IcmpEcho(LoopbackAddress, data, 1000ms);
        EXPECT_EQ(r.status, EchoStatus::Reply) << "size " << size << ", " << Why(r);
        EXPECT_EQ(r.error, 0);
    }
}

// Refused before any socket is made, so this holds with or without the permission.
TEST(IcmpEchoTest, OversizedDataFailsWithoutSending) {
    const std::vector<std::uint8_t> data(Net::Sockets::MaxEchoData + 1);
    const auto r = IcmpEcho(LoopbackAddress, data, 1000ms);
    EXPECT_EQ(r.status, EchoStatus::Failed);
    EXPECT_EQ(r.error, EMSGSIZE);
}

}  // namespace
