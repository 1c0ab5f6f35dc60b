/*
 * Implements the layer's waits with one mutex and one condition variable shared by every Waitable.
 * A state change runs under the mutex, wakes all waiters to check again, then calls each
 * registered StateWatcher outside that mutex. A wait checks its objects under the same mutex and
 * consumes their signals before it unlocks, which makes wait-all one step. The shared objects are
 * allocated once and never deleted, so threads still waiting at exit find them alive.
 */
#include "platform/Sync.h"

#include <condition_variable>
#include <utility>
#include <vector>

namespace platform {

namespace {

std::condition_variable& WaitCv() {
    static std::condition_variable* cv = new std::condition_variable;  // lives as long as any waiter
    return *cv;
}

struct Watchers {
    std::mutex lock;
    std::vector<StateWatcher*> list;
};

Watchers& AllWatchers() {
    static Watchers* watchers = new Watchers;  // lives as long as any watcher
    return *watchers;
}

}  // namespace

// Reaches the protected state of any Waitable for the waits below.
struct SyncAccess {
    static bool Signaled(const Waitable& w) { return w.IsSignaledLocked(); }
    static void Consume(Waitable& w) { w.ConsumeLocked(); }
    static std::mutex& Mutex() { return Waitable::WaitMutex(); }
};

std::mutex& Waitable::WaitMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

void Waitable::NotifyWaiters() { WaitCv().notify_all(); }

void Waitable::NotifyWatchers() {
    Watchers& w = AllWatchers();
    std::lock_guard<std::mutex> hold(w.lock);
    // The watcher lock is held while each callback runs, so a destructor cannot remove a watcher
    // that is being called; a callback that made or destroyed a StateWatcher would try to lock the
    // same mutex again.
    for (const StateWatcher* watcher : w.list) watcher->OnStateChange();
}

StateWatcher::StateWatcher(std::function<void()> onStateChange) : onStateChange_(std::move(onStateChange)) {
    Watchers& w = AllWatchers();
    std::lock_guard<std::mutex> hold(w.lock);
    w.list.push_back(this);
}

StateWatcher::~StateWatcher() {
    Watchers& w = AllWatchers();
    std::lock_guard<std::mutex> hold(w.lock);
    std::erase(w.list, this);
}

bool IsSignaled(const Waitable& obj) {
    std::lock_guard<std::mutex> lock(SyncAccess::Mutex());
    return SyncAccess::Signaled(obj);
}

Event::Event(bool manualReset, bool initiallySet) : manualReset_(manualReset), set_(initiallySet) {}

void Event::Set() {
    ChangeState([this] { set_ = true; });
}

// Reset only clears the flag: an object losing its signal releases no one, so nobody needs waking.
void Event::Reset() {
    std::lock_guard<std::mutex> lock(WaitMutex());
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(WaitMutex());
    return set_;
}

void Event::ConsumeLocked() {
    if (!manualReset_) set_ = false;
}

std::uint32_t WaitForSingleObject(Waitable& obj, std::uint32_t timeoutMs) {
    Waitable* one[] = {&obj};
    return WaitForMultipleObjects(std::span<Waitable* const>(one), false, timeoutMs);
}

std::uint32_t WaitForMultipleObjects(std::span<Waitable* const> objs, bool waitAll, std::uint32_t timeoutMs) {
    if (objs.empty()) return WAIT_FAILED;
    for (Waitable* w : objs) {
        if (!w) return WAIT_FAILED;
    }
    std::size_t hit = 0;
    // satisfied runs under the wait mutex; for wait-any it leaves hit on the lowest signalled
    // index, e.g. objects 1 and 2 both set give hit 1 and WAIT_OBJECT_0 + 1.
    auto satisfied = [&] {
        if (waitAll) {
            for (Waitable* w : objs) {
                if (!SyncAccess::Signaled(*w)) return false;
            }
            return true;
        }
        for (hit = 0; hit < objs.size(); ++hit) {
            if (SyncAccess::Signaled(*objs[hit])) return true;
        }
        return false;
    };
    // The deadline is fixed before locking, so time spent waiting for the mutex counts against
    // timeoutMs.
    Tick64 deadline = DeadlineAfter(timeoutMs);
    std::unique_lock<std::mutex> lock(SyncAccess::Mutex());
    // A time-out returns without consuming any signal.
    if (!WaitUntil(WaitCv(), lock, deadline, satisfied)) return WAIT_TIMEOUT;
    if (!waitAll) {
        // Only the reported object's signal is consumed; other signalled objects keep theirs for
        // later waits.
        SyncAccess::Consume(*objs[hit]);
        return WAIT_OBJECT_0 + static_cast<std::uint32_t>(hit);
    }
    // All signals are consumed under the same lock that saw them all set, which keeps wait-all
    // atomic.
    for (Waitable* w : objs) SyncAccess::Consume(*w);
    return WAIT_OBJECT_0;
}

std::uint32_t WaitForMultipleObjects(std::initializer_list<Waitable*> objs, bool waitAll, std::uint32_t timeoutMs) {
    return WaitForMultipleObjects(std::span<Waitable* const>(objs.begin(), objs.size()), waitAll, timeoutMs);
}

}  // namespace platform
