// The window registry, CWnd, geometry, visibility, painting bookkeeping, surfaces and layered windows.
#include "platform/Window.h"

#include <algorithm>

#include "platform/Icon.h"
#include "platform/WindowInternal.h"

namespace platform {

namespace wincore {
namespace {

// Handle-to-record registry. It owns each WindowRec through a unique_ptr, so erasing an entry
// frees the record, and every pointer from Find into that record becomes stale.
std::unordered_map<HWND, std::unique_ptr<WindowRec>>& Windows() {
    static std::unordered_map<HWND, std::unique_ptr<WindowRec>> windows;
    return windows;
}
// Topmost windows form a prefix of this list: RaiseLocked inserts other windows after them, and
// HWND_BOTTOM appends at the end.
std::vector<HWND>& ZOrder() {  // top-level windows, topmost first
    static std::vector<HWND> order;
    return order;
}
// Null until SetWindowBackend installs one; every backend call in this file checks it first.
WindowBackend*& Backend() {
    static WindowBackend* backend = nullptr;
    return backend;
}
// Filled by RegisterControlClass, and with the built-in controls on the first FindControlClass.
std::unordered_map<std::string, ControlFactory>& ControlClasses() {
    static std::unordered_map<std::string, ControlFactory> classes;
    return classes;
}

// The next candidate handle, advanced only by AllocateHandleLocked, which runs with Lock() held in
// CreateEx.
HWND g_nextHandle = 0x00010010;

// Asks the window's thread to destroy it (DestroyWindow from another thread).
constexpr UINT kDestroyRequest = 0x03FF;

HWND AllocateHandleLocked() {
    // Step by 4 through the 32-bit range: a handle comes back only after about a billion windows.
    for (;;) {
        HWND h = g_nextHandle;
        g_nextHandle += 4;
        // Wraps back to the first handle when stepping leaves the range that ends below
        // HWND_NOTOPMOST, so handles stay below that value.
        if (g_nextHandle < 0x00010010 || g_nextHandle >= HWND_NOTOPMOST) g_nextHandle = 0x00010010;
        if (!Windows().count(h)) return h;
    }
}

// The window is taken out and put back at the front, or, when it is not topmost, just after the
// topmost prefix. Example: [T(topmost), A, B], raising B gives [T, B, A]. Its owned windows are
// then raised one by one, starting with the lowest, so each ends above the owner and the owned
// windows keep their order among themselves.
void RaiseLocked(HWND h) {
    auto& z = ZOrder();
    WindowRec* w = Find(h);
    if (!w) return;
    z.erase(std::remove(z.begin(), z.end(), h), z.end());
    auto pos = z.begin();
    if (!w->topmost) {
        while (pos != z.end() && Find(*pos) && Find(*pos)->topmost) ++pos;
    }
    z.insert(pos, h);
    // Owned windows stay above their owner.
    std::vector<HWND> owned;
    for (HWND o : std::vector<HWND>(z.rbegin(), z.rend())) {
        WindowRec* ow = Find(o);
        if (ow && ow->owner == h) owned.push_back(o);
    }
    for (HWND o : owned) RaiseLocked(o);
}

// The backend always receives the full order; callers invoke this after changing ZOrder.
void RestackedLocked() {
    if (Backend()) Backend()->Restacked(ZOrder());
}

// The update area is one rectangle, so separate invalidations grow into their bounding box:
// {0,0,10,10} and then {50,50,60,60} give {0,0,60,60}. The erase flag stays set until ValidateRect
// clears it. Children receive the part that overlaps them, in their own coordinates. The queue is
// woken so the paint is found.
void InvalidateLocked(WindowRec& w, RECT area, bool erase) {
    RECT client{0, 0, w.rect.Width(), w.rect.Height()};
    area = area.Intersect(client);
    if (area.IsEmpty()) return;
    w.update = w.update.Union(area);
    w.erase = w.erase || erase;
    for (HWND c : w.children) {
        WindowRec* cw = Find(c);
        if (!cw) continue;
        RECT inChild = area.Intersect(cw->rect).Offset(-cw->rect.left, -cw->rect.top);
        if (!inChild.IsEmpty()) InvalidateLocked(*cw, inChild, erase);
    }
    Wake(*w.queue);
}

// Runs a notification on the window's thread: a direct send there, a post from other threads, so
// that no thread blocks on a busy window thread just by moving or showing its windows.
void Notify(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // Same queue means this thread runs the window, so sending cannot block on another thread.
    if (GetWindowQueueId(h) == GetCurrentQueueId()) {
        SendMessage(h, msg, wp, lp);
    } else {
        PostMessage(h, msg, wp, lp);
    }
}

}  // namespace

// For other files of the layer; the caller must hold Lock().
const std::vector<HWND>& ZOrderLocked() { return ZOrder(); }

// Null for an unknown or already erased handle. The pointer is valid only while Lock() stays held
// and the record is not erased.
WindowRec* Find(HWND hwnd) {
    auto it = Windows().find(hwnd);
    return it == Windows().end() ? nullptr : it->second.get();
}

// Both the WS_CHILD bit and a parent are required; a WS_CHILD record with parent 0 is handled as a
// top-level window.
bool IsChild(const WindowRec& w) { return (w.style & WS_CHILD) != 0 && w.parent != 0; }

// Each window up the chain needs WS_VISIBLE, and the top-level must not be minimised either, so
// children of a minimised window are not visible. A chain broken by a missing parent yields false.
bool VisibleLocked(HWND hwnd) {
    for (WindowRec* w = Find(hwnd); w; w = IsChild(*w) ? Find(w->parent) : nullptr) {
        if (!(w->style & WS_VISIBLE)) return false;
        if (!IsChild(*w)) return !w->minimized;
    }
    return false;
}

// Only strict descendants count: hwnd == ancestor returns false unless the chain loops back.
bool IsDescendantLocked(HWND hwnd, HWND ancestor) {
    for (WindowRec* w = Find(hwnd); w && IsChild(*w); w = Find(w->parent)) {
        if (w->parent == ancestor) return true;
    }
    return false;
}

// Returns 0 when the handle is unknown or the parent chain reaches a missing window.
HWND TopLevelLocked(HWND hwnd) {
    WindowRec* w = Find(hwnd);
    while (w && IsChild(*w)) w = Find(w->parent);
    return w ? w->hwnd : 0;
}

// Child rectangles are relative to their parent, so offsets add up. Example: top-level at
// (100,50), child at (10,20) gives screen (110,70).
RECT ScreenRectLocked(HWND hwnd) {
    WindowRec* w = Find(hwnd);
    if (!w) return {};
    if (!IsChild(*w)) return w->rect;
    RECT p = ScreenRectLocked(w->parent);
    return w->rect.Offset(p.left, p.top);
}

POINT OriginInTopLevelLocked(HWND hwnd) {
    RECT r = ScreenRectLocked(hwnd);
    RECT t = ScreenRectLocked(TopLevelLocked(hwnd));
    return {r.left - t.left, r.top - t.top};
}

// A minimised window is reported as not visible. The big icon is preferred, with the small one as
// fallback.
TopLevelState StateLocked(const WindowRec& w) {
    TopLevelState s;
    s.hwnd = w.hwnd;
    s.rect = w.rect;
    s.visible = (w.style & WS_VISIBLE) && !w.minimized;
    s.layered = w.layeredPixels;
    s.colorKey = w.colorKey;
    s.region = w.region;
    s.owner = w.owner;
    s.topmost = w.topmost;
    s.title = w.text;
    s.icon = w.icons[1] ? w.icons[1] : w.icons[0];
    return s;
}

// Only top-level windows outside the "#message" class reach the backend.
void NotifyBackendChanged(HWND top) {
    WindowRec* w = Find(top);
    if (w && !IsChild(*w) && Backend() && w->className != "#message") Backend()->TopLevelChanged(StateLocked(*w));
}

// No region means the whole rectangle; region rectangles are in window-local coordinates.
bool InRegion(const std::optional<std::vector<RECT>>& region, POINT local) {
    if (!region) return true;
    return std::any_of(region->begin(), region->end(), [&](const RECT& r) { return r.Contains(local); });
}

// Tests go from cheap to costly: the rectangle, then the region, then the pixel. Only colour-keyed
// or layered windows lock their surface.
bool HitsTopLevelLocked(const WindowRec& w, POINT screen) {
    if (!w.rect.Contains(screen)) return false;
    POINT local{screen.x - w.rect.left, screen.y - w.rect.top};
    if (!InRegion(w.region, local)) return false;
    if (!w.colorKey && !w.layeredPixels) return true;
    std::lock_guard<std::mutex> lock(w.surface->mutex);
    const PixelBuffer& px = w.surface->pixels;
    // A point outside the surface buffer counts as a hit on an ordinary keyed window, but as a
    // miss on a layered one.
    if (!px.Contains(local.x, local.y)) return !w.layeredPixels;
    std::uint32_t p = px.At(local.x, local.y);
    if (w.layeredPixels && PixelAlpha(p) == 0) return false;
    if (w.colorKey && PixelColor(p) == *w.colorKey) return false;
    return true;
}

// Children are scanned from the end of the list, which is the top of sibling order, so overlapping
// siblings resolve to the last one. Hidden or disabled children are skipped, and a point over them
// lands on the parent. The search recurses until no child contains the point.
HWND ChildFromPointLocked(HWND h, POINT screen) {
    WindowRec* w = Find(h);
    if (!w) return 0;
    RECT origin = ScreenRectLocked(h);
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        WindowRec* c = Find(*it);
        if (!c || !(c->style & WS_VISIBLE) || (c->style & WS_DISABLED)) continue;
        RECT r = c->rect.Offset(origin.left, origin.top);
        if (!r.Contains(screen)) continue;
        if (!InRegion(c->region, {screen.x - r.left, screen.y - r.top})) continue;
        return ChildFromPointLocked(*it, screen);
    }
    return h;
}

// Candidates are windows of queue q with pending updates, not being destroyed, inside the filter's
// subtree, visible, and under a top-level that is neither layered nor "#message". The shallowest
// candidate wins, so a parent paints before its children. Among equal depths, the first one found
// in the map's iteration order wins.
HWND FindPaintLocked(const Queue& q, HWND filter) {
    HWND best = 0;
    int bestDepth = 0;
    for (auto& [h, w] : Windows()) {
        if (w->queue.get() != &q || w->update.IsEmpty() || w->destroying) continue;
        if (filter && h != filter && !IsDescendantLocked(h, filter)) continue;
        if (!VisibleLocked(h)) continue;
        WindowRec* top = Find(TopLevelLocked(h));
        if (!top || top->layeredPixels || top->className == "#message") continue;
        int depth = 0;
        for (WindowRec* p = w.get(); IsChild(*p); p = Find(p->parent)) ++depth;
        if (!best || depth < bestDepth) {
            best = h;
            bestDepth = depth;
        }
    }
    return best;
}

// Drops every window of the queue without sending any message. Objects are detached (m_hWnd
// cleared) and returned for the caller to handle; PostNcDestroy is not called here. Afterwards,
// child lists of surviving windows are pruned of the removed handles.
std::vector<CWnd*> ForgetQueueWindows(Queue& q) {
    std::vector<CWnd*> objects;
    std::vector<HWND> gone;
    for (auto& [h, w] : Windows()) {
        if (w->queue.get() == &q) gone.push_back(h);
    }
    for (HWND h : gone) {
        WindowRec* w = Find(h);
        if (w->object) {
            w->object->m_hWnd = 0;
            objects.push_back(w->object);
        }
        if (!IsChild(*w) && Backend()) Backend()->TopLevelDestroyed(h);
        ZOrder().erase(std::remove(ZOrder().begin(), ZOrder().end(), h), ZOrder().end());
        Windows().erase(h);
    }
    for (auto& [h, w] : Windows()) {
        auto& ch = w->children;
        ch.erase(std::remove_if(ch.begin(), ch.end(), [](HWND c) { return !Find(c); }), ch.end());
    }
    return objects;
}

struct CurrentMessageScope {
    CWnd* object;
    MSG saved;
};

}  // namespace wincore

