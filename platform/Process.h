#pragma once
// Processes, in place of CreateProcess, the Toolhelp process snapshot, TerminateProcess and the
// launcher's own end.
//
// A program is started with an argument vector and never through a shell: every argument reaches the
// program exactly as given. The program and working folder may be written the Windows way, as callers
// build them ("game\\client", a drive letter): they are made native (platform/Path.h NativePath).
// The child inherits standard input, output and error and no other descriptor, and the core-file limit
// the launcher was started with, not the 0 it may keep for itself (CrashHandler.h DisableCoreDumps). A
// started Process is waitable (signalled once the program has exited).
//
// Program names: a program named "X.exe" on Windows is the file "X" here. FindProcessesByName takes
// the Windows name and compares, without regard to letter case, the name with a trailing ".exe" removed
// against each running program's executable base name with a trailing ".exe" removed (so "p2p.exe",
// "P2P.EXE" and "p2p" all find a program file named p2p or P2P.exe). The executable name of a running
// program is the base name of /proc/<pid>/exe or, when that link cannot be read, the command name the
// kernel took from the started file (/proc/<pid>/comm, cut to 15 bytes). A comm of 15 bytes may be cut:
// it names the program only with the command line's program file name (argv[0]'s base name) that it
// starts, which is then the name; otherwise the name is not known (empty) and matches nothing, so a
// "VantarisOnline1-voice" is never taken for "VantarisOnline1". Never argv[0] alone, which a program
// chooses itself. An argv[0] with a space is a file name only as the absolute path of an existing file
// ("/home/p/Vantaris Online/VantarisOnlineClient"); otherwise it may be a title that the program made of
// its arguments, and names nothing (nor does a relative path through a folder with a space, which cannot
// be told from such a title). A name alone says nothing about the owner: callers that act on a program
// check its uid.
//
// Ending processes: only processes of the launcher's own user (the real user id) are ever ended.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Sync.h"

namespace platform {

// One end of an anonymous pipe to a child process; closed by the destructor.
class PipeEnd {
public:
    PipeEnd() = default;
    explicit PipeEnd(int fd) : fd_(fd) {}
    ~PipeEnd();
    PipeEnd(PipeEnd&& other) noexcept;
    PipeEnd& operator=(PipeEnd&& other) noexcept;
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Reads up to size bytes as ReadFile reads a pipe: blocks until some bytes are there; the count
    // read, 0 once every writer has closed its end, -1 on error.
    int Read(void* buffer, std::size_t size);
    // Writes all bytes; false on error (a closed reader included, without a signal).
    bool Write(const void* data, std::size_t size);
    // Waits until a Read would not block (data or end of pipe) or timeoutMs passed on the layer's clock.
    bool WaitReadable(std::uint32_t timeoutMs);
    void Close();

private:
    int fd_ = -1;
};

struct ProcessStart {
    explicit ProcessStart(std::string programPath, std::vector<std::string> arguments = {}, std::string folder = {})
        : program(std::move(programPath)), args(std::move(arguments)), workingFolder(std::move(folder)) {}

    std::string program;               // path of the program file (relative: to the launcher's current
                                       // folder, not the working folder); not searched in PATH
    std::vector<std::string> args;     // arguments after the program name (argv[1] ...)
    std::string workingFolder;         // empty: the launcher's current folder
    std::optional<std::vector<std::string>> environment;  // "NAME=value" entries; none: the launcher's
    bool pipeStdin = false;            // the child's standard input is a pipe (Process::Stdin)
    bool pipeStdout = false;           // the child's standard output and error go to a pipe (Process::Stdout)
    // The program runs on after the launcher leaves (the game, a tool handed over to): it starts in a
    // session and process group of its own, so that no hang-up of the launcher's terminal or session
    // reaches it, nor a hang-up, interrupt, quit or end sent to the launcher's group while it started.
    // Where the system refuses it a session of its own (a sandbox), it starts in the launcher's, as any
    // other program. Its arguments, environment, folder and descriptors are the same either way.
    bool ownSession = false;
};

class Process : public Waitable {
public:
    // Starts the program. Null on failure, with the system's error number in *error when given
    // (a missing program, a missing working folder, no descriptor or thread left to watch it, ...);
    // then no program is left running.
    static std::unique_ptr<Process> Start(const ProcessStart& start, int* error = nullptr);
    // Does not end the program; stops watching it at once, never waiting for the program. Once it
    // exits, the layer reaps it at its next Start, snapshot or Process destruction.
    ~Process() override;

