// Input delivery, capture, hover and leave tracking, window drags, focus and default processing.
#include <algorithm>
#include <atomic>

#include "platform/CodePage.h"
#include "platform/Icon.h"
#include "platform/WindowInternal.h"

namespace platform {
namespace wincore {
namespace {

// One window is tracked for hover and leave at a time. Hover is due hoverTime milliseconds after
// lastMove, the last motion over that window.
struct Tracking {
    HWND hwnd = 0;
    DWORD flags = 0;
    DWORD hoverTime = 400;
    Tick64 lastMove = 0;
};

POINT g_cursor{};
// Capture, the active top-level window, the tracking state and the key states are shared by every
// thread and read and written under Lock().
HWND g_capture = 0;
HWND g_active = 0;
Tracking g_track;
// Installed once by the device-context layer, read by every window thread.
std::atomic<void (*)(CWnd*)> g_paintHook{nullptr};
std::atomic<BOOL (*)(CWnd*, HDC)> g_eraseHook{nullptr};
bool g_keyDown[256];


// The caller holds the lock. A message for an unknown window, or one whose queue is gone, is
// dropped. toFocus travels with the message, and the queue's thread is woken.
void PostLocked(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, POINT pt, bool toFocus = false) {
    WindowRec* w = Find(hwnd);
    if (!w || !w->queue->alive) return;
    w->queue->posted.push_back({MSG{hwnd, msg, wp, lp, GetTickCount(), pt}, toFocus});
    Wake(*w->queue);
}

void LeaveLocked() {
    // WM_MOUSELEAVE is sent only if a leave was requested, but tracking is always cleared, which
    // also cancels any pending hover.
    if (g_track.hwnd && (g_track.flags & TME_LEAVE)) PostLocked(g_track.hwnd, WM_MOUSELEAVE, 0, 0, g_cursor);
    g_track = Tracking{};
}

// This relies on the mouse message ids forming one range, from WM_MOUSEMOVE to WM_MOUSEWHEEL.
bool IsMouseMessage(UINT m) { return m >= WM_MOUSEMOVE && m <= WM_MOUSEWHEEL; }

}  // namespace

void SetPaintHooks(const PaintHooks& hooks) {
    g_paintHook = hooks.paint;
    g_eraseHook = hooks.erase;
}
POINT CursorLocked() { return g_cursor; }

Tick64 HoverDeadlineLocked(const Queue& q) {
    if (!g_track.hwnd || !(g_track.flags & TME_HOVER)) return kNoDeadline;
    WindowRec* w = Find(g_track.hwnd);
    // A deadline exists only for the queue that owns the tracked window: lastMove 1000 with
    // hoverTime 400 gives 1400.
    if (!w || w->queue.get() != &q) return kNoDeadline;
    return g_track.lastMove + g_track.hoverTime;
}

std::optional<MSG> DueHoverLocked(Queue& q, Tick64 now, bool remove) {
    Tick64 due = HoverDeadlineLocked(q);
    if (due == kNoDeadline || now < due) return std::nullopt;
    // Removing the message clears TME_HOVER, so one request yields one hover. A peek leaves the
    // flag set.
    if (remove) g_track.flags &= ~TME_HOVER;
    RECT r = ScreenRectLocked(g_track.hwnd);
    // The lParam is in window coordinates: a cursor at (500, 300) over a window at (450, 280)
    // gives (50, 20).
    return MSG{g_track.hwnd, WM_MOUSEHOVER, 0, MakePointParam(g_cursor.x - r.left, g_cursor.y - r.top),
               GetTickCount(), g_cursor};
}

bool HandleDragLocked(Queue& q, const MSG& msg, std::vector<std::function<void()>>& after) {
    if (!IsMouseMessage(msg.message)) return false;
    // The caller must have a drag in q.drag. Every mouse message is consumed while it lasts, other
    // buttons included.
    Drag d = *q.drag;
    if (msg.message == WM_MOUSEMOVE) {
        // The new top-left is the origin plus the cursor's motion since the anchor: origin (100,
        // 100), anchor (120, 110) and cursor (150, 130) give (130, 120). The move is handed to
        // after, not called here with the lock held.
        int x = d.origin.x + msg.pt.x - d.anchor.x, y = d.origin.y + msg.pt.y - d.anchor.y;
        after.push_back([d, x, y] { SetWindowPos(d.window, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER); });
    } else if (msg.message == WM_LBUTTONUP) {
        q.drag.reset();
        // Capture is released only if the drag still holds it.
        if (g_capture == d.window) g_capture = 0;
    }
    return true;
}

void ForgetTracking(HWND hwnd) {
    // Clears every global reference to a window, so capture, activation and tracking never name a
    // window that is going away.
    std::lock_guard<std::mutex> lock(Lock());
    if (g_capture == hwnd) g_capture = 0;
    if (g_active == hwnd) g_active = 0;
    if (g_track.hwnd == hwnd) g_track = Tracking{};
}

}  // namespace wincore

using namespace wincore;

HWND SetCapture(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    HWND old = g_capture;
    // An unknown window clears the capture; the previous capture is returned either way.
    g_capture = Find(hwnd) ? hwnd : 0;
    return old;
}

BOOL ReleaseCapture() {
    std::lock_guard<std::mutex> lock(Lock());
    g_capture = 0;
    return TRUE;
}

HWND GetCapture() {
    std::lock_guard<std::mutex> lock(Lock());
    return g_capture;
}

BOOL GetCursorPos(POINT* p) {
    std::lock_guard<std::mutex> lock(Lock());
    *p = g_cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    std::lock_guard<std::mutex> lock(Lock());
    g_cursor = {x, y};
    return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(tme->hwndTrack);
    if (!w) return FALSE;
    if (tme->dwFlags & TME_CANCEL) {
        // A cancel clears only the given flags, and only for the window being tracked.
        if (g_track.hwnd == tme->hwndTrack) g_track.flags &= ~tme->dwFlags;
        return TRUE;
    }
    // Tracking a new window starts over: earlier flags are dropped and the hover timer starts now.
    // Repeat calls for the same window add flags and keep the last motion time.
    if (g_track.hwnd != tme->hwndTrack) {
        g_track = Tracking{};
        g_track.hwnd = tme->hwndTrack;
        g_track.lastMove = GetTickCount64();
    }
    g_track.flags |= tme->dwFlags & (TME_HOVER | TME_LEAVE);
    g_track.hoverTime = tme->dwHoverTime == HOVER_DEFAULT ? 400 : tme->dwHoverTime;
    // The cursor is already elsewhere: the leave is due at once.
    RECT r = ScreenRectLocked(tme->hwndTrack);
    if ((tme->dwFlags & TME_LEAVE) && !r.Contains(g_cursor)) LeaveLocked();
    // The owning queue is woken so that it picks up the new hover deadline.
    Wake(*w->queue);
    return TRUE;
}

HWND SetFocus(HWND hwnd) {
    std::shared_ptr<Queue> q;
    HWND old;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        if (hwnd && !w) return 0;
        // The focus belongs to a queue. A null window clears the calling thread's focus, and an
        // unknown one changes nothing and returns 0.
        q = w ? w->queue : CurrentQueue();
        old = q->focus;
        if (old == hwnd) return old;
        q->focus = hwnd;
        if (hwnd) g_active = TopLevelLocked(hwnd);
    }
    // WM_KILLFOCUS and WM_SETFOCUS are sent after the lock is released, since their handlers may
    // call functions here that take the same lock. The old window may have been destroyed in the
    // meantime.
    if (old && IsWindow(old)) SendMessage(old, WM_KILLFOCUS, hwnd, 0);
    if (hwnd) SendMessage(hwnd, WM_SETFOCUS, old, 0);
    return old;
}