using namespace wincore;

// Lets the window functions here read a CWnd's current message and auto-delete flag.
struct WindowAccess {
    static MSG& Current(CWnd* w) { return w->m_current; }
    static bool AutoDelete(CWnd* w) { return w->m_bAutoDelete; }
};

namespace wincore {

// The object is looked up under Lock(), but the handler runs without it, so handlers may call any
// window function.
LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CWnd* object;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        if (!w) return 0;
        object = w->object;
    }
    // Destruction asked for from another thread runs here, on the window's own thread.
    if (msg == kDestroyRequest) return DestroyWindow(hwnd);
    // Each kQueuedCall message runs the oldest queued function, one per message. A message
    // arriving with an empty queue does nothing.
    if (msg == kQueuedCall) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(Lock());
            WindowRec* w = Find(hwnd);
            if (!w || w->queuedCalls.empty()) return 0;
            call = std::move(w->queuedCalls.front());
            w->queuedCalls.pop_front();
        }
        call();
        return 0;
    }
    if (!object) return 0;
    // The current message is saved and restored, so a nested SendMessage inside a handler leaves
    // the outer message intact for Default().
    MSG saved = WindowAccess::Current(object);
    WindowAccess::Current(object) = MSG{hwnd, msg, wParam, lParam, GetTickCount(), {}};
    LRESULT r = object->WindowProc(msg, wParam, lParam);
    // The handler may have destroyed the window and, with it, a layer-owned object.
    bool stillThere;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        stillThere = w && w->object == object;
    }
    if (stillThere) WindowAccess::Current(object) = saved;
    return r;
}

