#pragma once
// The record of a struct binder, one template over a table of members.
//
// Record of a type with n members:
//   presence mask   (n - 1) / 8 + 1 bytes; member i sets bit 0x80 >> (i % 8) of byte i / 8 when present, the other
//                   bits are 0
//   members         each present member in member order, in its own encoding; absent members take no bytes
// The writer reserves the mask, writes the present members and patches the mask in; the reader reads the mask and
// then exactly the members whose bits are set. ReadInto changes only those members of the value it is given; a
// present nested record replaces the whole member (its own absent members are 0). The record carries no length and
// no type tag: the reader knows the type.
//
// A member is Field<&T::m, Codec> or Accessor<&T::get, &T::set, Codec>. A codec says when a value is present and
// how it is written and read:
//   ByteCodec, IntCodec, UIntCodec   not 0                      raw byte / varint32
//   FloatCodec                       != 0 (-0 absent, NaN present)  varint32 of the bit pattern
//   StringCodec                      neither null nor empty     the segment's string
//   BytesCodec                       not null (empty present)   varint32 length and the bytes
//   RecordCodec<Bind>                not every component 0      Bind's nested record
//   ArrayCodec<ArrayBind>            not null                   ArrayBind's count and records
// Each codec also says what the member's zero is (IsZero: 0 with its sign bit clear, null, all components 0): a
// fresh read (ReadS, and the elements of arrays and lists) gives a member that the record leaves out that zero, even
// where T's own initialiser says otherwise, so that a 0 that was sent arrives as 0. ReadInto merges.
//
// Struct arrays and lists: varint32 count, then each element's record; no null marker (a null one fails before
// anything is written). Reading refuses a negative count and one that the bytes left cannot hold at the mask size
// per record, before anything is allocated.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "buffers/segment_typed.h"
#include "buffers/varint.h"
#include "serialization/binding/binder.h"