HWND GetFocus() {
    auto q = CurrentQueue();
    std::lock_guard<std::mutex> lock(Lock());
    return q->focus;
}

HWND GetActiveWindow() {
    std::lock_guard<std::mutex> lock(Lock());
    return g_active;
}

HWND SetActiveWindow(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    HWND old = g_active;
    // A child makes its top-level window active; an unknown window leaves activation unchanged.
    if (Find(hwnd)) g_active = TopLevelLocked(hwnd);
    return old;
}

namespace {

bool IsButtonDown(UINT message) {
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
}

HWND OwnerRootLocked(HWND h) {
    // Follows the owner links to the first window that has no owner.
    for (WindowRec* w = Find(h); w && w->owner; w = Find(w->owner)) h = w->owner;
    return h;
}

// The topmost visible, enabled window that the owner family of a disabled window holds: the modal
// dialog or box that disabled it.
HWND ModalPopupLocked(HWND disabled) {
    HWND root = OwnerRootLocked(disabled);
    for (HWND h : ZOrderLocked()) {
        WindowRec* w = Find(h);
        if (!w || h == root || (w->style & WS_DISABLED) || !VisibleLocked(h)) continue;
        // The first match in ZOrderLocked's order wins. "#message" windows are passed over, as are
        // the root itself and hidden or disabled windows.
        if (w->className != "#message" && OwnerRootLocked(h) == root) return h;
    }
    return 0;
}

// A press on a modal dialog's owner brings the dialog forward (the desktop raised the owner) and makes
// it the active window. Restacking belongs to the dialog's thread, not to the one that delivers input.
void BringModalPopupForwardLocked(HWND disabled) {
    HWND modal = ModalPopupLocked(disabled);
    WindowRec* w = Find(modal);
    if (!w) return;
    g_active = modal;
    // BringWindowToTop is queued as a call and kQueuedCall is posted, so the dialog's own thread
    // does the restacking.
    w->queuedCalls.push_back([modal] { BringWindowToTop(modal); });
    PostLocked(modal, kQueuedCall, 0, 0, g_cursor);
}

}  // namespace

