// Benchmark driver for the resource downloader. Exit code 0 on success.
//   bench_CurlFetch fetch <ca.pem> <folder> <url>...  one NN_nn over the URLs (one transfer per file)
//   bench_CurlFetch run <ca.pem> <gameDir> <baseUrl>   a whole resource-task run, check list to installed
//   bench_CurlFetch hash <file>...                     the packs' checksums, as the verification computes them
//   bench_CurlFetch checksum <file>                    prints the file's checksum as the check list holds it
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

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
    if (mode == "hash") {
        for (int i = 2; i < argc; ++i)
            if (!TryHashFile(argv[i])) return 1;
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
        return task.Start(&quiet) == kResSuccess ? 0 : 1;
    }
    return 100;
}
