/*
 * Copies runtime values by two routes. Instance serialises the value and reads the bytes back,
 * while DeepCopy walks the object graph through reflection: CopyValue decides for a value whether
 * to share it, look it up or rebuild it, and Fill and CopyCollection call it again for fields and
 * items. A map from source object to copy, kept for the whole walk, preserves cycles and repeated
 * references.
 */
#include "serialization/clone_helper.h"

#include <fmt/format.h>

#include <unordered_map>

#include "serialization/net_convert_binary.h"

namespace Net {

using Reflection::CollectionKind;
using Reflection::TypeCode;
using Reflection::TypeFlag;
using Reflection::TypeInfo;

namespace {

// How deep the walk may go before it gives up (each level costs a few stack frames).
constexpr int32_t MaxCopyDepth = 1000;

// TimeSpan and DateTimeOffset are named because the TypeCode::Object test alone would send them
// into the field-by-field copy.
bool IsValueForm(const TypeInfo& t) {
    return t.code != TypeCode::Object || &t == &Reflection::TypeOf<TimeSpan>() ||
           &t == &Reflection::TypeOf<DateTimeOffset>();
}

[[noreturn]] void CannotCreate(const TypeInfo& t) {
    throw NotSupportedException(fmt::format("{0} cannot be created.", t.full_name));
}

class Copier {
public:
    // A copy of one value held in a member of `declared`.
    Value CopyValue(const TypeInfo& declared, const Value& src) {
        if (src.IsNull()) return src;
        // The runtime type drives the copy, so a derived object held in a base-typed member keeps
        // its own type and fields.
        const TypeInfo& rt = *src.Type();
        // Scalars and texts (immutable) are copied as they are; scene objects are shared.
        if (IsValueForm(rt) || rt.Is(TypeFlag::EngineObject) || declared.Is(TypeFlag::EngineObject)) return src;
        // Scalars have returned by now and do not count. The 1001st nested level throws, and
        // lowers the count by hand because the guard below does not exist yet.
        if (++depth_ > MaxCopyDepth) {
            --depth_;
            throw InvalidOperationException(fmt::format("The object nests deeper than {0} levels.", MaxCopyDepth));
        }
        struct Leave {
            int32_t& d;
            ~Leave() { --d; }
        } leave{depth_};
        if (rt.IsValueType()) {
            if (rt.create == nullptr) CannotCreate(rt);
            Value copy = rt.create();
            Fill(rt, src, copy);
            return copy;
        }
        // Identity matters for reference objects only: a second reference to one object gets the
        // first one's copy, even while that copy is still being filled.
        const Object* key = src.GetObject();
        if (auto it = copies_.find(key); it != copies_.end()) return it->second;
        if (const Reflection::CollectionOps* ops = rt.collection) return CopyCollection(rt, *ops, src, key);
        if (rt.create == nullptr) CannotCreate(rt);
        Value copy = rt.create();
        // Recorded before Fill so that a field leading back here finds this copy; recorded after
        // it, a cycle would recurse up to the depth limit.
        copies_.emplace(key, copy);
        Fill(rt, src, copy);
        return copy;
    }

    // Every registered field of `type`, read from src and stored in dst.
    void Fill(const TypeInfo& type, const Value& src, Value& dst) {
        for (const Reflection::MemberInfo& mi : type.members) {
            if (!mi.is_field || !mi.get || !mi.set || !mi.can_write || mi.declared == nullptr) continue;
            const TypeInfo& declared = *mi.declared;
            const bool plain = IsValueForm(declared) || declared.Is(TypeFlag::EngineObject) || declared.IsArray() ||
                               (declared.IsGenericType() && declared.collection != nullptr);
            // The attribute holds back only fields outside the plain kinds: a marked int or array
            // is still copied.
            if (!plain && mi.HasAttribute<NonSerializedAttribute>()) continue;  // keeps the constructor's value
            mi.set(dst.Data(), CopyValue(declared, mi.get(src.Data())));
        }
    }

    void Remember(const Object* key, const Value& copy) { copies_.emplace(key, copy); }

private:
    Value CopyCollection(const TypeInfo& rt, const Reflection::CollectionOps& ops, const Value& src,
                         const Object* key) {
        const Object& items = *src.GetObject();
        const TypeInfo& item = *ops.item;
        Value copy;
        switch (ops.kind) {
            case CollectionKind::Array:
            case CollectionKind::List: {
                const int32_t n = ops.count(items);
                // Items are stored by index, so create(n) has to yield n slots. With the copy
                // recorded first, a list that contains itself becomes a list that contains its
                // copy.
                copy = ops.create(n);
                copies_.emplace(key, copy);
                for (int32_t i = 0; i < n; ++i)
                    ops.set(*copy.GetObject(), i, CopyValue(item, ops.get(items, i)));
                return copy;
            }
            case CollectionKind::Dictionary:
                copy = rt.CreateInstance();
                copies_.emplace(key, copy);
                // Keys go through CopyValue as well, so the copy does not hold on to the source's
                // key objects unless they are of a shared kind.
                ops.for_each_pair(items, [&](const Value& k, const Value& v) {
                    ops.add_pair(*copy.GetObject(), CopyValue(item, k), CopyValue(*ops.value, v));
                });
                return copy;
            default:
                if (ops.add == nullptr || ops.for_each == nullptr) {
                    throw InvalidCastException(fmt::format("{0} cannot take items.", rt.full_name));
                }
                copy = rt.CreateInstance();
                copies_.emplace(key, copy);
                ops.for_each(items, [&](const Value& v) { ops.add(*copy.GetObject(), CopyValue(item, v)); });
                return copy;
        }
    }

    // The keys are borrowed pointers, so the source objects must outlive the walk.
    std::unordered_map<const Object*, Value> copies_;
    int32_t depth_ = 0;
};

}  // namespace

Value CloneHelper::Instance(const Value& target) {
    if (target.IsNull()) throw NullReferenceException("Object reference not set to an instance of an object.");
    const System::SegmentRef segment = Serialize::NetConvertBinary::SerializeObject(target, false, true);
    return Serialize::NetConvertBinary::DeserializeObject(segment, *target.Type(), true, false, true);
}

Value CloneHelper::DeepCopy(const Value& target) {
    if (target.IsNull()) throw NullReferenceException("Object reference not set to an instance of an object.");
    return DeepCopy(*target.Type(), target);
}

// On the field-by-field path the result is created as the given type, not the target's runtime
// type: a derived target passed with its base type gives a base object with the base's registered
// fields. Collections go through CopyValue and follow their runtime type.
Value CloneHelper::DeepCopy(const TypeInfo& type, const Value& target) {
    if (target.IsNull()) throw NullReferenceException("Object reference not set to an instance of an object.");
    if (!type.IsAssignableFrom(*target.Type())) {
        throw InvalidCastException(fmt::format("Unable to cast object of type '{0}' to type '{1}'.",
                                               target.Type()->full_name, type.full_name));
    }
    Copier copier;
    if (IsValueForm(type) || type.collection != nullptr || type.Is(TypeFlag::EngineObject)) {
        return copier.CopyValue(type, target);
    }
    if (type.create == nullptr) CannotCreate(type);
    Value copy = type.create();
    // The root bypasses CopyValue, so it is recorded here; otherwise a child pointing back to it
    // would get a second copy of the root.
    if (target.IsReference()) copier.Remember(target.GetObject(), copy);
    copier.Fill(type, target, copy);
    return copy;
}

}  // namespace Net