void DeliverMouse(HWND topLevel, UINT message, POINT screen, WPARAM keys) {
    std::lock_guard<std::mutex> lock(Lock());
    g_cursor = screen;
    if (message == WM_MOUSELEAVE) {
        // Without capture, a leave from a top-level window ends tracking only for a window inside
        // it; a null topLevel ends it for any window.
        if (!g_capture && g_track.hwnd && (!topLevel || TopLevelLocked(g_track.hwnd) == topLevel)) LeaveLocked();
        return;
    }
    HWND target = g_capture;
    if (!target) {
        if (topLevel) {
            // Capture takes every mouse message. Otherwise the point is hit-tested within the
            // given top-level window, or across all top-level windows when none is given.
            target = Find(topLevel) ? ChildFromPointLocked(topLevel, screen) : 0;
        } else {
            target = TopLevelFromPointLocked(screen);
            if (target) target = ChildFromPointLocked(target, screen);
        }
    }
    if (!target) {
        if (message == WM_MOUSEMOVE) LeaveLocked();
        return;
    }
    WindowRec* top = Find(TopLevelLocked(target));
    // With capture, even a disabled window's messages go through. This is how a drag keeps
    // running.
    if (!g_capture && top && (top->style & WS_DISABLED)) {  // a modal dialog's owner takes no input
        if (IsButtonDown(message)) BringModalPopupForwardLocked(top->hwnd);
        return;
    }
    if (message == WM_MOUSEMOVE) {
        if (g_track.hwnd && g_track.hwnd != target) LeaveLocked();
        // Each move over the tracked window restarts its hover timer.
        if (g_track.hwnd == target) g_track.lastMove = GetTickCount64();
    }
    // Only a button press changes the active window, to the target's top-level window.
    if (IsButtonDown(message)) g_active = top ? top->hwnd : 0;
    RECT r = ScreenRectLocked(target);
    PostLocked(target, message, keys, MakePointParam(screen.x - r.left, screen.y - r.top), screen);
}

