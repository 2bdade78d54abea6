/*
 * Exercises the hash set templates through their public calls: slot layout, member identity, set
 * algebra, copying, trimming and walking. Because the slot indexer throws past the array's end,
 * SlotCount can measure the array from outside, and Item can show which slot a member took. The
 * tables of set operations and relations give each row's operand as a vector, as another set and
 * as a filtered view without a size, and expect the same answer. The locking variant is used from
 * its own callback and under its own lock.
 */
#include "containers/fast_hash_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <ranges>
#include <string>
#include <vector>

namespace Net::System {
namespace {

// Every key hashes to 77, so all members collide and only Equal tells them apart.
template <class K>
struct ConstantHashTraits {
    static int32_t Hash(const K&) { return 77; }
    static bool Equal(const K& a, const K& b) { return a == b; }
    static std::string ToText(const K& k) { return fmt::format("{}", k); }
};

// The slot array's length, seen through the slot indexer's bounds.
template <class S>
int32_t SlotCount(const S& set) {
    int32_t n = 0;
    // Free slots inside the array return normally, so the first index that throws equals the
    // length: with 3 slots, indexes 0 to 2 pass and 3 ends the loop.
    for (;; ++n) {
        try {
            set.Item(n);
        } catch (const IndexOutOfRangeException&) {
            return n;
        }
    }
}

std::vector<int> Sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Moving the list into the pipe makes the view own it, so the returned range does not dangle. A
// filter view has no size, which hides the item count from the set.
auto Plain(std::list<int> items) {
    return std::move(items) | std::views::filter([](int) { return true; });
}

TEST(FastHashSet, GrowsThroughThePrimeSizes) {
    FastHashSet<int> set;
    EXPECT_EQ(SlotCount(set), 0);
    EXPECT_FALSE(set.Contains(1));
    EXPECT_FALSE(set.Remove(1));
    std::vector<int> sizes;
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(set.Add(i));
        sizes.push_back(SlotCount(set));
    }
    // The fourth Add finds all 3 slots taken and grows to 7; the eighth finds 7 taken and grows to
    // 17.
    EXPECT_EQ(sizes, (std::vector<int>{3, 3, 3, 7, 7, 7, 7, 17}));
    EXPECT_FALSE(set.Add(3));
    EXPECT_EQ(set.Count(), 8);
    try {
        FastHashSet<int> bad(-1);
        FAIL();
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.ParamName(), "capacity");
    }
}

TEST(FastHashSet, SlotPositionsAndReuse) {
    FastHashSet<std::string> set;
    set.Add("a");
    set.Add("b");
    set.Add("c");
    set.Remove("b");
    EXPECT_EQ(set.Item(0), "a");
    // Removal leaves a hole that reads as the default value; the other members keep their
    // positions.
    EXPECT_EQ(set.Item(1), "");
    EXPECT_EQ(set.Item(2), "c");
    set.RemoveAt(1);  // free: nothing
    EXPECT_EQ(set.Count(), 2);
    set.Add("d");  // takes the freed slot
    EXPECT_EQ(set.Item(1), "d");
    set.RemoveAt(2);
    EXPECT_FALSE(set.Contains("c"));
    std::vector<std::string> walk;
    for (const auto& s : set)
        walk.push_back(s);
    EXPECT_EQ(walk, (std::vector<std::string>{"a", "d"}));  // slot order
    EXPECT_THROW(set.Item(-1), IndexOutOfRangeException);
    EXPECT_THROW(set.RemoveAt(3), IndexOutOfRangeException);

    // Removing the last member starts slot use again at 0.
    FastHashSet<int> one;
    one.Add(1);
    one.Add(2);
    one.Remove(1);
    one.Remove(2);
    one.Add(9);
    // Slot 1 was freed last, so plain reuse of the latest hole would put 9 there; slot 0 shows
    // that emptying the set restarts the numbering.
    EXPECT_EQ(one.Item(0), 9);
    one.Clear();
    one.Add(8);
    EXPECT_EQ(one.Item(0), 8);
}

TEST(FastHashSet, CollidingUnequalMembersStayTwo) {
    BasicHashSet<int, ConstantHashTraits<int>> set;
    EXPECT_TRUE(set.Add(1));
    EXPECT_TRUE(set.Add(2));
    EXPECT_EQ(set.Count(), 2);
    int actual = 0;
    EXPECT_TRUE(set.TryGetValue(2, actual));
    EXPECT_EQ(actual, 2);
    EXPECT_FALSE(set.TryGetValue(3, actual));
    EXPECT_TRUE(set.Remove(1));
    EXPECT_TRUE(set.Contains(2));
    // A plain sequence with an unequal item of a member's hash adds it as a second member.
    set.SymmetricExceptWith(std::vector<int>{5});
    EXPECT_EQ(Sorted(set.ToArray()), (std::vector<int>{2, 5}));
}

// Hash and equality look at id alone, so two equal values can differ in name and reveal which of
// them a lookup returned.
struct Named {
    int id = 0;
    std::string name;
    int32_t GetHashCode() const { return id; }
    bool operator==(const Named& other) const { return id == other.id; }
};

