#include "platform/Termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Descriptor.h"

namespace platform {

namespace {

// The running watch's pipe end, read by the signal handler: only a lock-free atomic is safe there.
std::atomic<int> g_noteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

Event& RequestedEvent() {
    static Event requested(true);
    return requested;
}

}  // namespace

Waitable& TerminationRequested() { return RequestedEvent(); }

void NoteTerminationSignal() noexcept {
    const int saved = errno;
    const int fd = g_noteFd.load();
    const char noted = 's';
    // A note that finds the pipe full is not needed: the notes there are enough.
    [[maybe_unused]] const ssize_t written = fd >= 0 ? ::write(fd, &noted, 1) : 0;
    errno = saved;
}

TerminationWatch::TerminationWatch() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_ = descriptor::MoveAboveStdio(ends[0]);
    write_ = descriptor::MoveAboveStdio(ends[1]);
    // A handler never blocks: a full pipe already holds a noted signal.
    ::fcntl(write_, F_SETFL, O_NONBLOCK);
    thread_ = std::make_unique<Thread>([this] { Watch(); });
    g_noteFd = write_;
}

// Closing the writing end ends the thread's read, whatever the pipe holds.
TerminationWatch::~TerminationWatch() {
    g_noteFd = -1;
    descriptor::Close(write_);
    thread_.reset();
    descriptor::Close(read_);
}

void TerminationWatch::Watch() {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(read_, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        RequestedEvent().Set();
    }
}

}  // namespace platform
