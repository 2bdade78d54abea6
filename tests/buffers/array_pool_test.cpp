#include "buffers/array_pool.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

using namespace Net::System;
using Pool8 = ArrayPool<std::vector<std::uint8_t>>;
using Pool32 = ArrayPool<std::vector<std::int32_t>>;

TEST(ArrayPool, Classes) {
    EXPECT_EQ(Pool8::TABLE.size(), 44u);
    const std::vector<std::int32_t> head = {2, 4, 8, 16, 32, 64, 128};
    for (std::size_t i = 0; i < 44; ++i)
        EXPECT_EQ(Pool8::TABLE[i], i < 7 ? head[i] : SegmentPool::TABLE[i - 7]) << i;
    std::vector<std::int32_t> sizes = {INT_MIN, -1, 0, 1, 2, 3, INT_MAX};
    for (std::int32_t t : Pool8::TABLE)
        sizes.insert(sizes.end(), {t - 1, t, t + 1});
    for (std::int32_t size : sizes) {
        std::int32_t linear = -1;
        for (std::int32_t c = 0; c < 44 && linear < 0; ++c)
            if (Pool8::TABLE[std::size_t(c)] >= size) linear = c;
        EXPECT_EQ(Pool8::ClassOf(size), linear) << size;
    }
}

TEST(ArrayPool, TakeAndPush) {
    EXPECT_EQ(Pool32::Take(0).size(), 2u);
    EXPECT_EQ(Pool32::Take(2).size(), 2u);
    EXPECT_EQ(Pool32::Take(3).size(), 4u);
    EXPECT_EQ(Pool32::Take(65537).size(), 98304u);

    // An empty class gives a new zeroed vector of the class length; a vector of no class length is not kept.
    Pool32::Push(std::vector<std::int32_t>(100, 9));
    const auto fresh = Pool32::Take(100);
    EXPECT_EQ(fresh, std::vector<std::int32_t>(128, 0));

    // Push then Take of the same class gives the same storage, contents kept.
    std::vector<std::int32_t> v(16);
    v[3] = 42;
    const std::int32_t* storage = v.data();
    Pool32::Push(std::move(v));
    auto back = Pool32::Take(9);
    EXPECT_EQ(back.data(), storage);
    EXPECT_EQ(back[3], 42);
    // The pools of different element types are separate.
    EXPECT_EQ(Pool8::Take(16).size(), 16u);
}

}  // namespace
