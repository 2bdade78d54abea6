#pragma once
// QdpKernel: reliable, ordered, exactly-once delivery of whole messages over datagrams that may be lost, duplicated
// or reordered, for one connection. It never touches a socket: every datagram to send goes to OnSender, every
// datagram from the peer comes in through Input, and the owner calls Update once per network tick.
//
// Datagrams (every integer after the first byte is an unsigned LEB128 varint of its 32-bit pattern):
//   fragment         02 · package (uint32) · index (int32, from 0) · total message bytes (int32) · payload
//                    payload = message bytes [index x MTU, min((index + 1) x MTU, total))
//   acknowledgement  04 · package · index · total, copied from the fragment it answers
//   resend request   06 · package; acted on, never emitted
// A message of T bytes has ceil(T / MTU) fragments; both ends must use the same MTU.
//
// Sending. Update cuts at most one queued message per call into fragments, each built once and kept until
// acknowledged, and sends the due ones within the per-second allowance: every second the allowance restarts at one
// fragment (FlowControlMode::Normal) or 100 (Quick), every fragment newly acknowledged raises it by one, and at most
// MTPS bytes leave per second (a fragment is sent whole even when it passes MTPS). An unacknowledged fragment is due
// again RTO ms after each send, forever: there is no back-off and no give-up; the owner's heartbeat ends dead links.
//
// Receiving. Fragments are checked against the package they claim (see Input) and kept until their message is
// complete; complete messages are released strictly in package order, each as one pooled segment of exactly the
// message's bytes. Memory follows what was received, never what a datagram announces: a package holds only the
// fragments that arrived, at most ReceiveWindow packages past the next one to deliver are accepted, and the bytes
// held for undelivered messages stay within MaxBufferedBytes, except that fragments of the next message to deliver
// are always taken (so delivery never stalls on the budget). A datagram that fails a check is logged and dropped
// without an acknowledgement, so a correct sender simply retries; only stored fragments and fragments of messages
// already delivered are acknowledged.
//
// Ticks are the unsigned 32-bit millisecond count of TickSource, compared by their signed difference: the kernel
// keeps working across the 49.7-day wrap. Package numbers wrap the same way: package p counts as delivered when
// int32(p - next to deliver) < 0.
//
// Threads. Send, Update, Input, Receive and Dispose hold SyncRoot (re-entrant) for their whole run; OnSender and the
// progress callbacks run under it and must not wait for another thread that calls into the same kernel. The
// settings (the public data members) take no lock: set them before traffic starts.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "buffers/buffer_pool.h"
#include "buffers/bytes.h"
#include "buffers/segment.h"
#include "serialization/model/rt_progress.h"

namespace Net::Plugins {

// The first byte of every kernel datagram.
class Cmd {
public:
    static constexpr std::uint8_t Frame = 2;
    static constexpr std::uint8_t Ack = 4;
    static constexpr std::uint8_t DAck = 6;
};

enum class FlowControlMode : std::int32_t { Normal = 0, Quick = 1 };

// One outgoing fragment, kept until the peer acknowledges it.
class DataFrame {
public:
    std::int32_t hashCode = 0;  // the fragment index
    Net::System::Bytes buffer;  // the whole fragment datagram, sent as is every time
    std::uint32_t tick = 0;     // when it is next due; meaningful only once sent
    bool sent = false;          // false: never sent, due at once
};

// One incoming message being reassembled.
class DataPackage {
public:
    Net::System::SegmentRef revderBuffer;  // the whole message (count = its length), once it is complete
    std::int32_t total = 0;                // the message's length in bytes
    std::int32_t revderFrameEnd = 0;       // fragment count
    std::int32_t revderHashCount = 0;      // fragments received
    bool finish = false;                   // all fragments received
    // Payloads received so far by fragment index, until the message is complete.
    std::map<std::int32_t, std::vector<std::uint8_t>> pieces;
    std::int64_t buffered = 0;  // bytes charged against MaxBufferedBytes
};

// The kernel's contract as the datagram transports see it. The settings are plain members.
class IQdp {
public:
    using ProgressHandler = std::function<void(Net::Share::RTProgress)>;
    // Receives every datagram to send; the bytes are valid only during the call.
    using SenderHandler = std::function<void(std::span<const std::uint8_t>)>;

    virtual ~IQdp() = default;

    std::uint16_t MTU = 1300;     // fragment payload size in bytes, at least 1
    std::int32_t RTO = 1000;      // resend delay in ms
    std::int32_t MTPS = 1048576;  // bytes that may be sent per second
    FlowControlMode FlowControl = FlowControlMode::Normal;
    ProgressHandler OnRevdProgress;
    ProgressHandler OnSendProgress;
    SenderHandler OnSender;
    std::string RemotePoint;  // the peer's end point as text; only the text form uses it

    // Always false.
    virtual bool HasSend() = 0;
    // Handles one datagram from the peer.
    virtual void Input(std::span<const std::uint8_t> buffer) = 0;
    virtual void Update() = 0;
    // Queues one whole message (the array itself, not a copy).
    virtual void Send(Net::System::Bytes buffer) = 0;
    // Takes the oldest delivered message: its length, and the segment, which the caller now owns and gives back to
    // the buffer pool. With none, buffer is empty and the result 0.
    virtual std::int32_t Receive(Net::System::SegmentRef& buffer) = 0;
    virtual void Dispose() = 0;
};

class QdpKernel : public IQdp {
public:
    using TickFunction = std::function<std::uint32_t()>;

