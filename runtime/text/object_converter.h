#pragma once
// Lenient conversion of any value through its text form (Value::ToString). Each numeric, character, decimal and
// date form parses that text invariantly (leading and trailing blanks allowed) and gives the type's default
// (zero, the null character, the minimum date) when the text does not parse or does not fit. A null value:
// null-reference.

#include <cstdint>
#include <string>

#include "runtime/reflection/builtin_types.h"
#include "runtime/reflection/value.h"

class ObjectConverter {
public:
    // "true" or "false" in any letter case gives that value; any other text is true unless it is "0".
    static bool AsBool(const Net::Value& self);
    static uint8_t AsByte(const Net::Value& self);
    static int8_t AsSbyte(const Net::Value& self);
    static int16_t AsShort(const Net::Value& self);
    static uint16_t AsUshort(const Net::Value& self);
    static int32_t AsInt(const Net::Value& self);
    static uint32_t AsUint(const Net::Value& self);
    static int64_t AsLong(const Net::Value& self);
    static uint64_t AsUlong(const Net::Value& self);
    // Decimal point '.', optional exponent, "NaN", "Infinity" and "-Infinity"; out of range gives 0.
    static float AsFloat(const Net::Value& self);
    static double AsDouble(const Net::Value& self);
    static Net::Decimal AsDecimal(const Net::Value& self);
    // The character of a one-character text (one UTF-16 code unit).
    static char16_t AsChar(const Net::Value& self);
    // The forms DateTime::TryParse reads.
    static Net::DateTime AsDateTime(const Net::Value& self);
    static std::string AsString(const Net::Value& self);
};
