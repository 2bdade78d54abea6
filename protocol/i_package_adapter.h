#pragma once
// IPackageAdapter: sees every frame body after the frame writer has laid down the records and before the frame
// reader splits them. Frame layout around it:
//
//   [L: int32 LE][check: CRC8 of the 4 length bytes][adapter head: HeadCount bytes][records ...]
//
// Pack(stream): Position stands at the first record byte and the body runs to stream.Offset + stream.Count. The
//   adapter writes its head into the HeadCount bytes before Position, may change the body in place, and leaves
//   Position at the end of the body.
// Unpack(stream, frame, uid): Position stands at the first head byte and the frame runs to stream.Offset +
//   stream.Count. The adapter consumes its head (Position moves past it), may change the rest in place, and returns
//   false to drop the whole frame; it never reads outside the frame. `frame` is the frame-head size and `uid` the
//   connection's user id, used only in messages.
//
// Adapters hold no per-frame state: one adapter object serves every connection of an endpoint and may be called
// from several threads at once.

#include <cstdint>

#include "buffers/segment.h"
#include "protocol/i_adapter.h"

namespace Net::Share {

class IPackageAdapter : public virtual IAdapter {
public:
    virtual std::int32_t HeadCount() const = 0;
    virtual void SetHeadCount(std::int32_t value) = 0;
    virtual void Pack(System::ISegment& stream) = 0;
    virtual bool Unpack(System::ISegment& stream, std::int32_t frame, std::int32_t uid) = 0;
};

}  // namespace Net::Share