namespace Binding {

// ---- codecs ---------------------------------------------------------------------------------------------------

// Writing. A codec's MaxBytes is the most bytes its member takes (0: text and bytes, bounded by Bound(v); -1: no
// bound). A record whose members all have a bound checks the segment's room once for the most its value can take and
// then stores the numbers through the varint codec's bounded encoder with no further checks (Put), text and bytes
// still through the segment; where the room is short it writes member by member through the segment's checked
// writers, which fail exactly where the bytes run out. The bytes are the same either way.
//
// Reading. A record's reader is flattened: every member's codec and the segment's scalar readers under it are laid
// out in the one function, so that a record is a straight run with the cursor in registers (left to itself the
// compiler keeps a call per member). Text and byte arrays stay calls (noinline): their UTF-8 checks and copies would
// only bloat the runs of numbers.
struct ByteCodec {
    using Type = uint8_t;
    static bool Present(uint8_t v) { return v != 0; }
    static bool IsZero(uint8_t v) { return v == 0; }
    static constexpr int32_t MaxBytes = 1;
    [[gnu::always_inline]] static uint8_t* Put(uint8_t v, uint8_t* p) {
        *p = v;
        return p + 1;
    }
    static void Write(uint8_t v, ISegment& s) { s.Write(v); }
    static uint8_t Read(ISegment& s) { return s.ReadByte(); }
};

struct IntCodec {
    using Type = int32_t;
    static bool Present(int32_t v) { return v != 0; }
    static bool IsZero(int32_t v) { return v == 0; }
    static constexpr int32_t MaxBytes = 5;
    [[gnu::always_inline]] static uint8_t* Put(int32_t v, uint8_t* p) {
        return Net::System::Varint::Encode(p, p + 5, uint32_t(v));
    }
    static void Write(int32_t v, ISegment& s) { s.Write(v); }
    static int32_t Read(ISegment& s) { return s.ReadInt32(); }
};

struct UIntCodec {
    using Type = uint32_t;
    static bool Present(uint32_t v) { return v != 0; }
    static bool IsZero(uint32_t v) { return v == 0; }
    static constexpr int32_t MaxBytes = 5;
    [[gnu::always_inline]] static uint8_t* Put(uint32_t v, uint8_t* p) {
        return Net::System::Varint::Encode(p, p + 5, v);
    }
    static void Write(uint32_t v, ISegment& s) { s.Write(v); }
    static uint32_t Read(ISegment& s) { return s.ReadUInt32(); }
};

struct FloatCodec {
    using Type = float;
    // A negative zero compares equal to 0 and is left out; a NaN compares unequal and is written.
    static bool Present(float v) { return v != 0.0f; }
    static bool IsZero(float v) { return std::bit_cast<uint32_t>(v) == 0; }
    static constexpr int32_t MaxBytes = 5;
    [[gnu::always_inline]] static uint8_t* Put(float v, uint8_t* p) {
        return Net::System::Varint::Encode(p, p + 5, std::bit_cast<uint32_t>(v));
    }
    static void Write(float v, ISegment& s) { s.Write(v); }
    static float Read(ISegment& s) { return s.ReadSingle(); }
};

struct StringCodec {
    using Type = Net::String;
    static bool Present(const Net::String& v) { return !v.IsNullOrEmpty(); }
    static bool IsZero(const Net::String& v) { return v.IsNull(); }
    // Written through the segment (which repairs ill-formed UTF-8, each bad byte becoming 3): at most this many bytes.
    static constexpr int32_t MaxBytes = 0;
    static int64_t Bound(const Net::String& v) { return 5 + 3 * int64_t(v.view().size()); }
    [[gnu::noinline]] static void Write(const Net::String& v, ISegment& s) { s.Write(v.view()); }
    [[gnu::noinline]] static Net::String Read(ISegment& s) { return Net::String(s.ReadString()); }
};

struct BytesCodec {
    using Type = Net::ByteArray;
    static bool Present(const Net::ByteArray& v) { return !v.IsNull(); }
    static bool IsZero(const Net::ByteArray& v) { return v.IsNull(); }
    static constexpr int32_t MaxBytes = 0;
    static int64_t Bound(const Net::ByteArray& v) { return 5 + int64_t(v.Length()); }
    [[gnu::noinline]] static void Write(const Net::ByteArray& v, ISegment& s) { s.Write(v); }
    [[gnu::noinline]] static Net::ByteArray Read(ISegment& s) { return s.ReadArrayOf<uint8_t>(); }
};

// A nested record, present unless Bind::IsZero says it is all zero (every component exactly 0, a negative zero
// counting as 0). A nested record of bounded size joins its owner's run; any other makes its owner write member by
// member.
template <class Bind>
struct RecordCodec {
    using Type = typename Bind::Type;
    static bool Present(const Type& v) { return !Bind::IsZero(v); }
    static bool IsZero(const Type& v) { return Bind::IsZero(v); }
    static constexpr int32_t MaxBytes = Bind::MaxBytes > 0 ? Bind::MaxBytes : -1;
    [[gnu::always_inline]] static uint8_t* Put(const Type& v, uint8_t* p) requires(Bind::MaxBytes > 0) {
        return Bind::Put(v, p);
    }
    static void Write(const Type& v, ISegment& s) { Bind::WriteS(v, s); }
    static Type Read(ISegment& s) { return Bind::ReadS(s); }
};

template <class ArrayBind>
struct ArrayCodec {
    using Type = typename ArrayBind::Type;
    static bool Present(const Type& v) { return !v.IsNull(); }
    static bool IsZero(const Type& v) { return v.IsNull(); }
    static constexpr int32_t MaxBytes = -1;  // no bound: the record is written member by member
    static void Write(const Type& v, ISegment& s) { ArrayBind::WriteS(v, s); }
    static Type Read(ISegment& s) { return ArrayBind::ReadS(s); }
};

// ---- members --------------------------------------------------------------------------------------------------

template <auto M, class Codec>
struct Field;
template <class T, class V, V T::*M, class Codec>
struct Field<M, Codec> {
    static_assert(std::is_same_v<V, typename Codec::Type>, "the codec does not fit the member's type");
    using Owner = T;
    static const V& Get(const T& value) { return value.*M; }
    static void Set(T& value, V&& v) { value.*M = std::move(v); }
};

template <auto Get_, auto Set_, class Codec>
struct Accessor {
    template <class T>
    static auto Get(const T& value) {
        return (value.*Get_)();
    }
    template <class T, class V>
    static void Set(T& value, V&& v) {
        (value.*Set_)(std::forward<V>(v));
    }
};

template <class M>
struct MemberCodec;
template <auto M, class Codec>
struct MemberCodec<Field<M, Codec>> {
    using Type = Codec;
};
template <auto G, auto S, class Codec>
struct MemberCodec<Accessor<G, S, Codec>> {
    using Type = Codec;
};

// ---- the record -----------------------------------------------------------------------------------------------

template <class T, class... Members>
struct StructRecord {
    using Type = T;
    static constexpr int32_t MemberCount = int32_t(sizeof...(Members));
    static_assert(MemberCount > 0, "a record has at least one member");
    static constexpr int32_t MaskSize = (MemberCount - 1) / 8 + 1;

