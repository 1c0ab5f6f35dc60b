#include "platform/Process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <signal.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/Rerun.h"
#include "tests/support/TempDir.h"

namespace {

using platform::Process;
using platform::ProcessStart;
using testsupport::TempDir;

constexpr std::uint32_t kWaitMs = 10'000;

// Everything the program writes to its output pipe until it closes it.
std::string ReadAll(platform::PipeEnd& pipe) {
    std::string text;
    char buffer[256];
    for (int i = 0; i < 10'000; ++i) {
        if (!pipe.WaitReadable(kWaitMs)) break;
        int n = pipe.Read(buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Ends a program the test started, also when an assertion left the test early.
struct EndOnExit {
    Process* process;
    ~EndOnExit() {
        if (process) process->Terminate();
    }
};

// A program name that no other test running at the same time uses.
std::string UniqueName(const std::string& stem, const std::string& suffix = "") {
    return stem + std::to_string(getpid()) + suffix;
}

std::unique_ptr<Process> StartCapturing(ProcessStart start) {
    start.pipeStdout = true;
    return Process::Start(start);
}

// A copy of the sleep program under another file name, e.g. the downloader's "P2P.EXE".
std::string SleepCopy(const TempDir& dir, const std::string& name) {
    std::filesystem::path copy = dir / name;
    std::filesystem::copy_file("/usr/bin/sleep", copy);
    return copy.string();
}

TEST(Process, ArgumentsReachTheProgramAsGivenWithoutAShell) {
    auto p = StartCapturing(ProcessStart{"/usr/bin/printf", {"[%s]", "two words", "$HOME;`id`|*", ""}});
    ASSERT_TRUE(p);
    EXPECT_EQ(ReadAll(p->Stdout()), "[two words][$HOME;`id`|*][]");
    ASSERT_TRUE(p->Wait(kWaitMs));
    EXPECT_EQ(p->ExitCode(), 0);
}

TEST(Process, RunsInTheWorkingFolderWithTheGivenEnvironment) {
    TempDir dir;
    auto pwd = StartCapturing(ProcessStart{"/usr/bin/pwd", {}, dir.str()});
    ASSERT_TRUE(pwd);
    EXPECT_EQ(ReadAll(pwd->Stdout()), std::filesystem::canonical(dir.path()).string() + "\n");

    ProcessStart env{"/usr/bin/env"};
    env.environment = std::vector<std::string>{"ONLY=this value"};
    auto e = StartCapturing(env);
    ASSERT_TRUE(e);
    EXPECT_EQ(ReadAll(e->Stdout()), "ONLY=this value\n");
}

TEST(Process, ARelativeProgramPathIsSeenFromTheLaunchersFolder) {
    TempDir dir;
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path("/usr");
    auto p = StartCapturing(ProcessStart{"bin/pwd", {}, dir.str()});
    std::filesystem::current_path(previous);
    ASSERT_TRUE(p);
    EXPECT_EQ(ReadAll(p->Stdout()), std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Process, WindowsStylePathsAreMadeNative) {
    TempDir dir;
    std::filesystem::create_directories(dir / "game" / "bin");
    std::filesystem::copy_file("/usr/bin/pwd", dir / "game" / "bin" / "client");
    std::string windowsFolder = dir.str() + "\\game";
    auto p = StartCapturing(ProcessStart{windowsFolder + "\\bin\\client", {"-L"}, windowsFolder});
    ASSERT_TRUE(p);
    EXPECT_EQ(ReadAll(p->Stdout()), (dir / "game").string() + "\n");
}

// A descriptor left open without close-on-exec (by a library, say) never reaches a child: it sees the
// standard slots alone, redirected or not.
TEST(Process, TheChildInheritsNoDescriptorBeyondTheStandardOnes) {
    int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    int leakedPipe[2];
    ASSERT_GE(leaked, 0);
    ASSERT_EQ(::pipe(leakedPipe), 0);
    for (bool pipeStdin : {false, true}) {
        ProcessStart start{"/usr/bin/sh", {"-c", "ls /proc/$$/fd"}};
        start.pipeStdin = pipeStdin;
        auto p = StartCapturing(start);
        ASSERT_TRUE(p);
        // Without an input pipe the child's standard input is the test's, which may be closed.
        std::string expected = pipeStdin || ::fcntl(0, F_GETFD) != -1 ? "0\n1\n2\n" : "1\n2\n";
        EXPECT_EQ(ReadAll(p->Stdout()), expected) << (pipeStdin ? "with" : "without") << " an input pipe";
        ASSERT_TRUE(p->Wait(kWaitMs));
    }
    ::close(leaked);
    ::close(leakedPipe[0]);
    ::close(leakedPipe[1]);
}

// A shell command that reports its shell's process group and session as its own /proc entry lists them
// (fields 5 and 6).
constexpr const char* kReportGroupAndSession =
    "read -r _ _ _ _ group session _ </proc/$$/stat; echo \"group $group session $session\"";

// What kReportGroupAndSession reports for group and session.
std::string GroupAndSessionLine(pid_t group, pid_t session) {
    return "group " + std::to_string(group) + " session " + std::to_string(session) + "\n";
}

// A program left to run on after the launcher leaves leads a session and process group of its own,
// which no hang-up of the launcher's terminal reaches; any other stays in the starter's. Either way it
// gets the same arguments, folder, environment and descriptors.
TEST(Process, AProgramLeftToRunOnLeadsASessionOfItsOwnAndIsOtherwiseStartedAlike) {
    TempDir dir;
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    const std::string report =
        std::string(kReportGroupAndSession) + "; echo \"$1|$PWD|$ONLY\"; /usr/bin/ls /proc/$$/fd";
    struct Row {
        const char* what;
        bool ownSession;
    };
    for (const Row& row : {Row{"in the starter's session", false}, Row{"in a session of its own", true}}) {
        SCOPED_TRACE(row.what);
        ProcessStart start{"/usr/bin/sh", {"-c", report, "sh", "two words"}, dir.str()};
        start.environment = std::vector<std::string>{"ONLY=this value"};
        start.pipeStdin = true;
        start.ownSession = row.ownSession;
        auto p = StartCapturing(start);
        ASSERT_TRUE(p);
        const pid_t group = row.ownSession ? p->Pid() : getpgrp();
        const pid_t session = row.ownSession ? p->Pid() : getsid(0);
        EXPECT_EQ(ReadAll(p->Stdout()),
                  GroupAndSessionLine(group, session) + "two words|" + folder + "|this value\n0\n1\n2\n");
        ASSERT_TRUE(p->Wait(kWaitMs));
        EXPECT_EQ(p->ExitCode(), 0);
    }
}

constexpr const char* kStrace = "/usr/bin/strace";
// How long the tracer holds a child at its setsid, and how long the child must run on after that.
constexpr int kHeldInSetsidMs = 1000;
constexpr int kRunsOnMs = 1500;
constexpr int kLookMs = 10;

// Looks every kLookMs whether check holds, for timeoutMs at most; whether it held.
bool WaitUntil(const std::function<bool()>& check, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += kLookMs) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
    }
    return check();
}

// The next line the program writes, without its end; what came when the pipe ended or stayed quiet.
std::string ReadLine(platform::PipeEnd& pipe) {
    std::string line;
    char c = 0;
    for (int i = 0; i < 1000 && pipe.WaitReadable(kWaitMs) && pipe.Read(&c, 1) == 1 && c != '\n'; ++i) line += c;
    return line;
}

// Ends, when the test does, a process it started, through a pidfd taken while that process surely
// ran: no later program given the same pid is reached.
class KillOnExit {
public:
    KillOnExit() = default;
    KillOnExit(const KillOnExit&) = delete;
    KillOnExit& operator=(const KillOnExit&) = delete;
    void Hold(pid_t pid) { pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
    ~KillOnExit() {
        if (pidfd_ < 0) return;
        syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
        close(pidfd_);
    }

private:
    int pidfd_ = -1;
};

// Ends strace once the test has ended its tracees: it leaves of itself then, having reaped them.
struct EndTracerOnExit {
    Process* tracer;
    ~EndTracerOnExit() {
        if (!tracer->Wait(kWaitMs)) tracer->Terminate();
    }
};

// The pid that strace's output (-f) shows entering setsid; 0 before one has.
pid_t PidEnteringSetsid(const std::string& traceFile) {
    std::istringstream lines(testsupport::ReadFile(traceFile));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("setsid(") != std::string::npos) return std::atoi(line.c_str());
    }
    return 0;
}

// Whether signal, sent to pid's process, waits there (its status file's ShdPnd, in hexadecimal).
bool SignalPending(pid_t pid, int signal) {
    std::istringstream lines(testsupport::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// Whether pid runs the sleep program, not ended, as the leader of its own session (fields 2, 3 and 6
// of its stat file).
bool SleepsInItsOwnSession(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string name, state;
    pid_t parent = 0, group = 0, session = 0;
    return static_cast<bool>(stat >> std::ws >> name >> name >> state >> parent >> group >> session) &&
           name == "(sleep)" && state != "Z" && state != "X" && session == pid;
}

// A signal sent to the launcher's whole process group (a shell passing on its terminal's hang-up or
// Ctrl+C, a session manager's SIGTERM) while a program that is to run on after the launcher is
// between its start and its setsid waits in it, blocked: it must not end the program when the start
// unblocks signals before the exec. Under strace, which holds the child at its setsid for a second, a
// driver program starts a sleep as the launcher starts the game; strace, the driver and the child
// until its setsid are a process group of their own, which gets the signal then. They run in the
// test's folder, where the core file of a program that SIGQUIT ended would land.
class ProcessGroupSignal : public testing::TestWithParam<int> {};

TEST_P(ProcessGroupSignal, SentWhileAProgramLeavesTheLaunchersSessionDoesNotEndIt) {
    const int signal = GetParam();
    ASSERT_EQ(access(kStrace, X_OK), 0) << kStrace << " is missing; scripts/setup.sh installs it";
    TempDir dir;
    const std::string trace = (dir / "trace").string();
    // -I3: strace itself never ends at the signal, which reaches its group too.
    ProcessStart start{kStrace,
                       {"-f", "-qq", "-I3", "-e", "trace=setsid", "-e",
                        "inject=setsid:delay_enter=" + std::to_string(kHeldInSetsidMs * 1000), "-o", trace,
                        GROUP_SIGNAL_DRIVER},
                       dir.str()};
    start.ownSession = true;
    start.pipeStdin = true;
    auto tracer = StartCapturing(start);
    ASSERT_TRUE(tracer);
    EndTracerOnExit endTracer{tracer.get()};
    KillOnExit driver, child;

    const std::string driverLine = ReadLine(tracer->Stdout());
    ASSERT_EQ(driverLine.rfind("driver ", 0), 0u) << driverLine;
    driver.Hold(std::atoi(driverLine.c_str() + 7));
    pid_t held = 0;
    ASSERT_TRUE(WaitUntil([&] { return (held = PidEnteringSetsid(trace)) != 0; }, kWaitMs))
        << "strace shows no setsid:\n" << testsupport::ReadFile(trace);
    child.Hold(held);
    ASSERT_EQ(kill(-tracer->Pid(), signal), 0);
    ASSERT_TRUE(SignalPending(held, signal))
        << "the signal came after the child's setsid:\n" << testsupport::ReadFile(trace);

    EXPECT_EQ(ReadLine(tracer->Stdout()), "child " + std::to_string(held));
    EXPECT_FALSE(WaitUntil([&] { return !SleepsInItsOwnSession(held); }, kRunsOnMs))
        << "the program to run on is gone; strace shows:\n" << testsupport::ReadFile(trace);
}

INSTANTIATE_TEST_SUITE_P(Launchers, ProcessGroupSignal, testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM),
                         [](const auto& info) { return std::string("SIG") + sigabbrev_np(info.param); });

TEST(Process, StandardErrorSharesTheOutputPipe) {
    auto p = StartCapturing(ProcessStart{"/usr/bin/sh", {"-c", "echo out; echo err >&2"}});
    ASSERT_TRUE(p);
    EXPECT_EQ(ReadAll(p->Stdout()), "out\nerr\n");
}

TEST(Process, PipesCarryAZeroEndedQuitInPiecesOfFiveBytes) {
    ProcessStart start{"/usr/bin/cat"};
    start.pipeStdin = true;
    start.pipeStdout = true;
    auto p = Process::Start(start);
    ASSERT_TRUE(p);
    const char quit[] = "Quit";  // with its zero byte
    ASSERT_TRUE(p->Stdin().Write(quit, 5));
    char piece[5] = {};
    ASSERT_TRUE(p->Stdout().WaitReadable(kWaitMs));
    ASSERT_EQ(p->Stdout().Read(piece, 5), 5);
    EXPECT_EQ(std::string(piece), "Quit");
    p->Stdin().Close();
    EXPECT_EQ(ReadAll(p->Stdout()), "");  // end of the pipe once the program has gone
    ASSERT_TRUE(p->Wait(kWaitMs));
    EXPECT_EQ(p->ExitCode(), 0);
}

TEST(Process, WritingToAProgramThatIsGoneFailsWithoutASignal) {
    ProcessStart start{"/usr/bin/true"};
    start.pipeStdin = true;
    auto p = Process::Start(start);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Wait(kWaitMs));
    std::string block(1 << 16, 'x');
    EXPECT_FALSE(p->Stdin().Write(block.data(), block.size()));
}

TEST(Process, ExitCodesAndTheWaitableHandle) {
    auto p = Process::Start(ProcessStart{"/usr/bin/sh", {"-c", "exit 7"}});
    ASSERT_TRUE(p);
    platform::Event never(true);
    EXPECT_EQ(platform::WaitForMultipleObjects({&never, p.get()}, false, kWaitMs), platform::WAIT_OBJECT_0 + 1);
    EXPECT_EQ(p->ExitCode(), 7);
    EXPECT_FALSE(p->Terminate());
}

TEST(Process, TerminateEndsAProgramAtOnce) {
    auto p = Process::Start(ProcessStart{"/usr/bin/sleep", {"30"}});
    ASSERT_TRUE(p);
    EndOnExit end{p.get()};
    EXPECT_FALSE(p->ExitCode());
    EXPECT_EQ(platform::WaitForSingleObject(*p, 0), platform::WAIT_TIMEOUT);
    EXPECT_TRUE(p->Terminate());
    ASSERT_TRUE(p->Wait(kWaitMs));
    EXPECT_EQ(p->ExitCode(), 128 + 9);
}

TEST(Process, StartFailuresAreReported) {
    int error = 0;
    EXPECT_FALSE(Process::Start(ProcessStart{"/no/such/program"}, &error));
    EXPECT_EQ(error, ENOENT);
    error = 0;
    EXPECT_FALSE(Process::Start(ProcessStart{"/usr/bin/true", {}, "/no/such/folder"}, &error));
    EXPECT_NE(error, 0);
}

TEST(Process, ProgramNamesCompareWithoutCaseAndWithoutExe) {
    struct Case {
        const char* name;
        const char* exe;
        bool match;
    } cases[] = {
        {"p2p.exe", "p2p", true},     {"p2p.exe", "P2P.EXE", true}, {"P2P.EXE", "p2p.exe", true},
        {"p2p", "p2p.exe", true},     {"p2p.exe", "p2p2", false},   {"p2p.exe", "xp2p", false},
        {"DoRurevi.exe", "dorurevi", true}, {"", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::ProgramNameMatches(c.name, c.exe), c.match) << c.name << " / " << c.exe;
}

TEST(Process, FindsAndEndsAProgramByItsWindowsName) {
    TempDir dir;
    std::string fileName = UniqueName("P2P", ".EXE");  // the Windows name in capitals
    auto p = Process::Start(ProcessStart{SleepCopy(dir, fileName), {"30"}});
    ASSERT_TRUE(p);
    EndOnExit end{p.get()};
    std::string name = UniqueName("p2p", ".exe");
    auto found = platform::FindProcessesByName(name);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, p->Pid());
    EXPECT_EQ(found[0].exeName, fileName);
    EXPECT_EQ(found[0].uid, platform::CurrentUserId());
    auto handle = platform::ProcessHandle::Open(found[0]);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->Terminate());
    ASSERT_TRUE(p->Wait(kWaitMs));
    EXPECT_TRUE(platform::FindProcessesByName(name).empty());
}

// A handle holds the program the list showed: it opens only while that pid runs that program, and
// once the program has ended, ending it again reaches nothing.
TEST(Process, AHandleHoldsTheListedProgramOnly) {
    TempDir dir;
    std::string fileName = UniqueName("held", "");
    auto p = Process::Start(ProcessStart{SleepCopy(dir, fileName), {"30"}});
    ASSERT_TRUE(p);
    EndOnExit end{p.get()};
    auto found = platform::FindProcessesByName(fileName);
    ASSERT_EQ(found.size(), 1u);
    platform::ProcessEntry renamed = found[0];
    renamed.exeName = "another";
    EXPECT_FALSE(platform::ProcessHandle::Open(renamed));
    platform::ProcessEntry startedLater = found[0];  // as a program of that name given the pid later
    startedLater.startTime += 1;
    EXPECT_FALSE(platform::ProcessHandle::Open(startedLater));
    auto handle = platform::ProcessHandle::Open(found[0]);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->Terminate());
    ASSERT_TRUE(p->Wait(kWaitMs));
    EXPECT_FALSE(handle->Terminate());
    EXPECT_FALSE(platform::ProcessHandle::Open(found[0]));
}

