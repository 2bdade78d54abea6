#pragma once
// Shared libraries loaded at run time, one assembly each. A library is loaded from its bytes through
// an anonymous memory file (memfd_create + dlopen), so no copy is left on disk, and then its registration entry
// runs, which registers the library's types in modules of their own:
//
//   TARNWELL_MODULE_ENTRY(registry) {
//       auto m = registry->Module("HotGame");
//       m.Factory<GameEntry>("GameEntry").Method<&GameEntry::Start>("Start");
//   }
//
// A library binds to the framework of the executable that loads it: build it with the same compiler, flags and
// headers, leave the framework's symbols undefined, and link the executable with its symbols exported
// (-Wl,--export-dynamic, CMake ENABLE_EXPORTS) or build the framework as a shared library. Libraries are never
// unloaded. Loading code that came from outside is the caller's decision: verify it first.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/reflection/type_info.h"

namespace Net::Reflection {

class TypeRegistry;

class Library {
public:
    // The name it was loaded under (the file name without folder and extension, for a file).
    const std::string& Name() const { return name_; }
    // The file it was read from; empty for a library loaded from bytes.
    const std::string& Location() const { return location_; }
    // The modules that its registration entry created, in load order.
    const std::vector<const ModuleInfo*>& Modules() const { return modules_; }
    // An exported symbol, or nullptr.
    void* Symbol(const char* symbol) const;

private:
    friend const Library& LoadLibrary(std::span<const uint8_t> bytes, std::string name, std::string location);
    std::string name_;
    std::string location_;
    void* handle_ = nullptr;
    int fd_ = -1;
    std::vector<const ModuleInfo*> modules_;
};

// The registration entry a library may export: extern "C" void tarn_module_register(TypeRegistry*).
inline constexpr const char* ModuleEntrySymbol = "tarn_module_register";
using ModuleEntry = void (*)(TypeRegistry*);

#define TARNWELL_MODULE_ENTRY(registry)                                          \
    extern "C" __attribute__((visibility("default"))) void tarn_module_register( \
        ::Net::Reflection::TypeRegistry* registry)

// Loads a shared library from its bytes and runs its registration entry, if it has one. A library the dynamic
// loader refuses: the plain error with the loader's text. An entry that registers after TypeRegistry::Freeze():
// invalid-operation, and the library stays loaded.
const Library& LoadLibrary(std::span<const uint8_t> bytes, std::string name, std::string location = {});
// Reads the whole file and loads its bytes; a file that cannot be read (missing, a folder, no regular file): the
// plain error naming it and the cause.
const Library& LoadLibraryFile(const std::string& path);
std::vector<const Library*> Libraries();

// Whether this executable exports its symbols, so that loaded libraries can bind to the framework in it.
bool HostExportsSymbols();

}  // namespace Net::Reflection
