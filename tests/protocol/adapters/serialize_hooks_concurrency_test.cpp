// Serializer adapters installed while other threads write and read records through the endpoint's hooks: each
// record's serializer and deserializer come from one bundle, so every call read back is the call written.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/adapters/serialize_adapters.h"
#include "protocol/adapters/serialize_hooks.h"
#include "serialization/binding/binding_type.h"

namespace {

using Net::ObjectArray;
using Net::String;
using Net::Value;
using Net::Share::ISerializeAdapter;
using Net::Share::OperationList;
using Net::Share::RPCModel;
using Net::Share::SerializeHookSlot;

TEST(SerializeHooksConcurrency, SwapsWhileRecordsAreWrittenAndRead) {
    // Comes before the freeze, so that the types are in the registry by the time the threads look
    // them up.
    Net::Serialize::RegisterBinders();
    Net::Reflection::TypeRegistry::Instance().Freeze();  // as a host does before its threads serialize

    const std::vector<std::shared_ptr<ISerializeAdapter>> adapters = {
        std::make_shared<Net::Adapter::SerializeAdapter>(), std::make_shared<SerializeAdapter2>(),
        std::make_shared<SerializeFastAdapter>(), std::make_shared<SerializeAdapter3>()};
    SerializeHookSlot slot;
    // First use of every serializer before the threads start.
    const RPCModel warm = RPCModel::Call(1, "Warm", ObjectArray{Value(1)});
    for (const auto& a : adapters)
        (void)a->OnSerializeRpc(warm);
    (void)slot.Load()->OnSerializeRPC(warm);

    // Three readers with 1500 rounds each write and read up to 4500 calls, against at most 600
    // changes of the slot.
    constexpr int Readers = 3;
    constexpr int Rounds = 1500;
    constexpr int Swaps = 600;
    // Stops the readers on a slow machine. A reader that runs out of time ends early without
    // counting a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Readers count mismatches here, and the main thread checks the total once after joining them.
    std::atomic<int> failures{0};
    // Lets the swapping thread stop once no reader is left.
    std::atomic<int> running{Readers};
    std::vector<std::thread> threads;
    for (int t = 0; t < Readers; ++t) {
        // The thread number is copied because the loop changes it while threads run. The rest is
        // captured by reference and stays valid until the joins at the end.
        threads.emplace_back([&, t] {
            const RPCModel call = RPCModel::Call(1, "Move", ObjectArray{Value(t), Value(String("ab"))});
            const OperationList list(uint32_t(t), Net::Array<Net::Share::Operation>{Net::Share::Operation(109, t)});
            for (int r = 0; r < Rounds && std::chrono::steady_clock::now() < deadline; ++r) {
                // Writing and reading through two separate loads could pair one adapter's
                // serializer with another's deserializer if a swap fell between them.
                const auto hooks = slot.Load();  // once per record
                const Net::System::Bytes payload = hooks->OnSerializeRPC(call);
                const Net::Share::FuncData fd = hooks->OnDeserializeRPC(payload, 0, payload.Length());
                // The length is tested before the parameters are indexed, and the order matters
                // because && stops at the first false part.
                bool same = !fd.error && fd.name == String("Move") && fd.pars.Length() == 2 &&
                            fd.pars[0].To<int32_t>() == t && fd.pars[1].To<String>() == String("ab");
                // Every eighth round also sends a list: rounds 0, 8 and so on up to 1496, which
                // makes 188 per reader.
                if (r % 8 == 0) {
                    const Net::System::Bytes opt = hooks->OnSerializeOPT(list);
                    const OperationList back = hooks->OnDeserializeOPT(opt, 0, opt.Length());
                    same = same && back.frame == uint32_t(t) && back.operations.Length() == 1 &&
                           back.operations[0].identity == t;
                }
                if (!same) failures.fetch_add(1);
            }
            running.fetch_sub(1);
        });
    }
    threads.emplace_back([&] {
        for (int s = 0; s < Swaps && running.load() > 0; ++s) {
            // Swaps 0 to 3 install the four adapters in turn, swap 4 returns to the defaults, and
            // swap 5 installs adapter 5 % 4 = 1. Readers therefore meet the default bundle as
            // well.
            if (s % 5 == 4) {
                slot.Reset();
            } else {
                slot.Install(adapters[size_t(s) % adapters.size()]);
            }
            std::this_thread::yield();
        }
    });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
