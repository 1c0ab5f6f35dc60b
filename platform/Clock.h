#pragma once
// The layer's millisecond clock, in place of GetTickCount and Sleep, and the one place where every timed
// wait of the program meets that clock.
//
// Time is a 64-bit millisecond tick (Tick64); GetTickCount is its low 32 bits and wraps like Windows' tick.
// Deadlines are Tick64 values; kNoDeadline waits for ever.
//
// Tests install a FakeClock: while it lives, time stands still and moves only through Advance(), which
// steps through every deadline that falls in the advanced span, in order, wakes each wait, sleep and timer
// whose deadline passed and returns only after each woken waiter has left its wait (a periodic timer: after
// its callback has returned). Install the fake clock before the threads that wait on it start, and remove
// it after they have ended.
//
// Code that waits for a condition with a time-out waits through WaitUntil (or the waits built on it:
// Sleep, WaitForSingleObject, the socket and pipe waits), so that it works on the real and the fake clock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

struct pollfd;

namespace platform {

using Tick64 = std::uint64_t;
inline constexpr Tick64 kNoDeadline = UINT64_MAX;
// A time-out of INFINITE milliseconds never ends (as in the Windows waits).
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

// Milliseconds since an arbitrary start (the system's start on the real clock), never going back.
Tick64 GetTickCount64();
// The low 32 bits of GetTickCount64: wraps after about 49.7 days; compare ticks by unsigned difference.
std::uint32_t GetTickCount();
// Blocks the calling thread for ms milliseconds of the layer's clock; Sleep(0) only yields.
void Sleep(std::uint32_t ms);

// The deadline ms milliseconds from now; INFINITE gives kNoDeadline.
Tick64 DeadlineAfter(std::uint32_t ms);
// Milliseconds left until deadline (0 when it has passed; INFINITE for kNoDeadline).
std::uint32_t MillisecondsUntil(Tick64 deadline);

// A caller's stop flag: a wait given one also ends, within kStopSliceMs, once it holds a non-zero value,
// and then reports a time-out (0). The flag is looked at between short waits: no thread spins.
using StopFlag = std::atomic<int>;
inline constexpr std::uint32_t kStopSliceMs = 50;

// Whether stop (may be null) is raised.
inline bool StopRaised(const StopFlag* stop) { return stop && stop->load() != 0; }

// Calls wait(ms) until it returns non-zero (its result then) or timeoutMs has passed; with a stop flag,
// in slices of at most kStopSliceMs, and 0 once the flag is raised.
template <class Wait>
int WaitUnlessStopped(std::uint32_t timeoutMs, const StopFlag* stop, Wait wait) {
    if (!stop) return wait(timeoutMs);
    const Tick64 deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        if (StopRaised(stop)) return 0;
        const std::uint32_t left = MillisecondsUntil(deadline);
        const std::uint32_t slice = std::min(left, kStopSliceMs);
        const int result = wait(slice);
        if (result != 0 || left == slice) return result;
    }
}

namespace clockdetail {

// One thread waiting on the fake clock; lives on the waiting thread's stack.
struct Waiter {
    Tick64 deadline = kNoDeadline;
    std::function<void()> wake;  // makes the waiting thread re-check (notify under the thread's own lock)
    bool woken = false;          // the clock woke it and waits for its acknowledgement
    bool waking = false;         // Advance is calling wake right now
    Waiter* next = nullptr;
    Waiter* prev = nullptr;
};

bool FakeActive();
// A clock-driven thread (ClockDrivenThread) that starts a wait without a deadline has finished its work.
void EnterUnboundedWait();
// Registers w unless the fake clock already reached its deadline; false then (the deadline has passed).
bool Register(Waiter& w);
// Removes w; when the clock woke it, acknowledges the wake (see ClockDrivenThread for the deferral).
void Unregister(Waiter& w);
// The fake clock's current time.
Tick64 FakeNow();
std::chrono::steady_clock::time_point RealTimePoint(Tick64 deadline);

}  // namespace clockdetail

