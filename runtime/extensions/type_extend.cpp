/*
 * Answers questions about a type's interfaces from its reflection record. One helper picks the
 * generic arguments for both argument lookups, which differ when it finds none: one returns a null
 * pointer, the other throws.
 */
#include "runtime/extensions/type_extend.h"

#include <algorithm>

#include "containers/exception.h"

namespace {

// A collection counts as its generic collection interface (IList<T>, IDictionary<K,V>, ...), whose arguments are
// the collection's element, or key and value.
std::vector<const Net::Reflection::TypeInfo*> FirstInterfaceArguments(const Net::Reflection::TypeInfo& type) {
    // The collection record is consulted before the interface list, so it wins when a type has
    // both. A null value means a single argument, the item.
    if (const auto* c = type.collection) {
        if (c->value != nullptr) return {c->item, c->value};
        return {c->item};
    }
    for (const auto* i : type.interfaces) {
        if (!i->generic_args.empty()) return i->generic_args;
    }
    return {};
}

}  // namespace

const TypeExtend::TypeInfo* TypeExtend::GetArrayItemType(const TypeInfo& type) {
    const auto args = FirstInterfaceArguments(type);
    return args.empty() ? nullptr : args.front();
}

bool TypeExtend::IsInterfaceType(const TypeInfo& type, std::span<const TypeInfo* const> interfaceTypes) {
    // Records are compared by address, so the caller must pass the same TypeInfo objects that the
    // type lists.
    return std::any_of(type.interfaces.begin(), type.interfaces.end(), [&](const TypeInfo* i) {
        return std::find(interfaceTypes.begin(), interfaceTypes.end(), i) != interfaceTypes.end();
    });
}

std::vector<const TypeExtend::TypeInfo*> TypeExtend::GetInterfaceGenericTypeArguments(const TypeInfo& type) {
    auto args = FirstInterfaceArguments(type);
    if (args.empty()) throw Net::Exception("获取接口失败!");
    return args;
}