    // Members with no bound at all (arrays of records), or more than 64 members, make the record write member by
    // member.
    static constexpr bool Runnable = MaskSize <= 8 && (... && (MemberCodec<Members>::Type::MaxBytes >= 0));
    // Every member bounded by a constant: the record can nest inside another's run.
    static constexpr bool Bounded = Runnable && (... && (MemberCodec<Members>::Type::MaxBytes > 0));
    static constexpr int32_t StaticBytes =
        MaskSize + (0 + ... + std::max<int32_t>(0, MemberCodec<Members>::Type::MaxBytes));
    // The most bytes a record of this type takes; -1 when its size has no constant bound.
    static constexpr int32_t MaxBytes = Bounded ? StaticBytes : -1;

    static void WriteS(const T& value, ISegment& stream) {
        if constexpr (Runnable) {
            int64_t need = StaticBytes;
            if constexpr (!Bounded) need += DynamicBound(value, std::make_index_sequence<sizeof...(Members)>());
            if (need <= stream.Remaining()) [[likely]] {
                uint8_t* const data = stream.Buffer.Data();
                uint8_t* const base = data + stream.Position;
                uint8_t* p = base + MaskSize;
                const MaskWord mask =
                    RunMembers(value, stream, data, p, std::make_index_sequence<sizeof...(Members)>());
                StoreMask(base, mask);
                stream.Position = int32_t(p - data);
                return;
            }
        }
        WriteChecked(value, stream);
    }

    // The unchecked body of a bounded record: at least MaxBytes bytes are writable at p. Returns the end.
    [[gnu::always_inline]] static uint8_t* Put(const T& value, uint8_t* p) requires Bounded {
        uint8_t* end = p + MaskSize;
        StoreMask(p, PutMembers(value, end, std::make_index_sequence<sizeof...(Members)>()));
        return end;
    }

    // Member by member through the segment's checked writers.
    static void WriteChecked(const T& value, ISegment& stream) {
        // Reserve the mask with zero bytes: each is bounds-checked as it is written, so the patch below is in range.
        const int32_t maskPos = stream.Position;
        for (int32_t k = 0; k < MaskSize; ++k)
            stream.Write(uint8_t(0));
        uint8_t mask[MaskSize] = {};
        WriteMembers(value, stream, mask, std::make_index_sequence<sizeof...(Members)>());
        uint8_t* const at = stream.Buffer.Data() + maskPos;
        for (int32_t k = 0; k < MaskSize; ++k)
            at[k] = mask[k];
    }

    // Sets exactly the members whose bits are set; the others keep their values.
    [[gnu::flatten]] static void ReadInto(T& value, ISegment& stream) {
        uint8_t mask[MaskSize];
        for (int32_t k = 0; k < MaskSize; ++k)
            mask[k] = stream.ReadByte();
        ReadMembers(value, stream, mask, std::make_index_sequence<sizeof...(Members)>());
    }

    // A new value holding exactly the record: members that it leaves out are zero.
    static T ReadS(ISegment& stream) {
        T value{};
        ReadFresh(value, stream);
        return value;
    }

