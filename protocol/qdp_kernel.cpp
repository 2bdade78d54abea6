/*
 * Turns queued messages into numbered fragment datagrams and back, under one re-entrant lock. Send
 * only queues; Update cuts one message into senderDict, refreshes tick and walks held packages
 * through FastRetransmit. Input sorts datagrams by their first byte: fragments gather in
 * revderDict until Deliver moves finished messages, in package order, to revderQueue for Receive,
 * while acknowledgements erase fragments from senderDict and can send further ones at once. No
 * timer runs here, so resends and the allowance depend on Update being called regularly.
 */
#include "protocol/qdp_kernel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "buffers/varint.h"
#include "containers/exception.h"
#include "engine/clock.h"
#include "runtime/logging/n_debug.h"

namespace Net::Plugins {

using Net::Share::RTProgress;
using Net::Share::RTState;
using Net::System::BufferPool;
using Net::System::Bytes;
using Net::System::SegmentRef;
namespace Varint = Net::System::Varint;

namespace {

// What a held fragment and a held package cost beyond their payload, charged
// against MaxBufferedBytes so that a stream of tiny last fragments cannot hold
// more memory than it appears to.
constexpr std::int64_t kFragmentOverhead = 64;
// The first 1300-byte fragment of a package is charged 1300 + 64 + 256 = 1620 bytes, a later one
// of that size 1364.
constexpr std::int64_t kPackageOverhead = 256;

// Wrap-safe "the deadline has come" for 32-bit millisecond ticks, where the deadline was set at most `span` ms ahead:
// one that lies further ahead than that was passed so long ago that the difference wrapped (no call for weeks).
bool Due(std::uint32_t now, std::uint32_t deadline, std::uint32_t span) {
    // With span 1000, a deadline 500 ms ahead is not due. When it was passed 3,000,000,000 ms ago,
    // the signed difference places it in the future, but deadline - now is 1,294,967,296, above
    // the span, so it still counts as due.
    return Engine::Clock::Reached(now, deadline) || deadline - now > span;
}

// A bounded reader over one datagram.
class Cursor {
public:
    // Reading starts at byte 1, so the span must hold at least one byte; Input returns on an empty
    // datagram before a Cursor is made.
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // A varint32 (low 32 bits kept); false, with `value` untouched, when cut off or malformed.
    bool Varint(std::uint32_t& value) {
        const auto r = Net::System::Varint::Decode32(bytes_.subspan(pos_));
        if (!r.Ok()) return false;
        pos_ += std::size_t(r.size);
        value = r.value;
        return true;
    }
    // Keeps the bit pattern, so values from 2147483648 up turn negative; InputFrame's range checks
    // on index and total reject those.
    bool Varint(std::int32_t& value) {
        std::uint32_t v;
        if (!Varint(v)) return false;
        value = std::int32_t(v);
        return true;
    }
    std::span<const std::uint8_t> Rest() const { return bytes_.subspan(pos_); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 1;  // past the type byte
};

// Rounds up: 3000 bytes at MTU 1300 give 4299 / 1300 = 3 fragments, 2600 bytes give 3899 / 1300 =
// 2. The 64-bit total keeps the addition from overflowing; mtu must not be 0, which the callers
// check first.
std::int32_t FragmentCount(std::int64_t total, std::uint16_t mtu) {
    return std::int32_t((total + mtu - 1) / mtu);
}

}  // namespace

QdpKernel::QdpKernel() : TickSource(&Engine::Clock::TickCount) {}

QdpKernel::~QdpKernel() {
    ReleaseAll();
}

// Dispose calls this with the lock held. A package still missing fragments has no revderBuffer
// yet, hence the null test. Package numbers stay as they are; Dispose resets them itself.
void QdpKernel::ReleaseAll() {
    for (auto& segment : revderQueue)
        if (segment) segment->Dispose();
    revderQueue.clear();
    for (auto& [number, package] : revderDict)
        if (package.revderBuffer) package.revderBuffer->Dispose();
    revderDict.clear();
    bufferedBytes = 0;
    senderQueue.clear();
    senderDict.clear();
}

void QdpKernel::Send(Bytes buffer) {
    if (buffer.IsNull()) throw ArgumentNullException("消息不能为空", "buffer");
    if (buffer.Length() == 0) throw ArgumentException("消息至少要有一个字节", "buffer");
    if (buffer.Length() > MaxMessageBytes)
        throw ArgumentOutOfRangeException(fmt::format("消息长度{0}超过上限{1}", buffer.Length(), MaxMessageBytes),
                                          "buffer");
    if (MTU == 0) throw InvalidOperationException("MTU不能为0");
    std::lock_guard lock(syncRoot_);
    senderQueue.push_back(std::move(buffer));
}

void QdpKernel::Cut() {
    if (senderQueue.empty()) return;
    if (MTU == 0) throw InvalidOperationException("MTU不能为0");
    // A reference into the queue, so the message may be popped only after its last fragment has
    // been copied. An exception while building leaves it queued under the same package number.
    const Bytes& message = senderQueue.front();
    const std::int32_t total = message.Length();
    SendPackage package;
    package.total = total;
    package.fragments = FragmentCount(total, MTU);
    // Everything but the index has the same size in each fragment. Package 0 with 3000 bytes has a
    // head of 1 + 1 + 2 = 4; at MTU 1300 its datagrams take 1305, 1305 and 405 bytes, including
    // one index byte.
    const int head = 1 + Varint::Size(pushPackage) + Varint::Size(std::uint32_t(total));
    for (std::int32_t i = 0; i < package.fragments; ++i) {
        const std::int32_t offset = i * std::int32_t(MTU);
        const std::int32_t length = std::min<std::int32_t>(MTU, total - offset);
        Bytes datagram = Bytes::Allocate(head + Varint::Size(std::uint32_t(i)) + length);
        // Sized with Varint::Size above, so every field fits.
        std::uint8_t* p = datagram.Data();
        std::uint8_t* const end = p + datagram.Length();
        *p++ = Cmd::Frame;
        p = Varint::Encode(p, end, pushPackage);
        p = Varint::Encode(p, end, std::uint32_t(i));
        p = Varint::Encode(p, end, std::uint32_t(total));
        std::memcpy(p, message.Data() + offset, std::size_t(length));
        DataFrame& frame = package.frames[i];
        frame.hashCode = i;
        frame.buffer = std::move(datagram);
    }
    senderDict[pushPackage] = std::move(package);
    senderQueue.pop_front();
    ++pushPackage;
}

void QdpKernel::Update() {
    std::lock_guard lock(syncRoot_);
    // Cutting comes before the walk, so a message cut now can have its first fragments sent in
    // this same call.
    Cut();
    const std::uint32_t now = TickSource ? TickSource() : Engine::Clock::TickCount();
    // Sends triggered by Input between two updates use this stored tick, not a fresh clock
    // reading.
    tick = now;
    if (!flowStarted || Due(now, flowTick, 1000)) {
        flowStarted = true;
        flowTick = now + 1000;
        currFlow = 0;
        currAck = 0;
        ackNumber = FlowControl == FlowControlMode::Quick ? 100 : 1;
    }
    const std::size_t count = senderDict.size();
    if (count == 0) return;
    // The start and count are fixed up front because OnSender may lead to acknowledgements that
    // shrink senderDict during the walk; each number is therefore looked up again. senderPackage
    // moves only over numbers at its own position that are no longer held.
    const std::uint32_t start = senderPackage;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t number = start + k;
        if (!senderDict.contains(number)) {
            if (number == senderPackage) ++senderPackage;
        } else {
            FastRetransmit(number);
        }
        if (Exhausted()) break;
    }
}

bool QdpKernel::FastRetransmit(std::uint32_t number) {
    auto found = senderDict.find(number);
    if (found == senderDict.end()) return false;
    // The datagrams are handed out after the walk: OnSender may call back into this kernel on this thread (an
    // acknowledgement from a peer wired in directly) and change the package while it is walked.
    std::vector<Bytes> due;
    for (auto& [index, frame] : found->second.frames) {
        if (Exhausted()) break;
        // The clamp keeps a negative RTO from becoming a huge unsigned span; its deadline then
        // lies in the past, so the fragment is due at once.
        if (frame.sent && !Due(tick, frame.tick, std::uint32_t(std::max(RTO, 0)))) continue;
        frame.tick = tick + std::uint32_t(RTO);
        frame.sent = true;
        // The allowance is charged before anything is handed out, so a nested call from OnSender
        // already sees it spent.
        ++currAck;
        currFlow += frame.buffer.Length();
        due.push_back(frame.buffer);
    }
    if (OnSender)
        for (const Bytes& datagram : due)
            OnSender(std::span<const std::uint8_t>(datagram.Data(), std::size_t(datagram.Length())));
    return true;
}

void QdpKernel::Input(std::span<const std::uint8_t> buffer) {
    if (buffer.empty()) return;
    std::lock_guard lock(syncRoot_);
    switch (buffer[0]) {
        case Cmd::Frame:
            InputFrame(buffer);
            break;
        case Cmd::Ack:
            InputAck(buffer);
            break;
        case Cmd::DAck:
            InputDAck(buffer);
            break;
        default:
            break;
    }
}

// Fields that could not be read are logged as 0, their starting value, since Cursor leaves them
// untouched on failure.
void QdpKernel::Drop(const char* reason, std::uint32_t package, std::int32_t index, std::int32_t total) {
    Net::Event::NDebug::LogWarning("可靠数据报已丢弃: {0} 包:{1} 分片:{2} 总长:{3} 来自:{4}", reason, package, index,
                                   total, RemotePoint);
}

void QdpKernel::InputFrame(std::span<const std::uint8_t> datagram) {
    Cursor in(datagram);
    std::uint32_t p = 0;
    std::int32_t i = 0, total = 0;
    if (!in.Varint(p) || !in.Varint(i) || !in.Varint(total)) return Drop("字段不完整", p, i, total);
    if (MTU == 0) return Drop("MTU为0", p, i, total);
    // Bounding total first keeps the fragment count small and positive, which the index check
    // below relies on.
    if (total <= 0 || total > MaxMessageBytes) return Drop("总长度无效", p, i, total);
    const std::int32_t count = FragmentCount(total, MTU);
    if (i < 0 || i >= count) return Drop("分片序号超出分片数", p, i, total);
    const std::span<const std::uint8_t> payload = in.Rest();
    // For 3000 bytes at MTU 1300, indexes 0 and 1 must carry 1300 bytes and index 2 exactly 3000 -
    // 2600 = 400. These exact lengths let the join fill the segment without gaps or overrun.
    const std::int64_t expected = i == count - 1 ? std::int64_t(total) - std::int64_t(i) * MTU : std::int64_t(MTU);
    if (std::int64_t(payload.size()) != expected) return Drop("分片长度不符", p, i, total);

    // Delivered already: a resend whose acknowledgement was lost.
    if (std::int32_t(p - revderPackage) < 0) return SendAck(p, i, total);
    // With 5 next to deliver, package 4 gives -1 above and is only acknowledged again. From here
    // on the difference is not negative, so a window of 1024 accepts packages 5 to 1028.
    if (p - revderPackage >= ReceiveWindow) return Drop("包序号超出接收窗口", p, i, total);

    auto found = revderDict.find(p);
    if (found != revderDict.end()) {
        DataPackage& package = found->second;
        // Equal totals also mean equal fragment counts, so each piece fits the layout fixed by the
        // package's first fragment.
        if (package.total != total) return Drop("总长度与先前分片不符", p, i, total);
        // The finish test is needed because pieces is emptied on completion; without it, a
        // duplicate for a complete but undelivered package would be stored as new.
        if (package.finish || package.pieces.contains(i)) {
            // A duplicate: stored once, acknowledged again.
            Deliver(package.revderHashCount, package.revderFrameEnd);
            return SendAck(p, i, total);
        }
    }

    // The next package to deliver is always accepted, so that delivery never
    // waits on the budget.
    const std::int64_t cost =
        std::int64_t(payload.size()) + kFragmentOverhead + (found == revderDict.end() ? kPackageOverhead : 0);
    if (p != revderPackage && bufferedBytes + cost > MaxBufferedBytes) return Drop("接收缓冲已满", p, i, total);

    if (found == revderDict.end()) {
        found = revderDict.emplace(p, DataPackage{}).first;
        found->second.total = total;
        found->second.revderFrameEnd = count;
    }
    DataPackage& package = found->second;
    // Duplicates have left already, so revderHashCount counts distinct indexes, and one more
    // reaching count means none is missing.
    if (package.revderHashCount + 1 == count) {
        // The last missing fragment: join everything into the message's segment. A
        // one-fragment message goes straight from the datagram into it.
        SegmentRef segment = BufferPool::Take(total);
        std::uint8_t* out = segment->Buffer.Data();
        for (const auto& [index, bytes] : package.pieces)
            std::memcpy(out + std::size_t(index) * MTU, bytes.data(), bytes.size());
        std::memcpy(out + std::size_t(i) * MTU, payload.data(), payload.size());
        segment->Count = total;
        segment->Position = 0;
        package.revderBuffer = std::move(segment);
        package.pieces.clear();
        package.finish = true;
    } else {
        package.pieces.emplace(i, std::vector<std::uint8_t>(payload.begin(), payload.end()));
    }
    ++package.revderHashCount;
    package.buffered += cost;
    // The same cost goes into both counters, so Deliver can later take off exactly what this
    // package added.
    bufferedBytes += cost;
    Deliver(package.revderHashCount, package.revderFrameEnd);
    // Deliver may have erased the package, so the reply uses only the datagram's own fields.
    SendAck(p, i, total);
}

// The arguments describe the package of the current datagram, which need not be the one released,
// and are copies because that package may be erased here. If 6 and 7 are complete and 5 gets its
// last fragment, all three are released in one call.
void QdpKernel::Deliver(std::int32_t received, std::int32_t fragments) {
    while (revderDict.contains(revderPackage)) {
        // The size is rounded up to whole fragments: at MTU 1300, 65001 bytes make 51 fragments,
        // or 66300, and pass the default limit of 65535.
        if (ProgressDue() && std::int64_t(fragments) * MTU >= ProgressDataLen && OnRevdProgress) {
            const float progress = float(received) / float(fragments) * 100.0f;
            OnRevdProgress(RTProgress(progress, progress >= 100.0f ? RTState::Complete : RTState::Download));
        }
        // Looked up again: the callback may have called back into this kernel.
        auto next = revderDict.find(revderPackage);
        if (next == revderDict.end()) continue;
        DataPackage& package = next->second;
        if (!package.finish) break;
        revderQueue.push_back(std::move(package.revderBuffer));
        // The charge must be read before the erase, which ends the package's life.
        bufferedBytes -= package.buffered;
        revderDict.erase(next);
        ++revderPackage;
    }
}

void QdpKernel::SendAck(std::uint32_t package, std::int32_t index, std::int32_t total) {
    if (!OnSender) return;
    // Room for the type byte and three varints of the largest size. The array is local, so
    // OnSender must not keep the span.
    std::uint8_t ack[1 + 3 * Varint::MaxSize<std::uint32_t>];
    std::uint8_t* p = ack;
    std::uint8_t* const end = ack + sizeof ack;
    *p++ = Cmd::Ack;
    p = Varint::Encode(p, end, package);
    p = Varint::Encode(p, end, std::uint32_t(index));
    p = Varint::Encode(p, end, std::uint32_t(total));
    OnSender(std::span<const std::uint8_t>(ack, std::size_t(p - ack)));
}

// Returning true also uses up the current second. Sending and receiving share this one timer, so
// progress is a sample and not a report for each fragment.
bool QdpKernel::ProgressDue() {
    if (progressStarted && !Due(tick, progressTick, 1000)) return false;
    progressStarted = true;
    progressTick = tick + 1000;
    return true;
}

void QdpKernel::InputAck(std::span<const std::uint8_t> datagram) {
    Cursor in(datagram);
    std::uint32_t p = 0;
    std::int32_t i = 0, total = 0;
    if (!in.Varint(p) || !in.Varint(i) || !in.Varint(total)) return Drop("确认字段不完整", p, i, total);
    auto found = senderDict.find(p);
    if (found != senderDict.end()) {
        SendPackage& package = found->second;
        // Only the first acknowledgement of a fragment raises the allowance; a repeated one erases
        // nothing and adds nothing.
        if (package.frames.erase(i) > 0) ++ackNumber;
        // Copied out because the erase below destroys the package; the total echoed by the peer is
        // not used for progress.
        const std::int32_t own = package.total;
        const std::int32_t fragments = package.fragments;
        const std::int32_t left = std::int32_t(package.frames.size());
        if (left == 0) senderDict.erase(found);
        if (ProgressDue()) {
            if (own >= ProgressDataLen && OnSendProgress) {
                const float progress = float(fragments - left) / float(fragments) * 100.0f;
                OnSendProgress(RTProgress(progress, progress >= 100.0f ? RTState::Complete : RTState::Sending));
            }
        }
    }
    // In Normal mode one fragment goes out, its acknowledgement lifts the allowance from 1 to 2,
    // and this call can send the next without waiting for Update. Once the package is fully
    // acknowledged nothing is found here, and the following package waits for Update to advance
    // senderPackage.
    FastRetransmit(senderPackage);
}

void QdpKernel::InputDAck(std::span<const std::uint8_t> datagram) {
    Cursor in(datagram);
    std::uint32_t p = 0;
    if (!in.Varint(p)) return Drop("重发请求字段不完整", p, 0, 0);
    // A request does not override RTO: fragments whose resend time has not come stay unsent.
    FastRetransmit(p);
}

std::int32_t QdpKernel::Receive(SegmentRef& buffer) {
    std::lock_guard lock(syncRoot_);
    // Stored messages have at least one byte, so a result of 0 can only mean that none is waiting.
    if (revderQueue.empty()) {
        buffer.reset();
        return 0;
    }
    buffer = std::move(revderQueue.front());
    revderQueue.pop_front();
    return buffer->Count;
}

void QdpKernel::Dispose() {
    std::lock_guard lock(syncRoot_);
    // Both ends have to restart together: a peer still expecting package 10 would take a new
    // package 0 as delivered already and acknowledge it without delivering it.
    pushPackage = 0;
    senderPackage = 0;
    revderPackage = 0;
    ReleaseAll();
    RemotePoint.clear();
}

// The lock is re-entrant, so these getters can also be called from OnSender or a progress
// callback.
std::uint32_t QdpKernel::PushPackage() {
    std::lock_guard lock(syncRoot_);
    return pushPackage;
}
std::uint32_t QdpKernel::SenderPackage() {
    std::lock_guard lock(syncRoot_);
    return senderPackage;
}
std::uint32_t QdpKernel::RevderPackage() {
    std::lock_guard lock(syncRoot_);
    return revderPackage;
}
std::size_t QdpKernel::PendingSend() {
    std::lock_guard lock(syncRoot_);
    return senderQueue.size();
}
std::size_t QdpKernel::UnackedPackages() {
    std::lock_guard lock(syncRoot_);
    return senderDict.size();
}
// Walks all held packages; one cut into 3 fragments with 1 acknowledged adds 2.
std::size_t QdpKernel::UnackedFragments() {
    std::lock_guard lock(syncRoot_);
    std::size_t n = 0;
    for (const auto& [number, package] : senderDict)
        n += package.frames.size();
    return n;
}
std::size_t QdpKernel::ReassemblingPackages() {
    std::lock_guard lock(syncRoot_);
    return revderDict.size();
}
std::size_t QdpKernel::DeliveredWaiting() {
    std::lock_guard lock(syncRoot_);
    return revderQueue.size();
}
// Includes the fixed charges, and drops when Deliver releases a message, so messages waiting in
// revderQueue are not counted.
std::int64_t QdpKernel::BufferedBytes() {
    std::lock_guard lock(syncRoot_);
    return bufferedBytes;
}

}  // namespace Net::Plugins