// Presents only when no visible window under this top-level still has a pending update, so a
// half-painted picture never reaches the backend. The pixels are copied under the surface mutex,
// and the backend receives them with Lock() held.
void PresentIfSettled(HWND top) {
    std::shared_ptr<Surface> surface;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* t = Find(top);
        if (!t || !Backend() || t->className == "#message") return;
        for (auto& [h, w] : Windows()) {
            if (!w->update.IsEmpty() && TopLevelLocked(h) == top && VisibleLocked(h)) return;
        }
        surface = t->surface;
    }
    PixelBuffer copy;
    {
        std::lock_guard<std::mutex> lock(surface->mutex);
        copy = surface->pixels;
    }
    WithWindowBackend([&](WindowBackend& backend) { backend.Present(top, std::move(copy)); });
}

}  // namespace wincore

// Treats the colour channels as premultiplied by alpha and divides it back out, rounding and
// capping at 255. Example: a=128, r=64 gives (16320+64)/128 = 128. Alpha 0 and 255 leave the
// channels as they are.
COLORREF PixelColor(std::uint32_t argb) {
    unsigned a = argb >> 24;
    unsigned r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    if (a != 0 && a != 255) {
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
    }
    return RGB(BYTE(r), BYTE(g), BYTE(b));
}

// A new backend is replayed the state of every top-level window, in z order.
void SetWindowBackend(WindowBackend* backend) {
    std::lock_guard<std::mutex> lock(Lock());
    Backend() = backend;
    if (!backend) return;
    for (HWND h : ZOrder()) NotifyBackendChanged(h);
}

WindowBackend* GetWindowBackend() {
    std::lock_guard<std::mutex> lock(Lock());
    return Backend();
}

// fn runs with Lock() held, and that std::mutex is not recursive, so fn must not call the
// functions here that take Lock().
bool WithWindowBackend(const std::function<void(WindowBackend&)>& fn) {
    std::lock_guard<std::mutex> lock(Lock());
    if (!Backend()) return false;
    fn(*Backend());
    return true;
}

// Topmost first, with "#message" windows left out.
std::vector<TopLevelState> ListTopLevels() {
    std::lock_guard<std::mutex> lock(Lock());
    std::vector<TopLevelState> out;
    for (HWND h : ZOrder()) {
        WindowRec* w = Find(h);
        if (w && w->className != "#message") out.push_back(StateLocked(*w));
    }
    return out;
}

// nullopt for children as well as for unknown handles.
std::optional<TopLevelState> GetTopLevelState(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w || IsChild(*w)) return std::nullopt;
    return StateLocked(*w);
}

void RegisterControlClass(const std::string& className, ControlFactory factory) {
    std::lock_guard<std::mutex> lock(Lock());
    ControlClasses()[className] = factory;
}

ControlFactory wincore::FindControlClass(const std::string& className) {
    // The built-in controls are registered once, on the first lookup, before any class is
    // searched.
    static const bool builtins = (RegisterBuiltinControls(), true);
    (void)builtins;
    std::lock_guard<std::mutex> lock(Lock());
    auto it = ControlClasses().find(className);
    return it == ControlClasses().end() ? nullptr : it->second;
}

std::string GetClassName(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w ? w->className : std::string();
}

// ----- window functions -----

BOOL IsWindow(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    return Find(hwnd) != nullptr;
}

// Destroys on the window's own thread. In order: owned windows, hiding, WM_DESTROY, children
// depth-first, WM_NCDESTROY, purging the window's queue state, unlinking, erasing the record and
// finally PostNcDestroy. The lock is dropped around every call that may run handlers.
BOOL DestroyWindow(HWND hwnd) {
    auto self = CurrentQueue();
    std::vector<HWND> owned, children;
    CWnd* object;
    bool elsewhere;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        if (!w || w->destroying) return FALSE;
        elsewhere = w->queue != self;
    }
    // Returns whatever the window's thread returns for the destroy request.
    if (elsewhere) return BOOL(SendMessage(hwnd, kDestroyRequest, 0, 0));
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        if (!w || w->destroying) return FALSE;
        // Marked before any message goes out, so a nested or repeated DestroyWindow on the same
        // handle returns FALSE instead of recursing.
        w->destroying = true;
        for (HWND h : ZOrder()) {
            WindowRec* o = Find(h);
            if (o && o->owner == hwnd && !o->destroying) owned.push_back(h);
        }
    }
    // Owned windows go first, while their owner still exists.
    for (HWND h : owned) DestroyWindow(h);
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        // Hidden and reported to the backend before WM_DESTROY, so the window leaves the screen
        // before its handlers run.
        w->style &= ~WS_VISIBLE;
        NotifyBackendChanged(hwnd);
        children = w->children;
    }
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    for (HWND c : children) DestroyWindow(c);
    SendMessage(hwnd, WM_NCDESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        object = w->object;
        // Timers, posted messages, focus and a drag that refer to the handle are purged, so
        // nothing reaches the handle after it is freed or reused.
        auto& timers = w->queue->timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                     timers.end());
        auto& posted = w->queue->posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                     posted.end());
        if (w->queue->focus == hwnd) w->queue->focus = 0;
        if (w->queue->drag && w->queue->drag->window == hwnd) w->queue->drag.reset();
        if (IsChild(*w)) {
            if (WindowRec* p = Find(w->parent)) {
                p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
                if (w->style & WS_VISIBLE) InvalidateLocked(*p, w->rect, true);
            }
        } else {
            ZOrder().erase(std::remove(ZOrder().begin(), ZOrder().end(), hwnd), ZOrder().end());
            if (Backend() && w->className != "#message") Backend()->TopLevelDestroyed(hwnd);
        }
        // Erasing frees the WindowRec; w must not be used after this point.
        Windows().erase(hwnd);
    }
    ForgetTracking(hwnd);
    // Last step, because PostNcDestroy may delete the object.
    if (object) {
        object->m_hWnd = 0;
        object->PostNcDestroy();
    }
    return TRUE;
}

