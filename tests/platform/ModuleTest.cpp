/*
 * Tests how Windows-style module names become library and program paths, loading a copied test
 * library and finding its exports, moving and freeing a Module, pinned loads that stay mapped
 * after Free, and lookup of bare names in the program's folder. ProgramPathGuard replaces the
 * program path that bare names and GetModuleFolder resolve against, and puts it back when it
 * leaves scope.
 */
#include "platform/Module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

// A real shared library built with the tests, copied under the name each test needs.
const char* const kLoadable = VORN_LOADABLE_MODULE;
using Answer = int (*)(int);

class ProgramPathGuard {
public:
    // SetModuleFileName returns the path it replaces; keeping it lets the destructor restore it,
    // so nested guards unwind in order.
    explicit ProgramPathGuard(std::string path) : previous_(SetModuleFileName(std::move(path))) {}
    ~ProgramPathGuard() { SetModuleFileName(previous_); }

private:
    std::string previous_;
};

TEST(Module, NamesOfOutsideModules) {
    ProgramPathGuard program("/opt/Vorn Launcher/vorn");
    struct Case {
        const char* in;
        const char* library;
        const char* program;
    } cases[] = {
        {"\\game\\OstrelData", "/game/OstrelData.so", "/game/OstrelData"},
        {"/game/OstrelData.dll", "/game/OstrelData.so", "/game/OstrelData.dll"},
        {"/game/Lib.DLL", "/game/Lib.so", "/game/Lib.DLL"},
        {"/game/p2p.exe", "/game/p2p.exe", "/game/p2p"},
        {"/game/P2P.EXE", "/game/P2P.EXE", "/game/P2P"},
        {"/game/chrome\\libcef_dll_wrapper", "/game/chrome/libcef_dll_wrapper.so", "/game/chrome/libcef_dll_wrapper"},
        {"User32.DLL", "/opt/Vorn Launcher/User32.so", "User32.DLL"},
        {"/game.dir/name", "/game.dir/name.so", "/game.dir/name"},
    };
    // Per the table, backslashes become slashes; ".dll" in any letter case becomes ".so" and a
    // name without an extension gets ".so"; ".exe" stays for a library but is dropped for a
    // program. A dot in a folder name is not an extension: "/game.dir/name" gives
    // "/game.dir/name.so".
    for (const Case& c : cases) {
        EXPECT_EQ(LibraryFileName(c.in), c.library) << c.in;
        EXPECT_EQ(ProgramFileName(c.in), c.program) << c.in;
    }
}

TEST(Module, LoadsLibraryAndFindsExports) {
    testsupport::TempDir dir;
    fs::copy_file(kLoadable, dir / "OstrelData.so");
    // The backslash and the missing extension are resolved by the loader, so this finds the copy
    // named OstrelData.so.
    Module module = LoadLibrary(dir.str() + "\\OstrelData");
    ASSERT_TRUE(module) << LastLoadError();
    Answer function = module.GetProc<Answer>("LoadableModuleAnswer");
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function(20), 41);
    EXPECT_EQ(module.GetProcAddress("NoSuchExport"), nullptr);

    // After the move the source is empty; after Free, lookups return null instead of failing.
    Module moved = std::move(module);
    EXPECT_FALSE(module);
    EXPECT_TRUE(moved);
    moved.Free();
    EXPECT_FALSE(moved);
    EXPECT_EQ(moved.GetProcAddress("LoadableModuleAnswer"), nullptr);
}

// Whether a file is mapped into this process.
bool Mapped(const fs::path& file) {
    // The test is true while any mapping of the file remains in this process.
    std::string maps = testsupport::ReadFile("/proc/self/maps");
    return maps.find(file.string()) != std::string::npos;
}

TEST(Module, APinnedLibraryStaysInMemoryAfterItIsFreed) {
    struct Case {
        Module (*load)(std::string_view);
        bool staysMapped;
    };
    // Both cases load and free the same way; only the pinned load keeps the file mapped, so its
    // function pointer stays callable after Free.
    for (Case c : {Case{LoadLibrary, false}, Case{LoadPinnedLibrary, true}}) {
        testsupport::TempDir dir;
        fs::copy_file(kLoadable, dir / "ZeZoruvid.so");
        Module module = c.load(dir.str() + "/ZeZoruvid.dll");
        ASSERT_TRUE(module) << LastLoadError();
        Answer function = module.GetProc<Answer>("LoadableModuleAnswer");
        ASSERT_TRUE(Mapped(dir / "ZeZoruvid.so"));
        module.Free();
        ASSERT_EQ(Mapped(dir / "ZeZoruvid.so"), c.staysMapped);
        if (c.staysMapped) {
            EXPECT_EQ(function(1), 3) << "its code still runs";
        }
    }
}

TEST(Module, MissingLibraryGivesEmptyModule) {
    testsupport::TempDir dir;
    Module module = LoadLibrary((dir / "OstrelData.dll").string());
    EXPECT_FALSE(module);
    // The error names the resolved ".so" file, not the ".dll" name that was asked for.
    EXPECT_NE(LastLoadError().find("OstrelData.so"), std::string::npos);
}

TEST(Module, BareNamesAreLookedUpInTheProgramsFolder) {
    testsupport::TempDir dir;
    fs::copy_file(kLoadable, dir / "Helper.so");
    ProgramPathGuard program((dir / "vorn").string());
    EXPECT_TRUE(LoadLibrary("Helper.dll"));
    EXPECT_FALSE(LoadLibrary("libc.so.6"));  // never from the system's search path
}

TEST(Module, ProgramPathIsTheRealOneUnlessReplaced) {
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(length, 0);
    const std::string real(buffer, static_cast<std::size_t>(length));
    EXPECT_EQ(GetModuleFileName(), real);
    EXPECT_EQ(GetModuleFileName().front(), '/');
    {
        ProgramPathGuard program("/Games/Vantaris Online/Vorn");
        EXPECT_EQ(GetModuleFileName(), "/Games/Vantaris Online/Vorn");
        EXPECT_EQ(GetModuleFolder(), "/Games/Vantaris Online");  // letter case kept
    }
    EXPECT_EQ(GetModuleFileName(), real);
}

}  // namespace
