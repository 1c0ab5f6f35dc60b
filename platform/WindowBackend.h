#pragma once
// The seam between the window core (no GUI library) and a back end that shows top-level windows
// and feeds input (platform/window/: headless or GTK). The core calls the back end when a
// top-level window's pixels or placement change; the back end calls the Deliver... functions from
// any thread to put input into the owning thread's queue.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ShellNotifyIcon.h"
#include "platform/Window.h"

namespace platform {

// What the back end needs to show one top-level window: a snapshot, taken under the core's lock.
struct TopLevelState {
    HWND hwnd = 0;
    RECT rect{};           // screen coordinates
    bool visible = false;  // WS_VISIBLE and not minimised
    bool layered = false;  // pixels carry per-pixel alpha (UpdateLayeredWindow with ULW_ALPHA)
    std::optional<COLORREF> colorKey;  // SetLayeredWindowAttributes with LWA_COLORKEY
    std::optional<std::vector<RECT>> region;  // window coordinates
    HWND owner = 0;
    bool topmost = false;
    std::string title;     // GBK bytes
    HICON icon = 0;        // WM_SETICON: the big icon, else the small one (platform/Icon.h)
};

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    // Placement, visibility, style, region or key of a top-level window changed (or it appeared).
    virtual void TopLevelChanged(const TopLevelState&) {}
    virtual void TopLevelDestroyed(HWND) {}
    // New pixels of a top-level window (called on the window's thread after painting settles): a
    // snapshot of its own, which the back end keeps.
    virtual void Present(HWND, PixelBuffer) {}
    // The z-order changed: top-level windows, topmost first.
    virtual void Restacked(const std::vector<HWND>&) {}
    virtual RECT WorkArea() { return {0, 0, 1920, 1040}; }
    // The system clipboard's text as UTF-8 (nullopt: keep the layer's own clipboard).
    virtual std::optional<std::string> ReadClipboardUtf8() { return std::nullopt; }
    virtual void WriteClipboardUtf8(const std::string&) {}
    // Shows the system message box (UTF-8 texts, MB_OK or MB_OKCANCEL) and calls done with IDOK or
    // IDCANCEL from any thread, IDCANCEL when the back end ends first; false when it shows none.
    virtual bool ShowMessageBox(const std::string&, const std::string&, UINT, std::function<void(int)>) { return false; }
    // A tray icon was added or changed, or removed (platform/ShellNotifyIcon.h). The back end reports
    // an added icon put up for the tray, embedding and clicks with DeliverNotifyIconOffered,
    // DeliverNotifyIconEmbedded and DeliverNotifyIconClick.
    virtual void NotifyIconChanged(const NotifyIconState&) {}
    virtual void NotifyIconRemoved(HWND, UINT) {}
    // Shows the system folder chooser (UTF-8 title, initial folder in native form) and calls done with
    // the chosen folder, or nullopt when it was cancelled, from any thread; false when this back end
    // shows none.
    virtual bool ShowFolderChooser(const std::string&, const std::string&,
                                   std::function<void(std::optional<std::string>)>) {
        return false;
    }
};

// Installs the back end (nullptr: none, the layer keeps everything to itself). Not owned.
// Uninstalling waits for every WithWindowBackend call under way, so the caller may then destroy it.
void SetWindowBackend(WindowBackend* backend);
WindowBackend* GetWindowBackend();
// Runs fn with the installed back end, which stays installed until fn returns; false when none is.
// fn runs under the layer's lock: it must not call the window layer.
bool WithWindowBackend(const std::function<void(WindowBackend&)>& fn);
std::vector<TopLevelState> ListTopLevels();  // topmost first
std::optional<TopLevelState> GetTopLevelState(HWND hwnd);

// Input from the back end or tests. Mouse positions are screen coordinates. topLevel names the
// window the input arrived at (0: find it with WindowFromPoint). Mouse messages go to the capture
// window, else to the deepest enabled window under the point; moves also drive hover and leave
// tracking and window drags (WM_SYSCOMMAND SC_DRAGMOVE). Keys go to the focus window of the
// thread that owns the active window.
void DeliverMouse(HWND topLevel, UINT message, POINT screen, WPARAM keys = 0);
void DeliverKey(UINT message, UINT vk, UINT ch = 0);
// Text typed or committed by an input method, UTF-8: delivered as WM_CHAR, one per GBK byte.
void DeliverText(const std::string& utf8);
// The user asked to close a top-level window (WM_SYSCOMMAND SC_CLOSE).
void DeliverClose(HWND topLevel);

}  // namespace platform
