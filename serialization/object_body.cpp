// The object body codec of NetConvertBinary: the writer and the reader of bodies, item blocks and dictionaries.

#include <fmt/format.h>

#include <bit>
#include <vector>

#include "buffers/segment_typed.h"
#include "containers/exception.h"
#include "serialization/binary_registry.h"
#include "serialization/net_convert_binary.h"

namespace Net::Serialize {

// ---- writing -------------------------------------------------------------------------------------------------

namespace {

// Turns objects into a compact binary body and back. A body is a presence bitmap, one bit per
// member in GetMembers order, followed by the bytes of the members whose bit is set; no member
// names are stored, so writer and reader must see the same member list. Writer and Reader walk a
// type recursively through Body and Nested, and both keep a depth count that DepthGuard bounds.
// Sequences of objects use the same bitmap scheme per item, while primitive sequences and
// dictionaries carry only a count. NetConvertBinary's entry points at the end build a Writer or
// Reader for a single call and run Body on the root type.
class DepthGuard {
public:
    DepthGuard(int32_t& depth, int32_t max) : depth_(depth) {
        if (++depth_ > max) {
            // The destructor does not run for an object whose constructor throws, so the count is
            // put back by hand first. With max 2, a third nested body raises the depth to 3, and
            // it returns to 2 before TooDeep is called.
            --depth_;
            TooDeep(max);
        }
    }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int32_t& depth_;
};

struct Writer {
    NetConvertBinary::State& st;
    ISegment& s;
    bool recordType;
    bool ignore;
    // Read once when the Writer is built, so a change of the setting during a walk does not affect
    // that walk.
    int32_t maxDepth = NetConvertBinary::MaxNestingDepth.load(std::memory_order_relaxed);
    int32_t depth = 0;

    void Body(const TypeInfo& type, const Value& value);

    // The value must not be null: the callers test that first, since its runtime type is
    // dereferenced here. With recordType the index of the runtime type precedes the body, so
    // members of a derived type are kept; without it only the members of the declared type are
    // written, which is all the reader can know.
    void Nested(const TypeInfo& declared, const Value& v) {
        if (recordType) {
            const TypeInfo& runtime = *v.Type();
            s.Write(BinaryImpl::TypeToIndex(st, runtime));
            Body(runtime, v);
        } else {
            Body(declared, v);
        }
    }

    // Reserves n zero bytes at Position (room checked) and returns where they start.
    int32_t Reserve(int32_t n) {
        // The start is kept as an offset because Position moves on while the items are written,
        // and the bits are set afterwards at pos + i / 8.
        const int32_t pos = s.Position;
        for (int32_t i = 0; i < n; ++i)
            s.Write(uint8_t(0));
        return pos;
    }

    void Scalar(const TypeInfo& type, const Value& v) {
        // Items of a primitive sequence have no presence bit, so a null text cannot be marked as
        // absent; it is written as an empty text and its place in the sequence is kept.
        if (v.IsNull() && type.code == TypeCode::String) {
            s.Write(std::string_view());  // a null text inside a collection of texts
            return;
        }
        s.WriteValue(v);
    }

    void PrimitiveSequence(Kind kind, const TypeInfo& type, const Value& v) {
        switch (kind) {
            case Kind::PrimitiveArray:
                s.WriteArray(v);
                return;
            case Kind::PrimitiveList:
                s.WriteList(v);
                return;
            default:
                break;
        }
        // A set, queue or stack: the list form of its enumeration.
        const Reflection::CollectionOps& ops = *type.collection;
        const Object& items = *v.GetObject();
        s.Write(ops.count(items));
        ops.for_each(items, [&](const Value& item) { Scalar(*ops.item, item); });
    }

