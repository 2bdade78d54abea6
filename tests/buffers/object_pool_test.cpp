/*
 * Checks a process-wide object pool through serial ids: each new object gets the next id, so the
 * id that Take returns shows whether it was reused or newly made.
 */
#include "buffers/object_pool.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Net::System;

// Each test uses its own Tag, giving it a separate counter and a separate static pool, so ids
// start at 1 whatever ran before.
template <int Tag>
struct Counted {
    static inline int made = 0;
    int id;
    Counted() : id(++made) {}
};

TEST(ObjectPool, InitThenTakeGivesTheLastPushedFirst) {
    using T = Counted<1>;
    ObjectPool<T>::Init(3);
    ObjectPool<T>::Init(0);
    ObjectPool<T>::Init(-2);
    EXPECT_EQ(ObjectPool<T>::Take()->id, 3);
    EXPECT_EQ(ObjectPool<T>::Take()->id, 2);
    EXPECT_EQ(ObjectPool<T>::Take()->id, 1);
    // Id 4 shows the pool was empty and that Init(0) and Init(-2) made nothing.
    EXPECT_EQ(ObjectPool<T>::Take()->id, 4);
}

TEST(ObjectPool, TakeWithOnNew) {
    using T = Counted<2>;
    int calls = 0;
    auto onNew = [&](T& t) {
        ++calls;
        t.id = -t.id;
    };
    auto a = ObjectPool<T>::Take(onNew);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(a->id, -1);
    T* raw = a.get();
    ObjectPool<T>::Push(std::move(a));
    auto b = ObjectPool<T>::Take(onNew);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(b.get(), raw);
    ObjectPool<T>::Push(nullptr);  // ignored
    EXPECT_EQ(ObjectPool<T>::Take()->id, 2);
}

TEST(ObjectPool, OnNewMayReenterThePool) {
    using T = Counted<3>;
    // The object being made has id 1; the callback pushes 2, clears it away, then pushes 3, which
    // the next Take returns.
    auto obj = ObjectPool<T>::Take([](T&) {
        ObjectPool<T>::Push(std::make_unique<T>());
        ObjectPool<T>::Clear();
        ObjectPool<T>::Push(std::make_unique<T>());
    });
    EXPECT_EQ(obj->id, 1);
    EXPECT_EQ(ObjectPool<T>::Take()->id, 3);
    ObjectPool<T>::Push(std::move(obj));
    ObjectPool<T>::Clear();
    EXPECT_EQ(ObjectPool<T>::Take()->id, 4);
}

}  // namespace
