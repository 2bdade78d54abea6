/*
 * Turns the bytes of a shared library into a loaded object with a permanent record, then lets its
 * entry function add types to the registry. LoadLibraryFile only reads the file and passes the
 * bytes to LoadLibrary, which does the rest under one process-wide lock. The record joins the list
 * after dlopen succeeds but before the entry runs, so a failing entry still leaves it listed.
 * References and pointers handed out stay valid because the records are heap objects that are not
 * removed.
 */
#include "runtime/reflection/library.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

#include "containers/exception.h"
#include "runtime/reflection/type_registry.h"
#include "runtime/storage/file_read.h"

// Looked up by HostExportsSymbols: present in the dynamic symbol table only when the executable exports.
extern "C" __attribute__((visibility("default"), used)) int tarnwell_reflection_host_marker() {
    return 1;
}

namespace Net::Reflection {

namespace {

struct LibraryList {
    std::recursive_mutex mutex;  // a registration entry may load a further library
    std::deque<std::unique_ptr<Library>> libraries;
};

LibraryList& List() {
    static LibraryList* const list = new LibraryList();  // never destroyed, like the libraries
    return *list;
}

void WriteAll(int fd, std::span<const uint8_t> bytes) {
    // One write may accept only part of the data: if 4 of 10 bytes go through, the next call
    // starts at offset 4 with 6 left. An interrupted call is retried from the same offset.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception(fmt::format("Cannot write the library into memory: {0}", std::strerror(errno)));
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void* Library::Symbol(const char* symbol) const {
    return handle_ != nullptr ? ::dlsym(handle_, symbol) : nullptr;
}

const Library& LoadLibrary(std::span<const uint8_t> bytes, std::string name, std::string location) {
    LibraryList& list = List();
    std::lock_guard lock(list.mutex);
    auto lib = std::make_unique<Library>();
    // An unnamed library is numbered by the current list size, so the first one loaded becomes
    // "library0".
    lib->name_ = name.empty() ? fmt::format("library{0}", list.libraries.size()) : std::move(name);
    lib->location_ = std::move(location);

    const int fd = ::memfd_create(lib->name_.c_str(), MFD_CLOEXEC);
    if (fd < 0) throw Exception(fmt::format("Cannot create a memory file: {0}", std::strerror(errno)));
    try {
        WriteAll(fd, bytes);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // The descriptor stays open for the life of the process: the loader knows objects by path, and a reused
    // descriptor number would otherwise name an older library.
    const std::string path = fmt::format("/proc/self/fd/{0}", fd);
    ::dlerror();
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call; RTLD_LOCAL keeps
    // this library's symbols from resolving references in libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        ::close(fd);
        throw Exception(fmt::format("Cannot load the library {0}: {1}", lib->name_, why != nullptr ? why : "?"));
    }
    lib->handle_ = handle;
    lib->fd_ = fd;
    list.libraries.push_back(std::move(lib));
    Library& loaded = *list.libraries.back();

    auto entry = reinterpret_cast<ModuleEntry>(::dlsym(handle, ModuleEntrySymbol));
    if (entry != nullptr) {
        TypeRegistry& registry = TypeRegistry::Instance();
        // The count before the entry runs marks where new modules begin: with 3 registered
        // already, attaching starts at index 3.
        const size_t first = registry.ModuleCount();
        try {
            entry(&registry);
        } catch (...) {
            // Modules registered before the exception still get their owner, but the library's own
            // module list stays empty.
            registry.AttachModules(first, &loaded);
            throw;
        }
        registry.AttachModules(first, &loaded);
        const auto modules = registry.Modules();
        for (size_t i = first; i < modules.size(); ++i)
            loaded.modules_.push_back(modules[i]);
    }
    return loaded;
}

const Library& LoadLibraryFile(const std::string& path) {
    const std::vector<uint8_t> bytes = Helper::ReadFileBytes(path, "the library file");
    // The stem drops only the last extension, so "libgame.so.1" is named "libgame.so".
    return LoadLibrary(bytes, std::filesystem::path(path).stem().string(), path);
}

std::vector<const Library*> Libraries() {
    LibraryList& list = List();
    std::lock_guard lock(list.mutex);
    // Copied under the lock, so the caller can iterate while other threads load more.
    std::vector<const Library*> out;
    for (const auto& l : list.libraries)
        out.push_back(l.get());
    return out;
}

bool HostExportsSymbols() {
    return ::dlsym(RTLD_DEFAULT, "tarnwell_reflection_host_marker") != nullptr;
}

}  // namespace Net::Reflection