// A program that has exited but is not yet reaped by its parent still holds its pid; the list must not
// offer it, or a caller that ends the first match would end nothing and miss the live program.
TEST(Process, AProgramThatHasExitedIsNotListed) {
    TempDir dir;
    std::string program = SleepCopy(dir, UniqueName("p2pz"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(program.c_str(), program.c_str(), "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Not reaped yet: wait until it has become a zombie.
    std::string statusPath = "/proc/" + std::to_string(child) + "/status";
    bool zombie = false;
    for (int i = 0; i < 2000 && !zombie; ++i) {
        std::string status = testsupport::ReadFile(statusPath);
        zombie = status.find("State:\tZ") != std::string::npos;
        if (!zombie) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool listed = !platform::FindProcessesByName(UniqueName("p2pz", ".exe")).empty();
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(zombie);
    EXPECT_FALSE(listed);
}

// A Process destroyed while its program runs stops watching it; once the program exits, the layer
// reaps it (here at the next snapshot) instead of leaving a zombie for the launcher's lifetime.
TEST(Process, AProgramLeftRunningIsReapedOnceItExits) {
    ProcessStart start{"/bin/cat"};
    start.pipeStdin = true;
    auto p = Process::Start(start);
    ASSERT_TRUE(p);
    std::string statusPath = "/proc/" + std::to_string(p->Pid()) + "/status";
    p.reset();  // closes cat's input as well, so cat ends after its Process is gone
    bool gone = false;
    for (int i = 0; i < 400 && !gone; ++i) {
        platform::SnapshotProcesses();
        gone = !std::ifstream(statusPath).is_open();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone) << "still in the process table: " << statusPath;
}

TEST(Process, NeverEndsAnotherUsersProgram) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a program as another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
    std::string program = SleepCopy(dir, UniqueName("p2p"));
    auto other = Process::Start(ProcessStart
        {"/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", program, "30"}});
    ASSERT_TRUE(other);
    EndOnExit end{other.get()};
    std::vector<platform::ProcessEntry> found;
    for (int i = 0; i < 1000 && found.empty(); ++i) {  // until setpriv has become the program
        found = platform::FindProcessesByName(UniqueName("p2p", ".exe"));
        if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].uid, 65534u);
    EXPECT_FALSE(platform::ProcessHandle::Open(found[0]));
    EXPECT_EQ(platform::WaitForSingleObject(*other, 100), platform::WAIT_TIMEOUT);
    EXPECT_TRUE(other->Terminate());
    EXPECT_TRUE(other->Wait(kWaitMs));
}

TEST(Process, NoHandleOpensOnTheLauncherMissingPidsOrANamelessEntry) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    const std::uint32_t uid = platform::CurrentUserId();
    const platform::ProcessEntry entries[] = {{getpid(), uid, self}, {0, uid, self}, {-1, uid, self}, {getppid(), uid, ""}};
    for (const platform::ProcessEntry& e : entries) EXPECT_FALSE(platform::ProcessHandle::Open(e)) << e.pid;
}

