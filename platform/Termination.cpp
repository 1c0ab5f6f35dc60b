#include "platform/Termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Descriptor.h"

namespace platform {

namespace {

// The descriptor the signal handler writes to: one number for the life of the process, never closed,
// so a handler that has read it can never write into a file opened meanwhile under a reused number.
// It leads into the running watch's pipe, and into /dev/null while none runs. Only a lock-free atomic
// is safe in a handler.
std::atomic<int> g_noteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// /dev/null, opened once, for the note descriptor between watches.
int NoteSink() {
    static const int sink = descriptor::MoveAboveStdio(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    return sink;
}

// Points the note descriptor at what fd leads to (the caller keeps fd); the first call chooses the
// descriptor's number. False when nothing could be pointed.
bool PointNotesAt(int fd) {
    const int note = g_noteFd.load();
    if (note >= 0) {
        int pointed;
        do pointed = ::dup3(fd, note, O_CLOEXEC);
        while (pointed < 0 && errno == EINTR);
        return pointed == note;
    }
    g_noteFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return g_noteFd.load() >= 0;
}

Event& RequestedEvent() {
    static Event requested(true);
    return requested;
}

}  // namespace

Waitable& TerminationRequested() { return RequestedEvent(); }

bool SignalIgnored(int signal) {
    struct sigaction current{};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void NoteTerminationSignal() noexcept {
    const int saved = errno;
    const int fd = g_noteFd.load();
    const char noted = 's';
    // A note that finds the pipe full is not needed: the notes there are enough.
    [[maybe_unused]] const ssize_t written = fd >= 0 ? ::write(fd, &noted, 1) : 0;
    errno = saved;
}

TerminationWatch::TerminationWatch(std::function<void()> onRequest) : onRequest_(std::move(onRequest)) {
    int ends[2];
    if (NoteSink() < 0 || ::pipe2(ends, O_CLOEXEC) != 0) return;
    read_ = descriptor::MoveAboveStdio(ends[0]);
    // A handler never blocks: a full pipe already holds a noted signal.
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const bool pointed = PointNotesAt(ends[1]);
    descriptor::Close(ends[1]);
    if (!pointed) {
        descriptor::Close(read_);
        read_ = -1;
        return;
    }
    thread_ = std::make_unique<Thread>([this] { Watch(); });
}

// Pointing the notes at /dev/null closes the pipe's only writing end, which ends the thread's read
// whatever the pipe holds.
TerminationWatch::~TerminationWatch() {
    if (read_ < 0) return;
    PointNotesAt(NoteSink());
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
        if (onRequest_) onRequest_();
    }
}

}  // namespace platform
