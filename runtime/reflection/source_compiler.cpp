/*
 * Builds a shared library from source texts by running an external compiler, and hands it back as
 * bytes. CompileLibrary checks the names, writes the texts into a TempFolder, assembles the
 * argument vector and passes it to Run, which spawns the program and gathers both output streams
 * through one pipe. A failed compile comes back as a result with error lines taken from that
 * output, while a bad name or an unwritable file throws. The folder lives only as long as the
 * call, so the library is read into memory first.
 */
#include "runtime/reflection/source_compiler.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "containers/exception.h"

extern char** environ;

namespace Net::Reflection {

namespace fs = std::filesystem;

namespace {

bool IsSourceFile(const std::string& name) {
    // The match is case-sensitive, so "A.CPP" is written but not compiled.
    const std::string ext = fs::path(name).extension().string();
    return ext == ".cpp" || ext == ".cc" || ext == ".cxx" || ext == ".c";
}

void CheckFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        throw ArgumentException(fmt::format("'{0}' is not a plain file name.", name), "codes");
    }
}

// The private folder and everything in it go when the compile ends, also on an error.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tarnwell-build-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw Exception(fmt::format("Cannot create a build folder: {0}", std::strerror(errno)));
        }
        path_ = pattern;
    }
    ~TempFolder() {
        // The error_code overload keeps remove_all from throwing out of a destructor; a failed
        // removal is ignored.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// The child's environment: ours, with messages in the C locale so that error lines are recognisable.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // Dropping the old entries first avoids two values for one name. Other LC_ variables may
        // stay, because LC_ALL overrides them.
        if (entry.starts_with("LC_ALL=") || entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=")) continue;
        env.emplace_back(entry);
    }
    env.emplace_back("LC_ALL=C");
    env.emplace_back("LANG=C");
    return env;
}

// The pointers lead into the strings of `items`, which must neither change nor go away until the
// spawn call has returned. The null at the end is the terminator that exec expects.
std::vector<char*> Pointers(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (std::string& s : items)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Runs the program, collecting its standard output and error; returns the exit status, or -1 with `output`
// holding the reason when it could not start.
int Run(std::vector<std::string> argv, std::string& output) {
    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies at 1 and 2 do
    // not inherit that flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        output = fmt::format("cannot create a pipe: {0}", std::strerror(errno));
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    pid_t pid = 0;
    const bool search = argv.front().find('/') == std::string::npos;
    const int rc = search ? ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data())
                          : ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    // The write end is closed before reading: read reports the end of the output only when no
    // write end is open, and the parent's own copy would keep it waiting forever.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        output = fmt::format("cannot run {0}: {1}", argv.front(), std::strerror(rc));
        return -1;
    }
    char buffer[4096];
    // Reading to the end comes before waitpid, since a compiler that fills the pipe would block
    // and never exit. An interrupted read is retried; another error ends the loop.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A death by signal is mapped above 128, so signal 9 gives 137 and is not mistaken for
    // success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::vector<std::string> ErrorLines(const std::string& output) {
    std::vector<std::string> errors;
    std::vector<std::string> all;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line.find("error:") != std::string::npos) errors.push_back(line);
        all.push_back(std::move(line));
    }
    return errors.empty() ? all : errors;
}

}  // namespace

std::vector<std::string> CompilerSettings::DefaultOptions() {
    // -fPIC and -shared make a loadable library; -ffp-contract=off stops the compiler from fusing
    // a * b + c into one operation with a single rounding.
    std::vector<std::string> options = {"-std=c++20", "-O2", "-fPIC", "-shared", "-ffp-contract=off"};
#if defined(__SANITIZE_ADDRESS__)
    options.emplace_back("-fsanitize=address");
#endif
#if defined(__SANITIZE_THREAD__)
    options.emplace_back("-fsanitize=thread");
#endif
    return options;
}

// __FILE__ is fixed when this code is compiled: "/src/runtime/reflection/source_compiler.cpp"
// gives "/src", which must exist where the program runs.
std::string CompilerSettings::DefaultIncludeDir() {
    // This file sits at <root>/runtime/reflection/.
    return fs::path(__FILE__).parent_path().parent_path().parent_path().string();
}

CompileResult CompileLibrary(const CompilerSettings& settings,
                             std::span<const std::pair<std::string, std::string>> files,
                             std::span<const std::string> libraries) {
    for (const auto& [name, text] : files)
        CheckFileName(name);
    CompileResult result;
    TempFolder folder;
    std::vector<std::string> sources;
    for (const auto& [name, text] : files) {
        const fs::path path = folder.Path() / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffered text, so testing the stream afterwards also catches a full
        // disk.
        out.close();
        if (!out) throw Exception(fmt::format("Cannot write the source file {0}", path.string()));
        if (IsSourceFile(name)) sources.push_back(path.string());
    }
    if (sources.empty()) {
        result.errors.push_back("error: no source file (.cpp, .cc, .cxx, .c) to compile");
        return result;
    }
    const fs::path output = folder.Path() / "library.so";
    std::vector<std::string> argv = {settings.compiler};
    argv.insert(argv.end(), settings.options.begin(), settings.options.end());
    argv.push_back("-I" + folder.Path().string());
    for (const std::string& dir : settings.include_dirs)
        argv.push_back("-I" + dir);
    argv.insert(argv.end(), sources.begin(), sources.end());
    argv.push_back("-o");
    argv.push_back(output.string());
    // Libraries follow the sources because the linker resolves symbols from left to right.
    argv.insert(argv.end(), libraries.begin(), libraries.end());

    const int status = Run(std::move(argv), result.output);
    if (status != 0 || !fs::exists(output)) {
        // When the program could not start, the output holds Run's reason, which becomes the error
        // text.
        result.errors = ErrorLines(result.output);
        if (result.errors.empty()) result.errors.push_back(fmt::format("the compiler ended with status {0}", status));
        return result;
    }
    std::ifstream in(output, std::ios::binary);
    result.library.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    result.succeeded = !result.library.empty();
    if (!result.succeeded) result.errors.push_back("the compiler wrote no library");
    return result;
}

}  // namespace Net::Reflection