// The name is the executable's; where its link cannot be read (as for another user's program), the
// kernel's command name, never the argv[0] that the program chose. A command name of 15 bytes may be
// cut: it names the program only together with the command line's program name that it starts.
TEST(Process, TheProcessListRootIsASeam) {
    TempDir root;
    const struct {
        const char* pid;
        const char* comm;
        std::string cmdline;
    } cutNames[] = {
        {"50", "VantarisOnlineC", std::string("/opt/games/VantarisOnlineClient\0-q\0", 35)},
        {"51", "VantarisOnline1", std::string("./VantarisOnline1-voice\0", 24)},
        {"52", "VantarisOnline1", std::string("voice\0", 6)},
        {"53", "VantarisOnline1", std::string("/opt/games/VantarisOnline1\0", 27)},
        // A title the program made of its arguments, and a real path through a folder with a space.
        {"54", "VantarisOnline1", std::string("/opt/games/VantarisOnline1-voice --game-dir /home/p/Games/VantarisOnline1") + '\0'},
        {"55", "VantarisOnlineC", (root / "Vantaris Online/VantarisOnlineClient").string() + '\0' + "-q" + '\0'},
    };
    testsupport::WriteFile(root / "Vantaris Online/VantarisOnlineClient", "");
    for (const auto& c : cutNames) {
        testsupport::WriteFile(root / c.pid / "status", "Uid:\t1000\t1000\t1000\t1000\n");
        testsupport::WriteFile(root / c.pid / "comm", std::string(c.comm) + "\n");
        testsupport::WriteFile(root / c.pid / "cmdline", c.cmdline);
    }
    testsupport::WriteFile(root / "42/status", "Name:\tx\nUid:\t1000\t1000\t1000\t1000\n");
    testsupport::WriteFile(root / "42/cmdline", std::string("/opt/games/p2p.exe\0-d\0", 22));
    testsupport::WriteFile(root / "42/comm", "sleep\n");
    testsupport::WriteFile(root / "43/status", "Uid:\t1000\t1000\t1000\t1000\n");
    testsupport::WriteFile(root / "43/cmdline", std::string("sleep\0", 6));
    std::filesystem::create_symlink("/opt/games/p2p.exe", root / "43/exe");
    testsupport::WriteFile(root / "7/status", "Uid:\t0\t0\t0\t0\n");
    testsupport::WriteFile(root / "7/comm", "kworker\n");
    testsupport::WriteFile(root / "self/status", "Uid:\t0\t0\t0\t0\n");
    std::string previous = platform::SetProcessListRoot(root.str());
    auto list = platform::SnapshotProcesses();
    platform::SetProcessListRoot(previous);
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0].pid, 7);
    EXPECT_EQ(list[0].exeName, "kworker");
    EXPECT_EQ(list[1].pid, 42);
    EXPECT_EQ(list[1].uid, 1000u);
    EXPECT_EQ(list[1].exeName, "sleep");
    EXPECT_EQ(list[2].pid, 43);
    EXPECT_EQ(list[2].exeName, "p2p.exe");
    EXPECT_EQ(list[3].exeName, "VantarisOnlineClient");
    EXPECT_EQ(list[4].exeName, "VantarisOnline1-voice");
    EXPECT_EQ(list[5].exeName, "") << "a cut name alone names nothing";
    EXPECT_EQ(list[6].exeName, "VantarisOnline1");
    EXPECT_EQ(list[7].exeName, "") << "a title made of arguments names nothing";
    EXPECT_EQ(list[8].exeName, "VantarisOnlineClient");
}

