#pragma once
// A termination asked for by a signal, as an event that any wait can include: a thread blocked in a
// long wait (the login wait) ends it at once instead of after its time. A signal handler may only
// note the signal (NoteTerminationSignal writes one byte to a pipe, which is async-signal-safe); the
// watch's thread reads it and sets the event.
#include <memory>

#include "platform/Sync.h"
#include "platform/Thread.h"

namespace platform {

// Signalled once a termination signal was noted while a watch ran; stays signalled.
Waitable& TerminationRequested();

// For a signal handler: hands the signal to the running watch (none running: nothing happens).
void NoteTerminationSignal() noexcept;

// Turns noted signals into TerminationRequested's signal while it lives; one at a time in a process.
class TerminationWatch {
public:
    TerminationWatch();
    // Stops and joins its thread; later signals are no longer noted.
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    void Watch();

    int read_ = -1;
    int write_ = -1;
    std::unique_ptr<Thread> thread_;
};

}  // namespace platform
