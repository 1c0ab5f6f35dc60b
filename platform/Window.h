#pragma once
// Windows: handles, the CWnd base class with virtual handlers, parent and owner, show, enable,
// focus, geometry, painting bookkeeping, capture and hover, regions and layered windows.
//
// Each window belongs to the thread that created it; its handlers run only there (see
// platform/Message.h). Geometry: a top-level window's rectangle is in screen coordinates, a child's
// in its parent's client coordinates; the layer draws no frames, so a window's client area is its
// whole rectangle (AdjustWindowRect changes nothing).
//
// Pixels: each visible top-level window has a surface of its size (PixelBuffer). A window paints
// itself and its children into the surface of their top-level window through WithSurface (the
// toolkit composes into memory pixel buffers and copies them there; platform/window/ paints the
// default look); a layered window gets its pixels from UpdateLayeredWindow instead. Without a back
// end the windows are records with surfaces (headless: tests pump, inject input and read pixels);
// the GTK back end (platform/window/) presents the surfaces and delivers input.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Message.h"
#include "platform/Region.h"
#include "platform/WinTypes.h"

namespace platform {

// An opaque device-context handle, kept for the message signatures (WM_ERASEBKGND, DRAWITEMSTRUCT);
// the layer passes none: painting goes through WithSurface.
class CDC;
using HDC = CDC*;

// Styles (the Windows values).
enum : DWORD {
    WS_OVERLAPPED = 0x00000000,
    WS_POPUP = 0x80000000,
    WS_CHILD = 0x40000000,
    WS_MINIMIZE = 0x20000000,
    WS_VISIBLE = 0x10000000,
    WS_DISABLED = 0x08000000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_CAPTION = 0x00C00000,
    WS_SYSMENU = 0x00080000,
    WS_GROUP = 0x00020000,
    WS_TABSTOP = 0x00010000,
};
enum : DWORD {
    WS_EX_TOPMOST = 0x00000008,
    WS_EX_TRANSPARENT = 0x00000020,
    WS_EX_TOOLWINDOW = 0x00000080,
    WS_EX_LAYERED = 0x00080000,
};
// ShowWindow commands.
enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOW = 5, SW_MINIMIZE = 6, SW_SHOWNA = 8, SW_RESTORE = 9 };
// SetWindowPos flags and special insert-after values.
enum : UINT {
    SWP_NOSIZE = 0x0001,
    SWP_NOMOVE = 0x0002,
    SWP_NOZORDER = 0x0004,
    SWP_NOREDRAW = 0x0008,
    SWP_NOACTIVATE = 0x0010,
    SWP_SHOWWINDOW = 0x0040,
    SWP_HIDEWINDOW = 0x0080,
};
constexpr HWND HWND_TOP = 0;
constexpr HWND HWND_BOTTOM = 1;
constexpr HWND HWND_TOPMOST = 0xFFFFFFFFu;
constexpr HWND HWND_NOTOPMOST = 0xFFFFFFFEu;
// WM_SIZE types.
enum : UINT { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1 };
// SetLayeredWindowAttributes / UpdateLayeredWindow flags.
enum : DWORD { LWA_COLORKEY = 0x1, LWA_ALPHA = 0x2, ULW_COLORKEY = 0x1, ULW_ALPHA = 0x2 };
// TrackMouseEvent.
enum : DWORD { TME_HOVER = 0x1, TME_LEAVE = 0x2, TME_CANCEL = 0x80000000 };
constexpr UINT HOVER_DEFAULT = 0xFFFFFFFF;  // 400 ms
struct TRACKMOUSEEVENT {
    DWORD dwFlags = 0;
    HWND hwndTrack = 0;
    DWORD dwHoverTime = HOVER_DEFAULT;
};
// Virtual keys used by the layer.
enum : UINT {
    VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27,
    VK_DOWN = 0x28, VK_DELETE = 0x2E,
};
// WM_GETDLGCODE answers.
inline constexpr LRESULT DLGC_WANTARROWS = 0x1, DLGC_WANTTAB = 0x2, DLGC_WANTALLKEYS = 0x4, DLGC_HASSETSEL = 0x8;
// Dialog command ids.
enum : int { IDOK = 1, IDCANCEL = 2 };

