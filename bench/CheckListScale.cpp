// CPU time of a large check list: 10,000 small packs (by default) are listed and written into a
// temporary folder, then the resource task reads the list, sorts it into its download groups and
// verifies every pack against it, as a run does. Only those three steps are measured (getrusage:
// user + system CPU of the process, all threads), the making of the files is not.
//   bench_CheckListScale [packs [bytes per pack]]   exit code 0 when every pack verified
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/ScrambledFile.h"
#include "update/ResDownloadTask.h"

namespace {

namespace fs = std::filesystem;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string PackName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "pack%05d.tpd", i);
    return name;
}

// Writes the packs into packs/ and their check list into list/; the list's lines are shuffled, so
// nothing depends on the order in which the files were made.
void MakePacks(const fs::path& folder, int count, std::size_t bytes) {
    fs::create_directories(folder / "packs");
    fs::create_directories(folder / "list");
    std::mt19937 random(1);
    std::vector<std::string> lines;
    std::string content(bytes, '\0');
    for (int i = 0; i < count; ++i) {
        for (char& c : content) c = static_cast<char>(random());
        std::ofstream(folder / "packs" / PackName(i), std::ios::binary) << content;
        char line[128];
        std::snprintf(line, sizeof line, "%s[note][%zu][%08X][%d]\r\n", PackName(i).c_str(), bytes,
                      HashBufferChunked(content.data(), static_cast<int>(bytes)), 1 + i % 7);
        lines.push_back(line);
    }
    std::shuffle(lines.begin(), lines.end(), random);
    std::ofstream list(folder / "list" / "checkdownloadlist.dat", std::ios::binary);
    for (const std::string& line : lines) list << line;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::size_t bytes = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 4096;
    const fs::path folder = fs::temp_directory_path() / ("vorn-checklist-scale-" + std::to_string(std::random_device{}()));
    MakePacks(folder, count, bytes);

    JxResDownloadTask::CResDownloadTask task;
    const std::string packs = (folder / "packs").string() + "/";
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    bool read = task.ParseCheckList((folder / "list").string() + "/", &task.m_records);
    task.ClassifyCheckList();
    int verified = 0;
    for (const CheckListRecord& record : task.m_records) verified += task.VerifyFileChecksum(record.name, packs + record.name);
    const double cpu = CpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    fs::remove_all(folder);

    std::printf("%d packs of %zu bytes: read %s, %zu in the full group, %d verified; CPU %.3f s, wall %.3f s\n", count,
                bytes, read ? "yes" : "NO", task.m_fullList.size(), verified, cpu, wall);
    return read && verified == count ? 0 : 1;
}
