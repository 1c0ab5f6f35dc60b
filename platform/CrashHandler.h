#pragma once
// The unhandled-exception filter's stand-in: on SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT the
// installed filter runs, then the signal's default action ends the process. The filter runs on an
// alternate stack, so a stack overflow of the installing thread is caught too, and may use only
// async-signal-safe calls; MiniDumpWriteDump is one.
//
// A dump holds the signal, its code and fault address, the general registers of the crashed thread
// and a backtrace of it; no memory contents (stacks hold passwords and tokens).
#include <cstdint>
#include <optional>

namespace platform {

using LONG = std::int32_t;

// What a filter is told of the crash: the signal and, opaque, its siginfo_t and ucontext_t.
struct EXCEPTION_POINTERS {
    int signal = 0;
    const void* info = nullptr;
    const void* context = nullptr;
};
using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS* crash);
// A filter's answers; the process ends either way (no debugger takes over here).
inline constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
inline constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;

// Installs filter for the five signals (nullptr: their default actions); returns the previous one.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
// Writes the dump of a crash into a file created anew (mode 0600) at path, relative to the current
// folder at the time of the call; false when the file cannot be created.
bool MiniDumpWriteDump(const char* path, const EXCEPTION_POINTERS& crash);

// Keeps the process's memory, which holds passwords and tokens, out of core files: the soft core
// size limit becomes 0 (the hard one stays, for the programs it starts) and the process is no
// longer dumpable, which also keeps other programs of the user from reading its memory. A filter's
// own dump is written all the same. False when either could not be set.
bool DisableCoreDumps();
// The soft core size limit the process had before DisableCoreDumps lowered it, which the programs it
// starts get back (the player's setting is theirs); none while core dumps were not disabled.
std::optional<std::uint64_t> CoreLimitBeforeDisabling();

}  // namespace platform
