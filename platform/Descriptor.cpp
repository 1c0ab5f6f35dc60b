#include "platform/Descriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform::descriptor {

int MoveAboveStdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void Close(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace platform::descriptor