namespace {

// WM_SHOWWINDOW's status for a window shown or hidden because of its owner.
enum : UINT { SW_PARENTCLOSING = 1, SW_PARENTOPENING = 3 };

// On screen means WS_VISIBLE set and not minimised.
bool OnScreenLocked(const WindowRec& w) { return (w.style & WS_VISIBLE) && !w.minimized; }

// The windows owned by owner that follow it when it leaves the screen (those shown) or comes back
// (those it hid), as Windows hides owned windows with a minimised owner.
std::vector<HWND> FollowersLocked(HWND owner, bool leaving) {
    std::vector<HWND> followers;
    for (HWND h : ZOrder()) {
        WindowRec* o = Find(h);
        if (!o || o->owner != owner || o->destroying) continue;
        // When the owner comes back, only windows the owner itself hid return; owned windows the
        // program hid stay hidden.
        if (leaving ? (o->style & WS_VISIBLE) != 0 : o->hiddenByOwner) followers.push_back(h);
    }
    return followers;
}

// ShowWindow on behalf of the window's owner (status SW_PARENT...) or of the program (status 0).
BOOL ShowWindowFor(HWND hwnd, int cmd, UINT status) {
    bool wasVisible, changed, minimizedNow = false, leaving = false;
    std::vector<HWND> followers;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        if (!w) return FALSE;
        wasVisible = (w->style & WS_VISIBLE) != 0;
        bool wasMinimized = w->minimized;
        bool wasOnScreen = OnScreenLocked(*w);
        // Any call not coming from a closing owner clears the mark, so a window shown or hidden by
        // the program is no longer restored along with its owner.
        w->hiddenByOwner = status == SW_PARENTCLOSING;
        if (cmd == SW_HIDE) {
            w->style &= ~WS_VISIBLE;
        } else {
            w->style |= WS_VISIBLE;
            if (cmd == SW_SHOWMINIMIZED || cmd == SW_MINIMIZE) w->minimized = true;
            if (cmd == SW_SHOWNORMAL || cmd == SW_RESTORE) w->minimized = false;
            minimizedNow = w->minimized && !wasMinimized;
        }
        bool isVisible = (w->style & WS_VISIBLE) != 0;
        changed = isVisible != wasVisible || w->minimized != wasMinimized;
        if (IsChild(*w)) {
            if (changed) {
                if (WindowRec* p = Find(w->parent)) InvalidateLocked(*p, w->rect, true);
            }
        } else {
            // Only showing commands that activate raise the window; SW_SHOWNA and the minimising
            // commands keep its z position.
            if (cmd != SW_HIDE && cmd != SW_SHOWNA && cmd != SW_SHOWMINIMIZED && cmd != SW_MINIMIZE) {
                RaiseLocked(hwnd);
                RestackedLocked();
            }
            if (changed && isVisible) InvalidateLocked(*w, RECT{0, 0, w->rect.Width(), w->rect.Height()}, true);
            NotifyBackendChanged(hwnd);
            leaving = wasOnScreen && !OnScreenLocked(*w);
            // Followers are computed only when the on-screen state flips, then shown or hidden
            // recursively after the lock is released.
            if (wasOnScreen != OnScreenLocked(*w)) followers = FollowersLocked(hwnd, leaving);
        }
    }
    // WM_SHOWWINDOW goes out only when the WS_VISIBLE bit itself flipped: hiding a visible window
    // or showing a hidden one. A minimise-only change does not send it, but its WM_SIZE follows.
    if (changed && (cmd == SW_HIDE) != !wasVisible) Notify(hwnd, WM_SHOWWINDOW, cmd != SW_HIDE, LPARAM(status));
    if (minimizedNow) Notify(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    for (HWND f : followers) {
        ShowWindowFor(f, leaving ? SW_HIDE : SW_SHOWNA, leaving ? SW_PARENTCLOSING : SW_PARENTOPENING);
    }
    // Reports the previous visibility, not whether anything changed.
    return wasVisible ? TRUE : FALSE;
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int cmd) { return ShowWindowFor(hwnd, cmd, 0); }

// Unlike VisibleLocked, a minimised top-level still counts as visible here. An unknown handle
// gives FALSE.
BOOL IsWindowVisible(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    for (WindowRec* w = Find(hwnd); w; w = IsChild(*w) ? Find(w->parent) : nullptr) {
        if (!(w->style & WS_VISIBLE)) return FALSE;
    }
    return Find(hwnd) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w && w->minimized;
}

// Returns the previous disabled state. When the state does not change, it returns early, with no
// repaint and no WM_ENABLE.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        if (!w) return FALSE;
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (enable) w->style &= ~WS_DISABLED;
        else w->style |= WS_DISABLED;
        if (wasDisabled == !enable) return wasDisabled;
        InvalidateLocked(*w, RECT{0, 0, w->rect.Width(), w->rect.Height()}, true);
    }
    // Focus belongs to the window's thread: a worker that disables a window hands this over to it.
    auto dropFocus = [hwnd] {
        if (GetFocus() == hwnd) SetFocus(0);
    };
    if (!enable && OnWindowThreadOrQueue(hwnd, dropFocus)) dropFocus();
    Notify(hwnd, WM_ENABLE, enable, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w && !(w->style & WS_DISABLED);
}

// A child returns its parent; a top-level window returns its owner.
HWND GetParent(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w) return 0;
    return IsChild(*w) ? w->parent : w->owner;
}

