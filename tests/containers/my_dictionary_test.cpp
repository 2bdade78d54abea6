/*
 * Exercises the dictionaries in single-threaded use: entry order, long hash chains, duplicate and
 * null keys, the key and value views, copying out, and walks that go on while the map changes.
 * Entry order is the thread running through it: entries are walked by position, freed positions
 * are refilled last first, and PositionModel restates that rule in a simple form to be compared
 * with the real map after random operations. ConstantHashTraits forces all keys into one chain to
 * test collisions. The last test stores values whose destructors call back into their
 * SafeDictionary, which shows when outgoing values are destroyed.
 */
#include "containers/my_dictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Net::System {
namespace {

// One hash for every key: every key lands in one chain.
template <class K>
struct ConstantHashTraits {
    static int32_t Hash(const K&) { return 12345; }
    static bool Equal(const K& a, const K& b) { return a == b; }
    static std::string ToText(const K& k) { return fmt::format("{}", k); }
};

// Copies the pairs in walking order, so comparing two results checks order as well as contents.
template <class D>
std::vector<std::pair<int, int>> Walk(const D& d) {
    std::vector<std::pair<int, int>> out;
    for (const auto& p : d)
        out.emplace_back(p.Key, p.Value);
    return out;
}

// The entry-order model: a new key takes the most recently freed position, else the next one.
class PositionModel {
public:
    // A key already present keeps its position and only its value changes; otherwise the new pair
    // goes to a freed position before the end is extended.
    void Set(int key, int value) {
        for (auto& p : positions_) {
            if (p && p->first == key) {
                p->second = value;
                return;
            }
        }
        if (!free_.empty()) {
            positions_[free_.back()] = std::make_pair(key, value);
            free_.pop_back();
        } else {
            positions_.emplace_back(std::make_pair(key, value));
        }
    }
    bool Remove(int key) {
        for (size_t i = 0; i < positions_.size(); ++i) {
            if (positions_[i] && positions_[i]->first == key) {
                // The position stays behind as a hole, so later entries do not shift and keep
                // their place in the order.
                positions_[i].reset();
                free_.push_back(i);
                return true;
            }
        }
        return false;
    }
    // The freed positions must go too: they index into positions_, and after a clear numbering
    // starts again at 0.
    void Clear() {
        positions_.clear();
        free_.clear();
    }
    std::vector<std::pair<int, int>> Walk() const {
        std::vector<std::pair<int, int>> out;
        for (const auto& p : positions_) {
            if (p) out.push_back(*p);
        }
        return out;
    }

private:
    // An empty optional marks a freed position, and free_ lists exactly those, with the most
    // recently freed at the back.
    std::vector<std::optional<std::pair<int, int>>> positions_;
    std::vector<size_t> free_;
};

TEST(MyDictionary, EntryOrderFollowsFreedPositionsAcrossGrowthAndClear) {
    // The fixed seed gives the same operations on each run, so a failing step can be reproduced.
    std::mt19937 rng(11);
    MyDictionary<int, int> d;
    PositionModel model;
    for (int step = 0; step < 4000; ++step) {
        // With only 64 keys, removals and replacements often hit a key that is present, and freed
        // positions are soon reused.
        int key = static_cast<int>(rng() % 64);
        switch (rng() % 10) {
            case 0:
            case 1:
            case 2:
                EXPECT_EQ(d.Remove(key), model.Remove(key));
                break;
            case 3:
                // A clear needs both this draw and a step such as 3, 503 or 1003; any other draw
                // of 3 leaves both sides as they are.
                if (step % 500 == 3) {
                    d.Clear();
                    model.Clear();
                }
                break;
            default:
                d.SetItem(key, step);
                model.Set(key, step);
        }
        // Comparing the full order after each step makes the failure name the first operation that
        // differs.
        ASSERT_EQ(Walk(d), model.Walk()) << "step " << step;
    }
}

TEST(MyDictionary, FreedPositionsAreReusedLastFirst) {
    MyDictionary<std::string, int> d;
    d.Add("a", 1);
    d.Add("b", 2);
    d.Add("c", 3);
    d.Remove("a");
    d.Remove("b");
    // Removing a and then b freed positions 0 and 1 in that order. So x takes 1, y takes 0, and
    // the walk gives y, x, c.
    d.Add("x", 4);
    d.Add("y", 5);
    std::vector<std::string> keys;
    for (const auto& k : d.Keys())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"y", "x", "c"}));
}

