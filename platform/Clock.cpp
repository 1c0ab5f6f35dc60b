/*
 * A millisecond tick clock that tests can swap for a fake clock they move forward by hand, plus
 * the waits (Sleep, PollUntil) that follow whichever clock is active. Under the fake clock, each
 * timed wait links a Waiter into the list in FakeState. AdvanceTo moves time to each due deadline
 * in turn, wakes those waiters through their wake callback, and blocks until each one
 * acknowledges. A waiter acknowledges when it unregisters. Inside a ClockDrivenThread scope it
 * acknowledges later, when it parks again, starts an unbounded wait or leaves the scope, so
 * Advance returns only after the woken work has run.
 */
#include "platform/Clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace platform {

namespace {

// The fake clock's state outlives every FakeClock object, so a thread that still waits when a test
// removes its clock never touches freed memory.
struct FakeState {
    std::mutex mutex;
    std::condition_variable changed;  // acknowledgements and waiter registrations
    // Atomic so GetTickCount64 can read these without taking the mutex.
    std::atomic<bool> active{false};
    std::atomic<Tick64> now{0};
    // A doubly linked list of Waiters that live on the waiting threads' stacks. Unregister unlinks
    // each one before its wait returns.
    clockdetail::Waiter* head = nullptr;
    int parked = 0;       // registered and not yet woken
    int pendingAcks = 0;  // woken by the running Advance step and not yet acknowledged
    std::function<void()> hook;
    std::mutex advancing;  // one Advance at a time
};

FakeState& Fake() {
    static FakeState* state = new FakeState;  // never freed: see above
    return *state;
}

// Nesting depth of ClockDrivenThread scopes on this thread. t_owedAck marks an acknowledgement
// this thread has deferred.
thread_local int t_drivenDepth = 0;
thread_local bool t_owedAck = false;

// With the fake clock's mutex held.
void AcknowledgeLocked(FakeState& s) {
    --s.pendingAcks;
    s.changed.notify_all();
}

void PayOwedAckLocked(FakeState& s) {
    if (!t_owedAck) return;
    t_owedAck = false;
    AcknowledgeLocked(s);
}

void PayOwedAck() {
    if (!t_owedAck) return;
    FakeState& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    PayOwedAckLocked(s);
}

Tick64 RealNow() {
    using namespace std::chrono;
    return static_cast<Tick64>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int PollRetrying(pollfd* fds, unsigned count, int timeoutMs) {
    for (;;) {
        int r = ::poll(fds, count, timeoutMs);
        if (r >= 0 || errno != EINTR) return r;
    }
}

int PollReal(pollfd* fds, unsigned count, Tick64 deadline) {
    for (;;) {
        std::uint32_t left = MillisecondsUntil(deadline);
        // Without a deadline the timeout is -1, so poll waits forever. Otherwise the remaining
        // time is capped at 2^30 ms so it fits in an int.
        int timeoutMs = deadline == kNoDeadline ? -1 : static_cast<int>(std::min<std::uint32_t>(left, 1u << 30));
        int r = PollRetrying(fds, count, timeoutMs);
        // poll may return a little early by the tick's rounding: wait out the rest.
        if (r != 0 || GetTickCount64() >= deadline) return r;
    }
}

// Under the fake clock the wait also watches an eventfd through which Advance wakes it.
int PollFake(pollfd* fds, unsigned count, Tick64 deadline) {
    // A fresh eventfd on each call. If it cannot be made, the function returns -1 like a failed
    // poll.
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) return -1;
    std::vector<pollfd> all(fds, fds + count);
    all.push_back(pollfd{wakeFd, POLLIN, 0});
    int result = 0;
    for (;;) {
        clockdetail::Waiter w;
        w.deadline = deadline;
        w.wake = [wakeFd] {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
        };
        bool registered = clockdetail::Register(w);
        // When Register refuses because fake time has already reached the deadline, poll only
        // checks readiness, with a timeout of 0.
        result = PollRetrying(all.data(), count + 1, registered ? -1 : 0);
        if (registered) clockdetail::Unregister(w);
        if (result < 0) break;
        result = 0;
        for (unsigned i = 0; i < count; ++i) {
            fds[i].revents = all[i].revents;
            if (all[i].revents != 0) ++result;
        }
        if (result > 0 || !registered) break;
        // The fake clock was removed and its destructor woke this wait. The rest of the wait runs
        // on the real clock with the same deadline value.
        if (!clockdetail::FakeActive()) {
            result = PollReal(fds, count, deadline);
            break;
        }
        // Fake time reached the deadline, so the result is 0 (timed out). Any other wake drains
        // the eventfd and registers again.
        if (clockdetail::FakeNow() >= deadline) break;
        std::uint64_t drained;
        [[maybe_unused]] ssize_t n = ::read(wakeFd, &drained, sizeof drained);
    }
    ::close(wakeFd);
    return result;
}

}  // namespace

