#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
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

// How often a watcher without a pidfd looks whether its child has exited.
constexpr int kExitLookMs = 20;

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

// The file name of the program that the command line names first (its argv[0]).
std::string CommandLineProgram(const std::string& dir) {
    std::string cmdline = ReadWholeFile(dir + "/cmdline");
    return BaseName(cmdline.substr(0, cmdline.find('\0')));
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


// What a child needs between fork and exec, all made before the fork: the child may only make
// system calls, as other threads of the launcher may hold any lock at the fork.
struct ChildSetup {
    const char* program = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    const char* folder = nullptr;          // null: the launcher's current folder
    int stdinFd = -1;                      // -1: the launcher's standard input
    int stdoutFd = -1;                     // -1: the launcher's standard output and error
    std::optional<rlimit> coreLimit;       // the core limit to give the program
    rlim_t openLimit = 0;                  // descriptors to close where close_range is missing
    int errorFd = -1;                      // close-on-exec pipe end: an errno on a failed start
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

// The child's standard slots and nothing else, whatever the launcher holds open without
// close-on-exec (a library's descriptor, another thread's half-made pipe).
void CloseBeyondStdioOnExec(const ChildSetup& setup) {
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (rlim_t fd = 3; fd < setup.openLimit; ++fd)
        if (static_cast<int>(fd) != setup.errorFd) ::close(static_cast<int>(fd));
}

// In the child: becomes the program, or reports why not through errorFd and ends.
[[noreturn]] void BecomeProgram(const ChildSetup& setup) {
    // No blocked signals and SIGPIPE at its default, whatever the forking thread had.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, nullptr);
    bool ready = (setup.stdinFd < 0 || ::dup2(setup.stdinFd, 0) == 0) &&
                 (setup.stdoutFd < 0 || (::dup2(setup.stdoutFd, 1) == 1 && ::dup2(setup.stdoutFd, 2) == 2)) &&
                 (!setup.folder || ::chdir(setup.folder) == 0);
    if (ready) {
        if (setup.coreLimit) ::setrlimit(RLIMIT_CORE, &*setup.coreLimit);
        CloseBeyondStdioOnExec(setup);
        ::execve(setup.program, setup.argv, setup.envp);
    }
    int e = errno;
    [[maybe_unused]] ssize_t n = ::write(setup.errorFd, &e, sizeof e);
    ::_exit(127);
}

// Starts the child; its pid, or -1 with the errno of the failed fork or start in *error.
pid_t SpawnChild(ChildSetup& setup, int* error) {
    int report[2];
    if (!MakePipe(report)) {
        *error = errno;
        return -1;
    }
    rlimit open{};
    setup.openLimit = ::getrlimit(RLIMIT_NOFILE, &open) == 0 ? open.rlim_cur : 1024;
    setup.errorFd = report[1];
    pid_t pid = ::fork();
    if (pid == 0) BecomeProgram(setup);
    *error = errno;
    descriptor::Close(report[1]);
    if (pid < 0) {
        descriptor::Close(report[0]);
        return -1;
    }
    // The report closes at the exec, empty; a failed start writes its errno first.
    int childError = 0;
    ssize_t n;
    while ((n = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    descriptor::Close(report[0]);
    if (n <= 0) return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *error = childError;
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

// Reaps the child once it has exited and signals the Process; stopped through its eventfd.
struct Process::Watcher {
    int stopFd = -1;
    std::thread thread;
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
    setup.coreLimit = CoreLimitForChildren();
    int rc = 0;
    pid_t pid = SpawnChild(setup, &rc);
    if (pid < 0) return fail(rc);

    process->pid_ = pid;
    process->pidfd_ = descriptor::MoveAboveStdio(PidfdOpen(pid));
    process->Watch();
    return process;
}

void Process::Watch() {
    watcher_ = std::make_unique<Watcher>();
    watcher_->stopFd = descriptor::MoveAboveStdio(::eventfd(0, EFD_CLOEXEC));
    watcher_->thread = std::thread([this] {
        int status = 0;
        if (!AwaitExit(&status)) return;
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ChangeState([this, code] {
            exited_ = true;
            exitCode_ = code;
        });
    });
}

bool Process::AwaitExit(int* status) {
    // Without a pidfd nothing wakes the watcher at the exit, and a waitpid that blocks could not be
    // stopped: the child is looked at in short slices, so dropping a Process never waits for its program.
    pollfd fds[2] = {{watcher_->stopFd, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    const nfds_t count = pidfd_ >= 0 ? 2 : 1;
    const int timeoutMs = pidfd_ >= 0 ? -1 : kExitLookMs;
    for (;;) {
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, count, timeoutMs) < 0 && errno != EINTR) return false;
        if (fds[0].revents) return false;
        if (pidfd_ >= 0 && !fds[1].revents) continue;
        // A readable pidfd: the child has exited, and the wait returns at once.
        pid_t reaped = ::waitpid(pid_, status, pidfd_ >= 0 ? 0 : WNOHANG);
        if (reaped == pid_ || (reaped < 0 && errno != EINTR)) return true;
    }
}

Process::~Process() {
    if (watcher_) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(watcher_->stopFd, &one, sizeof one);
        watcher_->thread.join();
        descriptor::Close(watcher_->stopFd);
        if (!ExitCode() && ::waitpid(pid_, nullptr, WNOHANG) == 0) Abandon(pid_);
    }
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