TEST(MyDictionary, LongChainsRebuildAndStayFindable) {
    BasicDictionary<int, int, ConstantHashTraits<int>> d;
    for (int i = 0; i < 150; ++i)
        d.Add(i, i * 10);  // passes 100 entries in one chain from the 102nd on
    EXPECT_EQ(d.Count(), 150);
    std::vector<std::pair<int, int>> expected;
    for (int i = 0; i < 150; ++i)
        expected.emplace_back(i, i * 10);
    // Rebuilding the chains must not disturb the entries: they still come out in the order they
    // were added.
    EXPECT_EQ(Walk(d), expected);
    for (int i = 0; i < 150; ++i) {
        int v = -1;
        ASSERT_TRUE(d.TryGetValue(i, v)) << i;
        EXPECT_EQ(v, i * 10);
    }
    EXPECT_THROW(d.Add(42, 0), Exception);
    // Taking out every other key unlinks entries all along the single chain, and the odd keys
    // behind them must stay reachable.
    for (int i = 0; i < 150; i += 2)
        ASSERT_TRUE(d.Remove(i));
    EXPECT_EQ(d.Count(), 75);
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(d.ContainsKey(i), i % 2 == 1) << i;
}

TEST(MyDictionary, CollidingUnequalKeysStayTwo) {
    BasicDictionary<int, int, ConstantHashTraits<int>> d;
    d.Add(1, 10);
    d.Add(2, 20);
    EXPECT_EQ(d.Count(), 2);
    EXPECT_EQ(d.Item(1), 10);
    EXPECT_EQ(d.Item(2), 20);
    // Integer keys that differ only in bit 31 hash alike but are two keys.
    MyDictionary<int32_t, int> ints;
    // As bits these are FFFFFFFF and 7FFFFFFF; the unsigned pair below is 00000001 and 80000001.
    ints.Add(-1, 1);
    ints.Add(2147483647, 2);
    EXPECT_EQ(ints.Count(), 2);
    MyDictionary<uint32_t, int> uints;
    uints.Add(1U, 1);
    uints.Add(2147483649U, 2);
    EXPECT_EQ(uints.Item(1U), 1);
}

TEST(MyDictionary, AddTryAddAndTheDuplicateText) {
    MyDictionary<int, std::string> d;
    d.Add(5, "five");
    try {
        d.Add(5, "again");
        // The narrower type has to be caught first, because a handler for Exception would take it
        // as well and hide the difference being tested.
        FAIL();
    } catch (const ArgumentException&) {
        FAIL() << "the duplicate key is the plain kind";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "已经有5键存在!, 添加失败!");
    }
    EXPECT_EQ(d.Count(), 1);
    EXPECT_EQ(d.Item(5), "five");

    std::string old = "x";
    // TryAdd returns false for a key already present but still replaces its value, and hands the
    // previous one back through old.
    EXPECT_FALSE(d.TryAdd(5, "new", old));
    EXPECT_EQ(old, "five");
    EXPECT_EQ(d.Item(5), "new");
    EXPECT_FALSE(d.TryAdd(5, "newer"));
    EXPECT_EQ(d.Item(5), "newer");
    EXPECT_TRUE(d.TryAdd(6, "six", old));
    // For a new key there is no previous value, so old is reset and does not keep "five".
    EXPECT_EQ(old, "");

    MyDictionary<std::string, int> texts;
    texts.Add("键", 1);
    try {
        texts.Add("键", 2);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "已经有键键存在!, 添加失败!");
    }
}

// A key whose equality ignores its tag: replacing a value keeps the key first stored.
struct Tagged {
    int id = 0;
    std::string tag;
    // Hash and equality both use the id alone, so keys that differ only in tag count as one, and
    // the tag shows which object was kept.
    int32_t GetHashCode() const { return id; }
    bool operator==(const Tagged& other) const { return id == other.id; }
    std::string ToString() const { return tag; }
};

TEST(MyDictionary, ReplacingKeepsTheStoredKey) {
    MyDictionary<Tagged, int> d;
    d.Add(Tagged{1, "first"}, 1);
    d.SetItem(Tagged{1, "second"}, 2);
    ASSERT_EQ(d.Count(), 1);
    auto e = d.GetEnumerator();
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Key().tag, "first");
    EXPECT_EQ(e.Value(), 2);
    try {
        d.Add(Tagged{1, "third"}, 3);
        FAIL();
    } catch (const Exception& ex) {
        EXPECT_EQ(ex.Message(), "已经有third键存在!, 添加失败!");  // the offered key's text
    }
}

