// Benchmark driver for the raw downloader: one NN_Down_nn (or NN_Down_n1) call, as the patcher
// makes it, with progress to no window. Exit code 0 when the download completed.
//   bench_NnFetch [--mirrors] [--short-delays] <folder> <url>...
// --mirrors: the URLs are mirrors of one file (NN_Down_n1); otherwise one file per URL.
// --chunk=<n>: receives of up to n bytes in place of 256 (to measure what the small receives cost).
// --short-delays: thread-start spacing and the workers' connect pause shrunk to 1 ms, to show the
//   engine's own cost apart from those fixed waits.
#include <cstdlib>
#include <cstring>
#include <string>

#include "download/NnExports.h"
#include "download/NnSettings.h"

int main(int argc, char** argv) {
    bool mirrors = false;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--mirrors") == 0) mirrors = true;
        if (std::strncmp(argv[i], "--chunk=", 8) == 0) NnTuning().recvChunkBytes = std::atoi(argv[i] + 8);
        if (std::strcmp(argv[i], "--short-delays") == 0) {
            NnTuning().threadStartGapMs = 1;
            NnTuning().connectDelayMs = 1;
        }
    }
    if (argc - i < 2) return 100;
    const char* folder = argv[i++];
    std::string list;
    for (; i < argc; ++i) list += std::string(argv[i]) + "\r\n";
    int result = mirrors ? NN_Down_n1(list.c_str(), folder, 0, 1, 500) : NN_Down_nn(list.c_str(), folder, 0, 1, 500);
    return result == 1 ? 0 : 1;
}
