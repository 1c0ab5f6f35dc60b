#include "platform/Process.h"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/CrashHandler.h"
#include "platform/Descriptor.h"
#include "platform/Module.h"
#include "platform/Path.h"

extern char** environ;

namespace platform {

namespace {

// Children whose Process was destroyed before they exited. Nothing waits for them any more, so the
// next Start, snapshot or destruction reaps those that have exited: none stays a zombie (holding its
// pid) for the rest of the launcher's life.
struct Abandoned {
    std::mutex mutex;
    std::vector<pid_t> pids;
};

Abandoned& TheAbandoned() {
    static Abandoned* abandoned = new Abandoned;  // never freed: children may outlive static destruction
    return *abandoned;
}

void ReapAbandoned() {
    Abandoned& a = TheAbandoned();
    std::lock_guard<std::mutex> lock(a.mutex);
    // waitpid gives 0 for a child still running; the pid (reaped) or -1 (gone) ends its watch.
    std::erase_if(a.pids, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

void Abandon(pid_t pid) {
    Abandoned& a = TheAbandoned();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.pids.push_back(pid);
}

// Through syscall: Debian 12's <sys/pidfd.h> declares these without C linkage.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
bool PidfdKill(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0; }

// How often a watcher without a pidfd looks whether its child has exited: soon after the start, when
// short programs end, then less and less often, down to a few looks a second for a long-lived program.
constexpr int kFirstExitLookMs = 20;
constexpr int kLatestExitLookMs = 250;

// The seams' settings; reached through a function so that static objects built before main (the
// self-update hand-off) may already use them.
struct Settings {
    std::mutex mutex;
    std::string procRoot;  // empty: /proc
    std::function<void(int)> terminateHook;
};

Settings& TheSettings() {
    static Settings settings;
    return settings;
}

std::string ProcRoot() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.procRoot.empty() ? "/proc" : s.procRoot;
}

std::string BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a process's status file tells about it.
struct ProcessStatus {
    std::uint32_t realUid = 0;
    std::uint32_t effectiveUid = 0;
    // Exited and not yet reaped by its parent (a zombie): no longer a running program.
    bool ended = false;
};

// Reads a status file ("State:" comes before "Uid:"); false when it is unreadable.
bool ReadStatus(const std::string& statusPath, ProcessStatus* status) {
    std::ifstream in(statusPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("State:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            char state = 0;
            fields >> state;
            status->ended = state == 'Z' || state == 'X';
            continue;
        }
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        return static_cast<bool>(fields >> status->realUid >> status->effectiveUid);
    }
    return false;
}

// The kernel keeps a program's command name (/proc/<pid>/comm) cut to this many bytes.
constexpr std::size_t kCommandNameBytes = 15;

// Whether text, a command line's first string, is a file's path and not a title that a program made
// of its arguments ("/opt/voice --game-dir /home/p/Games/Client"): a path with a space (a folder like
// "Vantaris Online") must name a file that exists.
bool NamesAProgramFile(const std::string& text) {
    if (text.find(' ') == std::string::npos) return true;
    struct stat file {};
    return text[0] == '/' && ::stat(text.c_str(), &file) == 0 && S_ISREG(file.st_mode);
}

// The file name of the program that the command line names first (its argv[0]); empty when that is no
// file's path.
std::string CommandLineProgram(const std::string& dir) {
    std::string cmdline = ReadWholeFile(dir + "/cmdline");
    std::string first = cmdline.substr(0, cmdline.find('\0'));
    return NamesAProgramFile(first) ? BaseName(first) : std::string();
}

// The executable's base name; where its link cannot be read (another user's program, one that made
// itself undumpable, a kernel thread), the name the kernel took from the started file (its comm). That
// name is cut at 15 bytes, so a name of 15 bytes may be the start of a longer one: it is taken only as
// the start of the command line's program file name, which then names the program ("VantarisOnlineC"
// with "VantarisOnlineClient"), and names nothing when that does not start with it. A shorter comm is
// the whole name; argv[0] alone never names a program, as any program may give itself any argv[0].
// Empty when the name cannot be told.
std::string ExecutableName(const std::string& dir) {
    char target[4096];
    ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<std::size_t>(n));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return BaseName(path);
    }
    std::string comm = ReadWholeFile(dir + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm.size() < kCommandNameBytes) return comm;
    std::string program = CommandLineProgram(dir);
    return program.compare(0, kCommandNameBytes, comm) == 0 ? program : std::string();
}

// When the process started (clock ticks after the system's start, field 22 of its stat file): with the
// pid, it tells a program from a later one given the same pid. 0 when unreadable.
std::uint64_t StartTime(const std::string& dir) {
    std::string stat = ReadWholeFile(dir + "/stat");
    std::size_t nameEnd = stat.rfind(')');  // the name before it may hold spaces and parentheses
    if (nameEnd == std::string::npos) return 0;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string skipped;
    for (int field = 3; field < 22; ++field) fields >> skipped;
    std::uint64_t start = 0;
    return fields >> start ? start : 0;
}

// The program file name of a Windows program name, in lower case: "P2P.EXE" -> "p2p".
std::string ComparableProgramName(const std::string& name) {
    std::string file = ProgramFileName(name);
    std::transform(file.begin(), file.end(), file.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return file;
}

bool IsNumber(const char* text) {
    if (!*text) return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// Creates a close-on-exec pipe whose ends lie above the standard slots.
bool MakePipe(int ends[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    ends[0] = descriptor::MoveAboveStdio(ends[0]);
    ends[1] = descriptor::MoveAboveStdio(ends[1]);
    if (ends[0] >= 0 && ends[1] >= 0) return true;
    descriptor::Close(ends[0]);
    descriptor::Close(ends[1]);
    return false;
}

std::vector<char*> PointersOf(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Writes with SIGPIPE blocked on this thread, so a closed reader gives EPIPE instead of ending the
// launcher; a SIGPIPE raised by this write is taken back.
bool WriteIgnoringSigpipe(int fd, const char* p, std::size_t size) {
    sigset_t pipeSet, oldMask;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    sigset_t pending;
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE);
    bool ok = true;
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            if (errno == EPIPE && !wasPending) {
                timespec zero{};
                sigtimedwait(&pipeSet, nullptr, &zero);
            }
            break;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    return ok;
}


// What a child needs between its start and exec, all made before: the child shares the launcher's
// memory and runs while other threads may hold any lock, so it makes system calls only (no malloc, no
// locks; the errno of a failed call, which lands in the starting thread's, is read at once).
struct ChildSetup {
    const char* program = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    const char* folder = nullptr;          // null: the launcher's current folder
    int stdinFd = -1;                      // -1: the launcher's standard input
    int stdoutFd = -1;                     // -1: the launcher's standard output and error
    bool ownSession = false;               // the child asks for a session (and group) of its own
    bool setCoreLimit = false;             // false: the program keeps the launcher's core limit
    rlimit coreLimit{};
    long openLimit = 0;                    // the soft descriptor limit, where nothing lists them
    int startError = 0;                    // written by the child: the errno of a failed start
};

// The core limit the launcher was started with, where it lowered its own (the player's setting is the
// game's); none to keep the launcher's.
std::optional<rlimit> CoreLimitForChildren() {
    std::optional<std::uint64_t> before = CoreLimitBeforeDisabling();
    rlimit core{};
    if (!before || ::getrlimit(RLIMIT_CORE, &core) != 0) return std::nullopt;
    core.rlim_cur = std::min<rlim_t>(*before, core.rlim_max);
    return core;
}

// The child's code is not instrumented: the sanitizers' bookkeeping is shared state of the launcher.
#define VORN_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

// A system call made in the child: its result, or minus its errno.
VORN_CHILD_CODE long ChildCall(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    long result = ::syscall(number, a, b, c, d);
    return result == -1 ? -errno : result;
}

// The kernel's signal set and sigaction, as rt_sigprocmask and rt_sigaction take them.
using KernelSigset = std::uint64_t;
constexpr long kKernelSigsetBytes = sizeof(KernelSigset);
constexpr int kSignalCount = 64;
struct KernelSigaction {
    void (*handler)(int) = SIG_DFL;
    unsigned long flags = 0;
    void (*restorer)() = nullptr;
    KernelSigset mask = 0;
};

// Every signal the launcher handles goes back to its default, and SIGPIPE, which it may ignore, too:
// none of the launcher's handlers can run in the child, whatever arrives before the exec.
VORN_CHILD_CODE void ResetSignalHandlers() {
    const KernelSigaction byDefault;
    for (int signal = 1; signal <= kSignalCount; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        KernelSigaction current;
        if (ChildCall(SYS_rt_sigaction, signal, 0, reinterpret_cast<long>(&current), kKernelSigsetBytes) != 0) continue;
        if (signal != SIGPIPE && (current.handler == SIG_DFL || current.handler == SIG_IGN)) continue;
        ChildCall(SYS_rt_sigaction, signal, reinterpret_cast<long>(&byDefault), 0, kKernelSigsetBytes);
    }
}

// What a terminal or a session manager sends a whole process group: a hang-up, Ctrl+C, Ctrl+\, the
// session's end.
constexpr int kGroupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// A group signal sent to the launcher's group between the child's start and its setsid waits, blocked,
// in the child and would end it at the unblock before the exec, after the start has reported it
// started: taking the signal's action to ignore drops it (POSIX), and the default, which the program
// gets anyway, is put back. Ignored stays ignored (nohup, a background job's SIGINT and SIGQUIT).
VORN_CHILD_CODE void DropPendingGroupSignals() {
    KernelSigaction ignoring;
    ignoring.handler = SIG_IGN;
    const KernelSigaction byDefault;
    for (int signal : kGroupSignals) {
        KernelSigaction current;
        if (ChildCall(SYS_rt_sigaction, signal, 0, reinterpret_cast<long>(&current), kKernelSigsetBytes) != 0 ||
            current.handler == SIG_IGN)
            continue;
        ChildCall(SYS_rt_sigaction, signal, reinterpret_cast<long>(&ignoring), 0, kKernelSigsetBytes);
        ChildCall(SYS_rt_sigaction, signal, reinterpret_cast<long>(&byDefault), 0, kKernelSigsetBytes);
    }
}

// Where close_range is missing or refused: closes what /proc/self/fd lists beyond the standard slots,
// so the cost follows the descriptors open, not the descriptor limit. Read again until a reading
// closes nothing, as closing may move later entries. 0, or minus the errno.
VORN_CHILD_CODE long CloseListedBeyondStdio() {
    const long dir = ChildCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/self/fd"),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return dir;
    alignas(8) char entries[4096];
    for (bool closedAny = true; closedAny;) {
        closedAny = false;
        ChildCall(SYS_lseek, dir, 0, SEEK_SET);
        long size;
        while ((size = ChildCall(SYS_getdents64, dir, reinterpret_cast<long>(entries), sizeof entries)) > 0) {
            for (long at = 0; at < size;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                long fd = 0;
                const char* digit = entry->d_name;
                for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
                if (*digit != '\0' || digit == entry->d_name || fd <= 2 || fd == dir) continue;
                ChildCall(SYS_close, fd);
                closedAny = true;
            }
        }
        if (size < 0) {
            ChildCall(SYS_close, dir);
            return size;
        }
    }
    ChildCall(SYS_close, dir);
    return 0;
}

// The child's standard slots and nothing else, whatever the launcher holds open without
// close-on-exec (a library's descriptor, another thread's half-made pipe). Where neither close_range
// nor /proc serves (such a kernel in a sandbox without /proc), every number up to the limit is closed.
VORN_CHILD_CODE void CloseBeyondStdio(const ChildSetup& setup) {
    if (ChildCall(SYS_close_range, 3, ~0u, 0) == 0 || CloseListedBeyondStdio() == 0) return;
    for (long fd = 3; fd < setup.openLimit; ++fd) ChildCall(SYS_close, fd);
}

// Makes the child ready and becomes the program; minus the errno of the step that failed.
VORN_CHILD_CODE long PrepareAndExec(const ChildSetup& setup) {
    // Out of the launcher's session first: from here on, no hang-up of its terminal or session
    // reaches the child. Where setsid is refused (a sandbox's system call filter), the program starts
    // in the launcher's session and group, as any other, and what reached it there stays.
    long result = 0;
    if (setup.ownSession && ChildCall(SYS_setsid) >= 0) DropPendingGroupSignals();
    ResetSignalHandlers();
    if (setup.stdinFd >= 0 && (result = ChildCall(SYS_dup3, setup.stdinFd, 0, 0)) < 0) return result;
    if (setup.stdoutFd >= 0 && ((result = ChildCall(SYS_dup3, setup.stdoutFd, 1, 0)) < 0 ||
                                (result = ChildCall(SYS_dup3, setup.stdoutFd, 2, 0)) < 0))
        return result;
    if (setup.folder && (result = ChildCall(SYS_chdir, reinterpret_cast<long>(setup.folder))) < 0) return result;
    if (setup.setCoreLimit) ChildCall(SYS_prlimit64, 0, RLIMIT_CORE, reinterpret_cast<long>(&setup.coreLimit), 0);
    CloseBeyondStdio(setup);
    // The program starts with no blocked signals, whatever the starting thread had.
    const KernelSigset none = 0;
    ChildCall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, kKernelSigsetBytes);
    return ChildCall(SYS_execve, reinterpret_cast<long>(setup.program), reinterpret_cast<long>(setup.argv),
                     reinterpret_cast<long>(setup.envp));
}

// The child's whole life: it becomes the program, or leaves why not in the setup it shares with the
// launcher and ends.
VORN_CHILD_CODE int BecomeProgram(void* shared) {
    auto* setup = static_cast<ChildSetup*>(shared);
    setup->startError = static_cast<int>(-PrepareAndExec(*setup));
    ChildCall(SYS_exit_group, 127);
    return 127;
}

// The child's stack, apart from the starting thread's, which the child must not overwrite.
class ChildStack {
public:
    static constexpr std::size_t kBytes = 64 * 1024;
    ChildStack()
        : base_(::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
    ~ChildStack() {
        if (base_ != MAP_FAILED) ::munmap(base_, kBytes);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    bool Ready() const { return base_ != MAP_FAILED; }
    void* Top() const { return static_cast<char*>(base_) + kBytes; }

private:
    void* base_;
};

// Every signal blocked on the calling thread while it lives, the internal ones of the C library
// included, so that nothing runs in a child between its start and its reset of the handlers.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        const KernelSigset all = ~KernelSigset{0};
        ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &previous_, kKernelSigsetBytes);
    }
    ~AllSignalsBlocked() { ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous_, nullptr, kKernelSigsetBytes); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    KernelSigset previous_ = 0;
};

// Starts the child; its pid, or -1 with the errno of the failed start in *error. The child shares the
// launcher's memory until its exec (CLONE_VM), and the starting thread waits for that (CLONE_VFORK):
// a start costs the same whatever memory the launcher holds, as no page table is copied.
pid_t SpawnChild(ChildSetup& setup, int* error) {
    ChildStack stack;
    if (!stack.Ready()) {
        *error = errno;
        return -1;
    }
    setup.startError = 0;
    pid_t pid;
    {
        AllSignalsBlocked blocked;
        pid = ::clone(BecomeProgram, stack.Top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
        *error = errno;
    }
    if (pid < 0) return -1;
    if (setup.startError == 0) return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *error = setup.startError;
    return -1;
}
}  // namespace

// ---- PipeEnd ----

PipeEnd::~PipeEnd() { Close(); }

PipeEnd::PipeEnd(PipeEnd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int PipeEnd::Read(void* buffer, std::size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0 || errno != EINTR) return static_cast<int>(n);
    }
}

bool PipeEnd::Write(const void* data, std::size_t size) {
    return fd_ >= 0 && WriteIgnoringSigpipe(fd_, static_cast<const char*>(data), size);
}

bool PipeEnd::WaitReadable(std::uint32_t timeoutMs) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return PollUntil(&p, 1, DeadlineAfter(timeoutMs)) > 0;
}

