#pragma once
// The generic binders of enumerations, made for one enumeration type E each. Their ids do not depend on E, so a
// record does not say which enumeration it holds, and a registry can hold binders for one enumeration type only:
//
//   id  binder                                         wire form
//   20  SystemEnumBind<E>                              varint32 of the value's 32-bit hash (its integer value)
//   40  SystemEnumArrayBind<E>                         varint32 count, then each element as above
//   60  SystemCollectionsGenericListSystemEnumBind<E>  the same for a list
//
// The binder serializer registers enumerations found by type record: an enumeration registered with the reflection
// layer carries its three binder factories when its registration attaches them (AttachEnumBinders), and
// NetConvertFast2::AddSerializeType<E>() makes them itself.

#include <memory>
#include <type_traits>

#include "serialization/binding/binder.h"

namespace Binding {

namespace detail {

template <class E>
struct EnumImpl {
    using Type = E;
    static void WriteS(const E& value, ISegment& stream) { stream.Write(value); }
    static E ReadS(ISegment& stream) { return stream.ReadEnum<E>(); }
};

// Negative counts and counts that the bytes left cannot hold are refused before anything is allocated.
template <class E>
struct EnumArrayImpl {
    using Type = Net::Array<E>;
    static void WriteS(const Type& value, ISegment& stream) {
        const int32_t n = value.Length();  // a null array fails here, before anything is written
        const E* items = std::as_const(*value).Data();
        stream.Write(n);
        for (int32_t i = 0; i < n; ++i)
            stream.Write(items[i]);
    }
    static Type ReadS(ISegment& stream) {
        const int32_t n = stream.ReadInt32();
        stream.CheckElementCount(n, 1);
        Type out = Type::New(n);
        E* items = out->Data();
        for (int32_t i = 0; i < n; ++i)
            items[i] = stream.ReadEnum<E>();
        return out;
    }
};

template <class E>
struct EnumListImpl {
    using Type = Net::List<E>;
    static void WriteS(const Type& value, ISegment& stream) {
        const auto& items = std::as_const(*value).Items();  // a null list fails here, before anything is written
        stream.Write(int32_t(items.size()));
        for (const E& item : items)
            stream.Write(item);
    }
    static Type ReadS(ISegment& stream) {
        const int32_t n = stream.ReadInt32();
        stream.CheckElementCount(n, 1);
        Type out = Type::New();
        auto& items = out->Items();
        items.reserve(size_t(n));
        for (int32_t i = 0; i < n; ++i)
            items.push_back(stream.ReadEnum<E>());
        return out;
    }
};

}  // namespace detail

template <class E>
class SystemEnumBind final : public Binder<detail::EnumImpl<E>, 20> {};
template <class E>
class SystemEnumArrayBind final : public Binder<detail::EnumArrayImpl<E>, 40> {};
template <class E>
class SystemCollectionsGenericListSystemEnumBind final : public Binder<detail::EnumListImpl<E>, 60> {};

// The binder factories of one enumeration type, attached to its type record under EnumBindersKey.
struct EnumBinders {
    static constexpr const char* EnumBindersKey = "Binding.EnumBinders";
    Net::Ref<Net::Serialize::ISerialize> (*value)() = nullptr;
    Net::Ref<Net::Serialize::ISerialize> (*array)() = nullptr;
    Net::Ref<Net::Serialize::ISerialize> (*list)() = nullptr;
};

template <class E>
const EnumBinders& EnumBindersOf() {
    static_assert(std::is_enum_v<E>, "enumeration binders are made for enumerations");
    static const EnumBinders binders{
        [] { return Net::Ref<Net::Serialize::ISerialize>(std::make_shared<SystemEnumBind<E>>()); },
        [] { return Net::Ref<Net::Serialize::ISerialize>(std::make_shared<SystemEnumArrayBind<E>>()); },
        [] {
            return Net::Ref<Net::Serialize::ISerialize>(
                std::make_shared<SystemCollectionsGenericListSystemEnumBind<E>>());
        },
    };
    return binders;
}

// Attaches E's binders to its registration, and composes E[] and List<E> so that they can be registered later:
//   Binding::AttachEnumBinders(m.Enum<Team>("MyGame.Team").Member(Team::Red, "Red"));
template <class E>
Net::Reflection::EnumBuilder<E>& AttachEnumBinders(Net::Reflection::EnumBuilder<E>& builder) {
    builder.Extension(EnumBinders::EnumBindersKey,
                      std::shared_ptr<const void>(&EnumBindersOf<E>(), [](const void*) {}));
    (void)Net::Reflection::TypeOf<Net::Array<E>>();
    (void)Net::Reflection::TypeOf<Net::List<E>>();
    return builder;
}
template <class E>
void AttachEnumBinders(Net::Reflection::EnumBuilder<E>&& builder) {
    AttachEnumBinders(builder);
}

}  // namespace Binding