    // ReadS into a default-constructed value (an element of a new array or list).
    [[gnu::flatten]] static void ReadFresh(T& value, ISegment& stream) {
        uint8_t mask[MaskSize];
        for (int32_t k = 0; k < MaskSize; ++k)
            mask[k] = stream.ReadByte();
        ReadMembers(value, stream, mask, std::make_index_sequence<sizeof...(Members)>());
        const std::array<uint8_t, MaskSize>& reset = ResetMask();
        for (int32_t k = 0; k < MaskSize; ++k) {
            if (reset[k] & ~mask[k]) [[unlikely]] {
                ResetAbsent(value, mask, std::make_index_sequence<sizeof...(Members)>());
                break;
            }
        }
    }

private:
    template <size_t... I>
    static int64_t DynamicBound(const T& value, std::index_sequence<I...>) {
        return (int64_t(0) + ... + MemberBound<Members>(value));
    }
    template <class M>
    static int64_t MemberBound(const T& value) {
        using Codec = typename MemberCodec<M>::Type;
        if constexpr (Codec::MaxBytes == 0) {
            const auto& v = M::Get(value);
            return Codec::Present(v) ? Codec::Bound(v) : 0;
        } else {
            return 0;
        }
    }
    // The mask of the fast path, in an integer (member i is bit MaskBits - 1 - i), so that it stays in a register:
    // built in memory byte by byte, it is read back as a word after narrow stores (a store-forwarding stall).
    using MaskWord = uint64_t;
    static constexpr int32_t MaskBits = MaskSize * 8;
    template <size_t I>
    static constexpr MaskWord Bit = MaskWord(1) << (MaskBits - 1 - int32_t(I));
    [[gnu::always_inline]] static void StoreMask(uint8_t* at, MaskWord mask) {
        for (int32_t k = 0; k < MaskSize; ++k)
            at[k] = uint8_t(mask >> (8 * (MaskSize - 1 - k)));
    }
    template <size_t... I>
    [[gnu::always_inline]] static MaskWord RunMembers(const T& value, ISegment& stream, uint8_t* data, uint8_t*& p,
                                                      std::index_sequence<I...>) {
        return (MaskWord(0) | ... | RunMember<Members, I>(value, stream, data, p));
    }
    template <class M, size_t I>
    [[gnu::always_inline]] static MaskWord RunMember(const T& value, ISegment& stream, uint8_t* data, uint8_t*& p) {
        using Codec = typename MemberCodec<M>::Type;
        const auto& v = M::Get(value);
        if (!Codec::Present(v)) return 0;
        if constexpr (Codec::MaxBytes > 0) {
            p = Codec::Put(v, p);
        } else {
            // Text and bytes through the segment, inside the room already checked.
            stream.Position = int32_t(p - data);
            Codec::Write(v, stream);
            p = data + stream.Position;
        }
        return Bit<I>;
    }
    template <size_t... I>
    [[gnu::always_inline]] static MaskWord PutMembers(const T& value, uint8_t*& p, std::index_sequence<I...>) {
        return (MaskWord(0) | ... | PutMember<Members, I>(value, p));
    }
    template <class M, size_t I>
    [[gnu::always_inline]] static MaskWord PutMember(const T& value, uint8_t*& p) {
        using Codec = typename MemberCodec<M>::Type;
        const auto& v = M::Get(value);
        if (!Codec::Present(v)) return 0;
        p = Codec::Put(v, p);
        return Bit<I>;
    }
    template <size_t... I>
    [[gnu::always_inline]] static void WriteMembers(const T& value, ISegment& stream, uint8_t* mask,
                                                    std::index_sequence<I...>) {
        (WriteMember<Members, I>(value, stream, mask), ...);
    }
    template <class M, size_t I>
    [[gnu::always_inline]] static void WriteMember(const T& value, ISegment& stream, uint8_t* mask) {
        using Codec = typename MemberCodec<M>::Type;
        const auto& v = M::Get(value);
        if (Codec::Present(v)) {
            mask[I / 8] |= uint8_t(0x80u >> (I % 8));
            Codec::Write(v, stream);
        }
    }
    // The members to which T's default gives something other than their zero (all clear for the framework's types).
    static const std::array<uint8_t, MaskSize>& ResetMask() {
        static const std::array<uint8_t, MaskSize> reset = [] {
            const T defaults{};
            std::array<uint8_t, MaskSize> bits{};
            MarkNonZero(defaults, bits.data(), std::make_index_sequence<sizeof...(Members)>());
            return bits;
        }();
        return reset;
    }
    template <size_t... I>
    static void MarkNonZero(const T& defaults, uint8_t* bits, std::index_sequence<I...>) {
        ((MemberCodec<Members>::Type::IsZero(Members::Get(defaults)) ? void()
                                                                     : void(bits[I / 8] |= uint8_t(0x80u >> (I % 8)))),
         ...);
    }
    template <size_t... I>
    static void ResetAbsent(T& value, const uint8_t* mask, std::index_sequence<I...>) {
        const std::array<uint8_t, MaskSize>& reset = ResetMask();
        (((reset[I / 8] & ~mask[I / 8] & uint8_t(0x80u >> (I % 8)))
              ? Members::Set(value, typename MemberCodec<Members>::Type::Type{})
              : void()),
         ...);
    }
    template <size_t... I>
    [[gnu::always_inline]] static void ReadMembers(T& value, ISegment& stream, const uint8_t* mask,
                                                   std::index_sequence<I...>) {
        (ReadMember<Members, I>(value, stream, mask), ...);
    }
    template <class M, size_t I>
    [[gnu::always_inline]] static void ReadMember(T& value, ISegment& stream, const uint8_t* mask) {
        using Codec = typename MemberCodec<M>::Type;
        if (mask[I / 8] & uint8_t(0x80u >> (I % 8))) M::Set(value, Codec::Read(stream));
    }
};

// A struct binder: the record plus ReadInto on the instance.
template <class Record, uint16_t Id>
class StructBinder : public Binder<Record, Id> {
public:
    using Type = typename Record::Type;
    using Binder<Record, Id>::Read;
    using Record::ReadInto;
    // Reads one record into an existing value, changing only the members it holds.
    void Read(Type& value, ISegment& stream) const { Record::ReadInto(value, stream); }
};

// ---- arrays and lists of a struct type ------------------------------------------------------------------------

namespace detail {

// The count of a struct array or list: negative, or more records than the bytes left can hold at MinBytes each,
// is refused before anything is allocated.
inline int32_t ReadRecordCount(ISegment& stream, int32_t minBytes) {
    const int32_t n = stream.ReadInt32();
    stream.CheckElementCount(n, minBytes);
    return n;
}

inline void WriteRecordCount(ISegment& stream, int32_t n) {
    stream.Write(n);
}

}  // namespace detail

template <class Elem>
struct StructArrayImpl {
    using Item = typename Elem::Type;
    using Type = Net::Array<Item>;
    static void WriteS(const Type& value, ISegment& stream) {
        const int32_t n = value.Length();  // a null array fails here, before anything is written
        const Item* items = std::as_const(*value).Data();
        detail::WriteRecordCount(stream, n);
        for (int32_t i = 0; i < n; ++i)
            Elem::WriteS(items[i], stream);
    }
    static Type ReadS(ISegment& stream) {
        const int32_t n = detail::ReadRecordCount(stream, Elem::MaskSize);
        Type out = Type::New(n);
        Item* items = out->Data();
        for (int32_t i = 0; i < n; ++i)
            Elem::ReadFresh(items[i], stream);
        return out;
    }
};

template <class Elem>
struct StructListImpl {
    using Item = typename Elem::Type;
    using Type = Net::List<Item>;
    static void WriteS(const Type& value, ISegment& stream) {
        const auto& items = std::as_const(*value).Items();  // a null list fails here, before anything is written
        detail::WriteRecordCount(stream, int32_t(items.size()));
        for (const Item& item : items)
            Elem::WriteS(item, stream);
    }
    static Type ReadS(ISegment& stream) {
        const int32_t n = detail::ReadRecordCount(stream, Elem::MaskSize);
        Type out = Type::New();
        auto& items = out->Items();
        items.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i)
            Elem::ReadFresh(items[size_t(i)], stream);
        return out;
    }
};

}  // namespace Binding
