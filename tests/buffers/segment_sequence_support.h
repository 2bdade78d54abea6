#pragma once
// Helpers of the segment sequence tests: byte sequences written out, segments over them, and item comparisons.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "buffers/segment.h"

namespace SegmentTestSupport {

using namespace Net;
using namespace Net::System;
using Byteseq = std::vector<std::uint8_t>;

inline Byteseq Hex(std::initializer_list<int> v) {
    return Byteseq(v.begin(), v.end());
}
inline Byteseq Cat(std::initializer_list<Byteseq> parts) {
    Byteseq out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A segment over a copy of `bytes` with `slack` spare bytes after them.
inline SegmentRef Over(const Byteseq& bytes, int slack = 0) {
    Bytes b = Bytes::Allocate(std::int32_t(bytes.size()) + slack);
    std::copy(bytes.begin(), bytes.end(), b.Data());
    return Segment::Create(b, false);
}

// What a writer produced: the bytes up to Position.
inline Byteseq Written(const std::function<void(SegmentCore&)>& write, int size = 256) {
    SegmentRef s = Segment::Create(Bytes::Allocate(size), false);
    write(*s);
    return Byteseq(s->Buffer.Data(), s->Buffer.Data() + s->Position);
}

// Items compare by their bits (floating point) or by value; a DateTime also by its kind.
template <class T>
bool Same(const T& a, const T& b) {
    if constexpr (std::is_floating_point_v<T>)
        return std::memcmp(&a, &b, sizeof(T)) == 0;
    else if constexpr (std::is_same_v<T, DateTime>)
        return a.dateData == b.dateData;
    else if constexpr (std::is_same_v<T, DateTimeOffset>)
        return a.utcDateTime.dateData == b.utcDateTime.dateData && a.offsetMinutes == b.offsetMinutes;
    else
        return a == b;
}

template <class T, class R>
void ExpectItems(const R& got, const std::vector<T>& want, const std::string& what) {
    std::vector<T> items;
    for (auto&& x : got)
        items.push_back(static_cast<T>(x));
    ASSERT_EQ(items.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(Same<T>(items[i], want[i])) << what << " item " << i;
}

}  // namespace SegmentTestSupport
