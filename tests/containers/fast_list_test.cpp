/*
 * Exercises the array-backed list and its locking variant, pinning where they differ from an
 * ordinary list: single removal fills the gap with the last item, reads past the end give a
 * default, and some bad positions are ignored rather than refused. Tables of calls run on a few
 * known items and compare the result or the kind of error. Items() exposes the whole backing
 * array, so the tests also see the positions after Count. Later tests change a list from inside
 * its own callbacks, walks and destructors.
 */
#include "containers/fast_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

namespace Net::System {
namespace {

using Strings = std::vector<std::string>;

FastList<std::string> Make(const Strings& items) {
    return FastList<std::string>(items);
}

Strings Items(const FastList<std::string>& list) {
    Strings out;
    for (const auto& s : list)
        out.push_back(s);
    return out;
}

// What a call gave: a value, null, or the kind of error it raised.
enum class Outcome { Value, Null, ArgumentOutOfRange, Argument, IndexOutOfRange, Overflow };

// The out-of-range kind is caught ahead of the general argument kind so that it keeps its own
// outcome. An exception of another type passes through and fails the test.
template <class F>
Outcome OutcomeOf(F&& f) {
    try {
        f();
        return Outcome::Value;
    } catch (const ArgumentOutOfRangeException&) {
        return Outcome::ArgumentOutOfRange;
    } catch (const ArgumentException&) {
        return Outcome::Argument;
    } catch (const IndexOutOfRangeException&) {
        return Outcome::IndexOutOfRange;
    } catch (const OverflowException&) {
        return Outcome::Overflow;
    }
}

TEST(FastList, CapacityGrowsAndTrims) {
    FastList<int> list;
    EXPECT_EQ(list.Capacity(), 0);
    std::vector<int> seen;
    for (int i = 0; i < 9; ++i) {
        list.Add(i);
        seen.push_back(list.Capacity());
    }
    // The first Add allocates 4, and a full array doubles: the fifth item brings 8, the ninth 16.
    EXPECT_EQ(seen, (std::vector<int>{4, 4, 4, 4, 8, 8, 8, 8, 16}));

    struct Case {
        int capacity, count, after;
    };
    // The rows fit a threshold of nine tenths of the capacity, rounded down. Capacity 10 gives 9,
    // so 9 items keep the array while 8 shrink it; capacity 4 gives 3, so 3 items keep it.
    for (Case c : {Case{10, 9, 10}, Case{10, 8, 8}, Case{10, 0, 0}, Case{4, 3, 4}}) {
        FastList<int> l(c.capacity);
        for (int i = 0; i < c.count; ++i)
            l.Add(i);
        l.TrimExcess();
        EXPECT_EQ(l.Capacity(), c.after) << c.capacity << "/" << c.count;
        EXPECT_EQ(l.Count(), c.count);
    }

    FastList<int> small(std::vector<int>{1, 2, 3});
    EXPECT_EQ(small.Capacity(), 3);
    try {
        small.SetCapacity(2);
        FAIL();
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.ParamName(), "value");
    }
    small.SetCapacity(10);
    EXPECT_EQ(small.ToArray(), (std::vector<int>{1, 2, 3}));
    // The new array must hold at least the current Count of 3. A longer one is accepted, but Count
    // stays 3, so the trailing 0 is spare.
    EXPECT_THROW(small.SetItems(std::vector<int>(2)), ArgumentOutOfRangeException);
    small.SetItems(std::vector<int>{7, 8, 9, 0});
    EXPECT_EQ(small.ToArray(), (std::vector<int>{7, 8, 9}));
    try {
        FastList<int> bad(-1);
        FAIL();
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.ParamName(), "capacity");
    }
}

TEST(FastList, RemovalMovesTheLastItem) {
    struct Case {
        int index;
        Strings after;
    };
    // Removing B at 1 moves D into its place, so order is not kept. Positions 4 and -1 do nothing
    // and raise nothing.
    for (const Case& c : {Case{1, {"A", "D", "C"}}, Case{3, {"A", "B", "C"}}, Case{4, {"A", "B", "C", "D"}},
                          Case{-1, {"A", "B", "C", "D"}}}) {
        auto list = Make({"A", "B", "C", "D"});
        list.RemoveAt(c.index);
        EXPECT_EQ(Items(list), c.after) << c.index;
        if (c.after.size() == 3) {
            EXPECT_EQ(list.Items()[3], "");  // the freed position is cleared
        }
    }
    auto list = Make({"A", "B", "C", "D"});
    EXPECT_TRUE(list.Remove("B"));
    EXPECT_EQ(Items(list), (Strings{"A", "D", "C"}));
    EXPECT_FALSE(list.Remove("Z"));
}

