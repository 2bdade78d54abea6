/*
 * Packs a call's name and hash behind one flag byte and unpacks them in the same order. The name
 * "Hi" with hash 0 becomes 80 02 48 69, and an empty name reads back as null.
 */
#include "serialization/call_header.h"

namespace Net::Serialize {

void CallHeader::Write(System::ISegment& stream, const String& func, uint16_t methodHash) {
    const bool hasName = !func.IsNullOrEmpty();
    const bool hasHash = methodHash != 0;
    stream.Write(uint8_t((hasName ? NameFlag : 0) | (hasHash ? HashFlag : 0)));
    if (hasName) stream.Write(func.view());
    if (hasHash) stream.Write(methodHash);
}

CallHeader CallHeader::Read(System::ISegment& stream) {
    CallHeader header;
    const uint8_t flags = stream.ReadByte();
    if (flags & NameFlag) header.name = stream.ReadString();
    if (flags & HashFlag) header.hash = stream.ReadUInt16();
    return header;
}

}  // namespace Net::Serialize
