#pragma once
// The crash handler: on SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT it writes a dump file and lets the
// signal's default action end the process. The dump holds the signal, its code and fault address,
// the general registers of the crashed thread and a backtrace of it; no memory contents (stacks hold
// passwords and tokens). The file is created anew (mode 0600) at the path given at install, relative
// to the current folder at the time of the crash, as the unhandled-exception filter does on Windows.
// The handler runs on an alternate stack, so a stack overflow of the installing thread is caught too,
// and uses only async-signal-safe calls.
#include <string_view>

namespace platform {

// Installs the handler for the five signals; false when the path is too long (4,095 bytes at most)
// or a handler cannot be set. Installing again replaces the path.
bool InstallCrashHandler(std::string_view dumpPath);
// Restores the default actions.
void UninstallCrashHandler();

}  // namespace platform
