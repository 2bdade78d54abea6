/*
 * Carries call parameters as JSON texts and brings them back. The MessageModel constructor runs
 * Write over each parameter and stores the resulting text beside the type's full name; GetPars
 * looks that name up, parses the text and hands it to Read, which builds a value of the type. Both
 * walks recurse with a depth that starts at 0 for the parameter itself. The helpers report a bad
 * value or text by throwing JsonMismatch, which the two entry points turn into the exception their
 * callers see.
 */
#include "serialization/model/message_model.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "containers/exception.h"
#include "runtime/assembly_helper.h"
#include "runtime/text/text_encoding.h"
#include "serialization/model/net_convert_base.h"

namespace Net::Share {

namespace {

using Json = nlohmann::ordered_json;
using Reflection::CollectionKind;
using Reflection::TypeCode;
using Reflection::TypeInfo;

// A value that does not fit the JSON form or the type it is read as.
struct JsonMismatch {};

// Being noreturn, it lets a function such as FloatOf end in a call to it without a return value.
[[noreturn]] void Mismatch() {
    throw JsonMismatch{};
}

// Depth 64 still passes and 65 is refused. The limit also ends the walk over an object that refers
// back to itself, which would otherwise recurse without end.
void CheckDepth(int32_t depth) {
    if (depth > MessageModelBase::MaxNestingDepth) Mismatch();
}

// The fraction is the tick remainder within the second, padded to seven digits: a remainder of 50
// gives ".0000050". Without the padding it would read as half a second.
std::string DateText(const DateTime& d) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}", d.Year(), d.Month(), d.Day(), d.Hour(), d.Minute(),
                       d.Second(), d.Ticks() % DateTime::TicksPerSecond);
}

template <class T>
Json IntegerJson(const Value& v) {
    return Json(v.To<T>());
}

// The integer of an integer-coded value (an enumeration's through its underlying type).
Json IntegerOf(const Value& v, TypeCode code) {
    const TypeInfo& t = *v.Type();
    // An enumeration's value is rewrapped under its underlying type, so that the To<T> calls below
    // deal with a plain integer.
    const Value raw = t.IsEnum() ? Value::FromScalar(*t.enum_underlying, v.Data(), 8) : v;
    switch (code) {
        case TypeCode::SByte:
            return IntegerJson<int8_t>(raw);
        case TypeCode::Byte:
            return IntegerJson<uint8_t>(raw);
        case TypeCode::Int16:
            return IntegerJson<int16_t>(raw);
        case TypeCode::UInt16:
            return IntegerJson<uint16_t>(raw);
        case TypeCode::Int32:
            return IntegerJson<int32_t>(raw);
        case TypeCode::UInt32:
            return IntegerJson<uint32_t>(raw);
        case TypeCode::Int64:
            return IntegerJson<int64_t>(raw);
        // Write passes only the eight integer codes, so what arrives here is UInt64.
        default:
            return IntegerJson<uint64_t>(raw);
    }
}

// JSON has no number for these three values, and the library would dump them as null, which Read
// takes for a missing value. FloatOf accepts the same three texts.
Json FloatJson(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    return Json(d);
}