// The owner comes first; a child without an owner returns its parent.
HWND GetOwner(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w) return 0;
    if (w->owner) return w->owner;
    return IsChild(*w) ? w->parent : 0;
}

// The z order is not touched; the new owner matters at the next RaiseLocked.
void SetOwner(HWND hwnd, HWND owner) {
    std::lock_guard<std::mutex> lock(Lock());
    if (WindowRec* w = Find(hwnd)) w->owner = owner;
}

HWND GetTopLevel(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    return TopLevelLocked(hwnd);
}

std::vector<HWND> GetChildren(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w ? w->children : std::vector<HWND>{};
}

// Searches direct children only, and returns the first with that id.
HWND GetDlgItem(HWND parent, int id) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(parent);
    if (!w) return 0;
    for (HWND c : w->children) {
        WindowRec* cw = Find(c);
        if (cw && cw->id == id) return c;
    }
    return 0;
}

int GetDlgCtrlID(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w ? w->id : 0;
}

DWORD GetStyle(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w ? w->style : 0;
}

DWORD GetExStyle(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w ? w->exStyle : 0;
}

void SetStyle(HWND hwnd, DWORD style) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w) return;
    // Visibility and the child bit change only through ShowWindow and creation.
    w->style = (style & ~(WS_VISIBLE | WS_CHILD)) | (w->style & (WS_VISIBLE | WS_CHILD));
    NotifyBackendChanged(hwnd);
}

void SetExStyle(HWND hwnd, DWORD exStyle) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w) return;
    w->exStyle = exStyle;
    if (!(exStyle & WS_EX_LAYERED)) {
        w->colorKey.reset();
        w->layeredPixels = false;
    }
    NotifyBackendChanged(hwnd);
}

BOOL SetWindowText(HWND hwnd, const std::string& text) {
    // Goes through WM_SETTEXT so handlers see the change. The string's address stays valid because
    // SendMessage is synchronous.
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(&text)) ? TRUE : FALSE;
}

// WM_SETTEXT's default: the text is stored (lParam points to a std::string).
void wincore::StoreWindowText(HWND hwnd, const std::string& text) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w) return;
    w->text = text;
    if (!IsChild(*w)) NotifyBackendChanged(hwnd);
}

HICON wincore::StoreWindowIcon(HWND hwnd, WPARAM size, HICON icon) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w) return 0;
    // ICON_BIG selects slot 1; every other size shares slot 0.
    HICON& slot = w->icons[size == ICON_BIG ? 1 : 0];
    HICON previous = slot;
    slot = icon;
    if (!IsChild(*w)) NotifyBackendChanged(hwnd);
    return previous;
}

HICON wincore::StoredWindowIcon(HWND hwnd, WPARAM size) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w ? w->icons[size == ICON_BIG ? 1 : 0] : 0;
}

std::string GetWindowText(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w ? w->text : std::string();
}

BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint) {
    // A false repaint maps to SWP_NOREDRAW; the z order is never changed here.
    return SetWindowPos(hwnd, 0, x, y, w, h, SWP_NOZORDER | (repaint ? 0u : UINT(SWP_NOREDRAW)));
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    bool moved, sized;
    RECT now;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        if (!w) return FALSE;
        RECT old = w->rect;
        RECT r = old;
        if (!(flags & SWP_NOMOVE)) r = RECT{x, y, x + old.Width(), y + old.Height()};
        // Negative sizes clamp to zero. With SWP_NOMOVE the old origin is kept, and with
        // SWP_NOSIZE the old width and height are kept.
        if (!(flags & SWP_NOSIZE)) r.right = r.left + std::max(cx, 0), r.bottom = r.top + std::max(cy, 0);
        moved = r.left != old.left || r.top != old.top;
        sized = r.Width() != old.Width() || r.Height() != old.Height();
        w->rect = r;
        now = r;
        if (!(flags & SWP_NOZORDER)) {
            if (IsChild(*w)) {
                WindowRec* p = Find(w->parent);
                auto& ch = p->children;
                ch.erase(std::remove(ch.begin(), ch.end(), hwnd), ch.end());
                // HWND_BOTTOM puts a child first in its parent's list; anything else puts it last.
                // ChildFromPointLocked scans from the end, so the last child is hit first.
                if (insertAfter == HWND_BOTTOM) ch.insert(ch.begin(), hwnd);
                else ch.push_back(hwnd);
            } else {
                // HWND_TOPMOST and HWND_NOTOPMOST only change the flag; the following RaiseLocked
                // places the window accordingly.
                if (insertAfter == HWND_TOPMOST) w->topmost = true;
                if (insertAfter == HWND_NOTOPMOST) w->topmost = false;
                if (insertAfter == HWND_BOTTOM) {
                    auto& z = ZOrder();
                    z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
                    z.push_back(hwnd);
                } else {
                    RaiseLocked(hwnd);
                }
                RestackedLocked();
            }
        }
        bool redraw = !(flags & SWP_NOREDRAW) && (w->style & WS_VISIBLE);
        // A moved or resized visible child repaints both its old and its new place in the parent.
        // A resized top-level repaints itself unless it shows a layered picture.
        if (IsChild(*w) && (moved || sized) && redraw) {
            if (WindowRec* p = Find(w->parent)) {
                InvalidateLocked(*p, old, true);
                InvalidateLocked(*p, r, true);
            }
        } else if (sized && !w->layeredPixels) {
            InvalidateLocked(*w, RECT{0, 0, r.Width(), r.Height()}, true);
        }
        if (!IsChild(*w)) NotifyBackendChanged(hwnd);
    }
    // Notifications go out after the lock is released. The position is packed as signed 16-bit,
    // the size as unsigned 16-bit.
    if (moved) Notify(hwnd, WM_MOVE, 0, MAKELPARAM(WORD(std::int16_t(now.left)), WORD(std::int16_t(now.top))));
    if (sized) Notify(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(now.Width()), WORD(now.Height())));
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, int(SW_SHOWNA));
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

RECT GetWindowRect(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    return ScreenRectLocked(hwnd);
}

RECT GetClientRect(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w ? RECT{0, 0, w->rect.Width(), w->rect.Height()} : RECT{};
}

POINT ClientToScreen(HWND hwnd, POINT p) {
    RECT r = GetWindowRect(hwnd);
    return {p.x + r.left, p.y + r.top};
}

