#pragma once
// The GTK 3 back end of the window layer. GTK runs on a presentation thread of its own: it shows
// the top-level windows' surfaces at their screen places and feeds mouse, keys and typed text
// (input method included) into the owning threads' queues. A window whose thread is busy keeps
// its last picture and takes no input meanwhile, while windows of other threads stay live.
//
// Where a compositor runs, layered windows show their per-pixel alpha and colour-keyed pixels are
// transparent. Without one (Xvfb), the window's shape is cut to its non-transparent pixels
// (alpha above 0, not the colour key), which is exact for colour keys and shows semi-transparent
// pixels over black. Either way key-coloured and fully transparent pixels let the mouse through.
#include <memory>

#include "platform/WindowBackend.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

class GtkBackend : public WindowBackend {
public:
    // Starts GTK on its thread and installs the back end; nullptr when no display can be opened.
    static std::unique_ptr<GtkBackend> Start();
    // Uninstalls the back end, closes every GTK window and joins the presentation thread.
    ~GtkBackend() override;

    void TopLevelChanged(const TopLevelState& state) override;
    void TopLevelDestroyed(HWND hwnd) override;
    void Present(HWND hwnd, PixelBuffer pixels) override;
    void Restacked(const std::vector<HWND>& order) override;
    RECT WorkArea() override;
    std::optional<std::string> ReadClipboardUtf8() override;
    void WriteClipboardUtf8(const std::string& text) override;
    bool ShowMessageBox(const std::string& text, const std::string& caption, UINT type,
                        std::function<void(int)> done) override;
    // Tray icons go into the desktop's XEmbed tray; they count as embedded only once a tray holds them.
    void NotifyIconChanged(const NotifyIconState& state) override;
    void NotifyIconRemoved(HWND hwnd, UINT id) override;
    bool ShowFolderChooser(const std::string& title, const std::string& initial,
                           std::function<void(std::optional<std::string>)> done) override;

    // Whether a compositor shows per-pixel alpha.
    bool Composited() const;
    // Runs fn on the presentation thread and waits for it (for tests and the web view).
    void RunOnGtkThread(std::function<void()> fn);
    // Runs fn on the presentation thread without waiting.
    void PostToGtkThread(std::function<void()> fn);
    // Runs fn on the presentation thread once a window has drawn its first picture (at once when one
    // has), in the order of the calls: work the first frame does not need (the web engine) waits.
    void PostAfterFirstFrame(std::function<void()> fn);
    // Returns once every change handed to the presentation thread so far has been applied.
    void Flush();
    // The running back end, nullptr when none.
    static GtkBackend* Current();

    // Native widgets over a window's client area (the web view): shown in a borderless window of
    // their own that follows the host's screen place, size and visibility. Presentation thread only.
    void AttachOverlay(HWND host, GtkWidget* widget);
    void DetachOverlay(HWND host);
    // Runs fn on the presentation thread when it shuts down, after the windows are gone (for
    // objects that must die on the thread that made them). Presentation thread only.
    void AtShutdown(std::function<void()> fn);
    // Re-reads the hosts' places and visibility (after the host moved, resized, showed or hid).
    void RefreshOverlays();

    struct Impl;

private:
    GtkBackend();
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
