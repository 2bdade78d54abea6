/*
 * Exercises the collection handles in two ways: directly as typed C++ objects, and through the
 * type-erased CollectionOps record reached from a TypeInfo. On the erased path a Value gives its
 * run-time type, the type gives the record, and the record's functions work on the object behind
 * GetObject(). Texts flattens a collection into strings so that content and order can be compared
 * in one assertion. The direct tests fix the null, range and duplicate rules; the others show that
 * the erased route reports the same kinds of error.
 */
#include "runtime/reflection/collections.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/reflection/reflection.h"

using namespace Net;
using namespace Net::Reflection;

namespace {

// The argument must hold a collection: both its type and that type's collection record are
// dereferenced without a null check.
std::vector<std::string> Texts(const Value& collection) {
    std::vector<std::string> out;
    collection.Type()->collection->for_each(*collection.GetObject(),
                                            [&](const Value& v) { out.push_back(v.ToString()); });
    return out;
}

}  // namespace

TEST(Collections, HandlesAreNullableAndShareTheirCollection) {
    List<int32_t> none;
    EXPECT_TRUE(none.IsNull());
    EXPECT_THROW(none.Count(), NullReferenceException);
    EXPECT_THROW(none->Add(1), NullReferenceException);
    List<int32_t> a = List<int32_t>::New();
    // Copying a handle copies the reference, so the Add through b gives a a count of 1.
    List<int32_t> b = a;
    b->Add(4);
    EXPECT_EQ(a.Count(), 1);
    EXPECT_TRUE(a == b);
    // Equality is identity, not content: a also holds just 4, yet a new list with the same item is
    // unequal.
    EXPECT_FALSE(a == List<int32_t>{4});
    EXPECT_THROW(a[1], ArgumentOutOfRangeException);
    EXPECT_THROW(a->Insert(3, 1), ArgumentOutOfRangeException);

    // Elements start at their default, so flags[2] reads false. Valid indexes are 0 to 2, and an
    // array reports a bad one with a different exception than a list does.
    Array<bool> flags = Array<bool>::New(3);
    EXPECT_EQ(flags.Length(), 3);
    EXPECT_FALSE(flags[2]);
    EXPECT_THROW(flags[3], IndexOutOfRangeException);
    EXPECT_THROW(flags[-1], IndexOutOfRangeException);
    EXPECT_THROW(Array<int32_t>::New(-1), OverflowException);
}

TEST(Collections, ArrayAndListOperationsThroughTheirRecord) {
    for (const TypeInfo* t : {&TypeOf<Array<int32_t>>(), &TypeOf<List<int32_t>>()}) {
        SCOPED_TRACE(t->full_name);
        const CollectionOps& ops = *t->collection;
        // For a list, too, create(3) means three default items and not a capacity, which is why
        // the count is 3 for both types.
        Value c = ops.create(3);
        ASSERT_EQ(c.Type(), t);
        EXPECT_EQ(ops.count(*c.GetObject()), 3);
        EXPECT_EQ(ops.get(*c.GetObject(), 2).To<int32_t>(), 0);
        ops.set(*c.GetObject(), 1, Value(7));
        EXPECT_EQ(ops.get(*c.GetObject(), 1).To<int32_t>(), 7);
        EXPECT_THROW(ops.set(*c.GetObject(), 0, Value("x")), InvalidCastException);
        // Array and List throw different exceptions for a bad index, so the shared loop accepts
        // either.
        EXPECT_ANY_THROW(ops.get(*c.GetObject(), 3));
        EXPECT_EQ(Texts(c), (std::vector<std::string>{"0", "7", "0"}));
        EXPECT_EQ(ops.item, &TypeOf<int32_t>());
    }
    const CollectionOps& list = *TypeOf<List<int32_t>>().collection;
    // An array has a fixed length and leaves add null, so callers must test the pointer before
    // using it.
    EXPECT_EQ(TypeOf<Array<int32_t>>().collection->add, nullptr);
    Value l = list.create(0);
    list.add(*l.GetObject(), Value(5));
    EXPECT_EQ(l.To<List<int32_t>>()[0], 5);
    // The wrong collection object is refused, never reinterpreted.
    Value arr = Array<int32_t>{1};
    EXPECT_THROW(list.count(*arr.GetObject()), InvalidCastException);
}