Tick64 GetTickCount64() {
    FakeState& s = Fake();
    return s.active.load() ? s.now.load() : RealNow();
}

// Truncated to 32 bits, so it wraps after 2^32 ms, about 49.7 days.
std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(GetTickCount64()); }

void Sleep(std::uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is never true, so only the deadline ends the wait.
    WaitUntil(cv, lock, DeadlineAfter(ms), [] { return false; });
}

Tick64 DeadlineAfter(std::uint32_t ms) {
    return ms == INFINITE ? kNoDeadline : GetTickCount64() + ms;
}

std::uint32_t MillisecondsUntil(Tick64 deadline) {
    if (deadline == kNoDeadline) return INFINITE;
    Tick64 now = GetTickCount64();
    if (deadline <= now) return 0;
    Tick64 left = deadline - now;
    // Clamped to INFINITE - 1 so that a finite deadline never reads as infinite.
    return left >= INFINITE ? INFINITE - 1 : static_cast<std::uint32_t>(left);
}

namespace clockdetail {

bool FakeActive() { return Fake().active.load(); }

Tick64 FakeNow() { return Fake().now.load(); }

// A driven thread that is about to wait with no deadline will not Register again, so it pays its
// owed acknowledgement now, or Advance would block on it.
void EnterUnboundedWait() {
    if (FakeActive()) PayOwedAck();
}

bool Register(Waiter& w) {
    FakeState& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A deadline already reached is refused, and the caller must not block.
    if (s.now.load() >= w.deadline) return false;
    w.next = s.head;
    w.prev = nullptr;
    if (s.head) s.head->prev = &w;
    s.head = &w;
    ++s.parked;
    // A clock-driven thread that is parked again has finished the work its last wake started.
    PayOwedAckLocked(s);
    s.changed.notify_all();
    return true;
}

void Unregister(Waiter& w) {
    FakeState& s = Fake();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Wakers call wake outside the mutex on this stack-held Waiter, so it stays linked until they
    // clear waking.
    s.changed.wait(lock, [&] { return !w.waking; });
    if (w.prev) w.prev->next = w.next;
    else s.head = w.next;
    if (w.next) w.next->prev = w.prev;
    // A Waiter that was never woken still counts as parked. A woken one owes an acknowledgement,
    // which is deferred inside a driven scope.
    if (!w.woken) {
        --s.parked;
    } else if (t_drivenDepth > 0) {
        t_owedAck = true;
    } else {
        AcknowledgeLocked(s);
    }
    s.changed.notify_all();
}

std::chrono::steady_clock::time_point RealTimePoint(Tick64 deadline) {
    using namespace std::chrono;
    auto now = steady_clock::now();
    Tick64 nowTick = static_cast<Tick64>(duration_cast<milliseconds>(now.time_since_epoch()).count());
    if (deadline <= nowTick) return now;
    // The cap of 2^40 ms (about 35 years) keeps time_point arithmetic from overflowing when the
    // deadline is kNoDeadline.
    Tick64 left = std::min<Tick64>(deadline - nowTick, Tick64{1} << 40);
    return now + milliseconds(left);
}

}  // namespace clockdetail

int PollUntil(pollfd* fds, unsigned count, Tick64 deadline) {
    // A wait with no deadline never needs fake time to move, so it polls for real.
    if (!clockdetail::FakeActive() || deadline == kNoDeadline) {
        clockdetail::EnterUnboundedWait();
        return PollReal(fds, count, deadline);
    }
    return PollFake(fds, count, deadline);
}