    void Items(const TypeInfo& type, const Value& v) {
        const Reflection::CollectionOps& ops = *type.collection;
        const Object& items = *v.GetObject();
        const int32_t n = ops.count(items);
        s.Write(n);
        // An empty sequence ends after its count, with no bitmap; Reader::Items returns at the
        // same point for 0.
        if (n <= 0) return;
        const int32_t pos = Reserve(BitmapBytes(n));
        int32_t i = 0;
        auto one = [&](const Value& item) {
            if (!item.IsNull()) {
                // Bits run from the highest down: item 10 is byte 1, mask 0x80 >> 2 = 0x20. A null
                // item leaves its bit at 0 and writes no bytes.
                s[pos + i / 8] |= uint8_t(0x80 >> (i % 8));
                Nested(*ops.item, item);
            }
            // Null items advance the index too, otherwise later items would set the wrong bits.
            ++i;
        };
        // Collections with indexed access are read by position; the others are enumerated. Both
        // paths go through the same lambda, so the bytes have the same form.
        if (ops.get != nullptr) {
            for (int32_t k = 0; k < n; ++k)
                one(ops.get(items, k));
        } else {
            ops.for_each(items, one);
        }
    }

    void DictionaryValue(const Member& m, const Value& v) {
        if (IsScalarKind(m.valueKind)) {
            s.WriteValue(v);
        } else if (IsPrimitiveSequenceKind(m.valueKind)) {
            // A dictionary has no bitmap, so a null sequence or object cannot be expressed and is
            // refused here, after its key has already been written.
            if (v.IsNull()) throw ArgumentNullException("A dictionary value is null.", "value");
            PrimitiveSequence(m.valueKind, *m.ItemType1, v);
        } else {
            if (v.IsNull()) throw ArgumentNullException("A dictionary value is null.", "value");
            Nested(*m.ItemType1, v);
        }
    }

    void Dictionary(const Member& m, const Value& v) {
        if (!m.IsPrimitive1) KeyNotPrimitive();
        const Reflection::CollectionOps& ops = *m.Type->collection;
        const Object& items = *v.GetObject();
        s.Write(ops.count(items));
        ops.for_each_pair(items, [&](const Value& key, const Value& value) {
            s.WriteValue(key);
            DictionaryValue(m, value);
        });
    }
};

void Writer::Body(const TypeInfo& type, const Value& value) {
    // Only Body adds to the depth, so a list of objects inside an object costs one level for the
    // item's body and none for the list.
    DepthGuard guard(depth, maxDepth);
    const MemberList& members = BinaryImpl::GetMembers(st, type);
    const int32_t n = static_cast<int32_t>(members.size());
    const int32_t pos = Reserve(BitmapBytes(n));
    for (int32_t i = 0; i < n; ++i) {
        const Member& m = members[size_t(i)];
        const Value v = m.GetValue(value);
        // The reserved bitmap is already zero, so skipping a member is enough to mark it as
        // absent.
        if (v.IsNull()) continue;
        const uint8_t bit = uint8_t(0x80 >> (i % 8));
        switch (m.kind) {
            case Kind::Primitive:
            case Kind::Enum:
            case Kind::TimeSpan:
            case Kind::DateTimeOffset:
                // A value equal to the default is left out like a null. The reader restores it
                // only through resetWhenAbsent and resetValue, or through what the type's own
                // creation sets. The continue applies to the member loop, not to the switch.
                if (m.hasDefault && Value::Equals(v, m.defaultV)) continue;
                s[pos + i / 8] |= bit;
                // A false result from the member's own writer falls back to the general one, so
                // that writer must not have written anything when it returns false.
                if (m.write == nullptr || !m.write(s, v)) s.WriteValue(v);
                break;
            case Kind::Object:
                // The check is made on the declared type of the member, before its bit is set;
                // Reader::Body makes the same check.
                if (!ignore && !BinaryImpl::IsRegistered(st, *m.Type)) NotMarked(*m.Type);
                s[pos + i / 8] |= bit;
                Nested(*m.Type, v);
                break;
            case Kind::PrimitiveArray:
            case Kind::PrimitiveList:
            case Kind::PrimitiveCollection:
                s[pos + i / 8] |= bit;
                PrimitiveSequence(m.kind, *v.Type(), v);
                break;
            case Kind::ObjectArray:
            case Kind::ObjectList:
            case Kind::ObjectCollection:
                s[pos + i / 8] |= bit;
                Items(*v.Type(), v);
                break;
            case Kind::Dictionary:
                s[pos + i / 8] |= bit;
                Dictionary(m, v);
                break;
        }
    }
}

// ---- reading -------------------------------------------------------------------------------------------------

struct Reader {
    NetConvertBinary::State& st;
    ISegment& s;
    int32_t end;
    bool recordType;
    bool ignore;
    int32_t maxDepth = NetConvertBinary::MaxNestingDepth.load(std::memory_order_relaxed);
    int32_t maxEmpty = NetConvertBinary::MaxEmptyElementCount.load(std::memory_order_relaxed);
    int32_t depth = 0;

