#pragma once
// KeyTraits<K>: how MyDictionary, SafeDictionary and FastHashSet hash, compare and print a key or member.
//
//   static int32_t Hash(const K&);              any deterministic 32-bit hash (bit 31 is dropped by the containers)
//   static bool Equal(const K&, const K&);       keys match when their hashes agree in the low 31 bits AND Equal
//   static std::string ToText(const K&);         the key's text in the duplicate-key message
//   static bool IsNull(const K&);                optional: true raises NullReferenceException before any change
//
// Provided here: integers and enumerations (the value as its bit pattern, printed in decimal), std::string
// (FNV-1a of the UTF-8 bytes), raw pointers and std::shared_ptr (identity, unless the pointee has both
// `GetHashCode()` and `Equals(...)`; printed with the pointee's `ToString()` when it has one; null keys raise).
//
// Any other class type works as a key when it has `GetHashCode() const` and `operator==` (or `Equals(const K&)`),
// and optionally `ToString() const`. Otherwise specialize the traits, in the header that defines the key type, so
// that every user sees the specialization before a container of that key is instantiated:
//
//   template <> struct Net::System::KeyTraits<Net::Share::RPCModel> {
//       static int32_t Hash(const Net::Share::RPCModel& m) { return m.GetHashCode(); }
//       static bool Equal(const Net::Share::RPCModel& a, const Net::Share::RPCModel& b) { return a == b; }
//       static std::string ToText(const Net::Share::RPCModel& m) { return m.ToString(); }
//   };
//
// An explicit specialization also overrides the pointer rule, e.g. KeyTraits<const Net::Reflection::TypeInfo*>
// to print a type's full name.

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace Net::System {

namespace detail {

template <class T>
concept HasGetHashCode = requires(const T& t) {
    { t.GetHashCode() } -> std::convertible_to<int64_t>;
};
template <class T>
concept HasEqualsByRef = requires(const T& a, const T& b) {
    { a.Equals(b) } -> std::convertible_to<bool>;
};
template <class T>
concept HasEqualsByPtr = requires(const T& a, const T* b) {
    { a.Equals(b) } -> std::convertible_to<bool>;
};
template <class T>
concept HasToString = requires(const T& t) {
    { t.ToString() } -> std::convertible_to<std::string>;
};

// 32-bit FNV-1a.
constexpr int32_t Fnv1a(std::string_view bytes) noexcept {
    uint32_t h = 2166136261U;
    for (char c : bytes) {
        h ^= static_cast<uint8_t>(c);
        h *= 16777619U;
    }
    return static_cast<int32_t>(h);
}

inline int32_t IdentityHash(const void* p) noexcept {
    auto u = reinterpret_cast<uintptr_t>(p);
    return static_cast<int32_t>(static_cast<uint32_t>(u ^ (static_cast<uint64_t>(u) >> 32)));
}

// Hash, equality and text of a pointee, by its own members or by identity.
template <class P>
struct PointeeTraits {
    using Object = std::remove_cv_t<P>;
    static constexpr bool OwnEquality = HasGetHashCode<Object> && (HasEqualsByRef<Object> || HasEqualsByPtr<Object>);

    static int32_t Hash(const P* p) {
        if constexpr (OwnEquality) {
            return static_cast<int32_t>(p->GetHashCode());
        } else {
            return IdentityHash(p);
        }
    }
    static bool Equal(const P* a, const P* b) {
        if (a == b) return true;
        if constexpr (OwnEquality) {
            if (a == nullptr || b == nullptr) return false;
            if constexpr (HasEqualsByPtr<Object>) {
                return a->Equals(b);
            } else {
                return a->Equals(*b);
            }
        } else {
            return false;
        }
    }
    static std::string ToText(const P* p) {
        if constexpr (HasToString<Object>) {
            if (p != nullptr) return p->ToString();
        }
        return fmt::format("{}", fmt::ptr(p));
    }
};

}  // namespace detail

// Class keys with their own GetHashCode() and operator== (or Equals).
template <class K, class Enable = void>
struct KeyTraits {
    static_assert(detail::HasGetHashCode<K>,
                  "give the key type GetHashCode() and operator==, or specialize Net::System::KeyTraits for it");

    static int32_t Hash(const K& key) { return static_cast<int32_t>(key.GetHashCode()); }
    static bool Equal(const K& a, const K& b) {
        if constexpr (detail::HasEqualsByRef<K>) {
            return a.Equals(b);
        } else {
            return a == b;
        }
    }
    static std::string ToText(const K& key) {
        if constexpr (detail::HasToString<K>) {
            return key.ToString();
        } else if constexpr (fmt::is_formattable<K>::value) {
            return fmt::format("{}", key);
        } else {
            return std::string();
        }
    }
};

// Integers, truth values and enumerations: the value's bit pattern (64-bit values folded), printed as a number.
template <class K>
struct KeyTraits<K, std::enable_if_t<std::is_integral_v<K> || std::is_enum_v<K>>> {
    static int32_t Hash(K key) noexcept {
        using Raw =
            typename std::conditional_t<std::is_enum_v<K>, std::underlying_type<K>, std::type_identity<K>>::type;
        auto value = static_cast<Raw>(key);
        if constexpr (sizeof(Raw) <= 4) {
            return static_cast<int32_t>(value);
        } else {
            auto bits = static_cast<uint64_t>(value);
            return static_cast<int32_t>(static_cast<uint32_t>(bits ^ (bits >> 32)));
        }
    }
    static bool Equal(K a, K b) noexcept { return a == b; }
    static std::string ToText(K key) {
        using Raw =
            typename std::conditional_t<std::is_enum_v<K>, std::underlying_type<K>, std::type_identity<K>>::type;
        if constexpr (std::is_same_v<Raw, bool>) {
            return key ? "True" : "False";
        } else if constexpr (std::is_signed_v<Raw>) {
            return fmt::format("{}", static_cast<int64_t>(key));
        } else {
            return fmt::format("{}", static_cast<uint64_t>(key));
        }
    }
};

template <>
struct KeyTraits<std::string> {
    static int32_t Hash(const std::string& key) noexcept { return detail::Fnv1a(key); }
    static bool Equal(const std::string& a, const std::string& b) noexcept { return a == b; }
    static std::string ToText(const std::string& key) { return key; }
};

template <class P>
struct KeyTraits<P*> {
    static bool IsNull(const P* key) noexcept { return key == nullptr; }
    static int32_t Hash(const P* key) { return detail::PointeeTraits<P>::Hash(key); }
    static bool Equal(const P* a, const P* b) { return detail::PointeeTraits<P>::Equal(a, b); }
    static std::string ToText(const P* key) { return detail::PointeeTraits<P>::ToText(key); }
};

template <class P>
struct KeyTraits<std::shared_ptr<P>> {
    static bool IsNull(const std::shared_ptr<P>& key) noexcept { return key == nullptr; }
    static int32_t Hash(const std::shared_ptr<P>& key) { return detail::PointeeTraits<P>::Hash(key.get()); }
    static bool Equal(const std::shared_ptr<P>& a, const std::shared_ptr<P>& b) {
        return detail::PointeeTraits<P>::Equal(a.get(), b.get());
    }
    static std::string ToText(const std::shared_ptr<P>& key) { return detail::PointeeTraits<P>::ToText(key.get()); }
};

}  // namespace Net::System
