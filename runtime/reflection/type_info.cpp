/*
 * Implements the lookups and checked calls on the reflection records. Reads, writes and method
 * calls first test the instance against the declaring type, because the stored accessors receive
 * only a bare address and cannot check it themselves. Type tests compare record addresses along
 * the base chain and in the interface list. The lookups are linear scans that return the first
 * match, or null when there is none.
 */
#include "runtime/reflection/type_info.h"

#include <fmt/format.h>

#include <algorithm>

#include "containers/exception.h"
#include "runtime/reflection/value.h"

namespace Net::Reflection {

namespace {

// Callers pass either member or method and leave the other null; that choice picks the message for
// a null instance and the name in the mismatch message. A null declaring type skips the type test.
void CheckTarget(const MemberInfo* member, const MethodInfo* method, const TypeInfo* declaring, const Value& instance) {
    if (instance.IsNull()) {
        throw NullReferenceException(method != nullptr
                                         ? "Non-static method requires a target."
                                         : "Object reference not set to an instance of an object (member target).");
    }
    if (declaring != nullptr && !declaring->IsAssignableFrom(*instance.Type())) {
        throw ArgumentException(fmt::format("Object of type '{0}' does not match target type '{1}' of {2}.",
                                            instance.Type()->full_name, declaring->full_name,
                                            member != nullptr ? member->name : method->name));
    }
}

}  // namespace

bool HasAttributeOfType(const std::vector<AttributePtr>& attributes, std::type_index type) {
    // typeid on the dereferenced pointer gives the dynamic type, so an attribute of a derived
    // class does not match its base here, unlike in FindAttribute. Empty pointers are skipped.
    return std::any_of(attributes.begin(), attributes.end(),
                       [&](const AttributePtr& a) { return a && std::type_index(typeid(*a)) == type; });
}

Value MemberInfo::GetValue(const Value& instance) const {
    CheckTarget(this, nullptr, declaring, instance);
    if (!get) throw InvalidOperationException(fmt::format("The member {0} cannot be read.", name));
    return get(instance.Data());
}

void MemberInfo::SetValue(const Value& instance, const Value& v) const {
    CheckTarget(this, nullptr, declaring, instance);
    if (!set) throw InvalidOperationException(fmt::format("The member {0} cannot be written.", name));
    set(const_cast<void*>(instance.Data()), v);
}

Value MethodInfo::Invoke(const Value& target, std::span<const Value> args) const {
    // A static method has no instance, so target is neither checked nor read and the function
    // receives a null self.
    if (!is_static) CheckTarget(nullptr, this, declaring, target);
    if (args.size() != parameters.size()) throw ArgumentException("Parameter count mismatch.");
    return invoke(is_static ? nullptr : const_cast<void*>(target.Data()), args);
}

bool TypeInfo::IsSubclassOf(const TypeInfo& other) const {
    // The walk starts at the base, so a type is not a subclass of itself.
    for (const TypeInfo* t = base; t != nullptr; t = t->base) {
        if (t == &other) return true;
    }
    return false;
}

bool TypeInfo::Implements(const TypeInfo& iface) const {
    // One flat search is enough because the list already contains the inherited interfaces.
    return std::find(interfaces.begin(), interfaces.end(), &iface) != interfaces.end();
}

bool TypeInfo::IsAssignableFrom(const TypeInfo& other) const {
    return this == &other || other.IsSubclassOf(*this) || (IsInterface() && other.Implements(*this));
}

const MemberInfo* TypeInfo::FindMember(std::string_view member_name) const {
    // Own members come before those of the base, so a redeclared name finds the most derived one.
    // The pointer refers into the vector and stays valid only while members is not changed.
    for (const MemberInfo& m : members) {
        if (m.name == member_name) return &m;
    }
    return nullptr;
}

const MethodInfo* TypeInfo::FindMethod(std::string_view method_name) const {
    // Overloads share a name, and only the first in list order can be reached this way.
    for (const MethodInfo& m : methods) {
        if (m.name == method_name) return &m;
    }
    return nullptr;
}

const void* TypeInfo::Extension(std::string_view key) const {
    for (const auto& [k, v] : extensions) {
        if (k == key) return v.get();
    }
    return nullptr;
}

Value TypeInfo::CreateInstance() const {
    if (create == nullptr) {
        throw NotSupportedException(fmt::format("No parameterless constructor defined for type '{0}'.", full_name));
    }
    return create();
}

const TypeInfo* ModuleInfo::Find(std::string_view full_name) const {
    for (const TypeInfo* t : types) {
        if (t->full_name == full_name) return t;
    }
    return nullptr;
}

}  // namespace Net::Reflection
