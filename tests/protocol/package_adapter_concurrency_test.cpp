// One package adapter serves every connection of an endpoint: several threads pack and unpack through the same
// adapter objects at once, each with its own writer, reader and frames.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "containers/queue_safe.h"
#include "frame_test_endpoint.h"
#include "protocol/encrypt_data_body_adapter.h"
#include "protocol/frame_reader.h"
#include "protocol/frame_writer.h"
#include "protocol/md5_data_adapters.h"
#include "protocol/tcp_stream_reader.h"
#include "serialization/model/net_cmd.h"

namespace {

using Net::Protocol::FrameSettings;
using Net::Protocol::FrameWriter;
using Net::Share::RPCModel;
using Net::System::Bytes;

TEST(PackageAdapterConcurrency, SharedAdaptersRoundTripOnManyThreads) {
    Net::Adapter::MD5EncryptDataHeadAdapter head(123456789);
    Net::Adapter::MD5EncryptDataBodyAdapter body(123456789);
    Net::Adapter::EncryptDataBodyAdapter cipher(123456789);
    // The threads share these three objects and nothing else that packs or unpacks, so state kept
    // in an adapter between calls would mix up the frames of different threads.
    Net::Share::IPackageAdapter* adapters[] = {&head, &body, &cipher};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run. The rest may be captured by reference, as the threads are joined before those
        // locals go away.
        threads.emplace_back([&, t] {
            for (Net::Share::IPackageAdapter* adapter : adapters) {
                Net::Testing::FrameEndpoint sender, receiver;
                sender.adapter = receiver.adapter = adapter;
                Net::System::QueueSafe<RPCModel> queue;
                std::vector<std::string> expected;
                for (int pass = 0; pass < 50; ++pass) {
                    for (int i = 0; i < 5; ++i) {
                        expected.push_back("t" + std::to_string(t) + "p" + std::to_string(pass) + "r" +
                                           std::to_string(i));
                        queue.Enqueue(RPCModel::Raw(Net::Share::NetCmd::OtherCmd,
                                                    Bytes::CopyOf(Net::Testing::Text(expected.back()))));
                    }
                    // Each pass drains its five records into a frame of its own, so one adapter
                    // packs 50 frames in a row per thread. The reader then gets them all as one
                    // stream.
                    FrameWriter::SendPass(queue, sender, FrameSettings{});
                }
                Net::Protocol::TcpStreamReader reader;
                reader.Feed(sender.Stream(), receiver, FrameSettings{});
                // A wrong count is recorded as one failure and the comparison is skipped, since
                // indexing by the expected size could run past the received records.
                if (receiver.received.size() != expected.size()) {
                    ++failures;
                    continue;
                }
                for (std::size_t i = 0; i < expected.size(); ++i)
                    if (receiver.received[i].payload != Net::Testing::Text(expected[i])) ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
