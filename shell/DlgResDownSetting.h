#pragma once
// The install-location choice: the default folder on the fixed drive with the most free space, and
// the free space of the drive that holds a chosen folder.
#include <cstdint>
#include <string>

// The folder every fresh installation goes to, below a drive root.
inline constexpr const char* kDefaultInstallFolder = "Program Files (x86)\\Korvath\\Vantaris Online\\";
// The space a whole client needs, in whole gigabytes.
inline constexpr std::uint64_t kRequiredFreeGB = 5;

// Free whole gigabytes on the file system that would hold path: the path itself when it exists,
// else its nearest existing parent (a folder that is still to be made lies where that parent lies).
// 0 when nothing can be measured.
std::uint64_t GetDiskFreeGB(const char* path);

// The root ("C:\\") of the fixed drive with the most free whole gigabytes; the first listed wins a
// tie and a drive with less than 1 GB free is never chosen. Empty when none qualifies.
std::string FindLargestFixedDrive();