    // Progress is reported only for messages of at least this many bytes (fragment count x MTU when receiving).
    std::int32_t ProgressDataLen = 65535;
    // The longest message accepted from the peer and for Send: the largest frame, PackageSize (5242880) plus its
    // 5-byte head. Both ends should agree; a longer fragment is dropped.
    std::int32_t MaxMessageBytes = 5242880 + 5;
    // Packages accepted beyond the next one to deliver; fragments of later packages are dropped (and resent).
    std::uint32_t ReceiveWindow = 1024;
    // Bytes that undelivered messages may hold (payloads plus a small charge per fragment and package); beyond it
    // fragments are dropped, except those of the next message to deliver.
    std::int64_t MaxBufferedBytes = 4 * std::int64_t(5242880 + 5);
    // The millisecond clock; Engine::Clock::TickCount by default.
    TickFunction TickSource;

    QdpKernel();
    ~QdpKernel() override;
    QdpKernel(const QdpKernel&) = delete;
    QdpKernel& operator=(const QdpKernel&) = delete;

    bool HasSend() override { return false; }
    // Handles one datagram: a fragment is checked, stored and acknowledged, an acknowledgement releases its fragment
    // and sends what is due, a resend request sends the due fragments of its package; anything else is ignored. A
    // malformed datagram is logged and dropped; Input never throws for the peer's bytes.
    void Input(std::span<const std::uint8_t> buffer) override;
    void Input(const Net::System::Bytes& buffer) {
        Input(std::span<const std::uint8_t>(buffer.Data(), buffer.Length()));
    }
    // Cuts at most one queued message, restarts the allowance each second and sends due fragments.
    // InvalidOperationException when MTU is 0 and a message waits.
    void Update() override;
    // ArgumentNullException for a null array, ArgumentException for an empty one, ArgumentOutOfRangeException above
    // MaxMessageBytes, InvalidOperationException when MTU is 0.
    void Send(Net::System::Bytes buffer) override;
    std::int32_t Receive(Net::System::SegmentRef& buffer) override;
    // Back to the start state: package numbers from 0, both queues and both dictionaries emptied (pending fragments
    // and partly received messages are discarded, undelivered messages go back to the pool), RemotePoint cleared.
    void Dispose() override;

    // The text of RemotePoint.
    std::string ToString() const { return RemotePoint; }

    std::recursive_mutex& SyncRoot() { return syncRoot_; }

    // Introspection, each under the lock.
    std::uint32_t PushPackage();         // number of the next message to cut
    std::uint32_t SenderPackage();       // oldest package that may still be unacknowledged
    std::uint32_t RevderPackage();       // next package to deliver
    std::size_t PendingSend();           // messages waiting to be cut
    std::size_t UnackedPackages();       // packages with unacknowledged fragments
    std::size_t UnackedFragments();      // fragments not yet acknowledged
    std::size_t ReassemblingPackages();  // packages received in part or complete but not yet delivered
    std::size_t DeliveredWaiting();      // delivered messages waiting for Receive
    std::int64_t BufferedBytes();        // bytes charged for undelivered messages

private:
    // Lets tests start the package numbers anywhere, to cover their wrap.
    friend struct QdpKernelTestAccess;

    struct SendPackage {
        std::int32_t total = 0;
        std::int32_t fragments = 0;
        std::map<std::int32_t, DataFrame> frames;  // unacknowledged, by index
    };

    void Cut();
    // Sends the due fragments of one package within the allowance; false when the package is not held.
    bool FastRetransmit(std::uint32_t package);
    bool Exhausted() const { return currAck >= ackNumber || currFlow >= MTPS; }
    void InputFrame(std::span<const std::uint8_t> datagram);
    void InputAck(std::span<const std::uint8_t> datagram);
    void InputDAck(std::span<const std::uint8_t> datagram);
    // Releases complete packages in order, reporting receive progress for the datagram just handled.
    void Deliver(std::int32_t received, std::int32_t fragments);
    void SendAck(std::uint32_t package, std::int32_t index, std::int32_t total);
    bool ProgressDue();
    void Drop(const char* reason, std::uint32_t package, std::int32_t index, std::int32_t total);
    void ReleaseAll();

    std::uint32_t pushPackage = 0;
    std::uint32_t senderPackage = 0;
    std::uint32_t revderPackage = 0;
    std::deque<Net::System::Bytes> senderQueue;
    std::deque<Net::System::SegmentRef> revderQueue;
    std::unordered_map<std::uint32_t, SendPackage> senderDict;
    std::unordered_map<std::uint32_t, DataPackage> revderDict;
    std::recursive_mutex syncRoot_;
    std::uint32_t tick = 0;
    std::uint32_t flowTick = 0;
    bool flowStarted = false;   // false until the first Update starts an allowance second
    std::int64_t currFlow = 0;  // wide, so that a large MTPS cannot overflow it
    std::int32_t currAck = 0;
    std::int32_t ackNumber = 1;
    std::uint32_t progressTick = 0;
    bool progressStarted = false;  // false until the first report; a report may be made at once
    std::int64_t bufferedBytes = 0;
};

}  // namespace Net::Plugins
