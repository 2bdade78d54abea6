/*
 * Checks a kernel that cuts messages into numbered fragments, resends them until they are
 * acknowledged and delivers whole messages in order. The helpers build and parse datagrams without
 * the kernel's own code, so an encoding mistake cannot cancel itself out. Single-kernel tests use
 * a probe with a manual clock and a list of emitted datagrams: they move the clock, call Update so
 * that the kernel reads it, then take what was sent. The last tests join two kernels, first
 * directly and then over a simulated lossy link.
 */
#include "protocol/qdp_kernel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "containers/exception.h"
#include "runtime/logging/n_debug.h"
#include "tests/protocol/support/link_simulator.h"
#include "tests/protocol/support/qdp_pair.h"

namespace Net::Plugins {
struct QdpKernelTestAccess {
    // Sets the sending counters and the receiving one together. Both peers need the same number
    // before anything is sent; otherwise the receiver would wait for a package that its peer never
    // numbers, or take new ones for old.
    static void StartPackages(QdpKernel& k, std::uint32_t number) {
        k.pushPackage = k.senderPackage = k.revderPackage = number;
    }
};
}  // namespace Net::Plugins

namespace {

using Net::Plugins::FlowControlMode;
using Net::Plugins::QdpKernel;
using Net::Plugins::QdpKernelTestAccess;
using Net::Share::RTProgress;
using Net::Share::RTState;
using Net::System::Bytes;
using Net::System::SegmentRef;
using Net::Testing::LinkProfile;
using Net::Testing::QdpPair;
using Net::Testing::SimRandom;
using Datagram = std::vector<std::uint8_t>;

// ---- the wire, written from its layout -----------------------------------------------------------------------------

void PutVarint(Datagram& out, std::uint32_t v) {
    // Seven bits go out per byte, lowest first, with the top bit set while more follow. For 3000
    // the low seven bits are 0x38, written as B8, and the remaining 23 is written as 17.
    while (v >= 0x80) {
        out.push_back(std::uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(std::uint8_t(v));
}

// A data datagram is type 2, package number, fragment index, length of the whole message in bytes,
// then the payload. A negative index or total wraps to a large unsigned value and takes five
// varint bytes, which the malformed rows further down rely on.
Datagram FrameDatagram(std::uint32_t p, std::int32_t i, std::int32_t total, std::span<const std::uint8_t> payload) {
    Datagram d{2};
    PutVarint(d, p);
    PutVarint(d, std::uint32_t(i));
    PutVarint(d, std::uint32_t(total));
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// An acknowledgement repeats the three numbers of the fragment it answers, under type 4 and
// without a payload.
Datagram AckDatagram(std::uint32_t p, std::int32_t i, std::int32_t total) {
    Datagram d{4};
    PutVarint(d, p);
    PutVarint(d, std::uint32_t(i));
    PutVarint(d, std::uint32_t(total));
    return d;
}

struct Parsed {
    std::uint8_t type = 0;
    std::uint32_t p = 0;
    std::int32_t i = 0;
    std::int32_t total = 0;
    Datagram payload;
    bool operator==(const Parsed&) const = default;
};

Parsed Parse(const Datagram& d) {
    Parsed r;
    std::size_t pos = 0;
    auto varint = [&] {
        std::uint32_t v = 0;
        for (int shift = 0;; shift += 7) {
            // The checked access throws on a datagram that is cut short, so a truncated send fails
            // the test instead of reading past the end.
            const std::uint8_t b = d.at(pos++);
            v |= std::uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
    };
    r.type = d.at(pos++);
    r.p = varint();
    // A resend request carries nothing after the package number, so reading an index here would
    // throw.
    if (r.type == 6) return r;
    r.i = std::int32_t(varint());
    r.total = std::int32_t(varint());
    r.payload.assign(d.begin() + std::ptrdiff_t(pos), d.end());
    return r;
}

Datagram Message(std::size_t n, std::uint32_t seed = 1) {
    Datagram m(n);
    // The content depends only on size and seed, so a test can build the same message twice and
    // compare. The k >> 8 term shifts the pattern every 256 bytes, which makes misplaced fragments
    // show up.
    for (std::size_t k = 0; k < n; ++k)
        m[k] = std::uint8_t((k * 31 + seed * 7 + (k >> 8)) % 251);
    return m;
}

Bytes ToBytes(const Datagram& d) {
    return Bytes::CopyOf(d);
}

// The fragments of a message as a correct sender with this MTU cuts them.
std::vector<Datagram> Fragments(std::uint32_t p, const Datagram& message, std::size_t mtu = 1300) {
    std::vector<Datagram> out;
    // The loop ends once the offset reaches the size, so 2600 bytes give exactly two full
    // fragments and no empty third. Each fragment carries the total of the whole message, not its
    // own length.
    for (std::size_t off = 0, i = 0; off < message.size(); off += mtu, ++i) {
        const std::size_t n = std::min(mtu, message.size() - off);
        out.push_back(FrameDatagram(p, std::int32_t(i), std::int32_t(message.size()),
                                    std::span<const std::uint8_t>(message.data() + off, n)));
    }
    return out;
}

// One kernel on a manual clock, with every datagram it emits captured.
struct Probe {
    QdpKernel k;
    std::uint32_t now = 5000;
    std::vector<Datagram> out;

    Probe() {
        // Both callbacks hold the address of this probe, so a probe must stay where it was built;
        // in a copy they would still use the clock and the list of the first one.
        k.TickSource = [this] { return now; };
        k.OnSender = [this](std::span<const std::uint8_t> d) { out.emplace_back(d.begin(), d.end()); };
    }
    std::vector<Datagram> Take() { return std::exchange(out, {}); }
    void Feed(const Datagram& d) { k.Input(d); }
    std::vector<Datagram> ReceiveAll() {
        std::vector<Datagram> r;
        SegmentRef s;
        // Receive returns the message length and 0 when nothing is ready, which ends the loop.
        // Messages after a gap in the package numbers stay in the kernel and do not appear here.
        while (const std::int32_t n = k.Receive(s)) {
            EXPECT_EQ(n, s->Count);
            EXPECT_EQ(s->Position, 0);
            r.emplace_back(s->Buffer.Data() + s->Offset, s->Buffer.Data() + s->Offset + s->Count);
            s->Dispose();
        }
        // The call that finds nothing must also clear the reference, or the caller would be left
        // with a segment it has already disposed.
        EXPECT_EQ(s, nullptr);
        return r;
    }
};

// Captures warnings for the duration of a test.
struct WarningLog {
    std::vector<std::string> lines;
    Net::Event::Callback<const std::string&> handler;
    WarningLog() {
        handler = Net::Event::Callback<const std::string&>([this](const std::string& s) { lines.push_back(s); });
        Net::Event::NDebug::LogWarningHandle().Add(handler);
    }
    // The handler points at this object, so it has to be removed before the object goes away; a
    // warning in a later test would otherwise write into a dead list.
    ~WarningLog() { Net::Event::NDebug::LogWarningHandle().Remove(handler); }
};

// ---- sending -------------------------------------------------------------------------------------------------------

TEST(QdpKernelSend, CutsAtMtuIntoFragmentsThatCarryTheTotal) {
    Probe s;
    s.k.FlowControl = FlowControlMode::Quick;
    const Datagram m = Message(3000);
    s.k.Send(ToBytes(m));
    s.k.Update();
    const auto sent = s.Take();
    ASSERT_EQ(sent.size(), 3u);
    const std::size_t sizes[] = {1300, 1300, 400};
    for (int i = 0; i < 3; ++i) {
        const Parsed f = Parse(sent[i]);
        EXPECT_EQ(f.type, 2);
        EXPECT_EQ(f.p, 0u);
        EXPECT_EQ(f.i, i);
        EXPECT_EQ(f.total, 3000);
        EXPECT_EQ(f.payload, Datagram(m.begin() + i * 1300, m.begin() + i * 1300 + std::ptrdiff_t(sizes[i])));
    }
    // 3000 is the varint B8 17.
    EXPECT_EQ(Datagram(sent[2].begin(), sent[2].begin() + 5), (Datagram{0x02, 0x00, 0x02, 0xB8, 0x17}));
    // One message is cut per Update; the next gets the next package number.
    s.k.Send(ToBytes(Message(10)));
    s.k.Send(ToBytes(Message(10)));
    s.k.Update();
    // The 3000-byte message took number 0 and the first small one took 1, so the next number is 2.
    // The other small message still waits uncut.
    EXPECT_EQ(s.k.PushPackage(), 2u);
    EXPECT_EQ(s.k.PendingSend(), 1u);
    ASSERT_EQ(s.Take().size(), 1u);
    EXPECT_FALSE(s.k.HasSend());
}

TEST(QdpKernelSend, NormalModeGrowsTheAllowanceByEachNewAck) {
    Probe s;
    // Four fragments are ready but the allowance starts at 1, so a single one leaves. The second
    // Update sends nothing: the allowance is used up and fragment 0 is not yet due again.
    s.k.Send(ToBytes(Message(4 * 1300)));
    s.k.Update();
    auto sent = s.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Parse(sent[0]).i, 0);
    s.k.Update();
    EXPECT_TRUE(s.Take().empty());

    // The acknowledgement raises the allowance to 2 and the next fragment leaves at once.
    s.Feed(AckDatagram(0, 0, 4 * 1300));
    sent = s.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Parse(sent[0]).i, 1);
    // A repeated or unknown acknowledgement changes nothing.
    s.Feed(AckDatagram(0, 0, 4 * 1300));
    s.Feed(AckDatagram(7, 0, 10));
    s.Feed(AckDatagram(0, 9, 4 * 1300));
    EXPECT_TRUE(s.Take().empty());
    s.Feed(AckDatagram(0, 1, 4 * 1300));
    sent = s.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Parse(sent[0]).i, 2);
    // Fragment 2 is on its way and fragment 3 has not left yet. Both count as unacknowledged, sent
    // or not.
    EXPECT_EQ(s.k.UnackedFragments(), 2u);
}

TEST(QdpKernelSend, ResendsEveryRtoAndNotEarlier) {
    Probe s;
    s.k.FlowControl = FlowControlMode::Quick;
    s.k.RTO = 300;
    s.k.Send(ToBytes(Message(100)));
    s.k.Update();
    const auto first = s.Take();
    ASSERT_EQ(first.size(), 1u);
    // The limit is inclusive: nothing is due after 299 ms, the fragment is due after exactly 300.
    // The resend restarts the timer, so the next one comes 300 ms after that.
    s.now += 299;
    s.k.Update();
    EXPECT_TRUE(s.Take().empty());
    s.now += 1;
    s.k.Update();
    EXPECT_EQ(s.Take(), first);  // the same datagram, built once
    s.now += 300;
    s.k.Update();
    EXPECT_EQ(s.Take(), first);
    // Acknowledged: never again, and the package is gone.
    s.Feed(AckDatagram(0, 0, 100));
    s.now += 5000;
    s.k.Update();
    EXPECT_TRUE(s.Take().empty());
    EXPECT_EQ(s.k.UnackedPackages(), 0u);
}

TEST(QdpKernelSend, MtpsCapsTheBytesPerSecond) {
    Probe s;
    s.k.FlowControl = FlowControlMode::Quick;
    // A full fragment with its head is larger than 1300 bytes, so one datagram uses up the whole
    // second. If the kernel waited until a datagram fitted under the cap, none would ever leave.
    s.k.MTPS = 1300;
    s.k.Send(ToBytes(Message(3 * 1300)));
    std::vector<std::uint32_t> at;
    for (int ms = 0; ms <= 2500; ++ms, ++s.now) {
        s.k.Update();
        for (const auto& d : s.Take()) {
            EXPECT_GT(d.size(), 1300u);  // a fragment is sent whole across the cap
            at.push_back(s.now - 5000);
        }
    }
    EXPECT_EQ(at, (std::vector<std::uint32_t>{0, 1000, 2000}));
}

TEST(QdpKernelSend, RefusesWhatCouldNeverBeDelivered) {
    QdpKernel k;
    EXPECT_THROW(k.Send(Bytes()), Net::ArgumentNullException);
    EXPECT_THROW(k.Send(Bytes::Allocate(0)), Net::ArgumentException);
    k.MaxMessageBytes = 100;
    EXPECT_THROW(k.Send(Bytes::Allocate(101)), Net::ArgumentOutOfRangeException);
    // A message of exactly the limit is accepted. It is also the one message still pending at the
    // end, which shows that the refused calls queued nothing and that the Update that threw did
    // not lose it.
    k.Send(Bytes::Allocate(100));
    k.MTU = 0;
    EXPECT_THROW(k.Send(Bytes::Allocate(1)), Net::InvalidOperationException);
    EXPECT_THROW(k.Update(), Net::InvalidOperationException);
    EXPECT_EQ(k.PendingSend(), 1u);
}

// In Normal mode without acknowledgements one fragment leaves per second, exactly on the second, also across the
// signed and the unsigned wrap of the tick count.
TEST(QdpKernelSend, AllowanceAndResendTimersSurviveTheTickWrap) {
    // The second and third start lie 0x100 below a wrap, so the count passes 0x80000000 or returns
    // to 0 after 256 ms, inside the first waiting second. The first start is the plain case for
    // comparison.
    for (const std::uint32_t start : {1000u, 0x7FFFFF00u, 0xFFFFFF00u}) {
        SCOPED_TRACE(start);
        Probe s;
        s.now = start;
        s.k.Send(ToBytes(Message(10 * 1300)));
        std::vector<std::uint32_t> at;
        for (int ms = 0; ms <= 3500; ++ms, ++s.now) {
            s.k.Update();
            for (const auto& d : s.Take()) {
                EXPECT_EQ(Parse(d).i, 0);  // never acknowledged: fragment 0 is due again each time
                // Unsigned subtraction gives the elapsed time across the wrap too: 0x2E8 -
                // 0xFFFFFF00 is 1000.
                at.push_back(s.now - start);
            }
        }
        EXPECT_EQ(at, (std::vector<std::uint32_t>{0, 1000, 2000, 3000}));
    }
}

// An owner that stops updating for weeks finds its timers due, not stuck until the tick count comes round again.
TEST(QdpKernelSend, TimersAreDueAfterALongSilence) {
    for (const FlowControlMode mode : {FlowControlMode::Normal, FlowControlMode::Quick}) {
        Probe s;
        s.k.FlowControl = mode;
        s.k.Send(ToBytes(Message(100)));
        s.k.Update();
        ASSERT_EQ(s.Take().size(), 1u);
        // This is about 37 days in milliseconds. Read as a signed difference it is negative, so a
        // timer compared that way would look as if it lay in the future and nothing would be sent.
        s.now += 0xC0000000u;
        s.k.Update();
        EXPECT_EQ(s.Take().size(), 1u);
        // The late send restarts the timer from the new time. There is one resend for the whole
        // silence and no burst to catch up, so 999 ms later nothing is due.
        s.now += 999;
        s.k.Update();
        EXPECT_TRUE(s.Take().empty());
    }
}

TEST(QdpKernelSend, SendProgressUsesItsOwnTotalAndIsLimitedToOncePerSecond) {
    Probe s;
    s.k.FlowControl = FlowControlMode::Quick;
    // The threshold equals the size of the message, so this message is just large enough to
    // report.
    s.k.ProgressDataLen = 4 * 1300;
    std::vector<RTProgress> reports;
    s.k.OnSendProgress = [&](RTProgress p) { reports.push_back(p); };
    s.k.Send(ToBytes(Message(4 * 1300)));
    s.k.Update();
    ASSERT_EQ(s.Take().size(), 4u);
    // The peer's total is ignored, even a zero one.
    s.Feed(AckDatagram(0, 0, 0));
    s.Feed(AckDatagram(0, 1, 4 * 1300));
    // The first acknowledgement reports 1 of 4 fragments, 25 percent. The second falls into the
    // same second and is counted without a report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FLOAT_EQ(reports[0].progress, 25.0f);
    EXPECT_EQ(reports[0].state, RTState::Sending);
    s.now += 1000;
    s.k.Update();
    s.Feed(AckDatagram(0, 2, 4 * 1300));
    // Fragment 2 brings the report to 75 percent. The last one arrives in the same second and is
    // held back, so a sender may never see a report of 100.
    s.Feed(AckDatagram(0, 3, 4 * 1300));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FLOAT_EQ(reports[1].progress, 75.0f);
    s.now += 1000;
    s.k.Update();
    // A last acknowledgement after the package left reports nothing; a small message never reports.
    s.Feed(AckDatagram(0, 3, 4 * 1300));
    EXPECT_EQ(reports.size(), 2u);
}

TEST(QdpKernelSend, ResendRequestSendsTheDueFragmentsOfItsPackage) {
    Probe s;
    s.k.FlowControl = FlowControlMode::Quick;
    s.k.Send(ToBytes(Message(2 * 1300)));
    s.k.Update();
    ASSERT_EQ(s.Take().size(), 2u);
    s.Feed(Datagram{6, 0});
    EXPECT_TRUE(s.Take().empty());  // not due yet
    s.now += 1000;                  // due, but only an Update reads the clock
    s.Feed(Datagram{6, 0});
    EXPECT_TRUE(s.Take().empty());
    // With the usual interval, the Update that reads the clock would itself resend both fragments
    // and restart their timers, leaving nothing for the request to do. With an interval of 0 they
    // are due again at once, so the next request sends both.
    s.k.RTO = 0;
    s.k.Update();
    ASSERT_EQ(s.Take().size(), 2u);
    s.Feed(Datagram{6, 0});
    EXPECT_EQ(s.Take().size(), 2u);
    s.Feed(Datagram{6, 5});  // unknown package
    s.Feed(Datagram{6});     // cut
    EXPECT_TRUE(s.Take().empty());
}

// ---- receiving -----------------------------------------------------------------------------------------------------

TEST(QdpKernelReceive, ReleasesPackagesInOrderAndAcknowledgesEachFragment) {
    Probe r;
    const Datagram m0 = Message(2600, 1), m1 = Message(1400, 2);
    const auto f0 = Fragments(0, m0), f1 = Fragments(1, m1);
    // Package 1 is complete after two datagrams but has to wait, as package 0 still lacks a
    // fragment. The last datagram then releases both, in package order.
    r.Feed(f1[1]);
    r.Feed(f1[0]);
    r.Feed(f0[1]);
    EXPECT_TRUE(r.ReceiveAll().empty());
    EXPECT_EQ(r.k.ReassemblingPackages(), 2u);
    r.Feed(f0[0]);
    EXPECT_EQ(r.ReceiveAll(), (std::vector<Datagram>{m0, m1}));
    const auto acks = r.Take();
    ASSERT_EQ(acks.size(), 4u);
    // Acknowledgements follow the order of arrival, not the package order, and are sent even for a
    // package that cannot be delivered yet.
    EXPECT_EQ(acks[0], AckDatagram(1, 1, 1400));
    EXPECT_EQ(acks[3], AckDatagram(0, 0, 2600));
    EXPECT_EQ(r.k.RevderPackage(), 2u);
    EXPECT_EQ(r.k.ReassemblingPackages(), 0u);
    EXPECT_EQ(r.k.BufferedBytes(), 0);
}

TEST(QdpKernelReceive, DuplicatesAndDeliveredPackagesAreAcknowledgedOnly) {
    Probe r;
    const Datagram m = Message(2000);
    const auto f = Fragments(0, m);
    r.Feed(f[0]);
    r.Feed(f[0]);
    EXPECT_EQ(r.Take(), (std::vector<Datagram>{AckDatagram(0, 0, 2000), AckDatagram(0, 0, 2000)}));
    r.Feed(f[1]);
    // The package is complete by now, so this fragment and the next are repeats of finished work.
    // They still need an answer: the sender goes on resending until an acknowledgement gets
    // through, and the earlier one may have been lost.
    r.Feed(f[1]);
    r.Feed(f[0]);
    EXPECT_EQ(r.Take().size(), 3u);
    EXPECT_EQ(r.ReceiveAll(), std::vector<Datagram>{m});
    EXPECT_TRUE(r.ReceiveAll().empty());
    EXPECT_EQ(r.k.ReassemblingPackages(), 0u);
}

TEST(QdpKernelReceive, ReportsReceiveProgressOncePerSecond) {
    Probe r;
    // The message has 3000 bytes and still reports at a threshold of 3900, which fits a size
    // counted in whole fragments: 3 * 1300 reaches it, while the two fragments of the later
    // 2000-byte message come to 2600.
    r.k.ProgressDataLen = 3 * 1300;
    std::vector<RTProgress> reports;
    r.k.OnRevdProgress = [&](RTProgress p) { reports.push_back(p); };
    const auto f = Fragments(0, Message(3000));
    r.Feed(f[0]);
    r.Feed(f[1]);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(reports[0].progress, 100.0f / 3, 1e-4);
    EXPECT_EQ(reports[0].state, RTState::Download);
    // The second fragment fell into the same second as the first and gave no report. After a
    // second and an Update to read the clock, the third reports 3 of 3.
    r.now += 1000;
    r.k.Update();
    r.Feed(f[2]);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FLOAT_EQ(reports[1].progress, 100.0f);
    EXPECT_EQ(reports[1].state, RTState::Complete);
    // Messages below the threshold never report.
    r.now += 1000;
    r.k.Update();
    for (const auto& d : Fragments(1, Message(2000)))
        r.Feed(d);
    EXPECT_EQ(reports.size(), 2u);
}

TEST(QdpKernelReceive, DisposeRestartsFromPackageZero) {
    Probe k;
    k.k.FlowControl = FlowControlMode::Quick;
    k.k.RemotePoint = "127.0.0.1:9543";
    EXPECT_EQ(k.k.ToString(), "127.0.0.1:9543");
    k.k.Send(ToBytes(Message(10)));
    k.k.Send(ToBytes(Message(3000)));
    // One message is cut per Update, so two calls are needed to get both packages out and
    // unacknowledged.
    k.k.Update();
    k.k.Update();
    // Package 0 is complete and waits for delivery, package 1 is only partly there. Dispose
    // therefore has something to clear in every store checked below.
    k.Feed(Fragments(0, Message(5))[0]);
    k.Feed(Fragments(1, Message(3000))[0]);
    k.Take();
    k.k.Dispose();
    EXPECT_EQ(k.k.ToString(), "");
    EXPECT_EQ(k.k.UnackedPackages(), 0u);
    EXPECT_EQ(k.k.DeliveredWaiting(), 0u);
    EXPECT_EQ(k.k.ReassemblingPackages(), 0u);
    EXPECT_EQ(k.k.BufferedBytes(), 0);
    k.k.Send(ToBytes(Message(10)));
    k.k.Update();
    const auto sent = k.Take();
    // Nothing has set OnSender again, so this also shows that Dispose keeps it while the numbering
    // starts over.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Parse(sent[0]).p, 0u);
    // The receiving side starts at package 0 again too.
    k.Feed(Fragments(0, Message(7))[0]);
    // If the receiving counter had stayed at 1, package 0 would count as already delivered:
    // acknowledged, but never handed out.
    EXPECT_EQ(k.ReceiveAll(), std::vector<Datagram>{Message(7)});
}

// Each malformed datagram is dropped without an acknowledgement and without storing anything; afterwards the
// intended message still gets through.
TEST(QdpKernelReceive, DropsEveryDatagramThatDoesNotFit) {
    const Datagram good = Message(3000, 9);
    const std::vector<std::uint8_t> full(1300, 0xAB), last(400, 0xCD);
    struct Row {
        const char* name;
        std::vector<Datagram> before;  // accepted first
        Datagram bad;
        bool logged;
    };
    // A 3000-byte message has fragments 0 to 2 with payloads of 1300, 1300 and 400, and most rows
    // break one of these rules. A 32-bit varint needs at most five bytes. In the row with the
    // disagreeing total, the fragment would fit a 2600-byte message by itself; the fragment
    // accepted before it, with total 3000, makes it wrong.
    const std::vector<Row> rows = {
        {"empty", {}, {}, false},
        {"unknown type", {}, {7, 0, 0, 1, 1}, false},
        {"type byte only", {}, {2}, true},
        {"cut after the package", {}, {2, 0}, true},
        {"cut inside a varint", {}, {2, 0, 0, 0x80}, true},
        {"varint of six bytes", {}, {2, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0, 1, 1}, true},
        {"total 0", {}, FrameDatagram(0, 0, 0, {}), true},
        {"negative total", {}, FrameDatagram(0, 0, -1, last), true},
        {"total past the limit", {}, FrameDatagram(0, 0, 5242880 + 6, full), true},
        {"negative index", {}, FrameDatagram(0, -1, 3000, full), true},
        {"index past the count", {}, FrameDatagram(0, 3, 3000, last), true},
        {"short middle payload", {}, FrameDatagram(0, 1, 3000, last), true},
        {"long last payload", {}, FrameDatagram(0, 2, 3000, full), true},
        {"short last payload", {}, FrameDatagram(0, 2, 3000, Datagram(399, 1)), true},
        {"other MTU", {}, FrameDatagram(0, 0, 3000, Datagram(1000, 1)), true},
        {"total disagrees", {Fragments(0, good)[0]}, FrameDatagram(0, 1, 2600, full), true},
        {"beyond the window", {}, Fragments(1024, good)[0], true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WarningLog log;
        Probe r;
        for (const auto& d : row.before)
            r.Feed(d);
        r.Take();
        // The row with an accepted fragment already holds bytes, so the test compares with this
        // value and not with 0.
        const auto held = r.k.BufferedBytes();
        r.Feed(row.bad);
        EXPECT_TRUE(r.Take().empty());
        EXPECT_EQ(r.k.BufferedBytes(), held);
        EXPECT_EQ(r.k.ReassemblingPackages(), row.before.size());
        // Empty datagrams and unknown types are ignored silently; each of the other rows gives
        // exactly one warning.
        EXPECT_EQ(log.lines.size(), row.logged ? 1u : 0u);
        for (const auto& d : Fragments(0, good))
            r.Feed(d);
        // Three acknowledgements are due in every row, also where fragment 0 was accepted before,
        // because a duplicate is answered too.
        EXPECT_EQ(r.Take().size(), 3u);
        EXPECT_EQ(r.ReceiveAll(), std::vector<Datagram>{good});
        EXPECT_EQ(r.k.BufferedBytes(), 0);
    }
}

TEST(QdpKernelReceive, WindowAndBudgetBoundWhatIsHeld) {
    WarningLog log;
    Probe r;
    // Package 0 is next, so a window of 4 admits packages 0 to 3.
    r.k.ReceiveWindow = 4;
    r.k.MaxBufferedBytes = 3000;
    const Datagram big = Message(5 * 1300);
    // The last package inside the window is taken; the budget admits only two fragments of later packages.
    std::size_t acks = 0;
    for (const auto& d : Fragments(3, big)) {
        r.Feed(d);
        acks += r.Take().size();
    }
    // Two fragments hold 2600 bytes and a third would make 3900, above the budget of 3000. The
    // refused ones get no acknowledgement, so a sender would offer them again later.
    EXPECT_EQ(acks, 2u);
    EXPECT_LE(r.k.BufferedBytes(), 3000);
    // The next package to deliver is always accepted, whatever the budget.
    for (const auto& d : Fragments(0, big))
        r.Feed(d);
    // All five fragments are taken although 2600 bytes of package 3 are still held. If the budget
    // applied here, the package that has to go first could never complete and nothing would be
    // freed.
    EXPECT_EQ(r.Take().size(), 5u);
    EXPECT_EQ(r.ReceiveAll(), std::vector<Datagram>{big});
    // A single-fragment package out of order counts against the budget as well.
    r.k.MaxBufferedBytes = 100;
    r.Feed(Fragments(2, Message(200))[0]);
    EXPECT_TRUE(r.Take().empty());
    // Three fragments of package 3 and the single fragment of package 2 were refused, which makes
    // at least four warnings.
    EXPECT_GE(log.lines.size(), 4u);
}

TEST(QdpKernelReceive, RandomBytesNeverBreakTheStream) {
    Probe r;
    r.k.MaxMessageBytes = 20000;
    r.k.MaxBufferedBytes = 50000;
    auto gates = Net::Event::NDebug::LogWarningMax.exchange(0);
    SimRandom random(42);
    for (int n = 0; n < 20000; ++n) {
        Datagram d(random.UpTo(40));
        for (auto& b : d)
            b = std::uint8_t(random.Next());
        // Most datagrams get a known type, so they reach the checks behind the type byte instead
        // of being ignored at once.
        if (!d.empty() && random.Chance(0.7)) d[0] = std::uint8_t(2 + 2 * random.UpTo(2));
        r.Feed(d);
        // The budget may be exceeded by the package that is next to deliver, which is accepted
        // regardless: 50000, one message of at most 20000, and some room.
        EXPECT_LE(r.k.BufferedBytes(), 50000 + 20000 + 2000);
    }
    Net::Event::NDebug::LogWarningMax.store(gates);
    r.ReceiveAll();
    r.Take();
    // Whatever was accepted, a good message at the next package number still arrives.
    const Datagram good = Message(2000);
    // Random input may have completed packages, so the next number is read from the kernel and not
    // assumed to be 0.
    const std::uint32_t next = r.k.RevderPackage();
    for (const auto& d : Fragments(next, good))
        r.Feed(d);
    const auto got = r.ReceiveAll();
    // The good message may release later packages that random input had completed, so it is
    // searched for among the results.
    EXPECT_NE(std::find(got.begin(), got.end(), good), got.end());
}

// Kernels wired straight into each other: every OnSender call re-enters the peer, whose answer re-enters this kernel
// while it is still sending.
TEST(QdpKernelLink, KernelsWiredDirectlyReenterEachOther) {
    for (const FlowControlMode mode : {FlowControlMode::Normal, FlowControlMode::Quick}) {
        QdpKernel a, b;
        std::uint32_t now = 100;
        for (QdpKernel* k : {&a, &b}) {
            k->FlowControl = mode;
            k->TickSource = [&] { return now; };
            // A threshold of 1 makes each message report, so the progress callbacks also run
            // inside the nested calls.
            k->ProgressDataLen = 1;
        }
        a.OnSender = [&](std::span<const std::uint8_t> d) { b.Input(d); };
        b.OnSender = [&](std::span<const std::uint8_t> d) { a.Input(d); };
        int reports = 0;
        a.OnSendProgress = [&](RTProgress) { ++reports; };
        b.OnRevdProgress = [&](RTProgress) { ++reports; };
        const Datagram m1 = Message(40 * 1300 + 7, 1), m2 = Message(3, 2);
        a.Send(ToBytes(m1));
        a.Send(ToBytes(m2));
        // The first message has 41 fragments, yet ten rounds of 1 ms are enough even in Normal
        // mode: each acknowledgement comes back during the send and lets the next fragment leave
        // at once. The one-second resend plays no part.
        for (int ms = 0; ms < 10 && a.UnackedPackages() + a.PendingSend() > 0; ++ms, ++now) {
            a.Update();
            b.Update();
        }
        std::vector<Datagram> got;
        SegmentRef s;
        while (b.Receive(s) > 0) {
            got.emplace_back(s->Buffer.Data(), s->Buffer.Data() + s->Count);
            s->Dispose();
        }
        EXPECT_EQ(got, (std::vector<Datagram>{m1, m2}));
        EXPECT_EQ(a.UnackedFragments(), 0u);
        EXPECT_GT(reports, 0);
    }
}

// ---- two kernels over the simulated link ---------------------------------------------------------------------------

struct Scenario {
    const char* name;
    LinkProfile link;
    FlowControlMode mode;
    int messages;
    // Start values just below a wrap make it happen during the run. From package 0xFFFFFFF0,
    // sixteen packages go out before the number returns to 0, fewer than either side sends in that
    // scenario.
    std::uint32_t startTick;
    std::uint32_t startPackage;
};

void RunScenario(const Scenario& sc, std::uint64_t seed) {
    SCOPED_TRACE(sc.name);
    QdpPair pair(sc.link, seed, sc.startTick);
    for (auto* e : {&pair.a, &pair.b}) {
        e->kernel.FlowControl = sc.mode;
        // Both kernels get the same start before the first Send, as the receiving counter of one
        // has to match the sending counter of the other.
        QdpKernelTestAccess::StartPackages(e->kernel, sc.startPackage);
    }
    // Small messages and messages of many fragments, both ways.
    SimRandom random(seed);
    std::vector<Datagram> toB, toA;
    for (int n = 0; n < sc.messages; ++n) {
        const std::size_t size = random.Chance(0.7) ? 1 + random.UpTo(300) : 1300 + random.UpTo(12000);
        toB.push_back(Message(size, std::uint32_t(n)));
        pair.a.kernel.Send(ToBytes(toB.back()));
        if (n % 2 == 0) {
            // Every second message is answered by one of about half its size, so data and
            // acknowledgements share both directions. The + 1 keeps the size above 0.
            toA.push_back(Message(size / 2 + 1, std::uint32_t(n + 1000)));
            pair.b.kernel.Send(ToBytes(toA.back()));
        }
    }
    std::int64_t maxBuffered = 0;
    const bool done = pair.RunUntil(
        [&] {
            // The condition also samples how much both kernels hold, so the peak is seen during
            // the run and not just at its end.
            maxBuffered = std::max({maxBuffered, pair.a.kernel.BufferedBytes(), pair.b.kernel.BufferedBytes()});
            return pair.b.received.size() >= toB.size() && pair.a.received.size() >= toA.size();
        },
        3'000'000);
    ASSERT_TRUE(done) << "delivered " << pair.b.received.size() << "/" << toB.size();
    // Once, intact, in order.
    EXPECT_TRUE(pair.b.received == toB);
    EXPECT_TRUE(pair.a.received == toA);
    // The last acknowledgements settle, and both kernels hold nothing any more.
    EXPECT_TRUE(pair.RunUntil([&] { return pair.Idle(); }, 60'000));
    // The count is checked again after the link has settled, since a late duplicate must not be
    // delivered a second time.
    EXPECT_EQ(pair.b.received.size(), toB.size());
    EXPECT_LE(maxBuffered, 4 * std::int64_t(5242880 + 5));
}

TEST(QdpKernelLink, DeliversEveryMessageOnceInOrderOverALossyLink) {
    const std::vector<Scenario> scenarios = {
        {"clean", {0, 0, 0, 5, 0}, FlowControlMode::Normal, 60, 1000, 0},
        {"10% loss, duplicates, reordering", {0.10, 0.05, 0.10, 5, 3, 30}, FlowControlMode::Normal, 60, 1000, 0},
        {"25% loss, duplicates, reordering", {0.25, 0.10, 0.20, 5, 3, 30}, FlowControlMode::Normal, 40, 1000, 0},
        {"quick, 10% loss", {0.10, 0.05, 0.10, 5, 3, 30}, FlowControlMode::Quick, 120, 1000, 0},
        {"quick, 25% loss", {0.25, 0.10, 0.20, 5, 3, 30}, FlowControlMode::Quick, 120, 1000, 0},
        {"across the signed tick wrap", {0.10, 0.05, 0.10, 5, 3, 30}, FlowControlMode::Quick, 60, 0x7FFFFC00u, 0},
        {"across the unsigned tick wrap", {0.10, 0.05, 0.10, 5, 3, 30}, FlowControlMode::Normal, 30, 0xFFFFFC00u, 0},
        {"across the package number wrap", {0.10, 0.05, 0.10, 5, 3, 30}, FlowControlMode::Quick, 40, 1000, 0xFFFFFFF0u},
    };
    // Fixed seeds make each run repeatable. They are handed out in list order, so a row inserted
    // in the middle changes the seeds of the rows after it.
    std::uint64_t seed = 7;
    for (const Scenario& sc : scenarios)
        RunScenario(sc, seed++);
}

}  // namespace
