#pragma once
// MessageModel: a call whose parameters travel as JSON texts with their type names; the parameter type of the
// players' web-socket hooks. Parameter holds one such parameter.
//
// JSON form of a value: null; true/false; numbers (integers exact; "NaN", "Infinity" and "-Infinity" as texts for
// floats; decimals as texts); texts for strings and characters; "yyyy-MM-ddTHH:mm:ss.fffffff" for dates; the
// underlying number for enumerations; arrays for arrays, lists, sets, queues and stacks (in enumeration order);
// objects for dictionaries (keys as texts) and for every other type, holding its public readable members in
// declaration order. Nesting deeper than MaxNestingDepth is refused.

#include <cstdint>

#include "runtime/reflection/reflection.h"

namespace Net::Share {

class Parameter : public Object {
public:
    String typeName;
    String jsonStr;

    Parameter() = default;
    Parameter(String typeName_, String jsonStr_) : typeName(std::move(typeName_)), jsonStr(std::move(jsonStr_)) {}
};

class MessageModelBase : public Object {
public:
    // Deepest nesting of arrays and objects that the JSON form may have, written or read.
    static constexpr int32_t MaxNestingDepth = 64;

    uint8_t cmd = 0;
    String func;
    Array<Ref<Parameter>> pars;

    // Each parameter's JSON text read back as the type its name gives; null for a null parameter, a null array for
    // null pars. A name that is not a registered data type, or a text that does not read as that type:
    // SerializationException naming it.
    ObjectArray GetPars() const;
};

class MessageModel : public MessageModelBase {
public:
    MessageModel() = default;
    // For each non-null parameter a Parameter of its type's full name and its JSON text; a null entry for a null
    // one. A value that has no JSON form: NotSupportedException.
    MessageModel(uint8_t cmd_, String func_, const ObjectArray& pars_);
};

}  // namespace Net::Share
