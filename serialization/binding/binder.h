#pragma once
// The common shape of every binder class: the virtual contract of ISerializeT<T> forwarded to the static WriteS and
// ReadS of an implementation, so that one virtual call serves a whole value and everything below it is direct.
//
//   class SystemInt32Bind final : public Binding::Binder<Binding::ScalarImpl<int32_t>, 7> {};
//
// Impl provides `using Type = T;`, `static void WriteS(const T&, ISegment&)` and `static T ReadS(ISegment&)`.

#include <cstdint>

#include "buffers/segment.h"
#include "runtime/reflection/reflection.h"
#include "serialization/binding/i_serialize.h"

namespace Binding {

using Net::System::ISegment;

template <class Impl, uint16_t Id>
class Binder : public Net::Serialize::ISerializeT<typename Impl::Type>, public Impl {
public:
    using Type = typename Impl::Type;
    static constexpr uint16_t kId = Id;

    using Impl::ReadS;
    using Impl::WriteS;

    uint16_t HashCode() const override { return Id; }
    void Write(const Type& value, ISegment& stream) const override { Impl::WriteS(value, stream); }
    Type Read(ISegment& stream) const override { return Impl::ReadS(stream); }
    // Unboxes exactly (invalid-cast for a value of another type) before anything is written.
    void WriteValue(const Net::Value& value, ISegment& stream) const override {
        Impl::WriteS(value.To<Type>(), stream);
    }
    Net::Value ReadValue(ISegment& stream) const override { return Net::Value::From(Impl::ReadS(stream)); }
};

}  // namespace Binding
