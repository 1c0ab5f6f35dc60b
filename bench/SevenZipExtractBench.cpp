// Unpacks one archive with SevenZipExtract, for whole-program timing against `7z x` and
// `bsdtar -xf` (see archive_bench.sh):  bench_SevenZipExtractBench <archive> <output folder>
#include <cstdio>

#include "update/SevenZip.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <archive> <output folder>\n", argv[0]);
        return 2;
    }
    int result = SevenZipExtract(argv[2], argv[1], nullptr);
    if (result != kSevenZipOk) std::fprintf(stderr, "SevenZipExtract: %d\n", result);
    return result;
}
