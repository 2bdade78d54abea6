/*
 * Holds the non-template helpers of registration: the default setter spelling and a core type
 * lookup that throws when nothing is found.
 */
#include "runtime/reflection/type_builder.h"

#include "runtime/reflection/collections.h"

namespace Net::Reflection::detail {

std::string PropertySetterName(std::string_view name) {
    std::string out = "Set";
    out += name;
    // "level" gives "SetLevel"; the cast is needed because toupper is undefined for negative
    // chars.
    if (out.size() > 3) out[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[3])));
    return out;
}

const TypeInfo& CoreType(std::string_view full_name) {
    const TypeInfo* t = TypeRegistry::Instance().Find(TypeRegistry::CoreModule, full_name);
    if (t == nullptr) throw InvalidOperationException(fmt::format("The core type {0} is missing.", full_name));
    return *t;
}

}  // namespace Net::Reflection::detail
