// Threads that meet types the member cache has not seen yet, at once, while others serialize known ones.

#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/reflection/reflection.h"
#include "serialization/model/model_types.h"
#include "serialization/net_convert.h"
#include "serialization/net_convert_binary.h"

namespace {

using Net::ObjectArray;
using Net::Value;
using Net::Serialize::NetConvert;
using Net::Share::RPCModel;

// Each N makes a separate type with its own registration, which gives the test sixteen types the
// serializer has not met.
template <int N>
class Lazy : public Net::Object {
public:
    int32_t value = 0;
    Net::List<int32_t> items;
};

template <int... N>
void RegisterLazy(std::integer_sequence<int, N...>) {
    auto m = Net::Reflection::TypeRegistry::Instance().Module("ConvConcurrency");
    (m.Class<Lazy<N>>("ConvConcurrency.Lazy" + std::to_string(N))
         .template Field<&Lazy<N>::value>("value")
         .template Field<&Lazy<N>::items>("items"),
     ...);
}

// The comma fold runs one immediately called lambda per N, in order, so with the sequence used
// here out[N] holds a Lazy<N>.
template <int... N>
std::vector<Value> LazyValues(int32_t v, std::integer_sequence<int, N...>) {
    std::vector<Value> out;
    (
        [&] {
            auto p = std::make_shared<Lazy<N>>();
            p->value = v + N;
            p->items = Net::List<int32_t>{v, N};
            out.push_back(Value::From(p));
        }(),
        ...);
    return out;
}

TEST(CallSerializersConcurrency, FirstUseOfTypesFromManyThreads) {
    using Seq = std::make_integer_sequence<int, 16>;
    Net::RegisterModelTypes();
    RegisterLazy(Seq());
    constexpr int Threads = 6;
    constexpr int Rounds = 200;
    std::latch start(Threads);
    // One slot per thread: no two threads write the same element, and the main thread reads them
    // after the joins, so no lock is needed.
    std::vector<int> failures(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            // Holds the threads until all six have arrived, so their first rounds overlap and the
            // types are met for the first time at once. Later rounds use types already seen.
            start.arrive_and_wait();
            for (int r = 0; r < Rounds; ++r) {
                std::vector<Value> pars = LazyValues(r, Seq());
                // Odd threads go through the types backwards, so the two groups reach unseen types
                // from opposite ends.
                if (t % 2 == 1) std::reverse(pars.begin(), pars.end());
                const RPCModel model = RPCModel::Call(1, "Lazy", ObjectArray::From(pars));
                const auto fd = NetConvert::Deserialize(NetConvert::Serialize(model));
                // The lengths must agree before the loop below, which indexes pars by the result's
                // length.
                if (fd.error || fd.pars.Length() != int32_t(pars.size())) {
                    ++failures[size_t(t)];
                    continue;
                }
                for (int32_t i = 0; i < fd.pars.Length(); ++i) {
                    if (fd.pars[i].Type() != pars[size_t(i)].Type()) ++failures[size_t(t)];
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
}

}  // namespace