// Pixels of a surface: premultiplied ARGB, one 32-bit word per pixel (0xAARRGGBB), rows top-down,
// no padding; the layout of a cairo ARGB32 image surface.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    PixelBuffer() = default;
    PixelBuffer(int w, int h, std::uint32_t fill = 0) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}
    std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    std::uint32_t& At(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};
// The colour reference of a pixel (alpha dropped, colour un-premultiplied).
COLORREF PixelColor(std::uint32_t argb);
inline std::uint8_t PixelAlpha(std::uint32_t argb) { return std::uint8_t(argb >> 24); }

class CWnd;

// ----- Window functions (any thread unless noted; state changes notify the owning thread) -----
BOOL IsWindow(HWND hwnd);
// Destroys hwnd and its children and owned windows (WM_DESTROY, then WM_NCDESTROY). Runs on the
// window's thread: from another thread it is sent there.
BOOL DestroyWindow(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL IsWindowVisible(HWND hwnd);  // the window and all its ancestors have WS_VISIBLE
BOOL IsIconic(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);  // returns whether it was disabled before
BOOL IsWindowEnabled(HWND hwnd);
HWND GetParent(HWND hwnd);  // the parent of a child window, the owner of a top-level window
HWND GetOwner(HWND hwnd);   // the owner slot (SetOwner), else GetParent
void SetOwner(HWND hwnd, HWND owner);
HWND GetTopLevel(HWND hwnd);  // the first ancestor (or hwnd itself) that is not a child window
std::vector<HWND> GetChildren(HWND hwnd);  // direct children, bottom of the z-order first
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);
DWORD GetStyle(HWND hwnd);
DWORD GetExStyle(HWND hwnd);
void SetStyle(HWND hwnd, DWORD style);
void SetExStyle(HWND hwnd, DWORD exStyle);
BOOL SetWindowText(HWND hwnd, const std::string& text);  // sends WM_SETTEXT
std::string GetWindowText(HWND hwnd);
BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint = TRUE);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL BringWindowToTop(HWND hwnd);
RECT GetWindowRect(HWND hwnd);  // screen coordinates
RECT GetClientRect(HWND hwnd);  // (0, 0, width, height)
POINT ClientToScreen(HWND hwnd, POINT p);
POINT ScreenToClient(HWND hwnd, POINT p);
RECT ClientToScreen(HWND hwnd, RECT r);
RECT ScreenToClient(HWND hwnd, RECT r);
// The visible, enabled-or-not window under a screen point: the topmost top-level window whose
// region holds the point and whose pixel there is not see-through (colour key, zero alpha), then
// its deepest visible child there. 0 when none.
HWND WindowFromPoint(POINT screen);
// The work area of the screen (what the back end reports).
RECT GetWorkArea();
BOOL CenterWindow(HWND hwnd, HWND alternateOwner = 0);
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);

// Focus and activation (per thread, as on Windows): the focus window of the calling thread.
HWND SetFocus(HWND hwnd);  // returns the previous focus window
HWND GetFocus();
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);

// Capture: while set, mouse input goes to that window. Global.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme);
BOOL GetCursorPos(POINT* p);
BOOL SetCursorPos(int x, int y);  // moves the layer's idea of the cursor (tests, back ends)
// Whether a key is down (high bit set), as the delivered key messages left it.
short GetKeyState(int vk);

// Painting bookkeeping. An invalid window receives WM_PAINT once its thread has no posted message
// left; invalidating a window also invalidates its children under the area.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// The update rectangle (client coordinates); empty when valid. *erase tells whether WM_ERASEBKGND is due.
RECT GetUpdateRect(HWND hwnd, bool* erase = nullptr);
BOOL UpdateWindow(HWND hwnd);  // sends WM_PAINT now when the window is invalid
// Runs fn with the surface of hwnd's top-level window, the window's offset in it and the visible
// part of the window (surface coordinates), under the surface's lock; false when hwnd has no
// surface (hidden top-level, zero size). Used by the device-context layer.
bool WithSurface(HWND hwnd, const std::function<void(PixelBuffer&, POINT origin, RECT visible)>& fn);
// A copy of a top-level window's surface (tests read pixels through it).
PixelBuffer CopySurface(HWND topLevel);

