// Once an application has frozen the type registry, the run-time readers must still hand out arrays and lists of
// every scalar kind: their records are composed while the program starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "buffers/segment.h"
#include "buffers/segment_typed.h"
#include "runtime/reflection/reflection.h"

namespace {

using namespace Net;
using namespace Net::System;
using Net::Reflection::TypeCode;
using Net::Reflection::TypeOf;

enum class Level : std::int32_t { Low = 1, High = 7 };

SegmentRef Over(const std::vector<std::uint8_t>& bytes) {
    Bytes b = Bytes::Allocate(std::int32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), b.Data());
    return Segment::Create(b, false);
}

TEST(SegmentFrozenRegistry, ArraysAndListsOfEveryKindStillRead) {
    Reflection::TypeRegistry::Instance()
        .Module("SegmentFrozenRegistryTest")
        .Enum<Level>("SegmentFrozenRegistryTest.Level");
    Reflection::TypeRegistry::Instance().Freeze();

    const Value ints = Over({0x01, 0x07})->ReadArray(TypeOf<Level>());
    ASSERT_EQ(ints.To<Array<std::int32_t>>().Length(), 1);
    EXPECT_EQ(ints.To<Array<std::int32_t>>()[0], 7);

    const Value doubles = Over({0x00})->ReadArray(TypeCode::Double);
    EXPECT_EQ(doubles.To<Array<double>>().Length(), 0);
    const Value texts = Over({0x00})->ReadList(TypeOf<String>());
    EXPECT_EQ(texts.To<List<String>>()->Count(), 0);
}

}  // namespace
