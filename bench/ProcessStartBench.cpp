// What a program start costs the thread that starts it, from a launcher that holds 200 MB (the ready
// page holds about 195 MB): Process::Start of /bin/true, beside posix_spawn and fork + exec of the same
// program; the time until the start returns, without the wait for the program's exit.
//
//   bench_ProcessStartBench [--refuse-close-range] [benchmark flags]
//
// --refuse-close-range answers close_range with ENOSYS, as kernels before 5.9 and some seccomp
// profiles do; run it at a high descriptor limit (ulimit -n) to see that the start does not follow it.
#include <benchmark/benchmark.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/Process.h"

extern char** environ;

namespace {

constexpr std::size_t kHeldBytes = 200u << 20;
char kProgram[] = "/bin/true";

// Memory the launcher holds, every page touched so that its page tables exist.
std::vector<char>& Held() {
    static std::vector<char> held(kHeldBytes, 1);
    return held;
}

void WaitFor(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void BM_ProcessStart(benchmark::State& state) {
    Held();
    for (auto _ : state) {
        auto p = platform::Process::Start(platform::ProcessStart{kProgram});
        state.PauseTiming();
        if (!p || !p->Wait(10'000)) state.SkipWithError("the start failed");
        p.reset();
        state.ResumeTiming();
    }
}

void BM_PosixSpawn(benchmark::State& state) {
    Held();
    char* argv[] = {kProgram, nullptr};
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        pid_t pid = -1;
        if (::posix_spawn(&pid, kProgram, &actions, nullptr, argv, environ) != 0) state.SkipWithError("posix_spawn");
        posix_spawn_file_actions_destroy(&actions);
        state.PauseTiming();
        WaitFor(pid);
        state.ResumeTiming();
    }
}

void BM_ForkExec(benchmark::State& state) {
    Held();
    char* argv[] = {kProgram, nullptr};
    for (auto _ : state) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execve(kProgram, argv, environ);
            ::_exit(127);
        }
        state.PauseTiming();
        WaitFor(pid);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_ProcessStart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PosixSpawn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForkExec)->Unit(benchmark::kMillisecond)->UseRealTime();

bool RefuseCloseRange() {
    static sock_filter refuse[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{sizeof refuse / sizeof refuse[0], refuse};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--refuse-close-range") == 0) {
        if (!RefuseCloseRange()) return 2;
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
