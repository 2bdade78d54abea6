#pragma once
// The framework's binder registry and the registration of its binders with the reflection layer.
//
// RegisterBinders registers, in module "TarnwellCore" (after the model's own types, which it registers first):
//   - every binder class of primitive_binders.h and struct_binders.h as a factory type under "Binding.<class name>",
//     so that the binder serializer finds the base binders by name;
//   - Binding::BindingType, the framework's registry, under "Binding.BindingType": SortingOrder 0 and 57 entries,
//     the nineteen struct types each as T, T[] and List<T> in id order (100 to 156).
// It composes the arrays and lists that the binders serve. Call it once at start-up, on one thread, before
// TypeRegistry::Freeze() (NetConvertFast2::Init() calls it while the registry is open); later calls change nothing.
//
// A registry of another module is a factory class registered in that module under the same name
// "Binding.BindingType", with a C++ name of its own (one C++ class per module).

#include <cstdint>
#include <vector>

#include "runtime/reflection/reflection.h"
#include "serialization/binding/i_serialize.h"

namespace Binding {

class BindingType final : public Net::Object, public Net::Serialize::IBindingType {
public:
    BindingType();

    int32_t SortingOrder() const override { return sortingOrder_; }
    const std::vector<Entry>& BindTypes() const override { return bindTypes_; }

private:
    int32_t sortingOrder_ = 0;
    std::vector<Entry> bindTypes_;
};

}  // namespace Binding

namespace Net::Serialize {

// The module that holds the framework's binders and its registry.
inline constexpr const char* BinderModule = "TarnwellCore";

void RegisterBinders(Reflection::TypeRegistry& registry = Reflection::TypeRegistry::Instance());

}  // namespace Net::Serialize