// Scalars are settled in the switch by type code. Whatever leaves it is tried as a TimeSpan, then
// as a collection, and last as an object written member by member; children are written one level
// deeper.
Json Write(const Value& v, int32_t depth) {
    if (v.IsNull()) return nullptr;
    CheckDepth(depth);
    const TypeInfo& t = *v.Type();
    switch (t.code) {
        case TypeCode::Boolean:
            return Json(v.To<bool>());
        case TypeCode::Char:
            return Json(Text::ToUtf8(std::u16string(1, v.To<char16_t>())));
        case TypeCode::SByte:
        case TypeCode::Byte:
        case TypeCode::Int16:
        case TypeCode::UInt16:
        case TypeCode::Int32:
        case TypeCode::UInt32:
        case TypeCode::Int64:
        case TypeCode::UInt64:
            return IntegerOf(v, t.code);
        case TypeCode::Single:
            return FloatJson(v.To<float>());  // the float's exact value, so that it reads back unchanged
        case TypeCode::Double:
            return FloatJson(v.To<double>());
        case TypeCode::Decimal:
            // A text keeps the decimal's digits out of binary floating point.
            return Json(v.To<Decimal>().ToString());
        case TypeCode::DateTime:
            return Json(DateText(v.To<DateTime>()));
        case TypeCode::String:
            return Json(v.To<std::string>());
        // DBNull shares the JSON null with null itself, so it comes back from Read as a null
        // value.
        case TypeCode::DBNull:
            return nullptr;
        default:
            break;
    }
    // Tested ahead of the member walk, so that the span becomes one tick count, the form Read
    // expects.
    if (&t == &Reflection::TypeOf<TimeSpan>()) return Json(v.To<TimeSpan>().Ticks);
    if (t.collection != nullptr) {
        const Object& o = *v.GetObject();
        if (t.collection->kind == CollectionKind::Dictionary) {
            Json out = Json::object();
            // Keys become member names, in enumeration order. Two keys with the same text share
            // one member, and the later item replaces the earlier.
            t.collection->for_each_pair(
                o, [&](const Value& key, const Value& item) { out[key.ToString()] = Write(item, depth + 1); });
            return out;
        }
        Json out = Json::array();
        t.collection->for_each(o, [&](const Value& item) { out.push_back(Write(item, depth + 1)); });
        return out;
    }
    // A type with neither members nor a create function offers nothing to write. One that can be
    // created but has no members becomes an empty object.
    if (t.members.empty() && t.create == nullptr) Mismatch();
    Json out = Json::object();
    for (const auto& m : t.members) {
        // Non-public members, such as Net.Rect's m_XMin, stay out of the text; an indexed property
        // could not be read without arguments.
        if (!m.is_public || !m.can_read || m.has_index_params) continue;
        out[m.name] = Write(m.get(v.Data()), depth + 1);
    }
    return out;
}

// Refuses a number outside T's range instead of letting the cast wrap it: for uint8_t, 300 fails
// in the unsigned branch and -1 in the signed one. A number written with a fraction, even 1.0, is
// no integer here.
template <class T>
Value IntegerValue(const Json& j) {
    if (!j.is_number_integer()) Mismatch();
    // Parsed non-negative numbers are held as unsigned. Fetching one above the int64_t maximum as
    // signed would make it negative, so it is compared as uint64_t.
    if (j.is_number_unsigned()) {
        const auto u = j.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) Mismatch();
        return Value::From(static_cast<T>(u));
    }
    const auto i = j.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
        // The sign is tested first, because the cast would turn a negative number into a huge
        // positive one.
        if (i < 0 || static_cast<uint64_t>(i) > std::numeric_limits<T>::max()) Mismatch();
    } else {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) Mismatch();
    }
    return Value::From(static_cast<T>(i));
}

Value IntegerValue(const Json& j, TypeCode code) {
    switch (code) {
        case TypeCode::SByte:
            return IntegerValue<int8_t>(j);
        case TypeCode::Byte:
            return IntegerValue<uint8_t>(j);
        case TypeCode::Int16:
            return IntegerValue<int16_t>(j);
        case TypeCode::UInt16:
            return IntegerValue<uint16_t>(j);
        case TypeCode::Int32:
            return IntegerValue<int32_t>(j);
        case TypeCode::UInt32:
            return IntegerValue<uint32_t>(j);
        case TypeCode::Int64:
            return IntegerValue<int64_t>(j);
        default:
            return IntegerValue<uint64_t>(j);
    }
}

// Whole numbers are accepted as well, so 3 reads as 3.0. The texts must match exactly, including
// case.
double FloatOf(const Json& j) {
    if (j.is_number()) return j.get<double>();
    if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
        if (s == "Infinity") return std::numeric_limits<double>::infinity();
        if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    }
    Mismatch();
}

