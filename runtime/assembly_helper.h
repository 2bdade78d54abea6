#pragma once
// Type lookup by full name over the reflection registry, code-style type names, implementers of an interface,
// compiling generated sources into a library and loading a library to call its entry method; and the small string
// routines that the lookup and the binder generator use.
//
// Names come from peers (call payloads, the identify record), so the lookup only ever answers with registered
// records, caches a bounded number of spellings, remembers a bounded number of misses, and bounds the nesting of
// generic names. Callers that create what a name from outside resolves to take only data types
// (TypeInfo::Is(TypeFlag::DataType), or TypeRegistry::FindDataType).

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/reflection/library.h"
#include "runtime/reflection/source_compiler.h"
#include "runtime/reflection/type_info.h"
#include "runtime/reflection/type_of.h"

namespace Net::Helper {

class AssemblyHelper {
public:
    using TypeInfo = Reflection::TypeInfo;

    // How many distinct missed names NotTypes remembers; later misses are still answered and logged.
    static inline std::atomic<int32_t> NotTypesMax{4096};
    // How many spellings that resolved TypeDict caches (AddFindType entries are not counted); later lookups are
    // answered, just not cached.
    static inline std::atomic<int32_t> TypeDictMax{4096};
    // Deepest nesting of generic arguments that a name may have.
    static constexpr int32_t MaxGenericDepth = 32;

    // The registered type of that full name (generic names with bracketed arguments and assembly-qualified names
    // included), through the cache; a miss logs "找不到类型:" with the name and gives nullptr. A generic name whose
    // outer part is no generic definition, or whose argument count differs from the definition's: argument error.
    static const TypeInfo* GetType(std::string_view typeName);
    // Stores the type under its full name, replacing an entry of that name.
    static void AddFindType(const TypeInfo& type);
    // The first type of that full name in the modules, in load order; no cache, no log.
    static const TypeInfo* GetTypeNotOptimized(std::string_view typeName);
    // Snapshots of the two tables.
    static std::unordered_map<std::string, const TypeInfo*> TypeDict();
    static std::unordered_set<std::string> NotTypes();

    // A type's name in code notation, each part wrapped in the texts given.
    static std::string GetTypeName(const TypeInfo& type, std::string_view baseBegin = "", std::string_view baseEnd = "",
                                   std::string_view normalBegin = "", std::string_view normalEnd = "",
                                   std::string_view baseArrayBegin = "", std::string_view baseArrayEnd = "",
                                   std::string_view arrayBegin = "", std::string_view arrayEnd = "",
                                   std::string_view baseGenericBegin = "", std::string_view baseGenericEnd = "",
                                   std::string_view genericBegin = "", std::string_view genericEnd = "");
    // The full name with each generic argument list in angle brackets ("List`1[System.Int32]" is
    // "List<System.Int32>"); other names come back unchanged.
    static std::string GetCodeTypeName(std::string_view fullName);
    // The first module (assembly) of that name, or nullptr.
    static const Reflection::ModuleInfo* GetRunAssembly(std::string_view assemblyName);

    // Every registered type that implements the interface (modules in load order, types in registration order),
    // abstract classes and derived interfaces included.
    static std::vector<const TypeInfo*> GetInterfaceTypes(const TypeInfo& interfaceType);
    // One new instance of each of those types; interfaces and abstract classes, which cannot be made, are
    // skipped. A concrete type without a parameterless constructor: not-supported.
    static std::vector<Ref<Object>> GetInterfaceInstances(const TypeInfo& interfaceType);
    template <class T>
    static std::vector<Ref<T>> GetInterfaceInstances();

    // Compiles the sources (file name and text, in order) into a library linked with `includeDllPaths`, loads it
    // and runs its registration entry. Success logs "动态编译完成!"; compile errors log "编译错误：" and each error
    // line and give nullptr. A bad file name: argument error; a file that cannot be written: the plain error.
    // Registering after TypeRegistry::Freeze(): invalid-operation.
    static const Reflection::Library* DynamicBuild(std::span<const std::pair<std::string, std::string>> codes,
                                                   std::span<const std::string> includeDllPaths);
    // The same, linked with nothing further: the library binds to the framework of this executable.
    static const Reflection::Library* DynamicBuild(std::span<const std::pair<std::string, std::string>> codes);
    // The compiler DynamicBuild runs.
    static Reflection::CompilerSettings& Compiler();

    // Reads the library file, loads it, and calls the static method `invokeMethodName` of the type
    // `entryTypeName` registered by it, without arguments. A missing type or method does nothing. Reading and
    // loading errors reach the caller. The caller verifies downloaded code before it comes here.
    static void HotfixLoad(const std::string& dllPath, std::string_view entryTypeName,
                           std::string_view invokeMethodName);

private:
    static const TypeInfo* GetTypeAt(std::string_view typeName, int32_t depth);
};

template <class T>
std::vector<Ref<T>> AssemblyHelper::GetInterfaceInstances() {
    std::vector<Ref<T>> out;
    for (Ref<Object>& o : GetInterfaceInstances(Reflection::TypeOf<T>())) {
        if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
    }
    return out;
}

// String routines. Text is UTF-8; the character lists and CheckSqlString's cut count positions and lengths in UTF-16
// code units, as the applications that call them do.
class StringHelper {
public:
    static int32_t FindHitCount(std::string_view text, char16_t value);
    // Cuts off the occurrence of `value` numbered `hitCount` (from 0) and everything after it; with fewer
    // occurrences the text is unchanged.
    static void RemoveHit(std::string& text, char16_t value, int32_t hitCount);
    // Prepares a text for a single-quoted SQL literal in dialects where backslash escapes (MySQL): cut to at most
    // `length` code units, then double every backslash and put one before every single quote. Prefer bound
    // parameters; a negative length: argument-out-of-range.
    static void CheckSqlString(std::string& value, int32_t length);
    // The first position from which `text` matches the list, or from which the list ends after at least the
    // first character matched; -1 when none.
    static int32_t IndexOf(const std::vector<char16_t>& chars, std::string_view text);
    // A range outside the list: argument-out-of-range.
    static void Remove(std::vector<char16_t>& chars, int32_t index, int32_t count);
    static std::string ToString(const std::vector<char16_t>& chars);
    static std::vector<char16_t> Substring(const std::vector<char16_t>& chars, int32_t index, int32_t count);
    // Removes every occurrence of each text, one text after the other, so that a removal may join pieces into a
    // match for a later text. An empty text: argument error.
    static std::string ReplaceClear(std::string_view self, std::span<const std::string_view> pars);
    template <class... P>
    requires(sizeof...(P) > 0 && (std::is_convertible_v<const P&, std::string_view> && ...)) static std::string
        ReplaceClear(std::string_view self, const P&... pars) {
        const std::string_view list[] = {std::string_view(pars)...};
        return ReplaceClear(self, std::span<const std::string_view>(list));
    }
};

}  // namespace Net::Helper
