/*
 * Descriptor helpers: moving descriptors off slots 0..2, writing a whole buffer at an offset, and
 * closing only valid descriptors.
 */
#include "platform/Descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::descriptor {

int MoveAboveStdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    // This gives the lowest free number at or above 3. The original is closed even when
    // duplication fails, and -1 comes back then.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite leaves the file offset alone, so the offset is advanced here instead.
        ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

void Close(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace platform::descriptor
