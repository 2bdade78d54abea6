/*
 * Fills the table that pairs the framework's struct types with their binder classes, and registers
 * every binder with the reflection layer. Two walkers hand a generic callable one family at a
 * time: the value, array and list binder classes as template arguments, plus a name. The
 * BindingType constructor and RegisterBinders share the struct walker, so a family added there
 * reaches both the table and the registrations. RegisterBinders adds the model types first, then
 * the binders, and BindingType last, because that entry marks the work as done.
 */
#include "serialization/binding/binding_type.h"

#include <mutex>

#include "serialization/binding/primitive_binders.h"
#include "serialization/binding/struct_binders.h"
#include "serialization/model/model_types.h"

namespace Binding {

namespace registration {

// The nineteen struct types in id order, with their three binders each.
template <class F>
void ForEachStructFamily(F&& f) {
    // The three classes appear only as template arguments, so they cannot be deduced and
    // operator() has to be called explicitly. The string must be the class name without Bind,
    // because RegisterBinders builds the registered names from it.
    f.template operator()<NetVector2Bind, NetVector2ArrayBind, SystemCollectionsGenericListNetVector2Bind>(
        "NetVector2");
    f.template operator()<EngineVector2Bind, EngineVector2ArrayBind, SystemCollectionsGenericListEngineVector2Bind>(
        "EngineVector2");
    f.template operator()<EngineVector2IntBind, EngineVector2IntArrayBind,
                          SystemCollectionsGenericListEngineVector2IntBind>("EngineVector2Int");
    f.template operator()<NetVector3Bind, NetVector3ArrayBind, SystemCollectionsGenericListNetVector3Bind>(
        "NetVector3");
    f.template operator()<EngineVector3Bind, EngineVector3ArrayBind, SystemCollectionsGenericListEngineVector3Bind>(
        "EngineVector3");
    f.template operator()<EngineVector3IntBind, EngineVector3IntArrayBind,
                          SystemCollectionsGenericListEngineVector3IntBind>("EngineVector3Int");
    f.template operator()<NetVector4Bind, NetVector4ArrayBind, SystemCollectionsGenericListNetVector4Bind>(
        "NetVector4");
    f.template operator()<EngineVector4Bind, EngineVector4ArrayBind, SystemCollectionsGenericListEngineVector4Bind>(
        "EngineVector4");
    f.template operator()<NetQuaternionBind, NetQuaternionArrayBind, SystemCollectionsGenericListNetQuaternionBind>(
        "NetQuaternion");
    f.template operator()<EngineQuaternionBind, EngineQuaternionArrayBind,
                          SystemCollectionsGenericListEngineQuaternionBind>("EngineQuaternion");
    f.template operator()<NetRectBind, NetRectArrayBind, SystemCollectionsGenericListNetRectBind>("NetRect");
    f.template operator()<EngineRectBind, EngineRectArrayBind, SystemCollectionsGenericListEngineRectBind>(
        "EngineRect");
    f.template operator()<EngineRectIntBind, EngineRectIntArrayBind, SystemCollectionsGenericListEngineRectIntBind>(
        "EngineRectInt");
    f.template operator()<NetColorBind, NetColorArrayBind, SystemCollectionsGenericListNetColorBind>("NetColor");
    f.template operator()<NetColor32Bind, NetColor32ArrayBind, SystemCollectionsGenericListNetColor32Bind>(
        "NetColor32");
    f.template operator()<EngineColorBind, EngineColorArrayBind, SystemCollectionsGenericListEngineColorBind>(
        "EngineColor");
    f.template operator()<EngineColor32Bind, EngineColor32ArrayBind, SystemCollectionsGenericListEngineColor32Bind>(
        "EngineColor32");
    f.template operator()<NetShareOperationBind, NetShareOperationArrayBind,
                          SystemCollectionsGenericListNetShareOperationBind>("NetShareOperation");
    f.template operator()<NetShareOperationListBind, NetShareOperationListArrayBind,
                          SystemCollectionsGenericListNetShareOperationListBind>("NetShareOperationList");
}

// Walks the built-in types in id order, for RegisterBinders only; BindingType's table does not
// list them. The names passed here lack the System prefix, unlike the complete names of the struct
// walker.
template <class F>
void ForEachPrimitiveFamily(F&& f) {
// One argument yields both the pasted class names and the string, so the two cannot drift apart.
#define TARNWELL_FAMILY(Name) \
    f.template                \
    operator()<System##Name##Bind, System##Name##ArrayBind, SystemCollectionsGenericListSystem##Name##Bind>(#Name);
    TARNWELL_FAMILY(Byte)
    TARNWELL_FAMILY(SByte)
    TARNWELL_FAMILY(Boolean)
    TARNWELL_FAMILY(Int16)
    TARNWELL_FAMILY(UInt16)
    TARNWELL_FAMILY(Char)
    TARNWELL_FAMILY(Int32)
    TARNWELL_FAMILY(UInt32)
    TARNWELL_FAMILY(Single)
    TARNWELL_FAMILY(Int64)
    TARNWELL_FAMILY(UInt64)
    TARNWELL_FAMILY(Double)
    TARNWELL_FAMILY(String)
    TARNWELL_FAMILY(Decimal)
    TARNWELL_FAMILY(DateTime)
    TARNWELL_FAMILY(TimeSpan)
    TARNWELL_FAMILY(DateTimeOffset)
    TARNWELL_FAMILY(DBNull)
#undef TARNWELL_FAMILY
}

}  // namespace registration

// Entry i serves the binder with id 100 + i, as long as the walker keeps id order: NetVector3 is
// the fourth family, so it fills entries 9 to 11 for ids 109 to 111.
BindingType::BindingType() {
    using Net::Reflection::TypeOf;
    // 19 families times 3 binders; a new family raises this number.
    bindTypes_.reserve(57);
    registration::ForEachStructFamily([this]<class T, class A, class L>(const char*) {
        bindTypes_.emplace_back(&TypeOf<typename T::Type>(), &TypeOf<T>());
        bindTypes_.emplace_back(&TypeOf<typename A::Type>(), &TypeOf<A>());
        bindTypes_.emplace_back(&TypeOf<typename L::Type>(), &TypeOf<L>());
    });
}

}  // namespace Binding