    // Computed in 64 bits, and negative once Position has passed end, so the comparisons with it
    // then fail as too large.
    int64_t Left() const { return int64_t(end) - s.Position; }

    // A count of items of at least `minSize` bytes each, checked against the bytes left.
    int32_t Count(int32_t minSize) {
        const int32_t n = s.ReadInt32();
        if (n < 0) throw ArgumentException(fmt::format("A negative count ({0}) was read.", n), "count");
        // The product is taken in 64 bits so that a large count cannot wrap. A count of 1000000
        // with 20 bytes left is refused here, before the caller creates a collection of that size.
        if (int64_t(n) * minSize > Left()) CountTooLarge(n, Left());
        return n;
    }

    Value Body(const TypeInfo& type);

    Value Nested(const TypeInfo& declared) {
        if (!recordType) return Body(declared);
        const uint16_t index = s.ReadUInt16();
        const TypeInfo* t = BinaryImpl::IndexToType(st, index);
        // The index comes from the data, so the type must be registered, be a data type and fit
        // the declared type before Body creates an instance of it.
        if (t == nullptr || !t->Is(TypeFlag::DataType)) {
            throw KeyNotFoundException(fmt::format("No data type is registered at index {0}.", index));
        }
        if (!declared.IsAssignableFrom(*t)) {
            throw InvalidCastException(fmt::format("A value of type {0} cannot stand in a member of type {1}.",
                                                   t->full_name, declared.full_name));
        }
        return Body(*t);
    }

    Value Scalar(const TypeInfo& t) {
        if (t.IsEnum()) return s.ReadEnum(t);
        if (IsTimeSpan(t)) return Value::From(s.ReadTimeSpan());
        if (IsDateTimeOffset(t)) return Value::From(s.ReadDateTimeOffset());
        return s.ReadValue(t.code);
    }

    Value PrimitiveSequence(Kind kind, const TypeInfo& type) {
        const Reflection::CollectionOps& ops = *type.collection;
        const TypeInfo& item = *ops.item;
        if (kind == Kind::PrimitiveArray && !item.IsEnum()) return s.ReadArray(item);
        if (kind == Kind::PrimitiveList && !item.IsEnum()) return s.ReadList(item);
        // Enumeration items do not take the segment's array and list readers above. Arrays are
        // filled by index here, while lists and the other collections go through add below.
        if (kind == Kind::PrimitiveArray) {
            // An array of an enumeration travels as its underlying integers.
            const int32_t n = Count(1);
            Value array = ops.create(n);
            const TypeCode underlying = item.enum_underlying->code;
            for (int32_t i = 0; i < n; ++i) {
                const Value raw = s.ReadValue(underlying);
                ops.set(*array.GetObject(), i, Value::FromScalar(item, raw.Data(), 8));
            }
            return array;
        }
        const int32_t n = Count(1);
        if (ops.add == nullptr) throw NotSupportedException(fmt::format("{0} cannot take items.", type.full_name));
        Value collection = kind == Kind::PrimitiveList ? ops.create(0) : type.CreateInstance();
        for (int32_t i = 0; i < n; ++i)
            ops.add(*collection.GetObject(), Scalar(item));
        return collection;
    }