void PipeEnd::Close() {
    descriptor::Close(fd_);
    fd_ = -1;
}

// ---- Process ----

// Reaps the child once it has exited and signals the Process; stopped through its eventfd, and joined,
// when it is destroyed.
struct Process::Watcher {
    int stopFd = -1;
    std::thread thread;

    ~Watcher() {
        if (thread.joinable()) {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(stopFd, &one, sizeof one);
            thread.join();
        }
        descriptor::Close(stopFd);
    }
};

std::unique_ptr<Process> Process::Start(const ProcessStart& start, int* error) {
    ReapAbandoned();
    auto fail = [error](int e) {
        if (error) *error = e;
        return std::unique_ptr<Process>();
    };
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (start.pipeStdin && !MakePipe(in)) return fail(errno);
    if (start.pipeStdout && !MakePipe(out)) {
        int e = errno;
        descriptor::Close(in[0]);
        descriptor::Close(in[1]);
        return fail(e);
    }
    std::unique_ptr<Process> process(new Process);
    process->stdin_ = PipeEnd(in[1]);
    process->stdout_ = PipeEnd(out[0]);
    PipeEnd childIn(in[0]), childOut(out[1]);

    // A relative program path names a file seen from the launcher's folder, as CreateProcess reads it,
    // not from the child's working folder, which the child enters before it starts the program.
    std::string programPath = NativePath(start.program);
    if (!programPath.empty() && programPath[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) programPath = std::string(cwd) + "/" + programPath;
    }
    std::vector<std::string> argvTexts{NativePath(start.program)};
    argvTexts.insert(argvTexts.end(), start.args.begin(), start.args.end());
    std::vector<char*> argv = PointersOf(argvTexts);
    std::vector<std::string> envTexts = start.environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp = PointersOf(envTexts);

    ChildSetup setup;
    setup.program = programPath.c_str();
    setup.argv = argv.data();
    setup.envp = start.environment ? envp.data() : environ;
    std::string folder = NativePath(start.workingFolder);
    setup.folder = folder.empty() ? nullptr : folder.c_str();
    setup.stdinFd = in[0];
    setup.stdoutFd = out[1];
    setup.ownSession = start.ownSession;
    rlimit open{};
    setup.openLimit = ::getrlimit(RLIMIT_NOFILE, &open) == 0 ? static_cast<long>(open.rlim_cur) : 1024;
    if (std::optional<rlimit> core = CoreLimitForChildren()) {
        setup.setCoreLimit = true;
        setup.coreLimit = *core;
    }
    // The watch's stop is made before the child: where no descriptor is left for it (a leak, many
    // transfers at once), the start fails before the program runs, as a watch that could not be stopped
    // would hold the drop of the Process for the program's whole life.
    if (int e = process->MakeWatcher()) return fail(e);
    int rc = 0;
    pid_t pid = SpawnChild(setup, &rc);
    if (pid < 0) return fail(rc);

    process->pid_ = pid;
    // Where no pidfd can be had (refused, or no descriptor left), the watch looks at the child now and then.
    process->pidfd_ = descriptor::MoveAboveStdio(PidfdOpen(pid));
    // The thread is made after the start: a start just after a new thread's takes milliseconds, where it
    // takes a fraction of one otherwise. A child that no thread can watch is ended at once.
    if (int e = process->Watch()) {
        process->EndUnwatched();
        return fail(e);
    }
    return process;
}

