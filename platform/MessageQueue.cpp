// Per-thread message queues: post, send, retrieval order, timers, quit, modal pumping.
#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/Message.h"
#include "platform/WindowInternal.h"

namespace platform {
namespace wincore {

// One process-wide mutex guards every queue's fields and the window records; every ...Locked call
// in this file is made while it is held.
std::mutex& Lock() {
    static std::mutex m;
    return m;
}

namespace {

// Queues are held weakly, so a thread's queue is owned only by its thread_local QueueHolder.
// PostThreadMessage and PostQuitMessageToAllThreads look queues up here and skip expired entries.
std::unordered_map<QueueId, std::weak_ptr<Queue>>& Queues() {
    static std::unordered_map<QueueId, std::weak_ptr<Queue>> queues;
    return queues;
}

// Owns the calling thread's queue; when the thread ends its windows vanish and waiting senders return.
// A thread with a queue is a message pump for the fake clock: a wake is acknowledged when the
// thread next waits (after it has handled what the wake made due), not when one retrieval returns.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    std::optional<ClockDrivenThread> pump;
    ~QueueHolder() {
        if (!queue) return;
        std::vector<CWnd*> objects;
        {
            std::lock_guard<std::mutex> lock(Lock());
            // Marking the queue dead under the lock makes PostMessage, PostThreadMessage and
            // SendMessage refuse it, so nothing new arrives while the queue is torn down.
            queue->alive = false;
            objects = ForgetQueueWindows(*queue);
            // Every waiting sender is released with done set and its result untouched, so its
            // SendMessage returns the 0 it started with.
            for (SendRecord* s : queue->sends) {
                s->done = true;
                Wake(*s->sender);
            }
            queue->sends.clear();
            Queues().erase(queue->id);
        }
        // PostNcDestroy runs after the lock is released, so code it runs can call functions that
        // take Lock() without deadlocking on the non-recursive mutex.
        for (CWnd* object : objects) object->PostNcDestroy();
    }
};
thread_local QueueHolder t_queue;

}  // namespace

std::shared_ptr<Queue> CurrentQueue() {
    // Created on the thread's first use. Ids start at 1 and only grow, which leaves 0 free to mean
    // "no queue", as GetWindowQueueId returns for an unknown window.
    if (!t_queue.queue) {
        static std::atomic<QueueId> next{1};
        auto q = std::make_shared<Queue>();
        q->id = next++;
        std::lock_guard<std::mutex> lock(Lock());
        Queues()[q->id] = q;
        t_queue.queue = q;
        t_queue.pump.emplace();
    }
    return t_queue.queue;
}

void Wake(Queue& q) {
    // Waiters snapshot events under the lock and wait for it to change, so a wake that comes
    // before they sleep is not lost. Callers hold Lock().
    ++q.events;
    q.cv.notify_all();
}

namespace {

// Serves one send addressed to q (the calling thread's queue); true when there was one.
bool ServeOneSend(std::unique_lock<std::mutex>& lock, Queue& q) {
    if (q.sends.empty()) return false;
    SendRecord* s = q.sends.front();
    q.sends.pop_front();
    // The record lives on the sender's stack. It stays valid while unlocked because the sender
    // does not return until done is set under the lock.
    lock.unlock();
    LRESULT r = CallWindowProcedure(s->hwnd, s->msg, s->wParam, s->lParam);
    lock.lock();
    s->result = r;
    s->done = true;
    Wake(*s->sender);
    return true;
}

bool Matches(HWND filter, HWND hwnd) {
    // A filter of 0 matches any window; otherwise it matches the filter window or any of its
    // descendants.
    return filter == 0 || hwnd == filter || IsDescendantLocked(hwnd, filter);
}

// The earliest hover or timer deadline, used to bound waits so that a timer falling due ends the
// wait without a wake.
Tick64 NextDeadlineLocked(const Queue& q) {
    Tick64 d = HoverDeadlineLocked(q);
    for (const Timer& t : q.timers) d = std::min(d, t.due);
    return d;
}

enum class Retrieve { Got, Quit, None };

// One look at the queue in retrieval order, serving sends on the way. Under lock.
Retrieve TryRetrieve(std::unique_lock<std::mutex>& lock, Queue& q, MSG* out, HWND filter, bool remove) {
    // Retrieval order: every pending send is served first, then posted messages in FIFO order,
    // then quit, then paint, then due timers, then hover.
    while (ServeOneSend(lock, q)) {
    }
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        MSG message = *it;
        // The filter is tested against the redirected window, so a focus message can match a
        // filter its original hwnd did not.
        if (it->toFocus && q.focus && Find(q.focus)) message.hwnd = q.focus;
        if (filter != 0 && (message.hwnd == 0 || !Matches(filter, message.hwnd))) continue;
        *out = message;
        if (remove) {
            q.messagePos = it->pt;
            q.posted.erase(it);
        }
        return Retrieve::Got;
    }
    // Quit comes only after every matching posted message and only without a filter. Removing
    // clears the flag, so it is reported once.
    if (q.quit && filter == 0) {
        *out = MSG{0, WM_QUIT, WPARAM(q.quitCode), 0, GetTickCount(), {}};
        if (remove) q.quit = false;
        return Retrieve::Quit;
    }
    // Nothing is taken off for paint, so the same WM_PAINT comes back on each look while
    // FindPaintLocked still reports the window.
    if (HWND h = FindPaintLocked(q, filter)) {
        *out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), {}};
        return Retrieve::Got;
    }
    Tick64 now = GetTickCount64();
    for (Timer& t : q.timers) {
        if (t.due <= now && Matches(filter, t.hwnd)) {
            *out = MSG{t.hwnd, WM_TIMER, t.id, 0, GetTickCount(), {}};
            // The next due time counts from now, not from the old due time. A timer of period 10
            // due at 100 but retrieved at 135 is next due at 145, so lateness gives one WM_TIMER,
            // not a burst.
            if (remove) t.due = now + t.period;
            return Retrieve::Got;
        }
    }
    // A look reports a due hover too: a wait woken at its deadline then finds it to take.
    if (auto hover = DueHoverLocked(q, now, remove)) {
        *out = *hover;
        return Retrieve::Got;
    }
    return Retrieve::None;
}