// Programs that made themselves undumpable, whose exe link their own user cannot read: a program
// whose name only starts with the game's is not taken for it, and a game whose name is longer than
// the kernel's command name is found and ended. Run as an unprivileged user (root reads every link).
TEST(Process, UndumpableProgramsAreKnownByTheirWholeName) {
    EXPECT_EQ(testsupport::RerunTests("ProcessUndumpable.*", testsupport::RerunSetting::kUnprivilegedUser), 0);
}

TEST(ProcessUndumpable, ACutNameIsNoGameAndALongNamedGameIsFound) {
    TempDir dir;
    char game[16];
    std::snprintf(game, sizeof game, "VornG%010d", static_cast<int>(getpid()));  // 15 bytes, all of a comm
    const std::string longGame = UniqueName("VornLongNamedClient");
    auto voice = Process::Start(ProcessStart{testsupport::ExecuteOnlyCopy("/usr/bin/sleep", dir.path(),
                                                                          std::string(game) + "-voice"), {"30"}});
    auto client = Process::Start(ProcessStart{testsupport::ExecuteOnlyCopy("/usr/bin/sleep", dir.path(), longGame),
                                              {"30"}});
    ASSERT_TRUE(voice && client);
    EndOnExit endVoice{voice.get()}, endClient{client.get()};
    std::error_code unreadable;
    if (!std::filesystem::read_symlink("/proc/" + std::to_string(client->Pid()) + "/exe", unreadable).empty())
        GTEST_SKIP() << "this user reads the exe links of its undumpable programs";

    EXPECT_TRUE(platform::FindProcessesByName(std::string(game) + ".exe").empty()) << "the voice program is no game";

    // The same program with its arguments joined into one title, which ends in the game's folder.
    const std::string voicePath = testsupport::ExecuteOnlyCopy("/usr/bin/sleep", dir.path(), std::string(game) + "-titled");
    const std::string title = voicePath + " --game-dir /home/p/Games/" + game;
    auto titled = Process::Start(ProcessStart{"/bin/bash", {"-c", "exec -a \"$0\" \"$1\" 30", title, voicePath}});
    ASSERT_TRUE(titled);
    EndOnExit endTitled{titled.get()};
    const std::string titledCmdline = "/proc/" + std::to_string(titled->Pid()) + "/cmdline";
    bool retitled = false;
    for (int i = 0; i < 1000 && !retitled; ++i) {  // until bash has become the program
        retitled = testsupport::ReadFile(titledCmdline) == title + '\0' + "30" + '\0';
        if (!retitled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(retitled);
    EXPECT_TRUE(platform::FindProcessesByName(std::string(game) + ".exe").empty()) << "a title names no program";
    auto found = platform::FindProcessesByName(longGame + ".exe");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, client->Pid());
    EXPECT_EQ(found[0].exeName, longGame);
    auto handle = platform::ProcessHandle::Open(found[0]);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->Terminate());
    EXPECT_TRUE(client->Wait(kWaitMs));
    EXPECT_FALSE(voice->Wait(0));
}

