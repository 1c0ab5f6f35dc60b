#include "tests/support/Rerun.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "tests/support/TempDir.h"

namespace testsupport {

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kMostRunMs = 120'000;
constexpr int kLookMs = 50;

// Answers every pidfd_open with ENOSYS; every other call goes through.
sock_filter g_refusePidfdOpen[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

// Answers every close_range with ENOSYS, and ends the process at a close of kUnopenedDescriptor or
// above; every other call goes through.
sock_filter g_refuseCloseRange[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close, 0, 3),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),  // the low half, on little-endian
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kUnopenedDescriptor, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

// Answers every file lock with ENOLCK; every other call goes through.
sock_filter g_refuseFileLocks[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, 6),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),  // the low half, on little-endian
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLK, 3, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLKW, 2, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLK, 1, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLKW, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

// Answers every fchmod that sets the sticky bit with EPERM; every other call goes through.
sock_filter g_refuseStickyBit[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmod, 0, 3),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, S_ISVTX, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

// The filter a setting installs; none for a setting without one.
const sock_fprog* FilterOf(RerunSetting setting) {
    static const sock_fprog refusePidfdOpen{sizeof g_refusePidfdOpen / sizeof g_refusePidfdOpen[0], g_refusePidfdOpen};
    static const sock_fprog refuseCloseRange{sizeof g_refuseCloseRange / sizeof g_refuseCloseRange[0],
                                             g_refuseCloseRange};
    static const sock_fprog refuseFileLocks{sizeof g_refuseFileLocks / sizeof g_refuseFileLocks[0], g_refuseFileLocks};
    static const sock_fprog refuseStickyBit{sizeof g_refuseStickyBit / sizeof g_refuseStickyBit[0], g_refuseStickyBit};
    switch (setting) {
        case RerunSetting::kPidfdRefused: return &refusePidfdOpen;
        case RerunSetting::kCloseRangeRefused: return &refuseCloseRange;
        case RerunSetting::kFileLocksRefused: return &refuseFileLocks;
        case RerunSetting::kStickyBitRefused: return &refuseStickyBit;
        case RerunSetting::kUnprivilegedUser: return nullptr;
    }
    return nullptr;
}

}  // namespace

int RerunTests(const std::string& filter, RerunSetting setting) {
    TempDir folder;
    std::string program = "/proc/self/exe";
    const bool asNobody = setting == RerunSetting::kUnprivilegedUser && ::geteuid() == 0;
    if (asNobody) {
        // A copy that nobody may run, in a folder that nobody may enter.
        if (::chmod(folder.str().c_str(), 0755) != 0) return -1;
        std::error_code error;
        std::filesystem::copy_file("/proc/self/exe", folder / "tests", error);
        if (error) return -1;
        program = (folder / "tests").string();
    }
    std::string filterArgument = "--gtest_filter=" + filter;
    char* argv[] = {program.data(), filterArgument.data(), nullptr};
    const sock_fprog* seccompFilter = FilterOf(setting);
    // Everything is prepared before the fork: the child makes system calls only.
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (seccompFilter && (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                              ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, seccompFilter) != 0))
            ::_exit(120);
        if (asNobody && (::chdir(folder.str().c_str()) != 0 || ::setgroups(0, nullptr) != 0 ||
                         ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(121);
        ::execv(program.c_str(), argv);
        ::_exit(122);
    }
    // A run that hangs (a wait that never ends is the fault some of these tests look for) is ended.
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < kMostRunMs && ended == 0; waited += kLookMs) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) ::usleep(kLookMs * 1000);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    if (ended < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::filesystem::path ExecuteOnlyCopy(const std::filesystem::path& from, const std::filesystem::path& folder,
                                      const std::string& name) {
    std::filesystem::path copy = folder / name;
    std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
    return copy;
}

}  // namespace testsupport