POINT ScreenToClient(HWND hwnd, POINT p) {
    RECT r = GetWindowRect(hwnd);
    return {p.x - r.left, p.y - r.top};
}

RECT ClientToScreen(HWND hwnd, RECT rc) {
    RECT r = GetWindowRect(hwnd);
    return rc.Offset(r.left, r.top);
}

RECT ScreenToClient(HWND hwnd, RECT rc) {
    RECT r = GetWindowRect(hwnd);
    return rc.Offset(-r.left, -r.top);
}

// Walks ZOrder from the front, so topmost windows are hit before the others.
HWND wincore::TopLevelFromPointLocked(POINT screen) {
    for (HWND h : ZOrder()) {
        WindowRec* w = Find(h);
        if (!w || !(w->style & WS_VISIBLE) || w->minimized || w->className == "#message") continue;
        if (HitsTopLevelLocked(*w, screen)) return h;
    }
    return 0;
}

HWND WindowFromPoint(POINT screen) {
    std::lock_guard<std::mutex> lock(Lock());
    HWND top = TopLevelFromPointLocked(screen);
    return top ? ChildFromPointLocked(top, screen) : 0;
}

// This area applies only while no backend is installed.
RECT GetWorkArea() {
    RECT area{0, 0, 1920, 1040};
    WithWindowBackend([&](WindowBackend& backend) { area = backend.WorkArea(); });
    return area;
}

// Example: work area {0,0,1920,1040} and a 400x300 window with no reference gives x = 960-200 =
// 760 and y = 520-150 = 370. A hidden or minimised reference window falls back to the work area.
BOOL CenterWindow(HWND hwnd, HWND alternateOwner) {
    RECT r = GetWindowRect(hwnd);
    RECT area = GetWorkArea();
    HWND ref = alternateOwner ? alternateOwner : GetParent(hwnd);
    RECT within = area;
    if (ref && IsWindowVisible(ref) && !IsIconic(ref)) within = GetWindowRect(ref);
    int x = (within.left + within.right) / 2 - r.Width() / 2;
    int y = (within.top + within.bottom) / 2 - r.Height() / 2;
    // Keep the window inside the work area.
    x = std::max(area.left, std::min(x, area.right - r.Width()));
    y = std::max(area.top, std::min(y, area.bottom - r.Height()));
    // Child rectangles are parent-relative, so the screen position is converted before
    // SetWindowPos.
    if (GetStyle(hwnd) & WS_CHILD) {
        POINT p = ScreenToClient(GetParent(hwnd), POINT{x, y});
        x = p.x;
        y = p.y;
    }
    return SetWindowPos(hwnd, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

BOOL AdjustWindowRect(RECT*, DWORD, BOOL) { return TRUE; }

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w) return FALSE;
    // A null rect invalidates the whole client area.
    InvalidateLocked(*w, rect ? *rect : RECT{0, 0, w->rect.Width(), w->rect.Height()}, erase);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w) return FALSE;
    // Only a null rect or one covering the whole update rectangle validates; a partial rect leaves
    // it unchanged. Example: update {0,0,60,60} with rect {0,0,10,10} stays {0,0,60,60}.
    if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top && rect->right >= w->update.right &&
                  rect->bottom >= w->update.bottom)) {
        w->update = {};
        w->erase = false;
    }
    return TRUE;
}

RECT GetUpdateRect(HWND hwnd, bool* erase) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (erase) *erase = w && w->erase;
    return w ? w->update : RECT{};
}

BOOL UpdateWindow(HWND hwnd) {
    std::vector<HWND> order;
    {
        std::lock_guard<std::mutex> lock(Lock());
        if (!Find(hwnd)) return FALSE;
        // The window, then its invalid descendants, parents first.
        std::vector<HWND> todo{hwnd};
        while (!todo.empty()) {
            HWND h = todo.front();
            todo.erase(todo.begin());
            WindowRec* w = Find(h);
            if (!w) continue;
            order.push_back(h);
            todo.insert(todo.end(), w->children.begin(), w->children.end());
        }
    }
    for (HWND h : order) {
        std::unique_lock<std::mutex> lock(Lock());
        WindowRec* w = Find(h);
        // Checked right before each send, because an earlier paint may have validated, hidden or
        // destroyed later windows.
        bool due = w && !w->update.IsEmpty() && VisibleLocked(h);
        lock.unlock();
        if (due) SendMessage(h, WM_PAINT, 0, 0);
    }
    // Presents the finished picture, unless some window of the top-level still has a pending
    // update.
    PresentIfSettled(GetTopLevel(hwnd));
    return TRUE;
}

// fn receives the whole top-level buffer, the window's origin in it, and the window's visible
// part, which is its rectangle clipped by every ancestor, all in top-level coordinates. Example: a
// child at origin (10,20) sized 50x50 inside a parent sized 40x40 at (0,0) gets visible
// {10,20,40,40}. fn runs under the surface mutex only.
bool WithSurface(HWND hwnd, const std::function<void(PixelBuffer&, POINT, RECT)>& fn) {
    std::shared_ptr<Surface> surface;
    POINT origin;
    RECT visible;
    SIZE size;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        if (!w) return false;
        WindowRec* top = Find(TopLevelLocked(hwnd));
        surface = top->surface;
        size = {top->rect.Width(), top->rect.Height()};
        origin = OriginInTopLevelLocked(hwnd);
        visible = RECT{0, 0, size.cx, size.cy};
        for (WindowRec* p = w; p; p = IsChild(*p) ? Find(p->parent) : nullptr) {
            POINT o = OriginInTopLevelLocked(p->hwnd);
            visible = visible.Intersect(RECT{o.x, o.y, o.x + p->rect.Width(), o.y + p->rect.Height()});
        }
    }
    // A zero-sized top-level returns false without calling fn.
    if (size.cx <= 0 || size.cy <= 0) return false;
    std::lock_guard<std::mutex> lock(surface->mutex);
    // After a resize, the buffer is replaced by a fully opaque one and the old pixels are lost.
    if (surface->pixels.width != size.cx || surface->pixels.height != size.cy) {
        surface->pixels = PixelBuffer(size.cx, size.cy, 0xFF000000u);
    }
    fn(surface->pixels, origin, visible);
    return true;
}

