#pragma once
// The sequence templates of SegmentCore: arrays, lists and collections of the scalar kinds (declared, with the
// sequence form, in segment_core.h, which includes this header at its end). The framework's arrays and lists are
// only named here: the templates that take or make them are instantiated where their definition is included.

#include <cstring>
#include <iterator>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "buffers/segment_core.h"

namespace Net::System {

namespace SequenceDetail {

template <class T>
inline constexpr bool IsByteKind = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t>;

// A one-byte item that can be copied from the wire bytes as they are: the byte kinds and enumerations over them
// (never bool, whose object representation must stay 0 or 1).
template <class T>
inline constexpr bool IsRawByteItem = sizeof(T) == 1 && std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>;

template <class>
inline constexpr bool AlwaysFalse = false;

// A new empty collection: New() for the framework's handles (whose default is null), else value-initialized.
template <class C>
C MakeEmpty() {
    if constexpr (requires {
                      { C::New() } -> std::same_as<C>;
                  })
        return C::New();
    else
        return C{};
}

template <class C, class V>
void AddItem(C& c, V&& v) {
    if constexpr (requires { c->Add(std::forward<V>(v)); })
        c->Add(std::forward<V>(v));
    else if constexpr (requires { c.Add(std::forward<V>(v)); })
        c.Add(std::forward<V>(v));
    else if constexpr (requires { c.push_back(std::forward<V>(v)); })
        c.push_back(std::forward<V>(v));
    else if constexpr (requires { c.insert(std::forward<V>(v)); })
        c.insert(std::forward<V>(v));
    else
        static_assert(AlwaysFalse<C>, "the collection has no Add, push_back or insert");
}

}  // namespace SequenceDetail

template <class T>
void SegmentCore::WriteArraySpan(std::span<const T> value) {
    WriteCount(value.size());
    const auto n = std::int32_t(value.size());
    if constexpr (std::is_same_v<T, bool>) {
        // One raw block of 0/1 bytes, checked whole.
        const std::int32_t pos = Position;
        if (!Fits(pos, Buffer.Length(), n)) RawRangeFailure();
        std::uint8_t* d = Buffer.Data() + pos;
        for (std::int32_t i = 0; i < n; ++i)
            d[i] = value[std::size_t(i)] ? 1 : 0;
        Position = pos + n;
    } else {
        for (const T& x : value)
            Write(x);
    }
}

template <class T>
requires SequenceArrayItem<T>
void SegmentCore::Write(const ::Net::Array<T>& value) {
    if (value.IsNull()) SegmentError::NullArray("value");
    const std::span<const T> items = std::as_const(*value).Span();
    if constexpr (SequenceDetail::IsByteKind<T>)
        Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(items.data()), items.size()), true);
    else
        WriteArraySpan(items);
}

template <class C>
requires SequenceRange<C>
void SegmentCore::Write(const C& value) {
    using V = std::ranges::range_value_t<const C>;
    if constexpr (SequenceDetail::IsByteKind<V> && std::ranges::contiguous_range<const C>) {
        // The same bytes as element by element, in one checked block copy.
        const std::span<const V> items(std::ranges::data(value), std::ranges::size(value));
        Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(items.data()), items.size()), true);
    } else {
        if constexpr (std::ranges::sized_range<const C>)
            WriteCount(std::size_t(std::ranges::size(value)));
        else
            WriteCount(std::size_t(value.Count()));
        for (auto&& x : value)
            Write(static_cast<const V&>(x));
    }
}

template <class K, class Out>
::Net::Array<Out> SegmentCore::ReadArrayOf() {
    const std::int32_t n = ReadInt32();
    CheckElementCount(n, SegmentKind<K>::MinSize);
    ::Net::Array<Out> out = ::Net::Array<Out>::New(n);
    Out* d = out->Data();
    if constexpr (SequenceDetail::IsByteKind<K> && SequenceDetail::IsRawByteItem<Out>) {
        if (n) std::memcpy(d, Buffer.Data() + Position, std::size_t(n));
        Position += n;
    } else {
        for (std::int32_t i = 0; i < n; ++i)
            d[i] = Out(ReadAs<K>());
    }
    return out;
}

template <class K, class Out>
::Net::List<Out> SegmentCore::ReadListOf() {
    const std::int32_t n = ReadListCount(SegmentKind<K>::MinSize);
    ::Net::List<Out> out = ::Net::List<Out>::New();
    auto& items = out->Items();
    items.reserve(std::size_t(n));  // bounded by the bytes left
    for (std::int32_t i = 0; i < n; ++i)
        items.push_back(Out(ReadAs<K>()));
    return out;
}

template <class K, class C>
C SegmentCore::ReadCollectionOf() {
    if constexpr (std::ranges::range<C>) {
        using V = std::ranges::range_value_t<C>;
        static_assert(std::is_same_v<V, K> || std::is_same_v<V, SequenceItem<K>>,
                      "the collection's element type is not of this reader's kind");
    }
    const std::int32_t n = ReadListCount(SegmentKind<K>::MinSize);
    C out = SequenceDetail::MakeEmpty<C>();
    for (std::int32_t i = 0; i < n; ++i)
        SequenceDetail::AddItem(out, ReadAs<K>());
    return out;
}

}  // namespace Net::System