namespace Net::Serialize {

void RegisterBinders(Reflection::TypeRegistry& registry) {
    // One lock for all registries, held to the end, so that concurrent callers cannot both pass
    // the check below and register twice.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    // Comes before the early return, so it runs on every call.
    RegisterModelTypes(registry);
    // Must look up the same module and name that the last statement registers.
    if (registry.Find(BinderModule, "Binding.BindingType") != nullptr) return;
    auto m = registry.Module(BinderModule);
    constexpr const char* primitives = "serialization/binding/primitive_binders.h";
    constexpr const char* structs = "serialization/binding/struct_binders.h";
    const auto add = [&]<class B>(const std::string& name, const char* header) {
        (void)Reflection::TypeOf<typename B::Type>();  // composes arrays and lists
        m.Factory<B>("Binding." + name, header);
    };
    Binding::registration::ForEachPrimitiveFamily([&]<class T, class A, class L>(const char* name) {
        // Int32 becomes SystemInt32, giving Binding.SystemInt32Bind, Binding.SystemInt32ArrayBind
        // and Binding.SystemCollectionsGenericListSystemInt32Bind.
        const std::string n = std::string("System") + name;
        add.template operator()<T>(n + "Bind", primitives);
        add.template operator()<A>(n + "ArrayBind", primitives);
        add.template operator()<L>("SystemCollectionsGenericList" + n + "Bind", primitives);
    });
    Binding::registration::ForEachStructFamily([&]<class T, class A, class L>(const char* name) {
        const std::string n(name);
        add.template operator()<T>(n + "Bind", structs);
        add.template operator()<A>(n + "ArrayBind", structs);
        add.template operator()<L>("SystemCollectionsGenericList" + n + "Bind", structs);
    });
    // Stays last: if a registration above throws, the marker is missing and a later call does not
    // return early.
    m.Factory<Binding::BindingType>("Binding.BindingType", "serialization/binding/binding_type.h");
}

}  // namespace Net::Serialize