TEST(MyDictionary, LookupsAndMisses) {
    MyDictionary<int, int> d;
    EXPECT_THROW(d.Item(1), KeyNotFoundException);
    int v = 9, index = 9;
    EXPECT_FALSE(d.TryGetValue(1, v, index));
    // A miss overwrites both outputs, the value with its default and the index with -1, so nothing
    // from before the call survives.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(index, -1);
    d.Add(1, 10);
    d.Add(2, 20);
    EXPECT_TRUE(d.TryGetValue(2, v, index));
    // The index is the entry's position, counted from 0, so the second key added is at 1.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(d.GetValueOrDefault(3), 0);
    EXPECT_FALSE(d.TryRemove(3, v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(d.TryRemove(1, v));
    EXPECT_EQ(v, 10);
    EXPECT_TRUE(d.ContainsValue(20));
    EXPECT_FALSE(d.ContainsValue(10));
    EXPECT_TRUE(d.Contains(KeyValuePair<int, int>{2, 20}));
    EXPECT_FALSE(d.Contains(KeyValuePair<int, int>{2, 21}));
    // Removing by pair needs both key and value to match; key 2 is present with 20, so 21 removes
    // nothing.
    EXPECT_FALSE(d.Remove(KeyValuePair<int, int>{2, 21}));
    EXPECT_EQ(d.Count(), 1);
    EXPECT_TRUE(d.Remove(KeyValuePair<int, int>{2, 20}));
    EXPECT_EQ(d.Count(), 0);
}

TEST(MyDictionary, NullKeysRaiseBeforeAnyChange) {
    MyDictionary<std::shared_ptr<int>, int> d;
    d.Add(std::make_shared<int>(1), 1);
    EXPECT_THROW(d.Add(nullptr, 2), NullReferenceException);
    // Even plain lookups raise for a null key instead of reporting a miss.
    EXPECT_THROW(d.ContainsKey(nullptr), NullReferenceException);
    EXPECT_THROW(d.Remove(nullptr), NullReferenceException);
    EXPECT_EQ(d.Count(), 1);
    MyDictionary<std::string, std::shared_ptr<int>> values;
    // Null is refused only as a key; as a value it is stored and can be searched for.
    values.Add("a", nullptr);
    EXPECT_TRUE(values.ContainsValue(nullptr));
}

TEST(MyDictionary, CapacityZeroAndEmptySources) {
    // Lookups, removal and Clear must all work at capacity 0, and the first Add must then make
    // room.
    MyDictionary<int, int> zero(0);
    EXPECT_EQ(zero.Count(), 0);
    int v;
    EXPECT_FALSE(zero.ContainsKey(1));
    EXPECT_FALSE(zero.TryGetValue(1, v));
    EXPECT_FALSE(zero.Remove(1));
    EXPECT_FALSE(zero.ContainsValue(0));
    zero.Clear();
    zero.Add(1, 1);
    EXPECT_EQ(zero.Item(1), 1);
    try {
        MyDictionary<int, int> bad(-1);
        FAIL();
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.ParamName(), "capacity");
    }
    std::map<int, int> source{{3, 30}, {1, 10}};
    MyDictionary<int, int> copy(source);
    // std::map iterates in key order, so key 1 is added first although the initializer lists 3
    // first.
    EXPECT_EQ(Walk(copy), (std::vector<std::pair<int, int>>{{1, 10}, {3, 30}}));
    // Wrapping the map in a view passes it as a range of pairs, so this does not use the copy
    // constructor.
    MyDictionary<int, int> again(std::views::all(copy));
    EXPECT_EQ(Walk(again), Walk(copy));
    std::vector<std::pair<int, int>> duplicate{{1, 1}, {1, 2}};
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_THROW((MyDictionary<int, int>(duplicate)), Exception);
    MyDictionary<int, int> empty(std::vector<std::pair<int, int>>{});
    EXPECT_EQ(empty.Count(), 0);
}

TEST(MyDictionary, ClearKeepsTheTableLength) {
    MyDictionary<int, int> d;
    for (int i = 0; i < 7; ++i)
        d.Add(i, i);  // grown to 7 positions
    d.Clear();
    EXPECT_EQ(d.Count(), 0);
    for (int i = 0; i < 7; ++i)
        d.Add(i + 10, i);
    EXPECT_EQ(d.Count(), 7);
    auto e = d.GetEnumerator();
    ASSERT_TRUE(e.MoveNext());
    // Key 10 was the first added after the clear and comes out first, so positions are handed out
    // from the start again.
    EXPECT_EQ(e.Key(), 10);
}

TEST(MyDictionary, CopyToChecksInOrder) {
    MyDictionary<int, int> d;
    d.Add(1, 10);
    d.Add(2, 20);
    d.Add(3, 30);
    std::vector<KeyValuePair<int, int>> pairs(4);
    d.CopyTo(pairs, 1);
    // Copying starts at index 1, so the place before it is left as it was.
    EXPECT_EQ(pairs[0], (KeyValuePair<int, int>{}));
    EXPECT_EQ(pairs[3], (KeyValuePair<int, int>{3, 30}));
    try {
        // Index 5 lies outside the array of 4, and this is reported before the space is measured.
        d.CopyTo(pairs, 5);
        FAIL();
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.ParamName(), "index");
    }
    try {
        // Index 2 is inside the array but leaves 2 places for 3 entries, which is a different
        // error.
        d.CopyTo(pairs, 2);
        FAIL();
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.Message(), "Arg_ArrayPlusOffTooSmall");
    }
    std::vector<int> keys(4, -1);
    d.Keys().CopyTo(keys, 1);
    EXPECT_EQ(keys, (std::vector<int>{-1, 1, 2, 3}));
    EXPECT_THROW(d.Keys().CopyTo(keys, 2), ArgumentException);
    EXPECT_THROW(d.Values().CopyTo(keys, -1), ArgumentOutOfRangeException);
    std::vector<int> none;
    // Copying nothing into an empty array at index 0 is allowed.
    MyDictionary<int, int>().Values().CopyTo(none, 0);
}