// Where pidfd_open is refused: programs are started, watched, listed and ended all the same, and a
// Process dropped while its program runs does not wait for it.
TEST(Process, WithoutPidfdsProgramsAreWatchedAndEndedAllTheSame) {
    EXPECT_EQ(testsupport::RerunTests("Process.FindsAndEndsAProgramByItsWindowsName:Process.AHandleHoldsTheListedProgramOnly:"
                                      "Process.TerminateEndsAProgramAtOnce:Process.ExitCodesAndTheWaitableHandle:"
                                      "Process.AProgramLeftRunningIsReapedOnceItExits:ProcessWithoutPidfd.*",
                                      testsupport::RerunSetting::kPidfdRefused),
              0);
}

bool PidfdRefused() {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (fd >= 0) close(fd);
    return fd < 0 && errno == ENOSYS;
}

TEST(ProcessWithoutPidfd, ADroppedProcessDoesNotWaitForItsProgram) {
    if (!PidfdRefused()) GTEST_SKIP() << "runs from Process.WithoutPidfdsProgramsAreWatchedAndEndedAllTheSame";
    auto p = Process::Start(ProcessStart{"/usr/bin/sleep", {"15"}});
    ASSERT_TRUE(p);
    const pid_t pid = p->Pid();
    p.reset();
    EXPECT_EQ(kill(pid, 0), 0) << "the drop waited until the program had ended";
    kill(pid, SIGKILL);
}

// The threads of this process.
std::set<std::string> Threads() {
    std::set<std::string> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        threads.insert(entry.path().filename().string());
    return threads;
}

// How often a thread of this process went to sleep of its own accord: once before each of its wake-ups.
long ContextSwitches(const std::string& thread) {
    std::istringstream status(testsupport::ReadFile("/proc/self/task/" + thread + "/status"));
    long switches = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches = std::stol(line.substr(line.find(':') + 1));
    }
    return switches;
}

// A held Process whose program runs on looks at it a few times a second, not 50.
TEST(ProcessWithoutPidfd, AHeldProcessWakesAFewTimesASecond) {
    if (!PidfdRefused()) GTEST_SKIP() << "runs from Process.WithoutPidfdsProgramsAreWatchedAndEndedAllTheSame";
    const std::set<std::string> before = Threads();
    auto p = Process::Start(ProcessStart{"/usr/bin/sleep", {"30"}});
    ASSERT_TRUE(p);
    EndOnExit end{p.get()};
    std::vector<std::string> started;
    std::ranges::set_difference(Threads(), before, std::back_inserter(started));
    ASSERT_EQ(started.size(), 1u) << "the watcher's thread";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the first, quicker looks
    const long first = ContextSwitches(started[0]);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long wakeUps = ContextSwitches(started[0]) - first;
    EXPECT_LE(wakeUps, 12) << "wake-ups in 2 s";
    EXPECT_TRUE(p->Terminate());
    EXPECT_TRUE(p->Wait(kWaitMs));
}