TEST(FastList, PositionArguments) {
    auto abc = [] { return Make({"A", "B", "C"}); };
    struct Case {
        const char* what;
        std::function<void(FastList<std::string>&)> call;
        Outcome outcome;
        Strings after;
    };
    const Strings ABC{"A", "B", "C"};
    // Reads past the end give the default, but writes there throw. Insert at Count appends, one
    // further is ignored, and a negative position throws. RemoveRange refuses a range that runs
    // over, as 1 + 3 exceeds 3, while GetRange and GetRemoveRange cut the count to what is there.
    // GetRemoveRange answers nullopt when it takes nothing.
    std::vector<Case> cases = {
        {"Item(3)", [](auto& l) { EXPECT_EQ(l.Item(3), ""); }, Outcome::Value, ABC},
        {"Item(100)", [](auto& l) { EXPECT_EQ(l.Item(100), ""); }, Outcome::Value, ABC},
        {"Item(-1)", [](auto& l) { l.Item(-1); }, Outcome::IndexOutOfRange, ABC},
        {"SetItem(3)", [](auto& l) { l.SetItem(3, "X"); }, Outcome::ArgumentOutOfRange, ABC},
        {"SetItem(-1)", [](auto& l) { l.SetItem(-1, "X"); }, Outcome::IndexOutOfRange, ABC},
        {"SetItem(1)", [](auto& l) { l.SetItem(1, "X"); }, Outcome::Value, {"A", "X", "C"}},
        {"Insert(3)", [](auto& l) { l.Insert(3, "X"); }, Outcome::Value, {"A", "B", "C", "X"}},
        {"Insert(4)", [](auto& l) { l.Insert(4, "X"); }, Outcome::Value, ABC},
        {"Insert(0)", [](auto& l) { l.Insert(0, "X"); }, Outcome::Value, {"X", "A", "B", "C"}},
        {"Insert(-1)", [](auto& l) { l.Insert(-1, "X"); }, Outcome::ArgumentOutOfRange, ABC},
        {"InsertRange(1)",
         [](auto& l) {
             l.InsertRange(1, Strings{"X", "Y"});
         },
         Outcome::Value,
         {"A", "X", "Y", "B", "C"}},
        {"InsertRange(4)", [](auto& l) { l.InsertRange(4, Strings{"X"}); }, Outcome::Value, ABC},
        {"InsertRange(-1)", [](auto& l) { l.InsertRange(-1, Strings{"X"}); }, Outcome::ArgumentOutOfRange, ABC},
        {"InsertRange(-1, plain)",
         [](auto& l) {
             l.InsertRange(-1, std::list<std::string>{"X"} | std::views::filter([](auto&) { return true; }));
         },
         Outcome::ArgumentOutOfRange, ABC},
        {"AddRange(plain)",
         [](auto& l) {
             l.AddRange(std::list<std::string>{"X", "Y"} | std::views::filter([](auto&) { return true; }));
         },
         Outcome::Value,
         {"A", "B", "C", "X", "Y"}},
        {"RemoveRange(1,3)", [](auto& l) { l.RemoveRange(1, 3); }, Outcome::Argument, ABC},
        {"RemoveRange(0,0)", [](auto& l) { l.RemoveRange(0, 0); }, Outcome::Value, ABC},
        {"RemoveRange(-1,2)", [](auto& l) { l.RemoveRange(-1, 2); }, Outcome::Value, ABC},
        {"RemoveRange(0,2)", [](auto& l) { l.RemoveRange(0, 2); }, Outcome::Value, {"C"}},
        {"GetRange(0,0)", [](auto& l) { EXPECT_EQ(l.GetRange(0, 0), Strings{}); }, Outcome::Value, ABC},
        {"GetRange(-1,2)", [](auto& l) { EXPECT_EQ(l.GetRange(-1, 2), std::nullopt); }, Outcome::Value, ABC},
        {"GetRange(1,10)",
         [](auto& l) {
             // From 1 only 3 - 1 = 2 items remain, so 10 is cut to 2. Starting at 4 would leave 3
             // - 4 = -1, in line with the overflow expected next.
             EXPECT_EQ(l.GetRange(1, 10), (Strings{"B", "C"}));
         },
         Outcome::Value, ABC},
        {"GetRange(4,1)", [](auto& l) { l.GetRange(4, 1); }, Outcome::Overflow, ABC},
        {"GetRemoveRange(0,0)", [](auto& l) { EXPECT_EQ(l.GetRemoveRange(0, 0), std::nullopt); }, Outcome::Value, ABC},
        {"GetRemoveRange(3,5)", [](auto& l) { EXPECT_EQ(l.GetRemoveRange(3, 5), std::nullopt); }, Outcome::Value, ABC},
        {"GetRemoveRange(-1,2)", [](auto& l) { EXPECT_EQ(l.GetRemoveRange(-1, 2), std::nullopt); }, Outcome::Value,
         ABC},
        {"GetRemoveRange(1,1)",
         [](auto& l) { EXPECT_EQ(l.GetRemoveRange(1, 1), Strings{"B"}); },
         Outcome::Value,
         {"A", "C"}},
        {"GetRemoveRange(0,500)", [&](auto& l) { EXPECT_EQ(l.GetRemoveRange(0, 500), ABC); }, Outcome::Value, {}},
        {"CopyTo(1,.,0,3)",
         [](auto& l) {
             // Here the source runs short: 1 + 3 = 4 exceeds the 3 items, although the destination
             // has room.
             std::vector<std::string> d(5);
             l.CopyTo(1, d, 0, 3);
         },
         Outcome::Argument, ABC},
        {"CopyTo(.,-1)",
         [](auto& l) {
             std::vector<std::string> d(5);
             l.CopyTo(d, -1);
         },
         Outcome::ArgumentOutOfRange, ABC},
        {"CopyTo(.,3)",
         [](auto& l) {
             std::vector<std::string> d(5);
             l.CopyTo(d, 3);
         },
         Outcome::Argument, ABC},
    };
    for (auto& c : cases) {
        auto list = abc();
        EXPECT_EQ(OutcomeOf([&] { c.call(list); }), c.outcome) << c.what;
        EXPECT_EQ(Items(list), c.after) << c.what;
        // Whatever the call did, spare positions must hold the default; a leftover would keep a
        // removed value alive.
        for (size_t i = c.after.size(); i < list.Items().size(); ++i)
            EXPECT_EQ(list.Items()[i], "") << c.what;
    }
}