    Value Items(const TypeInfo& type, Kind kind) {
        const Reflection::CollectionOps& ops = *type.collection;
        // Count is not used, because a null item takes only a bit: 16 items of which 14 are null
        // may need fewer than 16 bytes.
        const int32_t n = s.ReadInt32();
        if (n < 0) throw ArgumentException(fmt::format("A negative count ({0}) was read.", n), "count");
        const bool indexed = kind != Kind::ObjectCollection;
        if (!indexed && ops.add == nullptr) {
            throw NotSupportedException(fmt::format("{0} cannot take items.", type.full_name));
        }
        if (n == 0) return indexed ? ops.create(0) : type.CreateInstance();
        const int32_t bitmapBytes = BitmapBytes(n);
        // Checked before the vector is allocated, so the bitmap cannot be larger than the bytes
        // left.
        if (bitmapBytes > Left()) CountTooLarge(n, Left());
        std::vector<uint8_t> bits(static_cast<size_t>(bitmapBytes));
        int64_t present = 0;
        for (uint8_t& b : bits) {
            b = s.ReadByte();
            present += std::popcount(b);
        }
        // Bits past the count are ignored; count only those that name items.
        if (n % 8 != 0) present -= std::popcount(uint8_t(bits.back() & uint8_t(0xFF >> (n % 8))));
        const int64_t absent = int64_t(n) - present;
        // Null items cost one bit each, so 1000 bitmap bytes could ask for 8000 slots with nothing
        // behind them. This limit bounds that before the collection is created.
        if (absent > maxEmpty) {
            throw IndexOutOfRangeException(
                fmt::format("A sequence of {0} items holds {1} null items, more than MaxEmptyElementCount ({2}).", n,
                            absent, maxEmpty));
        }
        if (present > Left()) CountTooLarge(present, Left());  // every body takes at least its bitmap byte
        if (indexed) {
            Value collection = ops.create(n);
            // Created at full length, so an absent item just keeps what create put in its slot.
            for (int32_t i = 0; i < n; ++i) {
                if (bits[size_t(i / 8)] & (0x80 >> (i % 8))) ops.set(*collection.GetObject(), i, Nested(*ops.item));
            }
            return collection;
        }
        Value collection = type.CreateInstance();
        for (int32_t i = 0; i < n; ++i) {
            const bool has = bits[size_t(i / 8)] & (0x80 >> (i % 8));
            // Without access by index, an absent item has to be added as a null Value to keep the
            // count and the order.
            ops.add(*collection.GetObject(), has ? Nested(*ops.item) : Value());
        }
        return collection;
    }

    Value DictionaryValue(const Member& m) {
        if (IsScalarKind(m.valueKind)) return Scalar(*m.ItemType1);
        if (IsPrimitiveSequenceKind(m.valueKind)) return PrimitiveSequence(m.valueKind, *m.ItemType1);
        return Nested(*m.ItemType1);
    }

