#pragma once
// Periodic timers in place of the multimedia timer (timeSetEvent with TIME_PERIODIC, timeKillEvent).
// Each timer has its own thread, which calls the callback every period of the layer's clock; a callback
// that runs long delays the next calls instead of piling them up. Kill (and the destructor) waits for a
// running callback to return, and no callback starts after it returned, so the owner may then free what
// the callback uses. Under the fake clock, FakeClock::Advance returns after the callbacks it made due.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Clock.h"

namespace platform {

class PeriodicTimer {
public:
    PeriodicTimer() = default;
    // Kills the timer. Must not run inside the timer's own callback.
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // Calls callback every periodMs (at least 1) milliseconds, the first time one period from now.
    // Kills a running timer first. False when the timer thread cannot be started, or when called from
    // the timer's own callback.
    bool Start(std::uint32_t periodMs, std::function<void()> callback);
    // Stops the timer. From another thread it waits for a running callback; from inside the callback it
    // only makes sure that no further call follows. Safe to call when not running, and from several
    // threads at once.
    void Kill();
    bool Running() const;

private:
    void Loop(std::uint32_t periodMs, Tick64 firstDue);
    bool OnTimerThread() const { return timerThread_.load() == std::this_thread::get_id(); }
    // With control_ held: stops and joins the timer thread.
    void KillLocked();

    // Serialises Start and Kill from outside the callback, so that one of them at a time touches
    // thread_ and only one joins it.
    std::mutex control_;
    mutable std::mutex mutex_;  // guards killed_ for the timer thread
    std::condition_variable cv_;
    std::function<void()> callback_;
    bool killed_ = true;
    std::thread thread_;
    std::atomic<std::thread::id> timerThread_;  // set by the timer thread itself before its first call
};

}  // namespace platform
