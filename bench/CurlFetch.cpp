// Benchmark driver for the resource downloader. Exit code 0 on success.
//   bench_CurlFetch fetch <ca.pem> <folder> <url>...  one NN_nn over the URLs (one transfer per file)
//   bench_CurlFetch run <ca.pem> <gameDir> <baseUrl>   a whole resource-task run, check list to installed;
//                                                      prints "run_ms verify_ms idle_rss_kib peak_rss_kib cpu_ms":
//                                                      the run's wall time, the wall time while a pack was
//                                                      being verified, the process's resident memory before
//                                                      Start and the most it held, and the CPU time of the run
//   bench_CurlFetch checksum <file>                    prints the file's checksum as the check list holds it
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <sys/resource.h>

#include "common/ScrambledFile.h"
#include "download/CurlCaBundle.h"
#include "download/CurlDownloader.h"
#include "report/LaunchEvent.h"
#include "update/ResDownloadTask.h"

namespace {

struct Quiet : ICurlProgressListener, IJxResDownloadListen {
    void NotifyTaskProgress(CurlTransferCtx*) override {}
    void OnProgress(int, double, const char*, std::uint32_t, std::uint32_t, std::uint32_t) override {}
};

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A figure of /proc/self/status in KiB ("VmRSS:" resident now, "VmHWM:" the most so far).
long StatusKib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// User and system CPU time of the whole process so far.
std::chrono::microseconds CpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

bool Verifying(const JxResDownloadTask::CResDownloadTask& task) {
    return task.m_bCheckingMirel || task.m_bCheckingVx || task.m_bCheckingData || task.m_bCheckingVxInc ||
           task.m_bCheckingDataInc;
}

// Runs the task once while a sampler looks at it every millisecond for how long a verification flag
// is up; the most resident memory is the process's high-water mark afterwards.
int MeasuredRun(JxResDownloadTask::CResDownloadTask& task, IJxResDownloadListen* listener) {
    using Clock = std::chrono::steady_clock;
    const long idle = StatusKib("VmRSS:");
    std::atomic<bool> done{false};
    Clock::duration verifying{};
    std::thread sampler([&] {
        for (Clock::time_point last = Clock::now(); !done;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const Clock::time_point now = Clock::now();
            if (Verifying(task)) verifying += now - last;
            last = now;
        }
    });
    const Clock::time_point start = Clock::now();
    const std::chrono::microseconds cpuStart = CpuTime();
    const int result = task.Start(listener);
    const Clock::duration run = Clock::now() - start;
    const std::chrono::microseconds cpu = CpuTime() - cpuStart;
    done = true;
    sampler.join();
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("%lld %lld %ld %ld %lld\n", static_cast<long long>(ms(run)), static_cast<long long>(ms(verifying)), idle,
                StatusKib("VmHWM:"), static_cast<long long>(ms(cpu)));
    return result == kResSuccess ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    const std::string mode = argv[1];
    Quiet quiet;
    if (mode == "checksum") {
        auto checksum = TryHashFile(argv[2]);
        if (!checksum) return 1;
        std::printf("%08X\n", *checksum);
        return 0;
    }
    if (argc < 5) return 100;
    const std::string pem = ReadAll(argv[2]);
    // Events go to a loopback port where nothing listens.
    LaunchEventSettings events;
    events.endpoint = "http://127.0.0.1:9/mobile/event";
    SetLaunchEventSettings(events);
    if (mode == "fetch") {
        SetTrustedCaBundle(pem.c_str());
        std::string list;
        for (int i = 4; i < argc; ++i) list += std::string(argv[i]) + "\r\n";
        return NN_nn(list.c_str(), argv[3], &quiet, 0, 1) == kNnComplete ? 0 : 1;
    }
    if (mode == "run") {
        JxResDownloadTask::CResDownloadTask task;
        if (!task.Init(pem.c_str(), argv[3], argv[4], argv[4])) return 2;
        return MeasuredRun(task, &quiet);
    }
    return 100;
}