short GetKeyState(int vk) {
    std::lock_guard<std::mutex> lock(Lock());
    // Key state is global, not per thread. Only the down bit 0x8000 is reported, and virtual keys
    // outside 0–255 read as up.
    return vk >= 0 && vk < 256 && g_keyDown[vk] ? short(0x8000) : short(0);
}

void DeliverKey(UINT message, UINT vk, UINT ch) {
    std::lock_guard<std::mutex> lock(Lock());
    // Key state is recorded even when there is no active window to receive the key.
    if (vk < 256) g_keyDown[vk] = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    if (!Find(g_active)) return;
    // Keys go to the active top-level window marked toFocus, with a repeat count of 1. A character
    // comes as a WM_CHAR after its key-down.
    PostLocked(g_active, message, vk, 1, g_cursor, true);
    if (ch) PostLocked(g_active, WM_CHAR, ch, 1, g_cursor, true);
}

void DeliverText(const std::string& utf8) {
    std::string gbk = Utf8ToAnsi(utf8);
    std::lock_guard<std::mutex> lock(Lock());
    if (!Find(g_active)) return;
    // One WM_CHAR is posted per GBK byte, so a two-byte character arrives as two WM_CHARs, which
    // CEdit joins through m_pendingLead.
    for (unsigned char c : gbk) PostLocked(g_active, WM_CHAR, c, 1, g_cursor, true);
}

// A close request goes through WM_SYSCOMMAND, so SC_CLOSE turns it into WM_CLOSE for the top-level
// window; a CDialog turns that into IDCANCEL.
void DeliverClose(HWND topLevel) { PostMessage(topLevel, WM_SYSCOMMAND, SC_CLOSE, 0); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    case WM_PAINT:
        if (auto paint = g_paintHook.load()) paint(this);
        else ValidateRect(m_hWnd, nullptr);
        return 0;
    case WM_ERASEBKGND:
        if (auto erase = g_eraseHook.load()) return erase(this, reinterpret_cast<HDC>(wParam));
        return FALSE;
    case WM_SETTEXT:
        // Here lParam points to a std::string, not to characters. Only child windows are
        // repainted.
        StoreWindowText(m_hWnd, *reinterpret_cast<const std::string*>(lParam));
        if (GetStyle() & WS_CHILD) Invalidate();
        return TRUE;
    case WM_SETICON:
        return LRESULT(StoreWindowIcon(m_hWnd, wParam, HICON(lParam)));
    case WM_GETICON:
        return LRESULT(StoredWindowIcon(m_hWnd, wParam));
    case WM_MOUSEACTIVATE:
        return 1;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are masked off before the command is matched.
        switch (wParam & 0xFFF0) {
        case SC_MOVE: {
            HWND top = GetTopLevel(m_hWnd);
            auto q = CurrentQueue();
            std::lock_guard<std::mutex> lock(Lock());
            WindowRec* t = Find(top);
            // A drag starts only for a top-level window whose queue is the calling thread's.
            if (!t || t->queue != q) return 0;
            // Anchored where the cursor was when the press was posted: later motions may be in already.
            q->drag = Drag{top, q->messagePos, {t->rect.left, t->rect.top}};
            g_capture = top;
            return 0;
        }
        case SC_MINIMIZE:
            platform::ShowWindow(GetTopLevel(m_hWnd), SW_MINIMIZE);
            return 0;
        case SC_RESTORE:
            platform::ShowWindow(GetTopLevel(m_hWnd), SW_RESTORE);
            return 0;
        case SC_CLOSE:
            platform::SendMessage(GetTopLevel(m_hWnd), WM_CLOSE, 0, 0);
            return 0;
        }
        return 0;
    default:
        return 0;
    }
}

}  // namespace platform
