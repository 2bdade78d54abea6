#pragma once
// Runs of the frame readers and the connection-record readers over arbitrary bytes. Shared by the libFuzzer targets
// fuzz_frame_stream_reader, fuzz_frame_datagram_reader and fuzz_connection_records and by the seeded random test of
// the protocol folder.
//
// Every input must end in processed records, a logged drop or one of the framework's error kinds; anything else
// (a crash, a sanitizer report, a model that points outside its frame, a hold that grows past one frame) aborts.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "buffers/bytes.h"
#include "buffers/segment.h"
#include "containers/exception.h"
#include "fuzz/quiet_log.h"
#include "protocol/connection_records.h"
#include "protocol/encrypt_data_body_adapter.h"
#include "protocol/frame_reader.h"
#include "protocol/md5_data_adapters.h"
#include "protocol/tcp_stream_reader.h"
#include "runtime/text/text_encoding.h"

namespace FrameFuzz {

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "frame fuzz: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// The adapter chosen by a selector byte; nullptr for DataAdapter's behaviour.
inline Net::Share::IPackageAdapter* AdapterOf(std::uint8_t selector) {
    static Net::Adapter::MD5EncryptDataHeadAdapter head(123456789);
    static Net::Adapter::MD5EncryptDataBodyAdapter body(123456789);
    static Net::Adapter::EncryptDataBodyAdapter cipher(123456789);
    switch (selector % 4) {
        case 1:
            return &head;
        case 2:
            return &body;
        case 3:
            return &cipher;
        default:
            return nullptr;
    }
}

// A reader host that checks every model it is handed. A record under command 0xEE throws, to drive the readers'
// exception paths; a 'D' payload starting with 0xFF does not deserialize.
class Host : public Net::Protocol::IFrameReaderHost {
public:
    Net::Share::IPackageAdapter* adapter = nullptr;
    bool server = false;
    std::int64_t records = 0;
    std::int64_t failures = 0;

