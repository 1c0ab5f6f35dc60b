#include "platform/Timer.h"

#include <system_error>

namespace platform {

PeriodicTimer::~PeriodicTimer() { Kill(); }

bool PeriodicTimer::Start(std::uint32_t periodMs, std::function<void()> callback) {
    if (OnTimerThread()) return false;
    std::lock_guard<std::mutex> control(control_);
    KillLocked();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callback_ = std::move(callback);
        killed_ = false;
    }
    try {
        std::uint32_t period = periodMs < 1 ? 1 : periodMs;
        Tick64 firstDue = GetTickCount64() + period;  // counted from Start, not from the thread's start
        thread_ = std::thread([this, period, firstDue] { Loop(period, firstDue); });
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(mutex_);
        callback_ = nullptr;
        killed_ = true;
        return false;
    }
    return true;
}

void PeriodicTimer::Kill() {
    if (OnTimerThread()) {
        // Inside the callback: the loop sees the flag when the callback returns; the owner joins later.
        std::lock_guard<std::mutex> lock(mutex_);
        killed_ = true;
        return;
    }
    std::lock_guard<std::mutex> control(control_);
    KillLocked();
}

void PeriodicTimer::KillLocked() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        killed_ = true;
    }
    cv_.notify_all();
    if (!thread_.joinable()) return;
    thread_.join();
    timerThread_.store(std::thread::id());
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
}

bool PeriodicTimer::Running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !killed_;
}

void PeriodicTimer::Loop(std::uint32_t periodMs, Tick64 due) {
    timerThread_.store(std::this_thread::get_id());
    ClockDrivenThread driven;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (WaitUntil(cv_, lock, due, [this] { return killed_; })) return;
        // The callback runs without the lock, so Kill from inside it does not dead-lock; Kill from another
        // thread waits for it through the join.
        lock.unlock();
        callback_();
        lock.lock();
        Tick64 now = GetTickCount64();
        due += periodMs;
        // A callback that overran its period delays the next call instead of calling back to back.
        if (due <= now) due = now + periodMs;
    }
}

}  // namespace platform