TEST(FastHashSet, TryGetValueGivesTheStoredMember) {
    FastHashSet<Named> set;
    set.Add(Named{1, "stored"});
    Named actual;
    ASSERT_TRUE(set.TryGetValue(Named{1, "probe"}, actual));
    EXPECT_EQ(actual.name, "stored");
}

TEST(FastHashSet, AlwaysFailingMembers) {
    FastHashSet<int> set;
    set.Add(1);
    // SetItem raises the general kind, so the narrower NotImplementedException is caught first and
    // counts as a failure.
    try {
        set.SetItem(0, 2);
        FAIL();
    } catch (const NotImplementedException&) {
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "不能set!");
    }
    try {
        set.IndexOf(1);
        FAIL();
    } catch (const NotImplementedException& e) {
        EXPECT_EQ(e.Message(), "不能获取索引!");
    }
    try {
        set.Insert(0, 1);
        FAIL();
    } catch (const NotImplementedException& e) {
        EXPECT_EQ(e.Message(), "不能插入索引!");
    }
}

TEST(FastHashSet, CopyToChecks) {
    FastHashSet<int> set;
    set.Add(1);
    set.Add(2);
    std::vector<int> two(2, -1);
    try {
        // Two members from position 1 need 3 places in a vector of 2. The out-of-range clause
        // comes first so that only the plain argument kind passes.
        set.CopyTo(two, 1);
        FAIL();
    } catch (const ArgumentOutOfRangeException&) {
        FAIL();
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.Message(), "");
    }
    // The count limits the copy to the first member, so position 0 keeps its -1.
    set.CopyTo(two, 1, 1);
    EXPECT_EQ(two, (std::vector<int>{-1, 1}));
    for (auto [index, count, param] : {std::tuple{-1, 1, "arrayIndex"}, std::tuple{0, -1, "count"}}) {
        try {
            set.CopyTo(two, index, count);
            FAIL();
        } catch (const ArgumentOutOfRangeException& e) {
            EXPECT_EQ(e.ParamName(), param);
            EXPECT_EQ(e.Message(), "");
        }
    }
    EXPECT_THROW(set.CopyTo(two, 3, 0), ArgumentException);
}

TEST(FastHashSet, BuiltFromSequences) {
    std::vector<int> same(100, 4);
    FastHashSet<int> trimmed(same);
    EXPECT_EQ(trimmed.Count(), 1);
    // A hundred equal items leave one member, and the array must not stay sized for 100.
    EXPECT_EQ(SlotCount(trimmed), 3);
    FastHashSet<int> big(Plain({1, 2, 3}));
    EXPECT_EQ(Sorted(big.ToArray()), (std::vector<int>{1, 2, 3}));
    HashSetSafe<int> copy(big);  // same traits: copied
    EXPECT_EQ(Sorted(copy.ToArray()), (std::vector<int>{1, 2, 3}));
    FastHashSet<int> empty(std::vector<int>{});
    EXPECT_EQ(empty.Count(), 0);
    big.TrimExcess();
    EXPECT_EQ(SlotCount(big), 3);
    big.Clear();
    big.TrimExcess();
    // Trimming an empty set gives up the array entirely, back to the state of a new set.
    EXPECT_EQ(SlotCount(big), 0);
}

enum class Op { Union, Intersect, Except, SymmetricExcept };

// The operand is passed on as a non-const lvalue, since a filter view's begin() cannot be called
// on a const view.
template <class R>
void Apply(Op op, FastHashSet<int>& set, R&& other) {
    switch (op) {
        case Op::Union:
            set.UnionWith(other);
            break;
        case Op::Intersect:
            set.IntersectWith(other);
            break;
        case Op::Except:
            set.ExceptWith(other);
            break;
        case Op::SymmetricExcept:
            set.SymmetricExceptWith(other);
            break;
    }
}