// Where close_range is refused (kernels before 5.9, seccomp profiles): a start still hands the child no
// descriptor beyond the standard ones, at a cost that follows the descriptors open, not the limit.
TEST(Process, WithoutCloseRangeProgramsStartCleanAndCheaply) {
    EXPECT_EQ(testsupport::RerunTests("Process.TheChildInheritsNoDescriptorBeyondTheStandardOnes:"
                                      "Process.ArgumentsReachTheProgramAsGivenWithoutAShell:"
                                      "Process.StartFailuresAreReported:ProcessWithoutCloseRange.*",
                                      testsupport::RerunSetting::kCloseRangeRefused),
              0);
}

bool CloseRangeRefused() {
    return syscall(SYS_close_range, ~0u - 1, ~0u, 0) != 0 && errno == ENOSYS;
}

// The soft descriptor limit raised, while it lives, as far as this process may (to 1,000,000, or to
// the hard limit where that cannot be raised), beyond the descriptor numbers that no test opens.
class HighDescriptorLimit {
public:
    static constexpr rlim_t kWanted = 1'000'000;
    HighDescriptorLimit() {
        if (getrlimit(RLIMIT_NOFILE, &previous_) != 0) return;
        rlimit wanted{kWanted, std::max<rlim_t>(kWanted, previous_.rlim_max)};
        rlimit hard{previous_.rlim_max, previous_.rlim_max};
        raised_ = (setrlimit(RLIMIT_NOFILE, &wanted) == 0 || setrlimit(RLIMIT_NOFILE, &hard) == 0) &&
                  getrlimit(RLIMIT_NOFILE, &hard) == 0 && hard.rlim_cur > testsupport::kUnopenedDescriptor;
    }
    ~HighDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &previous_); }
    bool Raised() const { return raised_; }

private:
    rlimit previous_{};
    bool raised_ = false;
};

TEST(ProcessWithoutCloseRange, AStartAtAHighDescriptorLimitClosesOnlyWhatIsOpen) {
    if (!CloseRangeRefused()) GTEST_SKIP() << "runs from Process.WithoutCloseRangeProgramsStartCleanAndCheaply";
    HighDescriptorLimit limit;
    if (!limit.Raised()) GTEST_SKIP() << "the descriptor limit cannot be raised past " << testsupport::kUnopenedDescriptor;
    // Left open without close-on-exec, one low and one high below the numbers that end the process.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    const int high = testsupport::kUnopenedDescriptor - 1;
    ASSERT_EQ(dup2(leaked, high), high);
    ProcessStart start{"/usr/bin/sh", {"-c", "ls /proc/$$/fd"}};
    start.pipeStdin = true;
    auto p = StartCapturing(start);
    ::close(leaked);
    ::close(high);
    ASSERT_TRUE(p);
    EXPECT_EQ(ReadAll(p->Stdout()), "0\n1\n2\n");
    ASSERT_TRUE(p->Wait(kWaitMs));
    EXPECT_EQ(p->ExitCode(), 0) << "128 + 31: the start closed descriptor numbers up to the limit";
}

