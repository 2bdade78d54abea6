#pragma once
// The binder source generator: C++ binders for the registered struct and class types of an application module, in
// the record layout of the framework's own struct binders (serialization/binding/struct_record.h), with the
// module's binder registry and its BindingExtension pairs.
//
// Files (joined to the folder as savePath + "//" + name):
//   <Name>Bind.h                 per type: <Name>Bind, <Name>ArrayBind, SystemCollectionsGenericList<Name>Bind
//   Dictionary_<K>_<V>_Bind.h    per dictionary member type
//   BindingExtension_<Module>.h  BindingExtension::SerializeObject / DeserializeObject per type
//   BindingType_<Module>.cpp     the only compiled file: Binding::BindingType_<Module> (registered as
//                                "Binding.BindingType", SortingOrder 1), TarnRegisterBindings_<Module>(TypeRegistry&)
//                                and extern "C" tarn_module_register_<Module>(TypeRegistry*)
// <Name> is the type's full name without '.' and '+'.
//
// Ids: a counter starts at sortingOrder * 1000; per type, in the given order, the T binder takes the next id, each
// List or Dictionary member then takes one (a List member reuses the list binder of its item's triple; a dictionary
// met again keeps its last id), then the array binder and the list binder take one each. With sortingOrder 2 and two
// plain types A and B: A 2001, A[] 2002, List<A> 2003, B 2004, B[] 2005, List<B> 2006.
//
// Everything is checked before any file is written; a problem is an Exception listing every type and member that
// cannot be bound: a member kind without a binder, a name that is no C++ identifier, a sortingOrder below 1 (its ids
// would meet the framework's 1 to 156) or a range past 65535, types that refer to each other in a cycle.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/reflection/reflection.h"

namespace Net::Serialize {

struct GeneratedFile {
    std::string name;
    std::string text;
};

class Fast2BuildMethod {
public:
    using TypeInfo = Reflection::TypeInfo;

    // The texts of every file for `types` (struct and class types of module `module`, in this order). Throws before
    // anything is made when a type cannot be bound. Only the mask (compressed) form is built: isCompress false is
    // not-supported.
    static std::vector<GeneratedFile> Build(const std::string& module, bool isCompress, int32_t sortingOrder,
                                            const std::vector<const TypeInfo*>& types);

    // Writes the files into the existing folder savePath, each atomically; a file whose text is unchanged is left
    // alone. Returns the names of the files written. A file that cannot be written: Exception naming it.
    static std::vector<std::string> WriteFiles(const std::string& savePath, const std::vector<GeneratedFile>& files);

    // Build, then WriteFiles. The module is the types' own (they must share one).
    static std::vector<std::string> BuildAll(const std::string& savePath, bool isCompress, int32_t sortingOrder,
                                             const std::vector<const TypeInfo*>& types);

    // Desktop development only: builds the same texts, compiles them into a shared library in a private folder
    // (AssemblyHelper::DynamicBuild: no shell; logs "动态编译完成!" or "编译错误：" and each compiler line), loads
    // it, registers its binders through tarn_module_register_<Module> and re-runs NetConvertFast2::Init(). A failed
    // compile leaves the registry as it was. After TypeRegistry::Freeze(): invalid-operation, before anything is
    // built. Always true otherwise.
    static bool DynamicBuild(bool isCompress, int32_t sortingOrder, const std::vector<const TypeInfo*>& types);

    // The struct and class data types of a module in registration order: what a module's binders cover.
    static std::vector<const TypeInfo*> ModuleTypes(const Reflection::ModuleInfo& module);

    // "Dictionary_SystemString_NetVector3Bind_Bind" for Dictionary<string, Net.Vector3>.
    static std::string GetDictionaryBindTypeName(const TypeInfo& type);
};

}  // namespace Net::Serialize
