// The reactor: level-triggered and one-shot readiness, hang-ups, bounded waits, and the wake-up that is never lost.
#include "net/reactor.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>

#include "loopback.h"

namespace {

using namespace NetTesting;
using Net::Sockets::Reactor;
using Net::Sockets::SocketException;

using Events = std::array<Reactor::Event, 8>;

TEST(ReactorTest, LevelTriggeredReadiness) {
    Reactor reactor;
    TcpPair pair;
    reactor.Add(pair.server, Reactor::Read, 7);
    Events events;
    EXPECT_EQ(reactor.Wait(events, 0ms).count, 0);

    ASSERT_TRUE(SendAll(pair.client, Bytes("abc")));
    // Reported at every wait while the bytes stay unread.
    for (int i = 0; i < 2; ++i) {
        const auto r = reactor.Wait(events, Patience);
        ASSERT_EQ(r.count, 1);
        EXPECT_EQ(events[0].key, 7u);
        EXPECT_TRUE(events[0].readable);
        EXPECT_FALSE(events[0].writable);
        EXPECT_FALSE(events[0].hangup);
    }
    EXPECT_EQ(ReceiveExactly(pair.server, 3), Bytes("abc"));
    EXPECT_EQ(reactor.Wait(events, 0ms).count, 0);

    reactor.Modify(pair.server, Reactor::Read | Reactor::Write, 8);
    ASSERT_EQ(reactor.Wait(events, Patience).count, 1);
    EXPECT_EQ(events[0].key, 8u);
    EXPECT_TRUE(events[0].writable);

    reactor.Remove(pair.server);
    ASSERT_TRUE(SendAll(pair.client, Bytes("d")));
    ASSERT_TRUE(pair.server.PollRead(Patience));
    EXPECT_EQ(reactor.Wait(events, 0ms).count, 0);
    reactor.Remove(pair.server);  // twice: nothing
}

TEST(ReactorTest, OneShotIsReportedOnceUntilRearmed) {
    Reactor reactor;
    TcpPair pair;
    reactor.AddOneShot(pair.server, Reactor::Read, 3);
    ASSERT_TRUE(SendAll(pair.client, Bytes("x")));
    Events events;
    ASSERT_EQ(reactor.Wait(events, Patience).count, 1);
    EXPECT_EQ(events[0].key, 3u);
    EXPECT_EQ(reactor.Wait(events, 0ms).count, 0);  // the byte is still unread, but the socket is disarmed
    reactor.Rearm(pair.server, Reactor::Read, 3);
    ASSERT_EQ(reactor.Wait(events, Patience).count, 1);
    EXPECT_EQ(events[0].key, 3u);
}

TEST(ReactorTest, MoreReadySocketsThanRoomLosesNone) {
    // One-shot sockets are disarmed as they are handed over, so a ready socket that did not fit must never be
    // taken out of the set.
    Reactor reactor;
    std::vector<std::unique_ptr<TcpPair>> pairs;
    for (std::uint64_t key = 0; key < 3; ++key) {
        pairs.push_back(std::make_unique<TcpPair>());
        reactor.AddOneShot(pairs.back()->server, Reactor::Read, key);
        ASSERT_TRUE(SendAll(pairs.back()->client, Bytes("x")));
        ASSERT_TRUE(pairs.back()->server.PollRead(Patience));
    }
    std::set<std::uint64_t> seen;
    std::array<Reactor::Event, 1> one;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reactor.Wait(one, Patience).count, 1);
        seen.insert(one[0].key);
    }
    EXPECT_EQ(seen, (std::set<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(reactor.Wait(one, 0ms).count, 0);
}

TEST(ReactorTest, HangUpIsReadable) {
    Reactor reactor;
    TcpPair pair;
    reactor.Add(pair.server, Reactor::Read, 1);
    pair.client = Socket();
    Events events;
    ASSERT_EQ(reactor.Wait(events, Patience).count, 1);
    EXPECT_TRUE(events[0].hangup);
    EXPECT_TRUE(events[0].readable);
    std::uint8_t buffer[4];
    EXPECT_EQ(pair.server.Receive(buffer).status, IoStatus::Closed);
    EXPECT_FALSE(pair.server.Connected());
}

TEST(ReactorTest, WakeUpIsNeverLost) {
    Reactor reactor;
    Events events;
    // Before anyone waits: the next wait returns at once.
    reactor.Wake();
    reactor.Wake();
    auto r = reactor.Wait(events, 60s);
    EXPECT_TRUE(r.woken);
    EXPECT_EQ(r.count, 0);
    EXPECT_FALSE(reactor.Wait(events, 0ms).woken);  // both wakes were taken at once

    // A thread waiting on the set, woken from another.
    Reactor::WaitResult seen;
    std::thread waiter([&] { seen = reactor.Wait(events, 60s); });
    reactor.Wake();
    waiter.join();
    EXPECT_TRUE(seen.woken);
}

TEST(ReactorTest, RefusedRegistrations) {
    Reactor reactor;
    TcpPair pair;
    Events events;
    EXPECT_THROW(reactor.Add(pair.server, Reactor::Read, Reactor::WakeKey), Net::ArgumentException);
    EXPECT_THROW(reactor.Add(Socket(), Reactor::Read, 1), Net::ArgumentException);
    EXPECT_THROW(reactor.Rearm(pair.server, Reactor::Read, 1), SocketException);  // not in the set
    reactor.Add(pair.server, Reactor::Read, 1);
    EXPECT_THROW(reactor.Add(pair.server, Reactor::Read, 1), SocketException);  // already in it
    EXPECT_THROW(reactor.Wait(events, -1ms), Net::ArgumentOutOfRangeException);
    EXPECT_THROW(reactor.Wait(std::span<Reactor::Event>(), 0ms), Net::ArgumentException);
}

}  // namespace