TEST(FastList, SearchArguments) {
    FastList<int> list(std::vector<int>{5, 6, 5, 7});
    auto is5 = [](const int& v) { return v == 5; };
    // The result counts only when the call returns, and param only for an out-of-range error, so
    // the other rows carry fillers.
    struct Case {
        const char* what;
        std::function<int()> call;
        Outcome outcome;
        int result;
        const char* param;
    };
    // The list has 4 items, so start 5 fails, and a count must fit after the start: 1 + 4 = 5 is
    // too many. Backward searches run down from the start, so from 1 only 2 items exist and a
    // count of 3 fails. FindIndex with -1 raises the index kind, not the argument kind.
    std::vector<Case> cases = {
        {"IndexOf(5,1)", [&] { return list.IndexOf(5, 1); }, Outcome::Value, 2, ""},
        {"IndexOf(5,5)", [&] { return list.IndexOf(5, 5); }, Outcome::ArgumentOutOfRange, 0, "index"},
        {"IndexOf(5,1,4)", [&] { return list.IndexOf(5, 1, 4); }, Outcome::ArgumentOutOfRange, 0, "count"},
        {"IndexOf(5,-1)", [&] { return list.IndexOf(5, -1); }, Outcome::ArgumentOutOfRange, 0, "index"},
        {"LastIndexOf(5)", [&] { return list.LastIndexOf(5); }, Outcome::Value, 2, ""},
        {"LastIndexOf(5,1)", [&] { return list.LastIndexOf(5, 1); }, Outcome::Value, 0, ""},
        {"LastIndexOf(5,4)", [&] { return list.LastIndexOf(5, 4); }, Outcome::ArgumentOutOfRange, 0, "index"},
        {"LastIndexOf(5,-1,1)", [&] { return list.LastIndexOf(5, -1, 1); }, Outcome::ArgumentOutOfRange, 0, "index"},
        {"LastIndexOf(5,1,-1)", [&] { return list.LastIndexOf(5, 1, -1); }, Outcome::ArgumentOutOfRange, 0, "count"},
        {"LastIndexOf(5,1,3)", [&] { return list.LastIndexOf(5, 1, 3); }, Outcome::ArgumentOutOfRange, 0, "count"},
        {"FindIndex(1,is5)", [&] { return list.FindIndex(1, is5); }, Outcome::Value, 2, ""},
        {"FindIndex(5,0,is5)", [&] { return list.FindIndex(5, 0, is5); }, Outcome::ArgumentOutOfRange, 0, "startIndex"},
        {"FindIndex(1,4,is5)", [&] { return list.FindIndex(1, 4, is5); }, Outcome::ArgumentOutOfRange, 0, "count"},
        {"FindIndex(-1,is5)", [&] { return list.FindIndex(-1, is5); }, Outcome::IndexOutOfRange, 0, ""},
        {"FindLastIndex(is5)", [&] { return list.FindLastIndex(is5); }, Outcome::Value, 2, ""},
        {"FindLastIndex(1,is5)", [&] { return list.FindLastIndex(1, is5); }, Outcome::Value, 0, ""},
        {"FindLastIndex(4,is5)", [&] { return list.FindLastIndex(4, is5); }, Outcome::ArgumentOutOfRange, 0,
         "startIndex"},
        {"FindLastIndex(1,3,is5)", [&] { return list.FindLastIndex(1, 3, is5); }, Outcome::ArgumentOutOfRange, 0,
         "count"},
        {"BinarySearch(-1,..)", [&] { return list.BinarySearch(-1, 1, 5, nullptr); }, Outcome::ArgumentOutOfRange, 0,
         "index"},
        {"BinarySearch(0,-1,..)", [&] { return list.BinarySearch(0, -1, 5, nullptr); }, Outcome::ArgumentOutOfRange, 0,
         "count"},
        {"BinarySearch(1,4,..)", [&] { return list.BinarySearch(1, 4, 5, nullptr); }, Outcome::Argument, 0, ""},
    };
    for (auto& c : cases) {
        int result = 0;
        std::string param;
        Outcome outcome = Outcome::Value;
        try {
            result = c.call();
        } catch (const ArgumentOutOfRangeException& e) {
            outcome = Outcome::ArgumentOutOfRange;
            param = e.ParamName();
        } catch (const ArgumentException& e) {
            outcome = Outcome::Argument;
            EXPECT_EQ(e.Message(), "Argument_InvalidOffLen") << c.what;
        } catch (const IndexOutOfRangeException&) {
            outcome = Outcome::IndexOutOfRange;
        }
        EXPECT_EQ(outcome, c.outcome) << c.what;
        if (outcome == Outcome::Value) {
            EXPECT_EQ(result, c.result) << c.what;
        }
        if (outcome == Outcome::ArgumentOutOfRange) {
            EXPECT_EQ(param, c.param) << c.what;
        }
    }

    FastList<int> empty;
    EXPECT_EQ(empty.LastIndexOf(1), -1);
    EXPECT_EQ(empty.LastIndexOf(1, -1, -1), -1);  // the negative tests apply only to a non-empty list
    EXPECT_EQ(empty.FindLastIndex(is5), -1);
    EXPECT_THROW(empty.FindLastIndex(0, 0, is5), ArgumentOutOfRangeException);

    try {
        list.Find(nullptr);
        FAIL();
    } catch (const ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "match");
    }
    EXPECT_EQ(list.Find(is5), 5);
    // No match gives the default, so this 0 looks the same as a stored 0.
    EXPECT_EQ(list.Find([](const int& v) { return v > 100; }), 0);
    EXPECT_EQ(list.FindAll(is5), (std::vector<int>{5, 5}));
    EXPECT_TRUE(list.Exists(is5));
    EXPECT_FALSE(list.TrueForAll(is5));
    EXPECT_TRUE(FastList<int>().TrueForAll(is5));
}

