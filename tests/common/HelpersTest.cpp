/*
 * Tests the shared helpers: reading a version from a download URL, splitting and testing paths,
 * creating folder chains, converting GBK text to wide text, debug printing, enabling a privilege,
 * ending the downloader process, and writing a crash dump. Each test builds its own input, mostly
 * in a TempDir, and calls the helper directly. The KillP2PProcess tests point the platform's
 * process list at a folder of symlinks, so the helper sees only processes the test started. SetUp
 * must run before any Show call, and TearDown puts the previous list root back.
 */
#include "common/Helpers.h"

#include "platform/DebugOutput.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// The table fixes the rule for the part after the last slash. A part of 8, 10 or 11 characters
// gives the digits at positions 0 to 3. A part of 13, 15 or 16 characters gives positions 5 to 8.
// Non-digits or an out-of-range value give 1000, any other length gives 0, and no slash gives
// 1000. For example, "1234.patch" has 10 characters, so it gives 1234.
TEST(ParseVersionFromUrl, ReadsTheFourDigitsOfKnownSegmentLengths) {
    const std::pair<const char*, int> cases[] = {
        {"http://h/p/1234.zip", 1234},          // 8 characters, positions 0 to 3
        {"http://h/p/1000.zip", 1000},          // outside 1001 to 9998
        {"http://h/p/9999.zip", 1000},
        {"http://h/p/abcd.zip", 1000},
        {"http://h/p/1234.patch", 1234},        // 10
        {"http://h/p/2345.patch7", 2345},       // 11
        {"http://h/p/12345.zip", 0},            // 9
        {"http://h/p/123456789012", 0},         // 12
        {"http://h/p/patch1234.zip", 1234},     // 13, positions 5 to 8
        {"http://h/p/patch3456.patch", 3456},   // 15
        {"http://h/p/patch4567.patch7", 4567},  // 16
        {"no slash at all", 1000},
        {"http://h/p/", 0},
    };
    // Streaming the URL into the failure message shows which row failed.
    for (const auto& [url, version] : cases) EXPECT_EQ(ParseVersionFromUrl(url), version) << url;
}

TEST(GetParentDir, BackslashFirstThenSlash) {
    // A backslash is searched for first: "a\\b/c" splits at the backslash and gives "a", even
    // though a slash comes later. Only without a backslash does the last slash decide, and a path
    // with neither gives an empty string.
    EXPECT_EQ(GetParentDir("a\\b/c"), "a");
    EXPECT_EQ(GetParentDir("a/b/c"), "a/b");
    EXPECT_EQ(GetParentDir("abc"), "");
}

TEST(PathTests, FilesAndFolders) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    EXPECT_TRUE(DirExists(dir.str()));
    // A trailing separator of either kind still counts as the folder.
    EXPECT_TRUE(DirExists(dir.str() + "\\"));
    EXPECT_TRUE(DirExists(dir.str() + "/"));
    EXPECT_FALSE(DirExists((dir / "file").string()));
    EXPECT_FALSE(DirExists(""));
    EXPECT_TRUE(FileExists((dir / "file").string()));
    EXPECT_FALSE(FileExists(dir.str()));
    // PathExists takes a C string and is true for folders as well as files.
    EXPECT_TRUE(PathExists(dir.str().c_str()));
    EXPECT_FALSE(FileExists((dir / "missing").string()));
    EXPECT_TRUE(PathExists((dir / "file").c_str()));
    EXPECT_FALSE(PathExists((dir / "missing").c_str()));
}

TEST(MakeDirs, CreatesTheWholeChain) {
    TempDir dir;
    // An empty path fails instead of creating anything.
    EXPECT_FALSE(MakeDirs(""));
    // Both missing levels are created by one call, with backslash separators.
    EXPECT_TRUE(MakeDirs(dir.str() + "\\x\\y"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "x" / "y"));
    // An existing prefix and a trailing slash are accepted, and only z is new.
    EXPECT_TRUE(MakeDirs(dir.str() + "/x/y/z/"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "x" / "y" / "z"));
    // A file in the way of a deeper folder stops the chain there.
    WriteFile(dir / "f", "x");
    EXPECT_FALSE(MakeDirs(dir.str() + "/f/g"));
}

TEST(AnsiToWide, ConvertsGbk) {
    wchar_t out[4];
    // The buffer holds 4 wide characters. The two GBK characters take slots 0 and 1, 'a' takes
    // slot 2, and the terminator takes slot 3, so 'b' is dropped and the output stays terminated.
    AnsiToWideBuf("\xCB\xCE\xCC\xE5" "ab", out, 4);
    EXPECT_EQ(std::wstring(out), L"\u5B8B\u4F53a");
    EXPECT_EQ(AnsiToWideStr("\xCB\xCE\xCC\xE5"), L"\u5B8B\u4F53");
}

TEST(DebugPrintf, FormatsIntoTheDebugOutput) {
    // The capture collects what DebugPrintf sends while it exists.
    platform::DebugOutputCapture capture;
    DebugPrintf("%s=%d", "count", 42);
    DebugPrintf("%s", std::string(2000, 'x').c_str());
    EXPECT_EQ(capture.Text().substr(0, 8), "count=42");
    // The second message is cut to 1023 characters, so the capture holds 8 + 1023 = 1031
    // characters with no separator between the messages.
    EXPECT_EQ(capture.Text().size(), 8u + 1023u);
}

TEST(EnablePrivilege, SucceedsAsForAPrivilegeNotHeld) { EXPECT_EQ(EnablePrivilege("SeDebugPrivilege"), 0); }