int Process::MakeWatcher() {
    watcher_ = std::make_unique<Watcher>();
    watcher_->stopFd = descriptor::MoveAboveStdio(::eventfd(0, EFD_CLOEXEC));
    return watcher_->stopFd >= 0 ? 0 : errno;
}

int Process::Watch() {
    try {
        watcher_->thread = std::thread([this, stopFd = watcher_->stopFd] {
            int status = 0;
            if (!AwaitExit(stopFd, &status)) return;
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            ChangeState([this, code] {
                exited_ = true;
                exitCode_ = code;
            });
        });
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

// The child is not reaped yet, so its pid is still this child's: a kill by pid reaches it even where
// a pidfd's signal is refused.
void Process::EndUnwatched() {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

bool Process::AwaitExit(int stopFd, int* status) {
    // Without a pidfd nothing wakes the watcher at the exit, and a waitpid that blocks could not be
    // stopped: the child is looked at now and then, while the stop ends the wait at once, so dropping a
    // Process never waits for its program.
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    const nfds_t count = pidfd_ >= 0 ? 2 : 1;
    int timeoutMs = pidfd_ >= 0 ? -1 : kFirstExitLookMs;
    for (;;) {
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, count, timeoutMs) < 0 && errno != EINTR) return false;
        if (pidfd_ < 0) timeoutMs = std::min(timeoutMs * 2, kLatestExitLookMs);
        if (fds[0].revents) return false;
        if (pidfd_ >= 0 && !fds[1].revents) continue;
        // A readable pidfd: the child has exited, and the wait returns at once.
        pid_t reaped = ::waitpid(pid_, status, pidfd_ >= 0 ? 0 : WNOHANG);
        if (reaped == pid_ || (reaped < 0 && errno != EINTR)) return true;
    }
}

Process::~Process() {
    watcher_.reset();  // stopped and joined before the child is given up
    if (pid_ > 0 && !ExitCode() && ::waitpid(pid_, nullptr, WNOHANG) == 0) Abandon(pid_);
    descriptor::Close(pidfd_);
    ReapAbandoned();
}

std::optional<int> Process::ExitCode() const {
    std::lock_guard<std::mutex> lock(WaitMutex());
    if (!exited_) return std::nullopt;
    return exitCode_;
}

bool Process::Wait(std::uint32_t timeoutMs) { return WaitForSingleObject(*this, timeoutMs) == WAIT_OBJECT_0; }

bool Process::Terminate() {
    if (ExitCode()) return false;
    if (pidfd_ >= 0) return PidfdKill(pidfd_);
    return ::kill(pid_, SIGKILL) == 0;
}

// ---- the process list ----

std::vector<ProcessEntry> SnapshotProcesses() {
    ReapAbandoned();
    std::string root = ProcRoot();
    std::vector<ProcessEntry> list;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return list;
    while (dirent* entry = ::readdir(dir)) {
        if (!IsNumber(entry->d_name)) continue;
        std::string path = root + "/" + entry->d_name;
        ProcessStatus status;
        // Gone meanwhile, or exited: a zombie that still holds its pid is no running program (as in a
        // Windows snapshot), and ending it would do nothing.
        if (!ReadStatus(path + "/status", &status) || status.ended) continue;
        list.push_back(ProcessEntry{std::atoi(entry->d_name), status.realUid, ExecutableName(path), StartTime(path)});
    }
    ::closedir(dir);
    std::sort(list.begin(), list.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return list;
}

bool ProgramNameMatches(const std::string& name, const std::string& exeName) {
    std::string wanted = ComparableProgramName(name);
    return !wanted.empty() && wanted == ComparableProgramName(exeName);
}

std::vector<ProcessEntry> FindProcessesByName(const std::string& name) {
    std::vector<ProcessEntry> found;
    for (ProcessEntry& e : SnapshotProcesses()) {
        if (ProgramNameMatches(name, e.exeName)) found.push_back(std::move(e));
    }
    return found;
}

std::uint32_t CurrentUserId() { return ::getuid(); }

namespace {

// Whether entry's pid still runs the program it listed, as a program of the launcher's own user (not
// yet exited): the same name and the same start.
bool RunsTheListedProgram(const ProcessEntry& entry) {
    const std::string dir = "/proc/" + std::to_string(entry.pid);
    ProcessStatus status;
    return ReadStatus(dir + "/status", &status) && !status.ended && status.realUid == CurrentUserId() &&
           status.effectiveUid == CurrentUserId() && ExecutableName(dir) == entry.exeName &&
           StartTime(dir) == entry.startTime;
}

}  // namespace

std::unique_ptr<ProcessHandle> ProcessHandle::Open(const ProcessEntry& entry) {
    // Without a name there is nothing to tell the listed program from a later one.
    if (entry.pid <= 0 || entry.pid == ::getpid() || entry.exeName.empty()) return nullptr;
    // Taken first, the pidfd pins a process; the pid's program is checked only then, so the handle
    // holds the program that was listed or nothing. Where pidfds are refused (kernels before 5.3, a
    // seccomp profile), the pid and start time are checked again when the program is ended.
    int pidfd = descriptor::MoveAboveStdio(PidfdOpen(entry.pid));
    if (!RunsTheListedProgram(entry)) {
        descriptor::Close(pidfd);
        return nullptr;
    }
    return std::unique_ptr<ProcessHandle>(new ProcessHandle(pidfd, entry));
}

ProcessHandle::~ProcessHandle() { descriptor::Close(pidfd_); }

bool ProcessHandle::Terminate() {
    if (pidfd_ >= 0) return PidfdKill(pidfd_);
    // The pid is signalled only while it runs the listed program; another program given that pid would
    // have to take it between this look and the signal.
    return RunsTheListedProgram(entry_) && ::kill(entry_.pid, SIGKILL) == 0;
}

std::string SetProcessListRoot(std::string root) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::swap(s.procRoot, root);
    return root;
}

// ---- the launcher's own end ----

void TerminateSelf(int exitCode) {
    std::function<void(int)> hook;
    {
        Settings& s = TheSettings();
        std::lock_guard<std::mutex> lock(s.mutex);
        hook = s.terminateHook;
    }
    if (hook) {
        hook(exitCode);
        return;
    }
    ::_exit(exitCode);
}

std::function<void(int)> SetTerminateSelfHook(std::function<void(int)> hook) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::swap(s.terminateHook, hook);
    return hook;
}

}  // namespace platform
