// What a small write (a profile, a registry value) costs where the file system makes no unnamed files
// (FAT and exFAT drives, some network and FUSE file systems), in a folder of 10 files and in one of
// 20,000: ReplaceFileContents through the named road. The two should cost about the same, as a
// folder is read whole at most once a process.
//
//   bench_FolderWriterBench [benchmark flags]      (in a folder on tmpfs: TMPDIR=/dev/shm)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FolderWriter.h"
#include "platform/Path.h"

namespace {

namespace fs = std::filesystem;

// A folder of count files, removed when the benchmark ends.
class FilledFolder {
public:
    explicit FilledFolder(int count) {
        const char* tmp = std::getenv("TMPDIR");
        m_path = fs::path(tmp ? tmp : "/tmp") / ("vorn-folder-bench." + std::to_string(::getpid()) + "." +
                                                std::to_string(count));
        fs::create_directories(m_path);
        for (int i = 0; i < count; ++i) std::ofstream(m_path / ("file" + std::to_string(i))) << i;
    }
    ~FilledFolder() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void SmallWrites(benchmark::State& state) {
    platform::RefuseUnnamedFilesForTesting(true);
    const FilledFolder folder(static_cast<int>(state.range(0)));
    const std::string profile = (folder.path() / "profile.ini").string();
    for (auto _ : state)
        if (!platform::ReplaceFileContents(profile, "[Account]\nName=demo\n")) state.SkipWithError("not written");
    platform::RefuseUnnamedFilesForTesting(false);
}
BENCHMARK(SmallWrites)->Arg(10)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
