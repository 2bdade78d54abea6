#pragma once
// The head of every call payload, shared by the four call serializers:
//
//   flags  1 byte   0x80: a method name follows, 0x40: a method hash follows; other bits written clear, read ignored
//   name   string   only with 0x80: varint UTF-8 byte count, then the bytes
//   hash   varint16 only with 0x40
//
// The parameters follow to the end of the payload, marked per serializer; there is no parameter count.

#include <cstdint>

#include "buffers/segment.h"
#include "runtime/values/builtin_types.h"

namespace Net::Serialize {

struct CallHeader {
    static constexpr uint8_t NameFlag = 0x80;
    static constexpr uint8_t HashFlag = 0x40;

    // The method name, null when the name flag was clear.
    String name;
    // The method hash, 0 when the hash flag was clear.
    uint16_t hash = 0;

    // Writes the flag byte, then the name when it is neither null nor empty, then the hash when it is not 0.
    static void Write(System::ISegment& stream, const String& func, uint16_t methodHash);
    // Reads a header at the stream's position; the segment's own errors end it.
    static CallHeader Read(System::ISegment& stream);
};

}  // namespace Net::Serialize
