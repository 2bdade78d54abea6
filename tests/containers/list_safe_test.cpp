/*
 * Checks single-threaded use of ListSafe: which calls stamp the list and so break walkers already
 * made, how indexes outside the list are treated, and what removal, bulk insertion and callbacks
 * do at their edges. The tests start from a few items, call members and compare ToArray with the
 * expected contents. Some also read Items, the storage behind the list, to see that places past
 * Count went back to 0. A walker is tied to the stamp it was made under; once the list is stamped
 * again, MoveNext and Reset throw.
 */
#include "containers/list_safe.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

namespace Net::System {
namespace {

using Ints = std::vector<int>;

ListSafe<int> Make(const Ints& items) {
    return ListSafe<int>(items);
}

// The view owns the moved list, so it stays valid after the return. A filter over a linked list
// has neither a known size nor random access, so whoever takes it has to step through the items
// one by one.
auto Plain(std::list<int> items) {
    return std::move(items) | std::views::filter([](int) { return true; });
}

// After each member: does a walker made before it fail its next advance?
TEST(ListSafe, StampedMembers) {
    // The flag records whether the call stamps, which is not the same as whether the contents
    // change: InsertRange(empty), GetRemoveRange(0,0) and Reverse(0,0) change nothing and still
    // stamp, while Sort with a comparison function does not. Misses and ranges that do not fit
    // leave the stamp alone.
    struct Case {
        const char* what;
        std::function<void(ListSafe<int>&)> call;
        bool stamps;
    };
    // The pointer is null but typed, so the Sort calls below resolve to the comparer overloads.
    IComparer<int>* none = nullptr;
    std::vector<Case> cases = {
        {"Add", [](auto& l) { l.Add(9); }, true},
        {"SetItem", [](auto& l) { l.SetItem(0, 9); }, true},
        {"Insert(0)", [](auto& l) { l.Insert(0, 9); }, true},
        {"Insert(Count+1)", [](auto& l) { l.Insert(4, 9); }, false},
        {"InsertRange(empty)", [](auto& l) { l.InsertRange(0, Ints{}); }, true},
        {"InsertRange(Count+1)", [](auto& l) { l.InsertRange(4, Ints{1}); }, false},
        {"InsertRange(plain)",
         [](auto& l) {
             l.InsertRange(1, Plain({7, 8}));
         },
         true},
        {"AddRange", [](auto& l) { l.AddRange(Ints{1}); }, true},
        {"Remove(hit)", [](auto& l) { l.Remove(2); }, true},
        {"Remove(miss)", [](auto& l) { l.Remove(5); }, false},
        {"RemoveAt(1)", [](auto& l) { l.RemoveAt(1); }, true},
        {"RemoveAt(3)", [](auto& l) { l.RemoveAt(3); }, false},
        {"RemoveAt(-1)", [](auto& l) { l.RemoveAt(-1); }, false},
        {"RemoveRange(0,2)", [](auto& l) { l.RemoveRange(0, 2); }, true},
        {"RemoveRange(1,3)", [](auto& l) { l.RemoveRange(1, 3); }, false},
        {"RemoveAll(hit)", [](auto& l) { l.RemoveAll([](const int& v) { return v == 1; }); }, true},
        {"RemoveAll(miss)", [](auto& l) { l.RemoveAll([](const int&) { return false; }); }, false},
        {"Clear", [](auto& l) { l.Clear(); }, true},
        {"GetRemoveRange(0,0)", [](auto& l) { l.GetRemoveRange(0, 0); }, true},
        {"GetRemoveRange(-1,1)", [](auto& l) { l.GetRemoveRange(-1, 1); }, false},
        {"GetRange", [](auto& l) { l.GetRange(0, 2); }, false},
        {"Sort()", [](auto& l) { l.Sort(); }, true},
        {"Sort(comparer)", [=](auto& l) { l.Sort(none); }, true},
        {"Sort(0,1,comparer)", [=](auto& l) { l.Sort(0, 1, none); }, true},
        {"Sort(comparison)", [](auto& l) { l.Sort([](const int& a, const int& b) { return a - b; }); }, false},
        {"Reverse()", [](auto& l) { l.Reverse(); }, true},
        {"Reverse(0,0)", [](auto& l) { l.Reverse(0, 0); }, true},
        {"Contains", [](auto& l) { l.Contains(2); }, false},
        {"ToArray", [](auto& l) { l.ToArray(); }, false},
        {"TrimExcess", [](auto& l) { l.TrimExcess(); }, false},
    };
    for (auto& c : cases) {
        // A fresh list and walker for each case keep one call's stamp from showing up in the next.
        auto list = Make({1, 2, 3});
        auto e = list.GetEnumerator();
        ASSERT_TRUE(e.MoveNext());
        c.call(list);
        bool failed = false;
        try {
            e.MoveNext();
        } catch (const InvalidOperationException& ex) {
            failed = true;
            EXPECT_EQ(ex.Message(), "InvalidOperation_EnumFailedVersion") << c.what;
        }
        EXPECT_EQ(failed, c.stamps) << c.what;
    }
    ListSafe<int> empty;
    auto e = empty.GetEnumerator();
    // Clear stamps even when there was nothing to remove, and Reset is refused just as MoveNext
    // is.
    empty.Clear();
    EXPECT_THROW(e.MoveNext(), InvalidOperationException);
    EXPECT_THROW(e.Reset(), InvalidOperationException);
}

TEST(ListSafe, StampTestComesFirst) {
    auto list = Make({1});
    auto e = list.GetEnumerator();
    ASSERT_TRUE(e.MoveNext());
    list.Add(2);  // after the last item was delivered
    EXPECT_THROW(e.MoveNext(), InvalidOperationException);

    auto f = list.GetEnumerator();
    // Before the first step and after the end, Current gives the default value instead of
    // throwing.
    EXPECT_EQ(f.Current(), 0);
    while (f.MoveNext()) {
    }
    EXPECT_EQ(f.Current(), 0);
    f.Reset();
    ASSERT_TRUE(f.MoveNext());
    EXPECT_EQ(f.Current(), 1);
}

TEST(ListSafe, RemovalKeepsOrder) {
    auto list = Make({1, 2, 3, 4});
    list.RemoveAt(1);
    EXPECT_EQ(list.ToArray(), (Ints{1, 3, 4}));
    // Index 3 is past the new Count of 3. The storage now reads 1, 3, 4, 0: the items moved down
    // and the vacated place was reset, so no removed value lingers there.
    EXPECT_EQ(list.Items()[3], 0);
    list.RemoveAt(3);
    list.RemoveAt(-1);
    EXPECT_EQ(list.ToArray(), (Ints{1, 3, 4}));
    EXPECT_TRUE(list.Remove(4));
    EXPECT_EQ(list.ToArray(), (Ints{1, 3}));
    list.RemoveRange(1, 3);  // does not fit: nothing, no error
    EXPECT_EQ(list.ToArray(), (Ints{1, 3}));
}

TEST(ListSafe, IndexerReadBeyondCountIsAnError) {
    auto list = Make({1, 2, 3});
    try {
        // The two ends fail differently: an index at or above Count names the parameter, a
        // negative one raises IndexOutOfRangeException.
        list.Item(3);
        FAIL();
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.ParamName(), "index");
    }
    EXPECT_THROW(list.Item(-1), IndexOutOfRangeException);
    EXPECT_EQ(list.Item(2), 3);
}

TEST(ListSafe, GetRemoveRangeNullEmptyOverflow) {
    // An empty result and nullopt mean different things: index 3 is the end of the list and gives
    // an empty one, while a negative index or count gives nullopt. A count that is too large is
    // cut down, so (0, 500) takes all three items.
    struct Case {
        int index, count;
        std::optional<Ints> result;
        Ints after;
    };
    for (const Case& c :
         {Case{0, 0, Ints{}, {1, 2, 3}}, Case{3, 5, Ints{}, {1, 2, 3}}, Case{-1, 1, std::nullopt, {1, 2, 3}},
          Case{1, -1, std::nullopt, {1, 2, 3}}, Case{0, 500, Ints{1, 2, 3}, {}}, Case{1, 1, Ints{2}, {1, 3}}}) {
        auto list = Make({1, 2, 3});
        EXPECT_EQ(list.GetRemoveRange(c.index, c.count), c.result) << c.index << "," << c.count;
        EXPECT_EQ(list.ToArray(), c.after);
        for (size_t i = c.after.size(); i < 3; ++i)
            EXPECT_EQ(list.Items()[i], 0);
    }
    auto list = Make({1, 2, 3});
    // Index 4 lies beyond the end, with 3 - 4 = -1 items left to take. That raises instead of
    // giving nullopt, and the list stays whole.
    EXPECT_THROW(list.GetRemoveRange(4, 1), OverflowException);
    EXPECT_EQ(list.Count(), 3);
}

TEST(ListSafe, ForEachStopsAfterTheChangingCall) {
    auto list = Make({1, 2, 3});
    int calls = 0;
    try {
        list.ForEach([&](const int& v) {
            ++calls;
            if (v == 1) list.Add(4);
        });
        FAIL();
    } catch (const InvalidOperationException& e) {
        EXPECT_EQ(e.Message(), "InvalidOperation_EnumFailedVersion");
    }
    // The change is noticed once the callback for item 1 has returned, so items 2 and 3 are never
    // visited.
    EXPECT_EQ(calls, 1);
    ListSafe<int> empty;
    empty.ForEach([](const int&) {});
    // The null callback is rejected even though an empty list would never call it.
    EXPECT_THROW(empty.ForEach(nullptr), ArgumentNullException);
}

TEST(ListSafe, ConstructionAndConversion) {
    ListSafe<int> fromPlain(Plain({1, 2, 3}));
    EXPECT_EQ(fromPlain.ToArray(), (Ints{1, 2, 3}));
    ListSafe<std::string> texts = fromPlain.ConvertAll<std::string>([](const int& v) { return std::to_string(v); });
    EXPECT_EQ(texts.Item(2), "3");
    auto e = texts.GetEnumerator();  // a converted list starts unstamped and is walkable
    EXPECT_TRUE(e.MoveNext());
    auto self = Make({1, 2, 3});
    // The source is the list being changed, so its items must be taken as they were before the
    // insertion: 1, then 1 2 3, then the old tail 2 3.
    self.InsertRange(1, self);
    EXPECT_EQ(self.ToArray(), (Ints{1, 1, 2, 3, 2, 3}));
}

}  // namespace
}  // namespace Net::System
