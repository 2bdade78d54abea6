#pragma once
// NetConvertHelper: strings, string collections and fixed-size values at a raw memory position with a caller-held
// offset, for the pointer form of generated binders. Each call reads or writes at buffer[offset] and moves offset
// past what it handled.
//
// Layout (all 16-bit numbers little-endian and unaligned):
//   string              u16 byte count, then the UTF-8 bytes; a null or empty string is the count 0 alone
//   string array/list   u16 element count, then each string; null is the count 0 alone
//   T                   sizeof(T) bytes of the value as it lies in memory (little-endian on every target)
//   T array/collection  u16 element count, then each T
// Reading a count of 0 gives the empty string for a string and null for an array or collection.
//
// Every access is checked against the buffer: a read or write past its end is IndexOutOfRangeException with
// nothing written; a count or a string's byte count above 65535 is ArgumentOutOfRangeException.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "containers/exception.h"
#include "runtime/reflection/reflection.h"

namespace Net::Serialize {

class NetConvertHelper {
public:
    static void Write(std::span<uint8_t> buffer, int32_t& offset, const String& value);
    static String Read(std::span<const uint8_t> buffer, int32_t& offset);
    static void WriteArray(std::span<uint8_t> buffer, int32_t& offset, const Array<String>& value);
    static Array<String> ReadArray(std::span<const uint8_t> buffer, int32_t& offset);

    template <class T>
    requires(std::is_trivially_copyable_v<T> && !std::is_array_v<T> &&
             !std::is_pointer_v<T>) static void Write(std::span<uint8_t> buffer, int32_t& offset, const T& value) {
        Reserve(buffer, offset, sizeof(T));
        std::memcpy(buffer.data() + offset, &value, sizeof(T));
        offset += static_cast<int32_t>(sizeof(T));
    }

    template <class T>
    requires(std::is_trivially_copyable_v<T> && !std::is_array_v<T> && !std::is_pointer_v<T>) static T
        Read(std::span<const uint8_t> buffer, int32_t& offset) {
        Reserve(buffer, offset, sizeof(T));
        T value;
        std::memcpy(&value, buffer.data() + offset, sizeof(T));
        offset += static_cast<int32_t>(sizeof(T));
        return value;
    }

    template <class T>
    static void WriteArray(std::span<uint8_t> buffer, int32_t& offset, const Array<T>& value) {
        if (value.IsNull()) {
            WriteCount(buffer, offset, 0);
            return;
        }
        WriteItems(buffer, offset, value, value.Length());
    }

    template <class T>
    static Array<T> ReadArray(std::span<const uint8_t> buffer, int32_t& offset) {
        const int32_t start = offset;
        const uint16_t count = ReadCount(buffer, offset);
        if (count == 0) return Array<T>();
        CheckItems<T>(buffer, offset, count, start);
        Array<T> out = Array<T>::New(count);
        for (uint16_t i = 0; i < count; ++i)
            out[i] = ReadItem<T>(buffer, offset);
        return out;
    }

    // Any collection whose items are enumerated in order: Net::List, Net::HashSet, std::vector and the like, of
    // strings (Net::String or std::string) or of fixed-size values.
    template <class C>
    static void WriteCollection(std::span<uint8_t> buffer, int32_t& offset, const C& value) {
        if constexpr (requires { value.IsNull(); }) {
            if (value.IsNull()) {
                WriteCount(buffer, offset, 0);
                return;
            }
        }
        if constexpr (requires { value.Count(); }) {
            WriteItems(buffer, offset, value, static_cast<int64_t>(value.Count()));
        } else {
            WriteItems(buffer, offset, value, static_cast<int64_t>(std::size(value)));
        }
    }

    // C is a collection of strings or fixed-size values with a way to make an empty one (Net's New(), or a default
    // constructor) and to add (Add, push_back or insert). A count of 0 gives the null (default) C.
    template <class C>
    static C ReadCollection(std::span<const uint8_t> buffer, int32_t& offset) {
        using Item = std::remove_cvref_t<decltype(*std::begin(std::declval<const C&>()))>;
        const int32_t start = offset;
        const uint16_t count = ReadCount(buffer, offset);
        if (count == 0) return C();
        CheckItems<Item>(buffer, offset, count, start);
        C out = MakeEmpty<C>();
        for (uint16_t i = 0; i < count; ++i)
            AddTo(out, ReadItem<Item>(buffer, offset));
        return out;
    }

private:
    template <class T>
    static constexpr bool IsText = std::is_same_v<T, String> || std::is_same_v<T, std::string>;

    static_assert(std::endian::native == std::endian::little, "the fixed-size layout is the little-endian memory");

    // IndexOutOfRangeException unless `size` bytes fit at offset.
    static void Reserve(std::span<const uint8_t> buffer, int32_t offset, size_t size);
    static void WriteCount(std::span<uint8_t> buffer, int32_t& offset, int64_t count);
    static uint16_t ReadCount(std::span<const uint8_t> buffer, int32_t& offset);
    static void WriteText(std::span<uint8_t> buffer, int32_t& offset, std::string_view text);

    template <class Range>
    static void WriteItems(std::span<uint8_t> buffer, int32_t& offset, const Range& items, int64_t count) {
        const int32_t start = offset;
        WriteCount(buffer, offset, count);
        try {
            for (const auto& item : items) {
                using Item = std::remove_cvref_t<decltype(item)>;
                if constexpr (std::is_same_v<Item, String>) {
                    WriteText(buffer, offset, item.view());
                } else if constexpr (std::is_same_v<Item, std::string>) {
                    WriteText(buffer, offset, item);
                } else {
                    Write<Item>(buffer, offset, item);
                }
            }
        } catch (...) {
            offset = start;  // a failed write leaves the offset where the collection started
            throw;
        }
    }

    // Refuses a count that cannot fit before anything is allocated: each item takes at least 2 bytes (text) or
    // sizeof(T).
    template <class T>
    static void CheckItems(std::span<const uint8_t> buffer, int32_t& offset, uint16_t count, int32_t start) {
        const size_t least = IsText<T> ? 2 : sizeof(T);
        if (static_cast<size_t>(count) * least > buffer.size() - static_cast<size_t>(offset)) {
            offset = start;
            throw IndexOutOfRangeException("Index was outside the bounds of the array.");
        }
    }

    template <class T>
    static T ReadItem(std::span<const uint8_t> buffer, int32_t& offset) {
        if constexpr (std::is_same_v<T, String>) {
            return Read(buffer, offset);
        } else if constexpr (std::is_same_v<T, std::string>) {
            return Read(buffer, offset).str();
        } else {
            return Read<T>(buffer, offset);
        }
    }

    template <class C>
    static C MakeEmpty() {
        if constexpr (requires { C::New(); }) {
            return C::New();
        } else {
            return C();
        }
    }

    template <class C, class T>
    static void AddTo(C& c, T&& item) {
        if constexpr (requires { c->Add(std::forward<T>(item)); }) {
            c->Add(std::forward<T>(item));
        } else if constexpr (requires { c.push_back(std::forward<T>(item)); }) {
            c.push_back(std::forward<T>(item));
        } else {
            c.insert(std::forward<T>(item));
        }
    }
};

}  // namespace Net::Serialize