PixelBuffer CopySurface(HWND topLevel) {
    PixelBuffer out;
    // Yields an empty buffer when the window is unknown or zero-sized.
    WithSurface(GetTopLevel(topLevel), [&](PixelBuffer& px, POINT, RECT) { out = px; });
    return out;
}

BOOL SetWindowRgn(HWND hwnd, std::optional<std::vector<RECT>> rects, BOOL redraw) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w) return FALSE;
    // nullopt removes the region; the rectangles are window-local.
    w->region = std::move(rects);
    if (redraw) InvalidateLocked(*w, RECT{0, 0, w->rect.Width(), w->rect.Height()}, true);
    if (!IsChild(*w)) NotifyBackendChanged(hwnd);
    return TRUE;
}

BOOL SetWindowRgn(HWND hwnd, const std::optional<Region>& region, BOOL redraw) {
    return SetWindowRgn(hwnd, region ? std::optional(region->Rects()) : std::nullopt, redraw);
}

BOOL SetWindowRgn(HWND hwnd, std::nullopt_t, BOOL redraw) {
    return SetWindowRgn(hwnd, std::optional<std::vector<RECT>>(), redraw);
}

std::optional<std::vector<RECT>> GetWindowRgn(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w ? w->region : std::nullopt;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE, DWORD flags) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    if (!w || !(w->exStyle & WS_EX_LAYERED)) return FALSE;
    // The alpha argument is ignored. Without LWA_COLORKEY, the colour key is cleared.
    if (flags & LWA_COLORKEY) w->colorKey = key;
    else w->colorKey.reset();
    NotifyBackendChanged(hwnd);
    return TRUE;
}

namespace {

// A layered window's picture at the window's size: as it is when it fits (a full-window picture is
// taken over, not copied), else cut, and padded with transparent pixels.
PixelBuffer FittedPicture(PixelBuffer picture, int cx, int cy) {
    if (picture.width == cx && picture.height == cy) return picture;
    // Example: a 100x50 picture fitted to 80x60 copies 80x50 pixels and leaves the bottom 10 rows
    // at 0, whose alpha is 0.
    PixelBuffer fitted(cx, cy, 0);
    for (int row = 0; row < std::min(cy, picture.height); ++row) {
        for (int col = 0; col < std::min(cx, picture.width); ++col) fitted.At(col, row) = picture.At(col, row);
    }
    return fitted;
}

}  // namespace

BOOL UpdateLayeredWindow(HWND hwnd, const POINT* screenPos, const SIZE* size, PixelBuffer pixels, DWORD) {
    std::shared_ptr<Surface> surface;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        if (!w || IsChild(*w) || !(w->exStyle & WS_EX_LAYERED)) return FALSE;
        // Marking the window layered stops FindPaintLocked from painting it. Clearing the update
        // keeps PresentIfSettled from waiting on a paint that will not come.
        w->layeredPixels = true;
        w->update = {};
        surface = w->surface;
    }
    RECT r = GetWindowRect(hwnd);
    int x = screenPos ? screenPos->x : r.left, y = screenPos ? screenPos->y : r.top;
    int cx = size ? size->cx : r.Width(), cy = size ? size->cy : r.Height();
    // A changed position or size goes through SetWindowPos, which sends WM_MOVE or WM_SIZE and
    // skips invalidation because layeredPixels is already set.
    if (x != r.left || y != r.top || cx != r.Width() || cy != r.Height()) {
        SetWindowPos(hwnd, 0, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    {
        std::lock_guard<std::mutex> lock(surface->mutex);
        // The picture is stored after any resize, so it always matches the window's size.
        surface->pixels = FittedPicture(std::move(pixels), cx, cy);
    }
    {
        std::lock_guard<std::mutex> lock(Lock());
        NotifyBackendChanged(hwnd);
    }
    PresentIfSettled(hwnd);
    return TRUE;
}

// ----- CWnd -----

CWnd::CWnd() = default;

CWnd::~CWnd() {
    if (m_hWnd && IsWindow(m_hWnd)) {
        HWND h = m_hWnd;
        {
            // Messages of the window being destroyed no longer reach the derived object.
            std::lock_guard<std::mutex> lock(Lock());
            if (WindowRec* w = Find(h)) w->object = this;
        }
        platform::DestroyWindow(h);
    }
}

CWnd* CWnd::FromHandle(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowRec* w = Find(hwnd);
    return w ? w->object : nullptr;
}

// Returns FALSE when the object already has a window, or when a child is requested without an
// existing parent.
BOOL CWnd::CreateEx(DWORD exStyle, const std::string& className, const std::string& text, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id) {
    if (m_hWnd) return FALSE;
    auto q = CurrentQueue();
    HWND parentHwnd = parent ? parent->m_hWnd : 0;
    {
        std::lock_guard<std::mutex> lock(Lock());
        if ((style & WS_CHILD) && !Find(parentHwnd)) return FALSE;
        auto rec = std::make_unique<WindowRec>();
        HWND h = AllocateHandleLocked();
        rec->hwnd = h;
        rec->object = this;
        rec->queue = q;
        // The record starts hidden. WS_VISIBLE is applied through ShowWindow after WM_CREATE, so
        // WM_SHOWWINDOW follows WM_CREATE.
        rec->style = style & ~WS_VISIBLE;
        rec->exStyle = exStyle;
        rec->id = int(id);
        rec->className = className;
        rec->text = text;
        rec->rect = rect;
        rec->topmost = (exStyle & WS_EX_TOPMOST) != 0;
        if (style & WS_CHILD) {
            rec->parent = parentHwnd;
            Find(parentHwnd)->children.push_back(h);
        } else {
            rec->owner = parentHwnd;
            rec->surface = std::make_shared<Surface>();
        }
        m_hWnd = h;
        // Registered and, for top-level windows, raised before WM_CREATE, so the handler can
        // already use the handle.
        Windows()[h] = std::move(rec);
        if (!(style & WS_CHILD)) {
            RaiseLocked(h);
            NotifyBackendChanged(h);
        }
    }
    // A WM_CREATE result of -1 destroys the new window and fails the creation.
    if (SendMessage(WM_CREATE, 0, 0) == -1) {
        platform::DestroyWindow(m_hWnd);
        return FALSE;
    }
    if (style & WS_VISIBLE) ShowWindow(SW_SHOW);
    return TRUE;
}

BOOL CWnd::Create(const std::string& className, const std::string& text, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id) {
    return CreateEx(0, className, text, style, rect, parent, id);
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
    CWnd* previous;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowRec* w = Find(hwnd);
        // Only windows of the calling thread's queue that are not yet attached to this object can
        // be subclassed.
        if (!w || m_hWnd || w->queue != CurrentQueue()) return FALSE;
        previous = w->object;
    }
    m_hWnd = hwnd;
    // PreSubclassWindow runs while the record still points to the previous object, so messages it
    // triggers go there.
    PreSubclassWindow();
    {
        std::lock_guard<std::mutex> lock(Lock());
        if (WindowRec* w = Find(hwnd)) w->object = this;
    }
    if (previous && previous != this) {
        previous->m_hWnd = 0;
        // The replaced object is detached, and deleted when it is marked auto-delete.
        if (WindowAccess::AutoDelete(previous)) delete previous;
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    HWND h = parent ? platform::GetDlgItem(parent->m_hWnd, int(id)) : 0;
    return h ? SubclassWindow(h) : FALSE;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? platform::DestroyWindow(m_hWnd) : FALSE; }

void CWnd::PostNcDestroy() {
    if (m_bAutoDelete) delete this;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
    DWORD s = GetStyle();
    DWORD n = (s & ~remove) | add;
    // FALSE when nothing changes. WS_VISIBLE and WS_CHILD changes are dropped by SetStyle.
    if (n == s) return FALSE;
    platform::SetStyle(m_hWnd, n);
    return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
    DWORD s = GetExStyle();
    DWORD n = (s & ~remove) | add;
    if (n == s) return FALSE;
    platform::SetExStyle(m_hWnd, n);
    return TRUE;
}

// Replays the message being handled; meaningful only while a message is being dispatched.
LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }

