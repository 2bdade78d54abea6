/*
 * Drives GStack through its public calls and pins the results: push and pop, copying out, building
 * from ranges, moving, and walking with an enumerator while the stack changes. Several tests start
 * from one helper's stack of 1, 2, 3 and flatten it with the other, so expected sequences read top
 * first. Errors are checked by exception type and then by message or parameter name. The later
 * tests fix what a running walk reads after pops, growth and trimming, and what happens when an
 * item's destructor pushes into the stack being cleared.
 */
#include "containers/g_stack.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <ranges>
#include <string>
#include <vector>

namespace Net::System {
namespace {

std::vector<int> Walk(const GStack<int>& s) {
    std::vector<int> out;
    for (int v : s)
        out.push_back(v);
    return out;
}

GStack<int> OneTwoThree() {
    GStack<int> s;
    for (int i = 1; i <= 3; ++i)
        s.Push(i);
    return s;
}

// Checked at compile time, so an enumerator wrapper that no longer meets the concept breaks the
// build rather than a test run.
static_assert(std::input_iterator<WalkerIterator<GStack<int>::Enumerator>>);

TEST(GStack, PushPopPeekTryPop) {
    GStack<std::string> s;
    EXPECT_EQ(s.Count(), 0);
    for (int i = 0; i < 9; ++i)
        s.Push(std::to_string(i));  // through 4 and 8 into 16 positions
    EXPECT_EQ(s.Count(), 9);
    EXPECT_EQ(s.Peek(), "8");
    EXPECT_EQ(s.Pop(), "8");
    std::string v;
    EXPECT_TRUE(s.TryPop(v));
    EXPECT_EQ(v, "7");
    EXPECT_EQ(s.Count(), 7);
    s.Clear();
    EXPECT_EQ(s.Count(), 0);
    // Preloading a value shows that a failed TryPop resets its output instead of leaving it
    // untouched.
    v = "x";
    EXPECT_FALSE(s.TryPop(v));
    EXPECT_EQ(v, "");
}

TEST(GStack, EmptyStackErrorsLeaveItUsable) {
    GStack<int> s;
    // The unary plus turns each captureless lambda into a plain function pointer, giving both the
    // single type the braced list needs.
    for (auto op : {+[](GStack<int>& x) { x.Pop(); }, +[](GStack<int>& x) { x.Peek(); }}) {
        try {
            op(s);
            // FAIL returns from the test at once, so a call that does not throw cannot pass
            // unnoticed.
            FAIL();
        } catch (const InvalidOperationException& e) {
            EXPECT_EQ(e.Message(), "InvalidOperation_EmptyStack");
        }
    }
    EXPECT_EQ(s.Count(), 0);
    s.Push(4);
    EXPECT_EQ(s.Pop(), 4);
    try {
        GStack<int> bad(-1);
        FAIL();
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.ParamName(), "capacity");
    }
    // Zero is a legal capacity, unlike -1, so the first Push has to grow from storage without any
    // positions.
    GStack<int> zero(0);
    zero.Push(1);
    EXPECT_EQ(zero.Pop(), 1);
}

TEST(GStack, PopReleasesTheItem) {
    GStack<std::shared_ptr<int>> s;
    auto item = std::make_shared<int>(1);
    s.Push(item);
    s.Pop();
    // The stack's copy had raised the count to 2. It is back at 1 only if Pop also emptied the
    // storage position, since the returned temporary is already gone.
    EXPECT_EQ(item.use_count(), 1);
    s.Push(item);
    s.Clear();
    EXPECT_EQ(item.use_count(), 1);
}

TEST(GStack, CopiesComeOutTopFirst) {
    GStack<int> s = OneTwoThree();
    EXPECT_EQ(s.ToArray(), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(Walk(s), (std::vector<int>{3, 2, 1}));
    EXPECT_TRUE(s.Contains(2));
    EXPECT_FALSE(s.Contains(4));

    std::vector<int> dst(4, -1);
    s.CopyTo(dst, 1);
    EXPECT_EQ(dst, (std::vector<int>{-1, 3, 2, 1}));
    try {
        // Index 2 lies inside the array but leaves 2 places for 3 items, so the complaint is about
        // the length and not the index.
        s.CopyTo(dst, 2);
        FAIL();
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.Message(), "Argument_InvalidOffLen");
    }
    for (int bad : {-1, 5}) {
        try {
            s.CopyTo(dst, bad);
            FAIL();
        } catch (const ArgumentOutOfRangeException& e) {
            EXPECT_EQ(e.ParamName(), "arrayIndex");
        }
    }
    // Index 0 equals the size of this empty destination, which is accepted because there is
    // nothing to copy.
    std::vector<int> none;
    GStack<int>().CopyTo(none, 0);
}

TEST(GStack, FromRanges) {
    std::vector<int> v{1, 2, 3};
    std::list<int> l{1, 2, 3};
    EXPECT_EQ(GStack<int>(v).Pop(), 3);                                                 // counted
    // The filter keeps all the elements but its view has no size, so the constructor cannot learn
    // the count beforehand.
    EXPECT_EQ(GStack<int>(l | std::views::filter([](int) { return true; })).Pop(), 3);  // plain sequence
    GStack<int> s = OneTwoThree();
    // The walk yields 3, 2, 1 and the items are pushed in that order, so 1 ends on top: building a
    // stack from a stack reverses it.
    GStack<int> fromStack(std::views::all(s));  // its walk runs top first
    EXPECT_EQ(fromStack.Pop(), 1);
    EXPECT_EQ(Walk(fromStack), (std::vector<int>{2, 3}));
}

// Moving a stack takes its items; the stack left behind is empty and takes new ones.
TEST(GStack, MovedFromStackIsEmptyAndUsable) {
    GStack<int> a;
    for (int i = 1; i <= 5; ++i)
        a.Push(i);
    GStack<int> b(std::move(a));
    EXPECT_EQ(b.Count(), 5);
    EXPECT_EQ(a.Count(), 0);
    a.Push(9);
    EXPECT_EQ(a.Pop(), 9);

    GStack<int> c;
    c.Push(7);
    c = std::move(b);
    // The top is b's last item, 5, and not the 7 that c held before: assignment replaces the
    // contents instead of adding to them.
    EXPECT_EQ(c.Pop(), 5);
    EXPECT_EQ(b.Count(), 0);
    for (int i = 0; i < 10; ++i)
        b.Push(i);
    EXPECT_EQ(b.Peek(), 9);
}

// The pools keep move-only objects.
TEST(GStack, HoldsMoveOnlyItems) {
    GStack<std::unique_ptr<int>> s;
    s.Push(std::make_unique<int>(1));
    s.Push(std::make_unique<int>(2));
    std::unique_ptr<int> top;
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_TRUE(s.TryPop(top));
    EXPECT_EQ(*top, 2);
    EXPECT_EQ(*s.Pop(), 1);
    s.Push(std::make_unique<int>(3));
    s.Clear();
    EXPECT_EQ(s.Count(), 0);
}

TEST(GStack, ContainsNull) {
    GStack<std::shared_ptr<int>> s;
    s.Push(std::make_shared<int>(1));
    // Only a non-null item is stored, so spare positions in the storage must not count as a match
    // for null.
    EXPECT_FALSE(s.Contains(nullptr));
    s.Push(nullptr);
    EXPECT_TRUE(s.Contains(nullptr));
}

TEST(GStack, WalkerStates) {
    GStack<int> empty;
    auto e0 = empty.GetEnumerator();
    EXPECT_FALSE(e0.MoveNext());
    EXPECT_FALSE(e0.MoveNext());
    EXPECT_EQ(e0.Current(), 0);

    GStack<int> s = OneTwoThree();
    auto e = s.GetEnumerator();
    EXPECT_EQ(e.Current(), 0);
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), 3);
    e.Dispose();
    EXPECT_FALSE(e.MoveNext());
    EXPECT_EQ(e.Current(), 3);  // Dispose keeps Current
    s.Push(4);
    // Reset goes back to the state before the first item and takes the size anew, so the 4 pushed
    // after Dispose is included.
    e.Reset();
    EXPECT_EQ(e.Current(), 0);
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), 4);  // starts again at the then top
    while (e.MoveNext()) {
    }
    // Running off the end sets Current back to the default value, whereas Dispose left the last
    // item in place.
    EXPECT_EQ(e.Current(), 0);
    EXPECT_FALSE(e.MoveNext());
}

