#pragma once
// What the web view's tests share: a host window that paints itself in one colour, a view that
// records what it was asked and what loaded, and pumping this thread's messages while waiting for
// what a test needs (an event, a window mapped, a pixel painted), never for a fixed time.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/window/WebView.h"

namespace webviewtest {

using namespace platform;

// The bound of every wait for an event: far beyond what the event takes on a machine that other work
// loads (a first page load there took over 30 s), it only ends a test whose event never comes.
constexpr int kEventLimitMs = 120000;

// Runs a command line (xdotool, import) on another thread while this thread serves its windows.
inline int RunPumping(const std::string& command) {
    auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    MSG msg;
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        while (PeekMessage(&msg)) DispatchMessage(&msg);
    }
    return done.get();
}

// Serves this thread's windows until pred holds (true) or limitMs passed (false).
inline bool PumpUntil(const std::function<bool()>& pred, int limitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    MSG msg;
    for (;;) {
        while (PeekMessage(&msg)) DispatchMessage(&msg);
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs a shell condition (xdotool, xprop) every 50 ms, serving this thread's windows meanwhile,
// until it holds (true) or limitMs passed (false).
inline bool CommandUntil(const std::string& condition, int limitMs = kEventLimitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (RunPumping(condition) == 0) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        PumpUntil([] { return false; }, 50);
    }
}

// Whether a window manager has taken the screen: the root names its check window, and that window
// names itself (one that has ended leaves the root naming a window that is gone). It is still starting
// then: a window mapped before it answers requests (WindowManagerCaughtUp) may never be shown.
inline const char* const kWindowManagerRuns =
    "w=$(xprop -root -notype 32x ' $0\\n' _NET_SUPPORTING_WM_CHECK | cut -d' ' -f2); [ -n \"$w\" ] && "
    "[ \"$(xprop -id \"$w\" -notype 32x ' $0\\n' _NET_SUPPORTING_WM_CHECK 2>/dev/null | cut -d' ' -f2)\" = \"$w\" ]";

// The number of desktops the window manager published, 0 while there is none.
inline int DesktopCount() {
    int count = 0;
    if (FILE* out = popen("xdotool get_num_desktops 2>/dev/null", "r")) {
        char line[32] = {};
        if (fgets(line, sizeof line, out)) count = std::atoi(line);
        pclose(out);
    }
    return count;
}

// Returns once the window manager has handled every request made to the server before the call (the
// caller has synchronised its own connection): it answers a change of the number of desktops, made
// and taken back here, only from its event loop and after what came before it. One that is still
// starting drops the request, so it is made again until answered. False when no answer came within
// the bound.
inline bool WindowManagerCaughtUp() {
    if (!CommandUntil("xdotool get_num_desktops >/dev/null 2>&1")) return false;
    const int desktops = DesktopCount();
    const auto askAndAwait = [](int n) {
        const std::string to = std::to_string(n);
        return CommandUntil("xdotool set_num_desktops " + to + " && [ \"$(xdotool get_num_desktops)\" = " + to + " ]");
    };
    return desktops > 0 && askAndAwait(desktops + 1) && askAndAwait(desktops);
}

// Whether a window of this title is mapped (under a window manager: once the manager has mapped it).
inline std::string WindowMapped(const std::string& title) {
    return "xdotool search --onlyvisible --name '^" + title + "$' >/dev/null";
}

class RecordingView : public CWebView {
public:
    bool OnBeforeNavigate(const std::string& url, bool linkClick) override {
        asked.push_back({url, linkClick});
        return !linkClick;  // links open elsewhere, never in the view
    }
    void OnDocumentComplete(const std::string& url) override { loaded.push_back(url); }
    std::vector<std::pair<std::string, bool>> asked;
    std::vector<std::string> loaded;
};

class Host : public CWnd {
public:
    explicit Host(std::uint32_t color = 0xFF404040) : color_(color) {}
    void OnPaint() override {
        RECT c = platform::GetClientRect(m_hWnd);
        WithSurface(m_hWnd, [&](PixelBuffer& px, POINT o, RECT) {
            for (int y = 0; y < c.Height(); ++y)
                for (int x = 0; x < c.Width(); ++x) px.At(o.x + x, o.y + y) = color_;
        });
        ValidateRect(m_hWnd, nullptr);
    }

private:
    std::uint32_t color_;
};

}  // namespace webviewtest
