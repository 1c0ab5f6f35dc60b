#include "tests/support/Rerun.h"

#include <grp.h>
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

// Answers every pidfd_open with ENOSYS; every other call goes through.
sock_filter g_refusePidfdOpen[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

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
    sock_fprog refusePidfdOpen{sizeof g_refusePidfdOpen / sizeof g_refusePidfdOpen[0], g_refusePidfdOpen};
    // Everything is prepared before the fork: the child makes system calls only.
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (setting == RerunSetting::kPidfdRefused &&
            (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
             ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &refusePidfdOpen) != 0))
            ::_exit(120);
        if (asNobody && (::chdir(folder.str().c_str()) != 0 || ::setgroups(0, nullptr) != 0 ||
                         ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(121);
        ::execv(program.c_str(), argv);
        ::_exit(122);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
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