// Retrieval shared by GetMessage (wait) and PeekMessage; drags consume their mouse input here.
Retrieve Retrieve_(MSG* out, HWND filter, bool remove, bool wait) {
    auto q = CurrentQueue();
    ClockDrivenThread clockDriven;
    std::unique_lock<std::mutex> lock(Lock());
    for (;;) {
        Retrieve r = TryRetrieve(lock, *q, out, filter, remove);
        // A message the drag handling takes is never returned. Its follow-up calls run unlocked,
        // and the loop then looks again.
        if (r == Retrieve::Got && remove && q->drag) {
            std::vector<std::function<void()>> after;
            if (HandleDragLocked(*q, *out, after)) {
                lock.unlock();
                for (auto& f : after) f();
                lock.lock();
                continue;
            }
        }
        if (r != Retrieve::None || !wait) return r;
        std::uint64_t seen = q->events;
        WaitUntil(q->cv, lock, NextDeadlineLocked(*q), [&] { return q->events != seen; });
    }
}

}  // namespace

}  // namespace wincore

using namespace wincore;

QueueId GetCurrentQueueId() { return CurrentQueue()->id; }

QueueId GetWindowQueueId(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w ? w->queue->id : 0;
}

// Fails for an unknown window or a dead queue; the message carries the current tick and cursor
// position.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w || !w->queue->alive) return FALSE;
    w->queue->posted.push_back({MSG{hwnd, msg, wParam, lParam, GetTickCount(), CursorLocked()}});
    Wake(*w->queue);
    return TRUE;
}

BOOL PostThreadMessage(QueueId queue, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(Lock());
    auto it = Queues().find(queue);
    if (it == Queues().end()) return FALSE;
    auto q = it->second.lock();
    if (!q || !q->alive) return FALSE;
    // A thread message has hwnd 0, which DispatchMessage does not deliver and which a filtered
    // retrieval skips.
    q->posted.push_back({MSG{0, msg, wParam, lParam, GetTickCount(), CursorLocked()}});
    Wake(*q);
    return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto self = CurrentQueue();
    std::unique_lock<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w) return 0;
    // Same-thread sends call the procedure directly, bypassing the queue.
    if (w->queue == self) {
        lock.unlock();
        return CallWindowProcedure(hwnd, msg, wParam, lParam);
    }
    if (!w->queue->alive) return 0;
    SendRecord record{hwnd, msg, wParam, lParam, 0, false, self};
    w->queue->sends.push_back(&record);
    Wake(*w->queue);
    ClockDrivenThread clockDriven;
    while (!record.done) {
        // While waiting, the sender serves sends addressed to its own queue, so two threads
        // sending to each other do not deadlock.
        if (ServeOneSend(lock, *self)) continue;
        std::uint64_t seen = self->events;
        WaitUntil(self->cv, lock, kNoDeadline, [&] { return record.done || self->events != seen; });
    }
    return record.result;
}