TEST(MyDictionary, ViewsAreLiveAndReadOnly) {
    MyDictionary<int, int> d;
    auto& keys = d.Keys();
    // Keys hands out the same view object on each call, and a view fetched while the map was empty
    // sees the entries added later.
    EXPECT_EQ(&keys, &d.Keys());
    d.Add(1, 10);
    d.Add(2, 20);
    EXPECT_EQ(keys.Count(), 2);
    EXPECT_TRUE(keys.IsReadOnly());
    EXPECT_TRUE(keys.Contains(2));
    EXPECT_TRUE(d.Values().Contains(20));
    struct Refusal {
        std::function<void()> call;
        std::string message;
    };
    for (auto& r : std::vector<Refusal>{{[&] { keys.Add(3); }, "NotSupported_KeyCollectionSet"},
                                        {[&] { keys.Remove(1); }, "NotSupported_KeyCollectionSet"},
                                        {[&] { keys.Clear(); }, "NotSupported_KeyCollectionSet"},
                                        {[&] { d.Values().Add(3); }, "NotSupported_ValueCollectionSet"},
                                        {[&] { d.Values().Remove(10); }, "NotSupported_ValueCollectionSet"},
                                        {[&] { d.Values().Clear(); }, "NotSupported_ValueCollectionSet"}}) {
        try {
            r.call();
            FAIL();
        } catch (const NotSupportedException& e) {
            EXPECT_EQ(e.Message(), r.message);
        }
    }
    // None of the refused calls changed the map.
    EXPECT_EQ(d.Count(), 2);
    std::vector<int> values;
    for (int v : d.Values())
        values.push_back(v);
    EXPECT_EQ(values, (std::vector<int>{10, 20}));
    MyDictionary<int, int> moved(std::move(d));
    EXPECT_EQ(moved.Keys().Count(), 2);  // the views follow their map
    BasicDictionary<int, int, ConstantHashTraits<int>> colliding;
    colliding.Add(1, 1);
    EXPECT_FALSE(colliding.Keys().Contains(2));  // same hash, not equal
}