// The process list shows only the test's own children, so that downloaders of tests running at
// the same time are neither seen nor ended.
class KillP2PProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_ / "proc");
        // The old root is kept so TearDown can restore it, and the new proc folder starts empty.
        previousRoot_ = platform::SetProcessListRoot((dir_ / "proc").string());
    }
    void TearDown() override { platform::SetProcessListRoot(previousRoot_); }

    // Lists a child in the test's process list.
    void Show(const platform::Process& process) {
        const std::string pid = std::to_string(process.Pid());
        // A pid-named symlink to the real /proc entry is what makes a process visible in the
        // test's list.
        std::filesystem::create_directory_symlink("/proc/" + pid, dir_ / "proc" / pid);
    }
    // A running copy of sleep under the given file name, listed.
    std::unique_ptr<platform::Process> StartNamed(const std::string& name) {
        const std::filesystem::path program = dir_ / name;
        // The copy's file name is the name the process list reports. Overwriting lets a name be
        // reused.
        std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
        std::unique_ptr<platform::Process> process =
            platform::Process::Start(platform::ProcessStart(program.string(), {"30"}));
        // A failed start returns null and is not listed; callers assert on the pointer.
        if (process) Show(*process);
        return process;
    }

    TempDir dir_;

private:
    std::string previousRoot_;
};

TEST_F(KillP2PProcessTest, EndsTheFirstOwnDownloaderWhateverItsLetterCase) {
    std::unique_ptr<platform::Process> other = StartNamed("other");
    std::unique_ptr<platform::Process> p2p = StartNamed("P2P.EXE");
    ASSERT_TRUE(other && p2p);
    // Only the entry named P2P.EXE is ended, so the name match ignores letter case. Wait(5000)
    // true means it ended within five seconds, and Wait(0) false means other still runs.
    KillP2PProcess();
    EXPECT_TRUE(p2p->Wait(5000));
    EXPECT_FALSE(other->Wait(0));
    // other is stopped by hand, because the helper left it running.
    other->Terminate();
    KillP2PProcess();  // none running: nothing happens
}

// The list shows a downloader under a pid that by now runs another program (as after the
// downloader ended and its pid was given out again): that program is left alone.
TEST_F(KillP2PProcessTest, EndsOnlyTheProgramTheListShowed) {
    std::unique_ptr<platform::Process> p2p = StartNamed("p2p");
    std::filesystem::copy_file("/bin/sleep", dir_ / "other");
    std::unique_ptr<platform::Process> other =
        platform::Process::Start(platform::ProcessStart((dir_ / "other").string(), {"30"}));
    ASSERT_TRUE(p2p && other);
    // p2p's own entry is removed, and its /proc link is listed under other's pid. The list
    // therefore shows the downloader's details beside a pid that belongs to a different program.
    std::filesystem::remove(dir_ / "proc" / std::to_string(p2p->Pid()));
    std::filesystem::create_directory_symlink("/proc/" + std::to_string(p2p->Pid()),
                                              dir_ / "proc" / std::to_string(other->Pid()));
    // Before the kill, the lookup sees exactly one downloader entry.
    ASSERT_EQ(platform::FindProcessesByName("p2p.exe").size(), 1u);
    KillP2PProcess();
    EXPECT_FALSE(other->Wait(500));  // a kill would have ended it by then
    // p2p survives too, because it is no longer listed under its own pid.
    EXPECT_FALSE(p2p->Wait(0));
    other->Terminate();
    p2p->Terminate();
}

TEST_F(KillP2PProcessTest, LeavesOtherUsersDownloadersAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
    const std::filesystem::path program = dir_ / "p2p";
    std::filesystem::copy_file("/bin/sleep", program);
    // The other user must reach and run the copy, so both the file and its folder get mode 0755.
    chmod(program.c_str(), 0755);
    chmod(dir_.str().c_str(), 0755);
    // Started as another user: setpriv switches the ids, then runs the program in its place.
    std::unique_ptr<platform::Process> foreign = platform::Process::Start(platform::ProcessStart(
        "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", program.string(), "30"}));
    ASSERT_TRUE(foreign);
    Show(*foreign);
    // setpriv needs time to run the program. The loop polls every 20 ms, up to 250 times (about
    // five seconds), until the list shows the name.
    for (int i = 0; i < 250 && platform::FindProcessesByName("p2p.exe").empty(); ++i) platform::Sleep(20);
    ASSERT_FALSE(platform::FindProcessesByName("p2p.exe").empty());
    std::unique_ptr<platform::Process> own = StartNamed("p2p.exe");
    ASSERT_TRUE(own);
    KillP2PProcess();
    EXPECT_TRUE(own->Wait(5000));
    EXPECT_FALSE(foreign->Wait(0));
    // The foreign process is ended directly with SIGKILL, and the Wait that follows confirms it
    // ended.
    kill(foreign->Pid(), SIGKILL);
    EXPECT_TRUE(foreign->Wait(5000));
}

// Runs inside the death-test child: it moves to the folder, installs CrashDumpFilter, then raises
// SIGSEGV so the filter runs there.
void CrashInFolder(const std::string& folder) {
    std::filesystem::current_path(folder);
    platform::SetUnhandledExceptionFilter(CrashDumpFilter);
    std::raise(SIGSEGV);
}

TEST(CrashDumpFilter, WritesTheDumpIntoTheCurrentFolder) {
    TempDir dir;
    // The empty pattern accepts any output. The folder change happens only in the child.
    EXPECT_DEATH(CrashInFolder(dir.str()), "");
    // The dump has a fixed file name, and a size above zero shows the filter wrote it into the
    // current folder.
    EXPECT_GT(std::filesystem::file_size(dir / "YwSafeLogin.dmp"), 0u);
}

}  // namespace
