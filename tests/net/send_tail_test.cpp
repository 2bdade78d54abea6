// SendTail over a loopback pair whose windows are shrunk so that sends come up short: every frame reaches the peer
// whole or not at all, in order, and a frame offered while a tail is pending is refused whole.

#include "net/send_tail.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "tests/net/loopback.h"

namespace NetTesting {
namespace {

using Net::Sockets::SendTail;

void SmallWindows(TcpPair& pair) {
    int size = 4096;
    setsockopt(pair.client.Handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(pair.server.Handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

std::vector<std::uint8_t> FrameOf(std::uint8_t tag, std::size_t size) {
    std::vector<std::uint8_t> f(size, tag);
    return f;
}

TEST(SendTailTest, ShortSendsKeepTheTailAndRefuseNewFramesWhole) {
    TcpPair pair;
    SmallWindows(pair);
    SendTail tail;
    std::vector<std::uint8_t> expected;
    bool sawPartial = false, sawRefusal = false;
    // Fill the window without reading: at some point a send comes up short.
    for (int i = 0; i < 20 && !sawRefusal; ++i) {
        auto frame = FrameOf(std::uint8_t(i), 1 << 20);
        const auto r = tail.Send(pair.client, frame);
        ASSERT_NE(r.status, SendTail::Status::Failed);
        if (r.status == SendTail::Status::WindowFull) {
            EXPECT_EQ(r.sent, 0);
            sawRefusal = sawPartial;
            continue;
        }
        expected.insert(expected.end(), frame.begin(), frame.end());
        if (r.status == SendTail::Status::Partial) {
            sawPartial = true;
            EXPECT_TRUE(tail.Pending());
            EXPECT_EQ(tail.PendingBytes(), frame.size() - std::size_t(r.sent));
        }
    }
    ASSERT_TRUE(sawPartial);
    ASSERT_TRUE(sawRefusal);
    // The peer drains while the writer flushes: the bytes are exactly the accepted frames, in order.
    std::vector<std::uint8_t> got;
    std::uint8_t buf[65536];
    for (int pass = 0; pass < 100000 && got.size() < expected.size(); ++pass) {
        tail.Flush(pair.client);
        if (!pair.server.PollRead(Patience)) break;
        auto r = pair.server.Receive(buf);
        if (r.Failed()) break;
        got.insert(got.end(), buf, buf + r.bytes);
    }
    EXPECT_FALSE(tail.Pending());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST(SendTailTest, FailedSendDropsTheTailAndReportsTheError) {
    TcpPair pair;
    SmallWindows(pair);
    SendTail tail;
    SendTail::Result r;
    for (int i = 0; i < 20 && r.status != SendTail::Status::Partial; ++i)
        r = tail.Send(pair.client, FrameOf(1, 1 << 20));
    ASSERT_EQ(r.status, SendTail::Status::Partial);
    pair.server = Socket();  // the peer is gone: its unread bytes make the stream reset
    int error = 0;
    for (int pass = 0; pass < 1000 && tail.Pending(); ++pass) {
        if (!tail.Flush(pair.client, &error) && error == 0) pair.client.PollWrite(Patience);
    }
    EXPECT_FALSE(tail.Pending());
    EXPECT_NE(error, 0);
}

}  // namespace
}  // namespace NetTesting