TEST(FastList, InsertRangeOfItself) {
    auto list = Make({"A", "B", "C"});
    // The inserted items must be the list as it was before the call. Reading them while the tail
    // shifts or the array grows would mix in moved entries.
    list.InsertRange(1, list);
    EXPECT_EQ(Items(list), (Strings{"A", "A", "B", "C", "B", "C"}));
    auto tail = Make({"A", "B"});
    tail.AddRange(tail);
    EXPECT_EQ(Items(tail), (Strings{"A", "B", "A", "B"}));
}

TEST(FastList, RemoveAllKeepsOrder) {
    FastList<int> list(std::vector<int>{1, 2, 3, 4, 5});
    int calls = 0;
    EXPECT_EQ(list.RemoveAll([&](const int& v) {
        ++calls;
        return v % 2 == 0;
    }),
              2);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(list.ToArray(), (std::vector<int>{1, 3, 5}));
    // Three survivors move to the front, and the two positions left over are reset.
    EXPECT_EQ(list.Items()[3], 0);
    EXPECT_EQ(list.Items()[4], 0);

    // A throwing match keeps every item it has not removed.
    FastList<int> partial(std::vector<int>{1, 2, 3, 4, 5, 6});
    // By the time 4 throws, 2 has been accepted for removal and 1 and 3 are settled. The item
    // under test and the untested 5 and 6 must still close up behind them, leaving 1, 3, 4, 5, 6.
    EXPECT_THROW(partial.RemoveAll([](const int& v) {
        if (v == 4) throw std::runtime_error("stop");
        return v == 2;
    }),
                 std::runtime_error);
    EXPECT_EQ(partial.ToArray(), (std::vector<int>{1, 3, 4, 5, 6}));
}

