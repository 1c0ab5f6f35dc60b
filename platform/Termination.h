#pragma once
// A termination asked for by a signal, as an event that any wait can include: a thread blocked in a
// long wait (the login wait) ends it at once instead of after its time. A signal handler may only
// note the signal (NoteTerminationSignal writes one byte to a pipe, which is async-signal-safe); the
// watch's thread reads it, sets the event and runs the watch's action.
#include <functional>
#include <memory>

#include "platform/Sync.h"
#include "platform/Thread.h"

namespace platform {

// Signalled once a termination signal was noted while a watch ran; stays signalled.
Waitable& TerminationRequested();

// For a signal handler: hands the signal to the running watch (none running: nothing happens).
void NoteTerminationSignal() noexcept;

// True when signal is ignored now: a program started under nohup finds SIGHUP ignored.
bool SignalIgnored(int signal);

// Turns noted signals into TerminationRequested's signal while it lives; one at a time in a process.
class TerminationWatch {
public:
    // onRequest runs on the watch's thread after each noted signal, once the event is set: what must
    // end at once, wherever the program's own thread is waiting.
    explicit TerminationWatch(std::function<void()> onRequest = {});
    // Stops and joins its thread; later signals are no longer noted.
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    void Watch();

    std::function<void()> onRequest_;
    int read_ = -1;
    std::unique_ptr<Thread> thread_;
};

}  // namespace platform