// Changes made between two steps of a walk, on the walking thread.
TEST(MyDictionary, WalksFollowTheLiveStorage) {
    // Gives each case the same start: keys 1, 2, 3 at positions 0, 1, 2.
    auto abc = [] {
        MyDictionary<int, int> d;
        d.Add(1, 10);
        d.Add(2, 20);
        d.Add(3, 30);
        return d;
    };
    using Seen = std::vector<int>;
    struct Case {
        const char* what;
        std::function<void(MyDictionary<int, int>&)> afterFirst;
        Seen seen;
    };
    // A walker holds a position, not a copy of the entries. Key 5 is therefore seen when it takes
    // position 2, still ahead, but not when it takes position 0, already passed. Growth in the
    // middle of a walk loses nothing, and a clear ends it.
    std::vector<Case> cases = {
        {"remove the entry just returned", [](auto& d) { d.Remove(1); }, {1, 2, 3}},
        {"remove one ahead", [](auto& d) { d.Remove(2); }, {1, 3}},
        {"append", [](auto& d) { d.Add(4, 40); }, {1, 2, 3, 4}},
        {"reuse a freed position ahead",
         [](auto& d) {
             d.Remove(3);
             d.Add(5, 50);
         },
         {1, 2, 5}},
        {"reuse a freed position behind",
         [](auto& d) {
             d.Remove(1);
             d.Add(5, 50);
         },
         {1, 2, 3}},
        {"growth",
         [](auto& d) {
             for (int i = 4; i < 20; ++i)
                 d.Add(i, i * 10);
         },
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"clear", [](auto& d) { d.Clear(); }, {1}},
    };
    for (auto& c : cases) {
        auto d = abc();
        auto e = d.GetEnumerator();
        Seen seen;
        ASSERT_TRUE(e.MoveNext());
        seen.push_back(e.Key());
        c.afterFirst(d);
        while (e.MoveNext())
            seen.push_back(e.Key());
        EXPECT_EQ(seen, c.seen) << c.what;
        // Once the walk has ended, Current is the default pair and no longer the last entry.
        EXPECT_EQ(e.Current(), (KeyValuePair<int, int>{})) << c.what;
    }

    auto d = abc();
    auto e = d.GetEnumerator();
    ASSERT_TRUE(e.MoveNext());
    d.SetItem(2, 99);  // a value replaced ahead is seen new
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Value(), 99);
    e.Dispose();  // does nothing
    ASSERT_TRUE(e.MoveNext());
    EXPECT_FALSE(e.MoveNext());
    d.Add(4, 40);
    d.Add(5, 50);  // count 5 passes the ended index 4
    // An ended walker can go on if the map grows past its index. Key 4 went to position 3, which
    // it has already passed, so the next entry it returns is key 5 at position 4.
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Key(), 5);
    e.Reset();
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Key(), 1);

    // Removing each key while walking the pairs empties the map without an error.
    for (const auto& pair : d)
        d.Remove(pair.Key);
    EXPECT_EQ(d.Count(), 0);
}

// A value whose destructor uses the dictionary it lived in.
struct Reentrant {
    SafeDictionary<int, Reentrant>* owner = nullptr;
    int key = 0;
    Reentrant() = default;
    Reentrant(SafeDictionary<int, Reentrant>* o, int k) : owner(o), key(k) {}
    // The source gives up its owner, so only the object that ends up holding the value calls back
    // when destroyed.
    Reentrant(Reentrant&& other) noexcept : owner(std::exchange(other.owner, nullptr)), key(other.key) {}
    // Copies get no owner and therefore die without touching the dictionary, as when TryGetValue
    // fills out.
    Reentrant(const Reentrant& other) : key(other.key) {}
    Reentrant& operator=(Reentrant&& other) noexcept {
        // Only the owner is exchanged, not the key: the source leaves with the target's old owner
        // but keeps its own key, which decides the entry its destructor writes.
        std::swap(owner, other.owner);
        key = other.key;
        return *this;
    }
    Reentrant& operator=(const Reentrant& other) {
        key = other.key;
        return *this;
    }
    ~Reentrant() {
        // The value stored here has no owner, so its own destruction adds nothing and the chain
        // stops after one step.
        if (owner != nullptr) owner->SetItem(1000 + key, Reentrant());
    }
};

TEST(SafeDictionary, OutgoingValuesDieAfterTheOperation) {
    SafeDictionary<int, Reentrant> d;
    for (int i = 0; i < 5; ++i)
        d.Add(i, Reentrant(&d, i));
    // The dying value writes key 1000 from inside Remove, which works only if it is destroyed once
    // the removal is complete.
    d.Remove(0);
    EXPECT_TRUE(d.ContainsKey(1000));
    d.SetItem(1, Reentrant());
    EXPECT_TRUE(d.ContainsKey(1001));
    d.Clear();
    // Before the clear the map held 1, 2, 3, 4, 1000 and 1001. Key 1 had been replaced by a value
    // without an owner, so only 2, 3 and 4 write back, as 1002, 1003 and 1004.
    EXPECT_EQ(d.Count(), 3);  // the entries the three dying values added
    Reentrant out;
    EXPECT_TRUE(d.TryGetValue(1002, out));
    // The three entries left have no owner, so this clear really empties the map.
    d.Clear();
    EXPECT_EQ(d.Count(), 0);
}

}  // namespace
}  // namespace Net::System
