#pragma once
// Runs the TCP client's receive path (stream reassembly, frame and record reading, command dispatch, the
// main-thread pump) over arbitrary bytes from the server, with no socket. Shared by the libFuzzer target
// fuzz_client_receive and the seeded random test of the client folder.
//
// Input: byte 0 picks a small PackageSize (bit 0), whether the client counts as connected (bit 1) and whether a
// decoded call has a registered entry (unused bits are ignored); then reads of [length byte][length bytes], each
// fed as one socket read and followed by one send pass and one NetworkUpdate. Every input must end in dispatched
// records, logged drops or a clean connection loss: a crash, a sanitizer report or a queue past its limit aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "buffers/buffer_pool.h"
#include "buffers/pooled_segment.h"
#include "client/tcp_client.h"
#include "fuzz/quiet_log.h"
#include "tests/support/temp_folder.h"

namespace ClientFuzz {

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "client receive fuzz: %s\n", what);
    std::abort();
}

class Client : public Net::Client::TcpClient {
public:
    Client() {
        UseEngineThread = true;
        OnDownloadFileHandle = [](const std::string& name) {
            return (TestSupport::ProcessTempFolder("tarnwell-fuzz") / name).string();
        };
    }
    // One socket read of `bytes`, as the tick runs it: a failure goes to the tick's exception handling.
    void Read(std::span<const std::uint8_t> bytes) {
        Net::System::PooledSegment segment(Net::System::BufferPool::Take(65536));
        auto& s = *segment;
        std::copy(bytes.begin(), bytes.end(), s.Buffer.Data());
        s.Offset = 0;
        s.Position = 0;
        s.Count = std::int32_t(bytes.size());
        try {
            OnReceived(s);
            SendDirect();
        } catch (const std::exception& e) {
            NetworkException(e);
        }
    }
    void Open(bool connected) {
        openClient_.store(true);
        Connected.store(connected);
    }
};

inline int Run(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::QuietLog();
    if (size < 1) return 0;
    Client client;
    if (data[0] & 1) client.PackageSize = 300;
    client.LimitQueueCount = 64;
    client.Open((data[0] & 2) != 0);
    int received = 0;
    client.OnReceiveDataHandle.Add([&received](const Net::Share::RPCModel& m) {
        // Touch the payload, so that the address sanitizer sees a stale view.
        if (m.buffer && m.count > 0) received += m.buffer.Data()[m.index + m.count - 1];
    });
    std::size_t pos = 1;
    while (pos < size) {
        std::size_t length = data[pos++];
        if (length > size - pos) length = size - pos;
        client.Read(std::span(data + pos, length));
        try {
            client.NetworkUpdate();
        } catch (const std::exception&) {
            // a posted job's failure reaches the pump's caller, as for the application
        }
        if (client.RpcModels.Count() > client.LimitQueueCount) Fail("send queue past its limit");
        pos += length;
    }
    client.Close(false, 0);
    return 0;
}

}  // namespace ClientFuzz
