/*
 * Exercises observable values: a write that changes the stored value runs a callback, while an
 * equal write does not. The tests capture a local list or counter in the callback, write through
 * SetValue and compare what was recorded. A second observer type forwards to an inner observer,
 * and its test checks what a clone shares and what it keeps apart. The last test checks that a
 * singleton class hands out one and the same object.
 */
#include "runtime/extensions/property_observer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/reflection/reflection.h"
#include "runtime/extensions/singleton.h"

using Net::Common::IPropertyObserver;
using Net::Common::PropertyObserver;
using Net::Common::PropertyObserverAuto;

TEST(PropertyObserverTest, NotifiesOnlyOnChange) {
    std::vector<int32_t> calls;
    PropertyObserver<int32_t> p(5, [&](const int32_t& v) { calls.push_back(v); });
    p.SetValue(5);  // equal: nothing
    EXPECT_TRUE(calls.empty());
    p.SetValue(6);
    p.SetValue(7, false);  // stored silently
    EXPECT_EQ(p.Value(), 7);
    p.SetValue(8);
    EXPECT_EQ(calls, (std::vector<int32_t>{6, 8}));
    const int32_t as_value = p;
    EXPECT_EQ(as_value, 8);
    EXPECT_EQ(p.ToString(), "8");

    // The callback writes to the same list, which already holds 6 and 8, so a size still at 2
    // proves that the second NaN was no change. A plain == would find NaN unequal to itself and
    // notify.
    PropertyObserver<double> d(std::nan(""), [&](const double&) { calls.push_back(-1); });
    d.SetValue(std::nan(""));  // NaN equals NaN
    EXPECT_EQ(calls.size(), 2u);

    PropertyObserver<Net::String> s;  // no callback
    s.SetValue("x");
    EXPECT_EQ(s.GetValue(), Net::String("x"));
    EXPECT_EQ(PropertyObserver<Net::String>().ToString(), "");
    EXPECT_EQ(PropertyObserver<bool>(true).ToString(), "True");
}

TEST(PropertyObserverTest, EqualityUsesValuesAndHashesUseIdentity) {
    PropertyObserver<int32_t> a(3), b(3), c(4);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_FALSE(a.Equals(c));
    EXPECT_TRUE(a.Equals(static_cast<const Net::Object&>(b)));
    PropertyObserverAuto<int32_t> auto3(3);
    EXPECT_FALSE(a.Equals(static_cast<const Net::Object&>(auto3)));  // another kind of observer
    // Observers that compare equal still hash apart, so they cannot stand in for each other as
    // keys in a hash table.
    EXPECT_NE(a.GetHashCode(), b.GetHashCode());

    auto shared = std::make_shared<int32_t>(1);
    // none and none2 hold null pointers: two nulls are equal, and null differs from a pointer to
    // 1.
    PropertyObserver<std::shared_ptr<int32_t>> r1(shared), r2(std::make_shared<int32_t>(1)), none, none2;
    EXPECT_TRUE(r1.Equals(r2));  // distinct objects, equal contents
    EXPECT_TRUE(none.Equals(none2));
    EXPECT_FALSE(none.Equals(r1));
    int notified = 0;
    r1.SetOnValueChanged([&](const std::shared_ptr<int32_t>&) { ++notified; });
    r1.SetValue(shared);
    r1.SetValue(nullptr);
    EXPECT_EQ(notified, 1);
}

TEST(PropertyObserverTest, ClonesShareTheCallbackObject) {
    int calls = 0;
    PropertyObserver<int32_t> p(1, [&](const int32_t&) { ++calls; });
    auto clone = p.Clone();
    EXPECT_EQ(clone->GetValue(), 1);
    EXPECT_EQ(clone->OnValueChanged(), p.OnValueChanged());
    // The two writes change separate values but reach the one callback, so the counter ends at 2.
    clone->SetValue(2);
    p.SetValue(3);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(p.GetValue(), 3);
    EXPECT_EQ(clone->GetValue(), 2);
}

TEST(PropertyObserverAutoTest, ForwardsToItsInnerObserver) {
    std::vector<std::string> calls;
    PropertyObserverAuto<Net::String> a("a", [&](const Net::String& v) { calls.push_back(v.str()); });
    ASSERT_NE(std::dynamic_pointer_cast<PropertyObserver<Net::String>>(a.binding()), nullptr);
    a.SetValue("a");
    a.SetValue("b");
    EXPECT_EQ(a.Value(), Net::String("b"));
    EXPECT_EQ(a.ToString(), "b");
    auto clone = std::dynamic_pointer_cast<PropertyObserverAuto<Net::String>>(a.Clone());
    ASSERT_NE(clone, nullptr);
    // The clone has its own inner observer, so writing "c" leaves a at "b", yet both report to the
    // same callback.
    EXPECT_NE(clone->binding(), a.binding());
    EXPECT_EQ(clone->OnValueChanged(), a.OnValueChanged());
    clone->SetValue("c");
    EXPECT_EQ(a.Value(), Net::String("b"));
    EXPECT_EQ(calls, (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(a.Equals(static_cast<const Net::Object&>(PropertyObserverAuto<Net::String>("b"))));

    // Built without a value, a read throws; built with a value, the callback may be left out.
    PropertyObserverAuto<int32_t> unset;
    EXPECT_THROW(unset.GetValue(), Net::NullReferenceException);
    PropertyObserverAuto<int32_t> silent(4);
    EXPECT_EQ(silent.OnValueChanged(), nullptr);
}

namespace {
class Counter : public Net::Common::Singleton<Counter> {
public:
    int32_t value = 0;
};
}  // namespace

TEST(SingletonTest, OneInstancePerType) {
    Counter::Instance().value = 5;
    EXPECT_EQ(Counter::Instance().value, 5);
    EXPECT_EQ(&Counter::Instance(), &Counter::Instance());
}