// Regions: the window shows and takes input only inside the rectangles (window coordinates).
// std::nullopt removes the region. The rectangles come from a region's rectangle listing.
BOOL SetWindowRgn(HWND hwnd, std::optional<std::vector<RECT>> rects, BOOL redraw);
// A region object (the outline of a picture, ui's BitmapToRegion): the window takes its rectangles;
// no region removes it, as a null HRGN does.
BOOL SetWindowRgn(HWND hwnd, const std::optional<Region>& region, BOOL redraw);
BOOL SetWindowRgn(HWND hwnd, std::nullopt_t, BOOL redraw);
std::optional<std::vector<RECT>> GetWindowRgn(HWND hwnd);
// Layered windows: a colour key (every pixel of that colour is see-through for eye and mouse)
// and/or a constant alpha.
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
// Sets a layered window's pixels (per-pixel alpha with ULW_ALPHA), position and size at once. A
// picture of the window's size becomes the window's pixels as it is: hand it over with std::move.
BOOL UpdateLayeredWindow(HWND hwnd, const POINT* screenPos, const SIZE* size, PixelBuffer pixels, DWORD flags);

// ----- CWnd: the C++ object behind a window -----
// A window's messages go to the WindowProc of the CWnd attached to it. The base WindowProc
// dispatches the common messages to the virtual On... handlers below; each base handler does the
// default processing (Default()). Derived classes override handlers, or WindowProc itself and
// call the base for what they do not handle.
class CWnd {
public:
    CWnd();
    virtual ~CWnd();  // destroys the window when it still exists
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = 0;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    // The object attached to a window, nullptr when none.
    static CWnd* FromHandle(HWND hwnd);

    // Creates the window on the calling thread and attaches this object. A top-level window's
    // parent argument becomes its owner. className names the default look of built-in controls
    // ("BUTTON", "STATIC", "EDIT"); any other name is a plain window.
    virtual BOOL CreateEx(DWORD exStyle, const std::string& className, const std::string& text, DWORD style,
                          const RECT& rect, CWnd* parent, UINT id);
    BOOL Create(const std::string& className, const std::string& text, DWORD style, const RECT& rect,
                CWnd* parent, UINT id);
    // Attaches this object to an existing window of the calling thread in place of its current
    // object (which is deleted when the layer made it). Calls PreSubclassWindow first.
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    virtual BOOL DestroyWindow();

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Default processing of the message being handled.
    LRESULT Default();
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual void PreSubclassWindow() {}
    // Called after WM_NCDESTROY, when the window is gone; the layer's own objects delete themselves here.
    virtual void PostNcDestroy();
    // A notification of one of this window's controls offered to the control first (reflection):
    // WM_COMMAND, WM_DRAWITEM and WM_CTLCOLOR*. TRUE when handled, with *result.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    // Handlers (default: Default()).
    virtual int OnCreate();
    virtual void OnDestroy();
    virtual void OnClose();
    virtual void OnPaint();
    virtual BOOL OnEraseBkgnd(HDC dc);
    virtual void OnTimer(UINT_PTR id);
    virtual void OnSize(UINT type, int cx, int cy);
    virtual void OnMove(int x, int y);
    virtual void OnShowWindow(BOOL show, UINT status);
    virtual void OnSetFocus(HWND oldFocus);
    virtual void OnKillFocus(HWND newFocus);
    virtual void OnMouseMove(UINT flags, POINT point);
    virtual void OnLButtonDown(UINT flags, POINT point);
    virtual void OnLButtonUp(UINT flags, POINT point);
    virtual void OnLButtonDblClk(UINT flags, POINT point);
    virtual void OnRButtonDown(UINT flags, POINT point);
    virtual void OnRButtonUp(UINT flags, POINT point);
    virtual void OnMouseHover(UINT flags, POINT point);
    virtual void OnMouseLeave();
    virtual void OnKeyDown(UINT vk, UINT repeat, UINT flags);
    virtual void OnKeyUp(UINT vk, UINT repeat, UINT flags);
    virtual void OnChar(UINT ch, UINT repeat, UINT flags);
    virtual void OnSysCommand(UINT id, LPARAM lParam);
    // WM_COMMAND after reflection: LOWORD(wParam) the id, HIWORD the notification, lParam the control.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

