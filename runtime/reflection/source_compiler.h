#pragma once
// Compiling source texts into a shared library with the system compiler. The sources are written into a private
// folder (mode 0700, removed afterwards), the compiler runs from an argument vector without a shell, and the
// library comes back as bytes, ready for LoadLibrary. For development tools: a shipped game has no compiler.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Net::Reflection {

struct CompilerSettings {
    // The compiler; a name without '/' is looked up on PATH.
    std::string compiler = "/usr/bin/g++";
    // Flags for a library that binds to this executable; the sanitizers this executable was built with are
    // added, so that both sides agree on instrumented containers.
    std::vector<std::string> options = DefaultOptions();
    // Include folders besides the sources' own folder; by default the framework's source root.
    std::vector<std::string> include_dirs = {DefaultIncludeDir()};

    static std::vector<std::string> DefaultOptions();
    static std::string DefaultIncludeDir();
};

struct CompileResult {
    bool succeeded = false;
    std::vector<uint8_t> library;     // the built library when succeeded
    std::vector<std::string> errors;  // the compiler's error lines (every line when none is marked as an error)
    std::string output;               // everything the compiler printed
};

// `files`: file name and text, in order. Names are plain file names: empty names, "." and "..", and names with
// '/' or a NUL are argument errors, before anything is written. Files ending in .cpp, .cc, .cxx or .c are compiled;
// the others (headers) are only written. `libraries` are linked by path. A file that cannot be written: the plain
// error. A compiler that cannot be started gives a failed result.
CompileResult CompileLibrary(const CompilerSettings& settings,
                             std::span<const std::pair<std::string, std::string>> files,
                             std::span<const std::string> libraries = {});

}  // namespace Net::Reflection