BOOL GetMessage(MSG* msg, HWND hwndFilter) {
    Retrieve_(msg, hwndFilter, true, true);
    // FALSE only for WM_QUIT; the quit code is in msg->wParam.
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(MSG* msg, HWND hwndFilter, UINT removeFlags) {
    return Retrieve_(msg, hwndFilter, (removeFlags & PM_REMOVE) != 0, false) != Retrieve::None ? TRUE : FALSE;
}

bool WaitMessage(std::uint32_t timeoutMs) {
    auto q = CurrentQueue();
    Tick64 deadline = DeadlineAfter(timeoutMs);
    ClockDrivenThread clockDriven;
    std::unique_lock<std::mutex> lock(Lock());
    for (;;) {
        MSG m;
        // Looks without removing and without a filter, so any retrievable message, quit, paint,
        // due timer or hover counts.
        if (TryRetrieve(lock, *q, &m, 0, false) != Retrieve::None) return true;
        Tick64 until = std::min(deadline, NextDeadlineLocked(*q));
        if (GetTickCount64() >= deadline) return false;
        std::uint64_t seen = q->events;
        WaitUntil(q->cv, lock, until, [&] { return q->events != seen; });
    }
}

namespace {

// The first of objs that is signalled, objs.size() when none is.
std::size_t FirstSignaled(std::initializer_list<Waitable*> objs) {
    std::size_t i = 0;
    for (Waitable* obj : objs) {
        if (IsSignaled(*obj)) return i;
        ++i;
    }
    return i;
}

// Serves the sends addressed to the calling thread until one of objs is signalled (WAIT_OBJECT_0 + its
// index), or, with forMessages, the thread has something to retrieve (WAIT_OBJECT_0 + objs.size()),
// or timeoutMs passed (WAIT_TIMEOUT).
std::uint32_t WaitServingSendsFor(std::initializer_list<Waitable*> objs, std::uint32_t timeoutMs, bool forMessages) {
    auto q = CurrentQueue();
    Tick64 deadline = DeadlineAfter(timeoutMs);
    // Wakes this wait whenever a waitable object changes its state.
    StateWatcher waker([q] {
        std::lock_guard<std::mutex> hold(Lock());
        Wake(*q);
    });
    ClockDrivenThread clockDriven;
    std::unique_lock<std::mutex> lock(Lock());
    for (;;) {
        while (ServeOneSend(lock, *q)) {
        }
        // Taken before the look at objs: a change after the look wakes the wait below.
        std::uint64_t seen = q->events;
        lock.unlock();
        const std::size_t signaled = FirstSignaled(objs);
        lock.lock();
        // When several objects are signalled, the lowest index is reported.
        if (signaled < objs.size()) return WAIT_OBJECT_0 + std::uint32_t(signaled);
        MSG m;
        if (forMessages && TryRetrieve(lock, *q, &m, 0, false) != Retrieve::None)
            return WAIT_OBJECT_0 + std::uint32_t(objs.size());
        if (GetTickCount64() >= deadline) return WAIT_TIMEOUT;
        // Without forMessages, timers do not shorten the wait, since their messages could not end
        // it.
        Tick64 until = forMessages ? std::min(deadline, NextDeadlineLocked(*q)) : deadline;
        WaitUntil(q->cv, lock, until, [&] { return q->events != seen; });
    }
}

}  // namespace

std::uint32_t WaitServingSends(Waitable& obj, std::uint32_t timeoutMs) {
    return WaitServingSendsFor({&obj}, timeoutMs, false);
}

std::uint32_t MsgWaitForMultipleObjects(std::initializer_list<Waitable*> objs, std::uint32_t timeoutMs) {
    return WaitServingSendsFor(objs, timeoutMs, true);
}

// Returns true, keeping nothing, when the window is unknown or belongs to the calling thread.
// Otherwise the call is queued on the window's record and false is returned.
bool OnWindowThreadOrQueue(HWND hwnd, std::function<void()> call) {
    auto self = CurrentQueue();
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        if (!w || w->queue == self) return true;
        w->queuedCalls.push_back(std::move(call));
    }
    // When the window goes first, its record takes the queued call with it.
    PostMessage(hwnd, kQueuedCall, 0, 0);
    return false;
}

