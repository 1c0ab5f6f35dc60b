/*
 * Collects inotify open and moved-to events for the watched folders, then answers, per file name,
 * how many opens followed its latest arrival. OpensSinceArrival drains the queue first, so it
 * counts everything queued up to that call. Events pile up in events_ across calls and are never
 * dropped.
 */
#include "tests/support/OpenWatch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

OpenWatch::OpenWatch(const std::vector<std::filesystem::path>& folders) {
    // A nonblocking descriptor lets Drain stop once the queue is empty instead of waiting.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0) << "inotify_init1: " << errno;
    for (const auto& folder : folders)
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_MOVED_TO), 0) << folder;
}

OpenWatch::~OpenWatch() {
    if (fd_ >= 0) close(fd_);
}

void OpenWatch::Drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        // An empty nonblocking queue makes read return -1, which ends the drain.
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            EXPECT_EQ(event->mask & IN_Q_OVERFLOW, 0u) << "inotify's queue overflowed: events were lost";
            // Events with no name concern the watched folder itself and are skipped.
            if (event->len > 0) events_.push_back({(event->mask & IN_MOVED_TO) != 0, event->name});
            // Each record is its header plus len bytes of padded name, and the next record starts
            // there.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

int OpenWatch::OpensSinceArrival(const std::string& name) {
    Drain();
    int opens = 0;
    for (const Event& event : events_) {
        if (event.name != name) continue;
        // An arrival resets the count. Example: open, open, moved-to, open gives 1.
        opens = event.arrived ? 0 : opens + 1;
    }
    return opens;
}

}  // namespace testsupport
