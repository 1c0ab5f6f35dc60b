// Starts a long sleep to run on in a session of its own, as the launcher starts the game, with a
// handler installed for each signal sent to a whole process group, as the launcher has one (such a
// signal must not end this program before the test has looked). Prints "driver <pid>" first, then
// "child <pid>" once the start returned, and runs until its standard input ends.
//
//   group_signal_driver
//
// Exit code 1 (and a "failed <errno>" line) when the start failed.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

#include "platform/Process.h"

namespace {

// A handler, as the launcher's, and not SIG_IGN: an ignored signal would never reach the child.
extern "C" void OnGroupSignal(int) {}

void WaitForEndOfInput() {
    char byte;
    for (;;) {
        ssize_t n = ::read(0, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}

}  // namespace

int main() {
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) std::signal(signal, OnGroupSignal);
    std::printf("driver %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    platform::ProcessStart start{"/usr/bin/sleep", {"60"}};
    start.ownSession = true;
    int error = 0;
    std::unique_ptr<platform::Process> child = platform::Process::Start(start, &error);
    if (!child) {
        std::printf("failed %d\n", error);
        return 1;
    }
    std::printf("child %d\n", static_cast<int>(child->Pid()));
    std::fflush(stdout);
    WaitForEndOfInput();
    return 0;
}
