/*
 * Builds the parts of the message records that take more than copying fields. Time stamps go
 * through one helper, which turns the engine clock into local DateTime ticks. The rest looks up a
 * buffer's command name for text output and settles the cmd of raw-byte records.
 */
#include "serialization/model/share_records.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "engine/clock.h"
#include "serialization/model/net_cmd.h"

namespace Net::Share {

namespace {

// Ticks of 1970-01-01 00:00:00 since 0001-01-01.
constexpr int64_t kUnixEpochTicks = 621355968000000000;

// Works in ticks of 100 ns: 1.5 seconds adds 15000000, and a zone two hours ahead of UTC adds
// 72000000000. The zone offset is the one in force now, even when seconds reaches past a clock
// change.
DateTime LocalNowPlus(double seconds) {
    const auto now = Engine::Clock::Now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const int64_t sinceEpoch =
        std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(now.time_since_epoch())
            .count();
    const int64_t ticks = kUnixEpochTicks + sinceEpoch + static_cast<int64_t>(local.tm_gmtoff) * 10000000 +
                          std::llround(seconds * 10000000.0);
    return DateTime(ticks, DateTimeKind::Local);
}

}  // namespace

RevdAck::RevdAck(double seconds) : time(LocalNowPlus(seconds)) {}

RTBuffer::RTBuffer(System::Bytes buffer_) : time(LocalNowPlus(0)), buffer(std::move(buffer_)) {}

std::string SendDataBuffer::ToString() const {
    std::string_view name;
    if (buffer.Length() > 7) {
        // Byte 7 exists only from a length of 8 up, hence the test above.
        const uint8_t position = buffer.Data()[7];
        if (position < NetCmd::Table.size()) name = NetCmd::Table[position].name;
    }
    return fmt::format("{0} - buffer:{1} - reliable:{2} - cmd:{3}", client ? client->ToString() : std::string(),
                       buffer.Length(), reliable ? "True" : "False", name);
}

SendBuffer::SendBuffer(uint8_t cmd_, System::Bytes buffer_) : cmd(cmd_), buffer(std::move(buffer_)), kernel(false) {
    if (cmd < 5) cmd = NetCmd::OtherCmd;
}

}  // namespace Net::Share