TEST(Collections, AddingTheEnumeratedItemsRebuildsQueuesStacksAndSets) {
    Stack<int32_t> stack = Stack<int32_t>::New();
    stack->Push(1);
    stack->Push(2);
    stack->Push(3);
    Queue<String> queue = Queue<String>::New();
    queue->Enqueue("a");
    queue->Enqueue("b");
    // The second 5 is dropped, and the remaining items enumerate in the order they first came in.
    HashSet<int32_t> set{5, 3, 5, 9};
    EXPECT_EQ(set.Count(), 3);
    for (Value original : {Value(stack), Value(queue), Value(set)}) {
        const CollectionOps& ops = *original.Type()->collection;
        Value copy = ops.create(0);
        // The stack enumerates 3, 2, 1. Pushing in that order would leave 1 on top and enumerate
        // 1, 2, 3, so its add has to place each item below the earlier ones for the copy to match.
        ops.for_each(*original.GetObject(), [&](const Value& v) { ops.add(*copy.GetObject(), v); });
        EXPECT_EQ(Texts(copy), Texts(original)) << original.Type()->full_name;
    }
    EXPECT_EQ(Texts(Value(stack)), (std::vector<std::string>{"3", "2", "1"}));  // top first
    EXPECT_EQ(stack->Pop(), 3);
    EXPECT_EQ(queue->Dequeue(), String("a"));
    EXPECT_THROW(Queue<int32_t>::New()->Dequeue(), InvalidOperationException);
    EXPECT_THROW(Stack<int32_t>::New()->Peek(), InvalidOperationException);
    EXPECT_TRUE(set->Remove(3));
    EXPECT_EQ(Texts(Value(set)), (std::vector<std::string>{"5", "9"}));
}

TEST(Collections, DictionariesKeepInsertionOrderAndRefuseDuplicateKeys) {
    auto d = Dictionary<String, int32_t>::New();
    d->Add("b", 1);
    d->Add("a", 2);
    d->Set("c", 3);
    // Set overwrites an existing key where Add throws. The keys are now b, a, c; removing b and
    // adding the null key leaves a, c, null.
    d->Set("b", 4);
    EXPECT_THROW(d->Add("a", 9), ArgumentException);
    EXPECT_THROW((*d)["zz"], KeyNotFoundException);
    EXPECT_TRUE(d->ContainsKey("a"));
    int32_t v = 0;
    EXPECT_TRUE(d->TryGetValue("c", v));
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(d->Remove("b"));
    d->Add(String(), 7);  // a null text is a key of its own
    std::vector<std::pair<std::string, int32_t>> seen;
    for (const auto& [k, value] : d)
        seen.emplace_back(k.IsNull() ? "<null>" : k.str(), value);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int32_t>>{{"a", 2}, {"c", 3}, {"<null>", 7}}));

    const CollectionOps& ops = *TypeOf<Dictionary<String, int32_t>>().collection;
    Value m = ops.create(0);
    ops.add_pair(*m.GetObject(), Value("k"), Value(1));
    // add_pair follows Add and not Set: the second "k" is refused and the stored value stays 1, as
    // the enumeration below confirms.
    EXPECT_THROW(ops.add_pair(*m.GetObject(), Value("k"), Value(2)), ArgumentException);
    EXPECT_THROW(ops.add_pair(*m.GetObject(), Value(1), Value(2)), InvalidCastException);
    int pairs = 0;
    ops.for_each_pair(*m.GetObject(), [&](const Value& k, const Value& value) {
        EXPECT_EQ(k.To<String>(), String("k"));
        EXPECT_EQ(value.To<int32_t>(), 1);
        ++pairs;
    });
    EXPECT_EQ(pairs, 1);
}

// Keys do not follow C++ ==, under which NaN differs from itself and could be added again and
// again. Here NaN equals NaN and 0.0 equals -0.0, so four adds leave two items.
TEST(Collections, FloatingPointKeysFollowTheRuntimeEquality) {
    HashSet<double> set = HashSet<double>::New();
    EXPECT_TRUE(set->Add(0.0));
    EXPECT_FALSE(set->Add(-0.0));
    EXPECT_TRUE(set->Add(std::nan("")));
    EXPECT_FALSE(set->Add(std::nan("")));
    EXPECT_EQ(set.Count(), 2);
}
