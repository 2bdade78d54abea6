#pragma once
// A scripted endpoint for the frame tests: writer and reader host at once, with its own serialize hooks.
//
// The test serializer: a call by name is the name's bytes, a call by hash "#" and the hash in decimal, a call with
// neither is empty (so it writes no record). The payload "bad" does not deserialize.

#include <charconv>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "buffers/bytes.h"
#include "protocol/frame_reader.h"
#include "protocol/frame_writer.h"
#include "serialization/model/rpc_model.h"

namespace Net::Testing {

struct Received {
    bool kernel = false;
    std::uint8_t cmd = 0;
    std::vector<std::uint8_t> payload;
    std::string func;
    std::uint16_t hash = 0;

    bool operator==(const Received&) const = default;
};

inline std::vector<std::uint8_t> Text(std::string_view s) {
    return {s.begin(), s.end()};
}

class FrameEndpoint : public Protocol::IFrameWriterHost, public Protocol::IFrameReaderHost {
public:
    Share::IPackageAdapter* adapter = nullptr;
    bool bareFrames = false;
    std::int32_t uid = 10001;
    // Server behaviour: relay commands stay undecoded.
    bool server = false;
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<Received> received;
    std::vector<std::pair<std::int32_t, std::int32_t>> progress;
    // Runs before a record is recorded; may throw or move the segment's position.
    std::function<void(Share::RPCModel&, System::ISegment&)> onRecord;

    Share::IPackageAdapter* PackageAdapter() override { return adapter; }

    System::Bytes SerializeRpc(const Share::RPCModel& model) override {
        if (!model.func.IsNullOrEmpty()) return System::Bytes::CopyOf(Text(model.func.str()));
        if (model.methodHash != 0) return System::Bytes::CopyOf(Text("#" + std::to_string(model.methodHash)));
        return System::Bytes::Allocate(0);
    }
    void SendFrame(std::span<const std::uint8_t> frame) override { sent.emplace_back(frame.begin(), frame.end()); }
    bool SendsBareFrames() const override { return bareFrames; }
    std::string LogName() const override { return std::to_string(uid); }

    std::int32_t UserId() const override { return uid; }
    bool DecodesCall(std::uint8_t cmd) const override { return !server || !Protocol::IsRelayCommand(cmd); }
    Share::FuncData DeserializeRpc(const System::Bytes& buffer, std::int32_t index, std::int32_t count) override {
        const std::string text(reinterpret_cast<const char*>(buffer.Data()) + index, std::size_t(count));
        Share::FuncData call;
        if (text == "bad") {
            call.error = true;
        } else if (!text.empty() && text[0] == '#') {
            unsigned hash = 0;
            std::from_chars(text.data() + 1, text.data() + text.size(), hash);
            call.hash = std::uint16_t(hash);
        } else {
            call.name = text;
        }
        return call;
    }
    void OnRecord(Share::RPCModel& model, System::ISegment& segment) override {
        if (onRecord) onRecord(model, segment);
        Received r;
        r.kernel = model.kernel;
        r.cmd = model.cmd;
        r.payload.assign(model.buffer.Data() + model.index, model.buffer.Data() + model.index + model.count);
        r.func = model.func.str();
        r.hash = model.methodHash;
        received.push_back(std::move(r));
    }
    void OnReceiveProgress(std::int32_t got, std::int32_t total) override { progress.emplace_back(got, total); }

    // All frames sent so far, back to back, as a TCP stream carries them.
    std::vector<std::uint8_t> Stream() const {
        std::vector<std::uint8_t> out;
        for (const auto& f : sent)
            out.insert(out.end(), f.begin(), f.end());
        return out;
    }
};

}  // namespace Net::Testing
