#pragma once
// Shared state of the window core (Message*.cpp, Window*.cpp). Not for use outside platform/.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "platform/Window.h"
#include "platform/WindowBackend.h"

namespace platform::wincore {

struct Queue;

// One SendMessage across threads, on the sender's stack.
struct SendRecord {
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<Queue> sender;
};

struct Timer {
    HWND hwnd = 0;
    UINT_PTR id = 0;
    UINT period = 0;
    Tick64 due = 0;
};

// A window drag (WM_SYSCOMMAND SC_DRAGMOVE) run by the owning thread's message retrieval.
struct Drag {
    HWND window = 0;
    POINT anchor{};  // cursor at the start, screen
    POINT origin{};  // window position at the start, screen
};

// A posted message. Typed input goes to whichever window holds the focus when the message is
// retrieved, as on Windows: a click that moves the focus is handled first, so the keys typed right
// after it reach the window clicked, not the one that had the focus when they were typed.
struct Posted : MSG {
    bool toFocus = false;  // hwnd (the active window) only when no window of the queue has the focus
};

struct Queue {
    QueueId id = 0;
    std::condition_variable cv;
    std::deque<Posted> posted;
    std::deque<SendRecord*> sends;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool alive = true;
    std::uint64_t events = 0;  // bumped by anything a waiting pump must look at
    HWND focus = 0;
    std::optional<Drag> drag;
    POINT messagePos{};  // cursor when the last posted message retrieved was posted, screen
};

struct Surface {
    std::mutex mutex;
    PixelBuffer pixels;
};

struct WindowRec {
    HWND hwnd = 0;
    CWnd* object = nullptr;
    std::shared_ptr<Queue> queue;
    HWND parent = 0;  // child windows only
    HWND owner = 0;   // top-level: the owner; child: the owner slot (SetOwner)
    std::vector<HWND> children;  // bottom of the z-order first
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    std::string className;
    std::string text;
    RECT rect{};  // child: parent client coordinates; top-level: screen
    bool minimized = false;
    bool hiddenByOwner = false;  // top-level: hidden because its owner left the screen
    bool topmost = false;
    RECT update{};      // client coordinates
    bool erase = false;
    std::optional<std::vector<RECT>> region;
    std::optional<COLORREF> colorKey;
    bool layeredPixels = false;  // UpdateLayeredWindow owns the pixels (no WM_PAINT)
    bool destroying = false;
    std::shared_ptr<Surface> surface;  // top-level windows only
    HICON icons[2] = {0, 0};           // WM_SETICON: ICON_SMALL, ICON_BIG
    std::deque<std::function<void()>> queuedCalls;  // OnWindowThreadOrQueue, one kQueuedCall each
};

// The layer's own message: runs the oldest of the window's queued calls (posted, never from outside).
constexpr UINT kQueuedCall = 0x03FE;

// Everything above is guarded by this lock; handlers never run under it.
std::mutex& Lock();
WindowRec* Find(HWND hwnd);  // under Lock()
std::shared_ptr<Queue> CurrentQueue();
void Wake(Queue& q);  // under Lock()
bool IsChild(const WindowRec& w);
// The invalid, visible window of q nearest to its top-level (parents paint before their children).
HWND FindPaintLocked(const Queue& q, HWND filter);
bool VisibleLocked(HWND hwnd);
bool IsDescendantLocked(HWND hwnd, HWND ancestor);
HWND TopLevelLocked(HWND hwnd);
POINT OriginInTopLevelLocked(HWND hwnd);  // the window's client origin in its top-level's surface
RECT ScreenRectLocked(HWND hwnd);
TopLevelState StateLocked(const WindowRec& w);
// Whether a screen point hits the window's own pixels (region, colour key, alpha).
bool HitsTopLevelLocked(const WindowRec& w, POINT screen);
HWND ChildFromPointLocked(HWND top, POINT screen);
HWND TopLevelFromPointLocked(POINT screen);  // topmost top-level window whose pixels take the point
const std::vector<HWND>& ZOrderLocked();  // the top-level windows, topmost first
// Calls the window procedure of hwnd's object on the calling thread.
LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Present a top-level window when nothing of it is left to paint (calling thread).
void PresentIfSettled(HWND top);
// The hover deadline of tracking owned by q (kNoDeadline when none) and the hover message if due;
// with remove the tracking's hover is used up, without it the hover stays due (a look, as a peek).
Tick64 HoverDeadlineLocked(const Queue& q);
std::optional<MSG> DueHoverLocked(Queue& q, Tick64 now, bool remove);
// Handles a mouse message for a thread that is dragging a window; true when it was consumed.
bool HandleDragLocked(Queue& q, const MSG& msg, std::vector<std::function<void()>>& after);
void ForgetTracking(HWND hwnd);
POINT CursorLocked();  // the cursor's screen position       // capture, hover and active state of a destroyed window
void StoreWindowText(HWND hwnd, const std::string& text);
// WM_SETICON's default: stores the icon of one size and returns the one it replaces.
HICON StoreWindowIcon(HWND hwnd, WPARAM size, HICON icon);
HICON StoredWindowIcon(HWND hwnd, WPARAM size);
ControlFactory FindControlClass(const std::string& className);
void RegisterBuiltinControls();  // BUTTON, STATIC, EDIT
// Paint hooks of the device-context layer for the default look of windows (platform/window/):
// WM_PAINT and WM_ERASEBKGND of DefWindowProc call them; without them painting only validates.
struct PaintHooks {
    void (*paint)(CWnd* window) = nullptr;           // paints and validates
    BOOL (*erase)(CWnd* window, HDC dc) = nullptr;   // fills the background
};
void SetPaintHooks(const PaintHooks& hooks);
void NotifyBackendChanged(HWND top);  // under Lock(): snapshot and hand to the back end
// The thread ends: its windows vanish; returns their objects for PostNcDestroy outside the lock.
std::vector<CWnd*> ForgetQueueWindows(Queue& q);

}  // namespace platform::wincore
