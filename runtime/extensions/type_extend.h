#pragma once
// Reflection over the interfaces a type implements, on the records of the reflection layer. Used by the
// serializers, deep copy, the binder generator and the type lookup.

#include <span>
#include <vector>

#include "runtime/reflection/type_info.h"

class TypeExtend {
public:
    using TypeInfo = Net::Reflection::TypeInfo;

    // The first generic argument of the first implemented interface that has generic arguments: the element type
    // of an array, list, set, queue or stack, the key type of a dictionary; nullptr when there is none.
    static const TypeInfo* GetArrayItemType(const TypeInfo& type);
    // True when the type implements one of `interfaceTypes` (exact records: a generic interface matches only the
    // same instance); false for an empty list.
    static bool IsInterfaceType(const TypeInfo& type, std::span<const TypeInfo* const> interfaceTypes);
    // Every generic argument of that same first interface; none: the plain error "获取接口失败!".
    static std::vector<const TypeInfo*> GetInterfaceGenericTypeArguments(const TypeInfo& type);
};
