// HandlerList: order, duplicates, removal by identity, and snapshots that outlive a change.

#include "runtime/handler_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Net::Event::Callback;
using Net::Event::HandlerList;

// The handlers of both tests append here, so each test clears it before it starts.
std::vector<std::string> calls;
void First(int) {
    calls.push_back("first");
}
void Second(int) {
    calls.push_back("second");
}

struct Listener {
    std::string name;
    void On(int) { calls.push_back(name); }
};

TEST(HandlerList, OrderDuplicatesAndRemovalByIdentity) {
    calls.clear();
    HandlerList<int> list;
    Listener a{"a"}, b{"b"};
    list += First;
    // A callback made from an object and a method is identified by that pair. The equal one built
    // afresh for Remove below therefore matches this entry, while the one for b, with the same
    // method, stays.
    list += Callback<int>(&a, &Listener::On);
    list += Second;
    list += First;  // twice: runs twice
    const Callback<int> lambda = list.Add([](int) { calls.push_back("lambda"); });
    list += Callback<int>(&b, &Listener::On);
    list.Invoke(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "a", "second", "first", "lambda", "b"}));

    calls.clear();
    // First sits at positions 1 and 4; taking the later one leaves "first" ahead of "second" in
    // the next raise.
    EXPECT_TRUE(list.Remove(First));  // the last equal entry
    EXPECT_TRUE(list.Remove(Callback<int>(&a, &Listener::On)));
    EXPECT_TRUE(list.Remove(lambda));
    EXPECT_FALSE(list.Remove([](int) {}));  // a fresh identity matches nothing
    EXPECT_FALSE(list.Remove(Callback<int>(&a, &Listener::On)));
    list.Invoke(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "b"}));
    EXPECT_EQ(list.Count(), 3u);
}

TEST(HandlerList, ASnapshotKeepsTheHandlersItWasTakenWith) {
    calls.clear();
    HandlerList<int> list;
    list += First;
    const auto snapshot = list.Snapshot();
    // Clear and the new handler affect the list but not the snapshot, so First runs from the
    // snapshot and Second from the list.
    list.Clear();
    list += Second;
    for (const auto& handler : *snapshot)
        handler(0);
    list.Invoke(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