LRESULT DispatchMessage(const MSG* msg) {
    // Thread messages (hwnd 0) go to no procedure and return 0.
    if (msg->hwnd == 0) return 0;
    LRESULT r = CallWindowProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    if (msg->message == WM_PAINT) {
        HWND top;
        {
            std::lock_guard<std::mutex> lock(Lock());
            top = TopLevelLocked(msg->hwnd);
        }
        // After a paint, the window's top-level window is handed to PresentIfSettled, outside the
        // lock.
        if (top) PresentIfSettled(top);
    }
    return r;
}

void PostQuitMessage(int exitCode) {
    auto q = CurrentQueue();
    std::lock_guard<std::mutex> lock(Lock());
    // Quit is a flag, not a posted entry, so it is retrieved after all posted messages; a second
    // call overwrites the code.
    q->quit = true;
    q->quitCode = exitCode;
    Wake(*q);
}

void PostQuitMessageToAllThreads(int exitCode) {
    std::lock_guard<std::mutex> lock(Lock());
    for (auto& [id, weak] : Queues()) {
        std::shared_ptr<Queue> q = weak.lock();
        if (!q || !q->alive) continue;
        q->quit = true;
        q->quitCode = exitCode;
        Wake(*q);
    }
}

namespace {
// Per-thread nesting depth of modal loops, raised and lowered by ModalLoopScope.
thread_local int t_modalLoops = 0;
}  // namespace

ModalLoopScope::ModalLoopScope() { ++t_modalLoops; }
ModalLoopScope::~ModalLoopScope() { --t_modalLoops; }
int ModalLoopDepth() { return t_modalLoops; }

BOOL PreTranslateChain(MSG* msg) {
    // Walks from the target up through its parents; handles without a CWnd are skipped, and the
    // first PreTranslateMessage returning TRUE stops the dispatch.
    for (HWND h = msg->hwnd; h != 0; h = GetParent(h)) {
        CWnd* w = CWnd::FromHandle(h);
        if (w && w->PreTranslateMessage(msg)) return TRUE;
    }
    return FALSE;
}

BOOL PumpMessage() {
    MSG msg;
    if (!GetMessage(&msg)) {
        // Quit is posted again, so an enclosing loop (such as the one around a modal loop) also
        // sees WM_QUIT.
        PostQuitMessage(int(msg.wParam));
        return FALSE;
    }
    if (!PreTranslateChain(&msg)) DispatchMessage(&msg);
    return TRUE;
}

// USER_TIMER_MINIMUM: Windows raises shorter periods to it, so a period of 0 never spins a loop.
constexpr UINT kTimerMinimumMs = 10;

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    auto self = CurrentQueue();
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    // Only windows of the calling thread may get timers, and id 0 is refused.
    if (!w || w->queue != self || id == 0) return 0;
    // With elapseMs of 0, the period becomes 10 and the first tick is due at now + 10.
    elapseMs = std::max(elapseMs, kTimerMinimumMs);
    Tick64 due = GetTickCount64() + elapseMs;
    auto it = std::find_if(self->timers.begin(), self->timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    // Setting an existing (hwnd, id) pair replaces its period and restarts it rather than adding a
    // second timer.
    if (it != self->timers.end()) {
        it->period = elapseMs;
        it->due = due;
    } else {
        self->timers.push_back(Timer{hwnd, id, elapseMs, due});
    }
    Wake(*self);
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w) return FALSE;
    // Any thread may kill a timer, since the window's own queue is looked up.
    auto& timers = w->queue->timers;
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers.end()) return FALSE;
    timers.erase(it);
    return TRUE;
}

// The current tick, not the time of the last retrieved message.
DWORD GetMessageTime() { return GetTickCount(); }

}  // namespace platform
