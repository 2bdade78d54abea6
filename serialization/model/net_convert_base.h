#pragma once
// NetConvertBase: the common base of the serializers. It holds conversions from text to values (the built-in
// scalars, text and the engine's vector, rotation, rectangle and colour types in their printed forms) and bit
// helpers over single bytes.
//
// Number texts are read the same way on every machine: '.' is the decimal point and ',' may group the integer
// digits of a float; the process locale plays no part. Blanks around a number are allowed.

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/reflection/reflection.h"

namespace Net::Serialize {

class NetConvertBase {
public:
    NetConvertBase() = default;
    virtual ~NetConvertBase() = default;

    // StringToValue(type.full_name, value).
    static Value StringToValue(const Reflection::TypeInfo& type, std::string_view value);
    // The value of the text for the named type:
    //   "System.Boolean" ("True" or "False" in any case), "System.Char" (exactly one character), the integer
    //   types (optional sign and digits), "System.Single" and "System.Double" (also "NaN", "Infinity",
    //   "-Infinity"): the number, boxed;
    //   "System.String": the text itself;
    //   "Engine.Vector2" ... "Engine.Color32": To_Vector234_Rect_Quaternion_Color;
    //   any other name: null.
    // A text that does not read fails with FormatException, a number out of the type's range with
    // OverflowException.
    static Value StringToValue(std::string_view type = "System.Int32", std::string_view value = "0");

    static Value ToVector2_3_4(std::string_view type, std::string_view value);
    static Value ToQuaternion(std::string_view type, std::string_view value);
    static Value ToRect(std::string_view type, std::string_view value);
    static Value ToColor(std::string_view type, std::string_view value);
    // The engine value printed in value, e.g. "(0.1, 0.5, 1)", "(x:0.00, y:0.00, width:1.00, height:1.00)" or
    // "RGBA(1.000, 0.000, 0.000, 1.000)": blanks trimmed, every leading '(' and trailing ')' removed, split at ','.
    // Null for another type name or another number of parts.
    static Value To_Vector234_Rect_Quaternion_Color(std::string_view type, std::string_view value);

    // Bit positions run from 1 (0x80) to 8 (0x01): position p is the mask 1 << (8 - p), the shift count taken
    // modulo 32 and the mask cut to 8 bits, so other positions address no bit or wrap.
    static void SetBit(uint8_t& data, int32_t index, bool flag);
    static bool GetBit(uint8_t data, uint8_t index);
    // Copies value's bits from position index on into data's positions startBit up to, not including, endBit.
    static void SetByteBits(uint8_t& data, uint8_t startBit, uint8_t endBit, uint8_t value, uint8_t index = 1);
    // data's bits from position startBit up to, not including, endBit, placed from position index on.
    static uint8_t GetByteBits(uint8_t data, uint8_t startBit, uint8_t endBit, uint8_t index = 1);
};

}  // namespace Net::Serialize
