#pragma once
// Counts the times this test program reads a folder to its end (getdents64, as the writers read
// folders). Linking this puts the count in place for the whole program; every call passes on unchanged.
#include <cstddef>
#include <filesystem>

namespace testsupport {

// How often the folder now at path was read to its end since the program started (also as an earlier
// folder that had its inode: tests count from a reading taken first).
std::size_t WholeReadingsOf(const std::filesystem::path& folder);

}  // namespace testsupport
