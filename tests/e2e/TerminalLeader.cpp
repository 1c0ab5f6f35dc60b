// Starts a program as a terminal window or a remote shell starts its command: as the leader of a new
// session whose controlling terminal is the given one (a pseudo-terminal's slave), with standard
// input, output and error on it. The program replaces this one, so it keeps this pid.
//
//   terminal_leader <terminal> <program> [argument]...
//
// Exit code 126 (and a line on standard error) when a step before the program's start failed.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kStepFailed = 126;

int Failed(const char* step) {
    std::fprintf(stderr, "terminal_leader: %s: %s\n", step, std::strerror(errno));
    return kStepFailed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: terminal_leader <terminal> <program> [argument]...\n");
        return kStepFailed;
    }
    if (::setsid() < 0) return Failed("setsid");
    const int terminal = ::open(argv[1], O_RDWR | O_NOCTTY);
    if (terminal < 0) return Failed("open");
    if (::ioctl(terminal, TIOCSCTTY, 0) != 0) return Failed("TIOCSCTTY");
    for (int slot = 0; slot <= 2; ++slot) {
        if (::dup2(terminal, slot) < 0) return Failed("dup2");
    }
    if (terminal > 2) ::close(terminal);
    ::execv(argv[2], argv + 2);
    return Failed("execv");
}
