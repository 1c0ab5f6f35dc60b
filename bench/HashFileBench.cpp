// Throughput of the file checksum and of MD5HexString.
//   bench_HashFileBench hashfile <file>   prints HashFile of the file (timed against cat by hashfile.sh)
//   bench_HashFileBench md5 <file>        prints the MD5 of the file, streamed through MD5Update (timed
//                                         against md5sum; MD5HexString needs the whole text in memory,
//                                         so its own figure comes from the in-memory benchmark below)
//   bench_HashFileBench [benchmark flags] in-memory figures of both
#include "common/Md5.h"
#include "common/ScrambledFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string TextBuffer(size_t n) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

void BM_HashBufferChunked(benchmark::State& state) {
    const std::string buffer = TextBuffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(HashBufferChunked(buffer.data(), static_cast<int>(buffer.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashBufferChunked)->Arg(1 << 20)->Arg(64 << 20);

void BM_MD5HexString(benchmark::State& state) {
    const std::string text = TextBuffer(static_cast<size_t>(state.range(0)));
    char out[33];
    for (auto _ : state) {
        MD5HexString(text.c_str(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5HexString)->Arg(1 << 20)->Arg(64 << 20);

int HashFileOf(const char* path) {
    const std::optional<uint32_t> sum = TryHashFile(path);
    if (!sum) return 1;
    std::printf("%08X  %s\n", *sum, path);
    return 0;
}

int Md5Of(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return 1;
    MD5Context context;
    MD5Init(&context);
    std::vector<unsigned char> buffer(1 << 17);
    for (size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
        MD5Update(&context, buffer.data(), got);
    }
    std::fclose(f);
    unsigned char digest[16];
    MD5Final(digest, &context);
    for (unsigned char byte : digest) std::printf("%02X", byte);
    std::printf("  %s\n", path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "hashfile") == 0) return HashFileOf(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "md5") == 0) return Md5Of(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