// The soft descriptor limit lowered to soft while it lives.
class LowDescriptorLimit {
public:
    explicit LowDescriptorLimit(rlim_t soft) {
        if (getrlimit(RLIMIT_NOFILE, &previous_) != 0) return;
        const rlimit lowered{std::min(soft, previous_.rlim_cur), previous_.rlim_max};
        lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LowDescriptorLimit() {
        if (lowered_) setrlimit(RLIMIT_NOFILE, &previous_);
    }
    bool Lowered() const { return lowered_; }

private:
    rlimit previous_{};
    bool lowered_ = false;
};

// Where /proc is not mounted either (a sandbox on such a kernel), a program still starts, holding none
// of the launcher's descriptors. /proc is hidden from one thread only (a mount namespace of its own),
// which starts the program; the limit is low, below the numbers whose close ends this process.
TEST(ProcessWithoutCloseRange, WithoutProcAProgramStillStartsClean) {
    if (!CloseRangeRefused()) GTEST_SKIP() << "runs from Process.WithoutCloseRangeProgramsStartCleanAndCheaply";
    LowDescriptorLimit limit(512);
    ASSERT_TRUE(limit.Lowered());
    const int leaked = ::open("/dev/null", O_RDONLY);  // left open without close-on-exec
    ASSERT_GE(leaked, 0);
    bool hidden = false;
    int startError = 0;
    std::string seen;
    std::thread starter([&] {
        hidden = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
        if (!hidden) return;
        ProcessStart start{"/bin/bash", {"-c", "[ -e /proc/self ] && echo proc; { : <&$0; } 2>/dev/null && echo open; echo done",
                                         std::to_string(leaked)}};
        start.pipeStdout = true;
        auto p = Process::Start(start, &startError);
        if (p) seen = ReadAll(p->Stdout());
    });
    starter.join();
    ::close(leaked);
    if (!hidden) GTEST_SKIP() << "this process cannot mount in a namespace of its own";
    EXPECT_EQ(startError, 0);
    EXPECT_EQ(seen, "done\n") << "proc: /proc was still there; open: the child held the launcher's descriptor";
}

// The highest descriptor number this process holds open.
int HighestOpenDescriptor() {
    int highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    return highest;
}

// The descriptor table full but for free slots while it lives (a leak, many transfers at once): the
// soft limit lowered just above the descriptors open, and every slot below it taken by a filler.
class FullDescriptorTable {
public:
    static constexpr int kSlack = 8;
    explicit FullDescriptorTable(std::size_t free) : limit_(static_cast<rlim_t>(HighestOpenDescriptor() + 1 + kSlack)) {
        int fd;
        while ((fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0) fillers_.push_back(fd);
        full_ = limit_.Lowered() && errno == EMFILE && fillers_.size() >= free;
        for (; free > 0 && !fillers_.empty(); --free) {
            ::close(fillers_.back());
            fillers_.pop_back();
        }
    }
    ~FullDescriptorTable() {
        for (int fd : fillers_) ::close(fd);
    }
    FullDescriptorTable(const FullDescriptorTable&) = delete;
    FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;
    bool Full() const { return full_; }

private:
    LowDescriptorLimit limit_;
    std::vector<int> fillers_;
    bool full_ = false;
};

// Ends a program whose Process was dropped, and waits until the layer has reaped it (at a snapshot).
bool EndDroppedProgram(pid_t pid) {
    kill(pid, SIGKILL);
    const std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 2000; ++i) {
        platform::SnapshotProcesses();
        if (!std::ifstream(statusPath).is_open()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The undefined-behaviour sanitizer probes a type's vtable through a pipe of its own the first time it
// meets the type, and reports a bad type where it has no descriptors for that: a start with room to
// spare lets it meet the start's types before a table fills.
void StartOnceWithRoom() {
    auto p = Process::Start(ProcessStart{"/usr/bin/true"});
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Wait(kWaitMs));
}

// The game start drops its Process right after the start. At the descriptor limit, a start either fails
// with EMFILE before its program runs, or its Process is watched by something that a drop still stops
// at once: the drop never waits for the program's end (here 8 s, for a game hours).
TEST(Process, AtTheDescriptorLimitAStartFailsOrItsDropDoesNotWait) {
    const struct Case {
        std::size_t free;
        bool pipeStdout;
        bool starts;
    } cases[] = {
        {0, false, false},  // no room to watch the program
        {1, false, true},   // room to stop the watch, none for a pidfd: the watch looks now and then
        {2, false, true},
        {2, true, false},   // the output pipe takes both
        {3, true, true},
    };
    StartOnceWithRoom();
    TempDir dir;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << c.free << " free, " << (c.pipeStdout ? "an" : "no") << " output pipe");
        const std::string name = UniqueName("fdlimit" + std::to_string(i) + "-");
        ProcessStart start{SleepCopy(dir, name), {"8"}};
        start.pipeStdout = c.pipeStdout;
        int error = 0;
        pid_t pid = -1;
        std::chrono::steady_clock::duration dropTook{};
        {
            FullDescriptorTable table(c.free);
            ASSERT_TRUE(table.Full());
            auto p = Process::Start(start, &error);
            if (p) {
                pid = p->Pid();
                const auto dropped = std::chrono::steady_clock::now();
                p.reset();
                dropTook = std::chrono::steady_clock::now() - dropped;
            }
        }
        EXPECT_EQ(pid > 0, c.starts) << "start error " << error;
        if (pid > 0) {
            EXPECT_LT(dropTook, std::chrono::seconds(2)) << "the drop waited for the program";
            EXPECT_TRUE(EndDroppedProgram(pid));
        } else {
            EXPECT_EQ(error, EMFILE);
            EXPECT_TRUE(platform::FindProcessesByName(name).empty()) << "the program ran";
        }
    }
}

// A program started with one descriptor free, too few for a pidfd, is still seen to end.
TEST(Process, AtTheDescriptorLimitAStartedProgramIsStillWatched) {
    StartOnceWithRoom();
    std::unique_ptr<Process> p;
    {
        FullDescriptorTable table(1);
        ASSERT_TRUE(table.Full());
        p = Process::Start(ProcessStart{"/usr/bin/sh", {"-c", "exit 3"}});
    }
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Wait(kWaitMs));
    EXPECT_EQ(p->ExitCode(), 3);
}

// The stack size of the threads made without attributes of their own, while it lives.
class DefaultThreadStack {
public:
    explicit DefaultThreadStack(std::size_t bytes) : kept_(pthread_getattr_default_np(&previous_) == 0) {
        pthread_attr_t wanted;
        pthread_attr_init(&wanted);
        set_ = kept_ && pthread_attr_setstacksize(&wanted, bytes) == 0 && pthread_setattr_default_np(&wanted) == 0;
        pthread_attr_destroy(&wanted);
    }
    ~DefaultThreadStack() {
        if (set_) pthread_setattr_default_np(&previous_);
        if (kept_) pthread_attr_destroy(&previous_);
    }
    DefaultThreadStack(const DefaultThreadStack&) = delete;
    DefaultThreadStack& operator=(const DefaultThreadStack&) = delete;
    bool Set() const { return set_; }

private:
    pthread_attr_t previous_{};
    bool kept_;
    bool set_ = false;
};

// Where no thread can be made to watch a program (the system's thread or memory limit), the start fails
// with the error and leaves no program running; nothing is thrown.
TEST(Process, AStartWhoseWatchCannotBeMadeLeavesNoProgramRunning) {
    TempDir dir;
    const std::string name = UniqueName("nowatch");
    const std::string program = SleepCopy(dir, name);
    int error = 0;
    std::unique_ptr<Process> p;
    {
        DefaultThreadStack unmappable(std::size_t{1} << 48);  // beyond any process's address space
        ASSERT_TRUE(unmappable.Set());
        p = Process::Start(ProcessStart{program, {"8"}}, &error);
    }
    EndOnExit end{p.get()};
    EXPECT_FALSE(p);
    EXPECT_EQ(error, EAGAIN);
    EXPECT_TRUE(platform::FindProcessesByName(name).empty()) << "the program runs on";
}

// This program's system call convention, as a seccomp filter sees it.
#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// The exit code of a forked child that could not take its seccomp filter.
constexpr int kNoFilter = 2;

