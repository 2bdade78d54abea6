// The binder serializer used from several threads at once, its first use included: the registry is built once, and
// every thread reads the same bytes back.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serialization/binding/binding_type.h"
#include "serialization/model/operation.h"
#include "serialization/net_convert_fast2.h"

namespace {

using Net::Serialize::NetConvertFast2;
using Net::Share::Operation;
using Net::Share::OperationList;
using Net::System::BufferPool;

// Each thread builds its own list before the start gate, and each element carries the thread
// number: element 7 of thread 2 has identity 20007. Bytes or values mixed up between threads
// therefore show as a mismatch.
TEST(Fast2Concurrency, FirstUseAndRoundTripsOnManyThreads) {
    Net::Serialize::RegisterBinders();
    Net::Reflection::TypeRegistry::Instance().Freeze();  // as a host does before its threads serialize
    constexpr int Threads = 4;
    constexpr int Rounds = 100;
    std::atomic<int> failures{0};
    std::atomic<int> waiting{Threads};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &failures, &waiting] {
            Net::Array<Operation> ops = Net::Array<Operation>::New(50);
            for (int32_t i = 0; i < 50; ++i)
                ops[i] = Operation(109, 10000 * t + i, Net::Vector3(float(i), 1, 2), Net::Quaternion(0, 0, 0, 1));
            const OperationList sent(uint32_t(t), ops);
            // The counter starts at Threads and each thread takes one off, so the loop below lets
            // nobody through until the last thread has arrived. This makes the first
            // serializations overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();  // every thread makes its first use together
            for (int r = 0; r < Rounds; ++r) {
                const Net::System::Bytes bytes = NetConvertFast2::SerializeObject(sent)->ToArray(true);
                const OperationList back =
                    NetConvertFast2::DeserializeObject<OperationList>(BufferPool::NewSegment(bytes, 0, bytes.Length()));
                // The length is tested before the loop indexes any element, and the loop stops at
                // the first difference.
                bool same = back.frame == sent.frame && back.operations.Length() == 50;
                for (int32_t i = 0; same && i < 50; ++i)
                    same = back.operations[i] == sent.operations[i];
                // The call carries the thread number and a null, so both a plain value and an
                // absent one must come back.
                const Net::Share::RPCModel call(1, Net::String("Move"), Net::ObjectArray{Net::Value(t), Net::Value()});
                const Net::System::Bytes payload = NetConvertFast2::SerializeModel(call);
                const Net::Share::FuncData f =
                    NetConvertFast2::DeserializeModel(BufferPool::NewSegment(payload, 0, payload.Length()));
                same = same && !f.error && f.pars.Length() == 2 && f.pars[0].To<int32_t>() == t && f.pars[1].IsNull();
                // Worker threads only count bad rounds; the single expectation runs after every
                // thread has been joined.
                if (!same) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