TEST(FastList, SortsAndReverse) {
    FastList<int> list(std::vector<int>{3, 1, 2});
    list.Sort();
    EXPECT_EQ(list.ToArray(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.BinarySearch(2), 1);
    // A missing value gives the complement of its insert position: ~0 is -1, before everything,
    // and ~3 is -4, after all three items.
    EXPECT_EQ(list.BinarySearch(0), ~0);
    EXPECT_EQ(list.BinarySearch(4), ~3);
    list.Sort([](const int& a, const int& b) { return b - a; });
    EXPECT_EQ(list.ToArray(), (std::vector<int>{3, 2, 1}));
    list.Reverse(0, 2);
    EXPECT_EQ(list.ToArray(), (std::vector<int>{2, 3, 1}));
    list.Reverse();
    EXPECT_EQ(list.ToArray(), (std::vector<int>{1, 3, 2}));
    FunctorComparer<int> descending([](const int& a, const int& b) { return b - a; });
    list.Sort(&descending);
    EXPECT_EQ(list.ToArray(), (std::vector<int>{3, 2, 1}));
    try {
        list.Sort(Comparison<int>());
        FAIL();
    } catch (const ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "match");
    }

    // An inconsistent comparer neither reads out of bounds nor loses items.
    std::mt19937 rng(7);
    FastList<std::string> words;
    for (int i = 0; i < 500; ++i)
        words.Add(std::to_string(i));
    // The answers are random from -1 to 1 and follow no ordering, which std::sort does not allow,
    // so the list's sort has to stay in bounds whatever the comparer says.
    words.Sort([&](const std::string&, const std::string&) { return static_cast<int32_t>(rng() % 3) - 1; });
    auto sorted = words.ToArray();
    // The order after the random sort is arbitrary, so the copy is sorted by number; item i must
    // then equal i, and a lost or doubled item would break the match.
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return std::stoi(a) < std::stoi(b); });
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(sorted[static_cast<size_t>(i)], std::to_string(i));

    // A comparer that throws leaves every item in the list.
    EXPECT_THROW(words.Sort([](const std::string&, const std::string&) -> int32_t { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(words.Count(), 500);
}

TEST(FastList, WalksTolerateChanges) {
    FastList<int> list(std::vector<int>{1, 2, 3});
    std::vector<int> calls;
    list.ForEach([&](const int& v) {
        calls.push_back(v);
        if (calls.size() == 1) list.Add(4);
    });
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 4}));
    try {
        list.ForEach(nullptr);
        FAIL();
    } catch (const ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "match");
    }

    // [1, 2, 3, 4]: removing at 0 after the first step moves 4 there, behind the walk.
    auto e = list.GetEnumerator();
    EXPECT_EQ(e.Current(), 0);
    ASSERT_TRUE(e.MoveNext());
    list.RemoveAt(0);
    std::vector<int> rest;
    while (e.MoveNext())
        rest.push_back(e.Current());
    EXPECT_EQ(rest, (std::vector<int>{2, 3}));
    EXPECT_EQ(e.Current(), 0);
    list.Add(9);
    list.Add(10);
    // The walk ended over 3 items and stands at 4. The list is now 4, 2, 3, 9, 10, so 9 at
    // position 3 is skipped and 10 comes next.
    ASSERT_TRUE(e.MoveNext());  // the ended walker resumes past its end index
    EXPECT_EQ(e.Current(), 10);
    e.Reset();
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), 4);
}