    Value Dictionary(const Member& m) {
        if (!m.IsPrimitive1) KeyNotPrimitive();
        const Reflection::CollectionOps& ops = *m.Type->collection;
        const int32_t n = Count(1);  // a key takes at least one byte
        Value dictionary = m.Type->CreateInstance();
        for (int32_t i = 0; i < n; ++i) {
            // Key and value are read in separate statements because C++ does not fix the order in
            // which function arguments are evaluated, and the key comes first in the stream.
            const Value key = Scalar(*m.ItemType);
            const Value value = DictionaryValue(m);
            ops.add_pair(*dictionary.GetObject(), key, value);
        }
        return dictionary;
    }
};

Value Reader::Body(const TypeInfo& type) {
    DepthGuard guard(depth, maxDepth);
    Value result;
    // Text starts as an empty string instead of going through create, and an array type leaves the
    // result a null Value.
    if (type.code == TypeCode::String) {
        result = Value::From(std::string());
    } else if (!type.IsArray()) {
        if (type.create == nullptr) throw NotSupportedException(fmt::format("{0} cannot be created.", type.full_name));
        result = type.create();
    }
    const MemberList& members = BinaryImpl::GetMembers(st, type);
    const int32_t n = static_cast<int32_t>(members.size());
    const int32_t bitmapBytes = BitmapBytes(n);
    if (bitmapBytes > Left()) Truncated();
    uint8_t bits[32];
    for (int32_t b = 0; b < bitmapBytes; ++b)
        bits[b] = s.ReadByte();
    for (int32_t i = 0; i < n; ++i) {
        const Member& m = members[size_t(i)];
        if (!(bits[i / 8] & (0x80 >> (i % 8)))) {
            // An absent member may have been null or equal to its default when written. It gets
            // resetValue if the member asks for that, and otherwise keeps what creation gave it.
            if (m.resetWhenAbsent) m.SetValue(result, m.resetValue);
            continue;
        }
        Value v;
        switch (m.kind) {
            case Kind::Primitive:
                v = m.read != nullptr ? m.read(s) : s.ReadValue(m.TypeCode);
                break;
            case Kind::Enum:
                v = s.ReadEnum(*m.Type);
                break;
            case Kind::TimeSpan:
                v = Value::From(s.ReadTimeSpan());
                break;
            case Kind::DateTimeOffset:
                v = Value::From(s.ReadDateTimeOffset());
                break;
            case Kind::Object:
                if (!ignore && !BinaryImpl::IsRegistered(st, *m.Type)) NotMarked(*m.Type);
                v = Nested(*m.Type);
                break;
            case Kind::PrimitiveList:
                v = m.readList != nullptr ? m.readList(s) : PrimitiveSequence(m.kind, *m.Type);
                break;
            case Kind::PrimitiveArray:
            case Kind::PrimitiveCollection:
                v = PrimitiveSequence(m.kind, *m.Type);
                break;
            case Kind::ObjectArray:
            case Kind::ObjectList:
            case Kind::ObjectCollection:
                v = Items(*m.Type, m.kind);
                break;
            case Kind::Dictionary:
                v = Dictionary(m);
                break;
        }
        // The member is set only after its value has been read completely; an exception in a
        // nested read leaves through here and the partly filled result is dropped.
        m.SetValue(result, std::move(v));
    }
    return result;
}

}  // namespace

// ---- bodies --------------------------------------------------------------------------------------------------

void NetConvertBinary::WriteBody(ISegment& segment, const TypeInfo& type, const Value& target, bool recordType,
                                 bool ignore) {
    Writer w{S(), segment, recordType, ignore};
    w.Body(type, target);
}

Value NetConvertBinary::ReadBody(ISegment& segment, int32_t end, const TypeInfo& type, bool recordType, bool ignore) {
    Reader r{S(), segment, end, recordType, ignore};
    Value v = r.Body(type);
    // Within the walk, end is compared only with counts and bitmaps, not with single scalar reads,
    // so the segment is checked against it once more when the walk is over.
    CheckEnd(segment, end);
    return v;
}

void NetConvertBinary::WriteObject(ISegment& segment, const TypeInfo& type, const Value& target, bool recordType,
                                   bool ignore) {
    WriteBody(segment, type, target, recordType, ignore);
}

Value NetConvertBinary::ReadObject(ISegment& segment, const TypeInfo& type, bool recordType, bool ignore) {
    // With no explicit bound from the caller, the limit for the counts and bitmaps is taken from
    // the segment itself.
    return ReadBody(segment, EndOf(segment), type, recordType, ignore);
}

}  // namespace Net::Serialize