    // Conveniences over the window functions.
    BOOL ShowWindow(int cmd) { return platform::ShowWindow(m_hWnd, cmd); }
    BOOL IsWindowVisible() const { return platform::IsWindowVisible(m_hWnd); }
    BOOL EnableWindow(BOOL enable = TRUE) { return platform::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return platform::IsWindowEnabled(m_hWnd); }
    CWnd* GetParent() const { return FromHandle(platform::GetParent(m_hWnd)); }
    CWnd* GetOwner() const { return FromHandle(platform::GetOwner(m_hWnd)); }
    void SetOwner(CWnd* owner) { platform::SetOwner(m_hWnd, owner ? owner->m_hWnd : 0); }
    CWnd* GetDlgItem(int id) const { return FromHandle(platform::GetDlgItem(m_hWnd, id)); }
    int GetDlgCtrlID() const { return platform::GetDlgCtrlID(m_hWnd); }
    DWORD GetStyle() const { return platform::GetStyle(m_hWnd); }
    DWORD GetExStyle() const { return platform::GetExStyle(m_hWnd); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0);
    void SetWindowText(const std::string& text) { platform::SetWindowText(m_hWnd, text); }
    std::string GetWindowText() const { return platform::GetWindowText(m_hWnd); }
    void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { platform::MoveWindow(m_hWnd, x, y, w, h, repaint); }
    void MoveWindow(const RECT& r, BOOL repaint = TRUE) { MoveWindow(r.left, r.top, r.Width(), r.Height(), repaint); }
    BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
        return platform::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
    }
    void GetWindowRect(RECT* r) const { *r = platform::GetWindowRect(m_hWnd); }
    void GetClientRect(RECT* r) const { *r = platform::GetClientRect(m_hWnd); }
    void ScreenToClient(POINT* p) const { *p = platform::ScreenToClient(m_hWnd, *p); }
    void ScreenToClient(RECT* r) const { *r = platform::ScreenToClient(m_hWnd, *r); }
    void ClientToScreen(POINT* p) const { *p = platform::ClientToScreen(m_hWnd, *p); }
    void ClientToScreen(RECT* r) const { *r = platform::ClientToScreen(m_hWnd, *r); }
    void Invalidate(BOOL erase = TRUE) { platform::InvalidateRect(m_hWnd, nullptr, erase); }
    void InvalidateRect(const RECT* r, BOOL erase = TRUE) { platform::InvalidateRect(m_hWnd, r, erase); }
    void UpdateWindow() { platform::UpdateWindow(m_hWnd); }
    CWnd* SetFocus() { return FromHandle(platform::SetFocus(m_hWnd)); }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs) { return platform::SetTimer(m_hWnd, id, elapseMs); }
    BOOL KillTimer(UINT_PTR id) { return platform::KillTimer(m_hWnd, id); }
    LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return platform::SendMessage(m_hWnd, msg, wp, lp); }
    BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return platform::PostMessage(m_hWnd, msg, wp, lp); }
    CWnd* SetCapture() { return FromHandle(platform::SetCapture(m_hWnd)); }
    BOOL CenterWindow(CWnd* alternate = nullptr) { return platform::CenterWindow(m_hWnd, alternate ? alternate->m_hWnd : 0); }

protected:
    // The layer deletes objects it created itself (controls made from a dialog template).
    bool m_bAutoDelete = false;

private:
    friend struct WindowAccess;
    MSG m_current{};  // the message being handled, for Default()
};

// Creates a layer-owned control object for a built-in class name; used by dialog templates and
// extendable by the toolkit (a class name it registers gets its own object type).
using ControlFactory = CWnd* (*)();
void RegisterControlClass(const std::string& className, ControlFactory factory);
std::string GetClassName(HWND hwnd);

}  // namespace platform