TEST(FastList, PublicSizeFieldEmptiesTheList) {
    FastList<int> list(std::vector<int>{1, 2, 3});
    // Writing the field drops the items without touching the array, so the next Add starts at
    // position 0.
    list._size = 0;
    EXPECT_EQ(list.Count(), 0);
    list.Add(7);
    EXPECT_EQ(list.ToArray(), std::vector<int>{7});
    EXPECT_EQ(list.Items()[1], 2);  // old entries stay until overwritten
}

TEST(FastList, ConvertAllAndReadOnly) {
    FastList<int> list(std::vector<int>{1, 2});
    FastList<std::string> texts = list.ConvertAll<std::string>([](const int& v) { return std::to_string(v); });
    EXPECT_EQ(Items(texts), (Strings{"1", "2"}));
    auto view = list.AsReadOnly();
    list.Add(3);
    EXPECT_EQ(view.Count(), 3);
    EXPECT_EQ(view.Item(2), 3);
    EXPECT_TRUE(view.Contains(2));
}

TEST(FastListSafe, CallbacksReenterTheLock) {
    FastListSafe<int> list;
    list.Add(1);
    list.Add(2);
    // These callbacks call the list from inside its own operations, on the same thread; a lock
    // that could not be taken again would hang here.
    list.ForEach([&](const int& v) {
        if (v == 1) list.Add(3);
    });
    EXPECT_EQ(list.ToArray(), (std::vector<int>{1, 2, 3}));
    // The comparer asks for Count during the sort. If the list looked empty meanwhile, every
    // comparison would be 0 and the order would not become 3, 2, 1.
    list.Sort([&](const int& a, const int& b) { return list.Count() > 0 ? b - a : 0; });
    EXPECT_EQ(list.ToArray(), (std::vector<int>{3, 2, 1}));
    // Only 3 sits at position 0 when tested, so one item goes, leaving 2 and 1; the 8 then lands
    // at index 2.
    EXPECT_EQ(list.RemoveAll([&](const int& v) { return list.IndexOf(v) == 0; }), 1);
    int index = -1;
    list.Add(8, index);
    EXPECT_EQ(index, 2);
    FastListSafe<int> moved(std::move(list));
    EXPECT_EQ(moved.Count(), 3);
    EXPECT_EQ(list.Count(), 0);
}

// A value whose destructor adds to the list it lived in.
struct Reentrant {
    // Null marks an inert value whose destructor does nothing.
    FastListSafe<Reentrant>* owner = nullptr;
    Reentrant() = default;
    explicit Reentrant(FastListSafe<Reentrant>* o) : owner(o) {}
    // Taking the owner leaves the source inert, so only one of the two objects adds when it dies.
    Reentrant(Reentrant&& other) noexcept : owner(std::exchange(other.owner, nullptr)) {}
    Reentrant(const Reentrant&) : owner(nullptr) {}
    Reentrant& operator=(Reentrant&& other) noexcept {
        // Swapping passes the old owner to the source, so the replaced value's effect happens when
        // that object dies, not during the assignment.
        std::swap(owner, other.owner);
        return *this;
    }
    Reentrant& operator=(const Reentrant&) { return *this; }
    bool operator==(const Reentrant& other) const { return owner == other.owner; }
    ~Reentrant() {
        // The added value is inert, which stops the chain after one step.
        if (owner != nullptr) owner->Add(Reentrant());
    }
};

TEST(FastListSafe, OutgoingValuesDieAfterTheOperation) {
    FastListSafe<Reentrant> list;
    // Add has to move the temporary in; a copied one would keep its owner and add an extra item on
    // dying.
    for (int i = 0; i < 6; ++i)
        list.Add(Reentrant(&list));
    // The removed value must be destroyed only once the list is consistent again, because its
    // destructor calls Add on that list.
    list.RemoveAt(0);
    EXPECT_EQ(list.Count(), 6);  // 5 left, plus the inert one the removed value added
    list.RemoveRange(0, 2);
    EXPECT_EQ(list.Count(), 6);
    list.SetItem(0, Reentrant());
    // The replaced owner adds one item on dying: 6 + 1 = 7.
    EXPECT_EQ(list.Count(), 7);
    // Only the two remaining owners match, and each adds an inert value. After that Clear destroys
    // nothing that could add to the list again, so it ends at 0.
    list.RemoveAll([](const Reentrant& r) { return r.owner != nullptr; });
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace Net::System
