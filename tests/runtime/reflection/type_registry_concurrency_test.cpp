/*
 * Runs type composition and name lookup against each other on the shared registry, then repeats
 * the lookups once it is frozen. The main thread registers the base types first; workers then
 * write to their own vector slot or count mismatches in an atomic. Each inner block ends by
 * joining its jthreads, so the assertions after it read finished results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/assembly_helper.h"
#include "runtime/reflection/reflection.h"

using namespace Net;
using namespace Net::Reflection;
using Net::Helper::AssemblyHelper;

namespace {
struct Item {
    int32_t n = 0;
};
template <int I>
struct Tag {};
}  // namespace

// Composing the same types from several threads before Freeze gives one record each; lookups by name and by
// type run beside it; after Freeze they go on without locks.
TEST(TypeRegistryConcurrency, ComposeAndLookUpFromSeveralThreads) {
    auto m = TypeRegistry::Instance().Module("Concurrent");
    m.Struct<Item>("Concurrent.Item").Field<&Item::n>("n");
    // Lookup by name only finds what has been composed, so this list must exist before a worker
    // asks for it.
    m.Use<List<int32_t>>();
    std::vector<const TypeInfo*> lists(6), maps(6);
    std::atomic<int> misses{0};
    {
        std::vector<std::jthread> threads;
        for (size_t t = 0; t < lists.size(); ++t) {
            // t is captured by value because the loop goes on changing it; each thread writes only
            // index t, so the vectors need no lock.
            threads.emplace_back([&, t] {
                lists[t] = &TypeOf<List<Item>>();
                maps[t] = &TypeOf<Dictionary<String, Array<Item>>>();
                for (int i = 0; i < 200; ++i) {
                    if (AssemblyHelper::GetType("Concurrent.Item") != &TypeOf<Item>()) misses.fetch_add(1);
                    // The argument carries an assembly name here and must still resolve to the
                    // record composed without one.
                    if (AssemblyHelper::GetType("System.Collections.Generic.List`1[System.Int32, mscorlib]") !=
                        &TypeOf<List<int32_t>>()) {
                        misses.fetch_add(1);
                    }
                    // Seven absent names take turns, so failed lookups are both new and repeated
                    // while other threads compose.
                    AssemblyHelper::GetType("Concurrent.Missing" + std::to_string(i % 7));
                }
            });
        }
    }
    for (size_t t = 1; t < lists.size(); ++t) {
        EXPECT_EQ(lists[t], lists[0]);
        EXPECT_EQ(maps[t], maps[0]);
    }
    EXPECT_EQ(misses.load(), 0);

    // The registry is one per process, so registration that comes after this call throws,
    // whichever test makes it.
    TypeRegistry::Instance().Freeze();
    EXPECT_THROW(TypeRegistry::Instance().Module("Late"), InvalidOperationException);
    EXPECT_THROW(TypeOf<List<Tag<1>>>(), InvalidOperationException);  // never composed, never registered
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    if (TypeRegistry::Instance().Find("Concurrent.Item") != &TypeOf<Item>()) wrong.fetch_add(1);
                    if (TypeRegistry::Instance().FindDataType(lists[0]->full_name) != lists[0]) wrong.fetch_add(1);
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}