    int Pid() const { return pid_; }
    // The exit code once the program has ended (128 + signal number for a program ended by a signal).
    std::optional<int> ExitCode() const;
    // Waits on the layer's clock: true once the program has ended.
    bool Wait(std::uint32_t timeoutMs);
    // Ends the program at once (SIGKILL); false when it has already ended.
    bool Terminate();

    // The launcher's ends of the redirected pipes (not open when not asked for).
    PipeEnd& Stdin() { return stdin_; }
    PipeEnd& Stdout() { return stdout_; }

protected:
    bool IsSignaledLocked() const override { return exited_; }

private:
    struct Watcher;
    Process() = default;
    // Makes the watcher with its stop, before the child is started: 0, or the errno.
    int MakeWatcher();
    // Starts the watcher's thread on the started child: 0, or the errno of a thread that could not be made.
    int Watch();
    // Ends and reaps the started child, which no thread watches.
    void EndUnwatched();
    // On the watcher's thread: true once the child has exited and been reaped (its wait status in
    // *status), false when the watch was stopped first (through stopFd).
    bool AwaitExit(int stopFd, int* status);

    int pid_ = -1;
    int pidfd_ = -1;
    bool exited_ = false;   // under the wait lock
    int exitCode_ = 0;      // under the wait lock
    PipeEnd stdin_;
    PipeEnd stdout_;
    std::unique_ptr<Watcher> watcher_;
};

// One running program, as a process snapshot lists it.
struct ProcessEntry {
    int pid = 0;
    std::uint32_t uid = 0;    // real user id of the program
    std::string exeName;      // executable base name (see the top of this header); empty: not known
    std::uint64_t startTime = 0;  // when it started, in the system's clock ticks since its start
};

// Every running program, in ascending pid order; a program that has exited and waits for its parent
// (a zombie) is left out. Reads the process list root (default "/proc").
std::vector<ProcessEntry> SnapshotProcesses();
// The running programs whose executable name matches name (see the top of this header), pid order.
std::vector<ProcessEntry> FindProcessesByName(const std::string& name);
// True when name (a Windows program name like "p2p.exe", or a plain file name) names exeName.
bool ProgramNameMatches(const std::string& name, const std::string& exeName);
// The launcher's own real user id.
std::uint32_t CurrentUserId();

// OpenProcess with the right to end it: a handle bound to the very program a snapshot listed, so
// that ending it later never reaches another program that has since been given the same pid (held by
// a pidfd; where the system refuses pidfds, by the pid with the name and start time the list showed).
class ProcessHandle {
public:
    // Null when the listed program is gone, belongs to another user, is the launcher itself, has no
    // name, or its pid now runs another program than the entry's (another name or start time).
    static std::unique_ptr<ProcessHandle> Open(const ProcessEntry& entry);
    ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // Ends the program at once; false when it has already ended.
    bool Terminate();

private:
    ProcessHandle(int pidfd, ProcessEntry entry) : pidfd_(pidfd), entry_(std::move(entry)) {}
    int pidfd_;            // -1 where the system refuses pidfds
    ProcessEntry entry_;
};

// Test seam: the folder that SnapshotProcesses reads in place of /proc; empty restores /proc.
// Returns the previous setting.
std::string SetProcessListRoot(std::string root);

// Ends the launcher at once with exitCode (TerminateProcess on the own process): no destructors, no
// exit handlers. A test replaces that through SetTerminateSelfHook; then the call returns, and the
// caller carries on as best it can (a thread returns).
void TerminateSelf(int exitCode);
// Installs hook (empty: the real end) and returns the previous hook.
std::function<void(int)> SetTerminateSelfHook(std::function<void(int)> hook);

}  // namespace platform