// The reference points into j and is valid only while j lives unchanged.
const std::string& TextOf(const Json& j) {
    if (!j.is_string()) Mismatch();
    return j.get_ref<const std::string&>();
}

// Mirrors Write, but is steered by the expected type rather than by the JSON. A JSON null gives a
// null value whatever the type, so the code that stores elements and members must handle null for
// value types itself.
Value Read(const Json& j, const TypeInfo& t, int32_t depth) {
    if (j.is_null()) return Value();
    CheckDepth(depth);
    // Handled before the switch, so that the result carries the enumeration type and not just its
    // integer type. The number must fit the underlying type.
    if (t.IsEnum()) {
        const Value raw = IntegerValue(j, t.enum_underlying->code);
        return Value::FromScalar(t, raw.Data(), 8);
    }
    switch (t.code) {
        case TypeCode::Boolean:
            if (!j.is_boolean()) Mismatch();
            return Value::From(j.get<bool>());
        case TypeCode::Char: {
            const std::u16string units = Text::ToUtf16(TextOf(j));
            // Exactly one UTF-16 unit is needed: an empty text has none, and a character beyond
            // U+FFFF takes two.
            if (units.size() != 1) Mismatch();
            return Value::From(units[0]);
        }
        case TypeCode::SByte:
        case TypeCode::Byte:
        case TypeCode::Int16:
        case TypeCode::UInt16:
        case TypeCode::Int32:
        case TypeCode::UInt32:
        case TypeCode::Int64:
        case TypeCode::UInt64:
            return IntegerValue(j, t.code);
        case TypeCode::Single:
            // Narrowing restores the float that Write widened: 0.1f travels as about 0.10000000149
            // and rounds back to 0.1f.
            return Value::From(static_cast<float>(FloatOf(j)));
        case TypeCode::Double:
            return Value::From(FloatOf(j));
        case TypeCode::Decimal: {
            Decimal d;
            // A plain JSON number is accepted too, through its dumped text. A fractional one has
            // already passed through double, so only the text form preserves all digits.
            if (!Decimal::TryParse(j.is_string() ? TextOf(j) : j.dump(), d)) Mismatch();
            return Value::From(d);
        }
        case TypeCode::DateTime: {
            DateTime d;
            if (!DateTime::TryParse(TextOf(j), d)) Mismatch();
            return Value::From(d);
        }
        case TypeCode::String:
            return Value::From(TextOf(j));
        case TypeCode::DBNull:
            return Value();
        default:
            break;
    }
    if (&t == &Reflection::TypeOf<TimeSpan>()) {
        if (!j.is_number_integer()) Mismatch();
        return Value::From(TimeSpan{j.get<int64_t>()});
    }
    if (t.collection != nullptr) {
        const Reflection::CollectionOps& c = *t.collection;
        if (c.kind == CollectionKind::Dictionary) {
            // For a dictionary, c.item is the key type and c.value the type of the items. Keys
            // arrive as texts, hence the demand for a primitive key type.
            if (!j.is_object() || c.add_pair == nullptr || !c.item->IsPrimitive()) Mismatch();
            Value out = c.create(0);
            for (const auto& [key, item] : j.items()) {
                const Value k = Serialize::NetConvertBase::StringToValue(*c.item, key);
                if (k.IsNull()) Mismatch();
                c.add_pair(*out.GetObject(), k, Read(item, *c.value, depth + 1));
            }
            return out;
        }
        // The count is narrowed to int32_t below, so a larger array must be refused first.
        if (!j.is_array() || j.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) Mismatch();
        const auto n = static_cast<int32_t>(j.size());
        if (c.kind == CollectionKind::Array || c.kind == CollectionKind::List) {
            Value out = c.create(n);
            for (int32_t i = 0; i < n; ++i) {
                const Value item = Read(j[static_cast<size_t>(i)], *c.item, depth + 1);
                // A null cannot be stored in a value-type slot, so that slot keeps what create
                // gave it: [1,null,3] read as integers sets only slots 0 and 2.
                if (!item.IsNull() || !c.item->IsValueType()) c.set(*out.GetObject(), i, item);
            }
            return out;
        }
        if (c.add == nullptr) Mismatch();
        Value out = c.create(0);
        for (const auto& item : j)
            c.add(*out.GetObject(), Read(item, *c.item, depth + 1));
        return out;
    }
    if (!j.is_object() || t.create == nullptr) Mismatch();
    Value out = t.CreateInstance();
    // The type's members lead, not the text: unknown names in the text are ignored, and a member
    // absent from it keeps the value CreateInstance gave. Setters run in member order, which
    // matters where properties overlap.
    for (const auto& m : t.members) {
        if (!m.is_public || !m.can_write || m.has_index_params || m.declared == nullptr) continue;
        const auto found = j.find(m.name);
        if (found == j.end()) continue;
        if (found->is_null() && m.declared->IsValueType()) continue;
        if (m.declared->code == TypeCode::Object && m.declared->members.empty() && m.declared->collection == nullptr &&
            m.declared->create == nullptr) {
            continue;  // an untyped member: the text names no type to read it as
        }
        m.set(out.Data(), Read(*found, *m.declared, depth + 1));
    }
    return out;
}

}  // namespace

