#include "shell/DlgResDownSetting.h"

#include "platform/Path.h"
#include "platform/Volume.h"

using namespace platform;

namespace {

// The path itself when it exists, else the nearest parent that does ("" when none).
std::string NearestExisting(std::string_view given) {
    std::string path = NativePath(given);
    while (!path.empty() && !PathExists(path)) {
        std::string parent = ParentPath(path);
        if (parent.empty()) return path.front() == '/' ? "/" : ".";
        path = parent;
    }
    return path;
}

// Whole gigabytes as the free megabytes (cut to 32 bits) give them.
std::uint64_t WholeGBFromMegabytes(std::uint64_t bytes) {
    return static_cast<std::uint32_t>(bytes >> 20) / 1024u;
}

}  // namespace

std::uint64_t GetDiskFreeGB(const char* path) {
    if (!path) return 0;
    const std::string folder = NearestExisting(path);
    if (folder.empty()) return 0;
    std::uint64_t bytes = 0;
    if (GetDiskFreeSpaceEx(folder, &bytes)) return bytes >> 30;
    if (GetDiskFreeSpaceEx(folder, &bytes)) return WholeGBFromMegabytes(bytes);
    return 0;
}

std::string FindLargestFixedDrive() {
    std::string best;
    std::uint64_t bestGB = 0;
    for (const std::string& root : GetLogicalDriveStrings()) {
        std::uint64_t bytes = 0;
        if (GetDriveType(root) != DRIVE_FIXED || !GetDiskFreeSpaceEx(root, &bytes)) continue;
        const std::uint64_t gb = WholeGBFromMegabytes(bytes);
        if (gb > bestGB) {
            bestGB = gb;
            best = root;
        }
    }
    return best;
}