// Each operation against a counted range, a same-traits set and a plain sequence.
TEST(FastHashSet, SetOperations) {
    using Ints = std::vector<int>;
    struct Case {
        const char* what;
        Ints start;
        Op op;
        Ints other;
        Ints result;
    };
    for (const Case& c : {
             // Repeats in the operand must count once: {1, 2, 3} against {3, 4, 4} drops 3 and
             // adds 4, where toggling per item would remove the 4 again.
             Case{"Union", {1, 2}, Op::Union, {2, 3}, {1, 2, 3}},
             Case{"Intersect", {1, 2, 3}, Op::Intersect, {2, 3, 4, 3}, {2, 3}},
             Case{"Intersect empty", {1, 2}, Op::Intersect, {}, {}},
             Case{"Except", {1, 2, 3}, Op::Except, {2, 9}, {1, 3}},
             Case{"SymmetricExcept", {1, 2, 3}, Op::SymmetricExcept, {3, 4, 4}, {1, 2, 4}},
             Case{"SymmetricExcept on empty", {}, Op::SymmetricExcept, {5, 6}, {5, 6}},
         }) {
        FastHashSet<int> viaVector(c.start);
        Apply(c.op, viaVector, c.other);
        EXPECT_EQ(Sorted(viaVector.ToArray()), c.result) << c.what << " vector";
        FastHashSet<int> viaSet(c.start);
        Apply(c.op, viaSet, FastHashSet<int>(c.other));
        EXPECT_EQ(Sorted(viaSet.ToArray()), c.result) << c.what << " set";
        FastHashSet<int> viaPlain(c.start);
        Apply(c.op, viaPlain, Plain(std::list<int>(c.other.begin(), c.other.end())));
        EXPECT_EQ(Sorted(viaPlain.ToArray()), c.result) << c.what << " plain";
    }

    FastHashSet<int> self(Ints{1, 2});
    // The set is its own operand here, so removing while reading must still end with nothing left.
    self.ExceptWith(self);
    EXPECT_EQ(self.Count(), 0);
    FastHashSet<int> self2(Ints{1, 2});
    self2.SymmetricExceptWith(self2);
    EXPECT_EQ(self2.Count(), 0);
    FastHashSet<int> self3(Ints{1, 2});
    self3.IntersectWith(self3);
    EXPECT_EQ(self3.Count(), 2);

    struct Query {
        const char* what;
        Ints set;
        Ints other;
        bool subset, properSubset, superset, properSuperset, overlaps, equals;
    };
    for (const Query& q : {
             // The flags follow the order of the fields in Query. An empty set is a subset of
             // everything and overlaps nothing; in the row with {2, 1, 1} the repeat must not make
             // the operand look larger than {1, 2}.
             Query{"empty vs empty", {}, {}, true, false, true, false, false, true},
             Query{"empty vs some", {}, {1}, true, true, false, false, false, false},
             Query{"some vs empty", {1}, {}, false, false, true, true, false, false},
             Query{"equal", {1, 2}, {2, 1, 1}, true, false, true, false, true, true},
             Query{"proper subset", {1}, {1, 2}, true, true, false, false, true, false},
             Query{"proper superset", {1, 2}, {2}, false, false, true, true, true, false},
             Query{"disjoint", {1}, {2}, false, false, false, false, false, false},
         }) {
        FastHashSet<int> set(q.set);
        FastHashSet<int> asOther(q.other);
        // One set answers all 18 checks of a row, so no query may change it. The six calls each
        // walk the same range, which a filter over a list allows.
        auto check = [&](auto&& other, const char* form) {
            EXPECT_EQ(set.IsSubsetOf(other), q.subset) << q.what << " " << form;
            EXPECT_EQ(set.IsProperSubsetOf(other), q.properSubset) << q.what << " " << form;
            EXPECT_EQ(set.IsSupersetOf(other), q.superset) << q.what << " " << form;
            EXPECT_EQ(set.IsProperSupersetOf(other), q.properSuperset) << q.what << " " << form;
            EXPECT_EQ(set.Overlaps(other), q.overlaps) << q.what << " " << form;
            EXPECT_EQ(set.SetEquals(other), q.equals) << q.what << " " << form;
        };
        check(q.other, "vector");
        check(asOther, "set");
        check(Plain(std::list<int>(q.other.begin(), q.other.end())), "plain");
    }
}

TEST(HashSetSafe, RemoveWhereReentersTheLock) {
    HashSetSafe<int> set;
    for (int i = 0; i < 10; ++i)
        set.Add(i);
    int removed = set.RemoveWhere([&](const int& v) {
        EXPECT_TRUE(set.Contains(v));  // the predicate runs under the lock and may use the set
        return true;
    });
    EXPECT_EQ(removed, 10);
    EXPECT_EQ(set.Count(), 0);
    EXPECT_THROW(set.RemoveWhere(nullptr), ArgumentNullException);
    // Holding the lock from outside makes several calls one step; Add can take it again because
    // the mutex is recursive and this is the same thread.
    std::lock_guard<std::recursive_mutex> lock(set.SyncRoot());
    set.Add(1);
    EXPECT_EQ(set.Count(), 1);
}

TEST(FastHashSet, WalksTolerateChangesAndNullMembers) {
    FastHashSet<std::shared_ptr<int>> set;
    auto a = std::make_shared<int>(1);
    set.Add(a);
    set.Add(nullptr);
    EXPECT_TRUE(set.Contains(nullptr));
    EXPECT_FALSE(set.Add(nullptr));
    auto e = set.GetEnumerator();
    ASSERT_TRUE(e.MoveNext());
    set.Remove(nullptr);
    set.Add(std::make_shared<int>(2));  // reuses slot 1, ahead of the walk
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(*e.Current(), 2);
    EXPECT_FALSE(e.MoveNext());
    EXPECT_EQ(e.Current(), nullptr);
    set.Remove(a);
    // A count of 1 means neither the freed slot nor the finished enumerator still holds the
    // pointer.
    EXPECT_EQ(a.use_count(), 1);
}

}  // namespace
}  // namespace Net::System
