/*
 * Builds and reads the type-erased Value: a null, inline bytes, a shared box or an object
 * reference, always paired with the type record that says how to interpret it. Equality, hashing
 * and text go to the object itself for references and otherwise to the function pointers of the
 * type record, with fallbacks when a pointer is not set. The helpers in the detail namespace
 * supply memberwise comparison, text forms and cast errors for typed code. Type records are
 * compared by address throughout, so one type must have one record.
 */
#include "runtime/reflection/value.h"

#include <fmt/format.h>

#include <limits>

#include "runtime/reflection/type_functions.h"
#include "runtime/reflection/type_registry.h"
#include "runtime/text/text_encoding.h"

namespace Net {

namespace Reflection::detail {

// Holds only between an enumeration and its own underlying type, in either direction. Two
// enumerations over the same integer do not match each other.
bool EnumCompatible(const TypeInfo& held, const TypeInfo& wanted) {
    return held.enum_underlying == &wanted || wanted.enum_underlying == &held;
}

void ThrowInvalidCast(const TypeInfo* held, const char* wanted) {
    throw InvalidCastException(fmt::format("Unable to cast object of type '{0}' to type '{1}'.",
                                           held != nullptr ? held->full_name : "null", wanted));
}

void ThrowInvalidCast(const TypeInfo* held, const TypeInfo& wanted) {
    ThrowInvalidCast(held, wanted.full_name.c_str());
}

void ThrowNullUnbox(const TypeInfo& wanted) {
    throw NullReferenceException(
        fmt::format("Object reference not set to an instance of an object (unboxing to {0}).", wanted.full_name));
}

namespace {

// Visits readable fields if the type has at least one, otherwise its readable non-field members.
// Equality and hashing share this choice, so they cover the same members.
template <class F>
void ForEachComparedMember(const TypeInfo& type, F&& f) {
    bool any_field = false;
    for (const MemberInfo& m : type.members) {
        if (m.is_field && m.get) any_field = true;
    }
    for (const MemberInfo& m : type.members) {
        if (!m.get || (any_field && !m.is_field)) continue;
        f(m);
    }
}

}  // namespace

bool MemberwiseEquals(const TypeInfo& type, const void* a, const void* b) {
    bool equal = true;
    ForEachComparedMember(type, [&](const MemberInfo& m) {
        // The walk cannot stop early, so testing `equal` first spares the remaining getters after
        // a mismatch.
        if (equal && !Value::Equals(m.get(a), m.get(b))) equal = false;
    });
    return equal;
}

int32_t MemberwiseHash(const TypeInfo& type, const void* a) {
    // Unsigned arithmetic lets the hash wrap without undefined behaviour. One member with hash 5
    // gives 17 * 31 + 5 = 532; member order affects the result.
    uint32_t h = 17;
    ForEachComparedMember(type,
                          [&](const MemberInfo& m) { h = h * 31u + static_cast<uint32_t>(m.get(a).GetHashCode()); });
    return static_cast<int32_t>(h);
}

std::string DefaultText(const TypeInfo& type) {
    return type.full_name;
}

std::string ScalarText(bool v) {
    return v ? "True" : "False";
}

std::string ScalarText(char16_t v) {
    return Text::ToUtf8(std::u16string_view(&v, 1));  // a lone surrogate becomes U+FFFD
}

namespace {

template <class F>
std::string FloatText(F v) {
    if (v != v) return "NaN";
    if (v == std::numeric_limits<F>::infinity()) return "Infinity";
    if (v == -std::numeric_limits<F>::infinity()) return "-Infinity";
    // The shortest text that reads back to the same value; 1e20 comes out as "1e+20" and becomes
    // "1E+20" below.
    std::string s = fmt::format("{}", v);
    for (char& c : s) {
        if (c == 'e') c = 'E';
    }
    return s;
}

}  // namespace

std::string ScalarText(float v) {
    return FloatText(v);
}
std::string ScalarText(double v) {
    return FloatText(v);
}

// The first member with the value wins when several share it. A value with no name, including a
// combination of flags, is printed as a number.
std::string EnumText(const TypeInfo& type, int64_t value) {
    for (const EnumMember& m : type.enum_members) {
        if (m.value == value) return m.name;
    }
    if (type.enum_underlying != nullptr && type.enum_underlying->code == TypeCode::UInt64) {
        // The value arrives as signed bits: -1 here prints 18446744073709551615.
        return std::to_string(static_cast<uint64_t>(value));
    }
    return std::to_string(value);
}

}  // namespace Reflection::detail

Value Value::FromScalar(const Reflection::TypeInfo& type, const void* bytes, size_t size) {
    if (size > sizeof(scalar_)) throw ArgumentException("A scalar value holds at most 16 bytes.", "size");
    // Only records whose values live inline: a struct read through Data() must never be these 16 bytes.
    const bool scalar = type.IsEnum() || (type.IsPrimitive() && type.code != Reflection::TypeCode::String) ||
                        &type == &Reflection::TypeOf<TimeSpan>() || &type == &Reflection::TypeOf<DateTimeOffset>();
    if (!scalar) {
        throw ArgumentException(fmt::format("{0} is not a scalar type.", type.full_name), "type");
    }
    Value out;
    out.type_ = &type;
    out.storage_ = Storage::Scalar;
    std::memcpy(out.scalar_, bytes, size);
    return out;
}

Value Value::FromObject(Ref<Object> obj) {
    Value out;
    if (!obj) return out;
    out.type_ = &obj->GetType();
    // A box passed as a plain object is recognised again, so its content can still be unboxed as a
    // value.
    out.storage_ = dynamic_cast<BoxBase*>(obj.get()) != nullptr ? Storage::Box : Storage::Object;
    out.ref_ = std::move(obj);
    return out;
}

void* Value::Data() {
    switch (storage_) {
        case Storage::Null:
            return nullptr;
        case Storage::Scalar:
            return scalar_;
        case Storage::Box:
            return static_cast<BoxBase*>(ref_.get())->ValueAddress();
        case Storage::Object:
            return static_cast<Object*>(ref_.get());
    }
    return nullptr;
}

const void* Value::Data() const {
    return const_cast<Value*>(this)->Data();
}

std::string Value::ToString() const {
    if (storage_ == Storage::Null) return std::string();
    if (storage_ == Storage::Object) return ref_->ToString();
    return type_->to_string != nullptr ? type_->to_string(*this) : type_->full_name;
}

bool Value::Equals(const Value& a, const Value& b) {
    if (a.type_ == nullptr || b.type_ == nullptr) return a.type_ == b.type_;
    if (a.storage_ == Storage::Object || b.storage_ == Storage::Object) {
        // A reference never equals a scalar or a box.
        return a.storage_ == b.storage_ && a.ref_->Equals(*b.ref_);
    }
    // No numeric conversion: an Int32 5 differs from an Int64 5.
    if (a.type_ != b.type_) return false;
    if (a.type_->equals != nullptr) return a.type_->equals(a, b);
    // Comparing all 16 bytes works for shorter scalars because the unused tail stays zero from
    // initialization.
    if (a.storage_ == Storage::Scalar) return std::memcmp(a.scalar_, b.scalar_, sizeof(a.scalar_)) == 0;
    return a.ref_ == b.ref_;
}

int32_t Value::GetHashCode() const {
    if (storage_ == Storage::Null) return 0;
    if (storage_ == Storage::Object) return ref_->GetHashCode();
    // Without a hash function every value of the type gets 0, which keeps equal values on equal
    // hashes at the price of collisions.
    return type_->hash != nullptr ? type_->hash(*this) : 0;
}

}  // namespace Net