// Waits on cv with lock held until pred() holds or the layer's clock reaches deadline; returns pred().
// Works for std::condition_variable with std::unique_lock<std::mutex> and for std::condition_variable_any
// with any lock whose mutex() can be locked from another thread (the fake clock wakes the waiter by taking
// that mutex and notifying cv, so no wake is lost). Do not hold that mutex while calling FakeClock::Advance.
template <class Cv, class Lock, class Pred>
bool WaitUntil(Cv& cv, Lock& lock, Tick64 deadline, Pred pred) {
    if (deadline == kNoDeadline) {
        clockdetail::EnterUnboundedWait();
        cv.wait(lock, pred);
        return true;
    }
    auto* mutex = lock.mutex();
    while (!pred()) {
        if (!clockdetail::FakeActive()) {
            return cv.wait_until(lock, clockdetail::RealTimePoint(deadline), pred);
        }
        clockdetail::Waiter w;
        w.deadline = deadline;
        w.wake = [&cv, mutex] {
            std::lock_guard<std::remove_pointer_t<decltype(mutex)>> guard(*mutex);
            cv.notify_all();
        };
        if (!clockdetail::Register(w)) return pred();
        cv.wait(lock);
        // Leave the clock's list without holding the caller's lock: Advance may be taking it to wake us.
        lock.unlock();
        clockdetail::Unregister(w);
        lock.lock();
    }
    return true;
}

// Waits like poll(2) for events on fds until the layer's clock reaches deadline. Returns poll's result:
// > 0 when an fd is ready, 0 at the deadline, -1 on error (EINTR is retried). For the layer's socket,
// pipe and named-pipe waits.
int PollUntil(pollfd* fds, unsigned count, Tick64 deadline);

// Marks the calling thread as one that runs clock-driven work after each wake (a timer thread, a
// message pump, a worker that sleeps in a loop): while the scope lives, a wake from FakeClock::Advance is
// acknowledged only when the thread next waits on the clock (with or without a deadline) or the scope
// ends, so Advance returns after that work is done and steps through every deadline of such a loop.
// Any other thread is acknowledged as soon as it leaves its wait. A clock-driven thread must not block
// on anything but the clock's waits after a wake (a join, a plain mutex held by the advancing thread),
// or Advance waits for it.
class ClockDrivenThread {
public:
    ClockDrivenThread();
    ~ClockDrivenThread();
    ClockDrivenThread(const ClockDrivenThread&) = delete;
    ClockDrivenThread& operator=(const ClockDrivenThread&) = delete;
};

// The test clock. One at a time; it stands in for the real clock from construction to destruction.
class FakeClock {
public:
    // start: the 64-bit tick at installation; e.g. 0xFFFFF000 puts GetTickCount 4096 ms before its wrap.
    explicit FakeClock(Tick64 start = 1'000'000);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    Tick64 Now() const;
    // Moves time forward by ms, stopping at every deadline in between (see the top of this header).
    void Advance(std::uint64_t ms);
    // Moves time forward to tick (no-op when it is not ahead).
    void AdvanceTo(Tick64 tick);
    // The earliest deadline that a thread waits for right now; kNoDeadline when none does.
    Tick64 NextDeadline() const;
    // Advances to NextDeadline(); false (and no change) when no thread waits with a deadline.
    bool AdvanceToNextDeadline();
    // How many threads wait on the clock with a deadline right now (lets a test wait until a worker is
    // parked before advancing).
    int Waiters() const;
    // Blocks (in real time, at most realTimeoutMs) until at least count threads wait on the clock.
    bool WaitForWaiters(int count, std::uint32_t realTimeoutMs = 5000) const;
    // Called repeatedly while Advance waits for woken threads to acknowledge (e.g. to serve messages
    // sent to the advancing thread); empty to remove.
    void SetWaitHook(std::function<void()> hook);
};

// Runs f on a new thread and lets the fake clock run as fast as its waits need: whenever a thread waits
// with a deadline, the clock jumps to the earliest one, until f returns; returns f's result. For code
// that sleeps or waits out time-outs on the calling thread (a 500 ms pause before ending a program).
// Every wait with a deadline passes at once, so waits for real input (a socket) time out immediately.
template <class F>
auto RunAdvancing(FakeClock& clock, F f) {
    auto result = std::async(std::launch::async, std::move(f));
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (!clock.AdvanceToNextDeadline()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return result.get();
}

}  // namespace platform
