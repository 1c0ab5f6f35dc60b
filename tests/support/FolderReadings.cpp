/*
 * Counts, per folder identity (device and inode), the getdents64 calls that returned 0, that is,
 * listings read to their end. It does this by defining getdents64 in the program itself and
 * forwarding each call to the next definition found with dlsym. WholeReadingsOf stats the path and
 * looks up its count under the same mutex the hook takes.
 */
#include "tests/support/FolderReadings.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

namespace {

using FolderKey = std::pair<dev_t, ino_t>;

std::mutex& ReadingsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<FolderKey, std::size_t>& Readings() {
    static std::map<FolderKey, std::size_t> readings;
    return readings;
}

}  // namespace

namespace testsupport {

std::size_t WholeReadingsOf(const std::filesystem::path& folder) {
    struct stat st;
    // A path that cannot be stat'ed counts as never read.
    if (::stat(folder.c_str(), &st) != 0) return 0;
    std::lock_guard lock(ReadingsMutex());
    const auto found = Readings().find({st.st_dev, st.st_ino});
    return found == Readings().end() ? 0 : found->second;
}

}  // namespace testsupport

// A reading that returns nothing more has reached the folder's end.
extern "C" ssize_t getdents64(int fd, void* buffer, size_t size) {
    using Read = ssize_t (*)(int, void*, size_t);
    // The real function is looked up once; dlsym's RTLD_NEXT skips this definition.
    static const auto real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "getdents64"));
    const ssize_t result = real(fd, buffer, size);
    struct stat st;
    // The descriptor is still open after the read, so fstat gives the folder's identity. Calls
    // that return entries or fail are not counted.
    if (result == 0 && ::fstat(fd, &st) == 0) {
        std::lock_guard lock(ReadingsMutex());
        ++Readings()[{st.st_dev, st.st_ino}];
    }
    return result;
}
