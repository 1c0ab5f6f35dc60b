// Stand-in for the pack tool ZoVazo: records that it was started (with its arguments) in
// ZoVazo.out (beside the program, or in VORN_PEER_RECORDS) and ends. See README.md.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "peers/RecordFolder.h"

int main(int argc, char** argv) {
    char path[PATH_MAX] = {};
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe = n > 0 ? std::string(path, size_t(n)) : ".";
    std::FILE* out = std::fopen((RecordFolder(exe.substr(0, exe.rfind('/'))) + "/ZoVazo.out").c_str(), "ab");
    if (out == nullptr) return 1;
    std::fputs("started", out);
    for (int i = 1; i < argc; ++i) std::fprintf(out, " %s", argv[i]);
    std::fputs("\n", out);
    std::fclose(out);
    return 0;
}
