// CloneHelper: the serializer round trip, the shallow copy and the deep copy of object graphs.

#include "serialization/clone_helper.h"

#include <gtest/gtest.h>

#include "tests/serialization/convert_test_types.h"

namespace {

using namespace ConvTest;
using Net::CloneHelper;
using Net::List;
using Net::Value;

class CloneHelperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Register(); }
};

TEST_F(CloneHelperTest, InstanceIsTheSerializerRoundTrip) {
    auto sent = std::make_shared<Fiver>();
    sent->value = 0;  // its constructor says 5: a zero that was sent arrives as zero
    const auto copy = CloneHelper::Instance<Ref<Fiver>>(Value::From(sent));
    ASSERT_NE(copy, sent);
    EXPECT_EQ(copy->value, 0);
    EXPECT_EQ(copy->text, Net::String("x"));
}

TEST_F(CloneHelperTest, CopySharesReferences) {
    auto d = std::make_shared<Derived>();
    d->tags = List<int32_t>{1};
    const Ref<Derived> copy = CloneHelper::Copy(d);
    ASSERT_NE(copy, d);
    EXPECT_TRUE(copy->tags == d->tags);  // the same list object
}

TEST_F(CloneHelperTest, DeepCopyOfAGraph) {
    auto shared = std::make_shared<Base>();
    shared->id = 1;
    auto scene = std::make_shared<SceneThing>();
    auto src = std::make_shared<WithScene>();
    src->thing = scene;
    src->owned = shared;
    src->array = Net::Array<Ref<Base>>{shared, nullptr};
    src->list = List<Ref<Base>>{nullptr, shared};
    const auto copy = CloneHelper::DeepCopy<Ref<WithScene>>(Value::From(src));
    EXPECT_EQ(copy->thing, scene);  // scene objects are shared, never duplicated
    ASSERT_NE(copy->owned, nullptr);
    EXPECT_NE(copy->owned, shared);
    EXPECT_EQ(copy->owned->id, 1);
    // Null items stay null; one source object is copied once, so the copy shares it where the source did.
    EXPECT_FALSE(copy->array == src->array);
    EXPECT_EQ(copy->array[0], copy->owned);
    EXPECT_EQ(copy->array[1], nullptr);
    EXPECT_EQ(copy->list[0], nullptr);
    EXPECT_EQ(copy->list[1], copy->owned);
}

TEST_F(CloneHelperTest, CyclicGraphCopiesIntoTheSameCycle) {
    auto a = std::make_shared<Node>();
    auto b = std::make_shared<Node>();
    a->value = 1;
    b->value = 2;
    a->next = b;
    b->next = a;
    a->other = a;
    const auto copy = CloneHelper::DeepCopy<Ref<Node>>(Value::From(a));
    ASSERT_NE(copy, a);
    ASSERT_NE(copy->next, nullptr);
    EXPECT_NE(copy->next, b);
    EXPECT_EQ(copy->next->value, 2);
    EXPECT_EQ(copy->next->next, copy);
    EXPECT_EQ(copy->other, copy);
    a->next = nullptr;  // break the source cycle so that it is freed
    copy->next->next = nullptr;
    copy->other = nullptr;
    a->other = nullptr;
}

TEST_F(CloneHelperTest, NotSerializedMarkKeepsOnlyClassFields) {
    auto src = std::make_shared<Marked>();
    src->kept = 1;
    src->skipped = 2;
    src->reference = std::make_shared<Base>();
    src->list = List<int32_t>{3};
    const auto copy = CloneHelper::DeepCopy<Ref<Marked>>(Value::From(src));
    EXPECT_EQ(copy->kept, 1);
    EXPECT_EQ(copy->skipped, 2);
    EXPECT_EQ(copy->reference, nullptr);  // the constructor's value
    ASSERT_FALSE(copy->list.IsNull());    // a list field is copied even when marked
    EXPECT_EQ(copy->list[0], 3);
}

TEST_F(CloneHelperTest, DeepCopyOfCollectionsAndStructs) {
    const Ref<Holder> src = [] {
        auto h = std::make_shared<Holder>();
        h->items = List<Ref<Base>>{std::make_shared<Derived>()};
        h->byName = Net::Dictionary<Net::String, Ref<Base>>::New();
        h->byName->Add("k", h->items[0]);
        h->nested = List<List<int32_t>>{List<int32_t>{1, 2}};
        h->stats = Stats{3, "s"};
        h->span = Net::TimeSpan{9};
        return h;
    }();
    const auto copy = CloneHelper::DeepCopy<Ref<Holder>>(Value::From(src));
    EXPECT_TRUE(SameValue(Value::From(copy), Value::From(src)));
    EXPECT_NE(copy->items[0], src->items[0]);
    EXPECT_EQ(&copy->items[0]->GetType(), &Net::Reflection::TypeOf<Derived>());  // the source's run-time type
    EXPECT_EQ((*copy->byName)["k"], copy->items[0]);
    EXPECT_FALSE(copy->nested[0] == src->nested[0]);
    EXPECT_THROW(CloneHelper::DeepCopy(Value()), Net::NullReferenceException);
}

}  // namespace
