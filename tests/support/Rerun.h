#pragma once
// Tests that need a setting the test process cannot take and give back (a seccomp filter, another
// user): this test program runs again in a child process under that setting, with only the tests that
// check it.
#include <filesystem>
#include <string>

namespace testsupport {

enum class RerunSetting {
    // pidfd_open fails with ENOSYS, as on kernels before 5.3 or under a container's seccomp profile.
    kPidfdRefused,
    // close_range fails with ENOSYS, as on kernels before 5.9 or under a container's seccomp profile;
    // and a close of a descriptor number that no test opens (kUnopenedDescriptor or above) ends the
    // process that makes it, so that a loop over descriptor numbers up to the limit shows.
    kCloseRangeRefused,
    // An unprivileged user (nobody when this one is root), who cannot read the exe link of their own
    // undumpable programs.
    kUnprivilegedUser,
    // Every file lock (fcntl's F_SETLK, F_SETLKW and their open-file-description forms) fails with
    // ENOLCK, as on a network file system whose lock service is not reached.
    kFileLocksRefused,
    // A change of a file's mode that sets the sticky bit fails with EPERM, as on a FAT or exFAT file
    // system, which keeps permission bits only.
    kStickyBitRefused,
};

// Under kCloseRangeRefused: the first descriptor number whose close ends the process.
inline constexpr int kUnopenedDescriptor = 4096;

// Runs this program again with only the tests that filter names (a --gtest_filter pattern), under
// setting; its exit code (0: those tests passed), or -1 when it could not be started or was still
// running after two minutes (then it is ended).
int RerunTests(const std::string& filter, RerunSetting setting);

// A copy of the program file at from, named name in folder, that may be executed but not read: an
// unprivileged user who starts it gets an undumpable program, as one that makes itself so.
std::filesystem::path ExecuteOnlyCopy(const std::filesystem::path& from, const std::filesystem::path& folder,
                                      const std::string& name);

}  // namespace testsupport
