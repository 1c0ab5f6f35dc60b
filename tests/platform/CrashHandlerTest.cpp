#include "platform/CrashHandler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

const char kSecret[] = "hunter2-secret-token";

LONG DumpFilter(EXCEPTION_POINTERS* crash) {
    MiniDumpWriteDump("YwSafeLogin.dmp", *crash);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Runs crash() in a child process whose current folder is `folder`; returns the wait status.
int RunChild(const fs::path& folder, const std::function<void()>& crash) {
    pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(100);
        SetUnhandledExceptionFilter(DumpFilter);
        // A secret in a live stack frame, which the dump must not contain.
        volatile char onStack[sizeof kSecret];
        for (std::size_t i = 0; i < sizeof kSecret; ++i) onStack[i] = kSecret[i];
        crash();
        _exit(onStack[0] == 0 ? 101 : 102);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// A write to a page that may not be written.
void FaultingWrite() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) _exit(103);
    *static_cast<volatile int*>(page) = 1;
}

TEST(CrashHandler, WritesRegistersAndBacktraceThenEndsTheProcess) {
    struct Case {
        int signal;
        const char* name;
        std::function<void()> crash;
    } cases[] = {
        {SIGSEGV, "SIGSEGV", FaultingWrite},
        {SIGABRT, "SIGABRT", [] { std::abort(); }},
        {SIGILL, "SIGILL", [] { __builtin_trap(); }},
        {SIGFPE, "SIGFPE", [] { raise(SIGFPE); }},
        {SIGBUS, "SIGBUS", [] { raise(SIGBUS); }},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        int status = RunChild(dir.path(), c.crash);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name << " status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;

        std::string dump = testsupport::ReadFile(dir / "YwSafeLogin.dmp");
        EXPECT_NE(dump.find(std::string("signal ") + std::to_string(c.signal) + " (" + c.name + ")"), std::string::npos)
            << dump;
#if defined(__x86_64__)
        EXPECT_NE(dump.find("  rip 0x"), std::string::npos) << dump;
        EXPECT_NE(dump.find("  rsp 0x"), std::string::npos) << dump;
#endif
        EXPECT_NE(dump.find("backtrace:\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("test_platform_CrashHandlerTest"), std::string::npos) << dump;  // frames of this program
        EXPECT_EQ(dump.find(kSecret), std::string::npos);
        EXPECT_EQ(fs::status(dir / "YwSafeLogin.dmp").permissions() & fs::perms::others_read, fs::perms::none);
    }
}

TEST(CrashHandler, ReplacesAnOlderDump) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "YwSafeLogin.dmp", std::string(100000, 'o'));
    RunChild(dir.path(), FaultingWrite);
    std::string dump = testsupport::ReadFile(dir / "YwSafeLogin.dmp");
    EXPECT_EQ(dump.find('o' + std::string(10, 'o')), std::string::npos);
    EXPECT_EQ(dump.rfind("crash dump\n", 0), 0u);
}

TEST(CrashHandler, UninstalledFilterWritesNothing) {
    testsupport::TempDir dir;
    int status = RunChild(dir.path(), [] {
        if (SetUnhandledExceptionFilter(nullptr) != DumpFilter) _exit(104);
        raise(SIGABRT);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(fs::exists(dir / "YwSafeLogin.dmp"));
}

// The core size a crashing child allows itself: enough for a core to be written, if cut short.
constexpr rlim_t kCoreLimit = 16 << 20;

bool AllowCores() {
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) != 0) return false;
    core.rlim_cur = core.rlim_max == RLIM_INFINITY || core.rlim_max > kCoreLimit ? kCoreLimit : core.rlim_max;
    return setrlimit(RLIMIT_CORE, &core) == 0;
}

bool HasCoreFile(const fs::path& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("core", 0) == 0) return true;
    return false;
}

// A child that allows itself cores crashes; with core dumps disabled (even when it raises its limit
// again afterwards) the kernel writes none, and the filter's own dump is still written.
TEST(CrashHandler, DisabledCoreDumpsLeaveOnlyTheFiltersOwnDump) {
    enum Setting { kLeftOn, kDisabled, kDisabledThenLimitRaised };
    struct Case {
        const char* name;
        Setting setting;
    } cases[] = {{"left on", kLeftOn}, {"disabled", kDisabled}, {"disabled, limit raised again", kDisabledThenLimitRaised}};
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        int status = RunChild(dir.path(), [&c] {
            if (!AllowCores()) _exit(110);
            if (c.setting != kLeftOn) {
                if (!DisableCoreDumps()) _exit(111);
                rlimit core{};
                if (getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0) _exit(112);
                if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) _exit(113);
            }
            if (c.setting == kDisabledThenLimitRaised && !AllowCores()) _exit(114);
            FaultingWrite();
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGSEGV) << c.name;
        EXPECT_NE(testsupport::ReadFile(dir / "YwSafeLogin.dmp").find("signal 11 (SIGSEGV)"), std::string::npos)
            << c.name;
        if (c.setting == kLeftOn) {
            if (!WCOREDUMP(status)) GTEST_SKIP() << "this machine writes no core files, so none can be missed";
            continue;
        }
        EXPECT_FALSE(WCOREDUMP(status)) << c.name;
        EXPECT_FALSE(HasCoreFile(dir.path())) << c.name;
    }
}

// The soft core limit that a program started by this process reports (/proc/self/limits); -1 when
// it could not be read, -2 for "unlimited".
long long StartedProgramsCoreLimit() {
    ProcessStart start("/usr/bin/cat", {"/proc/self/limits"});
    start.pipeStdout = true;
    auto cat = Process::Start(start);
    if (!cat) return -1;
    std::string limits;
    char buffer[512];
    for (int i = 0; i < 1000 && cat->Stdout().WaitReadable(10'000); ++i) {
        int n = cat->Stdout().Read(buffer, sizeof buffer);
        if (n <= 0) break;
        limits.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t line = limits.find("Max core file size");
    if (line == std::string::npos) return -1;
    std::istringstream fields(limits.substr(line + std::strlen("Max core file size")));
    std::string soft;
    fields >> soft;
    return soft == "unlimited" ? -2 : std::atoll(soft.c_str());
}

// The launcher keeps cores off for itself only: the game and every other program it starts get the
// core limit the launcher was started with, whatever the player's shell set.
TEST(CrashHandler, ProgramsStartedAfterDisablingCoreDumpsGetTheLimitTheLauncherHad) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!AllowCores()) _exit(110);
        rlimit before{};
        if (getrlimit(RLIMIT_CORE, &before) != 0 || before.rlim_cur == 0) _exit(111);
        if (!DisableCoreDumps()) _exit(112);
        if (StartedProgramsCoreLimit() != static_cast<long long>(before.rlim_cur)) _exit(113);
        rlimit own{};
        if (getrlimit(RLIMIT_CORE, &own) != 0 || own.rlim_cur != 0) _exit(114);  // still none for itself
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "113: the started program got another core limit";
}

TEST(CrashHandler, ADumpThatCannotBeCreatedFails) {
    EXCEPTION_POINTERS crash{SIGSEGV};
    EXPECT_FALSE(MiniDumpWriteDump("", crash));
    EXPECT_FALSE(MiniDumpWriteDump("/nonexistent-folder/YwSafeLogin.dmp", crash));
    EXPECT_FALSE(MiniDumpWriteDump(std::string(5000, 'x').c_str(), crash));
}

}  // namespace
