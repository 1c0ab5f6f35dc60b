/*
 * Turns five fatal signals into calls of a process-wide filter, then lets each signal's default
 * action end the process. SetUnhandledExceptionFilter stores the filter in an atomic and installs
 * OnCrash on a static alternate stack; OnCrash calls the filter, restores the default action and
 * raises the signal again. MiniDumpWriteDump writes a text dump using nothing but open, write and
 * backtrace. DisableCoreDumps lowers the soft core limit and remembers the old one, and
 * CoreLimitBeforeDisabling reports it.
 */
#include "platform/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// These are the signals that get a handler, and the signals whose default action a null filter
// restores.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;

// Set before the handlers are, read only by the handler.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
// sigaltstack applies to the calling thread, so only the thread that installs the filter runs the
// handler on this buffer.
alignas(16) char g_altStack[64 * 1024];
// The soft core limit before DisableCoreDumps; kNoLimitKept until it has run.
constexpr std::uint64_t kNoLimitKept = 0;
// Zero can mark "nothing kept" because a limit of 0 is never stored.
std::atomic<std::uint64_t> g_coreLimitBefore{kNoLimitKept};

// Output helpers that use nothing but write(2).
void Put(int fd, const char* text) {
    std::size_t length = std::strlen(text);
    // write may take only part of the text, so the loop keeps going until all of it is written.
    // EINTR is retried; any other failure drops the rest without a word.
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void PutHex(int fd, std::uint64_t value) {
    // The output always has 16 digits: for example, 255 becomes "0x00000000000000ff". The array
    // holds "0x", the 16 digits and the terminator.
    char text[19] = "0x";
    for (int i = 0; i < 16; ++i) text[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
    text[18] = '\0';
    Put(fd, text);
}

void PutDecimal(int fd, long value) {
    char text[24];
    char* end = text + sizeof text - 1;
    *end = '\0';
    char* p = end;
    // The magnitude is taken in unsigned arithmetic so that the most negative long does not
    // overflow. For example, -42 gives magnitude 42, which is written as "42" and then gets its
    // '-'.
    unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    Put(fd, p);
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

void PutRegisters(int fd, const void* context) {
#if defined(__x86_64__)
    // The names follow glibc's x86-64 REG_* index order, one for each of the NGREG slots.
    static const char* const kNames[NGREG] = {"r8",  "r9",     "r10", "r11",    "r12",     "r13", "r14", "r15",
                                              "rdi", "rsi",    "rbp", "rbx",    "rdx",     "rax", "rcx", "rsp",
                                              "rip", "eflags", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    const auto* uc = static_cast<const ucontext_t*>(context);
    Put(fd, "registers:\n");
    for (int i = 0; i < NGREG; ++i) {
        Put(fd, "  ");
        Put(fd, kNames[i]);
        Put(fd, " ");
        PutHex(fd, static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i]));
        Put(fd, "\n");
    }
#else
    (void)context;
    Put(fd, "registers: not recorded on this processor\n");
#endif
}

void RestoreDefault(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

void OnCrash(int signal, siginfo_t* info, void* context) {
    // The handler may interrupt any code, so errno is put back in case the handler returns.
    int savedErrno = errno;
    // This points into the handler's own frame and is valid only during the filter call.
    EXCEPTION_POINTERS crash{signal, info, context};
    // The filter's answer is ignored, because the process ends either way.
    if (LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load()) filter(&crash);
    // The default action ends the process: a fault repeats when the handler returns, and a signal
    // that was sent (raise, abort, kill) is raised again; it stays blocked until the handler returns.
    RestoreDefault(signal);
    ::raise(signal);
    errno = savedErrno;
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
    if (!filter) {
        // The alternate stack stays in place; only the actions go back to the defaults.
        for (int signal : kSignals) RestoreDefault(signal);
        return previous;
    }
    // backtrace loads its unwinder on first use, which must not happen inside the handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    // SA_ONSTACK runs the handler on g_altStack. Without SA_RESETHAND, OnCrash restores the
    // default itself, and without SA_NODEFER the signal stays blocked while OnCrash runs.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
    return previous;
}

bool MiniDumpWriteDump(const char* path, const EXCEPTION_POINTERS& crash) {
    // O_TRUNC replaces an earlier dump at the same path.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const auto* info = static_cast<const siginfo_t*>(crash.info);
    Put(fd, "crash dump\nsignal ");
    PutDecimal(fd, crash.signal);
    Put(fd, " (");
    Put(fd, SignalName(crash.signal));
    Put(fd, ") code ");
    // Without siginfo, the code and the address are written as 0.
    PutDecimal(fd, info != nullptr ? info->si_code : 0);
    Put(fd, " address ");
    PutHex(fd, info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
    Put(fd, "\n");
    if (crash.context != nullptr) PutRegisters(fd, crash.context);
    Put(fd, "backtrace:\n");
    void* frames[kMaxFrames];
    // The first frames are this function, the filter and the handler, and the crashed frames
    // follow them.
    int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
    return true;
}

bool DisableCoreDumps() {
    rlimit core{};
    // If getrlimit fails, nothing is remembered and setrlimit is skipped, but prctl is still
    // tried.
    bool limited = ::getrlimit(RLIMIT_CORE, &core) == 0;
    // A limit of 0 needs no giving back; a second call keeps the first one's.
    if (limited && core.rlim_cur != 0) g_coreLimitBefore = core.rlim_cur;
    // Only the soft limit is lowered; rlim_max stays as it was.
    core.rlim_cur = 0;
    limited = limited && ::setrlimit(RLIMIT_CORE, &core) == 0;
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limited && undumpable;
}

std::optional<std::uint64_t> CoreLimitBeforeDisabling() {
    const std::uint64_t limit = g_coreLimitBefore;
    // This also answers none when the soft limit was already 0 before disabling, since nothing was
    // stored then.
    if (limit == kNoLimitKept) return std::nullopt;
    return limit;
}

}  // namespace platform