// Runs body in a forked child, which alone takes a seccomp filter under which system call number
// fails with EPERM (calls of another convention, whose numbers name other calls, are let through),
// and exits with body's result. The child's exit code (128 + the signal that ended it), kNoFilter
// where it could not take the filter, or -1 where it could not be made or still ran after 20 s (it is
// ended then).
int ExitCodeWithCallRefused(long number, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        sock_filter refuse[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog filter{sizeof refuse / sizeof refuse[0], refuse};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
            _exit(kNoFilter);
        _exit(body());
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 2000 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    if (done != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Where setsid is refused (a sandbox's system call filter), a program left to run on still starts, in
// the starter's session and group, as any other program.
TEST(Process, WhereASessionOfItsOwnIsRefusedAProgramLeftToRunOnStartsInTheStartersSession) {
    enum : int { kPassed = 0, kNotStarted = 3, kElsewhere = 4 };
    const int code = ExitCodeWithCallRefused(SYS_setsid, [] {
        ProcessStart start{"/usr/bin/sh", {"-c", kReportGroupAndSession}};
        start.ownSession = true;
        auto p = StartCapturing(start);
        if (!p) return kNotStarted;
        const bool inTheStarters = ReadAll(p->Stdout()) == GroupAndSessionLine(getpgrp(), getsid(0));
        return inTheStarters && p->Wait(kWaitMs) && p->ExitCode() == 0 ? kPassed : kElsewhere;
    });
    EXPECT_EQ(code, kPassed) << "2: no filter, 3: the start failed, 4: the program ran in another session or "
                                "failed, -1: the forked start still ran after 20 s";
}

// Where the pidfd's signal is refused while pidfd_open is not (a seccomp profile that allows the one
// alone), a start whose watch cannot be made still ends its program at once, as kill may end a child
// not yet reaped: the start does not wait for the program's own end.
TEST(Process, AStartWhoseWatchCannotBeMadeDoesNotWaitForItsProgramWhereThePidfdSignalIsRefused) {
    TempDir dir;
    const std::string name = UniqueName("nowatchnopidfdkill");
    const std::string program = SleepCopy(dir, name);
    enum : int { kPassed = 0, kNoStackSetting = 3, kStarted = 4, kOtherError = 5, kWaited = 6 };
    const int code = ExitCodeWithCallRefused(SYS_pidfd_send_signal, [&program] {
        DefaultThreadStack unmappable(std::size_t{1} << 48);
        if (!unmappable.Set()) return kNoStackSetting;
        int error = 0;
        const auto began = std::chrono::steady_clock::now();
        auto p = Process::Start(ProcessStart{program, {"4"}}, &error);
        const auto took = std::chrono::steady_clock::now() - began;
        if (p) return kStarted;
        if (error != EAGAIN) return kOtherError;
        return took < std::chrono::seconds(2) ? kPassed : kWaited;
    });
    EXPECT_EQ(code, kPassed) << "2: no filter, 3: no stack setting, 4: the start succeeded, 5: another error, "
                                "6: the start waited for the program's end (4 s), -1: the forked start still "
                                "ran after 20 s";
    EXPECT_TRUE(platform::FindProcessesByName(name).empty()) << "the program runs on";
    for (const platform::ProcessEntry& e : platform::FindProcessesByName(name)) kill(e.pid, SIGKILL);
}

// A launcher's signal handler that notes any process other than the launcher it runs in.
pid_t g_launcher = 0;
std::atomic<int>* g_foreignRuns = nullptr;
void NoteForeignRun(int) {
    if (::getpid() != g_launcher) g_foreignRuns->fetch_add(1);
}

// Signals that reach a child before its exec (a SIGTERM from pkill, a Ctrl+C) never run the launcher's
// handlers there. The handler here notes its runs in memory that a forked child shares; signals are
// sent to this process's own group, which holds the starting child, while programs start. A start that
// left the handlers live would also loop over descriptor numbers here (close_range refused, a high
// limit) until the close that ends it: a window of thousands of calls, which the signals never miss.
TEST(ProcessWithoutCloseRange, TheLaunchersHandlersNeverRunInAStartingChild) {
    if (!CloseRangeRefused()) GTEST_SKIP() << "runs from Process.WithoutCloseRangeProgramsStartCleanAndCheaply";
    HighDescriptorLimit limit;
    if (!limit.Raised()) GTEST_SKIP() << "the descriptor limit cannot be raised past " << testsupport::kUnopenedDescriptor;
    if (setpgid(0, 0) != 0) GTEST_SKIP() << "this process cannot lead a group of its own";
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    g_foreignRuns = new (shared) std::atomic<int>(0);
    g_launcher = getpid();
    struct sigaction noting {}, previous {};
    noting.sa_handler = NoteForeignRun;
    noting.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGUSR1, &noting, &previous), 0);

    std::atomic<bool> sending{true};
    std::thread sender([&] {
        for (int i = 0; i < 200'000 && sending; ++i) {
            kill(0, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    int started = 0;
    for (int i = 0; i < 20; ++i) {
        auto p = Process::Start(ProcessStart{"/usr/bin/true"});
        if (!p) continue;
        ++started;
        p->Wait(kWaitMs);
    }
    sending = false;
    sender.join();
    struct sigaction ignoring {};
    ignoring.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignoring, nullptr);  // signals still pending are dropped
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(started, 20);
    EXPECT_EQ(g_foreignRuns->load(), 0) << "the launcher's handler ran in a child";
    munmap(shared, sizeof(std::atomic<int>));
}

TEST(Process, TheSelfTerminationHookCatchesTheEnd) {
    int caught = -1;
    auto previous = platform::SetTerminateSelfHook([&](int code) { caught = code; });
    platform::TerminateSelf(3);
    platform::SetTerminateSelfHook(previous);
    EXPECT_EQ(caught, 3);
}

TEST(ProcessDeathTest, TerminateSelfEndsTheProgramAtOnce) {
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("exit handler ran", stderr); });
            platform::TerminateSelf(5);
        },
        testing::ExitedWithCode(5), "^$");
}

}  // namespace