    Net::Share::IPackageAdapter* PackageAdapter() override { return adapter; }
    std::int32_t UserId() const override { return 10000; }
    bool DecodesCall(std::uint8_t cmd) const override { return !server || !Net::Protocol::IsRelayCommand(cmd); }
    Net::Share::FuncData DeserializeRpc(const Net::System::Bytes& buffer, std::int32_t index,
                                        std::int32_t count) override {
        Check(index >= 0 && count >= 0 && std::int64_t(index) + count <= buffer.Length(), "call outside its frame");
        Net::Share::FuncData call;
        if (count > 0 && buffer.Data()[index] == 0xFF)
            call.error = true;
        else
            call.name = Net::Text::DecodeUtf8(buffer.Data() + index, std::size_t(count));
        return call;
    }
    void OnRecord(Net::Share::RPCModel& model, Net::System::ISegment& segment) override {
        Check(model.index >= 0 && model.count >= 0, "negative record range");
        Check(std::int64_t(model.index) + model.count <= model.buffer.Length(), "record outside its buffer");
        Check(std::int64_t(model.index) + model.count <= std::int64_t(segment.Offset) + segment.Count,
              "record outside its frame");
        Check(segment.Position == model.index, "segment not at the payload");
        ++records;
        // Touch every payload byte, so that the address sanitizer sees a stale view.
        std::uint32_t sum = 0;
        for (std::int32_t i = 0; i < model.count; ++i)
            sum += model.buffer.Data()[model.index + i];
        (void)sum;
        segment.Position = 0;  // the reader must not depend on it
        if (model.cmd == 0xEE) throw Net::InvalidOperationException("handler failed");
    }
    void OnCheckFailed() override { ++failures; }
    void OnSizeRefused(std::int32_t bodyLength) override {
        (void)bodyLength;
        ++failures;
    }
    void OnBadLead() override { ++failures; }
};

// Input: byte 0 picks the adapter (bits 0-1), the server rule (bit 2) and a small PackageSize (bit 3); then reads
// of [length][length bytes] fed one after another into one TcpStreamReader.
inline int RunStream(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::QuietLog();
    if (size < 1) return 0;
    Host host;
    host.adapter = AdapterOf(data[0]);
    host.server = (data[0] & 4) != 0;
    Net::Protocol::FrameSettings settings;
    if (data[0] & 8) settings.PackageSize = 300;
    Net::Protocol::TcpStreamReader reader(16);
    std::size_t pos = 1;
    while (pos < size) {
        std::size_t length = data[pos++];
        if (length > size - pos) length = size - pos;
        try {
            reader.Feed(std::span<const std::uint8_t>(data + pos, length), host, settings);
        } catch (const Net::InvalidOperationException&) {
            // the handler's own failure: the stream goes on with the next read
        }
        // What is held is at most one incomplete frame.
        Check(reader.HeldCount() < settings.frame + settings.PackageSize, "hold grew past one frame");
        pos += length;
    }
    return 0;
}

// Input: byte 0 as for RunStream; the rest is one datagram.
inline int RunDatagram(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::QuietLog();
    if (size < 1) return 0;
    Host host;
    host.adapter = AdapterOf(data[0]);
    host.server = (data[0] & 4) != 0;
    // Exactly the datagram's bytes, so that the address sanitizer sees a read past them.
    Net::System::Bytes bytes = Net::System::Bytes::CopyOf({data + 1, size - 1});
    Net::System::SegmentRef segment = Net::System::Segment::Create(bytes, false);
    try {
        Net::Protocol::FrameReader::ReadDatagram(*segment, host, Net::Protocol::FrameSettings{});
    } catch (const Net::InvalidOperationException&) {
    }
    return 0;
}

// Input: byte 0 picks the record reader; the rest is its payload.
inline int RunRecords(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::QuietLog();
    if (size < 1) return 0;
    using namespace Net::Protocol;
    // An exact-size copy, so that the address sanitizer sees a read past the payload.
    const std::vector<std::uint8_t> copy(data + 1, data + size);
    const std::span<const std::uint8_t> p(copy);
    try {
        switch (data[0] % 13) {
            case 0: {
                // The hello's first byte picks the adapter (bits 0-1) and whether the wait is over (bit 2).
                if (p.empty()) break;
                Net::Share::IPackageAdapter* adapter = AdapterOf(p[0]);
                const bool final = (p[0] & 4) != 0;
                const std::span<const std::uint8_t> bytes = p.subspan(1);
                const Hello h = ReadHello(bytes, adapter, final);
                RecordReader varint(bytes);
                (void)varint.ReadInt32();
                const std::size_t id = varint.Position();  // the varint's bytes, in whatever form it came
                Check(h.consumed <= bytes.size(), "hello consumed past its input");
                Check(h.complete || !final, "hello undecided after the wait");
                if (h.token) {
                    Check(h.preUserId != 0, "token taken on a first connect");
                    Check(h.consumed > id, "token taken without its frame");
                    // Without an adapter, the token frame has exactly one form.
                    if (!adapter) {
                        const std::vector<std::uint8_t> frame = ReconnectTokenFrame(*h.token, nullptr);
                        Check(std::equal(frame.begin(), frame.end(), bytes.begin() + std::ptrdiff_t(id),
                                         bytes.begin() + std::ptrdiff_t(h.consumed)),
                              "token taken from another frame");
                    }
                } else {
                    Check(h.consumed == id, "bytes taken without a token");
                }
                break;
            }
            case 1: {
                const IdentifyReply r = ReadIdentifyReply(p);
                Check(r.serializer.has_value() == r.version.has_value(), "half an Identify tail");
                Check(Net::Text::IsValidUtf8(r.playerId), "ill-formed player id");
                break;
            }
            case 2:
                (void)ReadIdentifyRequest(p);
                break;
            case 3:
                (void)ReadQueueUp(p);
                break;
            case 4:
                (void)PingRoundTrip(1000, p);
                (void)PingCallbackPayload(p);
                break;
            case 5:
                (void)ReadP2PRequest(p);
                break;
            case 6:
                (void)ReadP2PReply(p);
                break;
            case 7:
                (void)ReadLanReply(p);
                break;
            case 8: {
                const UploadChunk c = ReadUploadData(p);
                Check(c.kind <= 1 && c.total >= 0, "bad transfer accepted");
                Check(c.chunk.size() <= std::size_t(c.total), "chunk past its total");
                Check(c.chunk.data() >= p.data() && c.chunk.data() + c.chunk.size() <= p.data() + p.size(),
                      "chunk outside its payload");
                TransferProgress progress{c.id, c.total, 0};
                progress.Accept(c);
                if (const auto name = SafeFileName(c.name)) {
                    Check(name->find('/') == std::string::npos && name->find('\\') == std::string::npos,
                          "directory in a file name");
                    Check(*name != "." && *name != ".." && !name->empty(), "bad file name accepted");
                }
                break;
            }
            case 9:
                (void)ReadDownload(p);
                break;
            case 10:
                (void)ReadReconnectToken(p);
                break;
            case 11: {
                RecordReader r(p);
                while (!r.AtEnd())
                    (void)r.ReadString();
                break;
            }
            default: {
                RecordReader r(p);
                while (!r.AtEnd())
                    (void)r.ReadByteArray();
                break;
            }
        }
    } catch (const Net::Exception&) {
        // a refused record
    }
    return 0;
}

}  // namespace FrameFuzz
