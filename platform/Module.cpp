/*
 * Maps Windows-style library and program names to native files, loads libraries with the dynamic
 * loader, and reports the program's own path and command line. LibraryFileName rewrites a name
 * into a .so path, falling back to the program's folder, and Open passes that path to dlopen.
 * Module owns the handle, and moving a Module hands the handle over. The program path and
 * arguments are read from /proc unless a test has stored an override in the shared, mutex-guarded
 * ProgramPath.
 */
#include "platform/Module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/Path.h"

namespace platform {
namespace {

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    // Only the tail is lowercased, so suffix must be given in lower case.
    return text.size() >= suffix.size() &&
           GbkToLowerAscii(text.substr(text.size() - suffix.size())) == suffix;
}

// The extension of the last name of a native path, including its '.', or empty.
std::string_view Extension(std::string_view native) {
    // Only the last name is searched for a dot, so "lib.d/x" has no extension.
    std::size_t slash = native.rfind('/');
    std::string_view name = slash == std::string_view::npos ? native : native.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

struct ProgramPath {
    std::mutex lock;
    std::string override;
    std::vector<std::string> args;  // command-line override (tests)
};

ProgramPath& TheProgramPath() {
    static ProgramPath path;
    return path;
}

thread_local std::string t_lastLoadError;

}  // namespace

std::string LibraryFileName(std::string_view windowsName) {
    std::string native = NativePath(windowsName);
    std::string_view ext = Extension(native);
    // "X.DLL" becomes "X.so" and "X" becomes "X.so"; any other extension, such as "X.so.1", is
    // kept as it is.
    if (EndsWithNoCase(native, ".dll")) {
        native.resize(native.size() - 4);
        native += ".so";
    } else if (ext.empty()) {
        native += ".so";
    }
    // A name with no folder is resolved against the program's folder, not the loader's search
    // path.
    if (native.find('/') == std::string::npos) native = GetModuleFolder() + "/" + native;
    return native;
}

std::string ProgramFileName(std::string_view windowsName) {
    std::string native = NativePath(windowsName);
    if (EndsWithNoCase(native, ".exe")) native.resize(native.size() - 4);
    return native;
}

Module::~Module() { Free(); }

Module::Module(Module&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

// The self-check keeps self-assignment from closing the handle it would then keep.
Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        Free();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

void Module::Free() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

void* Module::GetProcAddress(const char* name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    return dlsym(handle_, name);
}

namespace {

void* OpenFile(const std::string& file, int extraFlags) {
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here, not at a
    // later call.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | extraFlags);
    if (handle == nullptr) {
        const char* message = dlerror();
        // The error text is kept per thread and is not cleared by a later successful load.
        t_lastLoadError = message != nullptr ? message : "cannot load " + file;
    }
    return handle;
}

void* Open(std::string_view windowsName, int extraFlags) { return OpenFile(LibraryFileName(windowsName), extraFlags); }

}  // namespace

Module LoadLibrary(std::string_view windowsName) { return Module(Open(windowsName, 0)); }

Module LoadPinnedLibrary(std::string_view windowsName) { return Module(Open(windowsName, RTLD_NODELETE)); }

Module LoadSystemLibrary(const std::string& fileName) { return Module(OpenFile(fileName, RTLD_NODELETE)); }

std::string LastLoadError() { return t_lastLoadError; }

std::string GetModuleFileName() {
    ProgramPath& path = TheProgramPath();
    {
        std::lock_guard guard(path.lock);
        if (!path.override.empty()) return path.override;
    }
    char buffer[PATH_MAX];
    // One byte is left spare, and the length is used, since readlink does not terminate the text;
    // a failure gives an empty path.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return std::string();
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string GetModuleFolder() { return ParentPath(GetModuleFileName()); }

std::string SetModuleFileName(std::string path) {
    ProgramPath& state = TheProgramPath();
    std::lock_guard guard(state.lock);
    // Swapping leaves the previous override in path, which is returned.
    std::swap(state.override, path);
    return path;
}

std::vector<std::string> GetCommandLineArgs() {
    ProgramPath& state = TheProgramPath();
    {
        std::lock_guard guard(state.lock);
        // A non-empty override wins; setting an empty vector returns to /proc.
        if (!state.args.empty()) return state.args;
    }
    std::vector<std::string> args;
    std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (!file) return args;
    std::string current;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        // Arguments in /proc/self/cmdline are separated by NUL bytes; each NUL ends one argument.
        if (c != 0) {
            current += static_cast<char>(c);
            continue;
        }
        args.push_back(current);
        current.clear();
    }
    std::fclose(file);
    return args;
}

std::vector<std::string> SetCommandLineArgs(std::vector<std::string> args) {
    ProgramPath& state = TheProgramPath();
    std::lock_guard guard(state.lock);
    std::swap(state.args, args);
    return args;
}

}  // namespace platform