// The walk reads the size once and the live storage at each step.
TEST(GStack, WalkInterleavedWithChanges) {
    GStack<int> s = OneTwoThree();
    auto e = s.GetEnumerator();
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), 3);
    // Two pops leave one item, but the walk still counts down from the size of 3 it read at the
    // start, through positions 2, 1 and 0.
    s.Pop();
    s.Pop();
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), 0);  // position 1 was emptied
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), 1);
    EXPECT_FALSE(e.MoveNext());

    GStack<int> t;
    for (int i = 0; i < 4; ++i)
        t.Push(i);  // capacity 4
    auto w = t.GetEnumerator();
    ASSERT_TRUE(w.MoveNext());
    EXPECT_EQ(w.Current(), 3);
    t.Push(4);  // growth: the walk goes on over the new storage, without the new item
    ASSERT_TRUE(w.MoveNext());
    EXPECT_EQ(w.Current(), 2);

    t.Clear();
    t.TrimExcess();  // zero-length storage
    // The walk has read positions 3 and 2 and wants 1 next, which no longer exists in the new
    // storage.
    EXPECT_THROW(w.MoveNext(), IndexOutOfRangeException);
}

TEST(GStack, TrimExcessThreshold) {
    // Capacity 4 with 3 items: threshold 3, nothing happens; a walk started before still reads position 2.
    GStack<int> s(4);
    for (int i = 0; i < 3; ++i)
        s.Push(i);
    auto e = s.GetEnumerator();
    s.TrimExcess();
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), 2);
    s.Clear();
    s.TrimExcess();  // capacity 4 with 0 items shrinks to nothing; the next Push grows it again
    EXPECT_THROW(e.MoveNext(), IndexOutOfRangeException);
    s.Push(5);
    EXPECT_EQ(Walk(s), std::vector<int>{5});
}

// A value whose destructor uses the stack it lived in.
struct Reentrant {
    GStack<Reentrant>* owner = nullptr;
    Reentrant() = default;
    explicit Reentrant(GStack<Reentrant>* o) : owner(o) {}
    Reentrant(Reentrant&& other) noexcept : owner(std::exchange(other.owner, nullptr)) {}
    Reentrant& operator=(Reentrant&& other) noexcept {
        // Swapping gives the target's old owner to the source, whose destructor then does that
        // push; plain overwriting would lose it.
        std::swap(owner, other.owner);
        return *this;
    }
    ~Reentrant() {
        // The pushed object has no owner, so its own destruction pushes nothing and the chain
        // stops after one level.
        if (owner != nullptr) owner->Push(Reentrant());
    }
};

TEST(GStack, ClearWithReentrantDestructors) {
    GStack<Reentrant> s;
    for (int i = 0; i < 5; ++i)
        s.Push(Reentrant(&s));
    s.Clear();
    EXPECT_EQ(s.Count(), 5);  // each outgoing item pushed an inert one after the clear finished
}

}  // namespace
}  // namespace Net::System