ClockDrivenThread::ClockDrivenThread() { ++t_drivenDepth; }

ClockDrivenThread::~ClockDrivenThread() {
    if (--t_drivenDepth == 0) PayOwedAck();
}

FakeClock::FakeClock(Tick64 start) {
    FakeState& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.now.store(start);
    // Pending acknowledgements and the hook are reset, but parked waiters stay registered.
    s.pendingAcks = 0;
    s.hook = nullptr;
    s.active.store(true);
}

FakeClock::~FakeClock() {
    FakeState& s = Fake();
    // Holding advancing keeps the clock from being removed while an Advance is running.
    std::lock_guard<std::mutex> advancing(s.advancing);
    std::unique_lock<std::mutex> lock(s.mutex);
    s.active.store(false);
    s.hook = nullptr;
    // Whoever still waits goes back to the real clock.
    std::vector<clockdetail::Waiter*> left;
    for (clockdetail::Waiter* w = s.head; w; w = w->next) {
        if (w->woken) continue;
        w->waking = true;
        left.push_back(w);
    }
    lock.unlock();
    for (clockdetail::Waiter* w : left) w->wake();
    lock.lock();
    for (clockdetail::Waiter* w : left) w->waking = false;
    s.changed.notify_all();
}

Tick64 FakeClock::Now() const { return Fake().now.load(); }

void FakeClock::Advance(std::uint64_t ms) { AdvanceTo(Now() + ms); }

void FakeClock::AdvanceTo(Tick64 target) {
    FakeState& s = Fake();
    std::lock_guard<std::mutex> advancing(s.advancing);
    std::unique_lock<std::mutex> lock(s.mutex);
    // For example, with now at 100, target at 300 and waiters at 150 and 250, time steps to 150
    // and waits for the first acknowledgement, then to 250, then to 300.
    while (s.now.load() < target) {
        Tick64 next = target;
        for (clockdetail::Waiter* w = s.head; w; w = w->next) {
            if (!w->woken && w->deadline < next) next = w->deadline;
        }
        // Time never moves backwards, even if a deadline lies below the current time.
        s.now.store(std::max(next, s.now.load()));
        std::vector<clockdetail::Waiter*> due;
        for (clockdetail::Waiter* w = s.head; w; w = w->next) {
            if (w->woken || w->deadline > s.now.load()) continue;
            w->woken = w->waking = true;
            --s.parked;
            ++s.pendingAcks;
            due.push_back(w);
        }
        if (due.empty()) continue;
        lock.unlock();
        for (clockdetail::Waiter* w : due) w->wake();
        lock.lock();
        for (clockdetail::Waiter* w : due) w->waking = false;
        s.changed.notify_all();
        // With a hook, the hook runs repeatedly and the acknowledgements are checked every 1 ms.
        // This lets the test do the work the woken threads need before they can acknowledge.
        while (s.pendingAcks > 0) {
            if (!s.hook) {
                s.changed.wait(lock, [&] { return s.pendingAcks <= 0; });
                break;
            }
            auto hook = s.hook;
            lock.unlock();
            hook();
            lock.lock();
            s.changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return s.pendingAcks <= 0; });
        }
    }
}

Tick64 FakeClock::NextDeadline() const {
    FakeState& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    Tick64 next = kNoDeadline;
    for (clockdetail::Waiter* w = s.head; w; w = w->next) {
        if (!w->woken && w->deadline < next) next = w->deadline;
    }
    return next;
}

bool FakeClock::AdvanceToNextDeadline() {
    Tick64 next = NextDeadline();
    if (next == kNoDeadline) return false;
    AdvanceTo(next);
    return true;
}

int FakeClock::Waiters() const {
    FakeState& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.parked;
}

// Waits on the real clock for at least count threads to be parked, and returns false on timeout.
bool FakeClock::WaitForWaiters(int count, std::uint32_t realTimeoutMs) const {
    FakeState& s = Fake();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return s.parked >= count; });
}

void FakeClock::SetWaitHook(std::function<void()> hook) {
    FakeState& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hook = std::move(hook);
}

}  // namespace platform