namespace {
// The control a parent-directed notification is about, offered the notification first.
HWND NotifyingControl(UINT msg, WPARAM, LPARAM lParam) {
    // For these messages, lParam carries the handle of the control concerned.
    switch (msg) {
    case WM_COMMAND:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        return HWND(lParam);
    default:
        return 0;
    }
}
}  // namespace

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A control gets the first say on its own notification, through OnChildNotify. Its result is
    // returned only when it handled the message.
    if (HWND control = NotifyingControl(message, wParam, lParam)) {
        CWnd* c = FromHandle(control);
        LRESULT result = 0;
        if (c && c != this && c->OnChildNotify(message, wParam, lParam, &result)) return result;
    }
    switch (message) {
    case WM_CREATE:
        return OnCreate();
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_ERASEBKGND:
        return OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_SIZE:
        // The low word is passed as the width and the high word as the height.
        OnSize(UINT(wParam), LOWORD(std::uintptr_t(lParam)), HIWORD(std::uintptr_t(lParam)));
        return 0;
    case WM_MOVE: {
        POINT p = PointFromParam(lParam);
        OnMove(p.x, p.y);
        return 0;
    }
    case WM_SHOWWINDOW:
        OnShowWindow(BOOL(wParam), UINT(lParam));
        return 0;
    case WM_SETFOCUS:
        OnSetFocus(HWND(wParam));
        return 0;
    case WM_KILLFOCUS:
        OnKillFocus(HWND(wParam));
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(UINT(wParam), PointFromParam(lParam));
        return 0;
    case WM_LBUTTONDOWN:
        OnLButtonDown(UINT(wParam), PointFromParam(lParam));
        return 0;
    case WM_LBUTTONUP:
        OnLButtonUp(UINT(wParam), PointFromParam(lParam));
        return 0;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk(UINT(wParam), PointFromParam(lParam));
        return 0;
    case WM_RBUTTONDOWN:
        OnRButtonDown(UINT(wParam), PointFromParam(lParam));
        return 0;
    case WM_RBUTTONUP:
        OnRButtonUp(UINT(wParam), PointFromParam(lParam));
        return 0;
    case WM_MOUSEHOVER:
        OnMouseHover(UINT(wParam), PointFromParam(lParam));
        return 0;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        return 0;
    case WM_KEYDOWN:
        // The low and high words of lParam go separately to the handler.
        OnKeyDown(UINT(wParam), UINT(lParam & 0xFFFF), UINT(HIWORD(std::uintptr_t(lParam))));
        return 0;
    case WM_KEYUP:
        OnKeyUp(UINT(wParam), UINT(lParam & 0xFFFF), UINT(HIWORD(std::uintptr_t(lParam))));
        return 0;
    case WM_CHAR:
        OnChar(UINT(wParam), UINT(lParam & 0xFFFF), UINT(HIWORD(std::uintptr_t(lParam))));
        return 0;
    case WM_SYSCOMMAND:
        OnSysCommand(UINT(wParam), lParam);
        return 0;
    case WM_COMMAND:
        if (OnCommand(wParam, lParam)) return 0;
        return Default();
    case WM_DRAWITEM: {
        // Owner drawing goes back to the control that asked for it (reflection).
        struct Head {
            UINT type, id, item, action, state;
            HWND hwnd;
        };
        // The control's handle is read from the structure that lParam points to.
        auto* head = reinterpret_cast<const Head*>(lParam);
        CWnd* c = head ? FromHandle(head->hwnd) : nullptr;
        LRESULT result = 0;
        if (c && c != this && c->OnChildNotify(message, wParam, lParam, &result)) return TRUE;
        return Default();
    }
    default:
        return DefWindowProc(message, wParam, lParam);
    }
}

// Every default handler forwards the current message to DefWindowProc. OnCommand returns FALSE, so
// WM_COMMAND falls through to Default().
int CWnd::OnCreate() { return int(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(HDC) { return BOOL(Default()); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnSetFocus(HWND) { Default(); }
void CWnd::OnKillFocus(HWND) { Default(); }
void CWnd::OnMouseMove(UINT, POINT) { Default(); }
void CWnd::OnLButtonDown(UINT, POINT) { Default(); }
void CWnd::OnLButtonUp(UINT, POINT) { Default(); }
void CWnd::OnLButtonDblClk(UINT, POINT) { Default(); }
void CWnd::OnRButtonDown(UINT, POINT) { Default(); }
void CWnd::OnRButtonUp(UINT, POINT) { Default(); }
void CWnd::OnMouseHover(UINT, POINT) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }

}  // namespace platform
