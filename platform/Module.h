#pragma once
// Modules: outside libraries loaded by name, and the program's own file name.
//
// A library named "X.dll" is the file "X.so" in the same folder; a name without an extension gets
// ".so" (Windows adds ".dll"); a program named "X.exe" is the file "X". A library name without a
// folder is looked up in the program's folder, never on the system's search path.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// "dir\\X.dll" -> "dir/X.so", "dir\\X" -> "dir/X.so", "X.DLL" -> "<program folder>/X.so".
std::string LibraryFileName(std::string_view windowsName);
// "X.exe" / "X.EXE" -> "X"; other names unchanged. Separators are made native.
std::string ProgramFileName(std::string_view windowsName);

// A loaded library (HMODULE); FreeLibrary is the destructor's work.
class Module {
public:
    Module() = default;
    ~Module();
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    void Free();

    // GetProcAddress: the exported symbol (extern "C"), or null.
    void* GetProcAddress(const char* name) const;
    template <class Function>
    Function GetProc(const char* name) const {
        return reinterpret_cast<Function>(GetProcAddress(name));
    }

private:
    friend Module LoadLibrary(std::string_view windowsName);
    friend Module LoadPinnedLibrary(std::string_view windowsName);
    friend Module LoadSystemLibrary(const std::string& fileName);
    explicit Module(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// Looks up a library's functions one by one for a table of them, noting whether every one was there.
class SymbolFinder {
public:
    explicit SymbolFinder(const Module& module) : module_(module) {}

    template <class Function>
    Function Find(const char* name) {
        Function found = module_.GetProc<Function>(name);
        foundAll_ = foundAll_ && found != nullptr;
        return found;
    }
    bool FoundAll() const { return foundAll_; }

private:
    const Module& module_;
    bool foundAll_ = true;
};

// LoadLibrary: loads LibraryFileName(windowsName); an empty Module when it cannot be loaded.
Module LoadLibrary(std::string_view windowsName);
// LoadLibrary with the library pinned (GetModuleHandleEx's GET_MODULE_HANDLE_EX_FLAG_PIN): freeing
// it leaves it in memory until the process ends, for a library whose threads outlive its use.
Module LoadPinnedLibrary(std::string_view windowsName);
// A library of the system by the file name its loader looks for ("libcurl.so.4"), loaded with what it
// needs, pinned: a system library may leave handlers that run at the process's end.
Module LoadSystemLibrary(const std::string& fileName);
// The loader's message for the last failed LoadLibrary on this thread (for diagnostics).
std::string LastLoadError();

// GetModuleFileName of the program: its absolute path (native form, letter case kept).
std::string GetModuleFileName();
// The folder of GetModuleFileName, without a trailing '/'.
std::string GetModuleFolder();
// Replaces the program's path (tests); an empty text returns to the real one. Returns the previous.
std::string SetModuleFileName(std::string path);

// The program's command line as it was started: argv[0] first, then every argument (GetCommandLine's
// stand-in; /proc/self/cmdline). An override set through SetCommandLineArgs wins (tests).
std::vector<std::string> GetCommandLineArgs();
// Replaces the command line (tests); an empty vector returns to the real one. Returns the previous.
std::vector<std::string> SetCommandLineArgs(std::vector<std::string> args);

}  // namespace platform