MessageModel::MessageModel(uint8_t cmd_, String func_, const ObjectArray& pars_) {
    cmd = cmd_;
    func = std::move(func_);
    // Null pars_ leaves pars null, which GetPars gives back as a null array; an empty array stays
    // empty.
    if (pars_.IsNull()) return;
    pars = Array<Ref<Parameter>>::New(pars_.Length());
    for (int32_t i = 0; i < pars_.Length(); ++i) {
        const Value& p = pars_[i];
        if (p.IsNull()) continue;
        try {
            // The text is compact and leaves non-ASCII characters as UTF-8. The replace handler
            // substitutes invalid UTF-8 bytes; by default dump would throw a library exception
            // that the handler below does not catch.
            pars[i] = std::make_shared<Parameter>(p.Type()->full_name,
                                                  Write(p, 0).dump(-1, ' ', false, Json::error_handler_t::replace));
        } catch (const JsonMismatch&) {
            throw NotSupportedException(fmt::format("{0} has no JSON form.", p.Type()->full_name));
        }
    }
}

ObjectArray MessageModelBase::GetPars() const {
    if (pars.IsNull()) return ObjectArray();
    ObjectArray out = ObjectArray::New(pars.Length());
    for (int32_t i = 0; i < pars.Length(); ++i) {
        const Ref<Parameter>& p = pars[i];
        if (!p) continue;
        const TypeInfo* t = Helper::AssemblyHelper::GetType(p->typeName.view());
        // The name comes from the message, so the type's flags are checked before anything is
        // parsed or created.
        if (t == nullptr || !t->Is(Reflection::TypeFlag::DataType) || t->Is(Reflection::TypeFlag::EngineObject)) {
            throw SerializationException(fmt::format("{0} is not a registered data type.", p->typeName.str()));
        }
        try {
            // The parser counts the outermost value as depth 0, as Read does. Throwing from the
            // callback stops parsing at the first value that lies too deep, before the rest of the
            // tree is built.
            const auto limitDepth = [](int depth, Json::parse_event_t, Json&) {
                if (depth > MaxNestingDepth) Mismatch();
                return true;
            };
            out[i] = Read(Json::parse(p->jsonStr.view(), limitDepth), *t, 0);
        } catch (const JsonMismatch&) {
            throw SerializationException(
                fmt::format("The JSON text of parameter {0} does not read as {1}.", i, t->full_name));
        } catch (const Json::exception&) {
            // Malformed or empty text ends here. JsonMismatch is unrelated to the library's
            // exceptions, so each needs its own handler.
            throw SerializationException(
                fmt::format("The JSON text of parameter {0} does not read as {1}.", i, t->full_name));
        }
    }
    return out;
}

}  // namespace Net::Share
